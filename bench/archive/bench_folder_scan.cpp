// The folder scan against its floor, each pair measured in the same run and reported as a ratio:
//  - a first import of 2,000 generated recordings against the same 2,000 header-only opens
//    through the recording library (the database must not dominate; goal: at most 2x);
//  - a rescan of 1,000, 10,000 and 100,000 known files (100 to a folder) against walking the same
//    tree with readdir alone, as the scan lists it by entry types (goal: at most 5x, and linear),
//    and against the same walk with one fstatat per file, which a rescan needs at the least to
//    see whether a known file changed (its size and last write against its row). The three are
//    timed by the process's CPU time (the scan's thread included), which a busy machine does not
//    stretch; the rescan's wall-clock time and ratio are shown beside.
// Counters: the times of one iteration in milliseconds, the rescan's time per file in
// microseconds, and the ratios.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "foundation/UiQueue.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveImporter.h"
#include "station/archive/UpdateInvList.h"
#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace {

using namespace vl;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

double Ms(TClock::duration aSpan) { return std::chrono::duration<double, std::milli>(aSpan).count(); }

// The mean times of one iteration (aFloor first) and their ratio.
void Report(benchmark::State& aState, const char* aFloorName, double aFloorMs, const char* aWorkName, double aWorkMs) {
  const double n = static_cast<double>(aState.iterations());
  aState.counters[aFloorName] = aFloorMs / n;
  aState.counters[aWorkName] = aWorkMs / n;
  aState.counters["ratio"] = aWorkMs / aFloorMs;
}

// One full scan of aFolder into the open archive.
void RunScan(const QString& aFolder, const QString& aDataPath) {
  TManualUiQueue queue;
  TUpdateInvListThread scan(queue, {aFolder}, aDataPath, {});
  scan.Start();
  scan.WaitFor();
}

void FreshArchive(const vl::test::TTempDir& aData) {
  CloseArchiveDatabase();
  for (const char* f : {"VlArchive.sqlite", "VlArchive.sqlite-wal", "VlArchive.sqlite-shm"})
    fs::remove(aData.Path() / f);
  OpenArchiveDatabase(QString::fromStdString(aData.Str()));
}

// 2,000 short recordings in 20 folders, made once.
struct TRecordingTree {
  vl::test::TTempDir Dir{"bench_scan_tree"};
  std::vector<std::string> Files;
  TRecordingTree() {
    for (int i = 0; i < 2000; ++i) {
      const fs::path folder = Dir.Path() / std::string("f").append(std::to_string(i % 20));
      fs::create_directories(folder);
      vltool::TGenOptions o;
      o.Seconds = 2;
      o.Seed = static_cast<std::uint64_t>(i + 1);
      o.Name = u"Пацієнт " + std::u16string(1, static_cast<char16_t>(u'А' + i % 30));
      o.KeepSamples = false;
      Files.push_back((folder / std::string("r").append(std::to_string(i)).append(".kvf")).string());
      vltool::GenerateRecording(o, Files.back());
    }
  }
};

