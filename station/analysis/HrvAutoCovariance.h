#pragma once
// The autocovariance of an RR list, as the HRV processor defines it: for lag index k (lag k + 1
// intervals), R[k] = (sum over j = 0 .. N - k - 2 of (RR[j] - m) (RR[j + k + 1] - m)) / N, each
// partial sum stored in single precision, the differences, products and additions taken in
// extended precision before the sum is stored.
//
// Lags are many (a quarter of the list), so the long-hand form is quadratic with a slow step.
// The whole-number form gives the same values much faster: every interval and the mean are
// multiples of one power of two g, so every difference is a whole number D of g's, every
// product a whole number of g^2 and every partial sum too. While the numbers stay within the
// ranges the checks below guarantee, the extended-precision steps are exact, and storing a sum
// in single precision is rounding a whole number to 24 significant bits: what a conversion of a
// 64-bit integer to single precision does. Lags whose sums could leave that range, and lists
// whose values cannot be put in that form, take the long-hand form.

#include <cstdint>
#include <vector>

namespace vl {

enum class TAutoCovarianceForm {
  acBest,      // the whole-number form, in the widest vectors the processor has
  acExtended,  // the long-hand form, lag by lag in extended precision
  acWhole,     // the whole-number form without vector instructions
};

// R[0 .. aLags) of aRR about aMean into aOut (aLags <= aRR.size()). Returns how many lags took the
// long-hand form (all of them for acExtended).
std::int32_t AutoCovariance(const std::vector<float>& aRR, float aMean, std::int32_t aLags, float* aOut,
                            TAutoCovarianceForm aForm = TAutoCovarianceForm::acBest);

}  // namespace vl
