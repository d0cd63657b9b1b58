#pragma once
// One time range of a signal table: where its data item lies in the file, which stored data
// blocks may hold it, and (while loaded) its decoded per-channel arrays.

#include <cstdint>
#include <vector>

namespace vl {

template <typename T>
class TSignalBlock {
 public:
  using TChannelArray = std::vector<T>;

  // Per-channel arrays: samples from StartTimeCount on (sample tables) or Count events (event
  // tables). A sample array may be shorter than TimeLength; the positions past its end read as
  // TailValue (0 in a hole, the missing-sample value where the item could not supply them).
  std::vector<TChannelArray>& ChannelList() { return fChannelList; }
  const std::vector<TChannelArray>& ChannelList() const { return fChannelList; }

  bool Loaded() const { return fLoaded; }
  void SetLoaded(bool aValue) { fLoaded = aValue; }

  std::int32_t StartTimeCount() const { return fStartTimeCount; }
  void SetStartTimeCount(std::int32_t aValue) { fStartTimeCount = aValue; }
  std::int32_t TimeLength() const { return fTimeLength; }
  void SetTimeLength(std::int32_t aValue) { fTimeLength = aValue; }
  std::int32_t FinishTimeCount() const {
    return static_cast<std::int32_t>(std::int64_t{fStartTimeCount} + fTimeLength - 1);
  }
  void SetFinishTimeCount(std::int32_t aValue) {
    fTimeLength = static_cast<std::int32_t>(std::int64_t{aValue} - fStartTimeCount + 1);
  }

  // Number of events per channel (event tables).
  std::int32_t Count() const { return fCount; }
  void SetCount(std::int32_t aValue) { fCount = aValue; }

  // File offset of the data item's 7-byte header; 0 when the range has no data.
  std::int64_t FilePosition() const { return fFilePosition; }
  void SetFilePosition(std::int64_t aValue) { fFilePosition = aValue; }

  // The stored data blocks (numbered from 0) that may hold the range.
  std::int32_t StartBlockIndex() const { return fStartBlockIndex; }
  void SetStartBlockIndex(std::int32_t aValue) { fStartBlockIndex = aValue; }
  std::int32_t EndBlockIndex() const { return fEndBlockIndex; }
  void SetEndBlockIndex(std::int32_t aValue) { fEndBlockIndex = aValue; }

  // True: the content is known (a data item, or with FilePosition 0 a hole). False: a placeholder
  // whose data lies somewhere in data blocks StartBlockIndex..EndBlockIndex, not yet located.
  bool Defined() const { return fDefined; }
  void SetDefined(bool aValue) { fDefined = aValue; }

  // Time counts of the item that lie before StartTimeCount: non-zero only when the front of an
  // item overlapped data that was indexed before it. The item itself starts at ItemTimeCount.
  std::int32_t DataOffset() const { return fDataOffset; }
  void SetDataOffset(std::int32_t aValue) { fDataOffset = aValue; }
  std::int32_t ItemTimeCount() const {
    return static_cast<std::int32_t>(std::int64_t{fStartTimeCount} - fDataOffset);
  }

  // Set by a load that found the item unreadable or malformed; such a block reads as missing
  // samples (or no events) until it is unloaded.
  bool Corrupt() const { return fCorrupt; }
  void SetCorrupt(bool aValue) { fCorrupt = aValue; }

  T TailValue() const { return fTailValue; }
  void SetTailValue(T aValue) { fTailValue = aValue; }

  bool HasData() const { return fDefined && fFilePosition != 0; }
  bool Holds(std::int32_t aTimeCount) const {
    return aTimeCount >= fStartTimeCount && std::int64_t{aTimeCount} < std::int64_t{fStartTimeCount} + fTimeLength;
  }

  void UnloadBlock() {
    fLoaded = false;
    fCorrupt = false;
    fCount = 0;
    std::vector<TChannelArray>().swap(fChannelList);
  }

 private:
  // Widest fields first: a 24-hour index holds hundreds of thousands of blocks.
  std::vector<TChannelArray> fChannelList;
  std::int64_t fFilePosition = 0;
  std::int32_t fStartTimeCount = 0;
  std::int32_t fTimeLength = 0;
  std::int32_t fCount = 0;
  std::int32_t fStartBlockIndex = 0;
  std::int32_t fEndBlockIndex = 0;
  std::int32_t fDataOffset = 0;
  bool fLoaded = false;
  bool fDefined = false;
  bool fCorrupt = false;
  T fTailValue{};
};

}  // namespace vl
