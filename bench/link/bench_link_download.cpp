// Downloading a 16 MiB study from the in-process recorder simulator through the link (frames
// built and checked, 8,192-byte portion requests, the receive ring, the worker thread), against
// copying the same bytes through a ring stream alone in the same 8,192-byte steps. The goal is
// a download within three times the plain ring copy: the protocol must not dominate.
//
// Each 8,192-byte request writes one line to the debug output ("GetFilePortion received"), which
// is stderr, one system call per line (a line is never held back, so a crash loses none): the
// first two runs cost what a system call costs where stderr points (a terminal, a pipe, a file,
// the null device). The last two runs capture those lines in memory instead, as an attached
// debugger would, to show the link's own share apart from that channel; BM_DebugLineWrites
// measures that channel alone (the same number of bare writes of such a line).
//
// The CPU column is the time of every thread of the process: on a busy machine it is the steadier
// figure to compare, since the download runs on the link's worker thread.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Debug.h"
#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/StreamCircular.h"
#include "recordings/link/NrvCom.h"
#include "tests/peers/recorder_sim/recorder_sim.h"

namespace vl::link {
namespace {

constexpr std::int64_t cStudySize = 16ll << 20;
constexpr std::int64_t cStep = 8192;

std::vector<std::uint8_t> Study() {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(cStudySize));
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

// First argument 1: frames carry 0 for their CRC, as the station runs the link with a recorder;
// 0: both sides compute and check the CRC-32 word. Second argument 1: debug lines captured in
// memory; 0: written to stderr.
void BM_DownloadFromSimulator(benchmark::State& aState) {
  const bool crc320 = aState.range(0) != 0;
  std::vector<std::string> captured;
  TDebugHook previous;
  if (aState.range(1) != 0) previous = SetDebugHook([&](const std::string& aLine) { captured.push_back(aLine); });
  TManualUiQueue queue;
  TNRVCommunicator* com = nullptr;
  vl::test::TRecorderSim sim([&](const std::uint8_t* aData, std::size_t aSize) {
    com->RxData(aData, static_cast<std::int64_t>(aSize));
  });
  vl::test::TRecorderSim::TFile file;
  file.Name = "STUDY.KVF";
  file.Data = Study();
  sim.Files.push_back(file);
  sim.Crc320 = crc320;
  TNRVCommunicator link(queue);
  link.SetCrc320(crc320);
  com = &link;
  link.SetOnTxData([&](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
    sim.Receive(aData, static_cast<std::size_t>(aSize));
  });
  std::vector<std::uint8_t> out(static_cast<std::size_t>(cStudySize));
  // The consumer counts what came without a lock; only the last portion wakes the waiter.
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<std::int64_t> received{0};
  bool failed = false;
  link.SetOnFileDataEvent([&](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount) {
    std::copy(aData, aData + aCount, out.begin() + aPos);
    if (received.fetch_add(aCount) + aCount < cStudySize) return;
    std::lock_guard lock(mutex);
    done.notify_all();
  });
  link.SetOnFileDataErrorEvent([&](TNRVCommunicator*) {
    std::lock_guard lock(mutex);
    failed = true;
    done.notify_all();
  });
  for (auto _ : aState) {
    received = 0;
    sim.ClearTranscript();
    captured.clear();
    link.GetFilePortion(u"STUDY.KVF", 0, cStudySize);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return received == cStudySize || failed; });
    if (failed) aState.SkipWithError("the download failed");
  }
  if (out != file.Data) aState.SkipWithError("the download differs from the study");
  aState.SetBytesProcessed(aState.iterations() * cStudySize);
  queue.Shutdown();
  if (aState.range(1) != 0) SetDebugHook(previous);
}
BENCHMARK(BM_DownloadFromSimulator)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The share of the debug lines alone: as many bare write(2) calls of a line of the same length
// to stderr as a download makes (one per request, one per portion), without the link.
void BM_DebugLineWrites(benchmark::State& aState) {
  constexpr int cLines = static_cast<int>(cStudySize / cStep) + 1;
  static const char cLine[] = "GetFilePortion received 8192\n";
  for (auto _ : aState)
    for (int i = 0; i < cLines; ++i) benchmark::DoNotOptimize(::write(STDERR_FILENO, cLine, sizeof cLine - 1));
}
BENCHMARK(BM_DebugLineWrites)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CopyThroughRingStream(benchmark::State& aState) {
  const std::vector<std::uint8_t> study = Study();
  std::vector<std::uint8_t> out(study.size());
  ThvCircularStream ring(TBaseCommunicator::cRingCapacity);
  for (auto _ : aState) {
    for (std::int64_t pos = 0; pos < cStudySize; pos += cStep) {
      ring.Seek(0, TSeekOrigin::soEnd);
      ring.Write(study.data() + pos, cStep);
      ring.Seek(-cStep, TSeekOrigin::soEnd);
      ring.Read(out.data() + pos, cStep);
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != study) aState.SkipWithError("the copy differs");
  aState.SetBytesProcessed(aState.iterations() * cStudySize);
}
BENCHMARK(BM_CopyThroughRingStream)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace vl::link
