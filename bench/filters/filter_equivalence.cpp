// One-off check, not part of the test suite: the filters' block and per-sample paths against the
// long-hand forms they replaced (kept below as they were), over many random and boundary samples.
// Every output and its existence must agree; the first difference is printed and the program
// fails. Usage: filter_equivalence [total samples per filter, default 10^9] [threads]
//
// The side-by-side forms are checked the same way, and the notch's long blocks (cut in time in
// lanes) over long blocks of samples near the 16-bit range. It also reports how often a double-precision
// baseline state would round differently from the extended one it keeps (the reason the state
// stays extended).

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/Rings.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/FIRFilter.h"

using namespace vl;

namespace {

// ---- the long-hand forms ----

template <typename TState>
class TOldBaseline {
 public:
  explicit TOldBaseline(std::int32_t aThreshold) : fThreshold(aThreshold) {}
  bool Add(std::int32_t aValue, std::int32_t& aRes) {
    if (++fInd < 22) return false;
    fInd = 22;
    const TState y = static_cast<TState>(static_cast<std::int64_t>(aValue) - fA) + fB * static_cast<TState>(fT);
    fB = y;
    const TState rounded = std::nearbyint(y);
    std::int32_t entering;
    if (std::fabs(rounded) > fThreshold) {
      fT = 0.92f;
      entering = rounded > 0 ? fThreshold : -fThreshold;
    } else {
      fT = 0.999f;
      entering = static_cast<std::int32_t>(rounded);
    }
    fRes.Add(entering);
    aRes = fRes.GetItem(fRes.GetCurLenth() - 1);
    fA = aValue;
    return true;
  }

 private:
  float fT = 0.999f;
  std::int32_t fA = 0;
  TState fB = 0;
  std::int32_t fThreshold;
  std::int32_t fInd = 0;
  TShiftRegister<std::int32_t> fRes{22};
};

class TOldNotch {
 public:
  TOldNotch() {
    for (auto* ring : {&fA, &fB, &fC, &fD}) {
      ring->Create(2);
      ring->Fill(0);
    }
  }
  std::int32_t Add(std::int32_t aValue) {
    std::int64_t r1 = 0, r2 = 0;
    const std::int64_t u = Section(aValue, fA, fB, r1);
    const std::int64_t out = Section(u, fC, fD, r2);
    fA.Add(aValue);
    fB.Add(r1);
    fC.Add(u);
    fD.Add(r2);
    return SaturateSample(out);
  }

 private:
  static std::int64_t Section(std::int64_t s, const TCircBuffer<std::int64_t>& inputs,
                              const TCircBuffer<std::int64_t>& resonator, std::int64_t& aR) {
    const std::int64_t s2 = inputs.At(inputs.Ind() - 1);
    const std::int64_t r1 = resonator.At(resonator.Ind());
    const std::int64_t r2 = resonator.At(resonator.Ind() - 1);
    aR = (s - s2) + (-59 * r1) / 256 + (200 * (r1 - r2)) / 256;
    return s - (28 * aR) / 256;
  }
  TCircBuffer<std::int64_t> fA, fB, fC, fD;
};

// The FIR filter's per-sample form over a tap table (history size (width - 1) * selection + 1).
class TOldFir {
 public:
  explicit TOldFir(const ThvFilterRec& aRec) : fRec(aRec) { fBuff.Create(Size()); }
  bool Add(std::int32_t aValue, std::int32_t& aRes) {
    const std::int64_t newest = fBuff.Add(aValue);
    const bool exists = fBuff.GetCurLenth() > Size() / 2;
    const std::int64_t centre = newest - ((fRec.rWidth - 1) / 2) * fRec.rSelection;
    if (!fBuff.IsFull()) {
      aRes = centre >= 0 ? fBuff.At(centre) : aValue;
      return exists;
    }
    std::int64_t sum = 0;
    const std::int64_t first = newest - (fRec.rWidth - 1) * fRec.rSelection;
    for (std::int32_t i = 0; i < fRec.rWidth; ++i) {
      const std::int32_t sample = fBuff.At(first + static_cast<std::int64_t>(i) * fRec.rSelection);
      if (sample == cMissingSample) {
        aRes = cMissingSample;
        return exists;
      }
      sum += static_cast<std::int64_t>(fRec.rData[static_cast<std::size_t>(i)]) * sample;
    }
    aRes = SaturateSample(sum / fRec.rWeight);
    return exists;
  }