void BM_FirstImportAgainstHeaderOpens(benchmark::State& aState) {
  static TRecordingTree tree;
  vl::test::TTempDir data("bench_scan_data");
  const QString dataPath = QString::fromStdString(data.Str()) + "/";
  double opensMs = 0, importMs = 0;
  for (auto _ : aState) {
    const auto t0 = TClock::now();
    std::array<std::uint8_t, cFileInfoRecSize> bytes{};
    for (const auto& f : tree.Files) {
      const std::u16string name = QString::fromStdString(f).toStdU16String();
      const TKvfHandle h = OpenKvfFile(name.c_str());
      GetFileInfo(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
      CloseKvfFile(h);
    }
    const auto t1 = TClock::now();
    aState.PauseTiming();
    FreshArchive(data);
    aState.ResumeTiming();
    const auto t2 = TClock::now();
    RunScan(QString::fromStdString(tree.Dir.Str()), dataPath);
    const auto t3 = TClock::now();
    if (TArchiveClientDB::RetrieveAll<TRecord>().size() != tree.Files.size()) aState.SkipWithError("import incomplete");
    opensMs += Ms(t1 - t0);
    importMs += Ms(t3 - t2);
  }
  CloseArchiveDatabase();
  Report(aState, "opens_ms", opensMs, "import_ms", importMs);
}
BENCHMARK(BM_FirstImportAgainstHeaderOpens)->Unit(benchmark::kMillisecond)->Iterations(3);

// The anchors of a rescan: every entry of the tree listed by readdir, folders told by the entry
// type; with aStat, each file also looked at once (fstatat in its folder, no path lookup).
std::size_t Walk(const std::string& aFolder, bool aStat) {
  std::size_t n = 0;
  DIR* dir = ::opendir(aFolder.c_str());
  if (!dir) return 0;
  std::vector<std::string> subs;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (e->d_type == DT_DIR) {
      subs.push_back(aFolder + "/" + e->d_name);
      continue;
    }
    struct stat st {};
    if (aStat && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++n;
  }
  ::closedir(dir);
  for (const auto& s : subs) n += Walk(s, aStat);
  return n;
}

// aCount known files, 100 to a folder, each with its row (size and last write as the import
// stores them), so a rescan opens none of them.
void MakeKnownTree(const vl::test::TTempDir& aTree, int aCount) {
  TArchiveClientDB::Transaction([&] {
    for (int i = 0; i < aCount; ++i) {
      const fs::path folder = aTree.Path() / std::string("f").append(std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(folder);
      const std::string file = (folder / std::string("r").append(std::to_string(i))).string() + ".kvf";
      vl::test::WriteBytes(file, std::string(static_cast<std::size_t>(i % 7), 'x'));
      struct stat st {};
      ::stat(file.c_str(), &st);
      const TRecordFileFacts facts = RecordFileFacts(st);
      TInv inv;
      TRecord r;
      r.Inv = TArchiveClientDB::Add(inv);
      r.FileName = QString::fromStdString(file);
      r.RecN = static_cast<std::uint64_t>(i + 1);
      r.RecSize = facts.Size;
      r.Received = facts.LastWrite;
      TArchiveClientDB::Add(r);
    }
  });
}

// CPU time of the whole process (every thread), which other programs on a busy machine do not
// stretch the way they stretch the wall-clock time.
double CpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

void BM_RescanAgainstReaddirWalk(benchmark::State& aState) {
  const int count = static_cast<int>(aState.range(0));
  vl::test::TTempDir tree("bench_rescan_tree");
  vl::test::TTempDir data("bench_rescan_data");
  FreshArchive(data);
  MakeKnownTree(tree, count);
  const QString dataPath = QString::fromStdString(data.Str()) + "/";
  RunScan(QString::fromStdString(tree.Str()), dataPath);  // caches warm, as for every later rescan
  // Process CPU time and wall-clock time of the readdir walk, the walk with fstatat, the rescan.
  std::array<double, 3> cpu{}, wall{};
  for (auto _ : aState) {
    std::size_t listed = 0, looked = 0;
    const std::function<void()> steps[] = {[&] { listed = Walk(tree.Str(), false); },
                                           [&] { looked = Walk(tree.Str(), true); },
                                           [&] { RunScan(QString::fromStdString(tree.Str()), dataPath); }};
    for (std::size_t k = 0; k < cpu.size(); ++k) {
      const double c0 = CpuMs();
      const auto w0 = TClock::now();
      steps[k]();
      wall[k] += Ms(TClock::now() - w0);
      cpu[k] += CpuMs() - c0;
    }
    if (listed != static_cast<std::size_t>(count) || looked != listed) aState.SkipWithError("walk incomplete");
  }
  if (TArchiveClientDB::RetrieveAll<TRecord>().size() != static_cast<std::size_t>(count))
    aState.SkipWithError("rows changed");
  CloseArchiveDatabase();
  const double n = static_cast<double>(aState.iterations());
  aState.counters["readdir_ms"] = cpu[0] / n;
  aState.counters["readdir_stat_ms"] = cpu[1] / n;
  aState.counters["rescan_ms"] = cpu[2] / n;
  aState.counters["rescan_wall_ms"] = wall[2] / n;
  aState.counters["rescan_us_per_file"] = 1000.0 * cpu[2] / n / count;
  aState.counters["ratio_readdir"] = cpu[2] / cpu[0];
  aState.counters["ratio_readdir_stat"] = cpu[2] / cpu[1];
  aState.counters["wall_ratio_readdir"] = wall[2] / wall[0];
}
BENCHMARK(BM_RescanAgainstReaddirWalk)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
