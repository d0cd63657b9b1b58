// Throughput of each filter and of the whole chain, per sample (Add), by blocks (Process) and
// four channels side by side (ProcessSideBySide), of plain C loops of the notch's and the
// low-pass's arithmetic (plain_loops.c, the anchors of the block paths), and the cost of one 10-second 12-channel screen request through the filtering decorator:
// unfiltered, filtered from cold (nothing kept), the same window again once it was filtered (its
// values come from the kept pieces), and a scroll by one screen (a new screen resumed from the
// kept states: one screen of filtering). The screen requests read a generated 12-channel record file (ADPCM), as
// the signal editor does, and the same samples held in memory; the unfiltered and cold requests
// also read the file through a reader opened anew for each (nothing decoded yet).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <unistd.h>
#include <vector>

#include "recordings/EcgSignalMemory.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "bench/filters/plain_loops.h"
#include "tools/vltool/GenRecording.h"

using namespace vl;

namespace {

TIntegerArray Samples(std::size_t aLength, unsigned aSeed) {
  std::mt19937 rng(aSeed);
  std::normal_distribution<double> noise(0.0, 30.0);
  TIntegerArray out(aLength);
  for (std::size_t i = 0; i < aLength; ++i)
    out[i] = static_cast<std::int32_t>(1000 + 400 * std::sin(i * 0.05) + noise(rng));
  return out;
}

using TMaker = std::function<std::unique_ptr<TFilter>()>;

std::unique_ptr<TFilter> ThreeFilters() {
  auto chain = std::make_unique<TMultiFilter>();
  chain->AddFilter(std::make_unique<TFilter50f250>());
  chain->AddFilter(std::make_unique<TFilter250>());
  chain->AddFilter(std::make_unique<TBaselineFilter42000>());
  return chain;
}

const TMaker cBaseline = [] { return std::make_unique<TBaselineFilter42000>(); };
const TMaker cLowPass = [] { return std::make_unique<TFilter250>(); };
const TMaker cNotch = [] { return std::make_unique<TFilter50f250>(); };
const TMaker cMovingMean = [] { return std::make_unique<TFilterRectangleInt>(500, true); };
const TMaker cChain = ThreeFilters;

void RunAdd(benchmark::State& aState, const TMaker& aMake) {
  const TIntegerArray in = Samples(1 << 16, 1);
  auto filter = aMake();
  std::int32_t res = 0;
  bool exists = false;
  for (auto _ : aState) {
    for (std::int32_t v : in) filter->Add(v, res, exists);
    benchmark::DoNotOptimize(res);
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(in.size()));
}

void RunBlock(benchmark::State& aState, const TMaker& aMake) {
  const TIntegerArray in = Samples(1 << 16, 1);
  TIntegerArray out(in.size());
  std::vector<std::uint8_t> exists(in.size());
  auto filter = aMake();
  const auto block = static_cast<std::int32_t>(aState.range(0));
  for (auto _ : aState) {
    for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block))
      filter->Process(in.data() + at, out.data() + at, exists.data() + at, block);
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(in.size()));
}

// The plain C loops of the same arithmetic over the same samples, the anchors of the block paths.
// Before timing, their outputs are checked against the filter's own.
void RunPlainNotch(benchmark::State& aState) {
  const TIntegerArray in = Samples(1 << 16, 1);
  TIntegerArray out(in.size()), ours(in.size());
  std::vector<std::uint8_t> exists(in.size());
  const auto block = static_cast<std::int32_t>(aState.range(0));
  TFilter50f250 notch;
  notch.Process(in.data(), ours.data(), exists.data(), static_cast<std::int32_t>(in.size()));
  TPlainNotchSection first{}, second{};
  PlainNotch(&first, &second, in.data(), out.data(), static_cast<std::int32_t>(in.size()));
  if (out != ours) aState.SkipWithError("the plain notch differs from the filter");
  for (auto _ : aState) {
    for (std::size_t at = 0; at < in.size(); at += static_cast<std::size_t>(block))
      PlainNotch(&first, &second, in.data() + at, out.data() + at, block);
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(in.size()));
}

// range(1): 1 with the look for gaps (the same outputs for any samples), 0 without (the same
// outputs for these samples, which have none).
void RunPlainLowPass(benchmark::State& aState) {
  const TIntegerArray in = Samples(1 << 16, 1);
  const bool gaps = aState.range(1) == 1;
  const auto plain = gaps ? PlainLowPass : PlainLowPassNoGaps;
  TIntegerArray out(in.size()), ours(in.size());
  std::vector<std::uint8_t> exists(in.size());
  const auto count = static_cast<std::int32_t>(in.size()) - 12;  // full windows
  {
    TIntegerArray checked = in;
    if (gaps) checked[1000] = cMissingSample;  // the check covers a gap too
    TFilter250 lowPass;
    lowPass.Process(checked.data(), ours.data(), exists.data(), static_cast<std::int32_t>(checked.size()));
    plain(checked.data(), out.data(), count);
    if (!std::equal(out.begin(), out.begin() + count, ours.begin() + 12))
      aState.SkipWithError("the plain low-pass differs from the filter");
  }
  const auto block = static_cast<std::int32_t>(aState.range(0));
  for (auto _ : aState) {
    for (std::int32_t at = 0; at < count; at += block) plain(in.data() + at, out.data() + at, std::min(block, count - at));
    benchmark::DoNotOptimize(out.data());
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(count));
}

