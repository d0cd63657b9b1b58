// The block path of every filter and chain against its per-sample path, copies of a running
// filter, and screen requests that resume from kept chain states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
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

// Spaced taps and a weight that is no power of two: the general FIR form.
const ThvFilterRec cSpacedRec{5, -7, 3, {3, -2, 9, -2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
class TSpacedFir : public TFIRFilter {
 public:
  TSpacedFir() : TFIRFilter(&cSpacedRec) {}
};

// Spaced taps at the ends of the 16-bit range and a power-of-two weight.
const ThvFilterRec cWideTapRec{6, 16, 2, {32767, -32768, 5, 1, -32768, 32767, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
class TWideTapFir : public TFIRFilter {
 public:
  TWideTapFir() : TFIRFilter(&cWideTapRec) {}
};

// Gives an output for every other input only (half its input): the chain must feed the
// next filter exactly the samples that came through.
class TAlternating : public TFilter {
 public:
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override {
    IsExist = (fSeen++ % 2) == 1;
    aRes = aValue / 2;
    return aValue;
  }
  void Clear() override { fSeen = 0; }
  std::unique_ptr<TFilter> Clone() const override { return std::unique_ptr<TFilter>(new TAlternating(*this)); }

 private:
  int fSeen = 0;
};

// The low-pass without a way to copy it: chains holding it are filtered from the checkpoint
// each time.
class TUncopiedLowPass : public TFilter250 {
 public:
  std::unique_ptr<TFilter> Clone() const override { return nullptr; }
};

std::unique_ptr<TMultiFilter> ChainOf(std::vector<std::function<std::unique_ptr<TFilter>()>> aMakers) {
  auto chain = std::make_unique<TMultiFilter>();
  for (auto& make : aMakers) chain->AddFilter(make());
  return chain;
}

struct TBlockCase {
  const char* name;
  std::function<std::unique_ptr<TFilter>()> make;
};

const std::vector<TBlockCase>& BlockCases() {
  static const std::vector<TBlockCase> cases = {
      {"baseline", [] { return std::make_unique<TBaselineFilter>(); }},
      {"baseline 3000", [] { return std::make_unique<TBaselineFilter3000>(); }},
      {"baseline 42000", [] { return std::make_unique<TBaselineFilter42000>(); }},
      {"low-pass", [] { return std::make_unique<TFilter250>(); }},
      {"spaced FIR", [] { return std::make_unique<TSpacedFir>(); }},
      {"wide-tap FIR", [] { return std::make_unique<TWideTapFir>(); }},
      {"notch", [] { return std::make_unique<TFilter50f250>(); }},
      {"notch with log",
       [] {
         auto f = std::make_unique<TFilter50f250>();
         f->SetLog(true);
         return f;
       }},
      {"moving mean", [] { return std::make_unique<TFilterRectangleInt>(5, true); }},
      {"three filters",
       [] {
         return ChainOf({[] { return std::make_unique<TFilter50f250>(); }, [] { return std::make_unique<TFilter250>(); },
                         [] { return std::make_unique<TBaselineFilter42000>(); }});
       }},
      {"moving mean and low-pass",
       [] {
         return ChainOf({[] { return std::make_unique<TFilterRectangleInt>(500, true); },
                         [] { return std::make_unique<TFilter250>(); }});
       }},
      {"alternating, low-pass, baseline",
       [] {
         return ChainOf({[] { return std::make_unique<TAlternating>(); }, [] { return std::make_unique<TFilter250>(); },
                         [] { return std::make_unique<TBaselineFilter>(); }});
       }},
      {"empty chain", [] { return std::make_unique<TMultiFilter>(); }},
  };
  return cases;
}

// Block sizes with empty, single and odd blocks; the inputs have a 32767 on each side of every
// block border, steps to the ends of the range and an ECG-like stretch.
const std::vector<std::int32_t> cBlocks = {0, 1, 1, 0, 7, 13, 1, 255, 0, 3, 1, 1001, 2, 77, 4096, 5, 1, 999};

std::vector<std::int32_t> BlockInput() {
  std::int32_t total = 0;
  for (std::int32_t b : cBlocks) total += b;
  std::mt19937 rng(7);
  std::vector<std::int32_t> in(static_cast<std::size_t>(total));
  for (std::size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<std::int32_t>(rng() % 3000) - 1500 + (i / 700 % 2 ? 9000 : 0);
  for (std::size_t i = 3000; i < 3100; ++i) in[i] = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 3100; i < 3200; ++i) in[i] = std::numeric_limits<std::int32_t>::min();
  std::int32_t border = 0;
  for (std::int32_t b : cBlocks) {
    border += b;
    for (std::int32_t at : {border - 1, border})
      if (at >= 0 && at < total) in[static_cast<std::size_t>(at)] = cMissingSample;
  }
  return in;
}

struct TRun {
  std::vector<std::int32_t> values;
  std::vector<std::uint8_t> exists;
  std::vector<std::string> logs;
};

// Add per sample, with the output preset to the input (what a chain passes on).
TRun PerSample(TFilter& aFilter, const std::vector<std::int32_t>& aIn) {
  TRun run;
  for (std::int32_t v : aIn) {
    std::int32_t res = v;
    bool exists = false;
    EXPECT_EQ(aFilter.Add(v, res, exists), v);
    run.values.push_back(res);
    run.exists.push_back(exists ? 1 : 0);
  }
  run.logs.push_back(aFilter.LogStr());
  return run;
}

// Process block by block, alternately in place and into a separate array.
TRun Blocks(TFilter& aFilter, const std::vector<std::int32_t>& aIn) {
  TRun run;
  run.values.resize(aIn.size());
  run.exists.resize(aIn.size());
  std::size_t at = 0;
  bool inPlace = true;
  for (std::int32_t b : cBlocks) {
    std::vector<std::int32_t> block(aIn.begin() + static_cast<std::ptrdiff_t>(at),
                                    aIn.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(b)));
    std::vector<std::int32_t> out(block.size(), -77);
    std::int32_t* target = inPlace ? block.data() : out.data();
    aFilter.Process(block.data(), target, run.exists.data() + at, b);
    std::copy(target, target + b, run.values.begin() + static_cast<std::ptrdiff_t>(at));
    at += static_cast<std::size_t>(b);
    inPlace = !inPlace;
  }
  run.logs.push_back(aFilter.LogStr());
  return run;
}

void ExpectSameRun(const TRun& aGot, const TRun& aWant, const std::string& aWhat) {
  ASSERT_EQ(aGot.values.size(), aWant.values.size()) << aWhat;
  for (std::size_t i = 0; i < aWant.values.size(); ++i) {
    ASSERT_EQ(aGot.exists[i], aWant.exists[i]) << aWhat << " at " << i;
    ASSERT_EQ(aGot.values[i], aWant.values[i]) << aWhat << " at " << i;
  }
  EXPECT_EQ(aGot.logs, aWant.logs) << aWhat;
}

}  // namespace

TEST(FilterBlocks, BlockOutputEqualsPerSampleOutput) {
  const std::vector<std::int32_t> in = BlockInput();
  for (const TBlockCase& c : BlockCases()) {
    auto single = c.make();
    auto block = c.make();
    // Twice: fresh, then after Clear.
    for (int round = 0; round < 2; ++round) {
      const TRun want = PerSample(*single, in);
      ExpectSameRun(Blocks(*block, in), want, std::string(c.name) + " round " + std::to_string(round));
      single->Clear();
      block->Clear();
    }
  }
}

TEST(FilterBlocks, SideBySideEqualsEachOnItsOwn) {
  // Several filters of one kind (or chains of like filters) run side by side, each on its own
  // input, block by block: each must give exactly its per-sample outputs. The inputs differ per
  // member: the block input shifted (so the stretch at the ends of the 32-bit range falls at
  // different places), scaled, and one ringing at 50 Hz near the edge of the range the notch
  // takes four at a time.
  const std::vector<std::int32_t> base = BlockInput();
  auto memberInput = [&](std::size_t aMember) {
    std::vector<std::int32_t> in(base.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::int32_t v = base[(i + aMember * 1777) % base.size()];
      in[i] = v == cMissingSample || v == std::numeric_limits<std::int32_t>::max() ||
                      v == std::numeric_limits<std::int32_t>::min()
                  ? v
                  : v * static_cast<std::int32_t>(aMember % 3 + 1);
    }
    if (aMember == 2)
      for (std::size_t i = 4200; i < 5700; ++i) in[i] = (i % 5 < 2 ? 1 : -1) * ((1 << 21) - 3);
    return in;
  };
  for (const TBlockCase& c : BlockCases())
    for (const std::size_t members : {1u, 3u, 5u}) {
      std::vector<std::unique_ptr<TFilter>> single, side;
      std::vector<std::vector<std::int32_t>> inputs;
      for (std::size_t k = 0; k < members; ++k) {
        single.push_back(c.make());
        side.push_back(c.make());
        inputs.push_back(memberInput(k));
      }
      std::vector<TFilter*> filters;
      for (auto& f : side) filters.push_back(f.get());
      std::vector<TRun> got(members);
      for (auto& run : got) {
        run.values.resize(base.size());
        run.exists.resize(base.size());
      }
      std::size_t at = 0;
      for (const std::int32_t b : cBlocks) {
        std::vector<const std::int32_t*> in;
        std::vector<std::int32_t*> out;
        std::vector<std::uint8_t*> exists;
        for (std::size_t k = 0; k < members; ++k) {
          std::copy_n(inputs[k].begin() + static_cast<std::ptrdiff_t>(at), b,
                      got[k].values.begin() + static_cast<std::ptrdiff_t>(at));
          in.push_back(got[k].values.data() + at);  // in place
          out.push_back(got[k].values.data() + at);
          exists.push_back(got[k].exists.data() + at);
        }
        filters[0]->ProcessSideBySide(filters.data(), static_cast<std::int32_t>(members), in.data(), out.data(),
                                      exists.data(), b);
        at += static_cast<std::size_t>(b);
      }
      for (std::size_t k = 0; k < members; ++k) {
        got[k].logs.push_back(side[k]->LogStr());
        ExpectSameRun(got[k], PerSample(*single[k], inputs[k]),
                      std::string(c.name) + ", " + std::to_string(members) + " side by side, member " +
                          std::to_string(k));
      }
    }
}

TEST(FilterBlocks, SideBySideOfUnlikeChainsRunsEachOnItsOwn) {
  // Chains whose filters differ in kind or number go one after the other, with their own outputs.
  const std::vector<std::int32_t> in = BlockInput();
  const std::vector<std::function<std::unique_ptr<TFilter>()>> makers = {
      [] {
        return ChainOf({[] { return std::make_unique<TFilter50f250>(); }, [] { return std::make_unique<TFilter250>(); },
                        [] { return std::make_unique<TBaselineFilter>(); }});
      },
      [] {
        return ChainOf({[] { return std::make_unique<TFilter50f250>(); }, [] { return std::make_unique<TFilter250>(); }});
      },
      [] {
        return ChainOf({[] { return std::make_unique<TFilter50f250>(); }, [] { return std::make_unique<TFilter250>(); },
                        [] { return std::make_unique<TBaselineFilter3000>(); }});
      },
      [] { return std::make_unique<TFilter50f250>(); },
  };
  std::vector<std::unique_ptr<TFilter>> side;
  std::vector<TFilter*> filters;
  std::vector<std::vector<std::int32_t>> out(makers.size(), std::vector<std::int32_t>(in.size()));
  std::vector<std::vector<std::uint8_t>> exists(makers.size(), std::vector<std::uint8_t>(in.size()));
  std::vector<const std::int32_t*> ins;
  std::vector<std::int32_t*> outs;
  std::vector<std::uint8_t*> existsOf;
  for (std::size_t k = 0; k < makers.size(); ++k) {
    side.push_back(makers[k]());
    filters.push_back(side.back().get());
    ins.push_back(in.data());
    outs.push_back(out[k].data());
    existsOf.push_back(exists[k].data());
  }
  filters[0]->ProcessSideBySide(filters.data(), static_cast<std::int32_t>(filters.size()), ins.data(), outs.data(),
                                existsOf.data(), static_cast<std::int32_t>(in.size()));
  for (std::size_t k = 0; k < makers.size(); ++k) {
    auto single = makers[k]();
    TRun got{out[k], exists[k], {side[k]->LogStr()}};
    ExpectSameRun(got, PerSample(*single, in), "chain " + std::to_string(k));
  }
}

TEST(FilterBlocks, CopyGoesOnLikeTheOriginal) {
  const std::vector<std::int32_t> in = BlockInput();
  const std::size_t half = in.size() / 2;
  const std::vector<std::int32_t> first(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(half));
  const std::vector<std::int32_t> second(in.begin() + static_cast<std::ptrdiff_t>(half), in.end());
  for (const TBlockCase& c : BlockCases()) {
    auto original = c.make();
    PerSample(*original, first);
    std::unique_ptr<TFilter> copy = original->Clone();
    ASSERT_NE(copy, nullptr) << c.name;
    const TRun want = PerSample(*original, second);
    ExpectSameRun(PerSample(*copy, second), want, c.name);
  }
  // A chain holding a filter that cannot be copied cannot be copied either.
  TMultiFilter chain;
  chain.AddFilter(std::make_unique<TFilter50f250>());
  chain.AddFilter(std::make_unique<TUncopiedLowPass>());
  EXPECT_EQ(chain.Clone(), nullptr);
}

namespace {

// Two and a half sections of ECG-like samples with gaps: one inside a section, one across a
// section border, one long enough to cover a whole pre-roll.
TIntegerArray CheckpointSignal() {
  const std::int32_t n = TEcgSignalFilter::cSectionLength;
  std::mt19937 rng(11);
  TIntegerArray ecg(static_cast<std::size_t>(2 * n + n / 2));
  for (std::size_t i = 0; i < ecg.size(); ++i)
    ecg[i] = 2000 + static_cast<std::int32_t>(rng() % 200) + (i % 200 < 8 ? 1500 : 0) + (i / 3000 % 2 ? 700 : -700);
  for (std::size_t i = 500; i < 540; ++i) ecg[i] = cMissingSample;
  for (std::size_t i = static_cast<std::size_t>(n) - 30; i < static_cast<std::size_t>(n) + 30; ++i)
    ecg[i] = cMissingSample;
  for (std::size_t i = static_cast<std::size_t>(2 * n) - 14000; i < static_cast<std::size_t>(2 * n) + 100; ++i)
    ecg[i] = cMissingSample;
  return ecg;
}

void IncludeThree(TEcgSignalFilter& aFilter) {
  aFilter.IncludeFilter(&TFilter50f250::Class);
  aFilter.IncludeFilter(&TFilter250::Class);
  aFilter.IncludeFilter(&TBaselineFilter42000::Class);
}

struct TWindow {
  std::int32_t start, length;
};

// Windows at the start, across each section border, inside sections, one sample long, and
// running past the end.
std::vector<TWindow> CheckpointWindows() {
  const std::int32_t n = TEcgSignalFilter::cSectionLength;
  return {{0, 2500}, {3, 1},           {n - 1250, 2500},   {n, 2500},         {n + 1, 1},
          {2 * n - 1, 2}, {600, 2 * n}, {2 * n + 300, 2500}, {2 * n + 3000, 20}, {2 * n + n / 2 - 100, 2500}};
}

}  // namespace

TEST(FilterCheckpoints, SameWindowAnyOrderAndAfterDroppingKeptStates) {
  TEcgSignalMemory source({CheckpointSignal()});
  const std::vector<TWindow> windows = CheckpointWindows();
  // Each window asked of a decorator that has kept nothing yet.
  std::vector<TIntegerArray> fresh;
  for (const TWindow& w : windows) {
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    IncludeThree(f);
    fresh.push_back(f.GetEcgChannelBuf(0, w.start, w.length));
  }
  struct TOrder {
    const char* name;
    std::vector<std::size_t> order;
    std::size_t limit;
  };
  std::vector<std::size_t> forward(windows.size());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::size_t> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
  const TOrder orders[] = {{"forward", forward, 1024}, {"backward", backward, 1024}, {"shuffled", shuffled, 1024},
                           {"shuffled, one state kept", shuffled, 1}, {"forward, three kept", forward, 3}};
  for (const TOrder& o : orders) {
    TEcgSignalFilter f;
    f.SetEcgSignal(&source);
    IncludeThree(f);
    f.SetResumePointLimit(o.limit);
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i : o.order)
        EXPECT_EQ(f.GetEcgChannelBuf(0, windows[i].start, windows[i].length), fresh[i])
            << o.name << " pass " << pass << " window " << windows[i].start << "+" << windows[i].length;
      f.DropResumePoints();
    }
  }
  // The long window holds every shorter one at its own place.
  const TIntegerArray& whole = fresh[6];
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::int32_t offset = windows[i].start - windows[6].start;
    if (offset < 0 || offset + static_cast<std::int32_t>(fresh[i].size()) > static_cast<std::int32_t>(whole.size()))
      continue;
    EXPECT_TRUE(std::equal(fresh[i].begin(), fresh[i].end(), whole.begin() + offset)) << windows[i].start;
  }
}

