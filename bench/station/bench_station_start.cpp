// The station's start with an archive of 10,000 and 100,000 studies whose files are there (so the
// first scan is a rescan of known files), until the list is filled after that scan: the real main
// routine (RunStation) in a process of its own for each start, offscreen. Shown beside it: the
// anchor, the record-list query alone (sqlite3_step over the same statement on a fresh connection,
// as the station's first refill meets it). Goal at 100,000 studies: settled within 2 s and at most
// 200 MB resident at the peak.
//
// The splash (the About window for 1,500 ms, which the start waits for on purpose) is left out of
// BM_StationStart and kept in BM_StationStartWithSplash.
// Counters: window_ms (the main window shown), settled_ms (the first scan ended and the list
// refilled), both from the start of the process's main routine; peak_mb (the process's highest
// resident memory); rows listed; anchor_ms.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "foundation/RegFunc.h"
#include "station/ArchiveFrm.h"
#include "station/StationMain.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/archive/ArchiveDemo.h"
#include "station/archive/ArchiveImporter.h"
#include "station/list/StudyListModel.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace vl;
using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point aStart) {
  return std::chrono::duration<double, std::milli>(TClock::now() - aStart).count();
}

// "VmHWM" or "VmRSS" of this process, in kB.
long StatusKb(const char* aField) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(aField, 0) == 0) return std::strtol(line.c_str() + std::strlen(aField) + 1, nullptr, 10);
  return -1;
}

// ---- The station's process --------------------------------------------------------------------

int RunStationProcess(int aArgc, char** aArgv, bool aSplash) {
  const TClock::time_point start = TClock::now();
  QApplication app(aArgc, aArgv);
  double windowMs = 0, settledMs = 0;
  int rows = -1;
  long peakKb = 0;
  TStationHooks hooks;
  if (!aSplash) hooks.rSplash = [] {};
  hooks.rRun = [&] {
    windowMs = MsSince(start);
    TArchiveForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = dynamic_cast<TArchiveForm*>(w)) form = f;
    if (!form) return 1;
    while (form->ScansStarted() == 0 || form->ScanRunning()) app.processEvents(QEventLoop::WaitForMoreEvents, 20);
    settledMs = MsSince(start);
    rows = form->StudyList()->rowCount();
    peakKb = StatusKb("VmHWM:");
    return 0;
  };
  const int code = RunStation(app, hooks);
  std::printf("window_ms=%f settled_ms=%f rows=%d peak_kb=%ld code=%d\n", windowMs, settledMs, rows, peakKb, code);
  return code;
}

// ---- The benchmark ----------------------------------------------------------------------------

// A user whose archive holds aCount studies with their files, made once per size.
struct TUser {
  vl::test::TTempDir Home{"bench_start"};
  std::string DataFolder;

  explicit TUser(int aCount) {
    const std::string runtime = Home.File("runtime");
    ::mkdir(runtime.c_str(), 0700);
    const std::pair<const char*, std::string> vars[] = {
        {"HOME", Home.Str()},
        {"XDG_DATA_HOME", Home.File("data")},
        {"XDG_CONFIG_HOME", Home.File("config")},
        {"VELSTRAND_REGISTRY_DIR", Home.File("registry")},
        {"VELSTRAND_RUNTIME_DIR", runtime},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    // The station's processes inherit them.
    for (const auto& [name, value] : vars) ::setenv(name, value.c_str(), 1);
    DataFolder = Home.File("data") + "/Velstrand/";
    std::filesystem::create_directories(DataFolder);
    OpenArchiveDatabase(QString::fromStdString(DataFolder));
    const QString archive = QString::fromStdString(Home.File("archive"));
    FillArchiveDemo(aCount, archive);
    // Every study's file is there, and its row says what the file system says of it.
    TArchiveClientDB::Transaction([&] {
      for (TRecord r : TArchiveClientDB::RetrieveAll<TRecord>()) {
        const std::string path = r.FileName.toStdString();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        vl::test::WriteBytes(path, std::string(static_cast<std::size_t>(r.ID % 5), 'x'));
        struct stat st {};
        ::stat(path.c_str(), &st);
        const TRecordFileFacts facts = RecordFileFacts(st);
        r.RecSize = facts.Size;
        r.Received = facts.LastWrite;
        TArchiveClientDB::UpdateRecordFile(r);
      }
    });
    CloseArchiveDatabase();
    ThvArchiveDefList list;
    list.AddItem(QString(), archive + "/");
    list.SaveToRegistry();
    SetIntParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LangCode", 9);
    SetFloatParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LastCheckUpdate", Now());  // no update check
  }
};

TUser& UserOf(int aCount) {
  static std::map<int, std::unique_ptr<TUser>> users;
  auto& user = users[aCount];
  if (!user) user = std::make_unique<TUser>(aCount);
  return *user;
}

// Runs one start in a process of its own (the user made beforehand); its counters by name.
std::map<std::string, double> StartOnce(bool aSplash) {
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string self = "/proc/self/exe", flag = aSplash ? "--station-start-splash" : "--station-start";
  char* argv[] = {self.data(), flag.data(), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  std::map<std::string, double> values;
  std::istringstream in(text);
  for (std::string field; in >> field;) {
    const std::size_t eq = field.find('=');
    if (eq != std::string::npos) values[field.substr(0, eq)] = std::atof(field.c_str() + eq + 1);
  }
  return values;
}

// The anchor: the record-list statement stepped through on a fresh connection.
double BareQueryMs(const TUser& aUser) {
  const TClock::time_point start = TClock::now();
  sqlite3* db = nullptr;
  sqlite3_open_v2((aUser.DataFolder + cArchiveDbFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_exec(db, "PRAGMA cache_size = 10000", nullptr, nullptr, nullptr);
  sqlite3_exec(db, ("PRAGMA mmap_size = " + std::to_string(cArchiveMmapSize)).c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, TArchiveClientDB::RecordListSql(false, false).c_str(), -1, &st, nullptr);
  std::size_t sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW)
    for (int c = 0; c < 19; ++c) sum += static_cast<std::size_t>(sqlite3_column_bytes(st, c));
  sqlite3_finalize(st);
  sqlite3_close(db);
  benchmark::DoNotOptimize(sum);
  return MsSince(start);
}

void Start(benchmark::State& aState, bool aSplash) {
  const int count = static_cast<int>(aState.range(0));
  const TUser& user = UserOf(count);
  std::map<std::string, double> sum;
  double anchor = 0;
  for (auto _ : aState) {
    anchor += BareQueryMs(user);
    std::map<std::string, double> one = StartOnce(aSplash);
    if (one["code"] != 0 || one["rows"] != count) aState.SkipWithError("the station did not list every study");
    for (const auto& [name, value] : one) sum[name] += value;
  }
  const double n = static_cast<double>(aState.iterations());
  aState.counters["window_ms"] = sum["window_ms"] / n;
  aState.counters["settled_ms"] = sum["settled_ms"] / n;
  aState.counters["peak_mb"] = sum["peak_kb"] / n / 1024.0;
  aState.counters["rows"] = sum["rows"] / n;
  aState.counters["anchor_ms"] = anchor / n;
}

void BM_StationStart(benchmark::State& aState) { Start(aState, false); }
void BM_StationStartWithSplash(benchmark::State& aState) { Start(aState, true); }

BENCHMARK(BM_StationStart)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StationStartWithSplash)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--station-start") return RunStationProcess(argc, argv, false);
  if (argc >= 2 && std::string(argv[1]) == "--station-start-splash") return RunStationProcess(argc, argv, true);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
