/*
 * Shows the heart rate over the whole recording and lets the mouse pick a time in it. Rebuild does
 * the costly part: it computes margins and scales, reads the beats and draws axes and curves into
 * the picture fScreen. paintEvent only copies that picture and adds the position line and the
 * current value, so moving the position needs a repaint but no rebuild. Mouse presses and drags go
 * through MoveTo, which also reports the new time.
 */
#include "station/viewer/HrView.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/ConstList.h"
#include "station/viewer/Palette.h"
#include "station/viewer/TrendMath.h"

namespace vl {

namespace {

// Rounds halves to even and limits the result to a million either way, so a large product of time
// and scale still fits an int.
int R(double aValue) { return static_cast<int>(std::clamp<std::int64_t>(RoundEven(aValue), -1000000, 1000000)); }

// A dotted line (one pixel set, one skipped) written straight into the picture's pixels (each
// logical pixel a block at the device pixel ratio): far cheaper than a dashed pen.
void DrawDotted(QImage& aImage, QPoint aFrom, QPoint aTo, QRgb aColor) {
  const int dpr = std::max(1, qRound(aImage.devicePixelRatio()));
  // Normalizing lets the ends come in either order; the vertical grid lines run from the bottom
  // up. Two points with the same x give a width of 1, which marks the line as vertical.
  const QRect r = QRect(aFrom, aTo).normalized();
  const bool vertical = r.width() == 1;
  const int n = vertical ? r.height() : r.width();
  const int w = aImage.width(), h = aImage.height();
  // The step from row to row is counted in pixels and taken from the image, because rows may be
  // padded.
  const qsizetype stride = aImage.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
  QRgb* bits = reinterpret_cast<QRgb*>(aImage.bits());
  for (int i = 0; i < n; i += 2) {
    const int x = vertical ? r.left() : r.left() + i, y = vertical ? r.top() + i : r.top();
    // At a device pixel ratio of 2, logical row 3 covers the device rows 6 and 7.
    for (int py = y * dpr; py < (y + 1) * dpr; ++py) {
      // Writing straight to memory has no clipping, so each row and column is checked against the
      // picture.
      if (py < 0 || py >= h) continue;
      for (int px = x * dpr; px < (x + 1) * dpr; ++px)
        if (px >= 0 && px < w) bits[py * stride + px] = aColor;
    }
  }
}

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

}  // namespace

THrView::THrView(QWidget* aParent) : QWidget(aParent) {
  // Qt no longer clears the background with this attribute, so paintEvent has to cover the whole
  // widget, which the picture does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QFont f = font();
  f.setPointSize(7);
  setFont(f);
}

void THrView::SetEcgProcessor(TEcgSignal* aSignal) {
  fDataProcessor = aSignal;
  Rebuild();
  update();
}

void THrView::SetStartTime(TDateTime aTime) {
  fStartTime = aTime;
  Rebuild();
  update();
}

// Limits the time to the recording and, unlike MoveTo, emits no signal, so the owner can set the
// position without being called back.
void THrView::SetPositionTime(std::int64_t aTime) {
  aTime = std::clamp<std::int64_t>(aTime, 0, std::max<std::int64_t>(fTimeLength, 0));
  if (aTime == fPositionTime) return;
  fPositionTime = aTime;
  update();
}

void THrView::UpdateView() { Rebuild(); }

QRect THrView::PlotRect() const {
  return QRect(QPoint(fPadLeft, fPadTop), QPoint(width() - fPadRight, height() - fPadBottom));
}

std::int64_t THrView::BinWidth() const { return TrendBinWidth(fCountX, fCountXLen); }

// Qt sends a paint event after a resize, so no update() is needed here.
void THrView::resizeEvent(QResizeEvent*) { Rebuild(); }

// Margins are set in millimetres. At 96 dots per inch a millimetre is 3.78 pixels, so the left
// margin is 38, the bottom one 19 and the others 4; a widget 400 wide leaves 358 for the plot.
void THrView::ComputeLayout() {
  fMm = logicalDpiX() / 25.4;
  fPadLeft = R(fMm * 10);
  fPadRight = R(fMm * 1);
  fPadBottom = R(fMm * 5);
  fPadTop = R(fMm * 1);
  fCountXLen = width() - fPadRight - fPadLeft;
  fCountYLen = height() - fPadBottom - fPadTop;
}

// The order matters: the margins give the plot size, the time length gives the horizontal scale
// and the beats to read, and the beats give the vertical scale. Drawing needs all of them.
void THrView::Rebuild() {
  ++fRebuilds;
  ComputeLayout();
  const qreal dpr = devicePixelRatioF();
  // At least one pixel each way, since an image of size zero would be null.
  const QSize size(std::max(1, qCeil(width() * dpr)), std::max(1, qCeil(height() * dpr)));
  if (fScreen.size() != size) fScreen = QImage(size, QImage::Format_RGB32);
  // A picture that could not be allocated cannot be painted on.
  if (fScreen.isNull()) return;
  // From here on the painter works in logical pixels, the same units as the margins.
  fScreen.setDevicePixelRatio(dpr);
  fScreen.fill(PaletteQColor(pkLabelFace));
  if (fDataProcessor && fDataProcessor->EcgMeasFreq() > 0)
    fTimeLength = TrendTimeLength(fDataProcessor->EcgLength(), fDataProcessor->EcgMeasFreq());
  fCountX = TrendCountX(fTimeLength);
  fCoefX = fCountXLen > 0 ? static_cast<double>(fCountXLen) / fCountX : 0;
  if (fDataProcessor) {
    fBeats = fDataProcessor->GetBeatChannelBuf(0, static_cast<std::int32_t>(std::min<std::int64_t>(fTimeLength, INT32_MAX)));
    // Without a range from the beats the previous axis values stay.
    if (const auto y = TrendYRange(fBeats)) {
      fStartY = y->StartY;
      fCountY = y->CountY;
    }
  }
  // A scale of 0 stands for no usable height; the curves and the value grid are then left out.
  fCoefY = (fCountY > 0 && fCountYLen > 0) ? static_cast<double>(fCountYLen) / fCountY : 0;
  QPainter p(&fScreen);
  p.setFont(font());
  DrawAxes(p);
  if (fDataProcessor && fCountXLen > 0 && fCoefY > 0) DrawCurves(p);
}

void THrView::DrawAxes(QPainter& aP) {
  const int l = fPadLeft, r = width() - fPadRight, t = fPadTop, b = height() - fPadBottom;
  const int tick = R(fMm * 0.5);
  const QFontMetrics fm(font());
  const QColor ink = PaletteQColor(pkInk);
  const QColor grid = PaletteQColor(pkGridLine);
  std::vector<std::pair<QPoint, QPoint>> dots;
  std::vector<QLine> gridTicks;
  aP.setPen(ink);
  aP.drawLine(l, b, r, b);
  if (const auto labels = TrendTimeLabels(r - l, 1.1 * fm.horizontalAdvance("00:00"), fCountX, fCountXLen)) {
    // The start's time of day in milliseconds, from which the clock labels are counted.
    const std::int64_t d = DateTimeToMSecs(fStartTime) % cMSecsPerDay;
    const std::int64_t intervalMs = labels->IntervalSec * 1000;
    // Moves the first label to a round clock time: for a start at 10:07 and an offset of 3 minutes
    // it reads 10:10.
    const std::int64_t offset = FirstWholeIntervalOffset(d, intervalMs);
    const double firstX = l + offset * fCoefX;
    for (std::int64_t k = 0; k < labels->Count; ++k) {
      const int x = R(firstX + k * labels->PixelsPerLabel);
      // The modulo carries labels over midnight: 10 minutes after 23:55 reads 00:05.
      const std::int64_t ms = (k * intervalMs + d + offset) % cMSecsPerDay;
      const QString text = QStringLiteral("%1:%2")
                               .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
                               .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'));
      const int tw = fm.horizontalAdvance(text);
      // Near either end only the text is dropped; the grid line and tick are still added.
      if (x > l + fMm && x + tw < r - fMm) {
        aP.setPen(ink);
        aP.drawText(x - tw / 2, b + tick + fm.ascent(), text);
      }
      dots.emplace_back(QPoint(x, b), QPoint(x, t));
      gridTicks.emplace_back(x, b, x, b + tick);
    }
  }
  aP.setPen(ink);
  const QString hours = Text(76);
  aP.drawText(r - fm.horizontalAdvance(hours), b + tick + fm.ascent(), hours);
  aP.drawLine(l, b, l, t);
  if (const auto step = TrendYStep(fCountY, fCountYLen, fm.height()); step && fCoefY > 0) {
    // The base lies on the multiple of the step at or below the axis start. With start 43, step 10
    // and 2 pixels per beat it is 6 pixels below the axis, so the first line is 14 above it and
    // reads 50.
    const int base = b + R((fStartY % *step) * fCoefY);
    const int lines = fCountY / *step;
    if (lines >= 1 && lines <= 100)
      for (int k = 1; k <= lines; ++k) {
        const int y = R(base - k * *step * fCoefY);
        const QString v = QString::number(fStartY + k * *step - fStartY % *step);
        // Numbers too near the top are left out, because the axis title stands there.
        if (y > t + fMm + fm.height()) {
          aP.setPen(ink);
          aP.drawText(l - tick - R(fMm * 0.2) - fm.horizontalAdvance(v), y - fm.height() / 2 + fm.ascent(), v);
        }
        dots.emplace_back(QPoint(l, y), QPoint(r, y));
        gridTicks.emplace_back(l, y, l - tick, y);
      }
  }
  for (const auto& [from, to] : dots) DrawDotted(fScreen, from, to, grid.rgb());
  aP.setPen(grid);
  aP.drawLines(gridTicks.data(), static_cast<int>(gridTicks.size()));
  aP.setPen(ink);
  aP.drawText(R(fMm * 0.5), R(fMm) + fm.ascent(), Text(61));
}

void THrView::DrawCurves(QPainter& aP) {
  const std::int64_t bw = BinWidth();
  const std::vector<TMeanValue> bins = TrendBins(fBeats, bw);
  const int l = fPadLeft, b = height() - fPadBottom;
  aP.setPen(PaletteQColor(pkTrace));
  // Each curve is polylines over the bins in order; a bin without a value starts a new one.
  std::vector<QPoint> run;
  run.reserve(bins.size());
  // A polyline needs two points, so a lone bin is drawn as a dot.
  auto flush = [&] {
    if (run.size() > 1) aP.drawPolyline(run.data(), static_cast<int>(run.size()));
    else if (run.size() == 1) aP.drawPoint(run[0]);
    run.clear();
  };
  auto curve = [&](auto aValue) {
    for (const TMeanValue& m : bins) {
      // Skipping empty bins also keeps the mean below from dividing by zero.
      if (m.Count == 0) {
        flush();
        continue;
      }
      run.emplace_back(R(l + m.X * bw * fCoefX), R(b - aValue(m) * fCoefY));
    }
    flush();
  };
  // The envelope is drawn first, so the mean curve lies on top of it.
  if (TrendDrawsEnvelope(bw)) {
    curve([](const TMeanValue& m) { return static_cast<double>(m.Max); });
    curve([](const TMeanValue& m) { return static_cast<double>(m.Min); });
  }
  curve([](const TMeanValue& m) { return static_cast<double>(m.Sum / m.Count); });
}

// A rate of 0 means no value at this position, and only the caption is shown.
QString THrView::ValueText() const {
  const int hr = TrendHrAt(fBeats, fPositionTime);
  const QString text = Text(63);
  return hr != 0 ? QStringLiteral("%1 %2").arg(text).arg(hr) : text;
}

void THrView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(QPoint(0, 0), fScreen);
  const int l = fPadLeft, r = width() - fPadRight, t = fPadTop, b = height() - fPadBottom;
  int x = R(l + fPositionTime * fCoefX);
  const QColor ink = PaletteQColor(pkInk);
  // A position right of the plot draws no line.
  if (x <= r) {
    x = std::max(x, l);
    p.setPen(ink);
    p.drawLine(x, b, x, t);
  }
  QFont bold = font();
  bold.setBold(true);
  p.setFont(bold);
  const QFontMetrics fm(bold);
  const QString text = ValueText();
  const int tick = R(fMm * 0.5);
  const QRect box(tick, b + tick, fm.horizontalAdvance(text), fm.height());
  // The value shares the strip below the axis with the time labels, so whatever lies under it is
  // cleared first.
  p.fillRect(box, PaletteQColor(pkLabelFace));
  p.setPen(ink);
  p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
}

void THrView::MoveTo(int aX) {
  const auto t = TrendTimeAtX(aX, fPadLeft, fCoefX, fTimeLength);
  if (!t || *t == fPositionTime) return;
  // The new time is stored before the signal goes out, so a receiver that passes it back to
  // SetPositionTime finds it unchanged and the exchange ends there.
  fPositionTime = *t;
  emit OnTimePositionChange(*t);
  update();
}

void THrView::mousePressEvent(QMouseEvent* aEvent) {
  if (!(aEvent->button() & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton))) return;
  fDown = true;
  MoveTo(aEvent->position().toPoint().x());
}

void THrView::mouseMoveEvent(QMouseEvent* aEvent) {
  // Moves count only after a press in this widget, so mere hovering does not change the position.
  if (fDown) MoveTo(aEvent->position().toPoint().x());
}

// Releasing whichever button ends the drag, even if another is still held.
void THrView::mouseReleaseEvent(QMouseEvent*) { fDown = false; }

}  // namespace vl
