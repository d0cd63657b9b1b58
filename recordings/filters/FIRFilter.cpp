#include "recordings/filters/FIRFilter.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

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

// 32-bit lanes, cN of them. Sums and products wrap in the unsigned form (a stretch where they
// would leave the 32-bit range is thrown away anyway); shifts are arithmetic. Every function is
// inlined, so the lanes take the widest instructions of the function they end up in (and the
// vector ABI of an out-of-line call, which GCC warns about for the wider vectors, never applies:
// the warning is off for this file in its CMakeLists.txt).
template <int cN>
struct TLaneMath {
  typedef std::int32_t S __attribute__((vector_size(4 * cN)));
  typedef std::uint32_t U __attribute__((vector_size(4 * cN)));
  [[gnu::always_inline]] static S Add(const S& a, const S& b) { return reinterpret_cast<S>(reinterpret_cast<U>(a) + reinterpret_cast<U>(b)); }
  [[gnu::always_inline]] static S Sub(const S& a, const S& b) { return reinterpret_cast<S>(reinterpret_cast<U>(a) - reinterpret_cast<U>(b)); }
  [[gnu::always_inline]] static S Mul(const S& a, std::uint32_t b) { return reinterpret_cast<S>(reinterpret_cast<U>(a) * b); }
  // Division by 256 truncating toward zero.
  [[gnu::always_inline]] static S Div256(const S& x) { return (Add(x, (x >> 31) & 255)) >> 8; }
  // |x| in ones' complement (x for x >= 0, -x - 1 below): or-ed together, below 2^k exactly when
  // every value lies in [-2^k, 2^k).
  [[gnu::always_inline]] static S Magnitude(const S& x) { return x ^ (x >> 31); }
};

// The 13 adjacent taps in 32-bit integer lanes, cN outputs per step: while every sample of the
// window is below aLimit in magnitude (the sum of the taps' magnitudes times it stays below 2^31),
// the products and sums are exact in 32 bits, and an arithmetic shift with the usual correction
// divides by the power-of-two weight truncating toward zero, which is the integer form's quotient
// (never saturated in that range). Returns false, with aOut unspecified, when a sample is not
// below the limit. The outputs whose window holds a 32767 are marked afterwards.
template <int cN>
[[gnu::always_inline]] inline bool FirBlock13Lanes(const ThvFilterRec& aRec, const std::int32_t* aWindow,
                                                   std::int32_t* aOut, std::int32_t aCount, std::int32_t aLimit) {
  using S = typename TLaneMath<cN>::S;
  using U = typename TLaneMath<cN>::U;
  constexpr int cWidth = 13;
  const int shift = __builtin_ctz(static_cast<unsigned>(aRec.rWeight));
  const std::int32_t mask = aRec.rWeight - 1;
  U taps[cWidth];
  for (int t = 0; t < cWidth; ++t) taps[t] = U{} + static_cast<std::uint32_t>(aRec.rData[static_cast<std::size_t>(t)]);
  const auto load = [](const std::int32_t* aAt) {
    S v;
    std::memcpy(&v, aAt, sizeof v);
    return v;
  };
  // Magnitudes in ones' complement, or-ed: the history first, then each step's newest samples.
  S seen{};
  for (int k = 0; k < cWidth - 1; ++k) seen[0] |= aWindow[k] ^ (aWindow[k] >> 31);
  std::int32_t j = 0;
  for (; j + cN <= aCount; j += cN) {
    U sum = reinterpret_cast<U>(load(aWindow + j)) * taps[0];
    for (int t = 1; t < cWidth; ++t) sum += reinterpret_cast<U>(load(aWindow + j + t)) * taps[t];
    const S newest = load(aWindow + j + cWidth - 1);
    seen |= newest ^ (newest >> 31);
    const S total = reinterpret_cast<S>(sum);
    const S q = reinterpret_cast<S>(reinterpret_cast<U>(total) + reinterpret_cast<U>((total >> 31) & mask)) >> shift;
    std::memcpy(aOut + j, &q, sizeof q);
  }
  std::int32_t all = 0;
  for (int k = 0; k < cN; ++k) all |= seen[k];
  for (; j < aCount; ++j) {  // the last few one by one
    std::int64_t sum = 0;
    for (int t = 0; t < cWidth; ++t) sum += static_cast<std::int64_t>(aRec.rData[static_cast<std::size_t>(t)]) * aWindow[j + t];
    all |= aWindow[j + cWidth - 1] ^ (aWindow[j + cWidth - 1] >> 31);
    aOut[j] = static_cast<std::int32_t>(sum / aRec.rWeight);
  }
  if (all >= aLimit) return false;
  MarkMissing(aRec, aWindow, aOut, aCount);
  return true;
}

