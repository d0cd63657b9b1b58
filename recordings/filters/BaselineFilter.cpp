#include "recordings/filters/BaselineFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace vl {

const TFilterClassInfo TBaselineFilter::Class{"TBaselineFilter", &CreateFilterOf<TBaselineFilter>,
                                              &TBaselineFilter::Priority, &TBaselineFilter::CheckRegistrator};
const TFilterClassInfo TBaselineFilter3000::Class{"TBaselineFilter3000", &CreateFilterOf<TBaselineFilter3000>,
                                                  &TBaselineFilter::Priority, &TBaselineFilter3000::CheckRegistrator};
const TFilterClassInfo TBaselineFilter42000::Class{"TBaselineFilter42000", &CreateFilterOf<TBaselineFilter42000>,
                                                   &TBaselineFilter::Priority,
                                                   &TBaselineFilter42000::CheckRegistrator};

TBaselineFilter::TBaselineFilter(std::int32_t aThreshold) {
  Clear();
  fThreshold = aThreshold;
}

void TBaselineFilter::Clear() {
  fInd = 0;
  fDelay = cLineLength;
  fT = 0.999f;
  fThreshold = cClearThreshold;
  fA = 0;
  fB = 0;
  fLineNext = 0;
  fLineCount = 0;
}

namespace {

// y rounded to an integer, halves to even in the default rounding mode (as nearbyintl), without
// the library call or a switch of the rounding mode: adding 1.5 * 2^63 leaves no fraction bits in
// the 64-bit mantissa, so the sum is y rounded, offset by 0xC000000000000000 in the mantissa's
// bits. That holds for |y| < 2^62; beyond that (never reached by the recurrence with 32-bit
// inputs) only the sign matters to the caller, which clamps.
inline std::int64_t RoundHalfEven(long double y) {
  static_assert(std::numeric_limits<long double>::digits == 64, "the extended format is assumed");
  constexpr long double cShift = 0x1.8p63L;
  constexpr long double cLimit = 0x1p62L;
  if (y < cLimit && y > -cLimit) {
    const long double shifted = y + cShift;
    std::uint64_t mantissa;
    std::memcpy(&mantissa, &shifted, sizeof mantissa);
    return static_cast<std::int64_t>(mantissa - 0xC000000000000000ULL);
  }
  return y > 0 ? std::int64_t{1} << 62 : -(std::int64_t{1} << 62);
}

// The same through the x87 unit's own integer store, which rounds as above (the default
// rounding mode) at a fraction of the cost, for |y| < 2^62: the recurrence stays below 2^37 (an
// input step is below 2^33, and past the threshold the factor is 0.92).
inline std::int64_t RoundHalfEvenInRange(long double y) {
#if defined(__x86_64__) || defined(__i386__)
  std::int64_t rounded;
  asm("fistpll %0" : "=m"(rounded) : "t"(y) : "st");
  return rounded;
#else
  return RoundHalfEven(y);
#endif
}

}  // namespace

inline std::int32_t TBaselineFilter::Step(std::int32_t aValue) {
  // Extended precision with the single-precision factor, as the stored coefficient is 0.999f.
  const long double y = static_cast<long double>(static_cast<std::int64_t>(aValue) - fA) +
                        fB * static_cast<long double>(fT);
  fB = y;
  const std::int64_t rounded = RoundHalfEven(y);
  std::int32_t entering;
  if (rounded > fThreshold || rounded < -fThreshold) {
    fT = 0.92f;
    entering = rounded > 0 ? fThreshold : -fThreshold;
  } else {
    fT = 0.999f;
    entering = static_cast<std::int32_t>(rounded);
  }
  fA = aValue;
  fLine[static_cast<std::size_t>(fLineNext)] = entering;
  if (++fLineNext == cLineLength) fLineNext = 0;
  if (fLineCount < cLineLength) {
    ++fLineCount;
    return fLine[0];  // the first value, until the line is full
  }
  return fLine[static_cast<std::size_t>(fLineNext)];  // the one added 21 steps ago
}

