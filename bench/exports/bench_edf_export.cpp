// EDF+ export of a 24-hour three-channel recording against reading the same samples alone
// through the signal model in the export's pieces (goal: the export takes at most twice the
// read). Both open the recording afresh in every iteration.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "recordings/formats/EdfPlusRecordFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/GenRecording.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "vl_bench_edf_export";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Generated once per run.
const std::string& Recording() {
  static const std::string name = [] {
    const std::string n = (Folder() / "bip3-24h.kvf").string();
    if (!fs::exists(n)) {
      vltool::TGenOptions o;
      o.Layout = "bip3";
      o.Seconds = 24 * 3600;
      o.Seed = 24;
      o.KeepSamples = false;
      vltool::GenerateRecording(o, n);
    }
    return n;
  }();
  return name;
}

void BM_ReadSamplesAlone(benchmark::State& state) {
  const std::string& name = Recording();
  for (auto _ : state) {
    vl::TKvfcRecordFile r(name, vl::TRecordFileMode::rfmRead);
    std::int64_t sum = 0;
    for (std::int32_t p = 0; p < r.EcgLength(); p += 10000) {
      const std::int32_t n = std::min(10000, r.EcgLength() - p);
      for (int c = 0; c < r.EcgChannelCount(); ++c) sum += r.GetEcgChannelBuf(c, p, n).size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel("24 h, 3 channels at 250 Hz");
}
BENCHMARK(BM_ReadSamplesAlone)->Unit(benchmark::kMillisecond);

void BM_EcgToEdf(benchmark::State& state) {
  const std::string& name = Recording();
  const std::string out = (Folder() / "bip3-24h.edf").string();
  for (auto _ : state) {
    vl::TKvfcRecordFile r(name, vl::TRecordFileMode::rfmRead);
    std::string error;
    if (!vl::EcgToEdf(r, out, 0, nullptr, nullptr, 0, &error)) state.SkipWithError(error.c_str());
  }
  state.SetLabel("24 h, 3 channels at 250 Hz, with every beat");
}
BENCHMARK(BM_EcgToEdf)->Unit(benchmark::kMillisecond);

}  // namespace
