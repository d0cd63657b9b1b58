// Record file: opening a 24-hour recording and reading its header (with and without a cue
// index), and one full pass over every channel.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/GenRecording.h"

namespace {

namespace fs = std::filesystem;

// The 24-hour recordings are generated once per run.
const std::string& Recording(const std::string& aLayout, bool aCueIndex, int aSeconds) {
  static std::map<std::string, std::string> files;
  const std::string key = aLayout + (aCueIndex ? "" : "-noidx") + "-" + std::to_string(aSeconds);
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  const fs::path dir = fs::temp_directory_path() / "vl_bench_record_file";
  fs::create_directories(dir);
  const std::string name = (dir / (key + ".kvf")).string();
  if (!fs::exists(name)) {
    vltool::TGenOptions o;
    o.Layout = aLayout;
    o.Seconds = aSeconds;
    o.Seed = 24;
    o.CueIndex = aCueIndex;
    o.KeepSamples = false;
    vltool::GenerateRecording(o, name);
  }
  return files.emplace(key, name).first->second;
}

void BM_OpenAndReadHeader(benchmark::State& state) {
  const bool cueIndex = state.range(0) != 0;
  const std::string& name = Recording("bip3", cueIndex, 24 * 3600);
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    benchmark::DoNotOptimize(f.EcgLength());
    benchmark::DoNotOptimize(f.PatientInfo().Name());
    benchmark::DoNotOptimize(f.StartRecordTime());
  }
  state.SetLabel(cueIndex ? "24 h, cue index" : "24 h, no cue index");
}
BENCHMARK(BM_OpenAndReadHeader)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_FullPassAllChannels(benchmark::State& state) {
  const char* layouts[] = {"bip3", "mono12-m1", "mono12-adpcm"};
  const std::string layout = layouts[state.range(0)];
  // 24 hours of 3 channels; one hour of the 12-channel layouts.
  const std::string& name = Recording(layout, true, layout == "bip3" ? 24 * 3600 : 3600);
  std::int64_t samples = 0;
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    const std::int32_t length = f.EcgLength();
    const std::int32_t portion = 10 * f.EcgMeasFreq();
    for (std::int32_t t = 0; t < length; t += portion)
      for (std::int32_t ch = 0; ch < f.EcgChannelCount(); ++ch) {
        const auto v = f.GetEcgChannelBuf(ch, t, portion);
        samples += static_cast<std::int64_t>(v.size());
        benchmark::DoNotOptimize(v.data());
      }
  }
  state.SetItemsProcessed(samples);
  state.SetLabel(layout);
}
BENCHMARK(BM_FullPassAllChannels)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
