/*
 * Draws one window of an ECG recording and turns arrow, wheel, drag, trend and button input into
 * changes of that window. The shared state is the editor's fMarkerTimeCount, the window start in
 * samples; moves go through SetMarkerTimeCount, which clamps, stores, tells the trend and time
 * strip, and asks the graph for a paint. The graph compares that start with the one it last
 * painted and rebuilds its picture only on a difference. Changes that leave the start alone, such
 * as scale, flip or channel set, must therefore go through the graph's UpdateView to be seen.
 */
#include "station/viewer/SigView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

#include "foundation/Debug.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "station/viewer/Palette.h"
#include "station/viewer/SigGlyphs.h"
#include "station/viewer/TrendMath.h"

namespace vl {

namespace {

const QColor cIsolineColor = ToQColor(0xF0CAA6);
// DrawTraces picks one of this pair for the faulty stretches of a trace: the first while fElCntrl
// is set, the second otherwise.
const QColor cFaultOnColor = ToQColor(0x0000FF);
const QColor cFaultOffColor = ToQColor(0x9C9C9C);
const QColor cBeatColor = ToQColor(0x008000);
constexpr int cHidePanelHeight = 12;
constexpr int cArrowMargin = 20;

// The signal's read calls take 32-bit positions. Saturating keeps the sign and order of a position
// that does not fit: 3000000000 becomes 2147483647, where a plain cast would wrap to a negative
// number.
std::int32_t ToInt32(std::int64_t aValue) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(aValue, INT32_MIN, INT32_MAX));
}

