#pragma once
// The heart-rate trend's numbers, free of widgets: the recording's length and X range, the heart
// rate range, the time-label ladder, the Y grid step, the bins with their mean, minimum and
// maximum, and the marker's conversions. Times are milliseconds in 64 bits, so a 24-hour
// recording at any rate works. Rounding is Round's: halves to the even neighbour.

#include <cstdint>
#include <optional>
#include <vector>

#include "recordings/Beat.h"

namespace vl {

// Round to nearest, halves to even.
std::int64_t RoundEven(double aValue);

// Recording length in ms: aLength samples at aFreq Hz (0 when aFreq is 0 or less).
std::int64_t TrendTimeLength(std::int64_t aLength, std::int32_t aFreq);
// The X range: the length rounded up to whole minutes, at least one minute.
std::int64_t TrendCountX(std::int64_t aTimeLength);

// Heart rates 30 .. 2000 count; with fewer than two the range is not defined (the caller keeps its
// previous one).
struct TTrendYRange {
  int StartY = 0;
  int CountY = 0;
};
std::optional<TTrendYRange> TrendYRange(const std::vector<TBeat>& aBeats);

// Time labels under the plot: the interval (seconds), how many, pixels between them. None when
// not even one label fits.
struct TTrendTimeLabels {
  std::int64_t IntervalSec = 0;
  std::int64_t Count = 0;
  double PixelsPerLabel = 0;
};
// aPlotWidth: R - L; aLabelWidth: 1.1 x the width of "00:00"; aCountXLen: plot width in pixels.
std::optional<TTrendTimeLabels> TrendTimeLabels(int aPlotWidth, double aLabelWidth, std::int64_t aCountX,
                                                int aCountXLen);
// The first label's offset (ms) after the start: to the first whole interval of the time of day.
std::int64_t FirstWholeIntervalOffset(std::int64_t aMsOfDay, std::int64_t aIntervalMs);

// The Y grid step (a multiple of 5) from the range, the plot height and the text height; none on
// a strip too low for one label or a range smaller than one step.
std::optional<int> TrendYStep(int aCountY, int aCountYLen, int aTextHeight);

// Bin width: about two pixels per bin, whole seconds; 1 ms when that gives 0.
std::int64_t TrendBinWidth(std::int64_t aCountX, int aCountXLen);

// One bin of beats: the valid (non-zero) heart rates in it and the bin number.
struct TMeanValue {
  std::int64_t Sum = 0;
  int Min = INT32_MAX;
  int Max = INT32_MIN;
  int Count = 0;
  std::int64_t X = 0;
  bool operator==(const TMeanValue&) const = default;
};
// Consecutive beats with the same Time div aBinWidth form one bin; the last bin is kept.
std::vector<TMeanValue> TrendBins(const std::vector<TBeat>& aBeats, std::int64_t aBinWidth);
// Whether the envelope curves (maximum, minimum) are drawn: bins wider than 2 s.
inline bool TrendDrawsEnvelope(std::int64_t aBinWidth) { return aBinWidth > 2000; }

// The heart rate shown at the marker: the first beat at or after aTime (0 when none).
int TrendHrAt(const std::vector<TBeat>& aBeats, std::int64_t aTime);
// The time under a pointer x: none left of the margin or without a scale; clamped to 0 .. length.
std::optional<std::int64_t> TrendTimeAtX(int aX, int aLeftMargin, double aCoefX, std::int64_t aTimeLength);

}  // namespace vl
