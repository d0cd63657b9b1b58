// Chains, factories and the filtering decorator.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "recordings/EcgSignalMemory.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"

using namespace vl;

namespace {

// The mean is included through a make function, so it needs an id of its own; class filters use
// the address of their Class object as id, as the Factory(4) check further down shows.
constexpr std::intptr_t cMeanId = 10;

// With true the filter gives the input minus the mean of its 500-sample window, not the mean
// itself: an impulse of 5000 comes out as 4990, with -10 around it.
std::unique_ptr<TFilter> MakeMean() { return std::make_unique<TFilterRectangleInt>(500, true); }

// A synthetic ECG-like channel: QRS-ish spikes on a wandering baseline with mains hum and an
// offset, 250 Hz.
TIntegerArray SyntheticEcg(std::size_t aLength, unsigned aSeed, std::int32_t aOffset = 1500) {
  // The same seed repeats the same signal within a build, but the standard leaves the algorithm of
  // normal_distribution to the library. Tests on this signal therefore compare outputs with each
  // other or with the source, not with literal values.
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, 8.0);
  TIntegerArray out(aLength);
  for (std::size_t i = 0; i < aLength; ++i) {
    const double t = static_cast<double>(i) / 250.0;
    // At 250 samples a second the 50 Hz hum has a period of five samples, and the 0.3 Hz wander
    // one of about 833.
    double v = aOffset + 300.0 * std::sin(2 * M_PI * 0.3 * t) + 60.0 * std::sin(2 * M_PI * 50.0 * t) + noise(rng);
    const double phase = std::fmod(t, 0.8);
    // Half a sine wave over 0.04 s, about ten samples, repeated every 0.8 s or 200 samples. With
    // the other parts the peak is about aOffset + 1560, so even an offset of 30000 stays near
    // 31560, below the 32767 that marks a missing sample.
    if (phase < 0.04) v += 1200.0 * std::sin(M_PI * phase / 0.04);
    out[i] = static_cast<std::int32_t>(std::lround(v));
  }
  return out;
}

enum class Chain { none, notch, lowPass, baseline, all, mean };

// Adds to whatever aFilter already includes, so the tests pass it a new decorator for each chain.
void Include(TEcgSignalFilter& aFilter, Chain aChain) {
  switch (aChain) {
    case Chain::none: break;
    case Chain::notch: aFilter.IncludeFilter(&TFilter50f250::Class); break;
    case Chain::lowPass: aFilter.IncludeFilter(&TFilter250::Class); break;
    case Chain::baseline: aFilter.IncludeFilter(&TBaselineFilter42000::Class); break;
    // The order of these calls does not set the order of filtering: the chain is sorted by
    // priority and runs notch, low-pass, baseline.
    case Chain::all:
      aFilter.IncludeFilter(&TBaselineFilter42000::Class);
      aFilter.IncludeFilter(&TFilter250::Class);
      aFilter.IncludeFilter(&TFilter50f250::Class);
      break;
    case Chain::mean: aFilter.IncludeFilter(cMeanId, &MakeMean, 0); break;
  }
}

// The names are looked up by the numeric value of the enumerator, so this array must keep the
// order and length of Chain.
const char* Name(Chain aChain) {
  static const char* names[] = {"none", "notch", "low-pass", "baseline", "all", "moving mean"};
  return names[static_cast<int>(aChain)];
}

// A filter with a visible input count: it adds 1 to each value and withholds its output for the
// first aSilentInputs inputs. The sum of the additions tells how many filters a value went
// through.
class CountingFilter : public TFilter {
 public:
  explicit CountingFilter(int aSilentInputs, std::int32_t aDelay = 0) : fSilent(aSilentInputs), fDelay(aDelay) {}
  std::int32_t Delay() const override { return fDelay; }
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override {
    ++fSeen;
    IsExist = fSeen > fSilent;
    // Written even while there is no output, so that a test can see which filter of a chain was
    // the last one asked.
    aRes = aValue + 1;
    return aValue;
  }
  // Starts the silent period again as well, since fSeen alone decides when output begins.
  void Clear() override { fSeen = 0; }
  int fSeen = 0;

 private:
  int fSilent;
  std::int32_t fDelay;
};

}  // namespace