 private:
  std::int32_t Size() const { return (fRec.rWidth - 1) * fRec.rSelection + 1; }
  const ThvFilterRec& fRec;
  TCircBuffer<std::int32_t> fBuff;
};

// A second tap table: spaced taps and a weight that is no power of two.
struct TSpacedFilter : TFIRFilter {
  static const ThvFilterRec cRec;
  TSpacedFilter() : TFIRFilter(&cRec) {}
};
const ThvFilterRec TSpacedFilter::cRec{5, -7, 3, {3, -2, 9, -2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// Spaced taps at the ends of the 16-bit range and a power-of-two weight (the double-precision
// block form).
struct TWideTapFilter : TFIRFilter {
  static const ThvFilterRec cRec;
  TWideTapFilter() : TFIRFilter(&cRec) {}
};
const ThvFilterRec TWideTapFilter::cRec{16, 16, 2, {32767, -32768, 5, 1, -32768, 32767, -32768, 32767, 7, -3, 32767,
                                                    32767, -32768, -32768, 2, 1}};

// ---- the samples ----

// Runs of a few kinds: ECG-like 16-bit values, full 32-bit noise, the extremes, values around
// the baseline clamps, steps between far levels, constants, and 32767 (for the FIR filters).
class TSource {
 public:
  // aNarrow: only the kinds that stay near the 16-bit range (ECG-like, around the clamps, with
  // gaps), where the notch runs four channels per step.
  explicit TSource(std::uint64_t aSeed, bool aNarrow = false) : fRng(aSeed), fNarrow(aNarrow) {}
  std::int32_t Next() {
    if (fLeft == 0) {
      const int narrowKinds[] = {0, 3, 6};
      fKind = fNarrow ? narrowKinds[fRng() % 3] : static_cast<int>(fRng() % 7);
      fLeft = 1 + static_cast<std::int64_t>(fRng() % 5000);
      fLevel = static_cast<std::int32_t>(fRng());
    }
    --fLeft;
    constexpr std::int32_t cMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t cMin = std::numeric_limits<std::int32_t>::min();
    switch (fKind) {
      case 0: return static_cast<std::int16_t>(fRng());
      case 1: return static_cast<std::int32_t>(fRng());
      case 2: {
        const std::int32_t edges[] = {cMax, cMin, 0, cMax - 1, cMin + 1, 1, -1};
        return edges[fRng() % 7];
      }
      case 3: {
        const std::int32_t clamps[] = {3000, 6000, 42000};
        const std::int32_t c = clamps[fRng() % 3];
        return static_cast<std::int32_t>((fRng() % 2 ? c : -c) + static_cast<std::int32_t>(fRng() % 5) - 2);
      }
      case 4: return fRng() % 100 == 0 ? -fLevel / 3 : fLevel;
      case 5: return fLevel;
      default: return fRng() % 50 == 0 ? cMissingSample : static_cast<std::int16_t>(fRng() % 4000 - 2000);
    }
  }
  std::uint32_t Rand() { return static_cast<std::uint32_t>(fRng()); }

 private:
  std::mt19937_64 fRng;
  bool fNarrow;
  int fKind = 0;
  std::int64_t fLeft = 0;
  std::int32_t fLevel = 0;
};

std::mutex gPrint;
std::atomic<bool> gFailed{false};
std::atomic<std::int64_t> gDoubleDiffers{0};

void Fail(const char* aWhat, std::int64_t aAt, std::int32_t aInput, std::int32_t aGot, std::int32_t aWant) {
  std::lock_guard<std::mutex> lock(gPrint);
  std::printf("DIFFERENT %s at sample %" PRId64 ": input %d, got %d, expected %d\n", aWhat, aAt, aInput, aGot, aWant);
  gFailed = true;
}

// One stream: the new filter fed per sample and (a twin) in random blocks, against the old form.
template <typename TNew, typename TOld, typename TOldAdd>
void Compare(const char* aName, std::uint64_t aSeed, std::int64_t aCount, TOldAdd aOldAdd, std::uint32_t aMaxBlock = 3000,
             bool aNarrow = false) {
  TSource source(aSeed, aNarrow);
  TNew perSample, block;
  TOld old = TOld();
  std::vector<std::int32_t> in, out;
  std::vector<std::uint8_t> exists;
  std::vector<std::int32_t> want;
  std::vector<std::uint8_t> wantExists;
  for (std::int64_t done = 0; done < aCount && !gFailed;) {
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(source.Rand() % aMaxBlock, aCount - done));
    in.resize(static_cast<std::size_t>(n));
    want.resize(in.size());
    wantExists.resize(in.size());
    for (auto& v : in) v = source.Next();
    for (std::int32_t i = 0; i < n; ++i) {
      std::int32_t res = in[static_cast<std::size_t>(i)];
      wantExists[static_cast<std::size_t>(i)] = aOldAdd(old, in[static_cast<std::size_t>(i)], res) ? 1 : 0;
      want[static_cast<std::size_t>(i)] = res;
      std::int32_t got = in[static_cast<std::size_t>(i)];
      bool gotExists = false;
      perSample.Add(in[static_cast<std::size_t>(i)], got, gotExists);
      if (got != res || gotExists != (wantExists[static_cast<std::size_t>(i)] != 0))
        return Fail(aName, done + i, in[static_cast<std::size_t>(i)], got, res);
    }
    out.assign(in.begin(), in.end());
    exists.resize(in.size());
    block.Process(out.data(), out.data(), exists.data(), n);  // in place, as a chain runs it
    for (std::int32_t i = 0; i < n; ++i)
      if (out[static_cast<std::size_t>(i)] != want[static_cast<std::size_t>(i)] ||
          exists[static_cast<std::size_t>(i)] != wantExists[static_cast<std::size_t>(i)])
        return Fail(aName, done + i, in[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(i)],
                    want[static_cast<std::size_t>(i)]);
    done += n;
  }
}

// Five new filters side by side (ProcessSideBySide: a group of four and one more for the notch,
// two pairs and one more for the baseline), each on its own stream in random blocks (the same
// block lengths for all, as a decorator runs them), against the old form of each.
template <typename TNew, typename TOld, typename TOldAdd>
void CompareSideBySide(const char* aName, std::uint64_t aSeed, std::int64_t aCount, TOldAdd aOldAdd,
                       bool aNarrow = false) {
  constexpr int cMembers = 5;
  std::vector<TSource> sources;
  std::vector<TNew> filters(cMembers);
  std::vector<TOld> olds(cMembers);
  std::vector<TFilter*> group;
  for (int k = 0; k < cMembers; ++k) {
    sources.emplace_back(aSeed * 31 + static_cast<std::uint64_t>(k), aNarrow);
    group.push_back(&filters[static_cast<std::size_t>(k)]);
  }
  std::vector<std::vector<std::int32_t>> in(cMembers), out(cMembers);
  std::vector<std::vector<std::uint8_t>> exists(cMembers);
  std::vector<const std::int32_t*> ins(cMembers);
  std::vector<std::int32_t*> outs(cMembers);
  std::vector<std::uint8_t*> existsOf(cMembers);
  for (std::int64_t done = 0; done < aCount && !gFailed;) {
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(sources[0].Rand() % 3000, aCount - done));
    for (int k = 0; k < cMembers; ++k) {
      const auto m = static_cast<std::size_t>(k);
      in[m].resize(static_cast<std::size_t>(n));
      for (auto& v : in[m]) v = sources[m].Next();
      out[m] = in[m];
      exists[m].resize(in[m].size());
      ins[m] = out[m].data();  // in place, as a chain runs it
      outs[m] = out[m].data();
      existsOf[m] = exists[m].data();
    }
    group[0]->ProcessSideBySide(group.data(), cMembers, ins.data(), outs.data(), existsOf.data(), n);
    for (int k = 0; k < cMembers; ++k) {
      const auto m = static_cast<std::size_t>(k);
      for (std::int32_t i = 0; i < n; ++i) {
        const auto at = static_cast<std::size_t>(i);
        std::int32_t res = in[m][at];
        const bool wantExists = aOldAdd(olds[m], in[m][at], res);
        if (out[m][at] != res || (exists[m][at] != 0) != wantExists)
          return Fail(aName, done + i, in[m][at], out[m][at], res);
      }
    }
    done += n;
  }
}

// How often a double state rounds differently from the extended one on ECG-like input.
void CountDoubleDifferences(std::uint64_t aSeed, std::int64_t aCount) {
  TSource source(aSeed);
  TOldBaseline<long double> extended(42000);
  TOldBaseline<double> plain(42000);
  std::int64_t differs = 0;
  for (std::int64_t i = 0; i < aCount; ++i) {
    const std::int32_t v = static_cast<std::int16_t>(source.Rand() % 8000 - 4000);
    std::int32_t a = 0, b = 0;
    extended.Add(v, a);
    plain.Add(v, b);
    differs += a != b;
  }
  gDoubleDiffers += differs;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t total = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 1000000000LL;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 6;
  const std::int64_t each = total / threads;
  auto run = [&](auto aJob) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { aJob(static_cast<std::uint64_t>(t) * 7919 + 1); });
    for (auto& th : pool) th.join();
  };
  const auto baselineAdd = [](auto& aOld, std::int32_t aValue, std::int32_t& aRes) { return aOld.Add(aValue, aRes); };
  struct TOld6000 : TOldBaseline<long double> { TOld6000() : TOldBaseline(6000) {} };
  struct TOld3000 : TOldBaseline<long double> { TOld3000() : TOldBaseline(3000) {} };
  struct TOld42000 : TOldBaseline<long double> { TOld42000() : TOldBaseline(42000) {} };
  struct TOld250 : TOldFir { TOld250() : TOldFir(TFilter250::cFilterRec) {} };
  struct TOldSpaced : TOldFir { TOldSpaced() : TOldFir(TSpacedFilter::cRec) {} };
  struct TOldWide : TOldFir { TOldWide() : TOldFir(TWideTapFilter::cRec) {} };
  const auto notchAdd = [](TOldNotch& aOld, std::int32_t aValue, std::int32_t& aRes) {
    aRes = aOld.Add(aValue);
    return true;
  };
  const auto firAdd = [](auto& aOld, std::int32_t aValue, std::int32_t& aRes) { return aOld.Add(aValue, aRes); };

  run([&](std::uint64_t s) { Compare<TBaselineFilter, TOld6000>("baseline 6000", s, each / 3, baselineAdd); });
  run([&](std::uint64_t s) { Compare<TBaselineFilter3000, TOld3000>("baseline 3000", s, each / 3, baselineAdd); });
  run([&](std::uint64_t s) { Compare<TBaselineFilter42000, TOld42000>("baseline 42000", s, each / 3, baselineAdd); });
  std::printf("baseline: %" PRId64 " samples compared\n", each / 3 * 3 * threads);
  run([&](std::uint64_t s) { Compare<TFilter50f250, TOldNotch>("notch", s, each, notchAdd); });
  // Long blocks of samples that stay near the 16-bit range: the notch runs them in lanes cut in time.
  run([&](std::uint64_t s) { Compare<TFilter50f250, TOldNotch>("notch, long narrow blocks", s + 5, each, notchAdd, 40000, true); });
  std::printf("notch: %" PRId64 " samples compared\n", 2 * each * threads);
  run([&](std::uint64_t s) { Compare<TFilter250, TOld250>("low-pass", s, each / 3, firAdd); });
  run([&](std::uint64_t s) { Compare<TSpacedFilter, TOldSpaced>("spaced taps", s, each / 3, firAdd); });
  run([&](std::uint64_t s) { Compare<TWideTapFilter, TOldWide>("wide taps", s, each / 3, firAdd); });
  std::printf("FIR: %" PRId64 " samples compared\n", each / 3 * 3 * threads);
  run([&](std::uint64_t s) { CompareSideBySide<TFilter50f250, TOldNotch>("notch side by side", s, each / 10, notchAdd); });
  run([&](std::uint64_t s) {
    CompareSideBySide<TFilter50f250, TOldNotch>("notch side by side, narrow", s, each / 10, notchAdd, true);
  });
  run([&](std::uint64_t s) {
    CompareSideBySide<TBaselineFilter42000, TOld42000>("baseline side by side", s, each / 10, baselineAdd);
  });
  run([&](std::uint64_t s) { CompareSideBySide<TBaselineFilter, TOld6000>("baseline 6000 side by side", s, each / 10, baselineAdd); });
  std::printf("side by side: %" PRId64 " notch and %" PRId64 " baseline samples compared\n", each / 5 * 5 * threads,
              each / 10 * 2 * 5 * threads);
  run([&](std::uint64_t s) { CountDoubleDifferences(s + 99, each / 10); });
  std::printf("a double baseline state would round %" PRId64 " of %" PRId64 " ECG-like outputs differently\n",
              gDoubleDiffers.load(), each / 10 * threads);
  std::puts(gFailed ? "FAILED" : "all outputs identical");
  return gFailed ? 1 : 0;
}
