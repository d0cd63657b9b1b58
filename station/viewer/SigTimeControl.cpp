/*
 * Shows a time strip: a title with the marker's time and, beside it, a graph panel with time ticks
 * and a one-pixel marker that the mouse can drag. Range, frequency, start time and marker belong
 * to the ISignalTimeOwner, which has to outlive the widgets. The mouse handlers pass a new marker
 * to the owner, and the strip follows when UpdateView reads it back. The ticks are kept in a
 * cached image that is rebuilt at paint time once its key has changed; the marker is drawn over it
 * in every frame.
 */
#include "station/viewer/SigTimeControl.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "station/viewer/Palette.h"
#include "station/viewer/TimeStripMath.h"
#include "station/viewer/TrendMath.h"

namespace vl {

namespace {

constexpr int cStripHeight = 19;
constexpr int cTitleWidth = 100;
const QColor cMarkerYellow(0xFF, 0xFF, 0x00);

QImage Checkerboard() {
  QImage tile(2, 2, QImage::Format_RGB32);
  tile.setPixel(0, 0, qRgb(0xE0, 0xE0, 0xE0));
  tile.setPixel(1, 1, qRgb(0xE0, 0xE0, 0xE0));
  tile.setPixel(1, 0, qRgb(0xFF, 0xFF, 0xFF));
  tile.setPixel(0, 1, qRgb(0xFF, 0xFF, 0xFF));
  return tile;
}

}  // namespace

QString TimeStrByTimeCount(TDateTime aStart, std::int64_t aTimeCount, double aFreq, int aLevel) {
  // A frequency of 0 or less, or NaN, counts as 1 so the division holds. At 250 Hz a count of 500
  // gives 2000 ms.
  const double f = aFreq > 0 ? aFreq : 1;
  const std::int64_t ms = RoundEven(static_cast<double>(aTimeCount) * 1000 / f);
  return FormatTimeLevel(aLevel, MSecsToDateTime(DateTimeToMSecs(aStart) + ms));
}

// ---------------------------------------------------------------------------------------------

ThvTimeTitlePanel::ThvTimeTitlePanel(QWidget* aParent) : QWidget(aParent) {
  QFont f("Arial");
  f.setPointSize(10);
  f.setBold(true);
  setFont(f);
}

void ThvTimeTitlePanel::SetText(const QString& aText) {
  if (aText == fText) return;
  fText = aText;
  update();
}

void ThvTimeTitlePanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), PaletteQColor(pkTimeStrip));
  p.setPen(PaletteQColor(pkInk));
  p.drawText(rect(), Qt::AlignCenter, fText);
}

// ---------------------------------------------------------------------------------------------

ThvTimeGraphPanel::ThvTimeGraphPanel(ISignalTimeOwner& aOwner, QWidget* aParent) : QWidget(aParent), fOwner(aOwner) {
  // Qt then skips clearing the background, so paintEvent has to cover the whole area it is asked
  // to paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QFont f = font();
  f.setPointSize(7);
  setFont(f);
  fTwoNumsLength = (width() - cStripWidthReserve) / 5.0;
}

ThvTimeGraphPanel::TKey ThvTimeGraphPanel::CurrentKey() const {
  // The marker is left out because RenderTo draws it after the cache, so moving it causes no
  // rebuild.
  return {width(), height(), devicePixelRatioF(), fOwner.RangeTimeCount(), fOwner.SamplingFrequency(),
          fOwner.StartTime()};
}

void ThvTimeGraphPanel::Rescale() {
  // The field holds pixels per minute, and ticks, marker and mouse positions are converted with
  // it. The cache is just marked stale here; RenderTo rebuilds it.
  fTwoNumsLength = StripPixelsPerMinute(width(), fOwner.RangeTimeCount(), fOwner.SamplingFrequency());
  if (!(CurrentKey() == fCacheKey)) fBitmapBuilt = false;
}

void ThvTimeGraphPanel::resizeEvent(QResizeEvent*) { Rescale(); }

void ThvTimeGraphPanel::SetMarkerTimeCount() {
  Rescale();
  const int x = StripXOfPosition(fOwner.MarkerTimeCount(), fOwner.SamplingFrequency(), fTwoNumsLength);
  if (!fBitmapBuilt) {
    fMarkerPosition = x;
    update();
    return;
  }
  if (x == fMarkerPosition) return;
  // Only the old and the new marker columns change.
  update(QRect(fMarkerPosition, 0, 1, height()));
  // Assigned after the old column was queued for repainting, since the old x is lost here.
  fMarkerPosition = x;
  update(QRect(fMarkerPosition, 0, 1, height()));
}

