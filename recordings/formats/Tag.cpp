/*
 * Moves the container's tags between streams and memory and creates tag objects from their ids.
 * Reading and writing both start in TTag, which handles the common header and notes its position;
 * the derived class then continues with its payload at the stream position left behind. Because
 * the header is written first and carries the size, GetSize must already match the payload that
 * follows. Counts read from a stream are compared with the bytes left before the payload is read.
 * The record tags keep their raw bytes, and their accessors convert at fixed offsets.
 */
#include "recordings/formats/Tag.h"

#include <stdexcept>

#include "recordings/Errors.h"
#include "recordings/formats/TagData.h"

namespace vl {

std::int64_t StreamRemaining(TStream& aStream) {
  const std::int64_t left = aStream.Size() - aStream.Position();
  return left > 0 ? left : 0;
}

// ---- TTag ----

void TTag::InitHeader() {
  // TagVersion and TagId are virtual, and TagId is pure in TTag, so this must run from a derived
  // constructor. There the call resolves to the class being constructed, not to one derived
  // further.
  fHeaderRec.Magic = cTagMagic;
  fHeaderRec.Version = TagVersion();
  fHeaderRec.Tag = TagId();
}

void TTag::ReadExternal(TStream& aInput) {
  // Taken before the header is read, so it points at the tag's first byte. Position and header are
  // already replaced when one of the checks below throws.
  fPosition = aInput.Position();
  std::uint8_t b[TTagHeaderRec::cSize];
  aInput.ReadBuffer(b, sizeof b);
  fHeaderRec = TTagHeaderRec::FromBytes(b);
  if (fHeaderRec.Magic != cTagMagic) throw ETagMagicError(fHeaderRec.Magic);
  // Older layouts are accepted and newer ones refused: a class at version 1 reads 0 and 1 but not
  // 2.
  if (TagVersion() < fHeaderRec.Version) throw ETagVersionError();
}

void TTag::WriteExternal(TStream& aOutput) {
  fPosition = aOutput.Position();
  // GetSize is virtual, so the payload must be in its final state before this call. The cast keeps
  // the low 32 bits; TClusters stores the rest itself.
  fHeaderRec.Size = static_cast<std::uint32_t>(GetSize());
  std::uint8_t b[TTagHeaderRec::cSize];
  fHeaderRec.ToBytes(b);
  aOutput.WriteBuffer(b, sizeof b);
}

// ---- TTagFactory ----

TTagFactory::TTagFactory() {
  // TMetaSeek is not registered here, so BuildTag returns nullptr for its id unless someone adds
  // it.
  AddTag<TEcgInfo>();
  AddTag<TRecorderInfo>();
  AddTag<TExtendedInfo>();
  AddTag<TPatientInfo>();
  AddTag<TDataPresence>();
  AddTag<TClusters>();
  AddTag<TCueingData>();
  AddTag<TAdditionalInfo>();
}

void TTagFactory::AddTag(std::uint8_t aTagId, TCreator aCreator) {
  std::lock_guard<std::mutex> lock(fLock);
  fTagsClasses[aTagId] = std::move(aCreator);
}

std::unique_ptr<TTag> TTagFactory::BuildTag(std::uint8_t aTagId) const {
  TCreator creator;
  {
    std::lock_guard<std::mutex> lock(fLock);
    const auto it = fTagsClasses.find(aTagId);
    if (it == fTagsClasses.end()) return nullptr;
    // The creator is copied so that it can run after the lock is released. A creator that calls
    // the factory itself would otherwise block on the non-recursive mutex.
    creator = it->second;
  }
  return creator();
}

TTagFactory& TagFactory() {
  // Built on the first call; the language guarantees that concurrent first calls construct it only
  // once.
  static TTagFactory factory;
  return factory;
}

// ---- TMetaSeek ----

namespace {
// One id byte plus an 8-byte offset.
constexpr std::size_t cMetaEntrySize = 9;
constexpr std::size_t cMaxByteCount = 255;

// The count is stored in one byte, but one-byte ids allow 256 map entries. GetSize and
// WriteExternal both use this cap, so the header size agrees with what is written; in a full map
// the entry for id 255 is left out.
std::size_t StoredEntries(std::size_t aCount) { return aCount < cMaxByteCount ? aCount : cMaxByteCount; }
}  // namespace

std::int64_t TMetaSeek::GetSize() const {
  // Three entries give 7 + 1 + 27 = 35 bytes.
  return cTagHeaderSize + 1 + static_cast<std::int64_t>(cMetaEntrySize * StoredEntries(fMetaMap.size()));
}

std::int64_t TMetaSeek::Offset(std::uint8_t aTagId) const {
  const auto it = fMetaMap.find(aTagId);
  return it == fMetaMap.end() ? 0 : it->second;
}

void TMetaSeek::ReadExternal(TStream& aInput) {
  TTag::ReadExternal(aInput);
  const std::uint8_t count = aInput.ReadLE<std::uint8_t>();
  const std::int64_t bytes = static_cast<std::int64_t>(count) * static_cast<std::int64_t>(cMetaEntrySize);
  if (bytes > StreamRemaining(aInput)) throw ETruncatedError("Index tag holds more entries than the file");
  // Sized for the largest count a byte can hold, 255 * 9 = 2295 bytes, so no stored count can
  // overrun it.
  std::uint8_t buf[cMaxByteCount * cMetaEntrySize];
  aInput.ReadBuffer(buf, bytes);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = buf + i * cMetaEntrySize;
    fMetaMap[e[0]] = GetLE<std::int64_t>(e + 1);
  }
}

