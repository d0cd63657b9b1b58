#pragma once
// Shared types of the tagged container (.kvf): tag ids, the file and tag header records, the
// cue point, and the fixed-width text and date fields of the header tags. Every number in the
// file is little-endian and is read and written field by field at its offset.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/DateTimeUtil.h"

namespace vl {

// Tag ids.
inline constexpr std::uint8_t cTagMetaSeek = 2;
inline constexpr std::uint8_t cTagDataPresence = 4;
inline constexpr std::uint8_t cTagEcgInfo = 5;
inline constexpr std::uint8_t cTagRecorderInfo = 6;
inline constexpr std::uint8_t cTagExtendedInfo = 7;
inline constexpr std::uint8_t cTagPatientInfo = 8;
inline constexpr std::uint8_t cTagClusters = 32;
inline constexpr std::uint8_t cTagMultiDataBlock = 33;
inline constexpr std::uint8_t cTagCueingData = 37;
inline constexpr std::uint8_t cTagCues = 38;
inline constexpr std::uint8_t cTagAdditionalInfo = 48;

inline constexpr std::uint8_t cTagMagic = 38;
inline constexpr std::int64_t cFileHeaderSize = 15;
inline constexpr std::int64_t cTagHeaderSize = 7;
// Every data block (tag 33) is exactly this long, header included.
inline constexpr std::int64_t cDataBlockSize = 10240;
// Tag header and RecId at the start of a data block.
inline constexpr std::int64_t cDataBlockHeaderSize = 9;
// Header of one data item: DataId uint8, DataTime uint32, DataSize uint16.
inline constexpr std::int64_t cDataItemHeaderSize = 7;

// File header, 15 bytes at offset 0: Sign "KVFC", HeaderSize 15, Version 1, MetaseekOffset 15.
struct TFileHeaderRec {
  char Sign[4] = {'K', 'V', 'F', 'C'};
  std::uint8_t HeaderSize = 15;
  std::uint16_t Version = 1;
  std::int64_t MetaseekOffset = 15;

  static constexpr std::size_t cSize = 15;
  static TFileHeaderRec FromBytes(const std::uint8_t* aBytes);
  void ToBytes(std::uint8_t* aBytes) const;
  bool SignOk() const { return Sign[0] == 'K' && Sign[1] == 'V' && Sign[2] == 'F' && Sign[3] == 'C'; }
};

// Tag header, 7 bytes at the start of every tag.
struct TTagHeaderRec {
  std::uint8_t Magic = cTagMagic;
  std::uint8_t Tag = 0;
  std::uint8_t Version = 1;
  std::uint32_t Size = 0;  // bytes of the whole tag, header included

  static constexpr std::size_t cSize = 7;
  static TTagHeaderRec FromBytes(const std::uint8_t* aBytes);
  void ToBytes(std::uint8_t* aBytes) const;
};

// One data item of a data block as the cue index and the signal tables see it.
struct TCuePoint {
  std::int32_t DataType = 0;
  std::int32_t CueTime = 0;        // time count of the item's first sample
  std::int32_t CueTimeLength = 0;  // time counts the item covers
  std::int64_t CuePosition = 0;    // file offset of the item's 7-byte header
  std::int32_t DataSize = 0;       // bytes of the item's data (0 for cues read from the index)

  std::int32_t GetFinishTimeCount() const { return CueTime + CueTimeLength; }
  friend bool operator==(const TCuePoint&, const TCuePoint&) = default;
};

// Text fields of the header tags.
// UTF-16BE of aBytes bytes: decoded whole, then characters at or below the space are trimmed
// from both ends (this drops the zero fill).
std::u16string ReadFixedTextBE(const std::uint8_t* aField, std::size_t aBytes);
// Zero-filled, then the UTF-16BE text copied up to the width (a full field has no terminator).
void WriteFixedTextBE(std::uint8_t* aField, std::size_t aBytes, std::u16string_view aText);
// Single-byte text in the "ANSI" code page setting, decoded whole and trimmed.
std::u16string ReadFixedTextAnsi(const std::uint8_t* aField, std::size_t aBytes);
// Zero-filled, then the encoded text copied up to the width.
void WriteFixedTextAnsi(std::uint8_t* aField, std::size_t aBytes, std::u16string_view aText);
// Trims characters at or below the space from both ends.
std::u16string TrimText(std::u16string_view aText);

// TDateRec: day uint8, month uint8, year uint16 (4 bytes).
// TTimeRec: hour uint8, minute uint8, second uint8, msec uint16 (5 bytes).
// Reading gives false (and leaves aResult) when the fields do not form a date or time.
bool ReadDateRec(const std::uint8_t* aField, TDateTime& aResult);
void WriteDateRec(std::uint8_t* aField, TDateTime aValue);
bool ReadTimeRec(const std::uint8_t* aField, TDateTime& aResult);
void WriteTimeRec(std::uint8_t* aField, TDateTime aValue);

}  // namespace vl