TEST(FilterCheckpoints, KeptStatesGiveTheValuesOfAFreshRun) {
  // A chain that cannot be copied keeps nothing and filters from the checkpoint each time; the
  // same chain made of copyable filters resumes from kept states. Scrolling through the whole
  // recording screen by screen, both give the same arrays.
  TEcgSignalMemory source({CheckpointSignal()});
  TEcgSignalFilter kept;
  kept.SetEcgSignal(&source);
  IncludeThree(kept);
  TEcgSignalFilter uncopied;
  uncopied.SetEcgSignal(&source);
  uncopied.IncludeFilter(&TFilter50f250::Class);
  uncopied.IncludeFilter(2, [] { return std::make_unique<TUncopiedLowPass>(); }, 80);
  uncopied.IncludeFilter(&TBaselineFilter42000::Class);
  const std::int32_t length = source.EcgLength();
  for (std::int32_t start = 0; start < length; start += 2111) {
    const TIntegerArray a = kept.GetEcgChannelBuf(0, start, 2500);
    ASSERT_EQ(a, uncopied.GetEcgChannelBuf(0, start, 2500)) << start;
    ASSERT_EQ(a.size(), static_cast<std::size_t>(std::min(2500, length - start))) << start;
  }
}

TEST(FilterCheckpoints, RebuiltChainsForgetKeptStates) {
  TEcgSignalMemory source({CheckpointSignal()});
  TEcgSignalFilter f;
  f.SetEcgSignal(&source);
  f.IncludeFilter(&TFilter250::Class);
  const std::int32_t start = TEcgSignalFilter::cSectionLength + 700;
  f.GetEcgChannelBuf(0, start, 2500);
  f.IncludeFilter(&TBaselineFilter::Class);
  TEcgSignalFilter fresh;
  fresh.SetEcgSignal(&source);
  fresh.IncludeFilter(&TFilter250::Class);
  fresh.IncludeFilter(&TBaselineFilter::Class);
  EXPECT_EQ(f.GetEcgChannelBuf(0, start, 2500), fresh.GetEcgChannelBuf(0, start, 2500));
  // A new recording of the same shape: nothing kept from the old one is used.
  TIntegerArray other = CheckpointSignal();
  for (auto& v : other)
    if (v != cMissingSample) v = -v;
  TEcgSignalMemory otherSource({other});
  f.SetEcgSignal(&otherSource);
  fresh.SetEcgSignal(&otherSource);
  EXPECT_EQ(f.GetEcgChannelBuf(0, start, 2500), fresh.GetEcgChannelBuf(0, start, 2500));
}