void TMetaSeek::WriteExternal(TStream& aOutput) {
  TTag::WriteExternal(aOutput);
  const std::size_t count = StoredEntries(fMetaMap.size());
  std::uint8_t buf[1 + cMaxByteCount * cMetaEntrySize];
  buf[0] = static_cast<std::uint8_t>(count);
  std::size_t i = 0;
  for (const auto& [id, offset] : fMetaMap) {
    if (i == count) break;
    std::uint8_t* e = buf + 1 + i * cMetaEntrySize;
    e[0] = id;
    PutLE<std::int64_t>(e + 1, offset);
    ++i;
  }
  aOutput.WriteBuffer(buf, static_cast<std::int64_t>(1 + count * cMetaEntrySize));
}

// ---- TClusters ----

void TClusters::ReadExternal(TStream& aInput) {
  TTag::ReadExternal(aInput);
  const std::uint32_t high = aInput.ReadLE<std::uint32_t>();
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
  // high half of 1 with a header Size of 7 gives 4294967303.
  fSize = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | fHeaderRec.Size);
}

void TClusters::WriteExternal(TStream& aOutput) {
  // The base call stores the low half of fSize, which it gets through GetSize; only the high half
  // is left to write.
  TTag::WriteExternal(aOutput);
  aOutput.WriteLE<std::uint32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(fSize) >> 32));
}

// ---- TEcgInfo ----

namespace {
void CheckChannelIndex(int aIndex) {
  // The accessors turn the index straight into a byte offset, so index 20 would reach byte 12 + 4
  // * 20 = 92, where the channel codes begin.
  if (aIndex < 0 || aIndex >= TEcgInfo::MaxChannelCount)
    throw std::out_of_range("ECG channel index out of range: " + std::to_string(aIndex));
}
}  // namespace

float TEcgInfo::ChannelAmplification(int aIndex) const {
  CheckChannelIndex(aIndex);
  return GetFloatLE(fRec.data() + 12 + 4 * aIndex);
}

void TEcgInfo::SetChannelAmplification(int aIndex, float aValue) {
  CheckChannelIndex(aIndex);
  PutFloatLE(fRec.data() + 12 + 4 * aIndex, aValue);
}

std::uint8_t TEcgInfo::ChannelCodes(int aIndex) const {
  CheckChannelIndex(aIndex);
  return fRec[92 + static_cast<std::size_t>(aIndex)];
}

