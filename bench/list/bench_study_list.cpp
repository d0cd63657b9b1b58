// The study list's refill over archives of 10,000 and 100,000 demo studies: the record-list query
// alone against the main window's whole FillTable (query, rows, sort, model reset, selection),
// and the sort of 100,000 rows by a text, a date and the recorder column.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <map>
#include <memory>

#include "bench/viewer/BenchApp.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDemo.h"
#include "station/list/StudyListModel.h"

namespace {

using namespace vl;

// A private home for the window's registry and layout, and one archive per size, filled on
// first use and reopened when another size was in between.
struct TArchives {
  QTemporaryDir Home;
  std::map<int, std::unique_ptr<QTemporaryDir>> Dirs;
  int Current = -1;

  TArchives() {
    qputenv("HOME", Home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (Home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/config").toUtf8());
    qputenv("VELSTRAND_REGISTRY_DIR", (Home.path() + "/registry").toUtf8());
  }
  void Use(int aCount) {
    auto& dir = Dirs[aCount];
    if (Current == aCount) return;
    CloseArchiveDatabase();
    const bool fresh = !dir;
    if (fresh) dir = std::make_unique<QTemporaryDir>();
    OpenArchiveDatabase(dir->path());
    if (fresh) FillArchiveDemo(aCount, dir->path() + "/demo");
    Current = aCount;
  }
  ~TArchives() { CloseArchiveDatabase(); }
};

TArchives& Archives() {
  static TArchives archives;
  return archives;
}

void BM_RecordListQuery(benchmark::State& aState) {
  Archives().Use(static_cast<int>(aState.range(0)));
  for (auto _ : aState) {
    const auto list = TArchiveClientDB::GetRecordList({}, {});
    benchmark::DoNotOptimize(list.data());
  }
}

void BM_FillTable(benchmark::State& aState) {
  bench::OffscreenStationApp();
  Archives().Use(static_cast<int>(aState.range(0)));
  TArchiveForm form;
  // Sorted by the patient column, with a selected row to find again, as a user's list would be.
  form.InvListViewColumnClick(4);
  form.InvListView->selectionModel()->select(form.StudyList()->index(5, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  for (auto _ : aState) form.FillTable();
  aState.counters["rows"] = form.StudyList()->rowCount();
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

BENCHMARK(BM_RecordListQuery)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillTable)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// Columns: 1 start of the recording, 4 patient, 8 recorder (model and number as one text).
BENCHMARK(BM_SortRows)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
