/*
 * Computes the variability measures of one RR list and the arrays behind the charts. SetRrList
 * comes first, as it sizes the arrays; Process then runs stages that read what earlier ones
 * stored: mean and variance feed the autocovariance, that feeds the spectrum, and the spectrum
 * feeds the band powers. Partial sums are rounded to single precision at each step, so reordering
 * additions can change the last digits.
 */
#include "station/analysis/HrvProcessor.h"

#include <cmath>
#include <cstdlib>

#include "station/analysis/HrvAutoCovariance.h"

namespace vl {

namespace {

using TWide = long double;

// A partial sum kept in single precision: the addition in extended precision, then stored.
inline float Accumulate(float aSum, TWide aTerm) { return static_cast<float>(static_cast<TWide>(aSum) + aTerm); }

inline float Store(TWide aValue) { return static_cast<float>(aValue); }

}  // namespace

// Both limits count as normal: with 10 and 60, the values 10 and 60 give rtNorm. Not-a-number
// needs its own test, since both comparisons are false for it and it would come out as rtNorm.
TResume ResumeOf(float aValue, float aLow, float aHigh) {
  if (std::isnan(aValue)) return TResume::rtHigh;
  if (aValue < aLow) return TResume::rtLow;
  if (aValue > aHigh) return TResume::rtHigh;
  return TResume::rtNorm;
}

void THrvProcessor::SetRrList(const std::vector<std::int32_t>& aRrList) {
  fCount = static_cast<std::int32_t>(aRrList.size());
  fRR.assign(aRrList.begin(), aRrList.end());
  fR.assign(aRrList.size(), 0.0f);
  fG.assign(199, 0.0f);
  fHist.assign(150, 0.0f);
}

void THrvProcessor::CalcStatistics() {
  float sum = 0;
  for (float rr : fRR) sum = Accumulate(sum, rr);
  fRes.RRm = Store(static_cast<TWide>(sum) / fCount);
  float squares = 0;
  for (float rr : fRR) {
    const TWide d = static_cast<TWide>(fRes.RRm) - rr;
    squares = Accumulate(squares, d * d);
  }
  fRes.Disp = Store(static_cast<TWide>(squares) / fCount);
  fRes.SDNN = Store(std::sqrt(static_cast<TWide>(fRes.Disp)));
}

void THrvProcessor::CalcDiffStatistics() {
  const std::int32_t n = fCount > 0 ? fCount - 1 : 0;
  fDiff.resize(static_cast<std::size_t>(n));
  float sum = 0;
  std::int32_t beyond50 = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const float d = Store(static_cast<TWide>(fRR[static_cast<std::size_t>(i) + 1]) - fRR[static_cast<std::size_t>(i)]);
    fDiff[static_cast<std::size_t>(i)] = d;
    sum = Accumulate(sum, d);
    if (std::fabs(d) > 50) ++beyond50;
  }
  const TWide count = static_cast<TWide>(fCount) - 1;
  const float m = Store(static_cast<TWide>(sum) / count);
  float squares = 0;
  for (float d : fDiff) {
    const TWide e = static_cast<TWide>(m) - d;
    squares = Accumulate(squares, e * e);
  }
  // The mean difference m has been taken off, so a list rising by a steady 10 ms gives 0 here.
  // With a single interval count is 0, and both results are not-a-number.
  fRes.RMSSD = Store(std::sqrt(static_cast<TWide>(squares) / count));
  fRes.pNN50 = Store(static_cast<TWide>(beyond50) * 100 / count);
}

void THrvProcessor::CalcAutoCorrelation() {
  CalcStatistics();
  if (fCount < 4) return;
  AutoCovariance(fRR, fRes.RRm, fCount / 4, fR.data());
}

