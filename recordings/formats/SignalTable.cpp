#include "recordings/formats/SignalTable.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "recordings/Errors.h"

namespace vl {

namespace {

constexpr std::int64_t cMaxTimeCount = std::numeric_limits<std::int32_t>::max();

std::int64_t EventTime(std::int32_t aValue) { return aValue; }
std::int64_t EventTime(std::int16_t aValue) { return aValue; }
std::int64_t EventTime(const TBeat& aBeat) { return aBeat.Time; }

// Data block number of an item header at aPosition: data blocks follow the header area, block k
// at cDataBlockSize * (k + 1). -1 for a position inside the header area.
std::int32_t DataBlockIndexOf(std::int64_t aPosition) {
  if (aPosition < cDataBlockSize) return -1;
  const std::int64_t k = aPosition / cDataBlockSize - 1;
  return k > cMaxTimeCount ? static_cast<std::int32_t>(cMaxTimeCount) : static_cast<std::int32_t>(k);
}

}  // namespace

template <typename T>
TSignalTable<T>::TSignalTable() = default;

template <typename T>
TSignalTable<T>::~TSignalTable() {
  // The pool destroys every block it made; they need not go back to it one by one first.
  for (TBlockPtr& b : fSignalBlockList) TBlockPool<TBlock>::Abandon(b);
}

template <typename T>
void TSignalTable<T>::Clear() {
  fCache.Clear();
  fPlaceholders.clear();
  fSignalBlockList.clear();
  fStartTimeCount = 0;
  fFinishTimeCount = 0;
}

template <typename T>
std::int32_t TSignalTable<T>::IndexOfTimeCount(std::int64_t aTimeCount) const {
  // Last block starting at or before aTimeCount, if it reaches that far. Reads and merges move
  // through the list in time order: the block found last, or the one after it, is tried first.
  const std::size_t n = fSignalBlockList.size();
  for (std::size_t h = fSearchHint; h < n && h <= fSearchHint + 1; ++h) {
    const TBlock& b = *fSignalBlockList[h];
    if (b.StartTimeCount() > aTimeCount) break;
    if (h + 1 < n && fSignalBlockList[h + 1]->StartTimeCount() <= aTimeCount) continue;
    if (aTimeCount > std::int64_t{b.StartTimeCount()} + b.TimeLength() - 1) return -1;
    fSearchHint = h;
    return static_cast<std::int32_t>(h);
  }
  const auto it = std::upper_bound(fSignalBlockList.begin(), fSignalBlockList.end(), aTimeCount,
                                   [](std::int64_t t, const TBlockPtr& b) {
                                     return t < b->StartTimeCount();
                                   });
  if (it == fSignalBlockList.begin()) return -1;
  const auto idx = static_cast<std::int32_t>(std::distance(fSignalBlockList.begin(), it) - 1);
  const TBlock& b = *fSignalBlockList[static_cast<std::size_t>(idx)];
  if (aTimeCount > std::int64_t{b.StartTimeCount()} + b.TimeLength() - 1) return -1;
  fSearchHint = static_cast<std::size_t>(idx);
  return idx;
}

template <typename T>
std::int32_t TSignalTable<T>::IndexOfBlock(const TBlock* aBlock) const {
  const std::int32_t idx = IndexOfTimeCount(aBlock->StartTimeCount());
  if (idx >= 0 && fSignalBlockList[static_cast<std::size_t>(idx)].get() == aBlock) return idx;
  return -1;
}

template <typename T>
typename TSignalTable<T>::TBlock* TSignalTable<T>::SearchBlockByTimeCount(std::int32_t aStartTimeCount) const {
  const std::int32_t idx = IndexOfTimeCount(aStartTimeCount);
  return idx < 0 ? nullptr : fSignalBlockList[static_cast<std::size_t>(idx)].get();
}

template <typename T>
typename TSignalTable<T>::TBlock* TSignalTable<T>::SearchBlockByTimeCountRange(
    std::int32_t aStartTimeCount, std::int32_t aFinishTimeCount) const {
  TBlock* b = SearchBlockByTimeCount(aStartTimeCount);
  return (b && b->StartTimeCount() <= aFinishTimeCount) ? b : nullptr;
}

template <typename T>
typename TSignalTable<T>::TBlockPtr TSignalTable<T>::MakeBlock(
    std::int64_t aStart, std::int64_t aFinish, std::int64_t aFilePosition, std::int32_t aStartBlockIndex,
    std::int32_t aEndBlockIndex, bool aDefined) {
  TBlockPtr b = fPool.Make();
  b->SetStartTimeCount(static_cast<std::int32_t>(aStart));
  b->SetTimeLength(static_cast<std::int32_t>(aFinish - aStart + 1));
  b->SetFilePosition(aFilePosition);
  b->SetStartBlockIndex(aStartBlockIndex);
  b->SetEndBlockIndex(aEndBlockIndex);
  b->SetDefined(aDefined);
  return b;
}

template <typename T>
void TSignalTable<T>::InsertBlocks(std::size_t aIndex, TNewBlocks&& aBlocks) {
  fSignalBlockList.insert(fSignalBlockList.begin() + static_cast<std::ptrdiff_t>(aIndex),
                          std::make_move_iterator(aBlocks.begin()), std::make_move_iterator(aBlocks.end()));
  // Registered only once the list owns them, so the set never names a freed block.
  for (std::size_t i = aIndex; i < aIndex + aBlocks.size(); ++i)
    if (!fSignalBlockList[i]->Defined()) fPlaceholders.insert(fSignalBlockList[i].get());
}

template <typename T>
void TSignalTable<T>::AppendBlock(TBlockPtr aBlock) {
  TBlock* added = aBlock.get();
  fSignalBlockList.push_back(std::move(aBlock));
  if (!added->Defined()) fPlaceholders.insert(added);
}

template <typename T>
void TSignalTable<T>::UpdateBounds() {
  if (fSignalBlockList.empty()) return;
  fStartTimeCount = fSignalBlockList.front()->StartTimeCount();
  fFinishTimeCount = fSignalBlockList.back()->FinishTimeCount();
}

template <typename T>
std::int32_t TSignalTable<T>::GetTimeLength(const TCuePoint& aCuePoint) {
  const std::int32_t channels = FrameChannels();
  if (channels <= 0 || aCuePoint.DataSize <= 0) return 0;
  return aCuePoint.DataSize / (channels * 2);
}

template <typename T>
void TSignalTable<T>::LoadBlock(TBlock&) {}

template <typename T>
void TSignalTable<T>::BuildSignalTable(const std::vector<TCuePoint>& aCuesList) {
  Clear();
  fSignalBlockList.reserve(aCuesList.size());
  for (const TCuePoint& cue : aCuesList) {
    if (fChannelCount == 0) throw ERecordingError("ChannelCount not assigned");
    const std::int32_t length = cue.CueTimeLength != 0 ? cue.CueTimeLength : GetTimeLength(cue);
    const std::int32_t block = DataBlockIndexOf(cue.CuePosition);
    // A cue that points into the header area has no item to read.
    if (block < 0 || cue.CueTime < 0 || length <= 0) continue;
    InsertRange({cue.CueTime, static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{cue.CueTime} + length - 1, cMaxTimeCount)),
                 cue.CuePosition, block},
                true);
  }
  UpdateBounds();
}

