// Throughput of each filter and of the whole chain, and the cost of one 12-channel screen
// request through the filtering decorator (10 s at 250 Hz, with the chains' warm-up).

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "recordings/EcgSignalMemory.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"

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

void RunFilter(benchmark::State& aState, const std::function<std::unique_ptr<TFilter>()>& aMake) {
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

void BM_Baseline(benchmark::State& s) { RunFilter(s, [] { return std::make_unique<TBaselineFilter>(); }); }
void BM_LowPass(benchmark::State& s) { RunFilter(s, [] { return std::make_unique<TFilter250>(); }); }
void BM_Notch(benchmark::State& s) { RunFilter(s, [] { return std::make_unique<TFilter50f250>(); }); }
void BM_MovingMean(benchmark::State& s) {
  RunFilter(s, [] { return std::make_unique<TFilterRectangleInt>(500, true); });
}
void BM_WholeChain(benchmark::State& s) {
  RunFilter(s, [] {
    auto chain = std::make_unique<TMultiFilter>();
    chain->AddFilter(std::make_unique<TFilter50f250>());
    chain->AddFilter(std::make_unique<TFilter250>());
    chain->AddFilter(std::make_unique<TBaselineFilter42000>());
    return chain;
  });
}

void BM_ScreenRequest12Channels(benchmark::State& aState) {
  std::vector<TIntegerArray> channels;
  for (unsigned c = 0; c < 12; ++c) channels.push_back(Samples(250 * 600, c));
  TEcgSignalMemory source(std::move(channels));
  TEcgSignalFilter filter;
  filter.SetEcgSignal(&source);
  filter.IncludeFilter(&TFilter50f250::Class);
  filter.IncludeFilter(&TFilter250::Class);
  filter.IncludeFilter(&TBaselineFilter42000::Class);
  const std::int32_t start = 250 * 300;
  const std::int32_t length = 250 * 10;
  for (auto _ : aState)
    for (std::int32_t c = 0; c < 12; ++c) benchmark::DoNotOptimize(filter.GetEcgChannelBuf(c, start, length));
  aState.SetItemsProcessed(aState.iterations() * 12 * length);
}

}  // namespace

BENCHMARK(BM_Baseline);
BENCHMARK(BM_LowPass);
BENCHMARK(BM_Notch);
BENCHMARK(BM_MovingMean);
BENCHMARK(BM_WholeChain);
BENCHMARK(BM_ScreenRequest12Channels);