TEST(MultiFilter, StopsAtTheFirstFilterWithoutOutput) {
  TMultiFilter chain;
  // The chain takes ownership of the three filters; these plain pointers only look at their
  // counters and are valid as long as the chain holds them.
  auto* first = new CountingFilter(0, 3);
  auto* second = new CountingFilter(2, 4);
  auto* third = new CountingFilter(0, 5);
  chain.AddFilter(std::unique_ptr<TFilter>(first));
  chain.AddFilter(std::unique_ptr<TFilter>(second));
  chain.AddFilter(std::unique_ptr<TFilter>(third));
  // The delays add up: 3 + 4 + 5. CountingFilter sets no warm-up of its own, and the chain's is
  // then expected to equal its delay.
  EXPECT_EQ(chain.Delay(), 12);
  EXPECT_EQ(chain.WarmUp(), 12);
  std::int32_t res = 0;
  bool exists = true;
  // The first filter makes 11 of 10, the second makes 12 but reports no output, so the third must
  // not be asked: a value without output would otherwise enter its state.
  EXPECT_EQ(chain.Add(10, res, exists), 10);
  EXPECT_FALSE(exists);
  EXPECT_EQ(res, 12);  // the values of the last filter asked
  EXPECT_EQ(third->fSeen, 0);
  // The second input is still withheld by the second filter (2 > 2 is false). The third one
  // passes, and the last filter makes 13 of 12, having seen one input in all.
  chain.Add(10, res, exists);
  chain.Add(10, res, exists);
  EXPECT_TRUE(exists);
  EXPECT_EQ(res, 13);
  EXPECT_EQ(third->fSeen, 1);
  chain.Clear();
  EXPECT_EQ(first->fSeen, 0);
  EXPECT_EQ(third->fSeen, 0);
  EXPECT_THROW(chain.Filters(3), std::out_of_range);
}

TEST(Filters, ChainsRunInPriorityOrder) {
  TFilters filters;
  // Two channels, because each has a chain of its own and both must be built from the same table
  // of factories.
  filters.SetChannelCount(2);
  // Any order of inclusion gives notch, low-pass, baseline, with the moving mean first.
  filters.IncludeFilter(&TBaselineFilter::Class);
  filters.IncludeFilter(&TFilter250::Class);
  filters.IncludeFilter(cMeanId, &MakeMean, 0);
  filters.IncludeFilter(&TFilter50f250::Class);
  for (int c = 0; c < 2; ++c) {
    const TMultiFilter& chain = filters.Chain(c);
    ASSERT_EQ(chain.FilterCount(), 4);
    EXPECT_NE(dynamic_cast<TFilterRectangleInt*>(&chain.Filters(0)), nullptr);
    EXPECT_NE(dynamic_cast<TFilter50f250*>(&chain.Filters(1)), nullptr);
    EXPECT_NE(dynamic_cast<TFilter250*>(&chain.Filters(2)), nullptr);
    EXPECT_NE(dynamic_cast<TBaselineFilter*>(&chain.Filters(3)), nullptr);
  }
  // Equal priorities keep their order of inclusion.
  filters.IncludeFilter(&TBaselineFilter3000::Class);
  // Four factories already hold positions 0 to 3. The new one shares the priority of the other
  // baseline filter, so it goes behind it, to position 4.
  EXPECT_EQ(filters.Factory(4).FilterId(), reinterpret_cast<std::intptr_t>(&TBaselineFilter3000::Class));
  EXPECT_THROW(filters.Chain(2), std::out_of_range);
}