// The image is sized in device pixels, rounded up and at least 1 x 1: a width of 101 at a ratio of
// 1.5 gives 152. Setting the ratio lets painters go on using logical coordinates. The result is
// null if the image could not be allocated, so callers test it before painting.
QImage MakeImage(const QSize& aLogical, qreal aDpr, QImage::Format aFormat) {
  QImage image(QSize(std::max(1, qCeil(aLogical.width() * aDpr)), std::max(1, qCeil(aLogical.height() * aDpr))),
               aFormat);
  if (!image.isNull()) image.setDevicePixelRatio(aDpr);
  return image;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ThvSignalGraphPanel::ThvSignalGraphPanel(ThvSignalEditor& aOwner) : QWidget(&aOwner), fOwner(aOwner) {
  // paintEvent covers the whole widget with the finished picture, so Qt need not erase the
  // background first. This constructor runs inside the editor's, before the trend, time strip and
  // button bar exist; nothing here may reach them through fOwner.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);
  fChannelsLbs = new TvlChannelsLabels(this);
  fChannelsLbs->SetParentClass(this);
  fChannelsLbs->SetMoving(false);
  fChannelsLbs->SetViewMode(TvlViewMode::vmAll);
  fChannelsLbs->SetEnable(false);
  fChannelsLbs->SetOnNeedInvalidateEvnt([this] { return fSecondAlignedMode == TvlSignalMode::smStoped; });
  // Trace baselines come from the label tops, so a moved label needs a rebuild, not just a
  // repaint. Outside smStoped the new position is picked up by the next rebuild that happens for
  // another reason.
  QObject::connect(fChannelsLbs, &TvlChannelsLabels::OnChangeTop, this, [this] {
    if (fSecondAlignedMode != TvlSignalMode::smStoped) return;
    fNeedUpdate = true;
    update();
  });
  // The gain is stored and the label updated before the signal goes out, so a slot that reads
  // ChannelGain gets the new value.
  QObject::connect(fChannelsLbs, &TvlChannelsLabels::OnAmpChanged, this, [this](int aChannelNo, int aValue) {
    fOwner.SetChannelGain(aChannelNo, static_cast<float>(aValue));
    fChannelsLbs->SetVoltageScale(aChannelNo, aValue);
    emit fOwner.OnSetAmpRequest(aChannelNo, aValue);
  });
  fMeasures = new TvlMeasureList(this);
  fMeasures->SetParentClass(this);
  fMeasures->SetAmpScale(cRulerAmpScale);
  fMeasures->SetSpeedScale(cRulerSpeedScale);
  fMoveBtnContainer = new ThvBmpBtnContainer(this);
  fMoveBtnContainer->SetParentClass(this);
  QObject::connect(fMoveBtnContainer, &ThvBmpBtnContainer::OnMouseDown, this,
                   [this](Qt::MouseButton aButton, Qt::KeyboardModifiers, int, int, TArrowStyle aArrow) {
                     if (aButton == Qt::LeftButton) ArrowDown(aArrow);
                   });
  fHidePanel = new TPanelEx(this);
  fHidePanel->setCursor(Qt::PointingHandCursor);
  QObject::connect(fHidePanel, &TPanelEx::clicked, &fOwner, &ThvSignalEditor::HideHrView);
  FullUpdateView();
}

ThvSignalGraphPanel::~ThvSignalGraphPanel() = default;

// The flag is what forces the rebuild; -1 alone would not be enough, since FTMode allows a window
// to start before 0. Several calls in a row cost one rebuild, because update() only schedules a
// paint.
void ThvSignalGraphPanel::UpdateView() {
  fNeedUpdate = true;
  fPaintTimeCount = -1;
  update();
}

// The grid has to be redrawn explicitly here: BuildSignalBitmap compares only its size with the
// screen's and would not notice new palette colours.
void ThvSignalGraphPanel::FullUpdateView() {
  BuildBackgroundBitmap(rect());
  fChannelsLbs->SetColor(PaletteQColor(pkLabelFace));
  fChannelsLbs->SetRectColor(PaletteQColor(pkLabelFace));
  fChannelsLbs->SetFontColor(PaletteQColor(pkTrace));
  UpdateView();
}

void ThvSignalGraphPanel::SetSecondAlignedMode(TvlSignalMode aMode) {
  if (aMode == fSecondAlignedMode) return;
  fSecondAlignedMode = aMode;
  UpdateView();
}

// No update() is needed, as Qt sends a paint after a resize. The hide strip lies on the bottom
// edge: with a height of 400 it starts at 388.
void ThvSignalGraphPanel::resizeEvent(QResizeEvent*) {
  fChannelsLbs->SetClientRect(rect());
  fMoveBtnContainer->SetLeft(width() - fMoveBtnContainer->Width() - cArrowMargin);
  fMoveBtnContainer->SetTop(height() - fMoveBtnContainer->Height() - cArrowMargin);
  fHidePanel->setGeometry(1, height() - cHidePanelHeight, std::max(0, width() - 1), cHidePanelHeight);
  BuildBackgroundBitmap(rect());
  fPaintTimeCount = -1;
}

// On a failed allocation the grid stays null. Its size then differs from the screen's, so the next
// BuildSignalBitmap tries again.
void ThvSignalGraphPanel::BuildBackgroundBitmap(const QRect& aRect) {
  ++fGridBuilds;
  fBackgroundBitmap = MakeImage(aRect.size(), devicePixelRatioF(), QImage::Format_RGB32);
  if (fBackgroundBitmap.isNull()) {
    DebugMsg("signal editor: no grid image of " + std::to_string(aRect.width()) + "x" + std::to_string(aRect.height()));
    return;
  }
  fBackgroundBitmap.fill(PaletteQColor(pkBackground));
  QPainter p(&fBackgroundBitmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int w = aRect.width(), h = aRect.height();
  // 1 mm dots.
  p.setPen(PaletteQColor(pkGridDot));
  // The dots are collected first so that the painter is called once for the lot: 200 columns and
  // 100 rows make one call with 20000 points.
  const std::vector<int> xs = GridDotPositions(w), ys = GridDotPositions(h);
  std::vector<QPoint> dots;
  dots.reserve(xs.size() * ys.size());
  for (int y : ys)
    for (int x : xs) dots.emplace_back(x, y);
  p.drawPoints(dots.data(), static_cast<int>(dots.size()));
  // 5 mm dotted lines (one pixel set, one skipped, from the top and left edges), 10 mm solid.
  const QColor line = PaletteQColor(pkGridLine);
  std::vector<QPoint> dotted;
  // Positions are computed once for the longer side and tested against each side. With 800 x 300,
  // a position of 500 gives a vertical line but no horizontal one.
  for (const TGridLine& g : GridLinePositions(std::max(w, h))) {
    if (g.Solid) {
      p.setPen(line);
      if (g.Pos <= w) p.drawLine(g.Pos, 0, g.Pos, h);
      if (g.Pos <= h) p.drawLine(0, g.Pos, w, g.Pos);
    } else {
      if (g.Pos <= w)
        for (int y = 0; y <= h; y += 2) dotted.emplace_back(g.Pos, y);
      if (g.Pos <= h)
        for (int x = 0; x <= w; x += 2) dotted.emplace_back(x, g.Pos);
    }
  }
  p.setPen(line);
  p.drawPoints(dotted.data(), static_cast<int>(dotted.size()));
}

// Tries the whole window in one read, the usual case, and falls back to one-second pieces only
// when that throws. The result may be shorter than aCount or empty, so callers must go by its
// size.
TIntegerArray ThvSignalGraphPanel::ReadChannel(Tvl12Channel aChannel, int aIndex, std::int64_t aStart,
                                               std::int64_t aCount, double aFreq) {
  TEcgSignal* s = fOwner.fEcgProcessor;
  // The respiration channel has its own accessor and needs no index; aIndex is used for the ECG
  // channels only.
  auto read = [&](std::int64_t aFrom, std::int64_t aLength) {
    return aChannel == chResp ? s->GetRespChannelBuf(ToInt32(aFrom), ToInt32(aLength))
                              : s->GetEcgChannelBuf(aIndex, ToInt32(aFrom), ToInt32(aLength));
  };
  try {
    return read(aStart, aCount);
  } catch (const std::exception& e) {
    DebugMsg(std::string("signal editor: channel ") + ChannelCaption(aChannel) + " from sample " +
             std::to_string(aStart) + ": " + e.what() + "; the unreadable seconds are shown as missing");
  }
  // Second by second: what can be read is shown, the rest is a gap.
  TIntegerArray out;
  const std::int64_t chunk = std::max<std::int64_t>(1, static_cast<std::int64_t>(aFreq));
  // Stops at the end of the recording, so samples past it are not reported as missing. Start 900
  // with count 500 in a recording of 1000 gives an end of 1000; a start beyond the recording gives
  // end equal to start and an empty result.
  const std::int64_t end = std::min<std::int64_t>(aStart + aCount, std::max<std::int64_t>(aStart, fOwner.RangeTimeCount()));
  for (std::int64_t pos = aStart; pos < end; pos += chunk) {
    const std::int64_t len = std::min(chunk, end - pos);
    try {
      TIntegerArray part = read(pos, len);
      const bool shortRead = static_cast<std::int64_t>(part.size()) < len;
      out.insert(out.end(), part.begin(), part.end());
      // A piece shorter than asked ends the loop: samples appended after it would be drawn too
      // early on the time axis.
      if (shortRead) break;
    } catch (const std::exception&) {
      // The gap is filled to its full length so that the samples after it keep their place in
      // time.
      out.insert(out.end(), static_cast<std::size_t>(len), cMissingSample);
    }
  }
  return out;
}

// Returns a reference to the member picture, which the next rebuild overwrites. The picture is
// reused while size and pixel ratio stay the same, which saves an allocation when the window is
// merely moved.
const QImage& ThvSignalGraphPanel::BuildSignalBitmap(const QRect& aRect, std::int64_t aStartTimeCount) {
  ++fRebuilds;
  const qreal dpr = devicePixelRatioF();
  if (fScreenBitmap.size() != QSize(qCeil(aRect.width() * dpr), qCeil(aRect.height() * dpr)) ||
      fScreenBitmap.devicePixelRatio() != dpr)
    fScreenBitmap = MakeImage(aRect.size(), dpr, QImage::Format_RGB32);
  if (fScreenBitmap.isNull()) return fScreenBitmap;
  // Sizes are compared in device pixels, so this also catches a move to a screen of another scale,
  // where the logical size need not change.
  if (fBackgroundBitmap.size() != fScreenBitmap.size()) BuildBackgroundBitmap(aRect);
  QPainter screen(&fScreenBitmap);
  // The grid copy covers the previous page completely, which is why there is no fill. It is passed
  // on as a function because DrawTraces decides when it runs.
  const auto grid = [&] { screen.drawImage(QPoint(0, 0), fBackgroundBitmap); };
  const std::int64_t lineLength = fOwner.LineLengthInTimeCount();
  if (lineLength > 0 && fOwner.fEcgProcessor) {
    // The traces go straight onto the screen picture over the grid copy: a separate transparent
    // trace picture would cost a fill and a blend of the whole page per rebuild.
    screen.setRenderHint(QPainter::Antialiasing, false);
    DrawTraces(screen, QRect(QPoint(0, 0), aRect.size()), aStartTimeCount, grid);
  } else {
    grid();
  }
  return fScreenBitmap;
}

void ThvSignalGraphPanel::DrawTraces(QPainter& aP, const QRect& aRect, std::int64_t aStart,
                                     const std::function<void()>& aUnder) {
  TEcgSignal* s = fOwner.fEcgProcessor;
  const double f = fOwner.EcgMeasFreq();
  const double p = PixelsPerSample(f, fOwner.fLineTimeLength);
  // The number of samples that fit the width: 1000 pixels at 0.5 pixels per sample take 2000
  // samples. With none to draw, the grid is still laid down, or the old page would stay visible.
  const std::int64_t n = RoundEven(aRect.width() / p);
  if (n <= 0) {
    aUnder();
    return;
  }
  // A working copy of the sweep origin. BuildTrace gets its address, so a change made for one
  // channel is seen by the next, and the final value is kept for the next rebuild.
  std::int64_t origin = fStartPaintTimeCount;
  // Whole samples per second, held at 1 or more because it is used as a divisor below.
  const std::int64_t fi = std::max<std::int64_t>(1, static_cast<std::int64_t>(f));
  const QColor trace = PaletteQColor(pkTrace);
  const QColor fault = fOwner.fElCntrl ? cFaultOnColor : cFaultOffColor;
  aP.setBrush(Qt::NoBrush);
  const Tvl12Channels sel = fChannelsLbs->SelChannels();
  std::vector<Tvl12Channel> shown;
  for (int c = 0; c < cDisplayChannelCount; ++c)
    if (sel & ChannelBit(static_cast<Tvl12Channel>(c))) shown.push_back(static_cast<Tvl12Channel>(c));
  // Calls must not overlap: they share the painter, the sweep origin and the two point buffers.
  // The label's top is the trace's zero line, and the isoline is drawn before the scale is
  // checked, so it shows even for a channel that is then skipped.
  const auto drawChannel = [&](Tvl12Channel ch) {
    const int count = s->EcgChannelCount();
    const int i = SignalChannelIndex(ch, s->EcgLeadSystem(), count);
    const int y0 = fChannelsLbs->GetLabels(ch)->Top();
    if (fOwner.fShowIsoline) {
      aP.setPen(cIsolineColor);
      aP.drawLine(aRect.left(), y0, aRect.right(), y0);
    }
    // A millivolt value of 0 or less (or not finite) gives no scale: the channel is skipped.
    const std::optional<double> k = PixelsPerUnit(fOwner.fViewScale, s->OneMillivoltValue());
    if (!k) return;
    const TIntegerArray samples = ReadChannel(ch, i, aStart, n, f);
    if (samples.empty()) return;
    // If the quality read fails, the array stays empty and the trace is drawn all the same.
    TBooleanArray quality;
    try {
      // Quality is addressed in seconds, not samples. Start 1000 and 2100 samples at 250 Hz ask
      // for 9 seconds from second 4: 2100 / 250 gives 8, and the added one takes in the part
      // second left over.
      quality = s->GetElQualityChannelBufByEcgChannel(i, ToInt32(aStart / fi), ToInt32(n / fi + 1));
    } catch (const std::exception& e) {
      DebugMsg(std::string("signal editor: electrode quality of ") + ChannelCaption(ch) + ": " + e.what());
    }
    TTraceParams tp;
    tp.Start = aStart;
    tp.Freq = f;
    tp.PixelsPerSample = p;
    tp.PixelsPerUnit = *k;
    tp.Baseline = y0;
    tp.Left = aRect.left();
    tp.Width = aRect.width();
    tp.Flip = fOwner.fFlip;
    tp.ElCntrl = fOwner.fElCntrl;
    tp.ViewScale = fOwner.fViewScale;
    tp.PulseAt = f1mvTimeCount;
    tp.Sweep = fSecondAlignedMode == TvlSignalMode::smStarted;
    tp.SweepOrigin = &origin;
    // The trace arrives in runs of points, each either faulty or not, so one pen serves a whole
    // polyline. fPoints and fQPoints are members so that their memory is reused between channels
    // and rebuilds.
    BuildTrace(samples, quality, tp, fPoints, [&](const TPointI* aPts, std::size_t aCount, bool aFaulty) {
      fQPoints.resize(aCount);
      for (std::size_t j = 0; j < aCount; ++j) fQPoints[j] = QPoint(aPts[j].X, aPts[j].Y);
      aP.setPen(aFaulty ? fault : trace);
      aP.drawPolyline(fQPoints.data(), static_cast<int>(aCount));
    });
  };
  // A filtered recording filters the page's channels side by side on its own threads when told
  // which it will be asked for, and hands each over in page order as soon as it is done: the grid
  // goes down and the first traces are drawn while the later channels are still being filtered.
  auto* filter = dynamic_cast<TEcgSignalFilter*>(s);
  // Without a valid scale drawChannel would skip the channels anyway, so the filtering work is not
  // started and the plain path below draws the grid.
  if (filter != nullptr && PixelsPerUnit(fOwner.fViewScale, filter->OneMillivoltValue())) {
    std::vector<std::int32_t> channels;
    const int count = filter->EcgChannelCount();
    // The list must match shown entry for entry, because the callback's number is used as an index
    // into shown. Respiration is passed as -1.
    for (const Tvl12Channel ch : shown)
      channels.push_back(ch == chResp ? -1 : SignalChannelIndex(ch, filter->EcgLeadSystem(), count));
    filter->PrepareEcgChannels(channels, ToInt32(aStart), ToInt32(n), aUnder,
                               [&](std::size_t aK) { drawChannel(shown[aK]); });
  } else {
    aUnder();
    for (const Tvl12Channel ch : shown) drawChannel(ch);
  }
  // Beats come last so that they lie over the traces.
  if (fOwner.fShowBeatMarkers) DrawBeats(aP, aRect, aStart, n, f, p);
  fStartPaintTimeCount = origin;
}

// Marks the beats along the top edge. A failed read costs only the marks; the traces already drawn
// stay.
void ThvSignalGraphPanel::DrawBeats(QPainter& aPainter, const QRect& aRect, std::int64_t aStart, std::int64_t aCount,
                                    double aFreq, double aPixelsPerSample) {
  TBeatArray beats;
  const std::int64_t fi = std::max<std::int64_t>(1, static_cast<std::int64_t>(aFreq));
  try {
    // Beats are requested in milliseconds. Multiplying before dividing keeps the part second:
    // sample 1100 at 250 Hz gives 4400, while dividing first would give 4000. The product is
    // formed in 64 bits and clamped only afterwards.
    beats = fOwner.fEcgProcessor->GetBeatChannelBuf(ToInt32(aStart * 1000 / fi), ToInt32(aCount * 1000 / fi));
  } catch (const std::exception& e) {
    DebugMsg(std::string("signal editor: beats: ") + e.what());
    return;
  }
  QFont font = aPainter.font();
  font.setPointSize(8);
  font.setStyleStrategy(QFont::NoAntialias);
  aPainter.setFont(font);
  const QFontMetrics fm(font);
  // The text width is measured with the same font the painter uses, so the text positions computed
  // here fit what is drawn.
  const auto marks = BeatMarks(beats, aStart, aCount, aFreq, aPixelsPerSample, fStartPaintTimeCount, aRect.left(),
                               [&](int aInterval) { return fm.horizontalAdvance(QString::number(aInterval)); });
  for (const TBeatMark& m : marks) {
    aPainter.setPen(cBeatColor);
    aPainter.setBrush(cBeatColor);
    // QRect includes both corner points, so the dot is 4 pixels wide: X = 100 covers 98 to 101.
    aPainter.drawEllipse(QRect(QPoint(m.X - 2, 8), QPoint(m.X + 1, 11)));
    if (m.HasText) {
      aPainter.setPen(PaletteQColor(pkInk));
      // drawText takes the baseline, so the text is centred on y = 10 by way of its top: a height
      // of 14 and an ascent of 11 give 10 - 7 + 11 = 14.
      aPainter.drawText(m.TextX, 10 - fm.height() / 2 + fm.ascent(), QString::number(m.Interval));
    }
  }
  aPainter.setBrush(Qt::NoBrush);
}

void ThvSignalGraphPanel::paintEvent(QPaintEvent*) {
  const std::int64_t start = fOwner.fMarkerTimeCount;
  const qreal dpr = devicePixelRatioF();
  const bool sameSize = fScreenBitmap.size() == QSize(qCeil(width() * dpr), qCeil(height() * dpr));
  // The picture is reused only if start, size and settings are all unchanged. After a failed
  // allocation the size does not match, so the next paint tries again.
  if (!(start == fPaintTimeCount && sameSize && !fNeedUpdate)) {
    fPaintTimeCount = start;
    BuildSignalBitmap(rect(), start);
    fNeedUpdate = false;
  }
  QPainter(this).drawImage(QPoint(0, 0), fScreenBitmap);
}

void ThvSignalGraphPanel::ArrowDown(TArrowStyle aArrow) {
  const bool page = aArrow == TArrowStyle::asPrevPage || aArrow == TArrowStyle::asNextPage;
  const bool back = aArrow == TArrowStyle::asPrevPage || aArrow == TArrowStyle::asPrevSec;
  // Without this exit asNone would pass for a step of one second forward, as it is neither a page
  // nor a back arrow.
  if (aArrow == TArrowStyle::asNone) return;
  const std::int64_t step = ArrowStep(page, fOwner.LineLengthInTimeCount(), fOwner.EcgMeasFreq());
  fOwner.SetMarkerTimeCount(fOwner.fMarkerTimeCount + (back ? -step : step));
}

// The middle button starts a drag of the window. fSX holds the press position in pixels, but fDX
// holds the window start in samples at that moment.
void ThvSignalGraphPanel::mousePressEvent(QMouseEvent* aEvent) {
  setFocus(Qt::MouseFocusReason);
  const QPoint pt = aEvent->position().toPoint();
  if (aEvent->button() == Qt::MiddleButton) {
    fPull = true;
    fSX = pt.x();
    fDX = fOwner.fMarkerTimeCount;
    return;
  }
  // The test is for Alt alone; Alt together with another modifier still sets a ruler.
  if (aEvent->button() != Qt::LeftButton || aEvent->modifiers() == Qt::AltModifier) return;
  if (fOwner.fMeasureMode == 2 || fOwner.fMeasureMode == 3)
    fMeasures->AddMeasure(pt.x(), pt.y(), fOwner.fMeasureMode == 2 ? TMeasureMode::mmTime : TMeasureMode::mmAmp,
                          PaletteQColor(pkInk));
}

void ThvSignalGraphPanel::mouseMoveEvent(QMouseEvent* aEvent) {
  if (!fPull) return;
  // The target is computed from the values stored at the press, not from the last move, so
  // rounding does not add up during a long drag.
  fOwner.SetMarkerTimeCount(
      DragTarget(fDX, fOwner.LineLengthInTimeCount(), aEvent->position().toPoint().x() - fSX, fOwner.width()));
}

void ThvSignalGraphPanel::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::MiddleButton) fPull = false;
}

