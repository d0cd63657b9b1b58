// Record file: opening a 24-hour recording and reading its header (with and without a cue
// index), opening it and reading a 10-second window of every signal (the viewer's first
// screen), following it block by block as a growing file, and one full pass over all channels.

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

const char* Label(bool aCueIndex) { return aCueIndex ? "24 h, cue index" : "24 h, no cue index"; }

void BM_OpenAndReadHeader(benchmark::State& state) {
  const bool cueIndex = state.range(0) != 0;
  const std::string& name = Recording("bip3", cueIndex, 24 * 3600);
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    benchmark::DoNotOptimize(f.EcgLength());
    benchmark::DoNotOptimize(f.PatientInfo().Name());
    benchmark::DoNotOptimize(f.StartRecordTime());
  }
  state.SetLabel(Label(cueIndex));
}
BENCHMARK(BM_OpenAndReadHeader)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Opens the recording and reads ten seconds in its middle from every signal, as the viewer's
// first picture does: each ECG channel with its electrode quality, respiration when there is
// one, battery, buttons and beats. Without a cue index only the data blocks around that time
// and at the end may be read, never the whole file.
void BM_OpenAndReadWindowOfEverySignal(benchmark::State& state) {
  const bool cueIndex = state.range(0) != 0;
  const std::string& name = Recording("bip3", cueIndex, 24 * 3600);
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    const std::int32_t fs = f.EcgMeasFreq();
    const std::int32_t t = f.EcgLength() / 2;
    std::size_t n = 0;
    for (std::int32_t ch = 0; ch < f.EcgChannelCount(); ++ch) {
      n += f.GetEcgChannelBuf(ch, t, 10 * fs).size();
      n += f.GetElQualityChannelBufByEcgChannel(ch, t, 10 * fs).size();
    }
    if (f.RespEnable()) n += f.GetRespChannelBuf(t, 10 * fs).size();
    n += f.GetBatteryChannelBuf(t / fs, 10).size();
    n += f.GetButtonChannelBuf(t, 10 * fs).size();
    n += f.GetBeatChannelBuf(f.ConvertTimeCountToMS(t), 10000).size();
    benchmark::DoNotOptimize(n);
  }
  state.SetLabel(Label(cueIndex));
}
BENCHMARK(BM_OpenAndReadWindowOfEverySignal)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A file without a cue index followed block by block, as a download is (StreamUpdated over the
// whole 24 hours in one call): the cost must stay linear in the number of blocks.
void BM_StreamUpdatedWholeFile(benchmark::State& state) {
  const std::string& name = Recording("bip3", false, 24 * 3600);
  std::int32_t blocks = 0;
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    f.StreamUpdated();
    blocks = f.CompleteBlockCount();
    benchmark::DoNotOptimize(f.EcgLength());
  }
  state.SetItemsProcessed(state.iterations() * blocks);
  state.SetLabel("24 h, no cue index, " + std::to_string(blocks) + " blocks");
}
BENCHMARK(BM_StreamUpdatedWholeFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// Every ECG channel in 10-second portions, then respiration, battery, the quality channels,
// buttons and beats over the whole recording.
void BM_FullPassAllChannels(benchmark::State& state) {
  struct Case {
    const char* layout;
    bool cueIndex;
  };
  const Case cases[] = {{"bip3", true}, {"mono12-m1", true}, {"mono12-adpcm", true}, {"bip3", false}};
  const Case c = cases[state.range(0)];
  const std::string layout = c.layout;
  // 24 hours of 3 channels; one hour of the 12-channel layouts.
  const std::string& name = Recording(layout, c.cueIndex, layout == "bip3" ? 24 * 3600 : 3600);
  std::int64_t samples = 0;
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    const std::int32_t length = f.EcgLength();
    const std::int32_t portion = 10 * f.EcgMeasFreq();
    for (std::int32_t t = 0; t < length; t += portion) {
      for (std::int32_t ch = 0; ch < f.EcgChannelCount(); ++ch) {
        const auto v = f.GetEcgChannelBuf(ch, t, portion);
        samples += static_cast<std::int64_t>(v.size());
        benchmark::DoNotOptimize(v.data());
      }
      samples += static_cast<std::int64_t>(f.GetRespChannelBuf(t, portion).size());
      for (std::int32_t q = 0; q < 9; ++q) samples += static_cast<std::int64_t>(f.GetElQualityChannelBuf(q, t, portion).size());
    }
    samples += static_cast<std::int64_t>(f.GetBatteryChannelBuf(0, length / f.EcgMeasFreq() + 1).size());
    samples += static_cast<std::int64_t>(f.GetButtonChannelBuf(0, length).size());
    samples += static_cast<std::int64_t>(f.GetBeatChannelBuf(0, f.ConvertTimeCountToMS(length)).size());
  }
  state.SetItemsProcessed(samples);
  state.SetLabel(layout + (c.cueIndex ? "" : ", no cue index"));
}
BENCHMARK(BM_FullPassAllChannels)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
