// The filter classes one by one: their edge cases, lags and Clear.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"

using namespace vl;

namespace {

struct Out {
  std::int32_t value;
  bool exists;
};

std::vector<Out> Feed(TFilter& aFilter, const std::vector<std::int32_t>& aInput) {
  std::vector<Out> out;
  for (std::int32_t v : aInput) {
    Out o{0, false};
    EXPECT_EQ(aFilter.Add(v, o.value, o.exists), v);
    out.push_back(o);
  }
  return out;
}

}  // namespace

TEST(BaselineFilter, ConstantInputAfterClear) {
  TBaselineFilter f;
  EXPECT_EQ(f.Delay(), 21);
  const auto out = Feed(f, std::vector<std::int32_t>(20000, 1000));
  for (int i = 0; i < 21; ++i) EXPECT_FALSE(out[i].exists) << i;
  for (int i = 21; i < 43; ++i) {
    EXPECT_TRUE(out[i].exists);
    EXPECT_EQ(out[i].value, 1000) << i;
  }
  EXPECT_EQ(out[43].value, 999);
  EXPECT_EQ(out[44].value, 998);
  EXPECT_EQ(out[45].value, 997);
  for (int i = 44; i < 20000; ++i) ASSERT_LE(out[i].value, out[i - 1].value) << i;
  // Small offsets keep decaying: a rounded state would stall near 500.
  EXPECT_EQ(out[19999].value, 0);
}

TEST(BaselineFilter, ClampEntersTheDelayLine) {
  struct Case {
    std::int32_t step;
    std::int32_t clamp;
  };
  for (const Case c : {Case{9000, 6000}, Case{-9000, -6000}}) {
    TBaselineFilter f;
    std::vector<std::int32_t> in(200, 0);
    for (int i = 100; i < 200; ++i) in[i] = c.step;
    const auto out = Feed(f, in);
    // The step at input 100 shows at output 121, where it belongs.
    EXPECT_EQ(out[120].value, 0);
    EXPECT_EQ(out[121].value, c.clamp);
    // The following step decays with 0.92: 9000*0.92 = 8280 is still beyond, clamped again,
    // until the state falls inside the threshold.
    EXPECT_EQ(out[122].value, c.clamp);
    int firstFree = 0;
    for (int i = 122; i < 200 && firstFree == 0; ++i)
      if (out[i].value != c.clamp) firstFree = i;
    ASSERT_NE(firstFree, 0);
    // 9000 * 0.92^k first within 6000 at k = 5 (6447.5 * 0.92 = 5931.7).
    EXPECT_EQ(firstFree, 121 + 5);
    EXPECT_EQ(std::abs(out[firstFree].value), 5932);
  }
  TBaselineFilter f;
  std::int32_t res;
  bool exists;
  for (int i = 0; i < 21; ++i) f.Add(0, res, exists);
  f.Add(7000, res, exists);
  EXPECT_FLOAT_EQ(f.DecayFactor(), 0.92f);
  f.Add(7000, res, exists);  // y = 0 + 7000 * 0.92 = 6440, still beyond
  EXPECT_FLOAT_EQ(f.DecayFactor(), 0.92f);
  f.Add(7000, res, exists);  // 5924.8: back to the slow decay
  EXPECT_FLOAT_EQ(f.DecayFactor(), 0.999f);
}

TEST(BaselineFilter, VariantsClampAtTheirOwnThresholdOnlyUntilTheFirstClear) {
  // A variant clamps at its own threshold from its creation; every Clear sets 6000 in the whole
  // family, so from then on (and the signal decorator clears for every request) all clamp at 6000.
  struct Case {
    std::unique_ptr<TBaselineFilter> filter;
    std::int32_t created;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<TBaselineFilter>(), 6000});
  cases.push_back({std::make_unique<TBaselineFilter3000>(), 3000});
  cases.push_back({std::make_unique<TBaselineFilter42000>(), 42000});
  for (auto& c : cases) {
    for (int round = 0; round < 3; ++round) {
      const std::int32_t threshold = round == 0 ? c.created : 6000;
      EXPECT_EQ(c.filter->Threshold(), threshold) << c.created << " round " << round;
      std::vector<std::int32_t> in(60, 0);
      in[30] = 50000;
      const auto out = Feed(*c.filter, in);
      EXPECT_EQ(out[51].value, threshold) << c.created << " round " << round;
      c.filter->Clear();
    }
  }
}

TEST(BaselineFilter, ModelWordRegistry) {
  struct Case {
    std::int32_t model;
    TFilterClass expected;
  };
  const Case cases[] = {{25617, &TBaselineFilter3000::Class},  {26129, &TBaselineFilter42000::Class},
                        {26385, &TBaselineFilter42000::Class}, {27153, &TBaselineFilter42000::Class},
                        {4, &TBaselineFilter::Class},          {0, &TBaselineFilter::Class}};
  for (const auto& c : cases) {
    EXPECT_EQ(BaselineFilterFactory().FindFilter(c.model), c.expected) << c.model;
    EXPECT_NE(BaselineFilterFactory().CreateFilter(c.model), nullptr);
  }
  EXPECT_EQ(GlobalFilterFactory().FindFilter(25617), nullptr);
  EXPECT_EQ(GlobalFilterFactory().CreateFilter(25617), nullptr);
}