void ThvSignalGraphPanel::wheelEvent(QWheelEvent* aEvent) {
  const int dy = aEvent->angleDelta().y();
  if (dy != 0) fOwner.SetMarkerTimeCount(WheelTarget(fOwner.fMarkerTimeCount, fOwner.LineLengthInTimeCount(), dy < 0));
  // Accepted even for a purely horizontal turn, which moves nothing, so that the event does not go
  // on to the parent widget.
  aEvent->accept();
}

// ---------------------------------------------------------------------------------------------

ThvSignalEditor::ThvSignalEditor(QWidget* aParent) : QWidget(aParent) {
  // The member initialiser leaves zeros; 1 is the neutral gain that ChannelGain also returns for
  // numbers out of range.
  fVoltageScaleArray.fill(1.0f);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, PaletteQColor(pkBackground));
  setPalette(pal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The graph panel comes first because later steps, such as SetShowHrView below, reach into it.
  fGraphPanel = new ThvSignalGraphPanel(*this);
  fHrView = new THrView(this);
  fHrView->setFixedHeight(80);
  QObject::connect(fHrView, &THrView::OnTimePositionChange, this, [this](std::int64_t aTime) {
    // The trend reports milliseconds: 4400 at 250 Hz becomes sample 1100.
    SetMarkerTimeCount(aTime * static_cast<std::int64_t>(EcgMeasFreq()) / 1000);
  });
  fSignalControl = new ThvSignalTimeControl(*this, this);
  fSignalButtonPanel = new TSignalViewButtonPanel(this);
  layout->addWidget(fGraphPanel, 1);
  layout->addWidget(fHrView);
  layout->addWidget(fSignalControl);
  layout->addWidget(fSignalButtonPanel);

  TSignalViewButtonPanel* bar = fSignalButtonPanel;
  QObject::connect(bar, &TSignalViewButtonPanel::OnAmpChange, this, [this](double aStep) {
    fViewScale = StepFactor(aStep);
    // The ruler scale is divided by the view scale so that readings follow the zoom: at a view
    // scale of 2 the same pixel distance stands for half the amplitude.
    fGraphPanel->fMeasures->SetAmpScale(cRulerAmpScale / fViewScale);
    fGraphPanel->UpdateView();
  });
  QObject::connect(bar, &TSignalViewButtonPanel::OnSpeedChange, this, [this](double aStep) {
    SetLineTimeLength(LineTimeLengthOfStep(aStep));
    fGraphPanel->fMeasures->SetSpeedScale(cRulerSpeedScale / StepFactor(aStep));
  });
  QObject::connect(bar->ModeCtr(), &TModeLbPanel::OnModeChange, this, [this] {
    fPageViewMode = fSignalButtonPanel->ModeCtr()->Mode();
    SelectPageChannels(fSignalButtonPanel->ModeCtr()->PageIndex());
  });
  QObject::connect(bar->ModeCtr(), &TModeLbPanel::OnPageChange, this,
                   [this] { SelectPageChannels(fSignalButtonPanel->ModeCtr()->PageIndex()); });
  QObject::connect(bar, &TSignalViewButtonPanel::OnMeasureModeChange, this, [this](int aMode) { fMeasureMode = aMode; });
  QObject::connect(bar, &TSignalViewButtonPanel::OnClearMeas, this, &ThvSignalEditor::DeleteMeasures);
  QObject::connect(bar, &TSignalViewButtonPanel::OnElCntrl, this, [this] { SetElCntrl(fSignalButtonPanel->ElCntrl()); });
  QObject::connect(bar, &TSignalViewButtonPanel::OnFlip, this, [this] { SetFlip(fSignalButtonPanel->Flip()); });
  QObject::connect(bar, &TSignalViewButtonPanel::OnFilterChange, this, &ThvSignalEditor::OnFilterChange);
  SetShowHrView(true);
  fSignalControl->UpdateView();
}