namespace {

// A decorator whose source shows only its first fVisible samples, as a recording that is still
// being written.
class TGrowingFilter : public TEcgSignalFilter {
 public:
  TIntegerArray GetSourceEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                       std::int32_t aLength) override {
    const std::int32_t n = std::min(aLength, fVisible - aTimeCount);
    return n > 0 ? TEcgSignalFilter::GetSourceEcgChannelBuf(aChannelIndex, aTimeCount, n) : TIntegerArray{};
  }
  std::int32_t fVisible = 0;
};

}  // namespace

TEST(FilterCheckpoints, GrowingRecordingKeepsOnlyFinalValues) {
  // At each length the values equal those of a decorator that never saw the shorter recording:
  // nothing kept near the old end (filtered with stand-ins for samples not yet there) is reused.
  TEcgSignalMemory source({CheckpointSignal()});
  const std::int32_t n = TEcgSignalFilter::cSectionLength;
  TGrowingFilter growing;
  growing.SetEcgSignal(&source);
  IncludeThree(growing);
  // Ends a few samples after a piece border (inside the low-pass delay), between borders, inside
  // the long gap and after it.
  const std::int32_t border = n + 4 * TEcgSignalFilter::cResumeSpacing;
  for (const std::int32_t visible : {border + 3, border + 5, border + 300, 2 * n - 13900, 2 * n + 50, 2 * n + 700,
                                     source.EcgLength()}) {
    growing.fVisible = visible;
    TGrowingFilter fresh;
    fresh.SetEcgSignal(&source);
    IncludeThree(fresh);
    fresh.fVisible = visible;
    for (const TWindow w : {TWindow{visible - 2000, 2500}, TWindow{n + 100, 2500}, TWindow{visible - 300, 256},
                            TWindow{n - 1250, 2500}}) {
      const TIntegerArray expected = fresh.GetEcgChannelBuf(0, w.start, w.length);
      ASSERT_EQ(expected.size(), static_cast<std::size_t>(std::clamp(visible - w.start, 0, w.length)));
      EXPECT_EQ(growing.GetEcgChannelBuf(0, w.start, w.length), expected) << visible << " " << w.start;
      EXPECT_EQ(growing.GetEcgChannelBuf(0, w.start, w.length), expected) << visible << " " << w.start << " again";
    }
  }
}

