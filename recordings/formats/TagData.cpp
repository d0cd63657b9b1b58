/*
 * Lays out and parses the fixed-size data blocks of a recording and the cue index that leads back
 * to their items. A block queues items through AddData; its WriteExternal places them one after
 * another and records a cue point with the absolute stream position of each. That cue list is in
 * the form TCueingData::AddCues takes, which spreads the cues over one TCues per data type. On
 * reading, counts and lengths found in the stream are checked against the bytes present before
 * they size a buffer or move the position.
 */
#include "recordings/formats/TagData.h"

#include <cstring>

#include "recordings/Errors.h"

namespace vl {

namespace {
constexpr std::int64_t cCueEntrySize = 16;
constexpr std::int64_t cCuesHeaderSize = 6;
// The number of lists is stored in one byte, but a map keyed by uint8 can hold 256 of them, and
// 256 would be written as 0.
constexpr std::size_t cMaxByteCount = 255;
}  // namespace

TDataBlock::TDataBlock(std::int32_t aDataId, std::int32_t aDataTime, std::int32_t aDataTimeLength,
                       const void* aData, std::int32_t aSize)
    : DataId(aDataId), DataTime(aDataTime), DataTimeLength(aDataTimeLength) {
  // A size of zero or less leaves Data empty without touching aData, so the pointer may be null
  // for an item with no payload.
  if (aSize > 0) {
    const auto* p = static_cast<const std::uint8_t*>(aData);
    Data.assign(p, p + aSize);
  }
}

// ---- TMultiDataBlockHeader ----

TMultiDataBlockHeader::TMultiDataBlockHeader() { InitHeader(); }

void TMultiDataBlockHeader::AddData(std::int32_t aDataId, std::int32_t aDataTime, std::int32_t aDataTimeLength,
                                    const void* aData, std::int32_t aSize) {
  if (aSize < 0 || aSize > GetAvailable())
    throw ERecordFileError("Data item of " + std::to_string(aSize) + " bytes does not fit the block");
  fDataQueue.emplace_back(aDataId, aDataTime, aDataTimeLength, aData, aSize);
}

// Besides the queued items and the block header, this sets aside cTagHeaderSize, 7 bytes, the same
// as the header the next item will need. The result can be negative: if 100 bytes are available
// and a 100-byte item is added, the next call gives -7, and AddData then refuses even an empty
// item.
std::int32_t TMultiDataBlockHeader::GetAvailable() const {
  std::int64_t used = 0;
  for (const auto& item : fDataQueue) used += cDataItemHeaderSize + item.DataSize();
  return static_cast<std::int32_t>(fCapacity - cTagHeaderSize - used - cDataBlockHeaderSize);
}

void TMultiDataBlockHeader::Clear() {
  fDataQueue.clear();
  fCuesList.clear();
}

void TMultiDataBlockHeader::WriteExternal(TStream& aOutput) {
  // The block is assembled in memory and written in one piece.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(fCapacity), 0);
  const std::int64_t start = aOutput.Position();
  fPosition = start;
  // The size covers the whole block with its zero fill; ReadExternal rejects a block with another
  // value here.
  fHeaderRec.Size = static_cast<std::uint32_t>(GetSize());
  fHeaderRec.ToBytes(block.data());
  PutLE<std::uint16_t>(block.data() + cTagHeaderSize, fRecId);
  std::int64_t used = cDataBlockHeaderSize;
  for (const auto& item : fDataQueue) {
    std::uint8_t* h = block.data() + used;
    h[0] = static_cast<std::uint8_t>(item.DataId);
    PutLE<std::uint32_t>(h + 1, static_cast<std::uint32_t>(item.DataTime));
    PutLE<std::uint16_t>(h + 5, static_cast<std::uint16_t>(item.DataSize()));
    if (item.DataSize() > 0) std::memcpy(h + cDataItemHeaderSize, item.Data.data(), item.Data.size());
    // The position is that of the item's header, not its data. The time length has no field in the
    // block and lives on in the cue alone. Cues are appended, so a second write without Clear in
    // between would list the items twice.
    fCuesList.push_back(TCuePoint{item.DataId, item.DataTime, item.DataTimeLength, start + used, item.DataSize()});
    used += cDataItemHeaderSize + item.DataSize();
  }
  aOutput.WriteBuffer(block.data(), fCapacity);
}

void TMultiDataBlockHeader::ReadExternal(TStream& aInput) {
  const std::int64_t start = aInput.Position();
  TTag::ReadExternal(aInput);
  // This also drops items queued for writing, so a block being filled must be written before the
  // object is used to read.
  Clear();
  if (fHeaderRec.Tag != cTagMultiDataBlock || fHeaderRec.Size != static_cast<std::uint32_t>(fCapacity))
    throw EContainerError("Data block corrupted at " + std::to_string(start));
  fRecId = aInput.ReadLE<std::uint16_t>();
  const std::int64_t end = start + fCapacity;
  std::int64_t pos = start + cDataBlockHeaderSize;
  while (end - pos >= cDataItemHeaderSize) {
    std::uint8_t h[cDataItemHeaderSize];
    aInput.SetPosition(pos);
    aInput.ReadBuffer(h, sizeof h);
    const std::uint8_t id = h[0];
    // Zero fill after the last item reads as id 0, which is how a partly filled block ends.
    if (id == 0) break;
    const std::int32_t dataSize = GetLE<std::uint16_t>(h + 5);
    // An item whose data runs past the block would read the next block's bytes as its own.
    if (pos + cDataItemHeaderSize + dataSize > end) break;
    TCuePoint cue{id, static_cast<std::int32_t>(GetLE<std::uint32_t>(h + 1)), 0, pos, dataSize};
    // The handler runs before the cue is stored, so its changes are kept. The step to the next
    // item uses the local dataSize, so changing the cue's size cannot derail the walk.
    if (fOnDataRead) fOnDataRead(aInput, cue);
    fCuesList.push_back(cue);
    pos += cDataItemHeaderSize + dataSize;
  }
  aInput.SetPosition(end);
}

// ---- TCues ----

std::int64_t TCues::GetSize() const {
  return cTagHeaderSize + cCuesHeaderSize + cCueEntrySize * static_cast<std::int64_t>(fCuesList.size());
}

bool TCues::AddCue(const TCuePoint& aCuePoint) {
  if (aCuePoint.DataType != fDataType) return false;
  fCuesList.push_back(aCuePoint);
  return true;
}

void TCues::WriteExternal(TStream& aOutput) {
  TTag::WriteExternal(aOutput);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(cCuesHeaderSize + cCueEntrySize * fCuesList.size()));
  buf[0] = static_cast<std::uint8_t>(cTagHeaderSize + cCuesHeaderSize);  // Offset of the first entry
  buf[1] = fDataType;
  PutLE<std::uint32_t>(buf.data() + 2, static_cast<std::uint32_t>(fCuesList.size()));
  std::uint8_t* e = buf.data() + cCuesHeaderSize;
  for (const auto& c : fCuesList) {
    PutLE<std::int32_t>(e, c.CueTime);
    PutLE<std::int32_t>(e + 4, c.CueTimeLength);
    PutLE<std::int64_t>(e + 8, c.CuePosition);
    e += cCueEntrySize;
  }
  aOutput.WriteBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
}