ThvSignalEditor::~ThvSignalEditor() = default;

// The result is a whole number of at least 1, which callers rely on when they cast it to an
// integer and divide by it.
double ThvSignalEditor::EcgMeasFreq() const {
  if (!fEcgProcessor) return 1;
  const std::int32_t f = fEcgProcessor->EcgMeasFreq();
  return f > 0 ? f : 1;
}

// The editor keeps the pointer but does not delete the signal, so it must stay alive until another
// one or null is set. Null gives a range of 0 and no channels. The pointer is stored first because
// the steps after it read rate and channels through it; the closing updates are needed since
// SetMarkerTimeCount returns early if the window was already at 0.
void ThvSignalEditor::SetEcgProcessor(TEcgSignal* aSignal) {
  fEcgProcessor = aSignal;
  fHrView->SetEcgProcessor(aSignal);
  SetMarkerTimeCount(0);
  TModeLbPanel* mode = fSignalButtonPanel->ModeCtr();
  mode->SetPageIndex(0);
  mode->SetChannelCount(aSignal ? aSignal->EcgChannelCount() : 0);
  mode->SetMode(fPageViewMode);
  SelectPageChannels(0);
  fSignalControl->UpdateView();
  fGraphPanel->UpdateView();
}

void ThvSignalEditor::SetStartTime(TDateTime aTime) {
  fStartTime = aTime;
  fHrView->SetStartTime(aTime);
  fSignalControl->UpdateView();
}