template <typename T>
void TSignalTable<T>::UpdateSignalTable(const std::vector<TCuePoint>& aCuesList, std::int32_t aBlockIndex) {
  if (fDataChannelCount == 0) throw ERecordingError("ChannelCount not assigned");
  for (const TCuePoint& cue : aCuesList) InsertCue(cue, aBlockIndex);
  // Data block aBlockIndex is now fully indexed for this signal: a placeholder that starts or
  // ends at it no longer needs to look there (so an owner locating data block by block always
  // gets closer, even through data blocks without items of this signal).
  // Only the placeholders are visited (not the whole list), so indexing a file data block by
  // data block stays linear; ones that became defined meanwhile leave the set here.
  for (auto it = fPlaceholders.begin(); it != fPlaceholders.end();) {
    TBlock* p = *it;
    if (!p->Defined() && aBlockIndex >= p->StartBlockIndex() && aBlockIndex <= p->EndBlockIndex()) {
      if (p->StartBlockIndex() == aBlockIndex)
        p->SetStartBlockIndex(aBlockIndex + 1);
      else if (p->EndBlockIndex() == aBlockIndex)
        p->SetEndBlockIndex(aBlockIndex - 1);
      if (p->StartBlockIndex() > p->EndBlockIndex()) p->SetDefined(true);
    }
    it = p->Defined() ? fPlaceholders.erase(it) : std::next(it);
  }
  UpdateBounds();
}

