#pragma once
// Beat-interval exports of one recording: the .nn text file of normal-to-normal intervals, the
// .imp patient and study card in code page 866, and the binary .rr file of 16-bit intervals behind
// an 18-byte marked header. Each export opens the recording read-only, writes its file to a
// temporary name beside the target and renames it, so a failure leaves no partial file.
//
// Times are milliseconds from the recording's start. A beat is normal when its heart rate is not
// 0; intervals are taken between consecutive normal beats inside one portion of at most ten
// minutes, so no interval spans a portion boundary.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/DateTimeUtil.h"

namespace vl {

// How dates and times appear in file names and in the .imp card: the user's short date format
// and time format. Date tokens: d, dd (day), m, mm, M, MM (month), yy, yyyy (year); time tokens:
// h, hh, n, nn, m, mm (minute), s, ss, z (milliseconds), and the half-day markers AMPM (AmText or
// PmText), AM/PM and A/P (as written, in their case), any of which puts the hours on the 12-hour
// clock. Text in single or double quotes and other characters are copied.
struct TExportFormats {
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string TimeFormat = "hh:mm:ss";
  std::string AmText = "AM";
  std::string PmText = "PM";
};

// The portion in which beats are paired into intervals, and the default .nn range.
inline constexpr std::int32_t cExportPortionMs = 600000;
// The .rr header: five random bytes, then thirteen marker bytes.
inline constexpr std::size_t cRrRandomSize = 5;
inline constexpr std::size_t cRrHeaderSize = 18;

// Writes aPath + base name + ".nn" with the intervals of [aStart, aStart + aLength) ms (aLength 0:
// the first ten minutes, or the whole of a shorter recording; a window reaching past the end is
// moved back inside). False when the recording cannot be read or the file cannot be written;
// aError (when given) then names the reason.
bool ExportNnFile(const std::string& aFileName, const std::string& aPath, std::int32_t aStart, std::int32_t aLength,
                  const TExportFormats& aFormats = {}, std::string* aError = nullptr);
// Writes the .imp card (its result does not change this one's), then the .rr file over the
// whole recording.
bool ExportRrFile(const std::string& aFileName, const std::string& aPath, const TExportFormats& aFormats = {},
                  std::string* aError = nullptr);
bool ExportImpFile(const std::string& aFileName, const std::string& aPath, const TExportFormats& aFormats = {},
                   std::string* aError = nullptr);

// aPath + the base name made of the patient name, a blank and the start as "<short date>
// hh:mm:ss", in which every blank and every character a file name may not hold (codes 0 to 31,
// " * / : < > ? \ |) becomes "_" + aExtension (".nn"). aPath must end with "/". The base name is
// never "." or "..", so the file stays inside aPath.
std::string ExportFileName(const std::u16string& aPatientName, TDateTime aStart, const std::string& aPath,
                           const std::string& aExtension, const TExportFormats& aFormats = {});

// aText left-padded with aPad to aWidth characters, of which only the last aWidth are kept.
std::u16string PadLeftText(const std::u16string& aText, std::size_t aWidth, char16_t aPad = u'0');

// A date or time in a format of TExportFormats.
std::string FormatExportDate(TDateTime aValue, const std::string& aFormat);
std::string FormatExportTime(TDateTime aValue, const std::string& aFormat, const std::string& aAmText = "AM",
                             const std::string& aPmText = "PM");

// Whole years between aBirth and aNow, counting years of 365.25 days.
std::int32_t AgeInYears(TDateTime aBirth, TDateTime aNow);

// Text in code page 866 for the .imp card: every character 866 has becomes its byte; Ukrainian
// and other Cyrillic letters it lacks become a readable look-alike (і -> i, ґ -> г), typographic
// dashes and quotes their ASCII forms, anything else "?".
std::string EncodeImpText(const std::u16string& aText);

// The 18-byte .rr header for aRandom, the recorder serial number (PadLeftText to 5) and the day
// of the month of the start; and its reading: false when the marker does not check.
std::array<std::uint8_t, cRrHeaderSize> MakeRrHeader(const std::array<std::uint8_t, cRrRandomSize>& aRandom,
                                                     const std::u16string& aSerialNo, std::int32_t aDay);
bool ReadRrHeader(const std::uint8_t* aHeader, std::string& aSerial5, std::int32_t& aDay);

}  // namespace vl
