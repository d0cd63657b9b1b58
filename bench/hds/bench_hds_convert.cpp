// Converting a 24-hour recording to .hds against reading its ECG samples alone through the same
// record file in the converter's portions (goal: the conversion takes at most twice the read).
//
// BM_GrowingDownloadAgainstRead/SECONDS: the download converter (TEcgHdsConverter) over a file
// that grows while it converts (64 KiB more each time the converter asks whether the download
// has finished, which is faster than it converts, so it never waits), beside reading the same
// samples as BM_ReadSamples does, both in the same run, for 2.4, 8 and 24 hours. Goal: at most
// twice the read, and the time per hour the same at every length (linear). The counters give
// the medians of three runs of each (interleaved) in processor time (the conversion runs on the
// calling thread only; a busy machine does not inflate it), and their ratio. Beside them the parts
// of the conversion's floor, measured the same way: following the growing file without reading a
// sample, and writing as many samples into an .hds file from memory; floor_ratio is (read +
// follow + write) / read.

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
std::string GenerateOfLength(bool aCueIndex, std::int32_t aSeconds);
std::string Generate(bool aCueIndex) { return GenerateOfLength(aCueIndex, 24 * 3600); }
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

// bip3 recordings of aSeconds, with and without a cue index (the same samples), made once (the
// generator writes a complete file or none).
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
    vltool::GenerateRecording(o, n);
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

// The study as the recorder's listing describes it, before the download.
struct TStudy {
  std::int32_t Freq = 0, Channels = 0, Seconds = 0;
  explicit TStudy(const std::string& aFileName) {
    vl::TKvfcRecordFile whole(aFileName, vl::TRecordFileMode::rfmRead);
    Freq = whole.EcgMeasFreq();
    Channels = whole.EcgChannelCount();
    Seconds = whole.EcgLength() / whole.EcgMeasFreq();
  }
};

constexpr std::int64_t cGrowthStep = 64 * 1024;

void ConvertGrowing(const std::string& aFileName, const TStudy& aStudy, const std::string& aDest) {
  auto owned = std::make_unique<TGrowingStream>(aFileName, 3 * vl::cDataBlockSize);
  TGrowingStream* stream = owned.get();
  vl::TKvfcRecordFile input(std::move(owned), vl::TRecordFileMode::rfmRead, aFileName);
  vl::TEcgHdsConverter conv;
  conv.InvInfo().EcgMeasFreq = aStudy.Freq;
  conv.InvInfo().EcgChannelCount = aStudy.Channels;
  conv.InvInfo().EcgLength = aStudy.Seconds;
  conv.SetInputSignal(&input);
  conv.SetDestFileName(aDest);
  conv.SetSourceState([stream] { return stream->Grow(cGrowthStep) ? vl::TSourceState::ssGrowing : vl::TSourceState::ssFinished; });
  conv.SetWait([](std::int32_t) {});
  conv.Convert2HDS();
}

// Parts of the floor of a conversion beside reading the samples:
// following the same growing file without reading any sample (every data block read and indexed
// as it arrives)...
std::int64_t FollowGrowing(const std::string& aFileName) {
  auto owned = std::make_unique<TGrowingStream>(aFileName, 3 * vl::cDataBlockSize);
  TGrowingStream* stream = owned.get();
  vl::TKvfcRecordFile input(std::move(owned), vl::TRecordFileMode::rfmRead, aFileName);
  while (stream->Grow(cGrowthStep)) input.StreamUpdated();
  input.StreamUpdated();
  return input.EcgLength();
}

// ... and writing the same number of samples into an .hds file from memory (the rings, the
// packing and the file).
class TWriteOnly : public vl::ThvBaseConverter {
 public:
  TWriteOnly(std::int64_t aLength, std::int32_t aChannels) : fLength(aLength), fChannels(aChannels) {}

 protected:
  std::int64_t InitConversion() override {
    ThvBaseConverter::InitConversion();
    fRegistratorInfo.rChannelCount = static_cast<std::uint8_t>(fChannels);
    fRegistratorInfo.rMeasFreq = 250;
    fRegistratorInfo.rADCPrec = 16;
    fRegistratorInfo.rDeviceMode = 81;
    for (std::int32_t c = 0; c < fChannels; ++c)
      fSignalBuf.push_back(std::make_unique<vl::TCircularBuffer<std::int32_t>>(vl::TEcgHdsConverter::cRingSize));
    return fLength;
  }
  void ReadNextBlock() override {
    const std::int64_t n = std::min<std::int64_t>(vl::TEcgHdsConverter::cPortion, fMax - fPos);
    for (std::int32_t c = 0; c < fChannels; ++c)
      for (std::int64_t t = fPos; t < fPos + n; ++t)
        fSignalBuf[static_cast<std::size_t>(c)]->Add(static_cast<std::int32_t>(t & 4095) - 2048 + c);
    fPos += n;
  }

 private:
  std::int64_t fLength;
  std::int32_t fChannels;
};

double Median(std::vector<double> aV) {
  std::sort(aV.begin(), aV.end());
  return aV.empty() ? 0 : aV[aV.size() / 2];
}

void BM_GrowingDownloadAgainstRead(benchmark::State& state) {
  const auto seconds = static_cast<std::int32_t>(state.range(0));
  const std::string indexed = GenerateOfLength(true, seconds);
  const std::string download = GenerateOfLength(false, seconds);
  const std::string dest = (Folder() / ("bip3-" + std::to_string(seconds) + "-growing.hds")).string();
  const std::string floorDest = (Folder() / ("bip3-" + std::to_string(seconds) + "-floor.hds")).string();
  const TStudy study(download);
  std::vector<double> convert, read, follow, write;
  const auto timed = [](std::vector<double>& aTimes, auto&& aWork) {
    const double t0 = CpuMs();
    aWork();
    aTimes.push_back(CpuMs() - t0);
  };
  for (auto _ : state) {
    // Three of each, interleaved; the medians are compared.
    for (int i = 0; i < 3; ++i) {
      timed(read, [&] { benchmark::DoNotOptimize(ReadSamplesOf(indexed)); });
      timed(convert, [&] { ConvertGrowing(download, study, dest); });
      timed(follow, [&] { benchmark::DoNotOptimize(FollowGrowing(download)); });
      timed(write, [&] {
        TWriteOnly w(std::int64_t{study.Seconds} * study.Freq, study.Channels);
        w.Convert2HDS(download, floorDest);
      });
    }
  }
  std::filesystem::remove(floorDest);
  const double c = Median(convert), r = Median(read), f = Median(follow), w = Median(write);
  state.counters["convert_cpu_ms"] = c;
  state.counters["read_cpu_ms"] = r;
  state.counters["ratio"] = r > 0 ? c / r : 0;
  state.counters["goal_ratio"] = 2;
  state.counters["convert_ms_per_hour"] = c / (seconds / 3600.0);
  // The floor: reading the samples, following the growing file, writing the .hds file.
  state.counters["follow_cpu_ms"] = f;
  state.counters["write_cpu_ms"] = w;
  state.counters["floor_ratio"] = r > 0 ? (r + f + w) / r : 0;
  state.SetLabel(std::to_string(seconds / 3600.0).substr(0, 4) + " h, 3 channels at 250 Hz, growing download");
}
BENCHMARK(BM_GrowingDownloadAgainstRead)->Arg(8640)->Arg(28800)->Arg(86400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