template <typename T>
void TSignalTable<T>::InsertCue(const TCuePoint& aCue, std::int32_t aBlockIndex) {
  const std::int32_t length = aCue.CueTimeLength != 0 ? aCue.CueTimeLength : GetTimeLength(aCue);
  if (aCue.CueTime < 0 || length <= 0 || aCue.CuePosition <= 0 || aBlockIndex < 0) return;
  InsertRange({aCue.CueTime,
               static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{aCue.CueTime} + length - 1, cMaxTimeCount)),
               aCue.CuePosition, aBlockIndex},
              false);
}

template <typename T>
void TSignalTable<T>::InsertRange(const TCueRange& aRange, bool aComplete) {
  const std::int64_t time = aRange.Time;
  const std::int64_t finish = aRange.Finish;
  const std::int32_t b = aRange.BlockIndex;

  // Past the end of the index (items read in time order): the item, and before it what lies
  // between the index's end and the item, which may be in the data blocks between the last one
  // indexed and this one, are appended.
  if (fSignalBlockList.empty() || time > fSignalBlockList.back()->FinishTimeCount()) {
    const TBlock* last = fSignalBlockList.empty() ? nullptr : fSignalBlockList.back().get();
    const std::int64_t gapStart = last ? std::int64_t{last->FinishTimeCount()} + 1 : 0;
    if (gapStart < time) {
      const std::int32_t first = last ? last->EndBlockIndex() + 1 : 0;
      AppendBlock(MakeBlock(gapStart, time - 1, 0, first, b - 1, aComplete || first > b - 1));
    }
    AppendBlock(MakeBlock(time, finish, aRange.Position, b, b, true));
    return;
  }

  // The same item indexed before (a data block read twice): nothing to do. Only blocks that
  // overlap the item can hold it; an item past the end of the index overlaps none, so appending
  // item after item stays linear.
  std::int32_t from = IndexOfTimeCount(time);
  if (from < 0) from = (!fSignalBlockList.empty() && time < fSignalBlockList.front()->StartTimeCount()) ? 0 : BlockCount();
  for (std::int32_t i = from; i < BlockCount(); ++i) {
    const TBlock& blk = *fSignalBlockList[static_cast<std::size_t>(i)];
    if (blk.StartTimeCount() > finish) break;
    if (blk.HasData() && blk.FilePosition() == aRange.Position) return;
  }

  const auto piece = [&](std::int64_t aFrom, std::int64_t aTo) {
    auto p = MakeBlock(aFrom, aTo, aRange.Position, b, b, true);
    p->SetDataOffset(static_cast<std::int32_t>(aFrom - time));
    return p;
  };

  std::int64_t t = time;
  while (t <= finish) {
    const std::int32_t idx = IndexOfTimeCount(t);
    if (idx < 0) {
      if (!fSignalBlockList.empty() && t < fSignalBlockList.front()->StartTimeCount()) {
        // Before the first block (the list does not start at 0): the item fills up to it.
        const std::int64_t to = std::min<std::int64_t>(finish, fSignalBlockList.front()->StartTimeCount() - 1);
        TNewBlocks add;
        add.push_back(piece(t, to));
        InsertBlocks(0, std::move(add));
        t = to + 1;
        continue;
      }
      // Past the end of the index: what lies between the index's end and the item may be in
      // the data blocks between the last one indexed and this one.
      TNewBlocks add;
      const std::int64_t gapStart = fSignalBlockList.empty() ? 0 : std::int64_t{fSignalBlockList.back()->FinishTimeCount()} + 1;
      if (gapStart < t) {
        const std::int32_t first = fSignalBlockList.empty() ? 0 : fSignalBlockList.back()->EndBlockIndex() + 1;
        const std::int32_t last = b - 1;
        add.push_back(MakeBlock(gapStart, t - 1, 0, first, last, aComplete || first > last));
      }
      add.push_back(piece(t, finish));
      InsertBlocks(fSignalBlockList.size(), std::move(add));
      return;
    }

    TBlock& blk = *fSignalBlockList[static_cast<std::size_t>(idx)];
    const std::int64_t blkFinish = std::int64_t{blk.StartTimeCount()} + blk.TimeLength() - 1;
    if (blk.HasData()) {
      // Located data keeps its range; the item only fills what is not yet known.
      t = blkFinish + 1;
      continue;
    }

    // A placeholder or a hole: the item takes [t, to] out of it.
    const std::int64_t to = std::min(finish, blkFinish);
    TNewBlocks add;
    if (blk.StartTimeCount() < t) {
      if (blk.Defined()) {
        add.push_back(MakeBlock(blk.StartTimeCount(), t - 1, 0, blk.StartBlockIndex(), blk.EndBlockIndex(), true));
      } else {
        const std::int32_t first = blk.StartBlockIndex();
        const std::int32_t last = std::min(b - 1, blk.EndBlockIndex());
        add.push_back(MakeBlock(blk.StartTimeCount(), t - 1, 0, first, last, aComplete || first > last));
      }
    }
    add.push_back(piece(t, to));
    fCache.Remove(&blk);
    if (to < blkFinish) {
      // The entry itself stays as what follows the item (a placeholder being filled item by
      // item then costs no new entry per item); it holds nothing loaded for its new range.
      blk.UnloadBlock();
      blk.SetDataOffset(0);
      blk.SetStartTimeCount(static_cast<std::int32_t>(to + 1));
      blk.SetFinishTimeCount(static_cast<std::int32_t>(blkFinish));
      if (!blk.Defined()) {
        blk.SetStartBlockIndex(std::max(b + 1, blk.StartBlockIndex()));
        if (aComplete || blk.StartBlockIndex() > blk.EndBlockIndex()) blk.SetDefined(true);
      }
      if (blk.Defined()) fPlaceholders.erase(&blk);
    } else {
      fPlaceholders.erase(&blk);
      fSignalBlockList.erase(fSignalBlockList.begin() + idx);
    }
    InsertBlocks(static_cast<std::size_t>(idx), std::move(add));
    t = to + 1;
  }
}

