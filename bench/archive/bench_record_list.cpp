// The study list's query (one statement per refill) over archives of 10,000 and 100,000 demo
// studies: without restriction, restricted to one folder, and with a two-letter Cyrillic search
// (which runs the upper-case function over patient, doctor and organisation of every row).

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <map>
#include <memory>

#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDemo.h"

namespace {

using namespace vl;

// One archive per size, filled on first use and reopened when another size was in between.
struct TArchives {
  std::map<int, std::unique_ptr<QTemporaryDir>> Dirs;
  int Current = -1;

  QString Use(int aCount) {
    auto& dir = Dirs[aCount];
    if (Current != aCount) {
      CloseArchiveDatabase();
      const bool fresh = !dir;
      if (fresh) dir = std::make_unique<QTemporaryDir>();
      OpenArchiveDatabase(dir->path());
      if (fresh) FillArchiveDemo(aCount, dir->path() + "/demo");
      Current = aCount;
    }
    return dir->path();
  }
  ~TArchives() { CloseArchiveDatabase(); }
};

TArchives& Archives() {
  static TArchives archives;
  return archives;
}

void Run(benchmark::State& aState, const QString& aPath, const QString& aFilter) {
  std::size_t rows = 0;
  for (auto _ : aState) {
    const auto list = TArchiveClientDB::GetRecordList(aPath, aFilter);
    rows = list.size();
    benchmark::DoNotOptimize(list.data());
  }
  aState.counters["rows"] = static_cast<double>(rows);
}

void BM_RecordList_All(benchmark::State& aState) {
  Archives().Use(static_cast<int>(aState.range(0)));
  Run(aState, {}, {});
}

void BM_RecordList_Folder(benchmark::State& aState) {
  const QString root = Archives().Use(static_cast<int>(aState.range(0)));
  Run(aState, root + "/demo/Clinic_1/", {});
}

void BM_RecordList_CyrillicSearch(benchmark::State& aState) {
  Archives().Use(static_cast<int>(aState.range(0)));
  Run(aState, {}, QString::fromUtf8("ив"));
}

BENCHMARK(BM_RecordList_All)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordList_Folder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordList_CyrillicSearch)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
