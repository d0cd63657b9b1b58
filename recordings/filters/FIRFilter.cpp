#include "recordings/filters/FIRFilter.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "recordings/EcgSignal.h"

namespace vl {

// ---- TFIRFilter ----

TFIRFilter::TFIRFilter(const ThvFilterRec* aFilterRec) : fFilterRec(aFilterRec) {
  if (fFilterRec == nullptr || fFilterRec->rWidth < 1 || fFilterRec->rWidth > 16 || fFilterRec->rWeight == 0 ||
      fFilterRec->rSelection < 1)
    throw std::invalid_argument("invalid FIR tap table");
  fBuff.Create(HistorySize());
}

std::int32_t TFIRFilter::HistorySize() const { return (fFilterRec->rWidth - 1) * fFilterRec->rSelection + 1; }

std::int32_t TFIRFilter::Delay() const { return ((fFilterRec->rWidth - 1) / 2) * fFilterRec->rSelection; }

std::int32_t TFIRFilter::WarmUp() const { return HistorySize() - 1; }

std::int32_t TFIRFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  const std::int64_t newest = fBuff.Add(aValue);
  const std::int32_t size = HistorySize();
  IsExist = fBuff.GetCurLenth() > size / 2;
  const std::int64_t centre = newest - Delay();
  if (!fBuff.IsFull()) {
    // Not a full window yet: the centre sample itself, so the output keeps its place.
    aRes = centre >= 0 ? fBuff.At(centre) : aValue;
    return aValue;
  }
  std::int64_t sum = 0;
  const std::int64_t first = newest - (fFilterRec->rWidth - 1) * fFilterRec->rSelection;
  for (std::int32_t i = 0; i < fFilterRec->rWidth; ++i) {
    const std::int32_t sample = fBuff.At(first + static_cast<std::int64_t>(i) * fFilterRec->rSelection);
    if (sample == cMissingSample) {
      aRes = cMissingSample;
      return aValue;
    }
    sum += static_cast<std::int64_t>(fFilterRec->rData[static_cast<std::size_t>(i)]) * sample;
  }
  aRes = SaturateSample(sum / fFilterRec->rWeight);
  return aValue;
}

namespace {

// Outputs for aCount full windows over aWindow (the history followed by the block): output j is
// built from aWindow[j], aWindow[j + selection], ... A 32767 under a tap gives 32767. The sum is
// divided by the weight truncating toward zero (power-of-two weights take FirBlockExact below).
void FirBlock(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut, std::int32_t aCount) {
  const int width = aRec.rWidth;
  const std::int32_t selection = aRec.rSelection;
  const std::int32_t span = (width - 1) * selection;
  std::int64_t taps[16];
  for (int t = 0; t < width; ++t) taps[t] = aRec.rData[static_cast<std::size_t>(t)];
  // With adjacent taps a window holds a 32767 when the newest one up to its end is at or after
  // its first sample; spaced taps look under each tap.
  std::int64_t lastMissing = -1;
  for (std::int32_t k = 0; k < span; ++k)
    if (aWindow[k] == cMissingSample) lastMissing = k;
  for (std::int32_t j = 0; j < aCount; ++j) {
    std::int64_t sum = 0;
    for (int t = 0; t < width; ++t) sum += taps[t] * aWindow[j + t * selection];
    bool missing;
    if (selection == 1) {
      if (aWindow[j + span] == cMissingSample) lastMissing = j + span;
      missing = lastMissing >= j;
    } else {
      missing = false;
      for (int t = 0; t < width; ++t) missing = missing || aWindow[j + t * selection] == cMissingSample;
    }
    aOut[j] = missing ? cMissingSample : SaturateSample(sum / aRec.rWeight);
  }
}

// Marks the outputs whose window holds a 32767 (a missing sample): a 32767 at window position k
// is under tap t of output k - t * selection.
void MarkMissing(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut, std::int32_t aCount) {
  const std::int32_t span = (aRec.rWidth - 1) * aRec.rSelection;
  for (std::int32_t k = 0; k < aCount + span; ++k) {
    if (aWindow[k] != cMissingSample) continue;
    for (std::int32_t t = 0; t < aRec.rWidth; ++t) {
      const std::int32_t j = k - t * aRec.rSelection;
      if (j >= 0 && j < aCount) aOut[j] = cMissingSample;
    }
  }
}

// A power-of-two weight in double precision: a 32-bit sample times a 16-bit tap, and a sum of up
// to 16 such products, is an integer below 2^51 and so held exactly, and so is its division by a
// power of two; clamping that to the 32-bit range and truncating gives the integer form's
// saturated quotient. Several outputs then go per instruction. The outputs whose window holds a
// 32767 are marked afterwards. A cWidth above 0 is the fixed form for that many adjacent taps.
template <int cWidth>
[[gnu::always_inline]] inline void FirBlockExact(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut, std::int32_t aCount) {
  const int width = cWidth > 0 ? cWidth : aRec.rWidth;
  const std::int32_t selection = cWidth > 0 ? 1 : aRec.rSelection;
  double taps[16];
  for (int t = 0; t < width; ++t) taps[t] = aRec.rData[static_cast<std::size_t>(t)];
  const double scale = 1.0 / aRec.rWeight;
  constexpr double cLow = std::numeric_limits<std::int32_t>::min();
  constexpr double cHigh = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t j = 0; j < aCount; ++j) {
    double sum = 0;
    for (int t = 0; t < width; ++t) sum += taps[t] * static_cast<double>(aWindow[j + t * selection]);
    const double q = sum * scale;
    aOut[j] = static_cast<std::int32_t>(q < cLow ? cLow : (q > cHigh ? cHigh : q));
  }
  MarkMissing(aRec, aWindow, aOut, aCount);
}