template <typename T>
bool TSignalTable<T>::Contiguous(const TBlock& a, const TBlock& b) {
  if (std::int64_t{b.StartTimeCount()} == std::int64_t{a.FinishTimeCount()} + 1) return true;
  return b.Defined() && b.FilePosition() == 0 &&
         (b.StartBlockIndex() == a.EndBlockIndex() || b.StartBlockIndex() == a.EndBlockIndex() + 1);
}

template <typename T>
bool TSignalTable<T>::IsConsistent() const {
  for (std::size_t i = 1; i < fSignalBlockList.size(); ++i)
    if (!Contiguous(*fSignalBlockList[i - 1], *fSignalBlockList[i])) return false;
  return true;
}

template <typename T>
void TSignalTable<T>::CallLoadHandler(std::int32_t aTimeCount) {
  if (fOnLoadBlockTimePos) fOnLoadBlockTimePos(*this, aTimeCount);
}

template <typename T>
std::int32_t TSignalTable<T>::GetChannelBuf(std::int32_t aChannel, std::int32_t aStartTimeCount,
                                            std::int32_t aTimeLength, T* aBuffer, std::int32_t aBufferLength) {
  return ReadSamples(aChannel, aStartTimeCount, aTimeLength, aBuffer, aBufferLength);
}

