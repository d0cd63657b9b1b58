#pragma once
// The fixed 16,512-byte header record of a recording as the recording library exchanges it
// (little-endian, fields at fixed offsets), and its wrapper with text getters.
//
// In memory the record is a plain structure; FromBytes/ToBytes read and write it field by field at
// the stored offsets. Text fields stay raw 1024-byte arrays (UTF-16LE, NUL-terminated, at most 511
// characters when written here) so a record read and written back is byte-identical.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl {

inline constexpr std::size_t cFileInfoRecSize = 16512;
inline constexpr std::size_t cStringByteArraySize = 1024;
inline constexpr std::size_t cStringByteArrayChars = cStringByteArraySize / 2;  // 512 code units

using TStringByteArray = std::array<std::uint8_t, cStringByteArraySize>;
using TByte16Array = std::array<std::uint8_t, 16>;
using TDateTime = double;  // days since 1899-12-30, fraction = time of day

// Text of a field: the code units up to the first NUL; a field without a NUL gives all 512.
std::u16string StringByteArrayToText(const TStringByteArray& aField);
// Clears the field and stores at most 511 code units, so a NUL always follows.
void TextToStringByteArray(TStringByteArray& aField, std::u16string_view aText);

// 24 bytes stored: Accuracy at 0, four bytes of padding (written as zeros), Latitude at 8,
// Longitude at 16.
struct TLocation {
  float Accuracy = 0;
  double Latitude = 0;
  double Longitude = 0;
  friend bool operator==(const TLocation&, const TLocation&) = default;
};

struct TFileInfoRec {
  std::int32_t rVersion = 0;                // 0
  std::int32_t rEcgMeasFreq = 0;            // 4
  std::int32_t rEcgChannelCount = 0;        // 8
  float rOneMillivoltValue = 0;             // 12
  std::int32_t rEcgLeadSystem = 0;          // 16: 0 bipolar, 1 monopolar (low byte counts)
  std::int32_t rEcgLength = 0;              // 20: time counts
  TDateTime rStartRecordTime = 0;           // 24
  TStringByteArray rRecorderModel{};        // 32
  TStringByteArray rRecorderSerialNo{};     // 1056
  TStringByteArray rName{};                 // 2080
  TDateTime rBirthDate = 0;                 // 3104
  std::int32_t rGender = 0;                 // 3112
  std::int32_t rHeight = 0;                 // 3116
  std::int32_t rWeight = 0;                 // 3120
  TStringByteArray rNote{};                 // 3124
  TStringByteArray rIdCode{};               // 4148
  TStringByteArray rAddress{};              // 5172
  TStringByteArray rPhone{};                // 6196
  TStringByteArray rDoctor{};               // 7220
  TStringByteArray rOrganization{};         // 8244
  TStringByteArray rOrganizationAddress{};  // 9268
  TStringByteArray rOrganizationPhone{};    // 10292
  TStringByteArray rExtra{};                // 11316
  std::uint64_t rRecordId = 0;              // 12340
  std::int32_t rCableCode = 0;              // 12348
  std::int32_t rStopStatus = 0;             // 12352
  std::int32_t rSpecifiedDuration = 0;      // 12356
  TStringByteArray rRecordComment{};        // 12360
  TStringByteArray rEmail{};                // 13384
  TStringByteArray rOrganizationEmail{};    // 14408
  std::int32_t rRecordPriority = 0;         // 15432
  TStringByteArray rSenderAddress{};        // 15436
  TLocation rLocation{};                    // 16460
  std::int32_t rStartCode = 0;              // 16484
  TByte16Array rFlip{};                     // 16488: every byte 1 when set, 0 when clear
  std::int64_t rRecorderFwVersionCode = 0;  // 16504

  // aBytes must hold cFileInfoRecSize bytes.
  static TFileInfoRec FromBytes(const void* aBytes);
  void ToBytes(void* aBytes) const;
  std::array<std::uint8_t, cFileInfoRecSize> ToBytes() const;

  friend bool operator==(const TFileInfoRec&, const TFileInfoRec&) = default;
};

// Field offsets of the stored record.
namespace FileInfoOffset {
inline constexpr std::size_t rVersion = 0, rEcgMeasFreq = 4, rEcgChannelCount = 8,
                             rOneMillivoltValue = 12, rEcgLeadSystem = 16, rEcgLength = 20,
                             rStartRecordTime = 24, rRecorderModel = 32, rRecorderSerialNo = 1056,
                             rName = 2080, rBirthDate = 3104, rGender = 3112, rHeight = 3116,
                             rWeight = 3120, rNote = 3124, rIdCode = 4148, rAddress = 5172,
                             rPhone = 6196, rDoctor = 7220, rOrganization = 8244,
                             rOrganizationAddress = 9268, rOrganizationPhone = 10292, rExtra = 11316,
                             rRecordId = 12340, rCableCode = 12348, rStopStatus = 12352,
                             rSpecifiedDuration = 12356, rRecordComment = 12360, rEmail = 13384,
                             rOrganizationEmail = 14408, rRecordPriority = 15432,
                             rSenderAddress = 15436, rLocation = 16460, rStartCode = 16484,
                             rFlip = 16488, rRecorderFwVersionCode = 16504;
}  // namespace FileInfoOffset