// aState.range(1) filters of one kind side by side, each over its own samples.
void RunSideBySide(benchmark::State& aState, const TMaker& aMake) {
  const auto members = static_cast<std::size_t>(aState.range(1));
  std::vector<TIntegerArray> in;
  std::vector<TIntegerArray> out(members, TIntegerArray(1 << 16));
  std::vector<std::vector<std::uint8_t>> exists(members, std::vector<std::uint8_t>(1 << 16));
  std::vector<std::unique_ptr<TFilter>> filters;
  std::vector<TFilter*> group;
  for (std::size_t k = 0; k < members; ++k) {
    in.push_back(Samples(1 << 16, static_cast<unsigned>(k + 1)));
    filters.push_back(aMake());
    group.push_back(filters.back().get());
  }
  const auto block = static_cast<std::int32_t>(aState.range(0));
  std::vector<const std::int32_t*> ins(members);
  std::vector<std::int32_t*> outs(members);
  std::vector<std::uint8_t*> existsOf(members);
  for (auto _ : aState) {
    for (std::size_t at = 0; at < in[0].size(); at += static_cast<std::size_t>(block)) {
      for (std::size_t k = 0; k < members; ++k) {
        ins[k] = in[k].data() + at;
        outs[k] = out[k].data() + at;
        existsOf[k] = exists[k].data() + at;
      }
      group[0]->ProcessSideBySide(group.data(), static_cast<std::int32_t>(members), ins.data(), outs.data(),
                                  existsOf.data(), block);
    }
    benchmark::DoNotOptimize(out[0].data());
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(members * in[0].size()));
}

// One 12-channel recording of ten minutes, as a record file and in memory.
struct TScreenSources {
  std::string path;
  std::unique_ptr<TKvfcRecordFile> file;
  std::unique_ptr<TEcgSignalMemory> memory;

  TScreenSources() {
    path = (std::filesystem::temp_directory_path() / ("bench_filters_" + std::to_string(::getpid()) + ".kvf")).string();
    vltool::TGenOptions o;
    o.Layout = "mono12-adpcm";
    o.Seconds = 600;
    o.KeepSamples = false;
    vltool::GenerateRecording(o, path);
    file = std::make_unique<TKvfcRecordFile>(path, TRecordFileMode::rfmRead);
    std::vector<TIntegerArray> channels;
    for (std::int32_t c = 0; c < file->EcgChannelCount(); ++c)
      channels.push_back(file->GetEcgChannelBuf(c, 0, file->EcgLength()));
    memory = std::make_unique<TEcgSignalMemory>(std::move(channels));
  }
  ~TScreenSources() {
    file.reset();
    std::filesystem::remove(path);
  }
  TEcgSignal& Source(std::int64_t aKind) { return aKind == 0 ? static_cast<TEcgSignal&>(*file) : *memory; }
  // The record file opened anew: nothing of it decoded or cached by its reader yet.
  std::unique_ptr<TKvfcRecordFile> FreshFile() const {
    return std::make_unique<TKvfcRecordFile>(path, TRecordFileMode::rfmRead);
  }
};

TScreenSources& Sources() {
  static TScreenSources sources;
  return sources;
}

// smColdTogether: cold, the twelve channels filtered side by side first (as the signal editor asks).
// The scrolls ask the next screen each time: one channel after another (smScroll), the twelve
// named first as the signal editor names a page's channels (smScrollTogether), or unfiltered, the
// anchor of both (smUnfilteredScroll). smColdSpanUnfiltered reads, unfiltered, every source sample
// a cold filtered request must read (its section's pre-roll and checkpoint up to the screen's end
// and the chain's delay): the floor of a cold request, whatever its filtering costs.
enum TScreenMode {
  smUnfiltered, smCold, smColdTogether, smWarm, smScroll, smScrollTogether, smUnfilteredScroll, smColdSpanUnfiltered
};

constexpr std::int32_t cScreen = 250 * 10;
constexpr std::int32_t cScreenStart = 250 * 300;

