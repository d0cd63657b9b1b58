/*
 * Maps a recording onto a strip of pixels and back, and chooses ticks whose labels have room.
 * StripPixelsPerMinute gives the scale that the conversions and StripFirstTick take as an
 * argument, so a caller computes it first and again after a change of width, length or rate. No
 * state is kept between calls.
 */
#include "station/viewer/TimeStripMath.h"

#include <algorithm>
#include <cmath>

#include "station/viewer/TrendMath.h"

namespace vl {

double StripPixelsPerMinute(int aWidth, std::int64_t aRangeTimeCount, double aFreq) {
  if (aWidth <= cStripWidthReserve) return 0;
  double minutes = aFreq < 1 ? 0 : static_cast<double>(aRangeTimeCount) / aFreq / 60;
  // A zero length or a rate below 1 Hz counts as one minute, which avoids dividing by zero.
  // Normally 150000 samples at 250 Hz are 10 minutes, so a 612-pixel strip gives 600 / 10 = 60
  // pixels per minute.
  if (minutes == 0) minutes = 1;
  return (aWidth - cStripWidthReserve) / minutes;
}

int StripXOfPosition(std::int64_t aPosition, double aFreq, double aPixelsPerMinute) {
  if (aFreq <= 0) return 0;
  const double x = cStripLeftMargin + std::nearbyint(aPosition / (aFreq * 60) * aPixelsPerMinute);
  // Clamped while still a double, because converting a value outside int's range is undefined.
  return static_cast<int>(std::clamp(x, -1e6, 1e6));
}

// Inverse of StripXOfPosition: at 250 Hz and 60 pixels per minute, x = 303 gives 300 / 60 * 250 *
// 60 = 75000. The inner max keeps the clamp's bounds in order for a negative range.
std::int64_t StripPositionOfX(int aX, double aFreq, double aPixelsPerMinute, std::int64_t aRange) {
  if (aPixelsPerMinute <= 0 || aFreq <= 0) return 0;
  const std::int64_t p = RoundEven((aX - cStripLeftMargin) / aPixelsPerMinute * aFreq * 60);
  return std::clamp<std::int64_t>(p, 0, std::max<std::int64_t>(aRange, 0));
}

std::int64_t StripMarkerOfX(int aX, double aFreq, double aPixelsPerMinute, std::int64_t aRange) {
  const std::int64_t p = StripPositionOfX(aX, aFreq, aPixelsPerMinute, aRange);
  return std::clamp<std::int64_t>(p, 0, std::max<std::int64_t>(aRange - 1, 0));
}

namespace {

// Counts labels spaced 1.5 widths apart after setting one width aside: 612 pixels and a 48-pixel
// label give 552 / 72, cut to 7.
std::int64_t Fit(int aWidth, int aLabel) {
  if (aLabel <= 0) return 0;
  return static_cast<std::int64_t>(std::trunc((aWidth - cStripRightMargin - cStripLeftMargin - aLabel) / (1.5 * aLabel)));
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

}  // namespace

// Tries wide labels with steps up to 30 s, then short ones from a minute up. For 600 s on 612
// pixels with labels 48 and 30 wide, 7 wide labels need 86 s each, too much; 12 short ones need 50
// s, so the interval is 60 s and the count 10.
std::optional<TStripTicks> StripTicks(int aWidth, int aWideLabel, int aShortLabel, std::int64_t aLengthMs) {
  const std::int64_t seconds = aLengthMs / 1000;
  if (seconds <= 0) return std::nullopt;
  TStripTicks t;
  t.LabelWidth = aWideLabel;
  std::int64_t g = Fit(aWidth, aWideLabel);
  if (g < 1) return std::nullopt;
  std::int64_t h = CeilDiv(seconds, g);
  std::int64_t step = 1;
  if (h > 1) {
    step = 0;
    for (std::int64_t s : {2, 5, 10, 30})
      if (h <= s) {
        step = s;
        break;
      }
  }
  if (step == 0) {
    t.LabelWidth = aShortLabel;
    t.Level = 1;
    g = Fit(aWidth, aShortLabel);
    if (g < 1) return std::nullopt;
    h = CeilDiv(seconds, g);
    step = 28800;
    for (std::int64_t s : {60, 120, 300, 600, 1800, 3600, 7200, 14400})
      if (s >= h) {
        step = s;
        break;
      }
  }
  // Changes the result only beyond the ladder, where the interval becomes a multiple of 8 hours.
  h = CeilDiv(h, step) * step;
  t.IntervalSec = h;
  t.Count = seconds / h;
  return t;
}

// A start at 10:00:20 with a 60 s interval is 40000 ms before the next whole minute; at 60 pixels
// per minute that is x = 40 + 3 = 43.
TStripFirstTick StripFirstTick(std::int64_t aMsOfDay, std::int64_t aIntervalSec, double aPixelsPerMinute) {
  TStripFirstTick f;
  f.OffsetMs = FirstWholeIntervalOffset(aMsOfDay, aIntervalSec * 1000);
  f.X = static_cast<int>(RoundEven(f.OffsetMs * aPixelsPerMinute / 60000)) + cStripLeftMargin;
  return f;
}

bool StripLabelFits(int aX, int aLabelWidth, int aWidth) {
  return cStripLeftMargin + cStripLabelGap < aX - aLabelWidth / 2 &&
         aX + aLabelWidth / 2 < aWidth - cStripRightMargin - cStripLabelGap;
}

}  // namespace vl
