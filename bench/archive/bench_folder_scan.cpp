// The folder scan against its floor, each pair measured in the same run and reported as a ratio:
//  - a first import of 2,000 generated recordings against the same 2,000 header-only opens
//    through the recording library (the database must not dominate; goal: at most 2x);
//  - a rescan of 10,000 known files against walking the same tree with stat alone (goal: at
//    most 3x).
// Counters: the two times of one iteration in milliseconds and their ratio.

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "foundation/UiQueue.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "station/archive/ArchiveClientDB.h"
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
      const fs::path folder = Dir.Path() / ("f" + std::to_string(i % 20));
      fs::create_directories(folder);
      vltool::TGenOptions o;
      o.Seconds = 2;
      o.Seed = static_cast<std::uint64_t>(i + 1);
      o.Name = u"Пацієнт " + std::u16string(1, static_cast<char16_t>(u'А' + i % 30));
      o.KeepSamples = false;
      Files.push_back((folder / ("r" + std::to_string(i) + ".kvf")).string());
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

// The floor of a rescan: every entry of the tree listed and stat'ed once.
std::size_t StatWalk(const std::string& aFolder) {
  std::size_t n = 0;
  DIR* dir = ::opendir(aFolder.c_str());
  if (!dir) return 0;
  std::vector<std::string> subs;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = aFolder + "/" + e->d_name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      subs.push_back(path);
    else
      ++n;
  }
  ::closedir(dir);
  for (const auto& s : subs) n += StatWalk(s);
  return n;
}

void BM_RescanAgainstStatWalk(benchmark::State& aState) {
  // 10,000 known files in 100 folders: their rows are there, so no file is opened.
  vl::test::TTempDir tree("bench_rescan_tree");
  vl::test::TTempDir data("bench_rescan_data");
  FreshArchive(data);
  TArchiveClientDB::Transaction([&] {
    for (int i = 0; i < 10000; ++i) {
      const fs::path folder = tree.Path() / ("f" + std::to_string(i % 100));
      fs::create_directories(folder);
      const std::string file = (folder / ("r" + std::to_string(i))).string() + ".kvf";
      vl::test::WriteBytes(file, "");
      TInv inv;
      TRecord r;
      r.Inv = TArchiveClientDB::Add(inv);
      r.FileName = QString::fromStdString(file);
      r.RecN = static_cast<std::uint64_t>(i + 1);
      TArchiveClientDB::Add(r);
    }
  });
  const QString dataPath = QString::fromStdString(data.Str()) + "/";
  double walkMs = 0, scanMs = 0;
  for (auto _ : aState) {
    const auto t0 = TClock::now();
    const std::size_t seen = StatWalk(tree.Str());
    const auto t1 = TClock::now();
    RunScan(QString::fromStdString(tree.Str()), dataPath);
    const auto t2 = TClock::now();
    if (seen != 10000) aState.SkipWithError("walk incomplete");
    walkMs += Ms(t1 - t0);
    scanMs += Ms(t2 - t1);
  }
  if (TArchiveClientDB::RetrieveAll<TRecord>().size() != 10000) aState.SkipWithError("rows changed");
  CloseArchiveDatabase();
  Report(aState, "walk_ms", walkMs, "rescan_ms", scanMs);
}
BENCHMARK(BM_RescanAgainstStatWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
