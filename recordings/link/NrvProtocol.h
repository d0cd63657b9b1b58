#pragma once
// The recorder's wire format: frames with their header sum and CRC-32 word, the records carried
// in payloads (each field read and written at its offset, little-endian), the request builders,
// the answer decoders, the patient message with its UTF-16BE texts, the live-ECG records and the
// filter-code mapping. Pure functions: the communicator (NrvCom.h) sends and receives with them,
// and so do the tools and tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/link/LinkTypes.h"

namespace vl::link {

using TBytes = std::vector<std::uint8_t>;
using TByteView = std::span<const std::uint8_t>;

// ---- frame ----

inline constexpr std::uint8_t cStartByte = 0x10;
inline constexpr std::uint8_t cStartByte2 = 0x01;
inline constexpr std::uint8_t cHeaderSize = 7;
inline constexpr std::uint8_t cCrcSize = 4;
inline constexpr std::uint8_t cFrameOverhead = cHeaderSize + cCrcSize;  // 11
inline constexpr std::size_t cMaxFrameSize = 65535;
inline constexpr std::size_t cMaxPayloadSize = cMaxFrameSize - cFrameOverhead;  // 65,524
inline constexpr std::uint8_t cClassMode = 42;

// The CRC-32 word: MPEG-2 polynomial over little-endian 32-bit words, the tail zero-filled at
// the top, start 0xFFFFFFFF, no reflection, no final XOR.
// Computed with the carry-less multiply where the processor has it, else by tables.
std::uint32_t CalcCrc32(const std::uint8_t* aData, std::size_t aSize);
// The same by tables alone, on every processor.
std::uint32_t CalcCrc32Tables(const std::uint8_t* aData, std::size_t aSize);
// 8-bit sum, carries dropped.
std::uint8_t CalcSum8(const std::uint8_t* aData, std::size_t aSize);
// CalcCrc32, or 0 when the CRC is switched off.
inline std::uint32_t PacketCrc(const std::uint8_t* aData, std::size_t aSize, bool aCrc320) {
  return aCrc320 ? 0 : CalcCrc32(aData, aSize);
}

// Header, payload and CRC; ERangeError for a payload above cMaxPayloadSize.
TBytes BuildFrame(TByteView aPayload, std::uint8_t aClassMode, bool aCrc320);
// The same into aFrame, reusing its storage (aPayload must not lie in aFrame).
void BuildFrameInto(TBytes& aFrame, TByteView aPayload, std::uint8_t aClassMode, bool aCrc320);

// ---- payload types and request codes ----

inline constexpr std::uint8_t cTypeRequest = 0x1A;
inline constexpr std::uint8_t cTypeSetIdentification = 0x7A;
inline constexpr std::uint8_t cRecInfoRecType = 0xA5;
inline constexpr std::uint8_t cTypeBatteryInfo = 0xA6;
inline constexpr std::uint8_t cTypeConfiguration = 0xA7;
inline constexpr std::uint8_t cTypeEvent = 0xA8;
inline constexpr std::uint8_t cTypeFileInfo = 0xAB;
inline constexpr std::uint8_t cTypeFirmwareBlock = 0xAC;
inline constexpr std::uint8_t cTypeFileData = 0xAE;
inline constexpr std::uint8_t cTypeOperationMode = 0xAF;
inline constexpr std::uint8_t cTypeEcgStream = 0xB1;
inline constexpr std::uint8_t cTypeResCodeRs = 0xB3;
inline constexpr std::uint8_t cTypeRecordingState = 0xC0;
inline constexpr std::uint8_t cTypeEcgParams = 0xC1;
inline constexpr std::uint8_t cTypePatientInfo = 0xC3;
inline constexpr std::uint8_t cTypeFileSystemInfo = 0xC5;
inline constexpr std::uint8_t cTypeGetFileData = 0xC6;
inline constexpr std::uint8_t cTypeGetFileInfo = 0xC8;
inline constexpr std::uint8_t cTypeStartHolter = 0xC9;
inline constexpr std::uint8_t cTypeHolterParams = 0xCA;
inline constexpr std::uint8_t cTypeGetHolterFileList = 0xCB;
inline constexpr std::uint8_t cTypeDeleteHolter = 0xCC;

inline constexpr std::uint8_t cResCodeOk = 0x11;

inline constexpr std::uint16_t cCodeRecordingState = 0x50;
inline constexpr std::uint16_t cCodeEcgParams = 0x51;
inline constexpr std::uint16_t cCodePatientInfo = 0x53;
inline constexpr std::uint16_t cCodeFileSystemInfo = 0x55;
inline constexpr std::uint16_t cCodeDeleteAllFiles = 0x5A;
inline constexpr std::uint16_t cCodeHolterParams = 0x5B;
inline constexpr std::uint16_t cCodeStopRecording = 0x5C;
inline constexpr std::uint16_t cCodeRecInfo = 0x69;
inline constexpr std::uint16_t cCodeBatteryInfo = 0x6A;
inline constexpr std::uint16_t cCodeConfiguration = 0x6B;
inline constexpr std::uint16_t cCodeOperationMode = 0x6C;
inline constexpr std::uint16_t cCommandAfterFirmware = 0x71;
inline constexpr std::uint16_t cCommandStartBootloader = 0x73;
inline constexpr std::uint16_t cCommandStartFw = 0x76;
inline constexpr std::uint16_t cCommandStartFw1 = 0x77;
inline constexpr std::uint16_t cCommandBeforeEcgFirmware = 0x79;
inline constexpr std::uint16_t cCodePowerOff = 0x7B;

// ---- records (the bytes after the type byte) ----

struct TRecInfoRec {
  static constexpr std::size_t cSize = 50;
  std::array<std::uint8_t, 32> rName{};
  std::uint16_t rModel = 0;
  std::uint8_t rModification = 0;
  std::uint32_t rSerial = 0;
  std::uint16_t rFWVersion = 0;
  std::uint8_t rProtocolVersion = 0;
  TDateRec rManufDate;
  std::uint16_t rFwEcgModuleVersion = 0;
  std::uint8_t rEcgModuleProtoVersion = 0;
  std::uint8_t rManufacturer = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct TConfigurationRec {
  static constexpr std::size_t cSize = 14;
  TDateRec rDate;
  TTimeRec rTime;
  std::array<std::uint8_t, 2> rLangCode{};
  std::uint8_t rBeep = 0;
  std::uint8_t rShutdownTimer = 0;
  std::uint8_t rShutdownTimerActive = 0;
  std::uint16_t rScreenOffTime = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct TBatteryRec {
  static constexpr std::size_t cSize = 4;
  std::uint16_t rVoltage = 0;
  std::uint8_t rCharged = 0;
  std::uint8_t rBattaryStatus = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct TFileSystemInfoRec {
  static constexpr std::size_t cSize = 20;
  std::int64_t rCapacity = 0;
  std::int64_t rFreeSpace = 0;
  std::int32_t rFilesCount = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct TEcgParamsRec {
  static constexpr std::size_t cSize = 13;
  std::uint16_t rMeasFreq = 0;
  std::uint8_t rCableType = 0;
  std::uint32_t rFilterCode = 0;
  std::uint32_t rRecordDuration = 0;
  std::uint8_t rElectrodeControlEnable = 0;
  std::uint8_t rReconstructionMethod = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct THolterParamsRec {
  static constexpr std::size_t cSize = 12;
  std::uint16_t rMeasFreq = 0;
  std::uint8_t rCableType = 0;
  std::uint32_t rFilterCode = 0;
  std::uint32_t rInvDuration = 0;
  std::uint8_t rElectrodeControlEnable = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct TRecordingState {
  static constexpr std::size_t cSize = 12;
  TDateTimeRec rStartTime;
  std::uint32_t rDuration = 0;
  std::uint8_t rStartCode = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

struct TIdentificationData {
  static constexpr std::size_t cSize = 52;
  std::array<std::uint8_t, 32> Name{};
  std::uint32_t Model = 0;
  std::uint32_t Modification = 0;
  std::uint32_t Serial = 0;
  std::uint32_t Manufacturer = 0;
  std::uint8_t Day = 0;
  std::uint8_t Month = 0;
  std::uint16_t Year = 0;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

// One study on the recorder, as the 43-byte file entry carries it.
struct TFileEntry {
  static constexpr std::size_t cSize = 43;
  std::array<std::uint8_t, 32> rName{};
  std::uint32_t rSize = 0;
  TDateTimeRec rTime;
  void Read(const std::uint8_t* aBytes);
  void Write(std::uint8_t* aBytes) const;
};

// A file entry as the link keeps it.
struct TFileInfo {
  std::u16string rName;      // ANSI name, trimmed of blanks and control characters
  std::int64_t rFileSize = 0;
  TDateTime rFileTime = 0;   // 0 when the entry's date and time are not valid
  bool operator==(const TFileInfo&) const = default;
};
TFileInfo FileInfoFromEntry(const TFileEntry& aEntry);

// The patient as the patient message carries it.
struct TPatientInfoRec {
  TDateTime Birthdate = 0;
  bool Gender = false;
  std::int32_t Height = 0;
  std::int32_t Weight = 0;
  std::u16string Name, Note, IdCode, Address, Phone, Extra, Email;
  bool operator==(const TPatientInfoRec&) const = default;
};

// Date of 1 January 1900, the birth date of a patient answer that carries none.
TDateTime DefaultBirthdate();

// ---- texts ----

// The ANSI bytes as text, trimmed of blanks and control characters (NUL included) at both ends.
std::u16string AnsiBytesToStr(const std::uint8_t* aBytes, std::size_t aCount);
// The text's ANSI bytes, at most aRoom, the rest of aRoom zero.
void StrToAnsiBytes(std::u16string_view aText, std::uint8_t* aDest, std::size_t aRoom);
// Appends the uint16 count and the UTF-16 big-endian units; returns 2 + the byte count.
// ERangeError for a text longer than 65,535 units.
std::size_t WriteText(TBytes& aDest, std::u16string_view aText);
// Reads one text from aSource; returns the bytes it took, 0 when the count or the text runs past
// the end (aText is then empty).
std::size_t ReadText(TByteView aSource, std::u16string& aText);

// ---- request payloads ----

TBytes RequestPayload(std::uint16_t aCode);  // 1A, code low, code high
TBytes IdentificationPayload(const TIdentificationData& aData);
TBytes ConfigurationPayload(const TConfigurationRec& aRec);
TBytes EcgParamsPayload(const TEcgParamsRec& aRec);
TBytes HolterParamsPayload(const THolterParamsRec& aRec);
// ERangeError for a mode outside 0..255.
TBytes OperationModePayload(std::int64_t aMode);
// ERangeError for a block above 1,024 bytes or a position outside 32 bits.
TBytes FirmwareBlockPayload(std::int64_t aPos, TByteView aData);
// Name zero padded to 32 bytes (longer names cut); ERangeError for a negative position or count
// or one above 32 bits.
TBytes FileDataRequestPayload(std::u16string_view aName, std::int64_t aPos, std::int64_t aCount);
// Puts another range into a file-data request payload (the same range errors).
void SetFileDataRange(TBytes& aPayload, std::int64_t aPos, std::int64_t aCount);
// Index counted from 1; ERangeError outside 0..65,535.
TBytes FileInfoRequestPayload(std::int64_t aIndex);
TBytes HolterFileListPayload();
TBytes StartHolterPayload();
TBytes DeleteHolterPayload();
// ERangeError for a height or weight outside 0..65,535 or a text too long for its count.
TBytes PatientPayload(const TPatientInfoRec& aPatient);

// ---- answers ----

// Copies the bytes after the type byte into a zeroed record of aSize bytes (shorter answers leave
// the rest zero, longer ones are cut) and returns them.
template <std::size_t N>
std::array<std::uint8_t, N> RecordBytes(TByteView aPayload) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N && i + 1 < aPayload.size(); ++i) out[i] = aPayload[i + 1];
  return out;
}

// Decodes aPayload into aRec when its type is aType (the record cleared first in any case).
template <typename TRec>
bool DecodeRecord(TByteView aPayload, std::uint8_t aType, TRec& aRec) {
  aRec = TRec{};
  if (aPayload.empty() || aPayload[0] != aType) return false;
  const auto bytes = RecordBytes<TRec::cSize>(aPayload);
  aRec.Read(bytes.data());
  return true;
}

// The patient message: false on another type (aPatient is then the empty patient). A text that
// runs past the payload ends the reading; the texts after it stay empty.
bool DecodePatient(TByteView aPayload, TPatientInfoRec& aPatient);

// ---- filter codes ----

// The filter set that a recorder's rFilterCode stands for.
TFiltersModule FiltersFromCode(std::uint32_t aFilterCode);

// ---- live ECG ----

struct TLiveEcgSettings {
  std::int32_t MeasFreq = 250;
  TFiltersModule Filters;
  std::int32_t SamplingMode = 7;
  std::int32_t GainCode = 1;
  bool ElectrodesEnable = false;
};

inline constexpr std::uint16_t cLiveAnswerShort = 8;
inline constexpr std::uint16_t cLiveAnswerData = 2396;
inline constexpr std::uint8_t cLiveSetConfigurationRsp = 0x81;
inline constexpr std::uint8_t cLiveAcquireCtrRsp = 0x82;
inline constexpr std::uint8_t cLiveDataFirst = 0x83;
inline constexpr std::uint8_t cLiveDataLast = 0x93;
inline constexpr std::size_t cEcgDataCmdRspSize = 2396;

std::uint8_t RateCode(const TLiveEcgSettings& aSettings);
std::uint8_t HighPassCode(TFiltersModule aFilters);
std::uint8_t MainsCode(TFiltersModule aFilters);
// The 48-byte setup record; ERangeError for a sampling mode or gain code outside 0..255.
TBytes SetupEcgRecord(const TLiveEcgSettings& aSettings, bool aCrc320);
TBytes StartStopEcgRecord(bool aStart, bool aCrc320);
TBytes EcgDataRqRecord(std::uint32_t aFirstSample, bool aCrc320);
// 0xB1 request: the 7-byte header with the expected answer length, then the record.
TBytes LiveEcgPayload(TByteView aRecord, std::uint16_t aExpectedAnswer);

// ---- text form of what a payload holds (tools and logs) ----

std::string HexText(TByteView aBytes);
std::string DescribePayload(TByteView aPayload);

}  // namespace vl::link
