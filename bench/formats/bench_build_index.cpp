// Finishing a downloaded 24-hour recording: the file opened for update, its cue index rebuilt
// from every data block and written back with the header on Close (what `vltool dump
// --build-index` and the end of a recorder download do). The anchor, measured in the same run,
// reads the same file sequentially with read(2) in 64 KiB blocks: the ratio of the two is the
// figure to compare between machines.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/GenRecording.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Dir() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "vl_bench_build_index";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// One 24-hour recording without a cue index per layout, generated once per run.
const std::string& Recording(const std::string& aLayout) {
  static std::map<std::string, std::string> files;
  auto it = files.find(aLayout);
  if (it != files.end()) return it->second;
  const std::string name = (Dir() / (aLayout + "-noidx-86400.kvf")).string();
  if (!fs::exists(name)) {
    vltool::TGenOptions o;
    o.Layout = aLayout;
    o.Seconds = 24 * 3600;
    o.Seed = 24;
    o.CueIndex = false;
    o.KeepSamples = false;
    vltool::GenerateRecording(o, name);
  }
  return files.emplace(aLayout, name).first->second;
}

// bip3-adpcm is the 47 MB of a usual 24-hour download.
const char* const cLayouts[] = {"bip3-adpcm", "bip3"};

void BM_ReadFileSequential64K(benchmark::State& state) {
  const std::string& name = Recording(cLayouts[state.range(0)]);
  std::vector<char> buf(64 * 1024);
  std::int64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += n;
    ::close(fd);
  }
  state.SetBytesProcessed(total);
  state.SetLabel(std::string(cLayouts[state.range(0)]) + ", anchor");
}
BENCHMARK(BM_ReadFileSequential64K)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// Each iteration works on a fresh copy (the copy is not timed).
void BM_BuildCueingDataAndClose(benchmark::State& state) {
  const std::string& source = Recording(cLayouts[state.range(0)]);
  const std::string copy = (Dir() / "work-copy.kvf").string();
  std::int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    total += static_cast<std::int64_t>(fs::file_size(copy));
    state.ResumeTiming();
    vl::TKvfcRecordFile f(copy, vl::TRecordFileMode::rfmUpdate);
    f.BuildCueingData();
    f.Close();
  }
  fs::remove(copy);
  state.SetBytesProcessed(total);
  state.SetLabel(cLayouts[state.range(0)]);
}
BENCHMARK(BM_BuildCueingDataAndClose)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