// The low-pass's 13 adjacent taps, with wider vectors where the processor has them (chosen at
// run time: a resolver run at load time would run before the thread checker is set up).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void FirBlock13Wide(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut,
                                            std::int32_t aCount) {
  FirBlockExact<13>(aRec, aWindow, aOut, aCount);
}
[[gnu::target("avx2")]] bool FirBlock13Lanes8(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut,
                                              std::int32_t aCount, std::int32_t aLimit) {
  return FirBlock13Lanes<8>(aRec, aWindow, aOut, aCount, aLimit);
}
[[gnu::target("avx512f")]] bool FirBlock13Lanes16(const ThvFilterRec& aRec, const std::int32_t* aWindow,
                                                  std::int32_t* aOut, std::int32_t aCount, std::int32_t aLimit) {
  return FirBlock13Lanes<16>(aRec, aWindow, aOut, aCount, aLimit);
}
#endif

void FirBlock13(const ThvFilterRec& aRec, const std::int32_t* aWindow, std::int32_t* aOut, std::int32_t aCount) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const int width = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 0;
  // Samples below this in magnitude keep the 32-bit sums exact.
  std::int64_t magnitudes = 0;
  for (std::size_t t = 0; t < 13; ++t) magnitudes += std::abs(static_cast<std::int64_t>(aRec.rData[t]));
  const auto limit = static_cast<std::int32_t>(std::numeric_limits<std::int32_t>::max() / std::max<std::int64_t>(1, magnitudes));
  if (width == 16 && FirBlock13Lanes16(aRec, aWindow, aOut, aCount, limit)) return;
  if (width == 8 && FirBlock13Lanes8(aRec, aWindow, aOut, aCount, limit)) return;
  if (width > 0) {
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

namespace {

// Values below 2^22 in magnitude keep every intermediate of a step inside the 32-bit range: the
// largest is 200 (r1 - r2) < 200 * 2^23 < 2^31.
constexpr int cLaneBits = 22;

template <int cN>
struct TSectionLanes {
  typename TLaneMath<cN>::S s1, s2, r1, r2;
};

// The section step of NotchStep in the lanes; aR gets r(n).
template <int cN>
[[gnu::always_inline]] inline typename TLaneMath<cN>::S NotchLaneStep(TSectionLanes<cN>& aSection,
                                                                      const typename TLaneMath<cN>::S& s,
                                                                      typename TLaneMath<cN>::S& aR) {
  using M = TLaneMath<cN>;
  const auto r1 = aSection.r1;
  const auto r = M::Add(M::Add(M::Sub(s, aSection.s2), M::Div256(M::Mul(r1, static_cast<std::uint32_t>(-59)))),
                        M::Div256(M::Mul(M::Sub(r1, aSection.r2), 200)));
  aSection.s2 = aSection.s1;
  aSection.s1 = s;
  aSection.r2 = r1;
  aSection.r1 = r;
  aR = r;
  return M::Sub(s, M::Div256(M::Mul(r, 28)));
}

template <int cN>
[[gnu::always_inline]] inline typename TLaneMath<cN>::S SectionMagnitude(const TSectionLanes<cN>& aSection) {
  using M = TLaneMath<cN>;
  return M::Magnitude(aSection.s1) | M::Magnitude(aSection.s2) | M::Magnitude(aSection.r1) | M::Magnitude(aSection.r2);
}

// Runs aCount interleaved samples (aIn[i * cN + lane]) of cN notches whose states are in the
// lanes, each step's outputs to aOut the same way. aSeen collects every value's magnitude per lane
// (a lane whose or-ed magnitudes reach 2^22 left the range where the lanes are exact). When
// aMarkStep is inside the run, the states after that many steps go to aMarked.
template <int cN>
[[gnu::always_inline]] inline void NotchLanes(TSectionLanes<cN>& aFirst, TSectionLanes<cN>& aSecond,
                                              const std::int32_t* aIn, std::int32_t* aOut, std::int32_t aCount,
                                              typename TLaneMath<cN>::S& aSeen, std::int32_t aMarkStep = -1,
                                              TSectionLanes<cN>* aMarked = nullptr) {
  using M = TLaneMath<cN>;
  TSectionLanes<cN> first = aFirst, second = aSecond;
  auto seen = aSeen | SectionMagnitude(first) | SectionMagnitude(second);
  for (std::int32_t i = 0; i < aCount; ++i) {
    if (i == aMarkStep) aMarked[0] = first, aMarked[1] = second;
    typename M::S x;
    std::memcpy(&x, aIn + static_cast<std::ptrdiff_t>(i) * cN, sizeof x);
    typename M::S r, q;
    const auto u = NotchLaneStep<cN>(first, x, r);
    const auto y = NotchLaneStep<cN>(second, u, q);
    seen |= M::Magnitude(x) | M::Magnitude(r) | M::Magnitude(u) | M::Magnitude(q);
    std::memcpy(aOut + static_cast<std::ptrdiff_t>(i) * cN, &y, sizeof y);
  }
  aFirst = first;
  aSecond = second;
  aSeen = seen;
}

bool InLaneRange(std::int64_t aValue) {
  return aValue >= -(std::int64_t{1} << cLaneBits) && aValue < (std::int64_t{1} << cLaneBits);
}
bool InLaneRange(const TFilter50f250::TSection& aSection) {
  return InLaneRange(aSection.s1) && InLaneRange(aSection.s2) && InLaneRange(aSection.r1) && InLaneRange(aSection.r2);
}

// One channel in cN lanes, cut in time (see NotchCutInTime in the header). Lane k's own samples
// start at k * stretch + aSpeculation; lane 0 runs from the channel's state at 0.
template <int cN>
[[gnu::always_inline]] inline std::int32_t NotchCutInTimeIn(TFilter50f250::TSection& aFirst,
                                                            TFilter50f250::TSection& aSecond, const std::int32_t* aIn,
                                                            std::int32_t* aOut, std::int32_t aCount,
                                                            std::int32_t aSpeculation) {
  using M = TLaneMath<cN>;
  const std::int32_t stretch = (aCount - aSpeculation) / cN;
  const std::int32_t steps = aSpeculation + stretch;
  if (aSpeculation < 0 || stretch <= 0 || !InLaneRange(aFirst) || !InLaneRange(aSecond)) return 0;
  thread_local std::vector<std::int32_t> in, out;
  in.resize(static_cast<std::size_t>(steps) * cN);
  out.resize(in.size());
  for (int k = 0; k < cN; ++k) {
    const std::int32_t* from = aIn + static_cast<std::ptrdiff_t>(k) * stretch;
    for (std::int32_t t = 0; t < steps; ++t) in[static_cast<std::size_t>(t) * cN + k] = from[t];
  }
  TSectionLanes<cN> first{}, second{};
  first.s1[0] = static_cast<std::int32_t>(aFirst.s1), first.s2[0] = static_cast<std::int32_t>(aFirst.s2);
  first.r1[0] = static_cast<std::int32_t>(aFirst.r1), first.r2[0] = static_cast<std::int32_t>(aFirst.r2);
  second.s1[0] = static_cast<std::int32_t>(aSecond.s1), second.s2[0] = static_cast<std::int32_t>(aSecond.s2);
  second.r1[0] = static_cast<std::int32_t>(aSecond.r1), second.r2[0] = static_cast<std::int32_t>(aSecond.r2);
  typename M::S seen{};
  TSectionLanes<cN> met[2] = {first, second};
  NotchLanes<cN>(first, second, in.data(), out.data(), steps, seen, aSpeculation, met);
  const auto state = [](const TSectionLanes<cN>& aLanes, int aLane) {
    return TFilter50f250::TSection{aLanes.s1[aLane], aLanes.s2[aLane], aLanes.r1[aLane], aLanes.r2[aLane]};
  };
  const auto same = [](const TFilter50f250::TSection& a, const TFilter50f250::TSection& b) {
    return a.s1 == b.s1 && a.s2 == b.s2 && a.r1 == b.r1 && a.r2 == b.r2;
  };
  // A lane counts when its values stayed in range and, past lane 0, its state where its own
  // samples start is the one the lane before it ended with.
  int lanes = 0;
  for (; lanes < cN && (seen[lanes] >> cLaneBits) == 0; ++lanes)
    if (lanes > 0 && !(same(state(met[0], lanes), state(first, lanes - 1)) &&
                       same(state(met[1], lanes), state(second, lanes - 1))))
      break;
  if (lanes == 0) return 0;
  for (int k = 0; k < lanes; ++k) {
    std::int32_t* to = aOut + static_cast<std::ptrdiff_t>(k) * stretch;
    for (std::int32_t t = k == 0 ? 0 : aSpeculation; t < steps; ++t) to[t] = out[static_cast<std::size_t>(t) * cN + k];
  }
  aFirst = state(first, lanes - 1);
  aSecond = state(second, lanes - 1);
  return (lanes - 1) * stretch + steps;
}

std::int32_t NotchCutInTime4(TFilter50f250::TSection& aFirst, TFilter50f250::TSection& aSecond,
                             const std::int32_t* aIn, std::int32_t* aOut, std::int32_t aCount, std::int32_t aSpeculation) {
  return NotchCutInTimeIn<4>(aFirst, aSecond, aIn, aOut, aCount, aSpeculation);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VL_NOTCH_WIDE_LANES 1
[[gnu::target("avx2")]] std::int32_t NotchCutInTime8(TFilter50f250::TSection& aFirst,
                                                     TFilter50f250::TSection& aSecond, const std::int32_t* aIn,
                                                     std::int32_t* aOut, std::int32_t aCount,
                                                     std::int32_t aSpeculation) {
  return NotchCutInTimeIn<8>(aFirst, aSecond, aIn, aOut, aCount, aSpeculation);
}
[[gnu::target("avx512f")]] std::int32_t NotchCutInTime16(TFilter50f250::TSection& aFirst,
                                                         TFilter50f250::TSection& aSecond, const std::int32_t* aIn,
                                                         std::int32_t* aOut, std::int32_t aCount,
                                                         std::int32_t aSpeculation) {
  return NotchCutInTimeIn<16>(aFirst, aSecond, aIn, aOut, aCount, aSpeculation);
}
#endif

// The warm-up of a speculative lane: with it a lane has met the channel's own state at its
// stretch's start for every ECG-like stretch tried, and for 99.6 % of stretches of noise near the
// lanes' limit.
constexpr std::int32_t cSpeculation = 256;
// Samples per cut-in-time run: long enough that the lanes' warm-up is a small part of it.
constexpr std::int32_t cCutInTimeChunk = 8192;
// The shortest block cut in time: each lane's stretch at least half its warm-up.
constexpr std::int32_t CutInTimeLength(int aLanes) { return cSpeculation + aLanes * cSpeculation / 2; }

}  // namespace

int NotchWidestLanes() {
#ifdef VL_NOTCH_WIDE_LANES
  static const int width = __builtin_cpu_supports("avx512f") ? 16 : __builtin_cpu_supports("avx2") ? 8 : 4;
  return width;
#else
  return 4;
#endif
}

std::int32_t NotchCutInTime(TFilter50f250::TSection& aFirst, TFilter50f250::TSection& aSecond,
                            const std::int32_t* aIn, std::int32_t* aOut, std::int32_t aCount, int aLanes,
                            std::int32_t aSpeculation) {
  const int lanes = std::min(aLanes, NotchWidestLanes());
#ifdef VL_NOTCH_WIDE_LANES
  if (lanes >= 16) return NotchCutInTime16(aFirst, aSecond, aIn, aOut, aCount, aSpeculation);
  if (lanes >= 8) return NotchCutInTime8(aFirst, aSecond, aIn, aOut, aCount, aSpeculation);
#endif
  return NotchCutInTime4(aFirst, aSecond, aIn, aOut, aCount, aSpeculation);
}

void TFilter50f250::Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists,
                            std::int32_t aCount) {
  if (fLog) {  // the log line describes the last step: per sample
    TFilter::Process(aIn, aOut, aExists, aCount);
    return;
  }
  TSection first = fFirst, second = fSecond;
  std::int32_t i = 0;
  // Long blocks in lanes, cut in time (each lane's stretch at least half its warm-up); what they
  // leave, and short blocks, one sample after another.
  const int lanes = NotchWidestLanes();
  while (aCount - i >= CutInTimeLength(lanes)) {
    const std::int32_t done = NotchCutInTime(first, second, aIn + i, aOut + i, std::min(cCutInTimeChunk, aCount - i),
                                             lanes, cSpeculation);
    if (done == 0) break;
    i += done;
  }
  std::int64_t r = 0;
  for (; i < aCount; ++i) {
    const std::int64_t u = NotchStep(first, aIn[i], r);
    aOut[i] = SaturateSample(NotchStep(second, u, r));
  }
  std::fill(aExists, aExists + aCount, std::uint8_t{1});
  fFirst = first;
  fSecond = second;
}

void TFilter50f250::ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount,
                                      const std::int32_t* const* aIn, std::int32_t* const* aOut,
                                      std::uint8_t* const* aExists, std::int32_t aCount) {
  std::vector<TFilter50f250*> notches;
  for (std::int32_t k = 0; k < aFilterCount; ++k) {
    auto* notch = dynamic_cast<TFilter50f250*>(aFilters[k]);
    if (notch == nullptr || typeid(*notch) != typeid(TFilter50f250) || notch->fLog) break;
    notches.push_back(notch);
  }
  if (static_cast<std::int32_t>(notches.size()) != aFilterCount) {
    TFilter::ProcessSideBySide(aFilters, aFilterCount, aIn, aOut, aExists, aCount);
    return;
  }
  constexpr std::int32_t cStretch = 256;
  constexpr int cLaneCount = 4;
  std::int32_t in[cStretch * cLaneCount], out[cStretch * cLaneCount];
  // A block long enough to be cut in time runs faster that way, channel by channel.
  const bool cutInTime = aCount >= CutInTimeLength(NotchWidestLanes());
  for (std::int32_t k0 = 0; k0 < aFilterCount; k0 += cLaneCount) {
    const std::int32_t lanes = std::min(cLaneCount, aFilterCount - k0);
    if (lanes <= cLaneCount / 2 || cutInTime) {  // half the lanes or fewer: each on its own is as fast
      for (std::int32_t k = k0; k < k0 + lanes; ++k)
        notches[static_cast<std::size_t>(k)]->Process(aIn[k], aOut[k], aExists[k], aCount);
      continue;
    }
    // Unused lanes repeat the first channel. The filters keep their own states between
    // stretches: a stretch the lanes cannot take runs in the 64-bit form from there.
    auto member = [&](int aLane) { return notches[static_cast<std::size_t>(k0 + (aLane < lanes ? aLane : 0))]; };
    for (std::int32_t at = 0; at < aCount; at += cStretch) {
      const std::int32_t count = std::min(cStretch, aCount - at);
      TSectionLanes<cLaneCount> first, second;
      bool inRange = true;
      for (int lane = 0; lane < cLaneCount; ++lane) {
        const TFilter50f250& n = *member(lane);
        const std::int64_t state[8] = {n.fFirst.s1,  n.fFirst.s2,  n.fFirst.r1,  n.fFirst.r2,
                                       n.fSecond.s1, n.fSecond.s2, n.fSecond.r1, n.fSecond.r2};
        for (const std::int64_t v : state) inRange = inRange && InLaneRange(v);
        if (!inRange) break;
        first.s1[lane] = static_cast<std::int32_t>(state[0]), first.s2[lane] = static_cast<std::int32_t>(state[1]);
        first.r1[lane] = static_cast<std::int32_t>(state[2]), first.r2[lane] = static_cast<std::int32_t>(state[3]);
        second.s1[lane] = static_cast<std::int32_t>(state[4]), second.s2[lane] = static_cast<std::int32_t>(state[5]);
        second.r1[lane] = static_cast<std::int32_t>(state[6]), second.r2[lane] = static_cast<std::int32_t>(state[7]);
      }
      if (inRange) {
        for (std::int32_t i = 0; i < count; ++i)
          for (int lane = 0; lane < cLaneCount; ++lane) in[i * cLaneCount + lane] = aIn[k0 + (lane < lanes ? lane : 0)][at + i];
        TLaneMath<cLaneCount>::S seen{};
        NotchLanes<cLaneCount>(first, second, in, out, count, seen);
        for (int lane = 0; lane < cLaneCount; ++lane) inRange = inRange && (seen[lane] >> cLaneBits) == 0;
      }
      for (int lane = 0; lane < lanes; ++lane) {
        TFilter50f250& n = *notches[static_cast<std::size_t>(k0 + lane)];
        if (!inRange) {
          n.Process(aIn[k0 + lane] + at, aOut[k0 + lane] + at, aExists[k0 + lane] + at, count);
          continue;
        }
        std::int32_t* o = aOut[k0 + lane] + at;
        for (std::int32_t i = 0; i < count; ++i) o[i] = out[i * cLaneCount + lane];
        std::fill(aExists[k0 + lane] + at, aExists[k0 + lane] + at + count, std::uint8_t{1});
        n.fFirst = {first.s1[lane], first.s2[lane], first.r1[lane], first.r2[lane]};
        n.fSecond = {second.s1[lane], second.s2[lane], second.r1[lane], second.r2[lane]};
      }
    }
  }
}

}  // namespace vl