void TCues::ReadExternal(TStream& aInput) {
  TTag::ReadExternal(aInput);
  fCuesList.clear();
  std::uint8_t h[cCuesHeaderSize];
  aInput.ReadBuffer(h, sizeof h);
  fDataType = h[1];
  const std::uint32_t count = GetLE<std::uint32_t>(h + 2);
  // Widening to 64 bits before multiplying matters: a count of 268435456 times 16 is 2^32, which
  // would wrap to 0 in 32 bits and pass the check below.
  const std::int64_t bytes = cCueEntrySize * static_cast<std::int64_t>(count);
  if (bytes > StreamRemaining(aInput)) throw ETruncatedError("Cue list holds more entries than the file");
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(bytes));
  aInput.ReadBuffer(buf.data(), bytes);
  fCuesList.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* e = buf.data() + cCueEntrySize * i;
    fCuesList.push_back(TCuePoint{fDataType, GetLE<std::int32_t>(e), GetLE<std::int32_t>(e + 4),
                                  GetLE<std::int64_t>(e + 8), 0});
  }
}

// ---- TCueingData ----

std::int64_t TCueingData::GetSize() const {
  std::int64_t size = cTagHeaderSize + 1;
  std::size_t n = 0;
  for (const auto& [type, cues] : fCuesMap) {
    // Stops at the same limit as WriteExternal, so the size matches the lists written; with all
    // 256 types present, type 255 is the one left out.
    if (n++ == cMaxByteCount) break;
    size += cues->GetSize();
  }
  return size;
}

void TCueingData::AddCues(const TCuePointList& aCuePointList) {
  for (const auto& cue : aCuePointList) {
    const auto type = static_cast<std::uint8_t>(cue.DataType);
    auto& slot = fCuesMap[type];
    if (!slot) slot = std::make_unique<TCues>(type);
    // The copy carries the narrowed type because AddCue compares it with the list's own: a
    // DataType of 289 becomes 33, and the unchanged cue would be turned away.
    TCuePoint c = cue;
    c.DataType = type;
    slot->AddCue(c);
  }
}

TCues* TCueingData::CuesByType(std::uint8_t aType) const {
  const auto it = fCuesMap.find(aType);
  return it == fCuesMap.end() ? nullptr : it->second.get();
}

void TCueingData::WriteExternal(TStream& aOutput) {
  TTag::WriteExternal(aOutput);
  const std::size_t count = fCuesMap.size() < cMaxByteCount ? fCuesMap.size() : cMaxByteCount;
  aOutput.WriteLE<std::uint8_t>(static_cast<std::uint8_t>(count));
  std::size_t n = 0;
  for (const auto& [type, cues] : fCuesMap) {
    if (n++ == count) break;
    cues->WriteExternal(aOutput);
  }
}

void TCueingData::ReadExternal(TStream& aInput) {
  fComplete = false;
  TTag::ReadExternal(aInput);
  const std::uint8_t count = aInput.ReadLE<std::uint8_t>();
  // Each cue list needs at least its 13-byte header.
  if (static_cast<std::int64_t>(count) * (cTagHeaderSize + cCuesHeaderSize) > StreamRemaining(aInput))
    throw ETruncatedError("Cue index holds more lists than the file");
  for (std::uint8_t i = 0; i < count; ++i) {
    auto cues = std::make_unique<TCues>();
    cues->ReadExternal(aInput);
    const std::uint8_t type = cues->DataType();
    // A later list of the same type replaces the earlier one. Lists stored before a failing one
    // stay in the map, so Complete() is what tells a partial index from a full one.
    fCuesMap[type] = std::move(cues);
  }
  fComplete = true;
}

}  // namespace vl
