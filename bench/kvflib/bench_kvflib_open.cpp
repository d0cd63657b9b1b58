// Header-only opens per second over a folder of generated 24-hour recordings: what the folder
// scan pays for every new file (OpenKvfFile, GetFileInfo, CloseKvfFile). Beside it, for scale, an
// open through the whole record file (which builds every signal table from the cue index), and
// the library's open followed by the first screen of ECG the viewer reads.
//
// The recordings (one per layout, and one without a cue index) are generated once into
// $VL_BENCH_DATA (default: a folder under the system's temporary folder) and reused by later
// runs; VL_BENCH_KVFLIB_SECONDS shortens them for a quick look.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/KvfLib.h"
#include "tools/vltool/GenRecording.h"

namespace {

namespace fs = std::filesystem;

struct TFolder {
  std::vector<std::string> Files;

  TFolder() {
    const char* data = std::getenv("VL_BENCH_DATA");
    const char* secondsText = std::getenv("VL_BENCH_KVFLIB_SECONDS");
    const int seconds = secondsText ? std::atoi(secondsText) : 24 * 3600;
    const fs::path dir = data ? fs::path(data) : fs::temp_directory_path() / ("vl_bench_kvflib_" + std::to_string(::getuid()));
    fs::create_directories(dir);
    struct TWanted {
      const char* Layout;
      bool CueIndex;
    } const wanted[] = {{"bip3", true}, {"bip3-adpcm", true}, {"mono12-m1", true}, {"mono12-adpcm", true},
                        {"bip3-adpcm", false}};
    for (const auto& w : wanted) {
      const fs::path file = dir / (std::string(w.Layout) + (w.CueIndex ? "" : "_noidx") + "_" + std::to_string(seconds) + ".kvf");
      if (!fs::exists(file)) {
        std::fprintf(stderr, "generating %s\n", file.c_str());
        vltool::TGenOptions o;
        o.Layout = w.Layout;
        o.Seconds = seconds;
        o.Seed = 24;
        o.CueIndex = w.CueIndex;
        // Complete files only: a run stopped half way leaves no recording behind.
        const fs::path part = file.string() + ".part";
        vltool::GenerateRecording(o, part.string());
        fs::rename(part, file);
      }
      Files.push_back(file.string());
    }
  }
};

const TFolder& Folder() {
  static const TFolder folder;
  return folder;
}

std::vector<std::u16string> Names(bool aIndexedOnly) {
  std::vector<std::u16string> out;
  for (const auto& f : Folder().Files)
    if (!aIndexedOnly || f.find("_noidx") == std::string::npos) out.push_back(vl::Utf8ToUtf16(f));
  return out;
}

void BM_HeaderOnlyOpen(benchmark::State& aState) {
  const auto names = Names(aState.range(0) != 0);
  std::vector<std::uint8_t> rec(vl::cFileInfoRecSize);
  std::int64_t opens = 0;
  for (auto _ : aState) {
    for (const auto& n : names) {
      const TKvfHandle h = OpenKvfFile(n.c_str());
      if (h == 0) {
        aState.SkipWithError("open failed");
        return;
      }
      GetFileInfo(h, rec.data(), static_cast<std::int32_t>(rec.size()));
      benchmark::DoNotOptimize(rec.data());
      CloseKvfFile(h);
      ++opens;
    }
  }
  aState.counters["opens/s"] = benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kIsRate);
}
// 1: recordings with a cue index (what the scan meets after a download or a delivery);
// 0: also the one without, whose end is found by reading its last data block.
BENCHMARK(BM_HeaderOnlyOpen)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_RecordFileOpen(benchmark::State& aState) {
  std::int64_t opens = 0;
  for (auto _ : aState) {
    for (const auto& f : Folder().Files) {
      if (f.find("_noidx") != std::string::npos) continue;
      vl::TKvfcRecordFile rf(f, vl::TRecordFileMode::rfmRead);
      benchmark::DoNotOptimize(rf.EcgLength());
      ++opens;
    }
  }
  aState.counters["opens/s"] = benchmark::Counter(static_cast<double>(opens), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordFileOpen)->Unit(benchmark::kMicrosecond);

void BM_OpenAndFirstScreen(benchmark::State& aState) {
  const auto names = Names(true);
  std::vector<std::uint8_t> rec(vl::cFileInfoRecSize);
  std::vector<std::int16_t> samples(KVFLIB_SAMPLE_CAPACITY);
  for (auto _ : aState) {
    for (const auto& n : names) {
      const TKvfHandle h = OpenKvfFile(n.c_str());
      GetFileInfo(h, rec.data(), static_cast<std::int32_t>(rec.size()));
      // Ten seconds of the first lead, as the viewer's first paint asks for.
      benchmark::DoNotOptimize(GetChannelBuf(h, 0, 0, 2500, samples.data(), KVFLIB_SAMPLE_CAPACITY));
      CloseKvfFile(h);
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_OpenAndFirstScreen)->Unit(benchmark::kMicrosecond);

}  // namespace
