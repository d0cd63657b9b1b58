// THrvProcessor::Process on RR lists of 24,000, 48,000 and 96,000 intervals (96,000 is about a
// day), the same lists as bench/analysis/compare_hrv.py gives its numpy anchor: the growth with
// the list's length (the autocovariance's lags are a quarter of the list, so it is quadratic by
// definition) and the time beside the anchor.
//
// bench_hrv --rr-out DIR writes the lists as rr<N>.txt (one interval per line) and exits.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "station/analysis/HrvProcessor.h"

namespace {

// A day's rhythm: a slow swing, breathing, noise and one ectopic interval in a hundred.
std::vector<std::int32_t> RrList(std::int32_t aCount) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 20);
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<std::int32_t> out(static_cast<std::size_t>(aCount));
  for (std::int32_t i = 0; i < aCount; ++i) {
    double rr = 800 + 60 * std::sin(i * 2 * M_PI / 5000) + 25 * std::sin(i * 0.3) + noise(rng);
    if (uniform(rng) < 0.01) rr *= uniform(rng) < 0.5 ? 0.6 : 1.6;
    out[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(rr));
  }
  return out;
}

constexpr std::int32_t cSizes[] = {24000, 48000, 96000};

void BM_HrvProcess(benchmark::State& aState) {
  const std::vector<std::int32_t> list = RrList(static_cast<std::int32_t>(aState.range(0)));
  for (auto _ : aState) {
    vl::THrvProcessor hrv;
    hrv.SetRrList(list);
    hrv.Process();
    benchmark::DoNotOptimize(hrv.Res().TP);
  }
  aState.SetLabel(std::to_string(list.size()) + " intervals");
}
BENCHMARK(BM_HrvProcess)->Arg(cSizes[0])->Arg(cSizes[1])->Arg(cSizes[2])->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--rr-out") == 0) {
    for (const std::int32_t n : cSizes) {
      std::ofstream out(std::string(argv[2]) + "/rr" + std::to_string(n) + ".txt");
      for (const std::int32_t rr : RrList(n)) out << rr << '\n';
      if (!out) return 1;
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