// The low-pass's 13 adjacent taps, with wider vectors where the processor has them (chosen at
// run time: a resolver run at load time would run before the thread checker is set up).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void FirBlock13Wide(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut,
                                            std::int32_t aCount) {
  FirBlockExact<13>(aRec, aWindow, aOut, aCount);
}
#endif

void FirBlock13(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut, std::int32_t aCount) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    FirBlock13Wide(aRec, aWindow, aOut, aCount);
    return;
  }
#endif
  FirBlockExact<13>(aRec, aWindow, aOut, aCount);
}

}  // namespace

void TFIRFilter::Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount) {
  std::int32_t i = 0;
  std::int32_t res = 0;
  bool exists = false;
  for (; i < aCount && !fBuff.IsFull(); ++i) {  // the filling history: sample by sample
    const std::int32_t value = aIn[i];
    Add(value, res, exists);
    aOut[i] = res;
    aExists[i] = exists ? 1 : 0;
  }
  const std::int32_t count = aCount - i;
  if (count <= 0) return;
  const std::int32_t span = HistorySize() - 1;
  fWindow.resize(static_cast<std::size_t>(span + count));
  const std::int64_t newest = fBuff.Ind();
  for (std::int32_t k = 0; k < span; ++k) fWindow[static_cast<std::size_t>(k)] = fBuff.At(newest - span + 1 + k);
  std::copy(aIn + i, aIn + aCount, fWindow.begin() + span);
  // The history goes on with the block's last samples (all that a full window needs).
  for (std::int32_t k = std::max(0, count - span - 1); k < count; ++k) fBuff.Add(fWindow[static_cast<std::size_t>(span + k)]);

  const std::int64_t weight = fFilterRec->rWeight;
  const bool powerOfTwo = weight > 0 && (weight & (weight - 1)) == 0;
  std::int32_t* out = aOut + i;
  if (fFilterRec->rWidth == 13 && fFilterRec->rSelection == 1 && powerOfTwo)
    FirBlock13(*fFilterRec, fWindow.data(), out, count);
  else if (powerOfTwo)
    FirBlockExact<0>(*fFilterRec, fWindow.data(), out, count);
  else
    FirBlock(*fFilterRec, fWindow.data(), out, count);
  std::fill(aExists + i, aExists + aCount, std::uint8_t{1});
}

// ---- TFilter250 ----

const ThvFilterRec TFilter250::cFilterRec{13, 32, 1, {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1, 0, 0, 0}};

const TFilterClassInfo TFilter250::Class{"TFilter250", &CreateFilterOf<TFilter250>, &TFilter250::Priority,
                                         &TFIRFilter::CheckRegistrator};

TFilter250::TFilter250() : TFIRFilter(&cFilterRec) {}

// ---- TFilter50f250 ----

const TFilterClassInfo TFilter50f250::Class{"TFilter50f250", &CreateFilterOf<TFilter50f250>,
                                            &TFilter50f250::Priority, &TFilter50f250::CheckRegistrator};

TFilter50f250::TFilter50f250() { Clear(); }

void TFilter50f250::Clear() {
  fFirst = {};
  fSecond = {};
}

namespace {

// One step of a section: r(n) = (s(n) - s(n-2)) + (-59 r(n-1)) / 256 + (200 (r(n-1) - r(n-2))) / 256,
// out(n) = s(n) - (28 r(n)) / 256, every division truncating toward zero. Returns out(n); aR
// gets r(n). The history moves on.
inline std::int64_t NotchStep(TFilter50f250::TSection& aSection, std::int64_t s, std::int64_t& aR) {
  const std::int64_t r1 = aSection.r1;
  const std::int64_t r = (s - aSection.s2) + (-59 * r1) / 256 + (200 * (r1 - aSection.r2)) / 256;
  aSection.s2 = aSection.s1;
  aSection.s1 = s;
  aSection.r2 = r1;
  aSection.r1 = r;
  aR = r;
  return s - (28 * r) / 256;
}

}  // namespace

std::int32_t TFilter50f250::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  IsExist = true;
  std::int64_t r1 = 0, r2 = 0;
  const std::int64_t u = NotchStep(fFirst, aValue, r1);
  const std::int64_t out = NotchStep(fSecond, u, r2);
  aRes = SaturateSample(out);
  if (fLog) {
    char line[128];
    std::snprintf(line, sizeof line, "\t%d\t%.4lld\t%.4lld\t%.4lld\t%.4lld", aValue, static_cast<long long>(r1),
                  static_cast<long long>(u), static_cast<long long>(r2), static_cast<long long>(out));
    fLogStr = line;
  }
  return aValue;
}

void TFilter50f250::Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists,
                            std::int32_t aCount) {
  if (fLog) {  // the log line describes the last step: per sample
    TFilter::Process(aIn, aOut, aExists, aCount);
    return;
  }
  TSection first = fFirst, second = fSecond;
  std::int64_t r = 0;
  for (std::int32_t i = 0; i < aCount; ++i) {
    const std::int64_t u = NotchStep(first, aIn[i], r);
    aOut[i] = SaturateSample(NotchStep(second, u, r));
    aExists[i] = 1;
  }
  fFirst = first;
  fSecond = second;
}

}  // namespace vl
