/*
 * Translates the recording header between its stored bytes and TFileInfoRec, and text between
 * UTF-16 strings and fixed 1024-byte fields. FromBytes and ToBytes walk the same FileInfoOffset
 * table one field at a time, so a field that is added or moved must change in both and in the
 * table. They copy text arrays raw; decoding waits until StringByteArrayToText is called on a
 * field. Field values are not checked in either direction.
 */
#include "recordings/FileInfo.h"

#include <algorithm>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

namespace vl {

// Passes the full 512-unit capacity, so a field without a terminator is read to its own end and
// not into the next field.
std::u16string StringByteArrayToText(const TStringByteArray& aField) {
  return ReadUtf16Field(aField.data(), cStringByteArrayChars, /*aBigEndian=*/false);
}

void TextToStringByteArray(TStringByteArray& aField, std::u16string_view aText) {
  // Cutting at 511 units keeps room for the NUL. A 600-unit text whose unit 510 is a high
  // surrogate is cut to 510 units; a text that fits is not trimmed, even if it ends in a lone
  // surrogate.
  std::size_t len = std::min(aText.size(), cStringByteArrayChars - 1);
  // Never leave half of a surrogate pair behind at the cut.
  if (len < aText.size() && len > 0 && aText[len - 1] >= 0xD800 && aText[len - 1] <= 0xDBFF) --len;
  WriteUtf16Field(aField.data(), cStringByteArrayChars, aText.substr(0, len), /*aBigEndian=*/false,
                  /*aKeepTerminator=*/true);
}

namespace {

namespace O = FileInfoOffset;

const unsigned char* At(const void* aBase, std::size_t aOffset) {
  return static_cast<const unsigned char*>(aBase) + aOffset;
}
unsigned char* At(void* aBase, std::size_t aOffset) { return static_cast<unsigned char*>(aBase) + aOffset; }

// N is deduced from the destination array, so one helper copies 1024 bytes for a text field and 16
// for rFlip.
template <std::size_t N>
void GetBytes(const void* aBase, std::size_t aOffset, std::array<std::uint8_t, N>& aOut) {
  std::memcpy(aOut.data(), At(aBase, aOffset), N);
}
template <std::size_t N>
void PutBytes(void* aBase, std::size_t aOffset, const std::array<std::uint8_t, N>& aIn) {
  std::memcpy(At(aBase, aOffset), aIn.data(), N);
}

}  // namespace

// Decodes field by field because the stored layout is tighter than the structure's: rRecordId sits
// at 12340, not a multiple of 8, so a plain memcpy into the structure would misplace it where
// 64-bit integers are aligned to 8.
TFileInfoRec TFileInfoRec::FromBytes(const void* b) {
  TFileInfoRec r;
  r.rVersion = GetLE<std::int32_t>(At(b, O::rVersion));
  r.rEcgMeasFreq = GetLE<std::int32_t>(At(b, O::rEcgMeasFreq));
  r.rEcgChannelCount = GetLE<std::int32_t>(At(b, O::rEcgChannelCount));
  r.rOneMillivoltValue = GetFloatLE(At(b, O::rOneMillivoltValue));
  r.rEcgLeadSystem = GetLE<std::int32_t>(At(b, O::rEcgLeadSystem));
  r.rEcgLength = GetLE<std::int32_t>(At(b, O::rEcgLength));
  r.rStartRecordTime = GetDoubleLE(At(b, O::rStartRecordTime));
  GetBytes(b, O::rRecorderModel, r.rRecorderModel);
  GetBytes(b, O::rRecorderSerialNo, r.rRecorderSerialNo);
  GetBytes(b, O::rName, r.rName);
  r.rBirthDate = GetDoubleLE(At(b, O::rBirthDate));
  r.rGender = GetLE<std::int32_t>(At(b, O::rGender));
  r.rHeight = GetLE<std::int32_t>(At(b, O::rHeight));
  r.rWeight = GetLE<std::int32_t>(At(b, O::rWeight));
  GetBytes(b, O::rNote, r.rNote);
  GetBytes(b, O::rIdCode, r.rIdCode);
  GetBytes(b, O::rAddress, r.rAddress);
  GetBytes(b, O::rPhone, r.rPhone);
  GetBytes(b, O::rDoctor, r.rDoctor);
  GetBytes(b, O::rOrganization, r.rOrganization);
  GetBytes(b, O::rOrganizationAddress, r.rOrganizationAddress);
  GetBytes(b, O::rOrganizationPhone, r.rOrganizationPhone);
  GetBytes(b, O::rExtra, r.rExtra);
  r.rRecordId = GetLE<std::uint64_t>(At(b, O::rRecordId));
  r.rCableCode = GetLE<std::int32_t>(At(b, O::rCableCode));
  r.rStopStatus = GetLE<std::int32_t>(At(b, O::rStopStatus));
  r.rSpecifiedDuration = GetLE<std::int32_t>(At(b, O::rSpecifiedDuration));
  GetBytes(b, O::rRecordComment, r.rRecordComment);
  GetBytes(b, O::rEmail, r.rEmail);
  GetBytes(b, O::rOrganizationEmail, r.rOrganizationEmail);
  r.rRecordPriority = GetLE<std::int32_t>(At(b, O::rRecordPriority));
  GetBytes(b, O::rSenderAddress, r.rSenderAddress);
  // The location block starts at 16460, which puts Latitude at 16468 and Longitude at 16476; bytes
  // 16464 to 16467 are skipped.
  r.rLocation.Accuracy = GetFloatLE(At(b, O::rLocation));
  r.rLocation.Latitude = GetDoubleLE(At(b, O::rLocation + 8));
  r.rLocation.Longitude = GetDoubleLE(At(b, O::rLocation + 16));
  r.rStartCode = GetLE<std::int32_t>(At(b, O::rStartCode));
  GetBytes(b, O::rFlip, r.rFlip);
  r.rRecorderFwVersionCode = GetLE<std::int64_t>(At(b, O::rRecorderFwVersionCode));
  return r;
}

void TFileInfoRec::ToBytes(void* b) const {
  // The puts below cover everything except the gap inside rLocation. Without this clearing, a
  // reused buffer would carry old bytes into the record there.
  std::memset(b, 0, cFileInfoRecSize);
  PutLE<std::int32_t>(At(b, O::rVersion), rVersion);
  PutLE<std::int32_t>(At(b, O::rEcgMeasFreq), rEcgMeasFreq);
  PutLE<std::int32_t>(At(b, O::rEcgChannelCount), rEcgChannelCount);
  PutFloatLE(At(b, O::rOneMillivoltValue), rOneMillivoltValue);
  PutLE<std::int32_t>(At(b, O::rEcgLeadSystem), rEcgLeadSystem);
  PutLE<std::int32_t>(At(b, O::rEcgLength), rEcgLength);
  PutDoubleLE(At(b, O::rStartRecordTime), rStartRecordTime);
  PutBytes(b, O::rRecorderModel, rRecorderModel);
  PutBytes(b, O::rRecorderSerialNo, rRecorderSerialNo);
  PutBytes(b, O::rName, rName);
  PutDoubleLE(At(b, O::rBirthDate), rBirthDate);
  PutLE<std::int32_t>(At(b, O::rGender), rGender);
  PutLE<std::int32_t>(At(b, O::rHeight), rHeight);
  PutLE<std::int32_t>(At(b, O::rWeight), rWeight);
  PutBytes(b, O::rNote, rNote);
  PutBytes(b, O::rIdCode, rIdCode);
  PutBytes(b, O::rAddress, rAddress);
  PutBytes(b, O::rPhone, rPhone);
  PutBytes(b, O::rDoctor, rDoctor);
  PutBytes(b, O::rOrganization, rOrganization);
  PutBytes(b, O::rOrganizationAddress, rOrganizationAddress);
  PutBytes(b, O::rOrganizationPhone, rOrganizationPhone);
  PutBytes(b, O::rExtra, rExtra);
  PutLE<std::uint64_t>(At(b, O::rRecordId), rRecordId);
  PutLE<std::int32_t>(At(b, O::rCableCode), rCableCode);
  PutLE<std::int32_t>(At(b, O::rStopStatus), rStopStatus);
  PutLE<std::int32_t>(At(b, O::rSpecifiedDuration), rSpecifiedDuration);
  PutBytes(b, O::rRecordComment, rRecordComment);
  PutBytes(b, O::rEmail, rEmail);
  PutBytes(b, O::rOrganizationEmail, rOrganizationEmail);
  PutLE<std::int32_t>(At(b, O::rRecordPriority), rRecordPriority);
  PutBytes(b, O::rSenderAddress, rSenderAddress);
  PutFloatLE(At(b, O::rLocation), rLocation.Accuracy);
  PutDoubleLE(At(b, O::rLocation + 8), rLocation.Latitude);
  PutDoubleLE(At(b, O::rLocation + 16), rLocation.Longitude);
  PutLE<std::int32_t>(At(b, O::rStartCode), rStartCode);
  PutBytes(b, O::rFlip, rFlip);
  PutLE<std::int64_t>(At(b, O::rRecorderFwVersionCode), rRecorderFwVersionCode);
}

std::array<std::uint8_t, cFileInfoRecSize> TFileInfoRec::ToBytes() const {
  // Needs no initializer, since the pointer overload clears all cFileInfoRecSize bytes before
  // storing fields.
  std::array<std::uint8_t, cFileInfoRecSize> out;
  ToBytes(out.data());
  return out;
}

}  // namespace vl