namespace {

// A threshold whose next integer is even: there a value exactly half way past it rounds beyond it.
class TOddThresholdBaseline : public TBaselineFilter {
 public:
  TOddThresholdBaseline() : TBaselineFilter(2999) {}
};

}  // namespace

TEST(FilterBlocks, BaselineDecidesTheFactorAtExactHalvesAsPerSample) {
  // After 21 skipped inputs and 22 steps at 0, a step of 2^23 leaves y = 2^23; the next y is
  // aSecond - 2^23 + 2^23 * 0.92f = aSecond - 671088.5, so the second inputs below put y at the
  // threshold's half-way points (and one past them) on both sides.
  struct TCase {
    const char* name;
    std::function<std::unique_ptr<TFilter>()> make;
    std::int32_t threshold;
  };
  const TCase cases[] = {
      {"3000", [] { return std::make_unique<TBaselineFilter3000>(); }, 3000},
      {"42000", [] { return std::make_unique<TBaselineFilter42000>(); }, 42000},
      {"odd 2999", [] { return std::make_unique<TOddThresholdBaseline>(); }, 2999},
  };
  for (const TCase& c : cases)
    for (const std::int32_t offset : {-1, 0, 1, 2}) {
      for (const std::int32_t sign : {1, -1}) {
        const std::int32_t second = sign * (c.threshold + offset) + 671089 - (sign < 0 ? 1 : 0);
        std::vector<std::int32_t> in(43, 0);
        in.push_back(1 << 23);
        in.push_back(second);
        in.insert(in.end(), 60, second);
        auto single = c.make();
        auto block = c.make();
        const TRun want = PerSample(*single, in);
        TRun got;
        got.values.resize(in.size());
        got.exists.resize(in.size());
        block->Process(in.data(), got.values.data(), got.exists.data(), static_cast<std::int32_t>(in.size()));
        got.logs.push_back(block->LogStr());
        ExpectSameRun(got, want, std::string(c.name) + " second input " + std::to_string(second));
        // Two side by side once past their start (a negated copy beside it), from the step on.
        std::vector<std::int32_t> negated(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) negated[i] = -in[i];
        auto first = c.make(), other = c.make(), negatedSingle = c.make();
        const TRun wantNegated = PerSample(*negatedSingle, negated);
        TRun pair[2];
        const std::vector<std::int32_t>* inputs[2] = {&in, &negated};
        TFilter* filters[2] = {first.get(), other.get()};
        for (int k = 0; k < 2; ++k) {
          pair[k].values.resize(in.size());
          pair[k].exists.resize(in.size());
          filters[k]->Process(inputs[k]->data(), pair[k].values.data(), pair[k].exists.data(), 43);
        }
        const std::int32_t* ins[2] = {in.data() + 43, negated.data() + 43};
        std::int32_t* outs[2] = {pair[0].values.data() + 43, pair[1].values.data() + 43};
        std::uint8_t* exists[2] = {pair[0].exists.data() + 43, pair[1].exists.data() + 43};
        filters[0]->ProcessSideBySide(filters, 2, ins, outs, exists, static_cast<std::int32_t>(in.size()) - 43);
        pair[0].logs.push_back(first->LogStr());
        pair[1].logs.push_back(other->LogStr());
        ExpectSameRun(pair[0], want, std::string(c.name) + " side by side, second input " + std::to_string(second));
        ExpectSameRun(pair[1], wantNegated, std::string(c.name) + " side by side, negated");
      }
    }
}