// range(0): 0 record file (one reader throughout, so its decoded blocks stay cached), 1 memory,
// 2 the record file opened anew for each request (outside the timing): the first look at a place.
void ScreenRequest(benchmark::State& aState, TScreenMode aMode) {
  const bool fresh = aState.range(0) == 2;
  std::unique_ptr<TKvfcRecordFile> reader = fresh ? Sources().FreshFile() : nullptr;
  TEcgSignal& source = fresh ? *reader : Sources().Source(aState.range(0));
  TEcgSignalFilter filter;
  filter.SetEcgSignal(&source);
  const bool scroll = aMode == smScroll || aMode == smScrollTogether || aMode == smUnfilteredScroll;
  if (aMode != smUnfiltered && aMode != smUnfilteredScroll && aMode != smColdSpanUnfiltered) {
    filter.IncludeFilter(&TFilter50f250::Class);
    filter.IncludeFilter(&TFilter250::Class);
    filter.IncludeFilter(&TBaselineFilter42000::Class);
  }
  const std::int32_t channels = source.EcgChannelCount();
  std::vector<std::int32_t> all(static_cast<std::size_t>(channels));
  for (std::int32_t c = 0; c < channels; ++c) all[static_cast<std::size_t>(c)] = c;
  std::int32_t start = cScreenStart;
  const auto chain = ThreeFilters();
  const std::int32_t sectionStart = start / TEcgSignalFilter::cSectionLength * TEcgSignalFilter::cSectionLength;
  const std::int32_t spanFrom = std::max(0, sectionStart - (chain->WarmUp() - chain->Delay()));
  const std::int32_t spanLength = start + cScreen + chain->Delay() - spanFrom;
  if (aMode == smWarm)
    for (std::int32_t c = 0; c < channels; ++c) filter.GetEcgChannelBuf(c, start, cScreen);
  for (auto _ : aState) {
    if (fresh) {
      aState.PauseTiming();
      filter.SetEcgSignal(nullptr);
      reader = Sources().FreshFile();
      filter.SetEcgSignal(reader.get());
      aState.ResumeTiming();
    }
    if (aMode == smCold || aMode == smColdTogether) filter.DropResumePoints();
    if (aMode == smColdTogether || aMode == smScrollTogether) filter.PrepareEcgChannels(all, start, cScreen);
    if (aMode == smColdSpanUnfiltered) {
      for (std::int32_t c = 0; c < channels; ++c) benchmark::DoNotOptimize(filter.GetEcgChannelBuf(c, spanFrom, spanLength));
      continue;
    }
    for (std::int32_t c = 0; c < channels; ++c) benchmark::DoNotOptimize(filter.GetEcgChannelBuf(c, start, cScreen));
    if (scroll) {
      start += cScreen;
      if (start + cScreen > source.EcgLength()) {
        start = cScreenStart;
        aState.PauseTiming();
        filter.DropResumePoints();
        for (std::int32_t c = 0; c < channels; ++c) filter.GetEcgChannelBuf(c, start, cScreen);
        aState.ResumeTiming();
      }
    }
  }
  aState.SetItemsProcessed(aState.iterations() * channels * cScreen);
}

}  // namespace

BENCHMARK_CAPTURE(RunAdd, Baseline, cBaseline);
BENCHMARK_CAPTURE(RunAdd, LowPass, cLowPass);
BENCHMARK_CAPTURE(RunAdd, Notch, cNotch);
BENCHMARK_CAPTURE(RunAdd, MovingMean, cMovingMean);
BENCHMARK_CAPTURE(RunAdd, WholeChain, cChain);
BENCHMARK_CAPTURE(RunBlock, Baseline, cBaseline)->Arg(4096);
BENCHMARK_CAPTURE(RunBlock, LowPass, cLowPass)->Arg(4096);
BENCHMARK_CAPTURE(RunBlock, Notch, cNotch)->Arg(4096);
BENCHMARK_CAPTURE(RunBlock, MovingMean, cMovingMean)->Arg(4096);
BENCHMARK(RunPlainNotch)->Arg(4096);
BENCHMARK(RunPlainLowPass)->Args({4096, 1})->Args({4096, 0});
BENCHMARK_CAPTURE(RunBlock, WholeChain, cChain)->Arg(256)->Arg(4096);
BENCHMARK_CAPTURE(RunSideBySide, Baseline, cBaseline)->Args({4096, 4});
BENCHMARK_CAPTURE(RunSideBySide, Notch, cNotch)->Args({4096, 4});
BENCHMARK_CAPTURE(RunSideBySide, WholeChain, cChain)->Args({4096, 4});
BENCHMARK_CAPTURE(ScreenRequest, Unfiltered, smUnfiltered)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(ScreenRequest, FilteredCold, smCold)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(ScreenRequest, FilteredColdTogether, smColdTogether)->Arg(0)->Arg(1)->Arg(2)->UseRealTime();
BENCHMARK_CAPTURE(ScreenRequest, ColdSpanUnfiltered, smColdSpanUnfiltered)->Arg(2);
BENCHMARK_CAPTURE(ScreenRequest, FilteredWarm, smWarm)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(ScreenRequest, FilteredScroll, smScroll)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(ScreenRequest, FilteredScrollTogether, smScrollTogether)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(ScreenRequest, UnfilteredScroll, smUnfilteredScroll)->Arg(0)->Arg(1);