void THrvProcessor::CalcSpectrum() {
  CalcAutoCorrelation();
  const std::int32_t lags = fCount >= 4 ? fCount / 4 : 0;
  constexpr float cTwoPi = 6.2831855f;
  float f = 0;
  for (std::int32_t i = 0; i < cSpectrumBins; ++i) {
    f = Store(static_cast<TWide>(f) + 0.005L);
    const float w = Store(static_cast<TWide>(cTwoPi) * f);
    float s = 0;
    for (std::int32_t k = 0; k < lags; ++k)
      s = Accumulate(s, std::cos(static_cast<TWide>(k + 1) * w) * static_cast<TWide>(fR[static_cast<std::size_t>(k)]));
    // Disp serves as the term of lag 0; the cosine terms count twice, for the lags on either side
    // of it.
    fG[static_cast<std::size_t>(i)] = Store(std::fabs((2 * static_cast<TWide>(s) + fRes.Disp) * 2));
  }
}

void THrvProcessor::CalcBands() {
  const auto band = [this](std::int32_t aFirst, std::int32_t aLast) {
    float sum = 0;
    for (std::int32_t i = aFirst; i <= aLast; ++i) sum = Accumulate(sum, fG[static_cast<std::size_t>(i)]);
    return Store(0.005L * sum);
  };
  fRes.TP = band(0, 79);
  fRes.VLF = band(0, 6);
  fRes.LF = band(7, 29);
  fRes.HF = band(30, 79);
  // LFn and HFn are percentages of the power without VLF: TP 2000, VLF 500, LF 900 and HF 600 give
  // d = 1500, LFn 60 and HFn 40.
  const float d = Store(static_cast<TWide>(fRes.TP) - fRes.VLF);
  fRes.LFn = Store(100 * static_cast<TWide>(fRes.LF) / d);
  fRes.HFn = Store(static_cast<TWide>(fRes.HF) / d * 100);
  fRes.LF_HF = Store(static_cast<TWide>(fRes.LF) / fRes.HF);
}

// A bin excludes its lower limit and includes its upper one: 800 and 810 both fall in bin 52, from
// 795 to 810. Intervals outside the bins still count in the divisor, so the sum can stay below
// 100.
void THrvProcessor::CalcHistogram() {
  for (std::int32_t i = 0; i < cHistogramBins; ++i) {
    const float low = static_cast<float>(15 * (i + 1));
    const float high = static_cast<float>(15 * (i + 2));
    std::int32_t count = 0;
    for (float rr : fRR)
      if (rr > low && rr <= high) ++count;
    fHist[static_cast<std::size_t>(i)] = Store(100 * static_cast<TWide>(count) / fCount);
  }
}

void THrvProcessor::CalcResume() {
  fRes.Variability = ResumeOf(fRes.SDNN, 10, 60);
  fRes.Parasympathetic = ResumeOf(fRes.HF, 300, 1000);
  fRes.Sympathetic = ResumeOf(fRes.LF_HF, 1, 3);
  fRes.Baroreflex = ResumeOf(fRes.LF, 300, 2000);
}

void THrvProcessor::Process() {
  CalcDiffStatistics();
  CalcSpectrum();  // with the statistics and the autocovariance, which are needed once
  CalcBands();
  CalcHistogram();
  CalcResume();
}

// Mean and limit are fixed before the first change. An outlier takes its predecessor's value,
// already corrected, so a run of them repeats the last accepted one: with mean 800 and limit 100,
// the stretch 810, 1200, 1300, 790 becomes 810, 810, 810, 790. The first interval has no
// predecessor and takes the mean.
void THrvProcessor::Correction() {
  CalcStatistics();
  if (fCount == 0) return;
  const float s = Store(std::sqrt(static_cast<TWide>(fRes.Disp)));
  const float limit = Store(static_cast<TWide>(fNSig) * s);
  const TWide mean = fRes.RRm;
  if (std::fabs(fRR[0] - mean) > limit) fRR[0] = fRes.RRm;
  for (std::size_t i = 1; i < fRR.size(); ++i)
    if (std::fabs(fRR[i] - mean) > limit) fRR[i] = fRR[i - 1];
}

}  // namespace vl
