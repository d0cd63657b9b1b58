#pragma once
// The records of the .hds recording file (the older recorder line's format) and the routines
// that pack its sample blocks: the patient card, the recorder information, the blood-pressure
// parameters, the button and power arrays, block packing and the two checksums. All integers
// are little-endian; records are packed (no alignment).
//
// File layout: "HD", version (514, or 515 for recordings planned at 72 hours or more), four zero
// bytes, the 512-byte patient card, the 128-byte blood-pressure parameters when bit 0 of the
// card's rhasExData is set, the 36-byte recorder information, the button array, the power array
// unless bit 2 of rDeviceMode is set, then the sample blocks. A block holds eight time counts of
// every channel as unsigned values of rPrecision bits (the signed sample plus half the range)
// packed as a little-endian bit stream, then one checksum byte.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/Errors.h"

namespace vl {

// A malformed .hds file or a value the format cannot hold; the text names the field.
class EHdsFileError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};

inline constexpr std::uint16_t cHdsVersion72h = 514;
inline constexpr std::uint16_t cHdsVersion31d = 515;
inline constexpr std::int64_t cHdsLongRecordingSeconds = 259200;  // 72 hours
inline constexpr std::size_t cHdsPreambleSize = 8;
inline constexpr std::size_t cPatientCardSize = 512;
inline constexpr std::size_t cBPParamsSize = 128;
inline constexpr std::size_t cRegistratorInfoSize = 36;
inline constexpr std::int32_t cHdsMaxChannels = 12;
inline constexpr std::int32_t cHdsBlockTimeCounts = 8;
// Button array: one bit per 5-second slot; power array: one byte per minute.
inline constexpr std::int32_t cButtonSlotMs = 5000;
inline constexpr std::int32_t cButtonSlotLimit = 535680;  // 31 days of slots
inline constexpr std::int32_t cPowerArrayLimit = 44640;   // 31 days of minutes
inline constexpr std::uint8_t cPowerUnknown = 255;

// The button array's and the power array's sizes in bytes for a version.
std::size_t ButtonArraySize(std::uint16_t aVersion);
std::size_t PowerArraySize(std::uint16_t aVersion);

struct TDateRec {
  std::uint8_t Day = 0, Month = 0;
  std::uint16_t Year = 0;
  bool operator==(const TDateRec&) const = default;
};
struct TTimeRec {
  std::uint8_t Hour = 0, Minute = 0, Second = 0, Sec100 = 0;
  bool operator==(const TTimeRec&) const = default;
};
// The date and time parts of a TDateTime; the time's fourth byte holds the milliseconds capped at
// 255. An invalid value gives the zero record.
TDateRec DateToRec(TDateTime aValue);
TTimeRec TimeToRec(TDateTime aValue);

// The patient card (512 bytes). Texts are stored as a length byte and 8-bit characters in the
// system code page (at most 80 characters, rSex at most 10).
struct ThvPatientCardRec {
  std::uint32_t rROTimeDelta = 0;
  std::uint32_t rROTimeUsed = 0;
  std::uint8_t rROPatientCardPresent = 0, rROInvestigationPresent = 0, rROStartStatus = 0, rROStopStatus = 0;
  std::array<std::uint8_t, 12> rROAmp{};
  std::array<std::uint8_t, 16> rParams{};
  std::uint32_t rIdent = 0;
  std::uint16_t rProtocolID = 0;
  std::uint16_t rMeasOc = 0;
  std::u16string rName;
  TDateRec rBirth, rCurDate;
  TTimeRec rCurTime;
  std::uint16_t rWeight = 0, rHeight = 0;
  std::u16string rAddress, rSex, rDoctor, rHospital, rNotes;
  std::uint8_t rRecMode = 0;
  std::uint16_t rProcChannelMap = 0, rPolarityChannelMap = 0, rChannelVisibleMap = 0, rChannelEnableMap = 0;
  std::uint8_t rUseSoftParams = 0;
  std::array<std::uint8_t, 12> rLeadCodes{};
  std::uint8_t rhasExData = 0, rExPar = 0, rMeasFreqMode = 0, rCableCode = 0, rReserved2 = 0, rLeadType = 0,
               rFilters = 0, rPmParCode = 0, rReserved = 0, rCSum = 0;