void TEcgInfo::SetChannelCodes(int aIndex, std::uint8_t aValue) {
  CheckChannelIndex(aIndex);
  fRec[92 + static_cast<std::size_t>(aIndex)] = aValue;
}

// ---- TExtendedInfo ----

bool TExtendedInfo::TryGetStartDateTime(TDateTime& aValue) const {
  TDateTime date = 0, time = 0;
  // The date is read from byte 0 and the time from byte 4. The output is assigned only after both
  // succeed, so a valid date with a bad time leaves it unchanged.
  if (!ReadDateRec(fRec.data(), date) || !ReadTimeRec(fRec.data() + 4, time)) return false;
  aValue = date + time;
  return true;
}

bool TExtendedInfo::StartDateTimeValid() const {
  TDateTime v = 0;
  return TryGetStartDateTime(v);
}

TDateTime TExtendedInfo::StartDateTime() const {
  TDateTime v = 0;
  return TryGetStartDateTime(v) ? v : 0.0;
}

void TExtendedInfo::SetStartDateTime(TDateTime aValue) {
  WriteDateRec(fRec.data(), aValue);
  WriteTimeRec(fRec.data() + 4, aValue);
}

TLocation TExtendedInfo::Location() const {
  TLocation l;
  // The three fields fill bytes 855 to 874 without gaps, right up to the start code at 875. They
  // are unaligned, hence the byte-wise helpers.
  l.Accuracy = GetFloatLE(fRec.data() + 855);
  l.Latitude = GetDoubleLE(fRec.data() + 859);
  l.Longitude = GetDoubleLE(fRec.data() + 867);
  return l;
}

void TExtendedInfo::SetLocation(const TLocation& aValue) {
  PutFloatLE(fRec.data() + 855, aValue.Accuracy);
  PutDoubleLE(fRec.data() + 859, aValue.Latitude);
  PutDoubleLE(fRec.data() + 867, aValue.Longitude);
}

// ---- TPatientInfo ----

TDateTime TPatientInfo::BirthDate() const {
  TDateTime v = 0;
  if (ReadDateRec(fRec.data() + 320, v)) return v;
  return EncodeDate(1900, 1, 1);
}

// ---- TAdditionalInfo ----

std::int64_t TAdditionalInfo::GetSize() const {
  // Two bytes per UTF-16 code unit: a conclusion of 3 units gives 7 + 4 + 6 = 17.
  return cTagHeaderSize + 4 + 2 * static_cast<std::int64_t>(fConclusion.size());
}

void TAdditionalInfo::ReadExternal(TStream& aInput) {
  TTag::ReadExternal(aInput);
  const std::uint32_t n = aInput.ReadLE<std::uint32_t>();
  if (n == 0) return;
  // Computed in 64 bits, because doubling a large 32-bit count would wrap and slip past the length
  // check.
  const std::int64_t bytes = 2 * static_cast<std::int64_t>(n);
  if (bytes > StreamRemaining(aInput)) throw ETruncatedError("Conclusion longer than the file");
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(bytes));
  aInput.ReadBuffer(buf.data(), bytes);
  fConclusion = ReadFixedTextBE(buf.data(), buf.size());
}

void TAdditionalInfo::WriteExternal(TStream& aOutput) {
  TTag::WriteExternal(aOutput);
  // Counts code units, not characters, so a surrogate pair counts as 2.
  const auto n = static_cast<std::uint32_t>(fConclusion.size());
  aOutput.WriteLE<std::uint32_t>(n);
  if (n == 0) return;
  std::vector<std::uint8_t> buf(2 * static_cast<std::size_t>(n));
  // The text is big-endian although the count before it is little-endian: 0x0041 is written as 00
  // 41.
  for (std::size_t i = 0; i < fConclusion.size(); ++i) PutBE<std::uint16_t>(buf.data() + 2 * i, fConclusion[i]);
  aOutput.WriteBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
}

}  // namespace vl