template <typename T>
std::int32_t TSignalTable<T>::ReadSamples(std::int32_t aChannel, std::int32_t aStartTimeCount,
                                          std::int32_t aTimeLength, T* aBuffer, std::int32_t aBufferLength) {
  const std::int32_t n = std::min(aTimeLength, aBufferLength);
  if (n <= 0 || aBuffer == nullptr) return 0;
  if (aChannel < 0 || aChannel >= fChannelCount) return 0;

  std::int64_t t = aStartTimeCount;
  const std::int64_t end = t + n;
  std::int32_t filled = 0;
  const auto fill = [&](std::int64_t aCount, T aValue) {
    std::fill(aBuffer + filled, aBuffer + filled + aCount, aValue);
    filled += static_cast<std::int32_t>(aCount);
    t += aCount;
  };

  // Before the index: missing samples up to its first time count.
  if (!fSignalBlockList.empty() && t < fSignalBlockList.front()->StartTimeCount())
    fill(std::min<std::int64_t>(end, fSignalBlockList.front()->StartTimeCount()) - t, fOutOfSignal);
  if (filled == n) return n;
  if (IndexOfTimeCount(t) < 0) {
    // Wholly outside the recorded range.
    if (filled == 0) fill(n, fOutOfSignal);
    return filled;
  }

  while (t < end) {
    std::int32_t idx = IndexOfTimeCount(t);
    if (idx < 0) return filled;  // the index ends here
    TBlock* blk = fSignalBlockList[static_cast<std::size_t>(idx)].get();
    if (!blk->Defined()) {
      CallLoadHandler(static_cast<std::int32_t>(t));
      idx = IndexOfTimeCount(t);
      if (idx < 0) return filled;
      blk = fSignalBlockList[static_cast<std::size_t>(idx)].get();
    }
    const std::int64_t seg = std::min<std::int64_t>(end - t, std::int64_t{blk->StartTimeCount()} + blk->TimeLength() - t);
    if (!blk->Defined()) {
      // Its data block could not be located: the range is missing, not flat.
      fill(seg, fOutOfSignal);
      continue;
    }
    if (!blk->Loaded()) LoadBlock(*blk);
    if (!blk->Loaded() || static_cast<std::size_t>(aChannel) >= blk->ChannelList().size()) {
      fill(seg, fOutOfSignal);
      continue;
    }
    const auto& arr = blk->ChannelList()[static_cast<std::size_t>(aChannel)];
    const std::int64_t offset = t - blk->StartTimeCount();
    const std::int64_t have = std::clamp<std::int64_t>(static_cast<std::int64_t>(arr.size()) - offset, 0, seg);
    if (have > 0) {
      std::copy_n(arr.begin() + offset, have, aBuffer + filled);
      filled += static_cast<std::int32_t>(have);
      t += have;
    }
    if (have < seg) fill(seg - have, blk->TailValue());
  }
  return filled;
}

template <typename T>
std::int32_t TSignalTable<T>::ReadEvents(std::int32_t aChannel, std::int32_t aStartTimeCount,
                                         std::int32_t aTimeLength, T* aBuffer, std::int32_t aBufferLength) {
  if (aTimeLength <= 0 || aBufferLength <= 0 || aBuffer == nullptr) return 0;
  if (aChannel < 0 || aChannel >= fChannelCount || fSignalBlockList.empty()) return 0;
  // Both ends are included: an event exactly at aStartTimeCount + aTimeLength is delivered.
  const std::int64_t last = std::int64_t{aStartTimeCount} + aTimeLength;
  std::int64_t t = std::max<std::int64_t>(aStartTimeCount, fSignalBlockList.front()->StartTimeCount());
  std::int32_t found = 0;
  std::int32_t idx = IndexOfTimeCount(t);
  while (t <= last) {
    if (idx < 0) break;
    TBlock* blk = fSignalBlockList[static_cast<std::size_t>(idx)].get();
    if (!blk->Defined()) {
      CallLoadHandler(static_cast<std::int32_t>(t));
      idx = IndexOfTimeCount(t);
      if (idx < 0) break;
      blk = fSignalBlockList[static_cast<std::size_t>(idx)].get();
    }
    const std::int64_t blockLast = std::int64_t{blk->StartTimeCount()} + blk->TimeLength() - 1;
    const std::int64_t hi = std::min(last, blockLast);
    // Only items hold events: a hole (or a range that could not be located) has none to load.
    if (blk->HasData() && !blk->Loaded()) LoadBlock(*blk);
    if (blk->HasData() && blk->Loaded() && static_cast<std::size_t>(aChannel) < blk->ChannelList().size()) {
      const auto& events = blk->ChannelList()[static_cast<std::size_t>(aChannel)];
      const std::size_t count = std::min<std::size_t>(events.size(), static_cast<std::size_t>(std::max(blk->Count(), 0)));
      for (std::size_t j = 0; j < count; ++j) {
        const std::int64_t et = EventTime(events[j]);
        if (et < t || et > hi) continue;
        if (found >= aBufferLength) return found;
        aBuffer[found++] = events[j];
      }
    }
    t = blockLast + 1;
    // The list is gap-free: the next block is the next entry (a load handler may have changed
    // the list, so that is checked before it is taken).
    const auto next = static_cast<std::size_t>(idx) + 1;
    if (next < fSignalBlockList.size() && fSignalBlockList[next]->StartTimeCount() == t)
      idx = static_cast<std::int32_t>(next);
    else
      idx = IndexOfTimeCount(t);
  }
  return found;
}