  // Stores every field (rCSum as it stands).
  std::array<std::uint8_t, cPatientCardSize> ToBytes() const;
  static ThvPatientCardRec FromBytes(const std::uint8_t* aBytes);
};

// The recorder information (36 bytes), with the defaults a conversion starts from.
struct ThvRegistratorInfoRec {
  std::uint8_t rDeviceClass = 3;
  std::array<std::uint8_t, 8> rDeviceName{'C', 'o', 'n', 'v', ' ', ' ', 0, 0};
  TDateRec rManufDate;
  std::int32_t rManufDeviceNumber = 0;
  std::uint16_t rSWVersion = 0;
  std::uint8_t rChannelCount = 3;
  std::uint16_t rMeasFreq = 500;
  std::uint8_t rCommRateCodeEx = 0, rMeasFreqMap = 0, rDeviceModeEx = 0, rPrecision = 12, rPowerVoltage = 255,
               rRAMSize = 0, rFlashSize = 0, rPowerAndTestMode = 208;
  std::uint16_t rModel = 0;
  std::uint8_t rDeviceMode = 85;
  std::uint16_t rPowerVoltageEx = 0;
  std::uint8_t rADCPrec = 12;

  std::array<std::uint8_t, cRegistratorInfoSize> ToBytes() const;
  static ThvRegistratorInfoRec FromBytes(const std::uint8_t* aBytes);
  // Bit 2 of rDeviceMode: the file carries no power array.
  bool HasPowerArray() const { return (rDeviceMode & 4) == 0; }
};

// The blood-pressure parameters are kept as their 128 stored bytes.
using ThvRegBPParams = std::array<std::uint8_t, cBPParamsSize>;

// Sum of the card's bytes aFirst .. aLast, modulo 256.
std::uint8_t PatientCardChecksum(const std::array<std::uint8_t, cPatientCardSize>& aCard, std::size_t aFirst,
                                 std::size_t aLast);
// (0xC2 + the sum of the bytes) modulo 256.
std::uint8_t BlockChecksum(const std::uint8_t* aData, std::size_t aLength);

// One block: aSamples[t * cHdsMaxChannels + c] holds the unsigned value of channel c at time t
// (t 0..7). Appends aChannelCount * aPrecision data bytes and the checksum to aOut. The packing
// holds for precisions where the pending bits and one sample fit in 16 bits (8, 12 and 16 among
// them); others raise EHdsFileError.
void PackBlock(std::vector<std::uint8_t>& aOut, const std::uint16_t* aSamples, std::int32_t aChannelCount,
               std::int32_t aPrecision);
// The inverse for one block's data bytes (without the checksum): aSamples gets
// cHdsBlockTimeCounts * aChannelCount unsigned values, time-major.
void UnpackBlock(const std::uint8_t* aData, std::int32_t aChannelCount, std::int32_t aPrecision,
                 std::uint16_t* aSamples);
// Whether PackBlock can pack this precision.
bool PackablePrecision(std::int32_t aPrecision);

// The recorder model word of a model number: ((n mod 1000) shl 8) or (((n mod 1000) shr 8) and 3)
// or (n div 1000), in 16 bits.
std::uint16_t HdsModelWord(std::int64_t aModelNumber);

// The header of a .hds file as written: preamble, card (its rROTimeUsed, rROAmp and rCSum set
// here), optional BP parameters, recorder information (rPrecision := rADCPrec), button array and
// power array in the sizes of aVersion.
std::vector<std::uint8_t> BuildHdsHeader(std::uint16_t aVersion, ThvPatientCardRec aCard, const ThvRegBPParams& aBP,
                                         ThvRegistratorInfoRec aInfo, const std::vector<std::uint8_t>& aButtons,
                                         const std::vector<std::uint8_t>& aPower);

}  // namespace vl
