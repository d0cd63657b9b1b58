// Converting a 24-hour recording to .hds against reading its ECG samples alone through the same
// record file in the converter's portions (goal: the conversion takes at most twice the read).
//
// BM_GrowingDownloadAgainstRead/SECONDS: the download converter (TEcgHdsConverter) over a file
// that grows while it converts (64 KiB more each time the converter asks whether the download
// has finished, which is faster than it converts, so it never waits), beside reading the same
// samples as BM_ReadSamples does, both in the same run, for 2.4, 8 and 24 hours. Goal: at most
// twice the read, and the time per hour the same at every length (linear). The counters give
// the medians of three runs of each (interleaved) in processor time (the conversion runs on the
// calling thread only; a busy machine does not inflate it), and their ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// bip3 recordings of aSeconds, with and without a cue index (the same samples), made once.
std::string GenerateOfLength(bool aCueIndex, std::int32_t aSeconds) {
  const std::string n =
      (Folder() / ("bip3-" + std::to_string(aSeconds) + (aCueIndex ? "" : "-noidx") + ".kvf")).string();
  if (!fs::exists(n)) {
    vltool::TGenOptions o;
    o.Layout = "bip3";
    o.Seconds = aSeconds;
    o.Seed = 24;
    o.CueIndex = aCueIndex;
    o.KeepSamples = false;
    vltool::GenerateRecording(o, n + ".part");
    fs::rename(n + ".part", n);
  }
  return n;
}

// A file being downloaded: only its first Visible() bytes exist yet.
class TGrowingStream : public vl::TStream {
 public:
  TGrowingStream(const std::string& aFileName, std::int64_t aVisible)
      : fFile(aFileName, vl::TFileMode::fmOpenRead), fSize(fFile.Size()), fVisible(std::min(aVisible, fSize)) {}
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
    const std::int64_t pos = fFile.Position();
    return fFile.Read(aBuffer, std::clamp<std::int64_t>(std::min(aCount, fVisible - pos), 0, aCount));
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t aOffset, vl::TSeekOrigin aOrigin) override {
    if (aOrigin == vl::TSeekOrigin::soEnd) return fFile.Seek(fVisible + aOffset, vl::TSeekOrigin::soBeginning);
    return fFile.Seek(aOffset, aOrigin);
  }
  std::int64_t GetSize() override { return fVisible; }
  // More of the file arrives; false once it is all there.
  bool Grow(std::int64_t aBytes) {
    fVisible = std::min(fSize, fVisible + aBytes);
    return fVisible < fSize;
  }

 private:
  vl::TFileStream fFile;
  std::int64_t fSize;
  std::int64_t fVisible;
};

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::int64_t ReadSamplesOf(const std::string& aFileName) {
  vl::TKvfcRecordFile f(aFileName, vl::TRecordFileMode::rfmRead);
  std::int64_t sum = 0;
  for (std::int32_t t = 0; t < f.EcgLength(); t += vl::ThvKvfConverter::cRingSize)
    for (std::int32_t c = 0; c < f.EcgChannelCount(); ++c)
      for (std::int32_t v : f.GetEcgChannelBuf(c, t, vl::ThvKvfConverter::cRingSize)) sum += v;
  return sum;
}

void ConvertGrowing(const std::string& aFileName, const std::string& aDest) {
  constexpr std::int64_t cStep = 64 * 1024;
  auto owned = std::make_unique<TGrowingStream>(aFileName, 3 * vl::cDataBlockSize);
  TGrowingStream* stream = owned.get();
  // The study's description comes from the recorder's listing, before the download.
  std::int32_t freq = 0, channels = 0, seconds = 0;
  {
    vl::TKvfcRecordFile whole(aFileName, vl::TRecordFileMode::rfmRead);
    freq = whole.EcgMeasFreq();
    channels = whole.EcgChannelCount();
    seconds = whole.EcgLength() / whole.EcgMeasFreq();
  }
  vl::TKvfcRecordFile input(std::move(owned), vl::TRecordFileMode::rfmRead, aFileName);
  vl::TEcgHdsConverter conv;
  conv.InvInfo().EcgMeasFreq = freq;
  conv.InvInfo().EcgChannelCount = channels;
  conv.InvInfo().EcgLength = seconds;
  conv.SetInputSignal(&input);
  conv.SetDestFileName(aDest);
  conv.SetSourceState([stream] { return stream->Grow(cStep) ? vl::TSourceState::ssGrowing : vl::TSourceState::ssFinished; });
  conv.SetWait([](std::int32_t) {});
  conv.Convert2HDS();
}

double Median(std::vector<double> aV) {
  std::sort(aV.begin(), aV.end());
  return aV.empty() ? 0 : aV[aV.size() / 2];
}

void BM_GrowingDownloadAgainstRead(benchmark::State& state) {
  const auto seconds = static_cast<std::int32_t>(state.range(0));
  const std::string indexed = GenerateOfLength(true, seconds);
  const std::string download = GenerateOfLength(false, seconds);
  const std::string dest = (Folder() / ("bip3-" + std::to_string(seconds) + "-growing.hds")).string();
  std::vector<double> convert, read;
  for (auto _ : state) {
    // Three of each, interleaved; the medians are compared.
    for (int i = 0; i < 3; ++i) {
      const double r0 = CpuMs();
      benchmark::DoNotOptimize(ReadSamplesOf(indexed));
      const double r1 = CpuMs();
      ConvertGrowing(download, dest);
      convert.push_back(CpuMs() - r1);
      read.push_back(r1 - r0);
    }
  }
  const double c = Median(convert), r = Median(read);
  state.counters["convert_cpu_ms"] = c;
  state.counters["read_cpu_ms"] = r;
  state.counters["ratio"] = r > 0 ? c / r : 0;
  state.counters["goal_ratio"] = 2;
  state.counters["convert_ms_per_hour"] = c / (seconds / 3600.0);
  state.SetLabel(std::to_string(seconds / 3600.0).substr(0, 4) + " h, 3 channels at 250 Hz, growing download");
}
BENCHMARK(BM_GrowingDownloadAgainstRead)->Arg(8640)->Arg(28800)->Arg(86400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
