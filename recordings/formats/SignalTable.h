#pragma once
// Signal tables: per-signal indexes of the data items of a tagged container recording. A table
// turns the cue points of its items into a sorted, gap-free list of time ranges (blocks), loads
// and decodes the items of a range on demand, keeps at most cMaxLoadedBlocks decoded ranges, and
// answers reads of one channel over a range of time counts.
//
// Table kinds (the record file owns one per signal):
//   TEcgSignalTable        ECG: direct frames, frames without the four limb leads, or IMA ADPCM
//                          without them; the limb leads are rebuilt on monopolar recordings
//   TSignalTableD          respiration, battery: direct 16-bit frames
//   TElQualitySignalTable  electrode quality: one unsigned byte per channel and time count
//   TButtonTable           event buttons: 16-bit event times relative to the item
//   TBeatTable             beats: 6-byte entries; this table's time axis is in milliseconds
//
// A time count for which a table has no data reads as OutOfSignal. Tables have no locks: each
// is used by the thread that owns its recording, one call at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "recordings/Beat.h"
#include "recordings/EcgSignal.h"
#include "recordings/Stream.h"
#include "recordings/formats/BlockCache.h"
#include "recordings/formats/BlockPool.h"
#include "recordings/formats/ContainerTypes.h"
#include "recordings/formats/SignalBlock.h"

namespace vl {

template <typename T>
class TSignalTable {
 public:
  using TBlock = TSignalBlock<T>;
  // Called when a read reaches a placeholder: the owner locates and indexes the data block that
  // should hold aTimeCount (UpdateSignalTable) so the read can go on.
  using TLoadBlockTimePosProcedure = std::function<void(TSignalTable& aTable, std::int32_t aTimeCount)>;

  TSignalTable();
  virtual ~TSignalTable();
  TSignalTable(const TSignalTable&) = delete;
  TSignalTable& operator=(const TSignalTable&) = delete;

  TStream* Stream() const { return fStream; }
  void SetStream(TStream* aStream) {
    fStream = aStream;
    fAheadSize = 0;
  }
  std::int32_t ChannelCount() const { return fChannelCount; }
  void SetChannelCount(std::int32_t aValue) { fChannelCount = aValue; }
  std::int32_t DataChannelCount() const { return fDataChannelCount; }
  void SetDataChannelCount(std::int32_t aValue) { fDataChannelCount = aValue; }
  T OutOfSignal() const { return fOutOfSignal; }
  void SetOutOfSignal(T aValue) { fOutOfSignal = aValue; }
  const TLoadBlockTimePosProcedure& OnLoadBlockTimePos() const { return fOnLoadBlockTimePos; }
  void SetOnLoadBlockTimePos(TLoadBlockTimePosProcedure aValue) { fOnLoadBlockTimePos = std::move(aValue); }
  std::int32_t StartTimeCount() const { return fStartTimeCount; }
  std::int32_t FinishTimeCount() const { return fFinishTimeCount; }

  // The block list, sorted by start, each block starting one time count after its predecessor.
  std::int32_t BlockCount() const { return static_cast<std::int32_t>(fSignalBlockList.size()); }
  TBlock* Blocks(std::int32_t aIndex) const { return fSignalBlockList.at(static_cast<std::size_t>(aIndex)).get(); }
  std::int32_t LoadedBlockCount() const { return static_cast<std::int32_t>(fCache.Count()); }

  // Builds the index from a complete cue list (the file's cue index): gaps between items are
  // holes, zero-length or misplaced cues are skipped, overlaps clipped. Raises
  // "ChannelCount not assigned" when ChannelCount is 0.
  void BuildSignalTable(const std::vector<TCuePoint>& aCuesList);
  // Merges the cues of stored data block aBlockIndex into the index (InsertCue for each); an
  // empty list says the data block holds nothing of this signal. Placeholders starting or ending
  // at that data block shrink past it, and one left with no data block becomes a hole. Raises
  // "ChannelCount not assigned" when DataChannelCount is 0.
  void UpdateSignalTable(const std::vector<TCuePoint>& aCuesList, std::int32_t aBlockIndex);
  // Inserts one item of data block aBlockIndex. Ranges already holding located data keep it;
  // the item fills the placeholders and holes it overlaps, splitting them: what precedes it in
  // a placeholder may lie in data blocks up to aBlockIndex - 1, what follows it from
  // aBlockIndex + 1 on. A placeholder left with no data block to look in becomes a hole.
  void InsertCue(const TCuePoint& aCue, std::int32_t aBlockIndex);
  // Frees every block; the bounds return to 0.
  void Clear();
  // Turns every placeholder for which aHoldsNoData(block) is true into a hole. Only the
  // placeholders are visited, not the whole list.
  template <typename TPredicate>
  void ResolvePlaceholders(TPredicate&& aHoldsNoData) {
    for (auto it = fPlaceholders.begin(); it != fPlaceholders.end();) {
      TBlock* p = *it;
      if (!p->Defined() && aHoldsNoData(static_cast<const TBlock&>(*p))) {
        p->UnloadBlock();
        p->SetFilePosition(0);
        p->SetDefined(true);
      }
      it = p->Defined() ? fPlaceholders.erase(it) : std::next(it);
    }
  }