void ThvSignalEditor::SetMarkerTimeCount(std::int64_t aTimeCount) {
  const std::int64_t value = ClampMarker(aTimeCount, fFTMode);
  // Stops repeated work and ends a round trip if a view reports the same position back.
  if (value == fMarkerTimeCount) return;
  fMarkerTimeCount = value;
  fHrView->SetPositionTime(value * 1000 / static_cast<std::int64_t>(EcgMeasFreq()));
  fSignalControl->UpdateView();
  // A plain update() is enough: paintEvent sees that the start has changed. The signal is sent
  // last, when the views already have the new position.
  fGraphPanel->update();
  emit OnSetMarkerTimeCount();
}

void ThvSignalEditor::SetLineTimeLength(int aValue) {
  if (aValue == fLineTimeLength || aValue <= 0) return;
  fLineTimeLength = aValue;
  fGraphPanel->UpdateView();
  emit OnLineLengthInTimeCountChange();
}

std::int64_t ThvSignalEditor::LineLengthInTimeCount() const {
  // The vl:: prefix is required, since the member of the same name hides the free function.
  return vl::LineLengthInTimeCount(width(), EcgMeasFreq(), fLineTimeLength);
}

std::int64_t ThvSignalEditor::SecondAlignedTimeCount() const {
  const auto f = static_cast<std::int64_t>(EcgMeasFreq());
  const std::int64_t m = fMarkerTimeCount;
  // Rounds down to a whole second for negative positions too, where C++ division would round
  // towards zero. At 250 Hz, 1100 gives 1000, -1 gives -250 and -250 stays -250.
  return (m >= 0 ? m / f : (m - f + 1) / f) * f;
}