template <typename T>
void TSignalTable<T>::LoadEventRange(std::int32_t aStartTimeCount, std::int32_t aTimeLength) {
  if (aTimeLength <= 0 || fSignalBlockList.empty() || fStream == nullptr) return;
  const std::int64_t from = std::max<std::int64_t>(aStartTimeCount, fSignalBlockList.front()->StartTimeCount());
  const std::int64_t to = std::min<std::int64_t>(std::int64_t{aStartTimeCount} + aTimeLength,
                                                 fSignalBlockList.back()->FinishTimeCount());
  if (from > to) return;
  const std::int32_t first = IndexOfTimeCount(from), last = IndexOfTimeCount(to);
  if (first < 0 || last < 0 || static_cast<std::size_t>(last - first) < fCache.Capacity()) return;
  std::size_t items = 0;
  std::vector<TBlock*> unloaded;
  for (std::int32_t i = first; i <= last; ++i) {
    TBlock* b = fSignalBlockList[static_cast<std::size_t>(i)].get();
    if (!b->HasData()) continue;
    ++items;
    if (!b->Loaded()) unloaded.push_back(b);
  }
  if (items > fCache.Capacity()) LoadResident(unloaded);
}

template <typename T>
void TSignalTable<T>::LoadResident(std::vector<TBlock*>& aBlocks) {
  if (aBlocks.empty()) return;
  // In file order, each read of the stream bringing the items of many blocks.
  const auto byPosition = [](const TBlock* a, const TBlock* b) { return a->FilePosition() < b->FilePosition(); };
  if (!std::is_sorted(aBlocks.begin(), aBlocks.end(), byPosition))
    std::stable_sort(aBlocks.begin(), aBlocks.end(), byPosition);
  const auto restore = [this] {
    fLoadingResident = false;
    // The large buffer is not kept.
    std::vector<std::uint8_t>().swap(fAhead);
    fAheadSize = 0;
  };
  fLoadingResident = true;
  try {
    for (TBlock* b : aBlocks) LoadBlock(*b);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

template <typename T>
bool TSignalTable<T>::BeginLoad(TBlock& aBlock) {
  const std::int32_t pos = fLoadingResident ? -1 : IndexOfBlock(&aBlock);
  if (aBlock.Loaded()) {
    fCache.Remove(&aBlock);
    aBlock.UnloadBlock();
  }
  if (pos >= 0) {
    // Entries of blocks that were unloaded from outside take no room: drop them and look again.
    while (TBlock* victim = fCache.Victim(pos, [this](TBlock* b) { return IndexOfBlock(b); })) {
      fCache.Remove(victim);
      if (victim->Loaded()) {
        victim->UnloadBlock();
        break;
      }
    }
  }
  if (!aBlock.Defined() || aBlock.FilePosition() == 0) {
    // A placeholder reads as missing samples until its data is located; a hole as zeros.
    aBlock.ChannelList().assign(static_cast<std::size_t>(std::max(fChannelCount, 0)), {});
    aBlock.SetCount(0);
    FinishLoad(aBlock, aBlock.Defined() ? T{} : fOutOfSignal);
    return false;
  }
  if (fStream == nullptr) {
    FailLoad(aBlock, "no stream");
    return false;
  }
  return true;
}

template <typename T>
const std::uint8_t* TSignalTable<T>::Fetch(std::int64_t aAt, std::int64_t aCount, std::int64_t& aGot) {
  if (aAt >= fAheadStart && aAt + aCount <= fAheadStart + fAheadSize) {
    aGot = aCount;
    return fAhead.data() + (aAt - fAheadStart);
  }
  // Reading on from the bytes read last: the next items usually follow, so more is read at once.
  const std::int64_t readAhead = fLoadingResident ? cResidentPiece : cReadAhead;
  const bool onward = fAheadSize > 0 && aAt >= fAheadStart && aAt <= fAheadStart + fAheadSize + readAhead;
  const std::int64_t n = onward ? std::max(aCount, readAhead) : aCount;
  fAheadSize = 0;
  if (fAhead.size() < static_cast<std::size_t>(n)) fAhead.resize(static_cast<std::size_t>(n));
  fStream->Seek(aAt, TSeekOrigin::soBeginning);
  fAheadStart = aAt;
  fAheadSize = std::clamp<std::int64_t>(fStream->Read(fAhead.data(), n), 0, n);
  aGot = std::min(fAheadSize, aCount);
  return fAhead.data();
}

template <typename T>
bool TSignalTable<T>::ReadItem(const TBlock& aBlock, std::int64_t aMaxBytes, std::vector<std::uint8_t>& aData,
                               std::int32_t& aDataSize, std::string& aError) {
  try {
    // The header and the data the caller may want, in one read (an item holds at most 65535
    // data bytes: its size is a 16-bit field).
    std::int64_t got = 0;
    const std::uint8_t* item =
        Fetch(aBlock.FilePosition(), cDataItemHeaderSize + std::clamp<std::int64_t>(aMaxBytes, 0, 0xFFFF), got);
    if (got < cDataItemHeaderSize) {
      aError = "item header beyond the end of the file";
      return false;
    }
    if (item[0] == 0) {
      aError = "no data item at its file position";
      return false;
    }
    // An index that points into other data (blocks moved, a stale index) finds an item of another
    // time there: reading it would show foreign bytes as this signal.
    if (GetLE<std::uint32_t>(item + 1) != static_cast<std::uint32_t>(aBlock.ItemTimeCount())) {
      aError = "the item at its file position starts at " + std::to_string(GetLE<std::uint32_t>(item + 1));
      return false;
    }
    aDataSize = GetLE<std::uint16_t>(item + 5);
    const std::int64_t want = std::clamp<std::int64_t>(aMaxBytes, 0, aDataSize);
    const std::int64_t have = std::min(want, got - cDataItemHeaderSize);
    aData.assign(item + cDataItemHeaderSize, item + cDataItemHeaderSize + have);
    if (have < want) {
      // The file ends inside the item: what arrived is still good.
      DebugBlock(aBlock, "item data cut short by the end of the file (" + std::to_string(have) + " of " +
                             std::to_string(want) + " bytes)");
    }
    return true;
  } catch (const std::exception& e) {
    fAheadSize = 0;
    aError = e.what();
    return false;
  }
}

template <typename T>
std::int32_t TSignalTable<T>::ReadEventItem(TBlock& aBlock, std::int32_t aMaxItemSize, std::int32_t aEntrySize,
                                            const char* aKind) {
  if (!BeginLoad(aBlock)) return -1;
  if (fChannelCount <= 0) {
    FailLoad(aBlock, "no channels");
    return -1;
  }
  std::int32_t dataSize = 0;
  std::string error;
  if (!ReadItem(aBlock, aMaxItemSize, fReadBuffer, dataSize, error)) {
    FailLoad(aBlock, error);
    return -1;
  }
  if (dataSize > aMaxItemSize) {
    FailLoad(aBlock, std::string(aKind) + " item of " + std::to_string(dataSize) + " bytes is larger than " +
                         std::to_string(aMaxItemSize));
    return -1;
  }
  return static_cast<std::int32_t>(fReadBuffer.size() / (static_cast<std::size_t>(fChannelCount) * aEntrySize));
}

template <typename T>
void TSignalTable<T>::FinishLoad(TBlock& aBlock, T aTailValue) {
  aBlock.SetTailValue(aTailValue);
  aBlock.SetLoaded(true);
  if (!fLoadingResident && IndexOfBlock(&aBlock) >= 0) fCache.Add(&aBlock);
}

template <typename T>
void TSignalTable<T>::FailLoad(TBlock& aBlock, const std::string& aReason) {
  DebugBlock(aBlock, "unreadable, read as missing: " + aReason);
  aBlock.ChannelList().assign(static_cast<std::size_t>(std::max(fChannelCount, 0)), {});
  aBlock.SetCount(0);
  aBlock.SetCorrupt(true);
  FinishLoad(aBlock, fOutOfSignal);
}

template <typename T>
void TSignalTable<T>::DebugBlock(const TBlock& aBlock, const std::string& aText) const {
  DebugMsg("SignalTable block " + std::to_string(aBlock.StartTimeCount()) + ".." +
           std::to_string(aBlock.FinishTimeCount()) + " at file position " +
           std::to_string(aBlock.FilePosition()) + ": " + aText);
}

template class TSignalTable<std::int16_t>;
template class TSignalTable<std::int32_t>;
template class TSignalTable<TBeat>;

}  // namespace vl