  TBlock* SearchBlockByTimeCount(std::int32_t aStartTimeCount) const;
  TBlock* SearchBlockByTimeCountRange(std::int32_t aStartTimeCount, std::int32_t aFinishTimeCount) const;
  // List position of the block holding aTimeCount, or -1.
  std::int32_t IndexOfTimeCount(std::int64_t aTimeCount) const;
  std::int32_t IndexOfBlock(const TBlock* aBlock) const;

  // True when every block starts right after its predecessor's finish, or is a hole whose start
  // block index continues its predecessor's.
  bool IsConsistent() const;
  // The rule IsConsistent applies to each two neighbours: b starts right after a's finish, or b
  // is a hole whose data block is a's last one or the next.
  static bool Contiguous(const TBlock& a, const TBlock& b);

  // Time counts an item covers when its cue does not say.
  virtual std::int32_t GetTimeLength(const TCuePoint& aCuePoint);
  // Decodes the block's item into its channel arrays (nothing in the base).
  virtual void LoadBlock(TBlock& aSignalBlock);
  // Sample tables: fills min(aTimeLength, aBufferLength) values of channel aChannel from
  // aStartTimeCount and returns how many are valid (fewer only where the index ends). Event
  // tables: collects up to aBufferLength events in [aStartTimeCount, aStartTimeCount +
  // aTimeLength] and returns their number.
  virtual std::int32_t GetChannelBuf(std::int32_t aChannel, std::int32_t aStartTimeCount,
                                     std::int32_t aTimeLength, T* aBuffer, std::int32_t aBufferLength);

 protected:
  std::int32_t ReadSamples(std::int32_t aChannel, std::int32_t aStartTimeCount, std::int32_t aTimeLength,
                           T* aBuffer, std::int32_t aBufferLength);
  std::int32_t ReadEvents(std::int32_t aChannel, std::int32_t aStartTimeCount, std::int32_t aTimeLength,
                          T* aBuffer, std::int32_t aBufferLength);
  // Event tables, before a read of [aStartTimeCount, aStartTimeCount + aTimeLength]: when the
  // range spans more items than the cache keeps (the heart-rate trend asks for every beat of the
  // recording), every block of it that is not loaded yet is loaded in one pass over the file,
  // cResidentPiece bytes per read, and stays loaded outside the cache, so this read and every
  // later one of the range hand out events from memory.
  void LoadEventRange(std::int32_t aStartTimeCount, std::int32_t aTimeLength);

  // LoadBlock helpers. BeginLoad frees the block's old arrays and makes room in the cache; it
  // completes holes (zeros, no events) and placeholders (missing samples) itself and returns
  // true only when the item must be read from the stream.
  bool BeginLoad(TBlock& aBlock);
  // Reads the item header at the block's FilePosition and then min(DataSize, aMaxBytes) data
  // bytes into aData (fewer, with a debug line, where the file ends inside the item). False
  // (with aError) when there is no item header to read. Items already written never change, so
  // the bytes of one read serve the items that follow it in the file (see Fetch).
  bool ReadItem(const TBlock& aBlock, std::int64_t aMaxBytes, std::vector<std::uint8_t>& aData,
                std::int32_t& aDataSize, std::string& aError);
  void FinishLoad(TBlock& aBlock, T aTailValue);
  // Event tables: BeginLoad, then the whole item into fReadBuffer; returns the number of frames
  // of ChannelCount entries of aEntrySize bytes, or -1 when the block is done (a hole, or
  // failed: an item larger than aMaxItemSize marks the block corrupt).
  std::int32_t ReadEventItem(TBlock& aBlock, std::int32_t aMaxItemSize, std::int32_t aEntrySize, const char* aKind);
  // Marks the block as unreadable (it reads as OutOfSignal, or no events) and says why.
  void FailLoad(TBlock& aBlock, const std::string& aReason);
  void DebugBlock(const TBlock& aBlock, const std::string& aText) const;
  std::int32_t FrameChannels() const { return fDataChannelCount > 0 ? fDataChannelCount : fChannelCount; }