void ThvTimeGraphPanel::BuildCache() {
  ++fCacheBuilds;
  const qreal dpr = devicePixelRatioF();
  const int w = width(), h = height();
  fCache = QImage(QSize(std::max(1, qCeil(w * dpr)), std::max(1, qCeil(h * dpr))), QImage::Format_ARGB32_Premultiplied);
  // Key and flag are set before the early returns, so a failed or tickless image is not built
  // again on every paint.
  fCacheKey = CurrentKey();
  fBitmapBuilt = true;
  if (fCache.isNull()) return;
  fCache.setDevicePixelRatio(dpr);
  fCache.fill(Qt::transparent);
  QPainter p(&fCache);
  p.fillRect(QRect(0, 0, w, h), QBrush(Checkerboard()));
  const double f = fOwner.SamplingFrequency();
  // Length of the range in ms: 15000 samples at 250 Hz give 60000. At 0 the checkerboard stays
  // over the whole strip.
  const std::int64_t b = f < 1 ? 0 : static_cast<std::int64_t>(static_cast<double>(fOwner.RangeTimeCount()) * 1000 / f);
  if (b == 0) return;
  // Source mode replaces pixels, so the transparent fill cuts a hole in the checkerboard between
  // the margins; with SourceOver it would change nothing. RenderTo's background shows through the
  // hole.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(QRect(cStripLeftMargin, 0, w - cStripRightMargin - cStripLeftMargin, h), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setFont(font());
  const QFontMetrics fm(font());
  const auto ticks = StripTicks(w, fm.horizontalAdvance("00:00:00"), fm.horizontalAdvance("00:00"), b);
  if (!ticks) return;
  const std::int64_t msOfDay = DateTimeToMSecs(fOwner.StartTime()) % cMSecsPerDay;
  const TStripFirstTick first = StripFirstTick(msOfDay, ticks->IntervalSec, fTwoNumsLength);
  const double perTick = fTwoNumsLength * ticks->IntervalSec / 60;
  const QColor ink = PaletteQColor(pkInk);
  p.setPen(ink);
  for (std::int64_t k = 0; k < ticks->Count; ++k) {
    // Computed from the first tick each time, so rounding does not add up: at 10.4 pixels a tick,
    // tick 5 lies 52 pixels on, not 50.
    const int x = static_cast<int>(RoundEven(first.X + k * perTick));
    if (x > w) break;
    p.drawLine(x, 0, x, cStripTickLength - 1);
    if (StripLabelFits(x, ticks->LabelWidth, w)) {
      // Seconds from the start, turned into days: an offset of 5000 ms, 30 s ticks and k = 2 give
      // 65 s.
      const TDateTime at = fOwner.StartTime() + (first.OffsetMs / 1000.0 + k * ticks->IntervalSec) / 86400.0;
      p.drawText(x - ticks->LabelWidth / 2, cStripTickLength + fm.ascent(), FormatTimeLevel(ticks->Level, at));
    }
  }
}

void ThvTimeGraphPanel::RenderTo(QImage& aTarget) {
  if (!fBitmapBuilt) BuildCache();
  QPainter p(&aTarget);
  p.fillRect(QRect(0, 0, width(), height()), PaletteQColor(pkTimeStrip));
  p.drawImage(QPoint(0, 0), fCache);
  // The marker: yellow XOR over what is there (drawn twice it vanishes), top + 1 to bottom - 1.
  const int mh = height() < 3 ? 1 : height() - 2;
  // XOR with yellow inverts red and green and keeps blue, so white turns blue.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.fillRect(QRect(fMarkerPosition, 1, 1, mh), cMarkerYellow);
}

void ThvTimeGraphPanel::paintEvent(QPaintEvent* aEvent) {
  const qreal dpr = devicePixelRatioF();
  QImage frame(QSize(std::max(1, qCeil(width() * dpr)), std::max(1, qCeil(height() * dpr))), QImage::Format_RGB32);
  frame.setDevicePixelRatio(dpr);
  RenderTo(frame);
  QPainter p(this);
  const QRect r = aEvent->rect();
  // The target is in widget units but the source in image pixels, hence the factor: x 10 at ratio
  // 1.5 reads from 15.
  p.drawImage(r, frame, QRectF(r.x() * dpr, r.y() * dpr, r.width() * dpr, r.height() * dpr));
}

void ThvTimeGraphPanel::mousePressEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton || fOwner.SignalMode() == TvlSignalMode::smStarted) return;
  fSliding = true;
  const QPoint pt = aEvent->position().toPoint();
  if (rect().contains(pt))
    fOwner.SetMarkerTimeCount(
        StripMarkerOfX(pt.x(), fOwner.SamplingFrequency(), fTwoNumsLength, fOwner.RangeTimeCount()));
}

void ThvTimeGraphPanel::mouseMoveEvent(QMouseEvent* aEvent) {
  // Moves count only after an accepted left press. Qt keeps sending them while the button is held,
  // so x may lie outside the strip.
  if (!fSliding) return;
  fOwner.SetMarkerTimeCount(StripMarkerOfX(aEvent->position().toPoint().x(), fOwner.SamplingFrequency(),
                                           fTwoNumsLength, fOwner.RangeTimeCount()));
}

void ThvTimeGraphPanel::mouseReleaseEvent(QMouseEvent*) { fSliding = false; }
// Qt sends this in place of the second press, and the default handler would call mousePressEvent;
// the override keeps a double click from starting a slide.
void ThvTimeGraphPanel::mouseDoubleClickEvent(QMouseEvent*) { fSliding = false; }

// ---------------------------------------------------------------------------------------------

ThvSignalTimeControl::ThvSignalTimeControl(ISignalTimeOwner& aOwner, QWidget* aParent)
    : QWidget(aParent), fOwner(aOwner) {
  setFixedHeight(cStripHeight);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  fTitlePanel = new ThvTimeTitlePanel(this);
  fTitlePanel->setFixedWidth(cTitleWidth);
  fGraphPanel = new ThvTimeGraphPanel(aOwner, this);
  layout->addWidget(fTitlePanel);
  layout->addWidget(fGraphPanel, 1);
}

// To be called after the owner's marker, range, frequency or start time has changed, as both
// panels take their values from it here.
void ThvSignalTimeControl::UpdateView() {
  fTitlePanel->SetText(TimeStrByTimeCount(fOwner.StartTime(), fOwner.MarkerTimeCount(), fOwner.SamplingFrequency(), -3));
  fGraphPanel->SetMarkerTimeCount();
}

void ThvSignalTimeControl::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), PaletteQColor(pkTimeStrip)); }

}  // namespace vl