std::int32_t TBaselineFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  ++fInd;
  if (fInd < fDelay) {
    IsExist = false;
    return aValue;
  }
  fInd = fDelay;  // stays "past the start" without ever overflowing
  IsExist = true;
  aRes = Step(aValue);
  return aValue;
}

void TBaselineFilter::Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists,
                              std::int32_t aCount) {
  std::int32_t i = 0;
  for (; i < aCount && fInd + 1 < fDelay; ++i) {  // the skipped start: no output, input passed on
    ++fInd;
    aOut[i] = aIn[i];
    aExists[i] = 0;
  }
  if (i >= aCount) return;
  fInd = fDelay;
  for (; i < aCount && fLineCount < cLineLength; ++i) {  // the delay line fills
    aOut[i] = Step(aIn[i]);
    aExists[i] = 1;
  }
  // The steady loop: Step's arithmetic on local copies of the state, which stay in registers.
  // The factor of the next step is decided on y itself, so the step-to-step chain is a multiply
  // and an add; the rounded value, needed only for the output, is off that chain. The rounded
  // value is beyond the threshold t exactly when y is beyond t + 1/2, or y is t + 1/2 itself and
  // rounds (half to even) away from t, i.e. t + 1 is even; the same on the negative side.
  long double b = fB;
  bool fast = fT != 0.999f;
  std::int32_t a = fA;
  std::int32_t next = fLineNext;
  const std::int32_t threshold = fThreshold;
  const long double beyond = static_cast<long double>(threshold) + 0.5L;
  const bool tieBeyond = (static_cast<std::int64_t>(threshold) + 1) % 2 == 0;
  constexpr long double cSlow = 0.999f, cFast = 0.92f;
  for (; i < aCount; ++i) {
    const std::int32_t value = aIn[i];
    const long double y = static_cast<long double>(static_cast<std::int64_t>(value) - a) + b * (fast ? cFast : cSlow);
    b = y;
    fast = y > beyond || y < -beyond || (tieBeyond && (y == beyond || y == -beyond));
    const std::int64_t rounded = RoundHalfEvenInRange(y);
    const std::int32_t entering =
        fast ? (rounded > 0 ? threshold : -threshold) : static_cast<std::int32_t>(rounded);
    a = value;
    fLine[static_cast<std::size_t>(next)] = entering;
    if (++next == cLineLength) next = 0;
    aOut[i] = fLine[static_cast<std::size_t>(next)];
    aExists[i] = 1;
  }
  fB = b;
  fT = fast ? 0.92f : 0.999f;
  fA = a;
  fLineNext = next;
}

