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

namespace {

// Four 32-bit lanes, one channel each. Sums and products wrap in the unsigned form (a stretch
// where they would leave the 32-bit range is thrown away anyway); shifts are arithmetic.
using TLanes = std::int32_t __attribute__((vector_size(16)));
using TULanes = std::uint32_t __attribute__((vector_size(16)));
constexpr std::int32_t cLaneCount = 4;

inline TLanes Add(TLanes a, TLanes b) { return reinterpret_cast<TLanes>(reinterpret_cast<TULanes>(a) + reinterpret_cast<TULanes>(b)); }
inline TLanes Sub(TLanes a, TLanes b) { return reinterpret_cast<TLanes>(reinterpret_cast<TULanes>(a) - reinterpret_cast<TULanes>(b)); }
inline TLanes Mul(TLanes a, std::uint32_t b) { return reinterpret_cast<TLanes>(reinterpret_cast<TULanes>(a) * b); }
// Division by 256 truncating toward zero.
inline TLanes Div256(TLanes x) { return (Add(x, (x >> 31) & 255)) >> 8; }
// |x| in ones' complement (x for x >= 0, -x - 1 below): or-ed together, below 2^k exactly when
// every value lies in [-2^k, 2^k).
inline TLanes Magnitude(TLanes x) { return x ^ (x >> 31); }

// Values below 2^22 in magnitude keep every intermediate of a step inside the 32-bit range: the
// largest is 200 (r1 - r2) < 200 * 2^23 < 2^31.
constexpr int cLaneBits = 22;

struct TSectionLanes {
  TLanes s1, s2, r1, r2;
};

// The section step of NotchStep in the lanes; aR gets r(n).
inline TLanes NotchLaneStep(TSectionLanes& aSection, TLanes s, TLanes& aR) {
  const TLanes r1 = aSection.r1;
  const TLanes r = Add(Add(Sub(s, aSection.s2), Div256(Mul(r1, static_cast<std::uint32_t>(-59)))),
                       Div256(Mul(Sub(r1, aSection.r2), 200)));
  aSection.s2 = aSection.s1;
  aSection.s1 = s;
  aSection.r2 = r1;
  aSection.r1 = r;
  aR = r;
  return Sub(s, Div256(Mul(r, 28)));
}

// Runs aCount interleaved samples (aIn[i * 4 + lane]) of four notches whose states are in the
// lanes; false (and nothing kept) when some value left the range where the lanes are exact.
bool NotchLanes(TSectionLanes& aFirst, TSectionLanes& aSecond, const std::int32_t* aIn, std::int32_t* aOut,
                std::int32_t aCount) {
  TSectionLanes first = aFirst, second = aSecond;
  TLanes seen = Magnitude(first.s1) | Magnitude(first.s2) | Magnitude(first.r1) | Magnitude(first.r2) |
                Magnitude(second.s1) | Magnitude(second.s2) | Magnitude(second.r1) | Magnitude(second.r2);
  for (std::int32_t i = 0; i < aCount; ++i) {
    TLanes x;
    std::memcpy(&x, aIn + i * cLaneCount, sizeof x);
    TLanes r, q;
    const TLanes u = NotchLaneStep(first, x, r);
    const TLanes y = NotchLaneStep(second, u, q);
    seen |= Magnitude(x) | Magnitude(r) | Magnitude(u) | Magnitude(q);
    std::memcpy(aOut + i * cLaneCount, &y, sizeof y);
  }
  for (int lane = 0; lane < cLaneCount; ++lane)
    if ((seen[lane] >> cLaneBits) != 0) return false;
  aFirst = first;
  aSecond = second;
  return true;
}

}  // namespace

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
  std::int32_t in[cStretch * cLaneCount], out[cStretch * cLaneCount];
  for (std::int32_t k0 = 0; k0 < aFilterCount; k0 += cLaneCount) {
    const std::int32_t lanes = std::min(cLaneCount, aFilterCount - k0);
    if (lanes <= cLaneCount / 2) {  // half the lanes or fewer: each on its own is as fast
      for (std::int32_t k = k0; k < k0 + lanes; ++k)
        notches[static_cast<std::size_t>(k)]->Process(aIn[k], aOut[k], aExists[k], aCount);
      continue;
    }
    // Unused lanes repeat the first channel. The filters keep their own states between
    // stretches: a stretch the lanes cannot take runs in the 64-bit form from there.
    auto member = [&](int aLane) { return notches[static_cast<std::size_t>(k0 + (aLane < lanes ? aLane : 0))]; };
    for (std::int32_t at = 0; at < aCount; at += cStretch) {
      const std::int32_t count = std::min(cStretch, aCount - at);
      TSectionLanes first, second;
      bool inRange = true;
      for (int lane = 0; lane < cLaneCount; ++lane) {
        const TFilter50f250& n = *member(lane);
        const std::int64_t state[8] = {n.fFirst.s1,  n.fFirst.s2,  n.fFirst.r1,  n.fFirst.r2,
                                       n.fSecond.s1, n.fSecond.s2, n.fSecond.r1, n.fSecond.r2};
        for (const std::int64_t v : state) inRange = inRange && v >= -(std::int64_t{1} << cLaneBits) && v < (std::int64_t{1} << cLaneBits);
        if (!inRange) break;
        first.s1[lane] = static_cast<std::int32_t>(state[0]), first.s2[lane] = static_cast<std::int32_t>(state[1]);
        first.r1[lane] = static_cast<std::int32_t>(state[2]), first.r2[lane] = static_cast<std::int32_t>(state[3]);
        second.s1[lane] = static_cast<std::int32_t>(state[4]), second.s2[lane] = static_cast<std::int32_t>(state[5]);
        second.r1[lane] = static_cast<std::int32_t>(state[6]), second.r2[lane] = static_cast<std::int32_t>(state[7]);
      }
      if (inRange) {
        for (std::int32_t i = 0; i < count; ++i)
          for (int lane = 0; lane < cLaneCount; ++lane) in[i * cLaneCount + lane] = aIn[k0 + (lane < lanes ? lane : 0)][at + i];
        inRange = NotchLanes(first, second, in, out, count);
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