  std::vector<std::uint8_t> fReadBuffer;  // work buffer of the loads

 public:
  // Bytes read at once when a load reads on from the bytes read last, and when LoadEventRange
  // reads a whole range.
  static constexpr std::int64_t cReadAhead = 64 * 1024;
  static constexpr std::int64_t cResidentPiece = std::int64_t{1} << 20;

 private:
  using TBlockPtr = typename TBlockPool<TBlock>::TPtr;
  struct TCueRange {
    std::int32_t Time;
    std::int32_t Finish;
    std::int64_t Position;
    std::int32_t BlockIndex;
  };
  // The at most three entries one step of InsertRange puts in place of one (what precedes the
  // item, the item, what follows it), kept without a heap allocation of their own.
  class TNewBlocks {
   public:
    void push_back(TBlockPtr aBlock) { fItems.at(fCount++) = std::move(aBlock); }
    TBlockPtr* begin() { return fItems.data(); }
    TBlockPtr* end() { return fItems.data() + fCount; }
    std::size_t size() const { return fCount; }

   private:
    std::array<TBlockPtr, 3> fItems;
    std::size_t fCount = 0;
  };
  void InsertRange(const TCueRange& aRange, bool aComplete);
  void InsertBlocks(std::size_t aIndex, TNewBlocks&& aBlocks);
  void AppendBlock(TBlockPtr aBlock);
  TBlockPtr MakeBlock(std::int64_t aStart, std::int64_t aFinish, std::int64_t aFilePosition,
                                    std::int32_t aStartBlockIndex, std::int32_t aEndBlockIndex, bool aDefined);
  void UpdateBounds();
  void CallLoadHandler(std::int32_t aTimeCount);
  // Loads aBlocks (defined, with data, not loaded; any order) outside the cache, reading the
  // file in pieces of cResidentPiece bytes.
  void LoadResident(std::vector<TBlock*>& aBlocks);
  // aCount bytes of the stream from aAt (aGot of them, fewer where the file ends), from the
  // bytes read last when they hold them; otherwise read, with cReadAhead bytes more when the read
  // goes on from the bytes read last.
  const std::uint8_t* Fetch(std::int64_t aAt, std::int64_t aCount, std::int64_t& aGot);

  // Declared before the list: the list's blocks go back to it.
  TBlockPool<TBlock> fPool;
  std::vector<TBlockPtr> fSignalBlockList;
  std::int32_t fChannelCount = 0;
  std::int32_t fFinishTimeCount = 0;
  TStream* fStream = nullptr;
  std::int32_t fStartTimeCount = 0;
  T fOutOfSignal{};
  TLoadBlockTimePosProcedure fOnLoadBlockTimePos;
  std::int32_t fDataChannelCount = 0;
  // Where IndexOfTimeCount found a block last (a position to try first, nothing more).
  mutable std::size_t fSearchHint = 0;
  TBlockCache<TBlock> fCache;
  // Loads of LoadResident: they neither evict cached blocks nor enter the cache, and read ahead
  // in pieces of cResidentPiece (other reads: cReadAhead).
  bool fLoadingResident = false;
  // The bytes read last (Fetch): fAheadSize bytes of the stream from fAheadStart.
  std::vector<std::uint8_t> fAhead;
  std::int64_t fAheadStart = 0;
  std::int64_t fAheadSize = 0;
  // The placeholders this table made and that are still in the list (some may have become
  // defined from outside since; UpdateSignalTable drops those).
  std::set<TBlock*> fPlaceholders;
};

extern template class TSignalTable<std::int16_t>;
extern template class TSignalTable<std::int32_t>;
extern template class TSignalTable<TBeat>;

// Respiration and battery (and the base of the ECG and electrode-quality tables): frames of
// DataChannelCount signed 16-bit little-endian samples; a stored 32766 reads as 0.
class TSignalTableD : public TSignalTable<std::int16_t> {
 public:
  using TSignalTable<std::int16_t>::GetChannelBuf;

