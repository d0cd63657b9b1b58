// The strip report's pages written to a PDF (QPdfWriter at 600 dpi, as vltool strip writes
// them) against drawing the same pages into an image of the page's size at 300 dpi, a printer's
// raster (goal: at most 3x). Two reports over two minutes of a 250 Hz recording:
// - typical: 3 channels, 50 mm/s, 10 mm/mV, information block (35 strips);
// - worst: 12 channels, 200 mm/s (138 strips, one a page).
// Counters: pages and, for the PDF, its size in bytes. Run on the offscreen platform (set by the
// program): bench_strip_report

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <string>
#include <vector>

#include "bench/viewer/BenchApp.h"
#include "recordings/EcgSignalMemory.h"
#include "station/reports/StripReport.h"

using namespace vl;

namespace {

constexpr int cFreq = 250;
constexpr int cSeconds = 120;

// An ECG-like beat of 0.8 s per channel, with a small per-channel shape and drift.
TEcgSignalMemory MakeSignal(int aChannels) {
  std::vector<TIntegerArray> channels(static_cast<std::size_t>(aChannels));
  for (int c = 0; c < aChannels; ++c) {
    auto& samples = channels[static_cast<std::size_t>(c)];
    samples.resize(cFreq * cSeconds);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double x = std::fmod(static_cast<double>(i) / cFreq, 0.8) / 0.8;
      const double qrs = std::exp(-std::pow((x - 0.3) / 0.02, 2)) * (150 + 10 * c);
      const double t = std::exp(-std::pow((x - 0.6) / 0.07, 2)) * 30;
      samples[i] = static_cast<std::int32_t>(qrs + t + 8 * std::sin(static_cast<double>(i) / 300.0 + c));
    }
  }
  return TEcgSignalMemory(std::move(channels), cFreq, 100);
}

struct TCase {
  int Channels;
  float Speed;
  bool Title;
};
const TCase cCases[] = {{3, 50, true}, {12, 200, false}};

TStripReport MakeReport(TEcgSignal& aSignal, const TCase& aCase) {
  TStripReport r;
  r.EcgProcessor = &aSignal;
  r.PrintParam.SweepSpeed = aCase.Speed;
  r.PrintParam.Sensitivity = 10;
  r.PrintTitle = aCase.Title;
  r.StripCount = StripCount(cSeconds, aCase.Speed, r.SliceWidth);
  r.Values.Name = "Patient Name";
  r.Values.Doctor = "Doctor Name";
  r.Values.Organization = "Clinic";
  r.Values.Conclusion = "Sinus rhythm";
  return r;
}

void BM_Pdf(benchmark::State& aState, int aCase) {
  bench::OffscreenStationApp();
  const TCase& c = cCases[aCase];
  TEcgSignalMemory signal = MakeSignal(c.Channels);
  TStripReport report = MakeReport(signal, c);
  const QString path =
      QDir::temp().filePath(QString("bench_strip_report_%1.pdf").arg(QCoreApplication::applicationPid()));
  std::string error;
  for (auto _ : aState)
    if (!WriteReportPdf(report, path, 600, error)) aState.SkipWithError(error.c_str());
  aState.counters["pages"] = report.PageCount();
  aState.counters["pdf_bytes"] = static_cast<double>(QFileInfo(path).size());
  QFile::remove(path);
}

void BM_Image(benchmark::State& aState, int aCase) {
  bench::OffscreenStationApp();
  const TCase& c = cCases[aCase];
  TEcgSignalMemory signal = MakeSignal(c.Channels);
  TStripReport report = MakeReport(signal, c);
  constexpr int cDpi = 300;
  QImage page(static_cast<int>(std::lround(cPageWidth / 25.4 * cDpi)),
              static_cast<int>(std::lround(cPageHeight / 25.4 * cDpi)), QImage::Format_RGB32);
  page.setDotsPerMeterX(static_cast<int>(std::lround(cDpi / 0.0254)));
  page.setDotsPerMeterY(static_cast<int>(std::lround(cDpi / 0.0254)));
  for (auto _ : aState) {
    const int pages = report.Prepare(page);
    for (int p = 0; p < pages; ++p) {
      page.fill(Qt::white);
      QPainter painter(&page);
      report.PaintPage(painter, p);
    }
    benchmark::DoNotOptimize(page.constBits());
  }
  aState.counters["pages"] = report.PageCount();
}

}  // namespace

BENCHMARK_CAPTURE(BM_Pdf, typical, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Image, typical, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Pdf, worst, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Image, worst, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