// Also reached from the bar's own button. Writing the value back keeps the button right when the
// call comes from code, and the equality test ends any echo.
void ThvSignalEditor::SetFlip(bool aFlip) {
  if (aFlip == fFlip) return;
  fFlip = aFlip;
  fGraphPanel->UpdateView();
  fSignalButtonPanel->SetFlip(aFlip);
  emit OnFlipChangeRequest();
}

void ThvSignalEditor::SetFlipEnabled(bool aEnabled) {
  fFlipEnabled = aEnabled;
  fSignalButtonPanel->SetFlipEnabled(aEnabled);
}

void ThvSignalEditor::SetFlipVisible(bool aVisible) {
  fFlipVisible = aVisible;
  fSignalButtonPanel->SetFlipVisible(aVisible);
}

void ThvSignalEditor::SetElCntrl(bool aOn) {
  if (aOn == fElCntrl) return;
  fElCntrl = aOn;
  fGraphPanel->UpdateView();
  fSignalButtonPanel->SetElCntrl(aOn);
}

// Has no early return for an equal value: the constructor calls it with the default to set the
// strip's first picture.
void ThvSignalEditor::SetShowHrView(bool aShow) {
  fShowHrView = aShow;
  fHrView->setVisible(aShow);
  fGraphPanel->fHidePanel->SetImage(SigGlyph(aShow ? "IDB_DOWN" : "IDB_UP"));
}

