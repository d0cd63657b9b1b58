// A synchronisation of one 24-hour study from the in-process recorder simulator on a simulated
// bus (finding the recorder, listing, the reader control's download to a temporary file, the
// check that it reads as a recording, its cue index, the rename and the recorder's deletion)
// against the bare download of the same study through the link into memory. The goal is a
// synchronisation within 1.5 times the download. A third case measures only the writing and
// flushing of the study's bytes, the share of the synchronisation that is disk work.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "foundation/UiQueue.h"
#include "recordings/link/DeviceSync.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tests/recordings/link/SimPort.h"
#include "tools/vltool/GenRecording.h"

namespace vl::link {
namespace {

// The 24-hour study as a recorder holds it, made once.
const vl::test::TRecorderSim::TFile& DayStudy() {
  static vl::test::TTempDir dir;
  static const vl::test::TRecorderSim::TFile file = [] {
    vltool::TGenOptions o;
    o.Layout = "bip3-adpcm";
    o.Seconds = 24 * 3600;
    o.CueIndex = false;
    o.KeepSamples = false;
    const std::string path = dir.File("day.kvf");
    vltool::GenerateRecording(o, path);
    vl::test::TRecorderSim::TFile f;
    f.Name = "DAY.KVF";
    const auto bytes = vl::test::ReadBytes(path);
    f.Data.assign(bytes.begin(), bytes.end());
    return f;
  }();
  return file;
}

void BM_BareDownload(benchmark::State& aState) {
  const auto& study = DayStudy();
  const auto size = static_cast<std::int64_t>(study.Data.size());
  TManualUiQueue queue;
  TNRVCommunicator* com = nullptr;
  vl::test::TRecorderSim sim([&](const std::uint8_t* aData, std::size_t aSize) {
    com->RxData(aData, static_cast<std::int64_t>(aSize));
  });
  sim.Crc320 = true;
  sim.Files.push_back(study);
  TNRVCommunicator link(queue);
  link.SetCrc320(true);
  com = &link;
  link.SetOnTxData([&](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
    sim.Receive(aData, static_cast<std::size_t>(aSize));
  });
  std::vector<std::uint8_t> out(study.Data.size());
  std::mutex mutex;
  std::condition_variable done;
  std::int64_t received = 0;
  link.SetOnFileDataEvent([&](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount) {
    std::copy(aData, aData + aCount, out.begin() + aPos);
    std::lock_guard lock(mutex);
    received += aCount;
    if (received == size) done.notify_all();
  });
  for (auto _ : aState) {
    {
      std::lock_guard lock(mutex);
      received = 0;
    }
    link.GetFilePortion(u"DAY.KVF", 0, size);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return received == size; });
  }
  aState.SetBytesProcessed(aState.iterations() * size);
}

void BM_Sync(benchmark::State& aState) {
  const auto& study = DayStudy();
  vl::test::TTempDir dir;
  TManualUiQueue queue;
  TSimBus bus;
  TDeviceSyncer syncer(dir.File("archive"), std::make_unique<TSimDiscovery>(bus), queue);
  std::int32_t code = -1;
  syncer.SetOnEnd([&](TDeviceSyncer*, std::int32_t aCode, std::int32_t) { code = aCode; });
  for (auto _ : aState) {
    aState.PauseTiming();
    std::filesystem::remove_all(dir.File("archive"));
    bus.Sim.Files = {study};
    code = -1;
    aState.ResumeTiming();
    syncer.Sync();
    // Every step of a run hands the window thread a call, the last one its end.
    while (code < 0) {
      queue.WaitForPending(1);
      queue.PumpPending();
    }
    if (code != cSyncDone) aState.SkipWithError("the synchronisation did not save the study");
  }
  aState.SetBytesProcessed(aState.iterations() * static_cast<std::int64_t>(study.Data.size()));
}

// The file work no synchronisation can leave out: the study's bytes written in chunks to a file in
// the target folder and flushed to the disk, as the synchronisation writes and flushes them.
void BM_FileWorkOnly(benchmark::State& aState) {
  const auto& study = DayStudy();
  vl::test::TTempDir dir;
  const std::string path = dir.File("study.kvf");
  constexpr std::size_t cChunk = TKvfComReaderControl::cCopyChunk;
  for (auto _ : aState) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    for (std::size_t at = 0; ok && at < study.Data.size(); at += cChunk) {
      const std::size_t n = std::min(cChunk, study.Data.size() - at);
      ok = ::write(fd, study.Data.data() + at, n) == static_cast<ssize_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) aState.SkipWithError("the file could not be written");
  }
  aState.SetBytesProcessed(aState.iterations() * static_cast<std::int64_t>(study.Data.size()));
}

BENCHMARK(BM_BareDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FileWorkOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vl::link