TEST(Filters, IncludeAndExcludeTable) {
  TFilters filters;
  filters.SetChannelCount(1);
  // A newly added factory gives -1, not its position; a position comes back only when the id was
  // already in the table.
  EXPECT_EQ(filters.IncludeFilter(&TFilter250::Class), -1);
  EXPECT_EQ(filters.IncludeFilter(&TFilter250::Class), 0);  // already there: its position
  EXPECT_EQ(filters.FactoryCount(), 1);
  // A refused call gives -1 too, the same as a successful addition, so only the factory count
  // tells the two apart.
  EXPECT_EQ(filters.IncludeFilter(nullptr), -1);
  EXPECT_EQ(filters.IncludeFilter(cMeanId, TFilterCreateProc{}, 0), -1);
  EXPECT_EQ(filters.FactoryCount(), 1);
  EXPECT_EQ(filters.IncludeFilter(cMeanId, &MakeMean, 0), -1);
  // Position 0 although it was included second: priority 0 puts the mean ahead of the low-pass.
  EXPECT_EQ(filters.IncludeFilter(cMeanId, &MakeMean, 0), 0);
  EXPECT_EQ(filters.FactoryCount(), 2);
  // Excluding what was never included changes nothing.
  EXPECT_EQ(filters.ExcludeFilter(&TFilter50f250::Class), -1);
  EXPECT_EQ(filters.ExcludeFilter(std::intptr_t{99}), -1);
  EXPECT_EQ(filters.FactoryCount(), 2);
  // By id: any factory with that id, the class factories included.
  filters.ExcludeFilter(reinterpret_cast<std::intptr_t>(&TFilter250::Class));
  EXPECT_EQ(filters.FactoryCount(), 1);
  EXPECT_EQ(filters.Chain(0).FilterCount(), 1);
  filters.ExcludeFilter(cMeanId);
  EXPECT_EQ(filters.FactoryCount(), 0);
  EXPECT_EQ(filters.Chain(0).FilterCount(), 0);
}

TEST(Filters, RebuildDiscardsState) {
  TFilters filters;
  filters.SetChannelCount(1);
  filters.IncludeFilter(&TFilter50f250::Class);
  std::int32_t res;
  bool exists;
  filters.Chain(0).Add(5000, res, exists);
  filters.IncludeFilter(&TFilter250::Class);  // rebuilds
  // Looked up after the rebuild, so that it is the filter of the new chain. The cast relies on the
  // notch standing before the low-pass, at index 0.
  TFilter50f250& notch = static_cast<TFilter50f250&>(filters.Chain(0).Filters(0));
  notch.Add(256, res, exists);
  // The answer of a notch without history to 256. Had the 5000 fed in before the rebuild survived
  // in its state, the value would be different.
  EXPECT_EQ(res, 204);
}

TEST(EcgSignalFilter, PassThroughAndDefaults) {
  TEcgSignalFilter f;
  EXPECT_EQ(f.EcgChannelCount(), 0);
  EXPECT_EQ(f.EcgLength(), 0);
  // Without a source the rate and the millivolt value are 1 rather than 0, so dividing by them
  // stays defined.
  EXPECT_EQ(f.EcgMeasFreq(), 1);
  EXPECT_FLOAT_EQ(f.OneMillivoltValue(), 1.0f);
  EXPECT_EQ(f.EcgLeadSystem(), TEcgLeadSystem::esBipolar);
  EXPECT_FALSE(f.Flip());
  EXPECT_EQ(f.CableCode(), 0);
  EXPECT_TRUE(f.GetEcgChannelBuf(0, 0, 10).empty());
  EXPECT_TRUE(f.GetBeatChannelBuf(0, 10).empty());

  TEcgSignalMemory source({SyntheticEcg(1000, 1), SyntheticEcg(1000, 2)}, 500, 123.0f);
  source.SetCableCode(22);
  source.SetLeadSystem(TEcgLeadSystem::esMonopolar);
  // Setting the source also gives the filter table its channel count, so the chains exist before
  // any filter is included.
  f.SetEcgSignal(&source);
  EXPECT_EQ(f.EcgChannelCount(), 2);
  EXPECT_EQ(f.Filters().ChannelCount(), 2);
  EXPECT_EQ(f.EcgLength(), 1000);
  EXPECT_EQ(f.EcgMeasFreq(), 500);
  EXPECT_FLOAT_EQ(f.OneMillivoltValue(), 123.0f);
  EXPECT_EQ(f.EcgLeadSystem(), TEcgLeadSystem::esMonopolar);
  EXPECT_EQ(f.CableCode(), 22);
  // No filters: exactly the source.
  EXPECT_EQ(f.GetEcgChannelBuf(1, 100, 300), source.GetEcgChannelBuf(1, 100, 300));
  // With a source set, a channel that does not exist throws; without a source the request above
  // just came back empty.
  EXPECT_THROW(f.GetEcgChannelBuf(2, 0, 10), std::out_of_range);
}

TEST(EcgSignalFilter, DestroyingTheDecoratorLeavesTheSourceUsable) {
  TEcgSignalMemory source({SyntheticEcg(100, 1)});
  {
    // The inner scope destroys the decorator first. The source lives on the stack and the
    // decorator only borrows it, so deleting it there would be an error.
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(&TFilter250::Class);
    f.GetEcgChannelBuf(0, 0, 50);
  }
  EXPECT_EQ(source.GetEcgChannelBuf(0, 0, 100).size(), 100u);
}

