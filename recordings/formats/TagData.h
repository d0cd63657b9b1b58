#pragma once
// The data area's tags: the fixed-size data block (id 33) with its queued items, and the cue
// index (id 37) made of one cue list tag (id 38) per data type.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "recordings/formats/Tag.h"

namespace vl {

using TCuePointList = std::vector<TCuePoint>;

// One data item queued for the block being filled (an owned copy of its bytes).
struct TDataBlock {
  TDataBlock(std::int32_t aDataId, std::int32_t aDataTime, std::int32_t aDataTimeLength, const void* aData,
             std::int32_t aSize);
  std::int32_t DataId = 0;
  std::int32_t DataTime = 0;
  std::int32_t DataTimeLength = 0;
  std::vector<std::uint8_t> Data;
  std::int32_t DataSize() const { return static_cast<std::int32_t>(Data.size()); }
};

// Called while a block is read, with the stream positioned at an item's data and the item's cue
// point; the handler may change the cue point (the record file sets its time length). It may
// move the stream: the reader seeks past the item afterwards.
using TOnDataReadProcedure = std::function<void(TStream& aStream, TCuePoint& aCuePoint)>;

// A data block: tag header (Size 10240), RecId uint16, items back to back, zero fill.
class TMultiDataBlockHeader : public TTag {
 public:
  static constexpr std::uint8_t cTagId = cTagMultiDataBlock;
  TMultiDataBlockHeader();
  std::uint8_t TagId() const override { return cTagId; }
  std::int64_t GetSize() const override { return fCapacity; }
  bool IsHeaderTag() const override { return false; }

  // Reads the block at the stream position. Only a tag 33 of exactly 10240 bytes is accepted
  // (EContainerError otherwise). Items end at a zero DataId, at fewer than 7 bytes left in the
  // block, or at an item whose data would run past the block (that item is dropped). The
  // stream is left at the end of the block.
  void ReadExternal(TStream& aInput) override;
  // Writes the header, the queued items (recording their cue points) and the zero fill. The
  // queue and the cue list stay; the caller takes the cue list, then calls Clear.
  void WriteExternal(TStream& aOutput) override;

  // Queues a copy of an item. An item larger than GetAvailable() raises ERecordFileError (it
  // would spill into the next block).
  void AddData(std::int32_t aDataId, std::int32_t aDataTime, std::int32_t aDataTimeLength, const void* aData,
               std::int32_t aSize);
  // The largest item payload that still fits.
  std::int32_t GetAvailable() const;
  const TCuePointList& GetCueList() const { return fCuesList; }
  const std::deque<TDataBlock>& DataQueue() const { return fDataQueue; }
  void Clear();

  std::int64_t BlockSize() const { return fCapacity; }
  std::uint16_t RecId() const { return fRecId; }
  void SetRecId(std::uint16_t aValue) { fRecId = aValue; }
  const TOnDataReadProcedure& OnDataRead() const { return fOnDataRead; }
  void SetOnDataRead(TOnDataReadProcedure aHandler) { fOnDataRead = std::move(aHandler); }

 private:
  std::int64_t fCapacity = cDataBlockSize;
  std::uint16_t fRecId = 0;
  TCuePointList fCuesList;
  std::deque<TDataBlock> fDataQueue;
  TOnDataReadProcedure fOnDataRead;
};

// The cue list of one data type: header (Offset 13, DataType, CuesCount uint32) and 16-byte
// entries (CueTime int32, CueTimeLength int32, CuePosition int64).
class TCues : public TTag {
 public:
  static constexpr std::uint8_t cTagId = cTagCues;
  TCues() { InitHeader(); }
  explicit TCues(std::uint8_t aDataType) : TCues() { fDataType = aDataType; }
  std::uint8_t TagId() const override { return cTagId; }
  std::int64_t GetSize() const override;
  bool IsHeaderTag() const override { return false; }
  // A CuesCount the bytes present cannot hold raises ETruncatedError before anything is read.
  // Cues read get the list's DataType and DataSize 0.
  void ReadExternal(TStream& aInput) override;
  void WriteExternal(TStream& aOutput) override;

  // Appends the cue when its DataType is the list's; otherwise returns false and ignores it.
  bool AddCue(const TCuePoint& aCuePoint);
  void Clear() { fCuesList.clear(); }
  const TCuePointList& CuesList() const { return fCuesList; }
  std::uint8_t DataType() const { return fDataType; }
  void SetDataType(std::uint8_t aValue) { fDataType = aValue; }

 private:
  TCuePointList fCuesList;
  std::uint8_t fDataType = 0;
};

// The cue index: count uint8, then one complete TCues tag per data type.
class TCueingData : public TTag {
 public:
  static constexpr std::uint8_t cTagId = cTagCueingData;
  TCueingData() { InitHeader(); }
  std::uint8_t TagId() const override { return cTagId; }
  // The true size of the tag as written (readers do not rely on it).
  std::int64_t GetSize() const override;
  bool IsHeaderTag() const override { return false; }
  bool IsTrailerTag() const override { return true; }
  // A list that cannot be read ends the read with its error; Complete() then stays false.
  void ReadExternal(TStream& aInput) override;
  // The last read got every cue list the tag announced.
  bool Complete() const { return fComplete; }
  // Writes at most 255 cue lists, in ascending data type order.
  void WriteExternal(TStream& aOutput) override;

  // Adds each cue to the list of its data type, creating the list when missing.
  void AddCues(const TCuePointList& aCuePointList);
  // The list of that data type, or nullptr.
  TCues* CuesByType(std::uint8_t aType) const;
  const std::map<std::uint8_t, std::unique_ptr<TCues>>& CuesMap() const { return fCuesMap; }
  void Clear() { fCuesMap.clear(); }

 private:
  std::map<std::uint8_t, std::unique_ptr<TCues>> fCuesMap;
  bool fComplete = false;
};

}  // namespace vl
