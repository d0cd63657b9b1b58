// The signal editor's page over a 24-hour, 12-channel, 1000 Hz recording at 200 window
// positions, page 1920 x 800, each comparison timed side by side in one run (per-position
// median and 95th percentile, and the ratio of the medians; the same for the processor time the
// process spent, which a busy machine does not inflate):
// - rebuild without filters against drawing the same polylines with a bare QPainter into the same
//   image (goal: at most 3x);
// - rebuild with the notch, low-pass and baseline filters against without (goal: at most 1.5x),
//   with the filter's helper threads and on one thread;
// - a cached repaint against a bare blit of the page image (goal: at most 2x).
// Each filtered position is a jump to a new place (nothing of it kept). On two processors,
// `taskset -c 0,1 bench_editor --benchmark_filter=Filtered.*/-1` is the jump with the filters'
// one helper thread (goal: the 95th percentile within one frame, 16.7 ms, with nothing else
// running there; on a shared machine `chrt -f 10` in front keeps other programs off those two
// processors while it runs), the unfiltered rebuild its anchor.
// Run on the offscreen platform (set by the program): bench_editor
//
// The recording is synthetic (a one-second template per channel, read without a file), so the
// timings are the editor's and the filters', not the decoder's.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <vector>

#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "bench/viewer/BenchApp.h"
#include "station/viewer/Palette.h"
#include "station/viewer/SigView.h"
#include "station/viewer/TrendMath.h"

using namespace vl;

namespace {

constexpr int cFreq = 1000;
constexpr std::int32_t cLength = 86400 * cFreq;
constexpr int cPositions = 200;
const QRect cPage(0, 0, 1920, 800);

QApplication& App() { return bench::OffscreenStationApp(); }

// Twelve channels repeating a one-second beat with a small per-channel shape.
class TDaySignal : public TEcgSignal {
 public:
  TDaySignal() {
    for (int c = 0; c < 12; ++c) {
      auto& t = fTemplate[c];
      t.resize(cFreq);
      for (int i = 0; i < cFreq; ++i) {
        const double x = i / static_cast<double>(cFreq);
        const double qrs = std::exp(-std::pow((x - 0.3) / 0.012, 2)) * (200 + 15 * c);
        const double tw = std::exp(-std::pow((x - 0.6) / 0.06, 2)) * 40;
        t[i] = static_cast<std::int32_t>(qrs + tw + 10 * std::sin(x * 6.283 + c));
      }
    }
  }
  std::int32_t EcgChannelCount() const override { return 12; }
  std::int32_t EcgStartTime() const override { return 0; }
  std::int32_t EcgLength() const override { return cLength; }
  float OneMillivoltValue() const override { return 200; }
  std::int32_t EcgMeasFreq() const override { return cFreq; }
  TEcgLeadSystem EcgLeadSystem() const override { return TEcgLeadSystem::esMonopolar; }
  bool RespEnable() const override { return false; }
  bool Flip() const override { return false; }
  TIntegerArray GetEcgChannelBuf(std::int32_t aChannel, std::int32_t aTime, std::int32_t aLength) override {
    TIntegerArray out;
    if (aChannel < 0 || aChannel >= 12 || aTime < 0 || aLength <= 0 || aTime >= cLength) return out;
    const std::int32_t n = std::min(aLength, cLength - aTime);
    out.resize(static_cast<std::size_t>(n));
    const auto& t = fTemplate[aChannel];
    for (std::int32_t i = 0; i < n; ++i) out[i] = t[(aTime + i) % cFreq];
    return out;
  }
  TBooleanArray GetElQualityChannelBufByEcgChannel(std::int32_t, std::int32_t, std::int32_t aLength) override {
    return TBooleanArray(static_cast<std::size_t>(std::max(aLength, 0)), false);
  }