void TBaselineFilter::ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount,
                                        const std::int32_t* const* aIn, std::int32_t* const* aOut,
                                        std::uint8_t* const* aExists, std::int32_t aCount) {
  // Filters past their start (skipped inputs over, delay line full) go in pairs: the steady loop
  // of Process for two, their recurrences interleaved so that one's multiply and add run while
  // the other's wait. A filter still in its start takes the inputs up to the latest end of any
  // start on its own first; any other filter runs its own Process.
  auto family = [](TFilter* aFilter) -> TBaselineFilter* {
    const std::type_info& type = typeid(*aFilter);
    if (type != typeid(TBaselineFilter) && type != typeid(TBaselineFilter3000) && type != typeid(TBaselineFilter42000))
      return nullptr;
    return static_cast<TBaselineFilter*>(aFilter);
  };
  std::int32_t start = 0;
  for (std::int32_t k = 0; k < aFilterCount; ++k)
    if (const TBaselineFilter* f = family(aFilters[k]))
      start = std::max(start, (f->fInd + 1 < f->fDelay ? f->fDelay - 1 - f->fInd : 0) + cLineLength - f->fLineCount);
  start = std::min(start, aCount);
  std::int32_t held = -1;
  for (std::int32_t k = 0; k < aFilterCount; ++k) {
    TBaselineFilter* f = family(aFilters[k]);
    if (f == nullptr) {
      aFilters[k]->Process(aIn[k], aOut[k], aExists[k], aCount);
      continue;
    }
    if (start > 0) f->Process(aIn[k], aOut[k], aExists[k], start);
    if (!(f->fInd == f->fDelay && f->fLineCount == cLineLength)) {  // not steady yet: the block is short
      f->Process(aIn[k] + start, aOut[k] + start, aExists[k] + start, aCount - start);
      continue;
    }
    if (held < 0) {
      held = k;
      continue;
    }
    TBaselineFilter& f1 = *static_cast<TBaselineFilter*>(aFilters[held]);
    TBaselineFilter& f2 = *f;
    long double b1 = f1.fB, b2 = f2.fB;
    bool fast1 = f1.fT != 0.999f, fast2 = f2.fT != 0.999f;
    std::int32_t a1 = f1.fA, a2 = f2.fA;
    std::int32_t next1 = f1.fLineNext, next2 = f2.fLineNext;
    const std::int32_t threshold1 = f1.fThreshold, threshold2 = f2.fThreshold;
    const long double beyond1 = static_cast<long double>(threshold1) + 0.5L;
    const long double beyond2 = static_cast<long double>(threshold2) + 0.5L;
    const bool tie1 = (static_cast<std::int64_t>(threshold1) + 1) % 2 == 0;
    const bool tie2 = (static_cast<std::int64_t>(threshold2) + 1) % 2 == 0;
    std::int32_t* line1 = f1.fLine.data();
    std::int32_t* line2 = f2.fLine.data();
    const std::int32_t* in1 = aIn[held] + start;
    const std::int32_t* in2 = aIn[k] + start;
    std::int32_t* out1 = aOut[held] + start;
    std::int32_t* out2 = aOut[k] + start;
    constexpr long double cSlow = 0.999f, cFast = 0.92f;
    for (std::int32_t i = 0; i < aCount - start; ++i) {
      const std::int32_t v1 = in1[i], v2 = in2[i];
      const long double y1 = static_cast<long double>(static_cast<std::int64_t>(v1) - a1) + b1 * (fast1 ? cFast : cSlow);
      const long double y2 = static_cast<long double>(static_cast<std::int64_t>(v2) - a2) + b2 * (fast2 ? cFast : cSlow);
      b1 = y1;
      b2 = y2;
      fast1 = y1 > beyond1 || y1 < -beyond1 || (tie1 && (y1 == beyond1 || y1 == -beyond1));
      fast2 = y2 > beyond2 || y2 < -beyond2 || (tie2 && (y2 == beyond2 || y2 == -beyond2));
      const std::int64_t rounded1 = RoundHalfEvenInRange(y1);
      const std::int64_t rounded2 = RoundHalfEvenInRange(y2);
      line1[next1] = fast1 ? (rounded1 > 0 ? threshold1 : -threshold1) : static_cast<std::int32_t>(rounded1);
      line2[next2] = fast2 ? (rounded2 > 0 ? threshold2 : -threshold2) : static_cast<std::int32_t>(rounded2);
      a1 = v1;
      a2 = v2;
      if (++next1 == cLineLength) next1 = 0;
      if (++next2 == cLineLength) next2 = 0;
      out1[i] = line1[next1];
      out2[i] = line2[next2];
    }
    f1.fB = b1, f2.fB = b2;
    f1.fT = fast1 ? 0.92f : 0.999f, f2.fT = fast2 ? 0.92f : 0.999f;
    f1.fA = a1, f2.fA = a2;
    f1.fLineNext = next1, f2.fLineNext = next2;
    std::fill(aExists[held] + start, aExists[held] + aCount, std::uint8_t{1});
    std::fill(aExists[k] + start, aExists[k] + aCount, std::uint8_t{1});
    held = -1;
  }
  if (held >= 0) aFilters[held]->Process(aIn[held] + start, aOut[held] + start, aExists[held] + start, aCount - start);
}

ThvFilterFactory& BaselineFilterFactory() {
  static ThvFilterFactory factory = [] {
    ThvFilterFactory f;
    f.SetDefaultFilter(&TBaselineFilter::Class);
    f.AddFilter(&TBaselineFilter3000::Class);
    f.AddFilter(&TBaselineFilter42000::Class);
    return f;
  }();
  return factory;
}

}  // namespace vl
