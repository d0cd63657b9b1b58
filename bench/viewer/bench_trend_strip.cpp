// The heart-rate trend and the time strip over a 24-hour recording:
// - a trend rebuild over about 100,000 beats against one pass that only reads those beats
//   (goal: the rebuild at most 5 x the read);
// - a strip repaint after a marker move against a blit of the cached axis (goal: the move does
//   not rebuild the axis; the CacheBuilds counter shows it).
// Run on the offscreen platform: QT_QPA_PLATFORM=offscreen bench_trend_strip

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include "bench/viewer/BenchApp.h"
#include "station/viewer/HrView.h"
#include "station/viewer/SigTimeControl.h"
#include "station/viewer/ViewTestSignal.h"

using namespace vl;

namespace {

QApplication& App() { return bench::OffscreenStationApp(); }

// 24 hours at 1000 Hz with a beat every 860 ms (about 100,000 beats), rates 55 .. 95.
vl::test::TViewTestSignal& DaySignal() {
  static vl::test::TViewTestSignal* s = [] {
    auto* sig = new vl::test::TViewTestSignal(1, 86400 * 1000, 1000);
    for (std::int32_t t = 0, i = 0; t < 86400000; t += 860, ++i) sig->fBeats.push_back({t, 55 + (i * 7) % 41});
    return sig;
  }();
  return *s;
}

void BM_TrendRebuild24h(benchmark::State& aState) {
  App();
  THrView trend;
  trend.resize(1920, 200);
  trend.SetEcgProcessor(&DaySignal());
  for (auto _ : aState) {
    trend.UpdateView();
    benchmark::ClobberMemory();
  }
  aState.counters["beats"] = static_cast<double>(DaySignal().fBeats.size());
}
BENCHMARK(BM_TrendRebuild24h)->Unit(benchmark::kMillisecond);

void BM_ReadBeatsOnce24h(benchmark::State& aState) {
  App();
  for (auto _ : aState) {
    const TBeatArray beats = DaySignal().GetBeatChannelBuf(0, 86400000);
    std::int64_t sum = 0;
    for (const TBeat& b : beats) sum += b.Hr;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ReadBeatsOnce24h)->Unit(benchmark::kMillisecond);

class TOwner : public ISignalTimeOwner {
 public:
  std::int64_t MarkerTimeCount() const override { return fMarker; }
  void SetMarkerTimeCount(std::int64_t aTimeCount) override { fMarker = aTimeCount; }
  TDateTime StartTime() const override { return EncodeTime(10, 17, 23, 400); }
  std::int64_t RangeTimeCount() const override { return std::int64_t{86400} * 1000; }
  double SamplingFrequency() const override { return 1000; }
  std::int64_t fMarker = 0;
};

void BM_StripMarkerMove(benchmark::State& aState) {
  App();
  TOwner owner;
  ThvSignalTimeControl strip(owner);
  strip.resize(1920, 19);
  strip.show();
  QCoreApplication::processEvents();
  ThvTimeGraphPanel* axis = strip.GraphPanel();
  QImage frame(axis->size(), QImage::Format_RGB32);
  axis->RenderTo(frame);
  const int builds = axis->CacheBuilds();
  std::int64_t step = 0;
  for (auto _ : aState) {
    owner.fMarker = (step++ * 1000003) % owner.RangeTimeCount();
    strip.UpdateView();
    axis->RenderTo(frame);
    benchmark::ClobberMemory();
  }
  aState.counters["axis_rebuilds"] = axis->CacheBuilds() - builds;
}
BENCHMARK(BM_StripMarkerMove)->Unit(benchmark::kMicrosecond);

void BM_StripCachedBlit(benchmark::State& aState) {
  App();
  QImage cache(1820, 19, QImage::Format_ARGB32_Premultiplied);
  cache.fill(Qt::transparent);
  QImage frame(1820, 19, QImage::Format_RGB32);
  for (auto _ : aState) {
    QPainter p(&frame);
    p.fillRect(frame.rect(), Qt::white);
    p.drawImage(QPoint(0, 0), cache);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StripCachedBlit)->Unit(benchmark::kMicrosecond);

}  // namespace