TEST(Filter250, FillsThenFilters) {
  TFilter250 f;
  EXPECT_EQ(f.Delay(), 6);
  EXPECT_EQ(f.WarmUp(), 12);
  const auto flat = Feed(f, std::vector<std::int32_t>(13, 100));
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(flat[i].exists) << i;
  for (int i = 6; i < 13; ++i) {
    EXPECT_TRUE(flat[i].exists) << i;
    EXPECT_EQ(flat[i].value, 100) << i;
  }
  // A ramp shows the alignment: while filling, the centre sample (6 back) comes out raw; the
  // first full window is centred on input 6 as well.
  f.Clear();
  std::vector<std::int32_t> ramp;
  for (int i = 0; i < 20; ++i) ramp.push_back(10 * i);
  const auto out = Feed(f, ramp);
  for (int i = 6; i < 20; ++i) EXPECT_EQ(out[i].value, 10 * (i - 6)) << i;
}

TEST(Filter250, MissingSampleInTheWindow) {
  for (int pos = 0; pos < 13; ++pos) {
    TFilter250 f;
    std::vector<std::int32_t> in(13, 100);
    in[pos] = cMissingSample;
    EXPECT_EQ(Feed(f, in).back().value, cMissingSample) << pos;
  }
  TFilter250 f;
  std::vector<std::int32_t> in(14, 100);
  in[0] = cMissingSample;  // left the window at the 14th input
  EXPECT_EQ(Feed(f, in).back().value, 100);
}

TEST(Filter250, TruncatesTowardZero) {
  TFilter250 f;
  std::vector<std::int32_t> in(13, 0);
  in[6] = -1;  // -8 / 32 = -0.25 -> 0
  EXPECT_EQ(Feed(f, in).back().value, 0);
  f.Clear();
  in[6] = -5;  // -40 / 32 = -1.25 -> -1
  EXPECT_EQ(Feed(f, in).back().value, -1);
}

TEST(Filter50f250, FirstStepAndSettling) {
  TFilter50f250 f;
  EXPECT_EQ(f.Delay(), 0);
  auto out = Feed(f, {256});
  EXPECT_TRUE(out[0].exists);
  EXPECT_EQ(out[0].value, 204);
  out = Feed(f, std::vector<std::int32_t>(400, 256));
  EXPECT_EQ(out.back().value, 256);
  f.Clear();
  EXPECT_EQ(Feed(f, {256})[0].value, 204);
}

TEST(Filter50f250, LogLine) {
  TFilter50f250 f;
  f.SetLog(true);
  std::int32_t res;
  bool exists;
  f.Add(256, res, exists);
  // x, first resonator, first section's output, second resonator, result.
  EXPECT_EQ(f.LogStr(), "\t256\t0256\t0228\t0228\t0204");
}

TEST(FilterRectangle, WindowMeans) {
  TFilterRectangleInt mean(4, false);
  const auto out = Feed(mean, {4, 8, 12, 16, 20, 24});
  const std::int32_t expected[] = {4, 2, 4, 3, 6, 10};
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(out[i].exists);
    EXPECT_EQ(out[i].value, expected[i]) << i;
  }
  TFilterRectangleInt sub(4, true);
  EXPECT_EQ(Feed(sub, {4, 8, 12, 16, 20, 24})[5].value, 2);
  sub.Clear();
  EXPECT_EQ(Feed(sub, {7})[0].value, 0);  // a fresh window after Clear
  EXPECT_THROW(TFilterRectangleInt(0, false), std::invalid_argument);
}

TEST(FilterRectangle, OddWidthHighPassIsCentred) {
  // Width 5 with Subtract: a constant gives 0; a single spike at input 10 shows at output 14
  // (lag 4) as spike - spike/5.
  TFilterRectangleInt f(5, true);
  EXPECT_EQ(f.Delay(), 4);
  std::vector<std::int32_t> in(30, 50);
  in[10] = 550;
  const auto out = Feed(f, in);
  EXPECT_EQ(out[9].value, 0);
  EXPECT_EQ(out[14].value, 500 - 100);
  for (int i : {12, 13, 15, 16}) EXPECT_EQ(out[i].value, -100) << i;
  for (int i : {10, 11, 17, 18}) EXPECT_EQ(out[i].value, 0) << i;
}

// Inputs near the ends of the 32-bit range: every class computes in wide arithmetic and brings
// its output to 32 bits by saturating, so an overshoot stays at the nearest end instead of
// wrapping around to the opposite sign.
namespace {

constexpr std::int32_t cMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t cMin = std::numeric_limits<std::int32_t>::min();

std::vector<std::int32_t> Step(std::int32_t aBefore, std::int32_t aAfter, int aCountBefore, int aCountAfter) {
  std::vector<std::int32_t> in(static_cast<std::size_t>(aCountBefore), aBefore);
  in.insert(in.end(), static_cast<std::size_t>(aCountAfter), aAfter);
  return in;
}

}  // namespace

