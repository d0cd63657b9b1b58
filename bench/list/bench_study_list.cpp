// The study list's refill over archives of 10,000 and 100,000 demo studies against its anchor,
// both measured in the same run: the bare record-list query (sqlite3_step over the same SELECT on
// a connection of its own with the same page cache, every column looked at, nothing copied) and
// the main window's whole FillTable (query, rows, sort, model reset, selection; the archive
// written to before each, so that the refill reads it again), in the order the
// database gives and sorted by the patient column as a user's list may be (goal: at most 1.5x).
// Also the sort of 100,000 rows by a text, a date and the recorder column.
// Counters: the middle times of one refill in milliseconds over the iterations (CPU time of the
// window thread; the wall-clock time of FillTable beside), their ratio, and the ratio of the least
// times. The rows a refill replaces are released beside the window thread (TStudyListModel).

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/archive/DemoArchives.h"
#include "bench/viewer/BenchApp.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/list/StudyListModel.h"

namespace {

using namespace vl;

// A private home for the window's registry and layout, and the demo archives.
struct TArchives {
  QTemporaryDir Home;
  bench::TDemoArchives Demo;

  TArchives() {
    qputenv("HOME", Home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (Home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/config").toUtf8());
    qputenv("VELSTRAND_REGISTRY_DIR", (Home.path() + "/registry").toUtf8());
  }
  // The archive file of that size, open as the process-wide client.
  QString Use(int aCount) { return Demo.Use(aCount) + "/" + cArchiveDbFileName; }
};

TArchives& Archives() {
  static TArchives archives;
  return archives;
}

// CPU time of the window thread: the refill's own work, without the new-records notice that it
// starts on the pool.
double CpuMs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The anchor: the record-list statement stepped through, each column looked at where it lies.
class TBareQuery {
 public:
  explicit TBareQuery(const QString& aFile) {
    sqlite3_open_v2(aFile.toUtf8().constData(), &fDb, SQLITE_OPEN_READONLY, nullptr);
    // The station's own settings: its page cache and its memory map of the file.
    sqlite3_exec(fDb, "PRAGMA cache_size = 10000", nullptr, nullptr, nullptr);
    sqlite3_exec(fDb, ("PRAGMA mmap_size = " + std::to_string(cArchiveMmapSize)).c_str(), nullptr, nullptr, nullptr);
    const std::string sql = TArchiveClientDB::RecordListSql(false, false);
    sqlite3_prepare_v2(fDb, sql.c_str(), -1, &fStmt, nullptr);
  }
  ~TBareQuery() {
    sqlite3_finalize(fStmt);
    sqlite3_close(fDb);
  }
  std::size_t Run() {
    std::size_t rows = 0, sum = 0;
    while (sqlite3_step(fStmt) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < 19; ++c)
        sum += sqlite3_column_type(fStmt, c) == SQLITE_TEXT ? static_cast<std::size_t>(sqlite3_column_bytes(fStmt, c))
                                                            : static_cast<std::size_t>(sqlite3_column_int64(fStmt, c));
    }
    sqlite3_reset(fStmt);
    benchmark::DoNotOptimize(sum);
    return rows;
  }

 private:
  sqlite3* fDb = nullptr;
  sqlite3_stmt* fStmt = nullptr;
};

// aState.range(0) studies, sorted by aState.range(1) (-1: the database's order).
void BM_FillTableAgainstBareQuery(benchmark::State& aState) {
  bench::OffscreenStationApp();
  const int count = static_cast<int>(aState.range(0));
  const int column = static_cast<int>(aState.range(1));
  TBareQuery bare(Archives().Use(count));
  TArchiveForm form;
  // With a selected row to find again, as a user's list would be.
  if (column >= 0) form.InvListViewColumnClick(column);
  form.FillTable();
  form.InvListView->selectionModel()->select(form.StudyList()->index(5, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  bare.Run();  // both warm
  // Each iteration times the anchor and the refill one after the other; the least and the middle
  // of the iterations are shown (a busy machine only ever adds to a time).
  std::vector<double> bareMs, fillMs, fillWallMs;
  const TFileItem* first = form.StudyList()->Item(0);
  const TID firstId = first->RecordId;
  const bool firstNew = first->New;
  for (auto _ : aState) {
    // A write (of the value the row has) so that the refill reads the archive again: unchanged,
    // it would keep its rows.
    aState.PauseTiming();
    TArchiveClientDB::SetRecordNew(firstId, firstNew);
    aState.ResumeTiming();
    const double c0 = CpuMs();
    if (bare.Run() != static_cast<std::size_t>(count)) aState.SkipWithError("query incomplete");
    const double c1 = CpuMs();
    const auto w1 = std::chrono::steady_clock::now();
    form.FillTable();
    fillWallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w1).count());
    fillMs.push_back(CpuMs() - c1);
    bareMs.push_back(c1 - c0);
  }
  if (form.StudyList()->rowCount() != count) aState.SkipWithError("list incomplete");
  const auto least = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
  const auto middle = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  aState.counters["bare_query_ms"] = middle(bareMs);
  aState.counters["filltable_ms"] = middle(fillMs);
  aState.counters["filltable_wall_ms"] = middle(fillWallMs);
  aState.counters["ratio"] = middle(fillMs) / middle(bareMs);
  aState.counters["ratio_least"] = least(fillMs) / least(bareMs);
}

void BM_SortRows(benchmark::State& aState) {
  Archives().Use(100000);
  TFileItems rows;
  for (const TRecordListRow& row : TArchiveClientDB::GetRecordList({}, {}))
    rows.push_back(std::make_unique<TFileItem>(FileItemOf(row)));
  const int column = static_cast<int>(aState.range(0));
  bool ascending = true;
  for (auto _ : aState) {
    SortFileItems(rows, column, ascending);
    ascending = !ascending;
    benchmark::DoNotOptimize(rows.data());
  }
  aState.counters["rows"] = static_cast<double>(rows.size());
}

BENCHMARK(BM_FillTableAgainstBareQuery)
    ->ArgsProduct({{10000, 100000}, {-1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);
// Columns: 1 start of the recording, 4 patient, 8 recorder (model and number as one text).
BENCHMARK(BM_SortRows)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
