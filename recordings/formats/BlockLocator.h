#pragma once
// TBlockLocator: the on-demand block locator of a recording without a cue index. It keeps which
// data blocks were merged into the signal tables (and which signals each held), lets every
// signal table find its own end from the last blocks, and reads the blocks that should hold a
// requested time until the table's range is located. The recording file reads and merges the
// blocks; the locator decides which ones and when.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "recordings/formats/SignalTable.h"

namespace vl {

class TBlockLocator {
 public:
  // The signals in the order their tables are updated; a data block's item mask has bit
  // 1 << signal set for each signal it holds items of.
  enum TSignalKind { skEcg, skResp, skBattery, skElQuality, skButton, skBeats, skCount };
  // The blocks at the end searched for a signal's last item before every block is read.
  static constexpr std::int32_t cTailSearchBlocks = 64;

  // What the locator needs of the recording file.
  struct THost {
    // Complete data blocks in the stream (0 while the header is not loaded).
    std::function<std::int32_t()> CompleteBlockCount;
    // Reads data block aIndex and merges it into the tables (marking it read); may raise.
    std::function<void(std::int32_t aIndex)> LoadBlock;
    // Turns every table's placeholders that the read blocks cannot fill into holes (see
    // ResolvePlaceholders below); blocks from aKnown on have not arrived or not been looked at.
    std::function<void(std::int32_t aKnown)> ResolvePlaceholders;
    // The ECG samples the ECG table reaches now.
    std::function<std::int32_t()> EcgLength;
  };

  explicit TBlockLocator(THost aHost) : fHost(std::move(aHost)) {}

  // The file was loaded without a cue index: the tables are filled block by block from now on,
  // over aBlockCount complete blocks so far.
  void Start(std::int32_t aBlockCount) {
    fOnDemand = true;
    fBlockCount = aBlockCount;
  }
  bool OnDemand() const { return fOnDemand; }
  // The ECG span the proportional estimate uses.
  void SetEcgLength(std::int32_t aValue) { fEcgLength = aValue; }

  bool BlockRead(std::int32_t aBlockIndex) const;
  // Every data block from aFirst to aLast was read (true for an empty range).
  bool AllRead(std::int32_t aFirst, std::int32_t aLast) const;
  void MarkBlockRead(std::int32_t aBlockIndex, std::uint8_t aSignals);
  // LoadBlock that logs a failure ("<context> error: ...") and marks the block read.
  void TryLoadBlock(std::int32_t aBlockIndex, const char* aErrorContext);

  // Makes sure the signal's table reaches its last item, reading blocks backwards from the end
  // of the stream until one holds an item of that signal (the blocks before it are then
  // placeholders that load on demand); when none of the last cTailSearchBlocks blocks does,
  // every block is read. Does nothing for a file with a cue index.
  void EnsureTail(TSignalKind aSignal, const char* aErrorContext);
  // Every block below aBlockCount was read: placeholders nothing can fill become holes and every
  // table reaches its last item.
  void EveryBlockRead(std::int32_t aBlockCount);
  // The file grew to aBlockCount complete blocks: the estimates follow it.
  void Grown(std::int32_t aBlockCount);

  // The on-demand loader of a table: reads the data blocks that should hold aStartTimeCount,
  // estimated by proportion, until its range is located; a range no unread block can hold
  // becomes a hole.
  template <typename T>
  void LoadTimePos(TSignalTable<T>& aTable, std::int32_t aStartTimeCount, TSignalKind aSignal);

  // Placeholders of aTable whose candidate data blocks all lie below aKnown and have all been
  // read hold no data: they become holes. Only the table's placeholders are looked at, so a file
  // followed block by block costs the same at every call, however long it has grown.
  template <typename T>
  void ResolvePlaceholders(TSignalTable<T>& aTable, std::int32_t aKnown) const;

 private:
  void ResolvePlaceholders();

  // Per data block: cBlockRead once merged into the tables, plus its item mask.
  static constexpr std::uint8_t cBlockRead = 0x80;

  THost fHost;
  // The tables are filled block by block (the file had no cue index when it was loaded).
  bool fOnDemand = false;
  std::int32_t fBlockCount = 0;
  std::int32_t fEcgLength = 0;
  std::vector<std::uint8_t> fBlockState;
  // Every block below it was read.
  std::int32_t fFirstUnread = 0;
  // Per signal: the complete block count up to which its table reaches its last item.
  std::int32_t fTailBlockCount[skCount] = {};
};

}  // namespace vl
