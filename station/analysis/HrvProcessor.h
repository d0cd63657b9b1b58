#pragma once
// Heart-rate variability of a list of RR intervals (milliseconds): time-domain statistics, the
// outlier correction, the spectrum from the autocovariance with its band powers, the histogram
// and four assessments. Values are stored in single precision; every sum keeps its partial sums
// in single precision, while products, divisions and functions are taken in extended precision
// and then stored as singles, so the numbers match the stored forms of the results tables.

#include <cstdint>
#include <vector>

namespace vl {

enum class TResume { rtLow, rtNorm, rtHigh };

struct THrvResRec {
  TResume Variability = TResume::rtLow;      // by SDNN
  TResume Parasympathetic = TResume::rtLow;  // by HF
  TResume Sympathetic = TResume::rtLow;      // by LF_HF
  TResume Baroreflex = TResume::rtLow;       // by LF
  float RRm = 0;    // mean RR interval, ms
  float Disp = 0;   // variance of the intervals, ms^2
  float SDNN = 0;   // square root of Disp, ms
  float RMSSD = 0;  // standard deviation of the successive differences about their own mean, ms
  float pNN50 = 0;  // percentage of successive differences beyond 50 ms
  float TP = 0;     // power of spectrum bins 0..79
  float VLF = 0;    // bins 0..6
  float LF = 0;     // bins 7..29
  float HF = 0;     // bins 30..79
  float LF_HF = 0;
  float LFn = 0;    // LF * 100 / (TP - VLF)
  float HFn = 0;    // HF / (TP - VLF) * 100
};

class THrvProcessor {
 public:
  static constexpr std::int32_t cSpectrumBins = 100;
  static constexpr std::int32_t cHistogramBins = 100;
  static constexpr float cFrequencyStep = 0.005f;  // cycles per interval between spectrum bins

  // The list to analyse; results stay as they were until Process.
  void SetRrList(const std::vector<std::int32_t>& aRrList);
  // Every result from the current intervals: differences, statistics, autocovariance, spectrum,
  // band powers, histogram, assessments. Too few intervals give not-a-number where a count of 0
  // divides (N = 1: the difference statistics; N = 0: everything).
  void Process();
  // Replaces each interval farther than NSig standard deviations from the mean: the first by the
  // mean, later ones by their (already corrected) predecessor. Mean and limit are taken once.
  void Correction();

  std::int32_t Count() const { return fCount; }
  const std::vector<float>& RR() const { return fRR; }
  // Autocovariance by lag index k (lag k + 1 intervals); the first Count / 4 are computed.
  const std::vector<float>& R() const { return fR; }
  // Spectrum bin i at (i + 1) * 0.005 cycles per interval; the first 100 are used.
  const std::vector<float>& G() const { return fG; }
  // Histogram bin i: percentage of intervals in (15 i + 15, 15 i + 30] ms; the first 100 used.
  const std::vector<float>& Hist() const { return fHist; }
  const THrvResRec& Res() const { return fRes; }
  std::int32_t NSig() const { return fNSig; }

 private:
  void CalcStatistics();
  void CalcDiffStatistics();
  void CalcAutoCorrelation();
  void CalcSpectrum();
  void CalcBands();
  void CalcHistogram();
  void CalcResume();

  std::int32_t fCount = 0;
  std::vector<float> fRR;
  std::vector<float> fR;
  std::vector<float> fG;
  std::vector<float> fHist;
  std::vector<float> fDiff;  // the work area: every successive difference
  THrvResRec fRes;
  std::int32_t fNSig = 3;
};

// Low below aLow, high above aHigh, normal between (both bounds included); not a number is high.
TResume ResumeOf(float aValue, float aLow, float aHigh);

}  // namespace vl
