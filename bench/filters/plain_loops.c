/*
 * Runs samples through two cascaded recursive sections or a 13-tap weighted sum, in 64-bit
 * arithmetic clamped to 32 bits on output; the sections' history lives in the caller's structs, so
 * consecutive blocks continue one stream.
 */
#include "plain_loops.h"

static int32_t Saturate(int64_t aValue) {
  return aValue > INT32_MAX ? INT32_MAX : aValue < INT32_MIN ? INT32_MIN : (int32_t)aValue;
}

void PlainNotch(TPlainNotchSection* aFirst, TPlainNotchSection* aSecond, const int32_t* aIn, int32_t* aOut,
                int32_t aCount) {
  TPlainNotchSection a = *aFirst, b = *aSecond;
  for (int32_t i = 0; i < aCount; ++i) {
    const int64_t s = aIn[i];
    /* Each quotient truncates toward zero separately: for r1 = 1, -59 / 256 is 0 where a shift
       would give -1. */
    const int64_t r = (s - a.s2) + (-59 * a.r1) / 256 + (200 * (a.r1 - a.r2)) / 256;
    a.s2 = a.s1;
    a.s1 = s;
    a.r2 = a.r1;
    a.r1 = r;
    const int64_t u = s - (28 * r) / 256;
    const int64_t q = (u - b.s2) + (-59 * b.r1) / 256 + (200 * (b.r1 - b.r2)) / 256;
    b.s2 = b.s1;
    b.s1 = u;
    b.r2 = b.r1;
    b.r1 = q;
    aOut[i] = Saturate(u - (28 * q) / 256);
  }
  *aFirst = a;
  *aSecond = b;
}

void PlainLowPass(const int32_t* aIn, int32_t* aOut, int32_t aCount) {
  static const int64_t taps[13] = {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1};
  for (int32_t j = 0; j < aCount; ++j) {
    int64_t sum = 0;
    int missing = 0;
    for (int t = 0; t < 13; ++t) {
      const int32_t v = aIn[j + t];
      missing |= v == 32767;
      sum += taps[t] * v;
    }
    aOut[j] = missing ? 32767 : Saturate(sum / 32);
  }
}

void PlainLowPassNoGaps(const int32_t* aIn, int32_t* aOut, int32_t aCount) {
  static const int64_t taps[13] = {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1};
  for (int32_t j = 0; j < aCount; ++j) {
    int64_t sum = 0;
    for (int t = 0; t < 13; ++t) sum += taps[t] * aIn[j + t];
    /* The taps add up to 32, so a constant 100 sums to 3200 and comes out as 100. */
    aOut[j] = Saturate(sum / 32);
  }
}