  std::int32_t GetTimeLength(const TCuePoint& aCuePoint) override;
  void LoadBlock(TBlock& aSignalBlock) override;

  // The form the record file reads sample signals with: aBuffer gets the valid values widened
  // to 32 bits. Any error is written to the debug output and yields aTimeLength missing samples.
  std::int32_t GetChannelBuf(TIntegerArray& aBuffer, std::int32_t aChannel, std::int32_t aStartTimeCount,
                             std::int32_t aTimeLength);

 protected:
  // Reads the block's frames (stride FrameChannels(), 2-byte signed or 1-byte unsigned values)
  // into one array per stored channel, from the block's start on; returns false when the block
  // failed (already reported).
  bool ReadFrames(TBlock& aBlock, std::vector<std::vector<std::int16_t>>& aStored, int aBytesPerValue);

 private:
  std::vector<std::int16_t> fArray;  // work array of the array-returning read
};

// Rebuilt limb lead aOfferedChannel (2 = III, 3 = aVR, 4 = aVL, 5 = aVF; 0 and 1 give I and II)
// from stored I (aS0) and II (aS1): III = II - I, aVR = -(I + II) / 2, aVL = (2I - II) / 2,
// aVF = (2II - I) / 2, divisions rounding toward zero, clamped to 16 bits. A missing sample in I
// or II gives a missing sample.
std::int16_t RebuildLimbLead(int aOfferedChannel, std::int16_t aS0, std::int16_t aS1);

// ECG. Reconstruction method 0: direct frames (ChannelCount = DataChannelCount). Method 1:
// frames of the stored leads I, II, V1..V6. Method 2: the same leads coded as IMA ADPCM. For
// methods 1 and 2 on a monopolar recording the table offers DataChannelCount + 4 channels I, II,
// III, aVR, aVL, aVF, V1..V6; otherwise the stored channels in order.
class TEcgSignalTable : public TSignalTableD {
 public:
  std::int32_t ReconstructionMethod() const { return fReconstructionMethod; }
  void SetReconstructionMethod(std::int32_t aValue) { fReconstructionMethod = aValue; }
  TEcgLeadSystem LeadSystem() const { return fLeadSystem; }
  void SetLeadSystem(TEcgLeadSystem aValue) { fLeadSystem = aValue; }

  std::int32_t GetTimeLength(const TCuePoint& aCuePoint) override;
  void LoadBlock(TBlock& aSignalBlock) override;

 private:
  bool RebuildsLimbLeads() const;
  bool DecodeAdpcm(TBlock& aBlock, std::vector<std::vector<std::int16_t>>& aStored);

  std::int32_t fReconstructionMethod = 0;
  TEcgLeadSystem fLeadSystem = TEcgLeadSystem::esBipolar;
};

// Electrode quality: frames of DataChannelCount unsigned bytes.
class TElQualitySignalTable : public TSignalTableD {
 public:
  std::int32_t GetTimeLength(const TCuePoint& aCuePoint) override;
  void LoadBlock(TBlock& aSignalBlock) override;
};

// Event buttons: frames of ChannelCount unsigned 16-bit times relative to the item's start.
class TButtonTable : public TSignalTable<std::int32_t> {
 public:
  // Largest button item: 1028 values.
  static constexpr std::int32_t cMaxItemSize = 2056;

  std::int32_t GetTimeLength(const TCuePoint& aCuePoint) override;
  void LoadBlock(TBlock& aSignalBlock) override;
  std::int32_t GetChannelBuf(std::int32_t aChannel, std::int32_t aStartTimeCount, std::int32_t aTimeLength,
                             std::int32_t* aBuffer, std::int32_t aBufferLength) override;
};

// Beats: frames of ChannelCount six-byte entries (time relative to the item's start, 32-bit
// signed; heart rate, 16-bit unsigned). Times are in milliseconds.
class TBeatTable : public TSignalTable<TBeat> {
 public:
  // Largest beat item: 1025 entries.
  static constexpr std::int32_t cMaxItemSize = 6150;

  std::int32_t GetTimeLength(const TCuePoint& aCuePoint) override;
  void LoadBlock(TBlock& aSignalBlock) override;
  std::int32_t GetChannelBuf(std::int32_t aChannel, std::int32_t aStartTimeCount, std::int32_t aTimeLength,
                             TBeat* aBuffer, std::int32_t aBufferLength) override;
};

}  // namespace vl