TEST(EcgSignalFilter, LowPassOutputLinesUpWithTheSource) {
  // An impulse comes out centred on its own position, at the start, middle and end.
  for (const int pos : {0, 3, 500, 993}) {
    TIntegerArray in(1000, 0);
    in[static_cast<std::size_t>(pos)] = 3200;
    TEcgSignalMemory source({in});
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    f.IncludeFilter(&TFilter250::Class);
    const TIntegerArray out = f.GetEcgChannelBuf(0, 0, 1000);
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[static_cast<std::size_t>(pos)], 800) << pos;  // 3200 * 8 / 32
    for (int d = 1; d <= 6; ++d) {
      // The taps are symmetric around index 6, so one value serves both sides. 3200 is 100 times
      // the divisor 32, so each expected value is the tap times 100, with no rounding.
      const std::int32_t expected = 3200 * TFilter250::cFilterRec.rData[6 + d] / 32;
      if (pos + d < 1000) {
        EXPECT_EQ(out[static_cast<std::size_t>(pos + d)], expected) << pos << "+" << d;
      }
      if (pos - d >= 0) {
        EXPECT_EQ(out[static_cast<std::size_t>(pos - d)], expected) << pos << "-" << d;
      }
    }
  }
}

TEST(EcgSignalFilter, BaselineAndMovingMeanLineUpWithTheSource) {
  // The baseline filter's lag is 21 (its delay line holds 22 values) and the moving mean's is
  // width - 1: a step (baseline) or an impulse (moving mean) shows at its own position, for
  // requests that are primed at the start and for requests that warm up on the recording.
  constexpr int cLength = 30000;
  for (const int pos : {0, 7, 15000, cLength - 3}) {
    for (const int before : {0, 1, 300}) {
      // With before at 0, or pos at 0, the request begins on the step or impulse itself, and no
      // earlier output exists to check.
      const int start = std::max(0, pos - before);
      TIntegerArray step(cLength, 0);
      for (int i = pos; i < cLength; ++i) step[static_cast<std::size_t>(i)] = 1000;
      TEcgSignalMemory stepSource({step});
      TEcgSignalFilter baseline;
      baseline.SetEcgSignal(&stepSource);
      baseline.IncludeFilter(&TBaselineFilter::Class);
      const TIntegerArray b = baseline.GetEcgChannelBuf(0, start, 600);
      // Turns a position in the recording into an index of an output that begins at start.
      const auto at = [&](const TIntegerArray& aOut, int aPos) { return aOut[static_cast<std::size_t>(aPos - start)]; };
      if (pos > start) {
        EXPECT_EQ(at(b, pos - 1), 0) << pos << " from " << start;
      }
      // The output jumps to the full step and then sinks back, to 999 one sample later. The two
      // values fix the alignment: one sample too early would show 999 here, one too late 0.
      EXPECT_EQ(at(b, pos), 1000) << pos << " from " << start;
      if (pos + 2 < cLength) {
        EXPECT_EQ(at(b, pos + 1), 999) << pos << " from " << start;
      }

      TIntegerArray impulse(cLength, 0);
      impulse[static_cast<std::size_t>(pos)] = 5000;
      TEcgSignalMemory impulseSource({impulse});
      TEcgSignalFilter mean;
      mean.SetEcgSignal(&impulseSource);
      mean.IncludeFilter(cMeanId, &MakeMean, 0);  // width 500: 250 samples before, 249 after
      const TIntegerArray m = mean.GetEcgChannelBuf(0, start, 600);
      for (int s = start; s < start + static_cast<int>(m.size()); ++s) {
        // The window of position s covers s - 250 to s + 249, so it holds the impulse for s from
        // pos - 249 to pos + 250, and the mean is then 5000 / 500 = 10. For pos 15000 that is
        // 14751 to 15250. For pos 0 it also shows that the places before the recording do not
        // count as copies of the first sample: 250 more of 5000 would make the mean 2510.
        const std::int32_t expected = s == pos ? 5000 - 10 : (s >= pos - 249 && s <= pos + 250 ? -10 : 0);
        ASSERT_EQ(at(m, s), expected) << "impulse at " << pos << ", position " << s << " from " << start;
      }
    }
  }
}