TEST(FilterSaturation, NotchKeepsTheSignOfLargeConstants) {
  struct Case {
    std::int32_t value;
    std::int32_t overshootEnd;  // where the first steps' overshoot ends up
  };
  for (const Case c : {Case{2000000000, cMax}, Case{-2000000000, cMin}, Case{cMax, cMax}, Case{cMin, cMin}}) {
    TFilter50f250 f;
    const auto out = Feed(f, std::vector<std::int32_t>(2000, c.value));
    bool reachedEnd = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(out[i].exists);
      // Wrapping turned a constant 2000000000 into -2057537803.
      ASSERT_EQ(out[i].value > 0, c.value > 0) << "input " << c.value << ", output " << i << ": " << out[i].value;
      reachedEnd = reachedEnd || out[i].value == c.overshootEnd;
    }
    EXPECT_TRUE(reachedEnd) << c.value;
    EXPECT_EQ(out.back().value, c.value);  // unit gain at zero frequency still holds
  }
}

TEST(FilterSaturation, LowPassStepOvershootSaturates) {
  // The output after n samples of a step is c * (sum of n taps) / 32; the partial sums of the
  // taps are -1, -2, -2, 0, 5, 12, 20, 27, 32, 34, 34, 33, 32, so the step overshoots by 34/32.
  const std::int64_t partial[13] = {-1, -2, -2, 0, 5, 12, 20, 27, 32, 34, 34, 33, 32};
  for (const std::int32_t c : {2100000000, -2100000000, cMax, cMin}) {
    TFilter250 f;
    const auto out = Feed(f, Step(0, c, 13, 13));
    for (int n = 1; n <= 13; ++n) {
      const std::int64_t wide = static_cast<std::int64_t>(c) * partial[n - 1] / 32;
      const std::int32_t expected = wide > cMax ? cMax : wide < cMin ? cMin : static_cast<std::int32_t>(wide);
      EXPECT_EQ(out[static_cast<std::size_t>(12 + n)].value, expected) << "step " << c << ", sample " << n;
    }
  }
  // A constant at either end passes unchanged (32 x the value, divided by 32).
  for (const std::int32_t c : {cMax, cMin}) {
    TFilter250 f;
    EXPECT_EQ(Feed(f, std::vector<std::int32_t>(20, c)).back().value, c);
  }
}

TEST(FilterSaturation, BaselineOutputStaysWithinItsClamp) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> input;
    std::int32_t sign;  // of the first output after the start-up
  };
  const std::vector<Case> cases = {
      {"constant 2e9", std::vector<std::int32_t>(300, 2000000000), 1},
      {"constant -2e9", std::vector<std::int32_t>(300, -2000000000), -1},
      {"min to max", Step(cMin, cMax, 21, 300), 1},
      {"max to min", Step(cMax, cMin, 21, 300), -1},
  };
  for (const Case& c : cases) {
    for (int variant = 0; variant < 2; ++variant) {
      std::unique_ptr<TBaselineFilter> f =
          variant == 0 ? std::make_unique<TBaselineFilter>() : std::unique_ptr<TBaselineFilter>(new TBaselineFilter42000);
      const std::int32_t threshold = f->Threshold();
      const auto out = Feed(*f, c.input);
      for (std::size_t i = 21; i < out.size(); ++i)
        ASSERT_LE(std::abs(out[i].value), threshold) << c.name << " " << threshold << " at " << i;
      EXPECT_EQ(out[21].value, c.sign * threshold) << c.name;
    }
  }
}

TEST(FilterSaturation, MovingMeanDifferenceSaturates) {
  // Width 4 over one spike in a background at the other end of the range. After input k the
  // filter gives the sample k - 3 minus the mean of the window ending at k - 2; at k = 11 that is
  // the spike (input 8) minus (spike + 3 x background) / 4, far beyond the range.
  struct Case {
    bool subtract;
    std::int32_t background, spike;
    std::int32_t expected;  // output after input 11
  };
  const std::int32_t spikeMean = static_cast<std::int32_t>((std::int64_t{cMax} + 3 * std::int64_t{cMin}) / 4);
  for (const Case c : {Case{true, cMin, cMax, cMax}, Case{true, cMax, cMin, cMin}, Case{false, cMin, cMax, spikeMean}}) {
    std::vector<std::int32_t> in(17, c.background);
    in[8] = c.spike;
    TFilterRectangleInt f(4, c.subtract);
    const auto out = Feed(f, in);
    EXPECT_EQ(out[11].value, c.expected) << c.subtract << " " << c.spike;
    EXPECT_EQ(out.back().value, c.subtract ? 0 : c.background);
  }
}