TEST(FilterBlocks, NotchCutInTimeKeepsOnlyLanesThatMetTheChannelsState) {
  // Each case runs one block through the lanes cut in time and checks the part it claims against
  // the per-sample notch: every output, and the state it reports (a second run from that state
  // must go on as the per-sample notch does). How much it claims shows which lanes it refused:
  // none (an ECG-like block), those from a lane whose short warm-up missed the channel's state
  // (noise, and a warm-up of three samples), those from a lane whose values
  // leave the lanes' range, or everything (a state already outside that range).
  std::mt19937 rng(11);
  const auto ecg = [&](std::size_t aCount) {
    std::vector<std::int32_t> v(aCount);
    for (std::size_t i = 0; i < aCount; ++i)
      v[i] = static_cast<std::int32_t>(900 * std::sin(i * 0.05) + (i % 250 < 8 ? 1500 : 0) + 200 * std::sin(i * 1.2566) +
                                       static_cast<double>(rng() % 41) - 20);
    return v;
  };
  const auto noise = [&](std::size_t aCount) {
    std::vector<std::int32_t> v(aCount);
    for (auto& x : v) x = static_cast<std::int32_t>(rng() % 400001) - 200000;
    return v;
  };
  enum TClaim { clAll, clSome, clNone };
  struct Case {
    std::string name;
    std::vector<std::int32_t> in;
    std::int32_t speculation;
    bool bigState;  // start from a state beyond the lanes' range
    TClaim claim;
  };
  std::vector<std::int32_t> spike = ecg(8192);
  spike[6000] = 1 << 23;  // inside a later lane's stretch
  const std::vector<Case> cases = {
      {"ECG-like", ecg(8192), 256, false, clAll},
      {"noise, a warm-up of 3", noise(8192), 3, false, clSome},
      {"a value beyond 2^22", spike, 256, false, clSome},
      {"a state beyond 2^22", ecg(8192), 256, true, clNone},
  };
  for (const Case& c : cases)
    for (const int lanes : {4, 8, 16}) {
      SCOPED_TRACE(c.name + ", " + std::to_string(lanes) + " lanes");
      TFilter50f250::TSection first{}, second{};
      if (c.bigState) first.r1 = 1 << 24;
      const auto count = static_cast<std::int32_t>(c.in.size());
      std::vector<std::int32_t> out(c.in.size(), -77);
      const std::int32_t done = NotchCutInTime(first, second, c.in.data(), out.data(), count, lanes, c.speculation);
      const int used = std::min(lanes, NotchWidestLanes());
      const std::int32_t whole = count - (count - c.speculation) % used;
      EXPECT_EQ(done == whole ? clAll : done == 0 ? clNone : clSome, c.claim) << done << " of " << whole;
      if (done == 0) continue;
      TFilter50f250 reference;
      std::vector<std::int32_t> want(c.in.size());
      std::vector<std::uint8_t> exists(c.in.size());
      for (std::size_t i = 0; i < c.in.size(); ++i) {
        bool e = false;
        reference.Add(c.in[i], want[i], e);
      }
      for (std::int32_t i = 0; i < done; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)]) << "at " << i;
      EXPECT_EQ(out[static_cast<std::size_t>(done) - 1 + (done < count ? 1 : 0)] == -77, done < count);
      // From the reported state on: lane 0 of a second run gives the per-sample outputs.
      if (count - done < 2) continue;
      std::vector<std::int32_t> rest(out.size() - static_cast<std::size_t>(done));
      const std::int32_t more = NotchCutInTime(first, second, c.in.data() + done, rest.data(),
                                               static_cast<std::int32_t>(rest.size()), 4, 0);
      for (std::int32_t i = 0; i < std::min<std::int32_t>(more, 64); ++i)
        ASSERT_EQ(rest[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(done + i)]) << "resumed at " << i;
    }
}
