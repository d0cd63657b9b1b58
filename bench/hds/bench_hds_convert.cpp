// Converting a 24-hour recording to .hds against reading its ECG samples alone through the same
// record file in the converter's portions (goal: the conversion takes at most twice the read).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "recordings/formats/HdsSourceConverters.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/GenRecording.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "vl_bench_hds";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A 24-hour recording, generated once per run: with a cue index (a finished file), or without
// one (as a download arrives).
std::string Generate(bool aCueIndex) {
  const std::string n = (Folder() / (aCueIndex ? "bip3-24h.kvf" : "bip3-24h-noidx.kvf")).string();
  if (!fs::exists(n)) {
    vltool::TGenOptions o;
    o.Layout = "bip3";
    o.Seconds = 24 * 3600;
    o.Seed = 24;
    o.CueIndex = aCueIndex;
    o.KeepSamples = false;
    vltool::GenerateRecording(o, n);
  }
  return n;
}
const std::string& Recording() {
  static const std::string name = Generate(true);
  return name;
}
const std::string& Download() {
  static const std::string name = Generate(false);
  return name;
}

void BM_ReadSamples(benchmark::State& state) {
  const std::string& name = Recording();
  for (auto _ : state) {
    vl::TKvfcRecordFile f(name, vl::TRecordFileMode::rfmRead);
    std::int64_t sum = 0;
    for (std::int32_t t = 0; t < f.EcgLength(); t += vl::ThvKvfConverter::cRingSize)
      for (std::int32_t c = 0; c < f.EcgChannelCount(); ++c)
        for (std::int32_t v : f.GetEcgChannelBuf(c, t, vl::ThvKvfConverter::cRingSize)) sum += v;
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel("24 h, 3 channels at 250 Hz");
}
BENCHMARK(BM_ReadSamples)->Unit(benchmark::kMillisecond);

// The generated recorders' serial numbers are not numbers; the converter needs one.
vl::THdsSource OpenWithSerial(const std::string& aFileName) {
  vl::THdsSource s = vl::OpenRecordFileSource(aFileName);
  vl::TextToStringByteArray(s.Info.rRecorderSerialNo, u"17010");
  return s;
}

void BM_ConvertToHds(benchmark::State& state) {
  const std::string& name = Recording();
  const std::string dest = (Folder() / "bip3-24h.hds").string();
  for (auto _ : state) {
    vl::ThvKvfConverter conv(OpenWithSerial);
    conv.Convert2HDS(name, dest);
  }
  state.SetLabel("24 h, 3 channels at 250 Hz");
}
BENCHMARK(BM_ConvertToHds)->Unit(benchmark::kMillisecond);

void BM_ConvertGrowingToHds(benchmark::State& state) {
  const std::string& name = Download();
  const std::string dest = (Folder() / "bip3-24h-stream.hds").string();
  for (auto _ : state) {
    vl::TKvfcRecordFile input(name, vl::TRecordFileMode::rfmRead);
    vl::TEcgHdsConverter conv;
    conv.InvInfo().EcgMeasFreq = input.EcgMeasFreq();
    conv.InvInfo().EcgChannelCount = input.EcgChannelCount();
    conv.InvInfo().EcgLength = input.EcgLength() / input.EcgMeasFreq();
    conv.SetInputSignal(&input);
    conv.SetDestFileName(dest);
    conv.Convert2HDS();
  }
  state.SetLabel("24 h, 3 channels at 250 Hz, no cue index, download converter");
}
BENCHMARK(BM_ConvertGrowingToHds)->Unit(benchmark::kMillisecond);

}  // namespace