// The header record with typed getters. Only RecordComment and Flip can be written.
class TFileInfo {
 public:
  TFileInfo() = default;
  explicit TFileInfo(const TFileInfoRec& aFileInfoRec) : fFileInfoRec(aFileInfoRec) {}

  std::int32_t Version() const { return fFileInfoRec.rVersion; }
  const TFileInfoRec& FileInfoRec() const { return fFileInfoRec; }
  std::int32_t EcgMeasFreq() const { return fFileInfoRec.rEcgMeasFreq; }
  std::int32_t EcgChannelCount() const { return fFileInfoRec.rEcgChannelCount; }
  float OneMillivoltValue() const { return fFileInfoRec.rOneMillivoltValue; }
  std::int32_t EcgLeadSystem() const { return fFileInfoRec.rEcgLeadSystem; }
  std::int32_t EcgLength() const { return fFileInfoRec.rEcgLength; }
  TDateTime StartRecordTime() const { return fFileInfoRec.rStartRecordTime; }
  std::u16string RecorderModel() const { return StringByteArrayToText(fFileInfoRec.rRecorderModel); }
  std::u16string RecorderSerialNo() const { return StringByteArrayToText(fFileInfoRec.rRecorderSerialNo); }
  std::u16string Name() const { return StringByteArrayToText(fFileInfoRec.rName); }
  TDateTime BirthDate() const { return fFileInfoRec.rBirthDate; }
  std::int32_t Gender() const { return fFileInfoRec.rGender; }
  std::int32_t Height() const { return fFileInfoRec.rHeight; }
  std::int32_t Weight() const { return fFileInfoRec.rWeight; }
  std::u16string Note() const { return StringByteArrayToText(fFileInfoRec.rNote); }
  std::u16string IdCode() const { return StringByteArrayToText(fFileInfoRec.rIdCode); }
  std::u16string Address() const { return StringByteArrayToText(fFileInfoRec.rAddress); }
  std::u16string Phone() const { return StringByteArrayToText(fFileInfoRec.rPhone); }
  std::u16string Email() const { return StringByteArrayToText(fFileInfoRec.rEmail); }
  std::u16string Doctor() const { return StringByteArrayToText(fFileInfoRec.rDoctor); }
  std::u16string Organization() const { return StringByteArrayToText(fFileInfoRec.rOrganization); }
  std::u16string OrganizationAddress() const { return StringByteArrayToText(fFileInfoRec.rOrganizationAddress); }
  std::u16string OrganizationPhone() const { return StringByteArrayToText(fFileInfoRec.rOrganizationPhone); }
  std::u16string OrganizationEmail() const { return StringByteArrayToText(fFileInfoRec.rOrganizationEmail); }
  std::u16string Extra() const { return StringByteArrayToText(fFileInfoRec.rExtra); }
  std::uint64_t RecordId() const { return fFileInfoRec.rRecordId; }
  std::int32_t CableCode() const { return fFileInfoRec.rCableCode; }
  std::int32_t StopStatus() const { return fFileInfoRec.rStopStatus; }
  std::int32_t SpecifiedDuration() const { return fFileInfoRec.rSpecifiedDuration; }
  std::u16string SenderAddress() const { return StringByteArrayToText(fFileInfoRec.rSenderAddress); }
  std::u16string RecordComment() const { return StringByteArrayToText(fFileInfoRec.rRecordComment); }
  std::int32_t RecordPriority() const { return fFileInfoRec.rRecordPriority; }
  const TLocation& Location() const { return fFileInfoRec.rLocation; }
  std::int32_t StartCode() const { return fFileInfoRec.rStartCode; }
  bool Flip() const { return fFileInfoRec.rFlip[0] != 0; }
  std::int64_t RecorderFwVersionCode() const { return fFileInfoRec.rRecorderFwVersionCode; }

  // Clears the field and keeps the first 511 characters, so a NUL always follows.
  void SetRecordComment(std::u16string_view aValue) { TextToStringByteArray(fFileInfoRec.rRecordComment, aValue); }
  // Writes 1 (set) or 0 (clear) into all 16 bytes.
  void SetFlip(bool aValue) { fFileInfoRec.rFlip.fill(aValue ? 1 : 0); }

 private:
  TFileInfoRec fFileInfoRec;
};

}  // namespace vl
