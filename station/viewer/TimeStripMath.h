#pragma once
// The time strip's axis over the whole recording, free of widgets: its scale (pixels per minute),
// conversions between sample positions and x, the tick ladder with its label fitting, the first
// tick on a whole interval of the time of day, and the marker's clamping. Sample times and
// milliseconds are 64-bit products, so a 24-hour recording at 1000 Hz works.

#include <cstdint>
#include <optional>

namespace vl {

inline constexpr int cStripLeftMargin = 3;
inline constexpr int cStripRightMargin = 9;
inline constexpr int cStripWidthReserve = 12;
inline constexpr int cStripTickLength = 4;
inline constexpr int cStripLabelGap = 5;

// Pixels per minute of recording for a strip aWidth pixels wide; 0 (an inert axis) for a strip of
// 12 pixels or less.
double StripPixelsPerMinute(int aWidth, std::int64_t aRangeTimeCount, double aFreq);
// Sample position -> x (0 without a rate).
int StripXOfPosition(std::int64_t aPosition, double aFreq, double aPixelsPerMinute);
// x -> sample position, clamped to 0 .. aRange; 0 on an inert axis.
std::int64_t StripPositionOfX(int aX, double aFreq, double aPixelsPerMinute, std::int64_t aRange);
// The marker position a press or a drag at x gives: 0 .. aRange - 1 (0 for an empty range).
std::int64_t StripMarkerOfX(int aX, double aFreq, double aPixelsPerMinute, std::int64_t aRange);

// The ticks: interval in seconds, their count and the label level (2 hh:mm:ss, 1 hh:mm) with the
// label width used. None when not one label fits or the recording is shorter than a second.
struct TStripTicks {
  std::int64_t IntervalSec = 0;
  std::int64_t Count = 0;
  int Level = 2;
  int LabelWidth = 0;
};
// aWidth: the strip; aWideLabel / aShortLabel: widths of "00:00:00" and "00:00"; aLengthMs: the
// recording's length.
std::optional<TStripTicks> StripTicks(int aWidth, int aWideLabel, int aShortLabel, std::int64_t aLengthMs);
// x of the first tick for a start at aMsOfDay (the time of day in ms) and the offset to it.
struct TStripFirstTick {
  std::int64_t OffsetMs = 0;
  int X = 0;
};
TStripFirstTick StripFirstTick(std::int64_t aMsOfDay, std::int64_t aIntervalSec, double aPixelsPerMinute);
// Whether a label centred at x (aLabelWidth wide) keeps 5 pixels from both margins.
bool StripLabelFits(int aX, int aLabelWidth, int aWidth);

}  // namespace vl