 private:
  std::vector<std::int32_t> fTemplate[12];
};

// Wall times, and the processor time of the whole process over the same spans (every thread's
// work: on a busy machine the wall times include waiting for a processor, these do not).
struct TTimes {
  std::vector<double> Ms;
  std::vector<double> CpuMs;
  static double QuantileOf(std::vector<double>& aV, double aQ) {
    std::sort(aV.begin(), aV.end());
    return aV.empty() ? 0 : aV[static_cast<std::size_t>(std::min<double>(aV.size() - 1, aQ * (aV.size() - 1) + 0.5))];
  }
  double Quantile(double aQ) { return QuantileOf(Ms, aQ); }
  double CpuQuantile(double aQ) { return QuantileOf(CpuMs, aQ); }
};

double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class F>
void Time(TTimes& aTimes, F&& aF) {
  const double c0 = ProcessCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  aF();
  aTimes.Ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  aTimes.CpuMs.push_back(ProcessCpuMs() - c0);
}

void Report(benchmark::State& aState, TTimes& aA, const char* aAName, TTimes& aB, const char* aBName) {
  const double ma = aA.Quantile(0.5), mb = aB.Quantile(0.5);
  aState.counters[std::string(aAName) + "_median_ms"] = ma;
  aState.counters[std::string(aAName) + "_p95_ms"] = aA.Quantile(0.95);
  aState.counters[std::string(aBName) + "_median_ms"] = mb;
  aState.counters[std::string(aBName) + "_p95_ms"] = aB.Quantile(0.95);
  aState.counters["ratio"] = mb > 0 ? ma / mb : 0;
  const double ca = aA.CpuQuantile(0.5), cb = aB.CpuQuantile(0.5);
  aState.counters[std::string(aAName) + "_cpu_median_ms"] = ca;
  aState.counters[std::string(aBName) + "_cpu_median_ms"] = cb;
  aState.counters["cpu_ratio"] = cb > 0 ? ca / cb : 0;
}

// An editor laid out for a 1920 x 800 page over aSignal.
struct TBench {
  ThvSignalEditor Editor;
  explicit TBench(TEcgSignal* aSignal) {
    Editor.resize(cPage.width(), 1200);
    Editor.show();
    QCoreApplication::processEvents();
    Editor.SetEcgProcessor(aSignal);
    Editor.GraphPanel()->ChannelsLabels()->SetClientRect(cPage);
  }
  std::int64_t Position(int aIndex) const {
    const std::int64_t span = cLength - Editor.LineLengthInTimeCount();
    return span * aIndex / cPositions;
  }
};

TDaySignal& Day() {
  static TDaySignal* s = new TDaySignal;
  return *s;
}

void BM_RebuildAgainstBarePolylines(benchmark::State& aState) {
  App();
  TBench b(&Day());
  ThvSignalGraphPanel* g = b.Editor.GraphPanel();
  TTimes editor, bare;
  QImage image(cPage.size(), QImage::Format_RGB32);
  std::vector<std::vector<QPoint>> lines;
  std::vector<TPointI> buffer;
  const double p = PixelsPerSample(cFreq, b.Editor.LineTimeLength());
  const std::int64_t n = RoundEven(cPage.width() / p);
  for (auto _ : aState) {
    for (int i = 0; i < cPositions; ++i) {
      const std::int64_t pos = b.Position(i);
      Time(editor, [&] { g->BuildSignalBitmap(cPage, pos); });
      // The same polylines, made outside the timing.
      lines.clear();
      for (int c = 0; c < 12; ++c) {
        const auto ch = static_cast<Tvl12Channel>(c);
        TTraceParams tp;
        tp.Start = pos;
        tp.Freq = cFreq;
        tp.PixelsPerSample = p;
        tp.PixelsPerUnit = *PixelsPerUnit(1, 200);
        tp.Baseline = g->ChannelsLabels()->GetLabels(ch)->Top();
        tp.Width = cPage.width();
        BuildTrace(Day().GetEcgChannelBuf(c, static_cast<std::int32_t>(pos), static_cast<std::int32_t>(n)), {}, tp, buffer,
                   [&](const TPointI* aPts, std::size_t aCount, bool) {
                     std::vector<QPoint> l(aCount);
                     for (std::size_t j = 0; j < aCount; ++j) l[j] = QPoint(aPts[j].X, aPts[j].Y);
                     lines.push_back(std::move(l));
                   });
      }
      Time(bare, [&] {
        QPainter painter(&image);
        painter.fillRect(cPage, PaletteQColor(pkBackground));
        painter.setPen(PaletteQColor(pkTrace));
        for (const auto& l : lines) painter.drawPolyline(l.data(), static_cast<int>(l.size()));
      });
    }
  }
  Report(aState, editor, "rebuild", bare, "bare_polylines");
}
BENCHMARK(BM_RebuildAgainstBarePolylines)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FilteredAgainstPlainRebuild(benchmark::State& aState) {
  App();
  TEcgSignalFilter filter;
  filter.SetEcgSignal(&Day());
  filter.IncludeFilter(&TFilter50f250::Class);
  filter.IncludeFilter(&TFilter250::Class);
  filter.IncludeFilter(&TBaselineFilter::Class);
  if (aState.range(0) >= 0) filter.SetHelperThreadCount(static_cast<std::int32_t>(aState.range(0)));
  TBench plain(&Day());
  TBench filtered(&filter);
  TTimes withFilters, without;
  for (auto _ : aState) {
    for (int i = 0; i < cPositions; ++i) {
      const std::int64_t pos = plain.Position(i);
      Time(withFilters, [&] { filtered.Editor.GraphPanel()->BuildSignalBitmap(cPage, pos); });
      Time(without, [&] { plain.Editor.GraphPanel()->BuildSignalBitmap(cPage, pos); });
    }
  }
  Report(aState, withFilters, "filtered", without, "plain");
}
// Arg: the filter's helper threads (-1: its own choice from the processor count; 0: one thread).
BENCHMARK(BM_FilteredAgainstPlainRebuild)->Arg(-1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CachedRepaintAgainstBlit(benchmark::State& aState) {
  App();
  TBench b(&Day());
  ThvSignalGraphPanel* g = b.Editor.GraphPanel();
  QImage target(g->size(), QImage::Format_RGB32);
  TTimes repaint, blit;
  for (auto _ : aState) {
    for (int i = 0; i < cPositions; ++i) {
      b.Editor.SetMarkerTimeCount(b.Position(i));
      g->render(&target);  // the rebuild, not timed
      const int rebuilds = g->Rebuilds();
      Time(repaint, [&] { g->render(&target); });
      if (g->Rebuilds() != rebuilds) aState.SkipWithError("a cached repaint rebuilt the page");
      Time(blit, [&] { QPainter(&target).drawImage(QPoint(0, 0), g->Screen()); });
    }
  }
  Report(aState, repaint, "cached_repaint", blit, "bare_blit");
}
BENCHMARK(BM_CachedRepaintAgainstBlit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
