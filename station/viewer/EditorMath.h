#pragma once
// The signal editor's mapping and step rules, free of widgets: millimetres to pixels at a
// 0.28 mm pixel pitch, samples per screen line, pixels per sample and per millivolt, display
// channels to signal channels, the channels of a page, marker, wheel, drag and arrow steps, the
// grid's dot and line positions, and the trace builder that turns samples into polylines (gaps,
// electrode-fault pieces, the calibration pulse, sweep wrap). Times are 64-bit.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/widgets/LbBtnGeometry.h"
#include "recordings/EcgSignal.h"
#include "station/viewer/ChannelLayout.h"
#include "station/viewer/PanelMath.h"

namespace vl {

inline constexpr double cPixelPitchMm = 0.28;
inline constexpr double cPixelsPerSecond25 = 89.28571428571429;   // 25 mm / 0.28 mm
inline constexpr double cPixelsPerMv10 = 35.714285714285715;      // 10 mm / 0.28 mm
inline constexpr double cPixelsPer2_5Mm = 8.928571428571429;      // 2.5 mm / 0.28 mm
inline constexpr double cRulerAmpScale = 28;                       // µV per pixel at 10 mm/mV
inline constexpr double cRulerSpeedScale = 11.2;                   // ms per pixel at 25 mm/s
inline constexpr std::int32_t cGapSample = 32766;                  // the strips' gap code
inline constexpr std::int64_t cNoPulse = -32767;

// Round(mm / 0.28).
int MmToPixels(double aMm);
// Samples across aClientWidth pixels: Round(W x f x 0.28 x LineTimeLength / 25 / 1000).
std::int64_t LineLengthInTimeCount(int aClientWidth, double aFreq, int aLineTimeLength);
// Pixels per sample: 89.2857 / (f x LineTimeLength / 1000); 1 when f < 1 (or no line length).
double PixelsPerSample(double aFreq, int aLineTimeLength);
// Milliseconds per 25 mm for a speed step: Round(1000 / 2^(step - 1)), halves to even.
int LineTimeLengthOfStep(double aStep);
// Pixels per sample unit for a channel; none (skip the channel) for a millivolt value of 0 or
// less, or not finite.
std::optional<double> PixelsPerUnit(double aViewScale, double aOneMillivoltValue);

// A display channel's index in the signal: c - base (base 0 monopolar, 12 bipolar); an index
// outside the channel count becomes 0.
int SignalChannelIndex(Tvl12Channel aChannel, TEcgLeadSystem aLeads, int aChannelCount);
// The display channels of page aPage with aVisible channels per page; respiration added when the
// recording has it.
Tvl12Channels PageChannels(TEcgLeadSystem aLeads, int aChannelCount, bool aRespEnable, int aVisible, int aPage);

// The window start a setter leaves: values <= 0 become 0 unless negative positions are allowed.
std::int64_t ClampMarker(std::int64_t aValue, bool aAllowNegative);
// One wheel notch: half a screen line, forward for a wheel turned down.
std::int64_t WheelTarget(std::int64_t aMarker, std::int64_t aLineLength, bool aForward);
// Middle-button drag: the start at the press moved back by the line length's share of dx.
std::int64_t DragTarget(std::int64_t aPressMarker, std::int64_t aLineLength, int aDx, int aClientWidth);
// Samples an arrow button moves: a screen line for the page arrows, a second for the others.
std::int64_t ArrowStep(bool aPage, std::int64_t aLineLength, double aFreq);

// The grid: millimetre positions of the dots (not multiples of 5) and of the lines (multiples of
// 5; solid when a multiple of 10) inside aPixels, as pixel positions.
std::vector<int> GridDotPositions(int aPixels);
struct TGridLine {
  int Pos = 0;
  bool Solid = false;
  bool operator==(const TGridLine&) const = default;
};
std::vector<TGridLine> GridLinePositions(int aPixels);

// How one channel's samples become polylines.
struct TTraceParams {
  std::int64_t Start = 0;      // first sample of the window
  double Freq = 1;             // samples per second
  double PixelsPerSample = 1;  // p
  double PixelsPerUnit = 0;    // k
  int Baseline = 0;            // y0
  int Left = 0;                // the panel's left
  int Width = 0;               // the panel's width (sweep wrap)
  int Bottom = 0;              // clamp range for y: -Bottom .. 2 Bottom
  bool Flip = false;
  bool ElCntrl = false;
  double ViewScale = 1;
  std::int64_t PulseAt = cNoPulse;  // the 1 mV pulse's sample position
  bool Sweep = false;
  std::int64_t* SweepOrigin = nullptr;  // sweep origin, moved when the sweep passes 2 W
};
// Emits the polylines of a trace: aSink(points, count, faulty). aPoints is the caller's buffer
// (reused, at least samples + 1 long). Quality holds one flag per second from the window start's
// second on.
using TTraceSink = std::function<void(const TPointI* aPoints, std::size_t aCount, bool aFaulty)>;
void BuildTrace(const TIntegerArray& aSamples, const TBooleanArray& aQuality, const TTraceParams& aParams,
                std::vector<TPointI>& aPoints, const TTraceSink& aSink);

// Beat marks of a window: dot x and the interval text between dots when it fits.
struct TBeatMark {
  int X = 0;
  bool HasText = false;
  int Interval = 0;  // ms to the previous marked beat
  int TextX = 0;     // left of the text
};
// aTextWidth gives the width of an interval's text.
std::vector<TBeatMark> BeatMarks(const TBeatArray& aBeats, std::int64_t aStart, std::int64_t aCount, double aFreq,
                                 double aPixelsPerSample, std::int64_t aOrigin, int aLeft,
                                 const std::function<int(int)>& aTextWidth);

}  // namespace vl
