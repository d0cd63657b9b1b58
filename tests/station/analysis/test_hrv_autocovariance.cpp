// The whole-number forms of the autocovariance against the long-hand form: the same bits for
// every lag, on lists that take the fast form and on lists whose numbers leave its range.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "station/analysis/HrvAutoCovariance.h"
#include "station/analysis/HrvProcessor.h"

using namespace vl;

namespace {

std::vector<std::int32_t> Rhythm(std::size_t aCount, unsigned aSeed) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0, 20);
  std::vector<std::int32_t> out(aCount);
  for (std::size_t i = 0; i < aCount; ++i)
    out[i] = static_cast<std::int32_t>(std::lround(800 + 60 * std::sin(i * 0.01) + noise(rng)));
  return out;
}

// How many lags the whole-number forms leave to the long-hand form.
enum TLongHand { lhNone, lhSome, lhAll };

struct TCase {
  std::string Name;
  std::vector<float> RR;
  float Mean;
  TLongHand LongHand;
};

// The list and mean as the processor holds them, after aCorrections corrections.
TCase Held(const std::string& aName, const std::vector<std::int32_t>& aList, int aCorrections, TLongHand aLongHand) {
  THrvProcessor hrv;
  hrv.SetRrList(aList);
  for (int i = 0; i < aCorrections; ++i) hrv.Correction();
  hrv.Process();
  return {aName, hrv.RR(), hrv.Res().RRm, aLongHand};
}

}  // namespace

TEST(HrvAutoCovariance, WholeNumberFormsGiveTheLongHandBits) {
  std::vector<std::int32_t> ectopic = Rhythm(3000, 2);
  for (std::size_t i = 50; i < ectopic.size(); i += 97) ectopic[i] = i % 2 ? 480 : 1300;
  // One interval far beyond the rest: the mean is an odd number of 1/256, and the interval lies
  // 255 * 6360001 - 255000 (about 2^30.6) of those from it, so one product alone could carry a
  // sum out of the whole-number range; the long-hand form takes those lags.
  std::vector<std::int32_t> outlier(256, 1000);
  outlier[77] = 6360001;
  // Intervals too far apart to be differences below 2^31 units: the whole list goes long-hand.
  std::vector<std::int32_t> wide(300, 1);
  wide[5] = 2000000000;  // the mean has a bit at 2^-1, this interval is 2^32 of them away
  // A large interval every 100th: the sums of lags 100, 200, ... grow past the whole-number range
  // on the way (the others stay within it), so only the passes holding those lags go long-hand.
  std::vector<std::int32_t> periodic(4000, 1);
  for (std::size_t i = 7; i < periodic.size(); i += 100) periodic[i] = 1000001;
  const std::vector<TCase> cases = {
      Held("regular", Rhythm(3000, 1), 0, lhNone),
      Held("ectopic beats corrected twice (fractional values)", ectopic, 2, lhNone),
      Held("four intervals", {800, 810, 790, 820}, 0, lhNone),
      Held("nine intervals", {700, 900, 650, 1200, 800, 810, 795, 640, 1000}, 0, lhNone),
      Held("constant", std::vector<std::int32_t>(100, 750), 0, lhNone),
      Held("a large interval every 100th", periodic, 0, lhSome),
      Held("one far outlier", outlier, 0, lhAll),
      Held("values too far apart", wide, 0, lhAll),
  };
  for (const TCase& c : cases) {
    const auto lags = static_cast<std::int32_t>(c.RR.size() / 4);
    std::vector<float> expected(static_cast<std::size_t>(lags));
    ASSERT_EQ(AutoCovariance(c.RR, c.Mean, lags, expected.data(), TAutoCovarianceForm::acExtended), lags);
    for (const TAutoCovarianceForm form : {TAutoCovarianceForm::acBest, TAutoCovarianceForm::acWhole}) {
      std::vector<float> got(static_cast<std::size_t>(lags), -1.0f);
      const std::int32_t longHand = AutoCovariance(c.RR, c.Mean, lags, got.data(), form);
      const TLongHand seen = longHand == 0 ? lhNone : longHand == lags ? lhAll : lhSome;
      EXPECT_EQ(seen, c.LongHand) << c.Name << ": " << longHand << " of " << lags << " lags long-hand";
      for (std::int32_t k = 0; k < lags; ++k)
        ASSERT_EQ(std::memcmp(&got[static_cast<std::size_t>(k)], &expected[static_cast<std::size_t>(k)], sizeof(float)), 0)
            << c.Name << " form " << static_cast<int>(form) << " lag " << k << ": " << got[static_cast<std::size_t>(k)]
            << " vs " << expected[static_cast<std::size_t>(k)];
    }
  }
}

TEST(HrvAutoCovariance, ProcessGivesTheLongHandSpectrum) {
  // The whole result through the processor equals the long-hand autocovariance's spectrum.
  THrvProcessor hrv;
  hrv.SetRrList(Rhythm(2400, 3));
  hrv.Process();
  std::vector<float> expected(600);
  AutoCovariance(hrv.RR(), hrv.Res().RRm, 600, expected.data(), TAutoCovarianceForm::acExtended);
  EXPECT_EQ(std::memcmp(hrv.R().data(), expected.data(), expected.size() * sizeof(float)), 0);
}
