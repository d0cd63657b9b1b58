/*
 * Turns a list of beats and a plot size into axis ranges, label steps, bins and marker values, as
 * pure functions without shared state. TrendTimeLength feeds TrendCountX, whose whole-minute range
 * is the basis for the time labels and the bin width, and that width in turn drives TrendBins.
 * Functions that cannot give a usable result return an empty optional, which callers must check.
 * The beat list must be in time order for the marker lookup and for consecutive bins.
 */
#include "station/viewer/TrendMath.h"

#include <algorithm>
#include <cmath>

namespace vl {

std::int64_t RoundEven(double aValue) {
  // NaN and infinity become 0, since converting them to an integer is undefined. Under the default
  // rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (!std::isfinite(aValue)) return 0;
  return static_cast<std::int64_t>(std::nearbyint(aValue));
}

std::int64_t TrendTimeLength(std::int64_t aLength, std::int32_t aFreq) {
  if (aFreq <= 0 || aLength <= 0) return 0;
  // Multiplied first so that fractions of a second survive: 100 samples at 360 Hz give 277 ms.
  return aLength * 1000 / aFreq;
}

std::int64_t TrendCountX(std::int64_t aTimeLength) {
  std::int64_t minutes = aTimeLength / 60000;
  // Whole leftover seconds decide: 61000 ms becomes two minutes, while 60500 ms stays at one.
  if ((aTimeLength / 1000) % 60 > 0) ++minutes;
  return std::max<std::int64_t>(minutes, 1) * 60000;
}

std::optional<TTrendYRange> TrendYRange(const std::vector<TBeat>& aBeats) {
  int low = 2000, high = 0, valid = 0;
  for (const TBeat& b : aBeats) {
    if (b.Hr >= 30 && b.Hr < 2000) low = std::min(low, b.Hr);
    if (b.Hr <= 2000) high = std::max(high, b.Hr);
    if (b.Hr >= 30 && b.Hr <= 2000) ++valid;
  }
  if (valid <= 1) return std::nullopt;
  // A spread under 50 is widened around its middle. Rates 60 and 80 give 70 + 25 = 95, and the 5 %
  // headroom then makes CountY 100.
  if (high - low < 50) high = (low + high) / 2 + 25;
  return TTrendYRange{0, high + static_cast<int>(RoundEven(high * 0.05))};
}

// Finds the minutes each label must cover and rounds them up to a step from the ladder. A
// 600-pixel plot with 33-pixel labels fits 18; 1440 minutes need 80 each, step 60 makes that 120,
// giving 12 labels 50 pixels apart.
std::optional<TTrendTimeLabels> TrendTimeLabels(int aPlotWidth, double aLabelWidth, std::int64_t aCountX,
                                                int aCountXLen) {
  if (aLabelWidth <= 0 || aCountX <= 0) return std::nullopt;
  const std::int64_t fit = RoundEven(aPlotWidth / aLabelWidth);
  if (fit <= 0) return std::nullopt;
  const std::int64_t minutes = aCountX / 60000;
  std::int64_t m = (minutes + fit - 1) / fit;
  // Reached when the range is shorter than a minute; it also keeps the division by m below from
  // meeting zero.
  if (m <= 0) return std::nullopt;
  constexpr struct {
    std::int64_t Below, Step;
  } cLadder[] = {{3, 1}, {5, 2}, {10, 5}, {30, 15}, {60, 30}, {120, 60}, {240, 120}};
  std::int64_t s = 240;
  for (const auto& l : cLadder)
    if (m < l.Below) {
      s = l.Step;
      break;
    }
  m = (m + s - 1) / s * s;
  TTrendTimeLabels r;
  r.IntervalSec = 60 * m;
  r.Count = minutes / m;
  r.PixelsPerLabel = static_cast<double>(aCountXLen) * r.IntervalSec * 1000 / static_cast<double>(aCountX);
  return r;
}

// Distance to the next multiple, or 0 when already on one: 90000 ms with a 60000 ms interval gives
// 30000.
std::int64_t FirstWholeIntervalOffset(std::int64_t aMsOfDay, std::int64_t aIntervalMs) {
  if (aIntervalMs <= 0) return 0;
  const std::int64_t o = aMsOfDay % aIntervalMs;
  return o == 0 ? 0 : aIntervalMs - o;
}

// Allows 1.5 text heights per label and rounds the step up to a multiple of 5. Height 300 with
// text 16 gives 12.5, rounded to 12 labels; a range of 100 is then 8 per label, so the step is 10.
std::optional<int> TrendYStep(int aCountY, int aCountYLen, int aTextHeight) {
  if (aTextHeight <= 0 || aCountYLen <= 0) return std::nullopt;
  const std::int64_t fit = RoundEven(aCountYLen / static_cast<double>(aTextHeight) / 1.5);
  if (fit <= 0) return std::nullopt;
  const std::int64_t per = aCountY / fit;
  const std::int64_t step = (per + 4) / 5 * 5;
  if (step <= 0) return std::nullopt;
  return static_cast<int>(step);
}

// A day over 600 pixels gives 288000 ms per bin; one minute gives 0.2 s, which rounds to 0 and
// falls back to 1 ms.
std::int64_t TrendBinWidth(std::int64_t aCountX, int aCountXLen) {
  if (aCountXLen <= 0) return 1;
  const std::int64_t b = RoundEven(static_cast<double>(aCountX) * 2 / aCountXLen / 1000) * 1000;
  return b == 0 ? 1 : b;
}

std::vector<TMeanValue> TrendBins(const std::vector<TBeat>& aBeats, std::int64_t aBinWidth) {
  std::vector<TMeanValue> bins;
  if (aBinWidth <= 0) return bins;
  // Beats come in time order: a division only where a beat leaves the current bin.
  std::int64_t binStart = 0, binEnd = 0;
  for (const TBeat& b : aBeats) {
    if (bins.empty() || b.Time < binStart || b.Time >= binEnd) {
      // Rounds towards minus infinity for negative times too, so time -1 with width 1000 lands in
      // bin -1 rather than 0. The value is widened before it is negated.
      const std::int64_t x = b.Time >= 0 ? b.Time / aBinWidth : -((-std::int64_t{b.Time} + aBinWidth - 1) / aBinWidth);
      binStart = x * aBinWidth;
      binEnd = binStart + aBinWidth;
      if (bins.empty() || bins.back().X != x) {
        bins.emplace_back();
        bins.back().X = x;
      }
    }
    // A beat without a rate still opens its bin, so a bin can have Count 0 with Min and Max at
    // their initial extremes; check Count before taking a mean.
    if (b.Hr != 0) {
      TMeanValue& m = bins.back();
      m.Sum += b.Hr;
      ++m.Count;
      m.Min = std::min(m.Min, b.Hr);
      m.Max = std::max(m.Max, b.Hr);
    }
  }
  return bins;
}

// Binary search, so beats must be sorted by time.
int TrendHrAt(const std::vector<TBeat>& aBeats, std::int64_t aTime) {
  const auto it = std::lower_bound(aBeats.begin(), aBeats.end(), aTime,
                                   [](const TBeat& b, std::int64_t t) { return b.Time < t; });
  return it == aBeats.end() ? 0 : it->Hr;
}

// aCoefX is pixels per millisecond: at 0.01 with a margin of 30, x = 130 gives 10000 ms. A pointer
// beyond the end gives the recording's length.
std::optional<std::int64_t> TrendTimeAtX(int aX, int aLeftMargin, double aCoefX, std::int64_t aTimeLength) {
  if (aX < aLeftMargin || aCoefX == 0 || !std::isfinite(aCoefX)) return std::nullopt;
  const std::int64_t t = RoundEven((aX - aLeftMargin) / aCoefX);
  return std::clamp<std::int64_t>(t, 0, std::max<std::int64_t>(aTimeLength, 0));
}

}  // namespace vl
