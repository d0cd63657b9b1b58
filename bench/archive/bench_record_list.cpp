// The study list's query (one statement per refill) over archives of 10,000 and 100,000 demo
// studies: without restriction, restricted to one folder, and with a two-letter Cyrillic search
// (which runs the upper-case function over patient, doctor and organisation of every row).

#include <benchmark/benchmark.h>

#include "bench/archive/DemoArchives.h"
#include "station/archive/ArchiveClientDB.h"

namespace {

using namespace vl;

bench::TDemoArchives& Archives() {
  static bench::TDemoArchives archives;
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
