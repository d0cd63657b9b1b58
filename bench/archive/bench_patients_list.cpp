// The patient list over 10,000 patients against its query alone, measured in the same run: a
// full refill (query, records, sort, list) and a search refill (a two-letter text) of the window,
// each against GetPatients with the same text (goal: at most 1.5x). Counters: the two times of
// one iteration in milliseconds and their ratio.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>

#include <chrono>

#include "station/archive/ArchiveClientDB.h"
#include "station/dialogs/PatientsFrm.h"

namespace {

using namespace vl;
using TClock = std::chrono::steady_clock;

double Ms(TClock::duration aSpan) { return std::chrono::duration<double, std::milli>(aSpan).count(); }

void NeedApp() {
  if (QCoreApplication::instance()) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "bench_patients_list";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

// 10,000 patients with Cyrillic and Latin names, made once.
struct TPatientArchive {
  QTemporaryDir Dir;
  TPatientArchive() {
    OpenArchiveDatabase(Dir.path());
    const char* first[] = {"Іван", "Олена", "Петро", "Марія", "John", "Anna", "Сергій", "Ольга"};
    const char* last[] = {"Коваленко", "Петренко", "Шевченко", "Бондаренко", "Smith", "Brown", "Ткаченко", "Кравець"};
    TArchiveClientDB::Transaction([&] {
      for (int i = 0; i < 10000; ++i) {
        TPatient p;
        p.Name =
            QString::fromUtf8(last[(i * 7) % 8]) + " " + QString::fromUtf8(first[i % 8]) + " " + QString::number(i);
        p.Birthdate = QDate(1930, 1, 1).addDays((i * 7919) % 30000);
        p.Gender = i % 2;
        TArchiveClientDB::Add(p);
      }
    });
  }
};

void RunAgainstQuery(benchmark::State& aState, const QString& aSearch) {
  NeedApp();
  static TPatientArchive archive;
  TPatientsForm form;
  auto* filter = form.findChild<QLineEdit*>("FilterEdit");
  double queryMs = 0, fillMs = 0;
  std::size_t rows = 0;
  for (auto _ : aState) {
    const auto t0 = TClock::now();
    rows = TArchiveClientDB::GetPatients(aSearch).size();
    const auto t1 = TClock::now();
    if (aSearch.isEmpty())
      form.FillTable();
    else
      filter->setText(aSearch);  // refills on every change of the text
    const auto t2 = TClock::now();
    if (!aSearch.isEmpty()) {
      aState.PauseTiming();
      const QSignalBlocker quiet(filter);
      filter->clear();
      aState.ResumeTiming();
    }
    if (form.TableList().size() != rows) aState.SkipWithError("the list differs from the query");
    queryMs += Ms(t1 - t0);
    fillMs += Ms(t2 - t1);
  }
  const double n = static_cast<double>(aState.iterations());
  aState.counters["rows"] = static_cast<double>(rows);
  aState.counters["query_ms"] = queryMs / n;
  aState.counters["fill_ms"] = fillMs / n;
  aState.counters["ratio"] = fillMs / queryMs;
}

void BM_PatientsFillAgainstQuery(benchmark::State& aState) { RunAgainstQuery(aState, {}); }
void BM_PatientsSearchAgainstQuery(benchmark::State& aState) { RunAgainstQuery(aState, QString::fromUtf8("Пе")); }
BENCHMARK(BM_PatientsFillAgainstQuery)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PatientsSearchAgainstQuery)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
