/*
 * Turns times, voltages and channel numbers into pixels, sample positions and channel sets for the
 * signal editor. The functions keep no state between calls; what lasts, such as the point buffer
 * and the sweep origin, belongs to the caller and is passed in. BuildTrace does the largest part:
 * it walks the samples once, gathers points in the buffer and hands each finished piece to the
 * sink. Screen coordinates computed from samples or beats are limited before they become integers.
 */
#include "station/viewer/EditorMath.h"

#include <algorithm>
#include <cmath>

#include "station/viewer/TrendMath.h"

namespace vl {

namespace {

// Coordinates are clamped before they become integers: a wild sample or scale cannot overflow.
constexpr double cCoordLimit = 1 << 24;
// Below this many pixels per unit a 32-bit sample's product stays far inside 64-bit integers.
constexpr double cPlainScaleLimit = 1 << 20;

int ClampToInt(double aValue) {
  if (!std::isfinite(aValue)) return 0;
  return static_cast<int>(std::clamp(aValue, -cCoordLimit, cCoordLimit));
}

}  // namespace

// 5 mm is 17.86 pixels and becomes 18.
int MmToPixels(double aMm) { return static_cast<int>(RoundEven(aMm / cPixelPitchMm)); }

// 1000 pixels are 280 mm, which at 1000 ms per 25 mm is 11.2 s, or 5600 samples at 500 per second.
std::int64_t LineLengthInTimeCount(int aClientWidth, double aFreq, int aLineTimeLength) {
  return RoundEven(static_cast<double>(aClientWidth) * aFreq * cPixelPitchMm * aLineTimeLength / 25 / 1000);
}

double PixelsPerSample(double aFreq, int aLineTimeLength) {
  // Keeps the divisor below from being zero or negative.
  if (aFreq < 1 || aLineTimeLength <= 0) return 1;
  return cPixelsPerSecond25 / (aFreq * aLineTimeLength / 1000);
}

int LineTimeLengthOfStep(double aStep) { return static_cast<int>(RoundEven(1000 / StepFactor(aStep))); }

std::optional<double> PixelsPerUnit(double aViewScale, double aOneMillivoltValue) {
  if (!std::isfinite(aOneMillivoltValue) || aOneMillivoltValue <= 0 || !std::isfinite(aViewScale)) return std::nullopt;
  return cPixelsPerMv10 * aViewScale / aOneMillivoltValue;
}

// The result is 0 even for a channel count of 0, so the caller has to make sure that the signal
// has a channel to read.
int SignalChannelIndex(Tvl12Channel aChannel, TEcgLeadSystem aLeads, int aChannelCount) {
  const int base = aLeads == TEcgLeadSystem::esMonopolar ? 0 : 12;
  const int i = static_cast<int>(aChannel) - base;
  return (i < 0 || i >= aChannelCount) ? 0 : i;
}

Tvl12Channels PageChannels(TEcgLeadSystem aLeads, int aChannelCount, bool aRespEnable, int aVisible, int aPage) {
  Tvl12Channels set = 0;
  const int base = aLeads == TEcgLeadSystem::esMonopolar ? 0 : 12;
  const std::int64_t first = base + std::int64_t{aPage} * aVisible;
  // The last page may be short: 12 monopolar channels at 5 per page leave channels 10 and 11 for
  // page 2. For a page past the end the count is zero or negative and the loop adds nothing.
  const std::int64_t n = std::min<std::int64_t>(aVisible, aChannelCount - std::int64_t{aPage} * aVisible);
  for (std::int64_t c = first; c < first + n; ++c)
    if (c >= 0 && c <= chSpO2) set |= ChannelBit(static_cast<Tvl12Channel>(c));
  if (aRespEnable) set |= ChannelBit(chResp);
  return set;
}

std::int64_t ClampMarker(std::int64_t aValue, bool aAllowNegative) {
  return (!aAllowNegative && aValue <= 0) ? 0 : aValue;
}

// Half a line is an integer division, and the result may be negative; no limit is applied here.
std::int64_t WheelTarget(std::int64_t aMarker, std::int64_t aLineLength, bool aForward) {
  return aMarker + (aForward ? 1 : -1) * (aLineLength / 2);
}

std::int64_t DragTarget(std::int64_t aPressMarker, std::int64_t aLineLength, int aDx, int aClientWidth) {
  if (aClientWidth <= 0) return aPressMarker;
  // Multiplying before dividing keeps the fraction: 100 pixels of 1000 on a line of 5600 samples
  // move the start back by 560. Dragging to the right thus shows earlier samples.
  return std::max<std::int64_t>(0, aPressMarker - aLineLength * aDx / aClientWidth);
}

std::int64_t ArrowStep(bool aPage, std::int64_t aLineLength, double aFreq) {
  return aPage ? aLineLength : static_cast<std::int64_t>(aFreq);
}

// Multiples of 5 are left to GridLinePositions. For 20 pixels the dots are at 4, 7, 11 and 14; the
// one for 6 mm, at 21, ends the loop.
std::vector<int> GridDotPositions(int aPixels) {
  std::vector<int> out;
  for (int mm = 1;; ++mm) {
    if (mm % 5 == 0) continue;
    const int px = MmToPixels(mm);
    if (px > aPixels) break;
    out.push_back(px);
  }
  return out;
}

// For 40 pixels this gives 0 solid, 18 not solid and 36 solid.
std::vector<TGridLine> GridLinePositions(int aPixels) {
  std::vector<TGridLine> out;
  for (int mm = 0;; mm += 5) {
    const int px = MmToPixels(mm);
    if (px > aPixels) break;
    out.push_back({px, mm % 10 == 0});
  }
  return out;
}

void BuildTrace(const TIntegerArray& aSamples, const TBooleanArray& aQuality, const TTraceParams& aP,
                std::vector<TPointI>& aPoints, const TTraceSink& aSink) {
  if (aPoints.size() < aSamples.size() + 1) aPoints.resize(aSamples.size() + 1);
  const std::int64_t f = std::max<std::int64_t>(1, static_cast<std::int64_t>(aP.Freq));
  // The second modulo makes a negative start count from the beginning of its second: -100 at 500
  // per second gives 400.
  const std::int64_t startInSecond = ((aP.Start % f) + f) % f;
  const int pulseHeight = static_cast<int>(std::trunc(cPixelsPer2_5Mm * 2 * aP.ViewScale * 2));
  std::size_t count = 0;
  bool fault = false, prevFault = false, prevValid = false;
  // The buffer is filled again from its beginning after each piece, so the sink must use or copy
  // the points before it returns.
  auto flush = [&](bool aFaulty) {
    if (count > 0) aSink(aPoints.data(), count, aFaulty);
    count = 0;
  };
  // The second of each sample is counted along (no division per sample).
  std::int64_t second = startInSecond / f, inSecond = startInSecond;
  // No second has this number, so the first sample reads its quality flag.
  std::int64_t shownSecond = -1;
  const std::int64_t qualityCount = static_cast<std::int64_t>(aQuality.size());
  // Checked once for the trace: when every x of the page stays inside the coordinate limit and
  // the scale keeps sample x scale far inside 64 bits, truncation is the integer conversion and
  // the clamp is done on integers, giving the same points without per-sample floating checks.
  const bool sweep = aP.Sweep && aP.SweepOrigin && aP.Width > 0;
  const double lastX = static_cast<double>(aSamples.size()) * aP.PixelsPerSample;
  const bool plainX = std::isfinite(aP.PixelsPerSample) && aP.PixelsPerSample >= 0 && lastX < cCoordLimit;
  const bool plainY = std::isfinite(aP.PixelsPerUnit) && std::fabs(aP.PixelsPerUnit) < cPlainScaleLimit;
  const auto limit = static_cast<std::int64_t>(cCoordLimit);
  for (std::size_t j = 0; j < aSamples.size(); ++j, ++inSecond) {
    if (inSecond == f) {
      inSecond = 0;
      ++second;
    }
    std::int32_t v = aSamples[j];
    if (second != shownSecond) {
      shownSecond = second;
      // Past the end of the quality array the last flag read stays in force.
      if (second < qualityCount) fault = aQuality[static_cast<std::size_t>(second)];
    }
    // The value is replaced before the gap test, so a gap code inside a faulty second no longer
    // breaks the line.
    if (aP.ElCntrl && fault) v = 0;
    const bool valid = v != cMissingSample && v != cGapSample;
    int x = 0;
    if (!sweep) {
      x = aP.Left + (plainX ? static_cast<int>(static_cast<double>(j) * aP.PixelsPerSample)
                            : ClampToInt(std::trunc(static_cast<double>(j) * aP.PixelsPerSample)));
    } else {
      const std::int64_t t = aP.Start + static_cast<std::int64_t>(j);
      // The added width does not change the column after the modulo. With a width of 100 and one
      // pixel per sample, a sample 40 after the origin gives 140 and lands in column 40.
      const double xs = std::trunc(aP.PixelsPerSample * static_cast<double>(t - *aP.SweepOrigin)) + aP.Width;
      std::int64_t xw = static_cast<std::int64_t>(std::clamp(xs, -cCoordLimit, cCoordLimit));
      if (xw > 2 * std::int64_t{aP.Width}) *aP.SweepOrigin = t;
      xw %= aP.Width;
      // Samples far before the origin leave a negative remainder: -30 becomes column 70.
      if (xw < 0) xw += aP.Width;
      // A sample in column 0 starts a new piece, so it is not joined to the points at the right
      // edge.
      if (xw == 0) flush(prevFault);
      x = static_cast<int>(xw) + aP.Left;
    }
    // The gathered points belong to the samples before this one, so they go out with the previous
    // fault state, and before the new point is added.
    if ((prevValid && !valid) || fault != prevFault) flush(prevFault);
    if (valid) {
      int y;
      const std::int64_t t = aP.Start + static_cast<std::int64_t>(j);
      // The pulse replaces valid samples for 0.3 s. At 500 per second and a pulse at 1000, samples
      // 1050 to 1100 are raised and the rest up to 1149 lie on the baseline.
      if (aP.PulseAt != cNoPulse && t > aP.PulseAt && t < aP.PulseAt + 0.3 * aP.Freq) {
        y = (t < aP.PulseAt + 0.1 * aP.Freq || t > aP.PulseAt + 0.2 * aP.Freq) ? aP.Baseline
                                                                               : aP.Baseline - pulseHeight;
      } else if (plainY) {
        const auto d = static_cast<std::int64_t>(v * aP.PixelsPerUnit);
        y = static_cast<int>(std::clamp(aP.Flip ? aP.Baseline + d : aP.Baseline - d, -limit, limit));
      } else {
        const double d = std::trunc(v * aP.PixelsPerUnit);
        y = ClampToInt(aP.Flip ? aP.Baseline + d : aP.Baseline - d);
      }
      const TPointI pt{x, y};
      // Neighbouring samples that fall on the same pixel add only one point.
      if (count == 0 || !(aPoints[count - 1] == pt)) aPoints[count++] = pt;
    }
    prevValid = valid;
    prevFault = fault;
  }
  flush(prevFault);
}

std::vector<TBeatMark> BeatMarks(const TBeatArray& aBeats, std::int64_t aStart, std::int64_t aCount, double aFreq,
                                 double aPixelsPerSample, std::int64_t aOrigin, int aLeft,
                                 const std::function<int(int)>& aTextWidth) {
  std::vector<TBeatMark> marks;
  std::int64_t prevTime = 0;
  int prevX = 0;
  for (const TBeat& b : aBeats) {
    const double t = b.Time * aFreq / 1000;
    // Beats exactly on either end of the window are left out. A skipped beat does not become the
    // previous one either, so the next interval spans it.
    if (!(aStart < t && t < aStart + aCount) || b.Hr == 0) continue;
    TBeatMark m;
    m.X = ClampToInt(std::trunc((t - aStart - aOrigin) * aPixelsPerSample)) + aLeft - 2;
    m.Interval = static_cast<int>(b.Time - prevTime);
    const int tw = aTextWidth ? aTextWidth(m.Interval) : 0;
    // A text 30 pixels wide needs a gap of more than 36. The first mark has no neighbour and gets
    // no text, and its interval counts from time 0.
    if (prevX != 0 && m.X - prevX > 1.2 * tw) {
      m.HasText = true;
      m.TextX = (m.X + prevX - tw) / 2;
    }
    prevTime = b.Time;
    prevX = m.X;
    marks.push_back(m);
  }
  return marks;
}

}  // namespace vl
