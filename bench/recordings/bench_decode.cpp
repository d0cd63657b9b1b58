// Decoding throughput of the ECG signal table: every channel of a 24-hour, 12-lead recording
// stored as IMA ADPCM (8 stored leads, limb leads rebuilt) at 250 Hz, read chunk by chunk the way
// a viewer pages through it. Each pass reads all 12 channels of a chunk before moving on, so each
// data block is decoded once per pass (the "decodes/block" counter shows it).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "recordings/formats/AdpcmEncoder.h"
#include "recordings/formats/SignalTable.h"
#include "recordings/formats/test_signal_table_file.h"

namespace vl {
namespace {

constexpr int cRate = 250;
constexpr std::int64_t cLength = 24LL * 3600 * cRate;
constexpr int cStored = 8;
constexpr int cOffered = 12;

// The synthetic recording: one ADPCM item per data block, as large as a block allows.
struct Recording {
  test::TSignalItemFile file;
  std::vector<TCuePoint> cues;

  Recording() {
    const std::size_t perItem = AdpcmSamplesFittingIn(cDataBlockSize - cDataBlockHeaderSize - cDataItemHeaderSize, cStored);
    // One beat every 0.8 s (a narrow spike and a T wave) on a baseline wander of 17 beats, per
    // lead scaled, plus noise; tabulated once so building 24 hours stays quick.
    constexpr int cBeat = cRate * 4 / 5;
    constexpr int cWander = cBeat * 17;
    std::vector<std::vector<double>> shape(cStored, std::vector<double>(cWander));
    for (int c = 0; c < cStored; ++c)
      for (int i = 0; i < cWander; ++i) {
        const double phase = static_cast<double>(i % cBeat) / cRate;
        shape[c][i] = std::exp(-std::pow((phase - 0.3) / 0.012, 2)) * (1200 - 90 * c) +
                      120 * std::exp(-std::pow((phase - 0.55) / 0.05, 2)) +
                      150 * std::sin(2 * M_PI * i / cWander + c);
      }
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::vector<TAdpcmEncoder> enc(cStored);
    std::vector<std::vector<std::int16_t>> x(cStored, std::vector<std::int16_t>(perItem));
    std::int32_t block = 0;
    for (std::int64_t t0 = 0; t0 < cLength; t0 += static_cast<std::int64_t>(perItem), ++block) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(perItem), cLength - t0));
      for (int c = 0; c < cStored; ++c) {
        x[c].resize(n);
        for (std::size_t i = 0; i < n; ++i)
          x[c][i] = static_cast<std::int16_t>(
              std::lround(shape[c][static_cast<std::size_t>((t0 + static_cast<std::int64_t>(i)) % cWander)]) + noise(rng));
      }
      std::vector<std::span<const std::int16_t>> spans(x.begin(), x.end());
      cues.push_back(file.Add(block, 32, static_cast<std::int32_t>(t0), static_cast<std::int32_t>(n), AdpcmEncodeItem(enc, spans)));
    }
  }
};

Recording& TheRecording() {
  static Recording r;
  return r;
}

class CountingEcgTable : public TEcgSignalTable {
 public:
  void LoadBlock(TBlock& aSignalBlock) override {
    ++loads;
    TEcgSignalTable::LoadBlock(aSignalBlock);
  }
  std::int64_t loads = 0;
};

void BM_DecodeAllChannels(benchmark::State& state) {
  Recording& rec = TheRecording();
  const auto chunk = static_cast<std::int32_t>(state.range(0));
  CountingEcgTable table;
  table.SetReconstructionMethod(2);
  table.SetLeadSystem(TEcgLeadSystem::esMonopolar);
  table.SetChannelCount(cOffered);
  table.SetDataChannelCount(cStored);
  table.SetOutOfSignal(32767);
  table.SetStream(&rec.file.Stream());
  table.BuildSignalTable(rec.cues);
  std::vector<std::int16_t> buf(static_cast<std::size_t>(chunk));
  std::int64_t samples = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    for (std::int64_t t = 0; t < cLength; t += chunk) {
      for (int ch = 0; ch < cOffered; ++ch) {
        samples += table.GetChannelBuf(ch, static_cast<std::int32_t>(t), chunk, buf.data(), chunk);
        benchmark::DoNotOptimize(buf.data());
      }
    }
    ++passes;
  }
  state.counters["samples/s"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
  state.counters["decodes/block"] =
      static_cast<double>(table.loads) / static_cast<double>(passes) / static_cast<double>(table.BlockCount());
  state.SetItemsProcessed(samples);
}

// 1920: one sample per pixel of a full-HD-wide view; 4096: a bulk reader's portion.
BENCHMARK(BM_DecodeAllChannels)->ArgName("chunk")->Arg(1920)->Arg(4096)->Unit(benchmark::kMillisecond);

// Indexing a 24-hour, 12-lead recording stored as direct frames (the most data blocks a day
// gives: one item of 426 frames per block): from the file's cue index at once (arg 0), or data
// block by data block as for a file without one (arg 1). Both must stay linear in the number of
// items.
void BM_IndexRecording(benchmark::State& state) {
  constexpr std::int32_t cFrames = (cDataBlockSize - cDataBlockHeaderSize - cDataItemHeaderSize) / (12 * 2);
  std::vector<TCuePoint> cues;
  for (std::int64_t t0 = 0, k = 0; t0 < cLength; t0 += cFrames, ++k) {
    TCuePoint c;
    c.DataType = 32;
    c.CueTime = static_cast<std::int32_t>(t0);
    c.CueTimeLength = static_cast<std::int32_t>(std::min<std::int64_t>(cFrames, cLength - t0));
    c.CuePosition = cDataBlockSize * (k + 1) + cDataBlockHeaderSize;
    c.DataSize = c.CueTimeLength * 12 * 2;
    cues.push_back(c);
  }
  const bool byBlock = state.range(0) != 0;
  for (auto _ : state) {
    TEcgSignalTable table;
    table.SetChannelCount(12);
    table.SetDataChannelCount(12);
    if (byBlock) {
      for (std::size_t k = 0; k < cues.size(); ++k) table.UpdateSignalTable({cues[k]}, static_cast<std::int32_t>(k));
    } else {
      table.BuildSignalTable(cues);
    }
    benchmark::DoNotOptimize(table.FinishTimeCount());
  }
  state.counters["items"] = static_cast<double>(cues.size());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(cues.size()));
}
BENCHMARK(BM_IndexRecording)->ArgName("by_block")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vl