void ThvSignalEditor::SetSecondAlignedMode(TvlSignalMode aMode) {
  if (aMode == fSecondAlignedMode) return;
  fSecondAlignedMode = aMode;
  fGraphPanel->SetSecondAlignedMode(aMode);
}

// The current window start is left as it is; the new limit applies from the next
// SetMarkerTimeCount.
void ThvSignalEditor::SetFTMode(bool aOn) {
  fFTMode = aOn;
  fGraphPanel->fChannelsLbs->SetShowVoltageScale(aOn);
}

void ThvSignalEditor::DrawSignalBitmap(std::chrono::steady_clock::time_point aNow) {
  constexpr auto cRatePeriod = std::chrono::milliseconds(5000);
  if (!fDrawCountStart) fDrawCountStart = aNow;
  ++fDrawCount;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(aNow - *fDrawCountStart);
  if (elapsed >= cRatePeriod) {
    // Divides by the time that really passed, not by the nominal 5 s: 330 calls in 5500 ms give
    // 60.
    fDrawRateText = QString::number(std::lround(fDrawCount * 1000.0 / static_cast<double>(elapsed.count())));
    fDrawCount = 0;
    fDrawCountStart = aNow;
  }
  QImage& picture = fGraphPanel->fScreenBitmap;
  if (fDrawRateText.isEmpty() || picture.isNull()) return;
  // Writes into the finished picture itself, so the update() below shows the text without a
  // rebuild, and the next rebuild wipes it.
  QPainter p(&picture);
  p.setPen(PaletteQColor(pkInk));
  p.drawText(QRect(10, 10, 400, 100), Qt::AlignLeft | Qt::AlignTop, fDrawRateText);
  p.end();
  fGraphPanel->update();
}

