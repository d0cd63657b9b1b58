/*
 * Draws one strip, all channels of one time slice on millimetre paper, and holds the arithmetic
 * that relates sweep speed, strip width and samples. A caller sets the slice sizes, the signal,
 * the print parameters and the start, then calls GetData, which fills Channels, and then Draw,
 * which reads the samples from there and not from the signal. The free functions turn a
 * recording's length into the durations on offer, a duration into a number of strips, and a row
 * into its first sample.
 */
#include "station/reports/StripView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "foundation/ConstList.h"
#include "foundation/widgets/LocaleFormats.h"

namespace vl {

namespace {

// Two values count as missing: the mark itself and the one just below it.
bool IsGap(std::int32_t aSample) { return aSample == cMissingSample || aSample == cMissingSample - 1; }

// Positions are rounded from the full distance and not added up step by step, so errors do not
// pile up: a pitch of 3.78 pixels gives 0, 4, 8, 11, 15.
int Px(double aMm, double aScale) { return static_cast<int>(std::lround(aMm * cPixelsPerMm * aScale)); }

QString Formatted(int aText, double aValue) {
  return QString::fromStdU16String(ConstText(aText)).replace("%s", StripNumberText(aValue));
}

}  // namespace

// Rounds to two decimals and drops trailing zeros: 6.249 becomes 6.25 and 2.504 becomes 2.5, with
// the locale's decimal sign.
QString StripNumberText(double aValue, const QLocale& aLocale) {
  QLocale locale = aLocale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(std::round(aValue * 100) / 100, 'g', QLocale::FloatingPointShortest);
}

void TChannels::SetEcgLeadSystem(TEcgLeadSystem aValue) {
  fEcgLeadSystem = aValue;
  fChannelsCaptions.clear();
  if (aValue == TEcgLeadSystem::esMonopolar) {
    for (const char* name : {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"})
      fChannelsCaptions.push_back(name);
  } else {
    for (int i = 1; i <= 14; ++i) fChannelsCaptions.push_back(QString("Ch%1").arg(i));
  }
}

QString TChannels::Caption(std::int32_t aIndex) const {
  // Covers channels whose lead system was not set yet, giving the same names as SetEcgLeadSystem.
  // An index beyond the names gives an empty caption.
  if (fChannelsCaptions.empty() && fEcgLeadSystem == TEcgLeadSystem::esBipolar)
    return aIndex >= 0 && aIndex < 14 ? QString("Ch%1").arg(aIndex + 1) : QString();
  return aIndex >= 0 && aIndex < static_cast<std::int32_t>(fChannelsCaptions.size())
             ? fChannelsCaptions[static_cast<std::size_t>(aIndex)]
             : QString();
}

TStripView::TStripView() { fHeight = SliceHeight + fMarginTop; }

void TStripView::SetEcgProcessor(TEcgSignal* aSignal) {
  fEcgProcessor = aSignal;
  const std::int32_t channels = aSignal != nullptr ? aSignal->EcgChannelCount() : 0;
  // One slice more than there are channels: the first baseline lies one slice below the grid's top
  // and the last one slice above its bottom. A later change of SliceHeight does not reach fHeight
  // until this runs again.
  fHeight = (channels + 1) * SliceHeight + fMarginTop;
}

void TStripView::GetData() {
  Channels.Clear();
  if (fEcgProcessor == nullptr) return;
  Channels.SetOneMillivoltValue(fEcgProcessor->OneMillivoltValue());
  Channels.SetEcgMeasFreq(fEcgProcessor->EcgMeasFreq());
  Channels.SetEcgLeadSystem(fEcgProcessor->EcgLeadSystem());
  Channels.SetFlip(fEcgProcessor->Flip());
  if (PrintParam.SweepSpeed <= 0) return;
  // 500 samples per second over 175 mm at 50 mm/s give 1750 samples. The check above keeps a zero
  // speed out of the division.
  const auto n = static_cast<std::int32_t>(std::lround(Channels.EcgMeasFreq() * SliceWidth / PrintParam.SweepSpeed));
  for (std::int32_t c = 0; c < fEcgProcessor->EcgChannelCount(); ++c)
    Channels.Add(fEcgProcessor->GetEcgChannelBuf(c, StartTimeCount, n));
}

void TStripView::Draw(QPainter& aPainter, double aScaleX, double aScaleY, int aX, int aY, int aDX, int aDY,
                      int aFrameWidth) const {
  aPainter.save();
  const int x1 = aX + aDX;
  const int y1 = aY + aDY;
  const int x0 = aX + Px(fMarginLeft, aScaleX);
  const int y0 = aY + Px(fMarginTop, aScaleY);
  const QColor grey(0x80, 0x80, 0x80);

  // Grid: 1-mm dots, 5-mm lines.
  const int r = aFrameWidth / 6;
  std::vector<int> rows, columns;
  for (int k = 0;; ++k) {
    const int y = y0 + Px(k, aScaleY);
    if (y > y1) break;
    // Rows on a 5-mm line are left out because that line covers them. The columns serve only to
    // find where the dashes end.
    if (k == 0 || k % 5 != 0) rows.push_back(y);
  }
  for (int m = 0;; ++m) {
    const int x = x0 + Px(m, aScaleX);
    if (x > x1) break;
    if (m == 0 || m % 5 != 0) columns.push_back(x);
  }
  // The dots of a row as one dashed line: a (2r + 1)-pixel dash at every millimetre column. The
  // columns every 5 mm fall on the 5-mm lines drawn next, which cover them. One line per row
  // keeps a printer's or PDF's page small (a page holds some 40,000 dots).
  if (!rows.empty() && !columns.empty()) {
    const int side = 2 * r + 1;
    const double pitch = cPixelsPerMm * aScaleX;
    QPen dots(grey, side, Qt::CustomDashLine, Qt::FlatCap);
    // Qt counts dashes in pen widths: with a side of 3 and a pitch of 23.6 pixels the gap is 20.6
    // / 3 = 6.87, so the pattern repeats every millimetre.
    dots.setDashPattern({1.0, std::max(pitch - side, 0.0) / side});
    aPainter.setPen(dots);
    aPainter.setBrush(Qt::NoBrush);
    for (int y : rows) aPainter.drawLine(QPointF(x0 - r, y + 0.5), QPointF(columns.back() + r + 1, y + 0.5));
  }
  aPainter.setPen(QPen(r == 0 ? grey : QColor(Qt::black), std::max(1, aFrameWidth / 2)));
  for (int e = 0;; e += 5) {
    const int x = x0 + Px(e, aScaleX);
    const int y = y0 + Px(e, aScaleY);
    // One loop draws both directions and ends when both have passed their edge; the tests below
    // stop the shorter one earlier.
    if (x > x1 && y > y1) break;
    if (x <= x1) aPainter.drawLine(x, y0, x, y1);
    if (y <= y1) aPainter.drawLine(x0, y, x1, y);
  }

  // Traces.
  aPainter.setPen(QPen(Qt::black, std::max(1, aFrameWidth)));
  aPainter.setBrush(Qt::NoBrush);
  const QFontMetrics metrics(aPainter.font());
  const bool drawable = Channels.EcgMeasFreq() > 0 && Channels.OneMillivoltValue() > 0 && PrintParam.SweepSpeed > 0;
  // Pixels per sample; at 50 mm/s and 500 samples per second each sample advances 0.1 mm. Unusable
  // settings leave it at 0, which skips the traces and avoids dividing by zero.
  const double p = drawable ? cPixelsPerMm * PrintParam.SweepSpeed * aScaleX / Channels.EcgMeasFreq() : 0;
  const long h = p > 0 ? std::lround(aDX / p) : 0;
  if (h > 0) {
    const QRect strip(QPoint(x0, y0), QPoint(x1, y1));
    aPainter.drawRect(strip);
    // The traces stay on the strip's paper: an off-scale sample (an electrode pop) is cut at its
    // edge instead of running over the other strips, the patient block and the page's edge. Its
    // offset is bounded first, so that no sample makes a coordinate the painter cannot take.
    aPainter.save();
    aPainter.setClipRect(strip, Qt::IntersectClip);
    // Pixels per sample unit: a sample equal to the one-millivolt value rises by Sensitivity
    // millimetres, 10 mm at 10 mm/mV.
    const double u = cPixelsPerMm * PrintParam.Sensitivity * aScaleY / Channels.OneMillivoltValue();
    // Twice the strip's height, so a bounded point still lies beyond the edge from whichever
    // baseline it starts.
    const double maxOffset = 2.0 * (aDY + 1);
    for (std::int32_t i = 0; i < Channels.Count(); ++i) {
      const int yi = y0 + Px((i + 1) * SliceHeight, aScaleY);
      aPainter.drawText(QPoint(x0 + Px(3, aScaleX), yi - metrics.height() + metrics.ascent()), Channels.Caption(i));
      const TIntegerArray& samples = Channels.Items(i);
      // h steps need h + 1 samples; a shorter buffer near the recording's end stops the trace
      // early.
      const auto n = static_cast<long>(std::min<std::size_t>(samples.size(), static_cast<std::size_t>(h + 1)));
      QPolygon points;
      bool previousValid = n > 0 && !IsGap(samples[0]);
      for (long k = 1; k < n; ++k) {
        const std::int32_t sample = samples[static_cast<std::size_t>(k)];
        // A gap closes the current line, and the next valid sample starts a new one, so no stroke
        // bridges the missing part.
        if (IsGap(sample)) {
          if (previousValid) {
            aPainter.drawPolyline(points);
            points.clear();
          }
          previousValid = false;
          continue;
        }
        const int dy = static_cast<int>(std::trunc(std::clamp(sample * u, -maxOffset, maxOffset)));
        const QPoint point(x0 + static_cast<int>(std::trunc(k * p)), Channels.Flip() ? yi + dy : yi - dy);
        // At 25 mm/s, 500 samples per second and 3.78 pixels per millimetre, about five samples
        // share a pixel column. Dropping exact repeats shortens the line without losing a peak.
        if (points.isEmpty() || points.back() != point) points.append(point);
        previousValid = true;
      }
      // Draws the last run, which no gap has closed.
      aPainter.drawPolyline(points);
    }
    aPainter.restore();
  }

  // The 1 mV pulse, centred on the baseline of the middle slice.
  const int xc = aX + Px(9, aScaleX);
  const int hp = Px(PrintParam.Sensitivity, aScaleY);
  // Twelve channels give 7, the baseline of the seventh. Adding half the pulse's height to yb puts
  // equal parts above and below that line.
  const int k = Channels.Count() / 2 + 1;
  const int yb = aY + static_cast<int>(std::lround((k * SliceHeight + fMarginTop) * cPixelsPerMm * aScaleY + hp / 2.0));
  const QPoint pulse[] = {{xc - Px(2.5, aScaleX), yb},      {xc - Px(1.5, aScaleX), yb},
                          {xc - Px(1.5, aScaleX), yb - hp}, {xc + Px(1.5, aScaleX), yb - hp},
                          {xc + Px(1.5, aScaleX), yb},      {xc + Px(2.5, aScaleX), yb}};
  aPainter.drawPolyline(pulse, 6);

  // Labels: the time of the first sample above the grid, the scale line inside its bottom edge.
  if (Channels.EcgMeasFreq() > 0) {
    // TDateTime counts days, hence the division by 86400: sample 5000 at 500 per second is 10 s
    // after the start.
    const TDateTime first = StartRecordTime + static_cast<double>(StartTimeCount / Channels.EcgMeasFreq()) / 86400.0;
    aPainter.drawText(QPoint(aX + Px(3, aScaleX), y0 - metrics.height() + metrics.ascent()), TimeOfDayText(first));
  }
  const QString scale = QString::fromStdU16String(ConstText(3)) + " " + Formatted(2140, PrintParam.Sensitivity) + " " +
                        QString::fromStdU16String(ConstText(4)) + " " + Formatted(2141, PrintParam.SweepSpeed);
  aPainter.drawText(QPoint(x0 + Px(3, aScaleX), y1 - metrics.height() + metrics.ascent()), scale);
  aPainter.restore();
}

double AvailableSeconds(std::int64_t aEcgLength, std::int32_t aEcgMeasFreq, std::int64_t aStart) {
  if (aEcgMeasFreq <= 0) return 0;
  // A start past the end gives 0 s. With 100000 samples at 500 per second, a start of 60000 leaves
  // 80 s, and a start of 0 gives 200 s, cut to 120.
  const std::int64_t start = std::clamp<std::int64_t>(aStart, 0, std::max<std::int64_t>(aEcgLength, 0));
  return std::min(120.0, static_cast<double>(aEcgLength - start) / aEcgMeasFreq);
}

std::vector<double> DurationList(double aAvailable, double aSweepSpeed, double aSliceWidth) {
  std::vector<double> list;
  if (aSweepSpeed <= 0 || aSliceWidth <= 0) return list;
  // 120 s at 50 mm/s and 175 mm need 34.3 strips, so the list has 35 entries of 3.5 s steps and
  // its last, 122.5 s, exceeds what is available. The small subtraction keeps an exact fit from
  // gaining a strip.
  const auto count = static_cast<int>(std::ceil(aAvailable * aSweepSpeed / aSliceWidth - 1e-9));
  for (int i = 1; i <= count; ++i) list.push_back(i * aSliceWidth / aSweepSpeed);
  return list;
}

std::int32_t StripCount(double aDuration, double aSweepSpeed, double aSliceWidth) {
  if (aSweepSpeed <= 0 || aSliceWidth <= 0 || aDuration <= 0) return 0;
  // Uses the same tolerance as DurationList, so its entry for i strips gives i back: 7 s are 2
  // strips, 7.1 s are 3.
  return static_cast<std::int32_t>(std::ceil(aDuration / (aSliceWidth / aSweepSpeed) - 1e-9));
}

std::int64_t StripStart(std::int32_t aRecNo, std::int32_t aEcgMeasFreq, double aSliceWidth, double aSweepSpeed,
                        std::int64_t aStart) {
  // Computed from the row number, so rounding does not add up: with 437.5 samples a strip, row 1
  // starts at 438 and row 2 at 875. The sweep speed must not be 0.
  return std::llround(static_cast<double>(aEcgMeasFreq) * aRecNo * aSliceWidth / aSweepSpeed + aStart);
}

// Six channels make 7 slices, 128.1 mm instead of 140. Two such strips take 256.2 mm plus margins,
// against 267 mm on a page with a header.
double SliceHeightFor(std::int32_t aChannelCount) { return aChannelCount == 6 ? 18.3 : 20; }

float SweepSpeedByIndex(int aIndex) {
  const float speeds[] = {6.25f, 12.5f, 25, 50, 100, 200};
  // An index outside the list, such as -1 for no selection, falls back to 50 mm/s.
  return aIndex >= 0 && aIndex < 6 ? speeds[aIndex] : 50;
}

float SensitivityByIndex(int aIndex) {
  const float values[] = {2.5f, 5, 10, 20, 40};
  return aIndex >= 0 && aIndex < 5 ? values[aIndex] : 10;
}

}  // namespace vl
