#include "station/analysis/HrvAutoCovariance.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VL_HRV_WIDE 1
#endif

namespace vl {

namespace {

using TWide = long double;

// Sums of whole numbers of g^2 stay below this in magnitude: a sum and a product (below 2^62, as
// each difference is below 2^31) then add without leaving 64 bits, and the extended format holds
// them exactly.
constexpr std::int64_t cSumLimit = std::int64_t{1} << 61;
// The most steps between two checks of the sums' size.
constexpr std::int64_t cChunk = 4096;
// Lags per pass: the whole-number kernels keep this many sums side by side.
constexpr std::int32_t cPortableLags = 8;
constexpr std::int32_t cWideLags = 64;

void ExtendedLags(const std::vector<float>& aRR, float aMean, std::int32_t aFrom, std::int32_t aTo, float* aOut) {
  const auto n = static_cast<std::int32_t>(aRR.size());
  const TWide mean = aMean;
  for (std::int32_t k = aFrom; k < aTo; ++k) {
    float sum = 0;
    for (std::int32_t j = 0; j <= n - k - 2; ++j)
      sum = static_cast<float>(static_cast<TWide>(sum) + (aRR[static_cast<std::size_t>(j)] - mean) *
                                                             (aRR[static_cast<std::size_t>(j + k + 1)] - mean));
    aOut[k] = static_cast<float>(static_cast<TWide>(sum) / n);
  }
}

// The exponent of the lowest set bit of a non-zero value's significand: the largest power of two
// the value is a whole multiple of.
int LowestBitExponent(float aValue) {
  int exponent = 0;
  const float fraction = std::frexp(aValue, &exponent);
  const auto significand = static_cast<std::int64_t>(std::ldexp(fraction, 24));
  return exponent - 24 + __builtin_ctzll(static_cast<unsigned long long>(std::llabs(significand)));
}

// The differences from the mean as whole numbers of g = 2^Exponent, followed by zeros (a lag past
// the end of the list adds 0), and the largest product of two of them.
struct TWholeDeviations {
  std::vector<std::int64_t> D;
  int Exponent = 0;
  std::int64_t TermLimit = 0;
};

bool WholeDeviations(const std::vector<float>& aRR, float aMean, TWholeDeviations& aOut) {
  const auto n = static_cast<std::int64_t>(aRR.size());
  // Below 2^24 steps a stored sum exceeds the exact one by less than a factor e.
  if (n >= (std::int64_t{1} << 24)) return false;
  int exponent = INT_MAX;
  if (aMean != 0) exponent = LowestBitExponent(aMean);
  for (const float v : aRR)
    if (v != 0) exponent = std::min(exponent, LowestBitExponent(v));
  if (exponent == INT_MAX) exponent = 0;
  // g^2 must be a single-precision value (so a sum is one exactly), and a sum below 2^62 g^2 too.
  if (exponent < -74 || exponent > 32) return false;
  aOut.Exponent = exponent;
  aOut.D.assign(static_cast<std::size_t>(n + cWideLags + 1), 0);
  const TWide mean = aMean;
  std::int64_t largest = 0;
  for (std::int64_t j = 0; j < n; ++j) {
    // Exact whenever the check passes: both are multiples of g, and a difference below 2^31 g
    // fits the extended format.
    const TWide d = std::ldexp(static_cast<TWide>(aRR[static_cast<std::size_t>(j)]) - mean, -exponent);
    if (!(std::fabs(d) < 0x1p31L)) return false;
    aOut.D[static_cast<std::size_t>(j)] = static_cast<std::int64_t>(d);
    largest = std::max<std::int64_t>(largest, std::llabs(aOut.D[static_cast<std::size_t>(j)]));
  }
  aOut.TermLimit = std::max<std::int64_t>(1, largest * largest);
  return true;
}

// How many steps may follow from sums as large as aLargest (0: the sums are too near the limit).
inline std::int64_t SafeSteps(std::int64_t aLargest, std::int64_t aTermLimit) {
  if (aLargest >= cSumLimit) return 0;
  return std::min(cChunk, (cSumLimit - aLargest) / aTermLimit);
}

// Sums of lags [aFirst, aFirst + cPortableLags) in whole numbers of g^2; false when they could
// leave the safe range.
bool WholeLagsPortable(const TWholeDeviations& aDev, std::int32_t aCount, std::int32_t aFirst, std::int64_t* aSums) {
  std::int64_t sums[cPortableLags] = {};
  const std::int64_t* d = aDev.D.data();
  const std::int32_t end = aCount - aFirst - 1;  // the steps of the first lag of the pass
  for (std::int32_t j0 = 0; j0 < end;) {
    std::int64_t largest = 0;
    for (const std::int64_t s : sums) largest = std::max<std::int64_t>(largest, std::llabs(s));
    const std::int64_t steps = SafeSteps(largest, aDev.TermLimit);
    if (steps == 0) return false;
    const auto j1 = static_cast<std::int32_t>(std::min<std::int64_t>(end, j0 + steps));
    for (std::int32_t j = j0; j < j1; ++j) {
      const std::int64_t a = d[j];
      const std::int64_t* b = d + j + aFirst + 1;
      for (std::int32_t l = 0; l < cPortableLags; ++l)
        sums[l] = static_cast<std::int64_t>(static_cast<float>(sums[l] + a * b[l]));
    }
    j0 = j1;
  }
  std::copy(sums, sums + cPortableLags, aSums);
  return true;
}

#ifdef VL_HRV_WIDE
// The same for cWideLags lags, eight per vector: a 32 x 32-bit product, a 64-bit sum, and the
// round trip through single precision that rounds it to 24 significant bits.
[[gnu::target("avx512f,avx512dq")]] bool WholeLagsWide(const TWholeDeviations& aDev, std::int32_t aCount,
                                                       std::int32_t aFirst, std::int64_t* aSums) {
  constexpr int cVectors = cWideLags / 8;
  __m512i sums[cVectors];
  for (auto& s : sums) s = _mm512_setzero_si512();
  const std::int64_t* d = aDev.D.data();
  const std::int32_t end = aCount - aFirst - 1;
  for (std::int32_t j0 = 0; j0 < end;) {
    // (The zero-masking forms with every lane on: the plain ones trip a warning in GCC 12's
    // headers.)
    constexpr __mmask8 cAll = 0xFF;
    __m512i largest = _mm512_setzero_si512();
    for (const auto& s : sums) largest = _mm512_maskz_max_epu64(cAll, largest, _mm512_maskz_abs_epi64(cAll, s));
    std::int64_t lanes[8];
    _mm512_storeu_si512(lanes, largest);
    const std::int64_t steps = SafeSteps(*std::max_element(lanes, lanes + 8), aDev.TermLimit);
    if (steps == 0) return false;
    const auto j1 = static_cast<std::int32_t>(std::min<std::int64_t>(end, j0 + steps));
    for (std::int32_t j = j0; j < j1; ++j) {
      const __m512i a = _mm512_set1_epi64(d[j]);
      const std::int64_t* b = d + j + aFirst + 1;
      for (int v = 0; v < cVectors; ++v) {
        const __m512i sum = _mm512_add_epi64(sums[v], _mm512_maskz_mul_epi32(cAll, a, _mm512_loadu_si512(b + 8 * v)));
        sums[v] = _mm512_maskz_cvtps_epi64(cAll, _mm512_maskz_cvtepi64_ps(cAll, sum));
      }
    }
    j0 = j1;
  }
  for (int v = 0; v < cVectors; ++v) _mm512_storeu_si512(aSums + 8 * v, sums[v]);
  return true;
}

bool HasWideVectors() {
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return wide;
}
#endif

}  // namespace

std::int32_t AutoCovariance(const std::vector<float>& aRR, float aMean, std::int32_t aLags, float* aOut,
                            TAutoCovarianceForm aForm) {
  const auto n = static_cast<std::int32_t>(aRR.size());
  aLags = std::clamp(aLags, 0, n);
  TWholeDeviations dev;
  if (aForm == TAutoCovarianceForm::acExtended || !WholeDeviations(aRR, aMean, dev)) {
    ExtendedLags(aRR, aMean, 0, aLags, aOut);
    return aLags;
  }
  bool wide = false;
#ifdef VL_HRV_WIDE
  wide = aForm == TAutoCovarianceForm::acBest && HasWideVectors();
#endif
  const std::int32_t perPass = wide ? cWideLags : cPortableLags;
  std::int64_t sums[cWideLags];
  std::int32_t extended = 0;
  for (std::int32_t first = 0; first < aLags; first += perPass) {
    const std::int32_t last = std::min(aLags, first + perPass);
    bool whole = false;
#ifdef VL_HRV_WIDE
    if (wide) whole = WholeLagsWide(dev, n, first, sums);
#endif
    if (!wide) whole = WholeLagsPortable(dev, n, first, sums);
    if (!whole) {
      ExtendedLags(aRR, aMean, first, last, aOut);
      extended += last - first;
      continue;
    }
    for (std::int32_t k = first; k < last; ++k) {
      // Exact: the sum has at most 24 significant bits and lies within single precision's range.
      const float sum = std::ldexp(static_cast<float>(sums[k - first]), 2 * dev.Exponent);
      aOut[k] = static_cast<float>(static_cast<TWide>(sum) / n);
    }
  }
  return extended;
}

}  // namespace vl