void ThvSignalEditor::SetChangeVoltageScaleEnable(bool aEnable) {
  fChangeVoltageScaleEnable = aEnable;
  fGraphPanel->fChannelsLbs->SetChangeVoltageScaleEnable(aEnable);
}

float ThvSignalEditor::ChannelGain(int aChannelNo) const {
  if (aChannelNo < 1 || aChannelNo > static_cast<int>(fVoltageScaleArray.size())) return 1.0f;
  return fVoltageScaleArray[static_cast<std::size_t>(aChannelNo - 1)];
}

void ThvSignalEditor::SetChannelGain(int aChannelNo, float aGain) {
  if (aChannelNo < 1 || aChannelNo > static_cast<int>(fVoltageScaleArray.size())) return;
  fVoltageScaleArray[static_cast<std::size_t>(aChannelNo - 1)] = aGain;
}

void ThvSignalEditor::UpdateView() {
  DeleteMeasures();
  fHrView->UpdateView();
  fHrView->update();
  fGraphPanel->UpdateView();
}

void ThvSignalEditor::FullUpdateView() {
  DeleteMeasures();
  // The window colour was copied into the palette at construction and does not follow a palette
  // change by itself.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, PaletteQColor(pkBackground));
  setPalette(pal);
  fHrView->UpdateView();
  fHrView->update();
  fSignalControl->GraphPanel()->SetMarkerTimeCount();
  fSignalControl->update();
  fGraphPanel->FullUpdateView();
}

void ThvSignalEditor::DeleteMeasures() { fGraphPanel->fMeasures->Clear(); }

QString ThvSignalEditor::TimeStrByTimeCount(std::int64_t aTimeCount, int aLevel) const {
  return vl::TimeStrByTimeCount(fStartTime, aTimeCount, EcgMeasFreq(), aLevel);
}

// The mode panel supplies the number of channels per page, so its mode and channel count must be
// set before this call, as SetEcgProcessor does. Without a signal the selection is empty.
void ThvSignalEditor::SelectPageChannels(int aPage) {
  Tvl12Channels set = 0;
  if (fEcgProcessor)
    set = PageChannels(fEcgProcessor->EcgLeadSystem(), fEcgProcessor->EcgChannelCount(), fEcgProcessor->RespEnable(),
                       fSignalButtonPanel->ModeCtr()->VisibleChannelCount(), aPage);
  fGraphPanel->fChannelsLbs->SetSelChannels(set);
  fGraphPanel->UpdateView();
}

void ThvSignalEditor::resizeEvent(QResizeEvent*) {
  // The trend gets a quarter of the height, 200 of 800, replacing the 80 set at construction; the
  // graph takes what is left. The signal follows because the line length depends on the width.
  fHrView->setFixedHeight(std::max(0, height() / 4));
  emit OnLineLengthInTimeCountChange();
}

}  // namespace vl