TEST(EcgSignalFilter, RequestsAtTheStartAndTheEnd) {
  TEcgSignalMemory source({SyntheticEcg(5000, 3)});
  TEcgSignalFilter f;
  f.SetEcgSignal(&source);
  f.IncludeFilter(&TBaselineFilter::Class);
  f.IncludeFilter(&TFilter250::Class);
  EXPECT_EQ(f.GetEcgChannelBuf(0, 0, 300).size(), 300u);
  // A request is cut at the end of the recording, not padded: 5000 - 4900 leaves 100 samples.
  EXPECT_EQ(f.GetEcgChannelBuf(0, 4900, 300).size(), 100u);
  EXPECT_EQ(f.GetEcgChannelBuf(0, 4999, 300).size(), 1u);
  EXPECT_TRUE(f.GetEcgChannelBuf(0, 5000, 300).empty());
  EXPECT_TRUE(f.GetEcgChannelBuf(0, 100, 0).empty());
  // A negative start gives nothing at all, even though positions 0 to 9 of this request exist.
  EXPECT_TRUE(f.GetEcgChannelBuf(0, -10, 20).empty());
}

TEST(EcgSignalFilter, OverlappingRequestsAgree) {
  // The recording is long enough that some requests start with a full warm-up and others are
  // primed at the recording start; all must agree on what they share.
  // Offsets up to near full scale: the recursive filters start far from their settled state.
  struct Case {
    // The low-pass and the mean depend on a limited window of inputs, so they must agree exactly.
    // The notch and the baseline carry rounded state from all earlier inputs, so a different
    // starting point may leave a difference of 1.
    Chain chain;
    int tolerance;
    std::int32_t offset;
  };
  const Case cases[] = {{Chain::lowPass, 0, 2500}, {Chain::mean, 0, 2500}, {Chain::notch, 1, 2500},
                        {Chain::baseline, 1, 2500}, {Chain::all, 1, 2500}, {Chain::notch, 1, 30000},
                        {Chain::baseline, 1, 30000}, {Chain::all, 1, -30000}};
  const std::pair<int, int> requests[] = {{0, 40000}, {0, 700}, {5, 300}, {600, 2000}, {11000, 3000},
                                          {12500, 500}, {30000, 10000}, {39000, 5000}};
  for (const auto& c : cases) {
    TEcgSignalMemory source({SyntheticEcg(40000, 4, c.offset)});
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    Include(f, c.chain);
    // The reference is one run from the first sample, whose state at any position comes from the
    // whole recording before it.
    const TIntegerArray whole = f.GetEcgChannelBuf(0, 0, 40000);
    ASSERT_EQ(whole.size(), 40000u);
    for (const auto& [start, length] : requests) {
      const TIntegerArray part = f.GetEcgChannelBuf(0, start, length);
      // The last request asks for 5000 samples from 39000 and gets the 1000 that are left.
      ASSERT_EQ(part.size(), static_cast<std::size_t>(std::min(length, 40000 - start)));
      int worst = 0;
      for (std::size_t j = 0; j < part.size(); ++j)
        worst = std::max(worst, std::abs(part[j] - whole[static_cast<std::size_t>(start) + j]));
      EXPECT_LE(worst, c.tolerance) << Name(c.chain) << " offset " << c.offset << " request " << start << "+"
                                    << length;
    }
  }
}

TEST(EcgSignalFilter, GapTable) {
  TIntegerArray ecg = SyntheticEcg(6000, 5);
  // Gaps: the first sample, a single sample, a run, a run at a request border, the last sample.
  std::vector<std::size_t> missing = {0, 777};
  for (std::size_t i = 1200; i < 1450; ++i) missing.push_back(i);
  for (std::size_t i = 2995; i < 3010; ++i) missing.push_back(i);
  missing.push_back(5999);
  for (std::size_t i : missing) ecg[i] = cMissingSample;
  for (const Chain chain : {Chain::none, Chain::notch, Chain::lowPass, Chain::baseline, Chain::all, Chain::mean}) {
    TEcgSignalMemory source({ecg});
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    Include(f, chain);
    // The second request starts inside the run 2995 to 3009, so its first ten outputs are gaps.
    // The third, 1300 to 1399, lies wholly within the run 1200 to 1449 and must be all gaps.
    for (const auto& [start, length] : {std::pair{0, 6000}, std::pair{3000, 3000}, std::pair{1300, 100}}) {
      const TIntegerArray out = f.GetEcgChannelBuf(0, start, length);
      ASSERT_EQ(out.size(), static_cast<std::size_t>(length)) << Name(chain);
      for (int j = 0; j < length; ++j) {
        // Checked in both directions: a gap must stay at its own position despite the delay of the
        // chain, and it must not spread to valid neighbours.
        const bool isGap = ecg[static_cast<std::size_t>(start + j)] == cMissingSample;
        ASSERT_EQ(out[static_cast<std::size_t>(j)] == cMissingSample, isGap)
            << Name(chain) << " request " << start << " position " << start + j;
      }
    }
  }
}

TEST(EcgSignalFilter, ChainSeesTheLastValidValueAcrossAGap) {
  // A gap in a constant signal leaves the filtered neighbours untouched.
  TIntegerArray in(600, 1000);
  for (int i = 300; i < 320; ++i) in[static_cast<std::size_t>(i)] = cMissingSample;
  TEcgSignalMemory source({in});
  TEcgSignalFilter f;
  f.SetEcgSignal(&source);
  f.IncludeFilter(&TFilter250::Class);
  f.IncludeFilter(&TFilter50f250::Class);
  const TIntegerArray out = f.GetEcgChannelBuf(0, 200, 200);
  for (int j = 0; j < 200; ++j) {
    const bool isGap = j + 200 >= 300 && j + 200 < 320;
    // The request starts at 200, so the gap sits at indexes 100 to 119. If its marker 32767
    // entered the low-pass, outputs up to six samples to either side would leave 1000.
    EXPECT_EQ(out[static_cast<std::size_t>(j)], isGap ? cMissingSample : 1000) << j;
  }
}

TEST(EcgSignalFilter, RequestStartingInsideAGapMeetsTheSignalAtItsLevel) {
  // A long gap in a signal that sits at 2500: a request whose warm-up starts inside the gap must
  // not see a step from 0 where the signal resumes; it agrees with a request from the start.
  TIntegerArray in(40000, 2500);
  for (int i = 5000; i < 25000; ++i) in[static_cast<std::size_t>(i)] = cMissingSample;
  TEcgSignalMemory source({in});
  TEcgSignalFilter f;
  f.SetEcgSignal(&source);
  Include(f, Chain::all);
  const TIntegerArray whole = f.GetEcgChannelBuf(0, 0, 40000);
  // The first start is the first valid sample after 20000 missing ones, so any warm-up right
  // before it finds no value to settle on.
  for (const int start : {25000, 26000, 30000}) {
    const TIntegerArray part = f.GetEcgChannelBuf(0, start, 2000);
    ASSERT_EQ(part.size(), 2000u);
    for (int j = 0; j < 2000; ++j)
      ASSERT_LE(std::abs(part[static_cast<std::size_t>(j)] - whole[static_cast<std::size_t>(start + j)]), 1)
          << "request " << start << " position " << start + j;
  }
  // A source that starts after the first wanted sample gives nothing (never a read before it).
  TMultiFilter chain;
  // The samples given begin at position 50 but the request begins at 10, so an index worked out
  // from the difference would be -40.
  EXPECT_TRUE(FilterSamples(chain, TIntegerArray(100, 1), 50, 10, 20).empty());
}

TEST(EcgSignalFilter, ComputedValueNeverLooksLikeAGap) {
  // One below the gap marker, so a result only 1 too high would turn a valid sample into a missing
  // one.
  TEcgSignalMemory source({TIntegerArray(100, 32767 - 1)});
  TEcgSignalFilter f;
  f.SetEcgSignal(&source);
  f.IncludeFilter(cMeanId, [] { return std::make_unique<TFilterRectangleInt>(3, false); }, 0);
  for (std::int32_t v : f.GetEcgChannelBuf(0, 0, 100)) EXPECT_NE(v, cMissingSample);
  TIntegerArray up(100, 0);
  up[50] = 32766;  // a low-pass of a plateau could reach exactly 32767 only by arithmetic
  TEcgSignalMemory spike({up});
  TEcgSignalFilter g;
  g.SetEcgSignal(&spike);
  g.IncludeFilter(&TFilter250::Class);
  for (std::int32_t v : g.GetEcgChannelBuf(0, 0, 100)) EXPECT_NE(v, cMissingSample);
}
