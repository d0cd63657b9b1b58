#pragma once
// What surrounds the HRV computation: the RR list taken from a recording's beats and the range
// the analysis covers, the patient lines of a result, and the ".csd" results table (a header of
// field names, then one row per save; fields end with ";", lines with CR LF, text in the ANSI
// code page).

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/EcgSignal.h"
#include "station/analysis/HrvProcessor.h"

namespace vl {

enum class TSex { stNone, stMale, stFemale };

struct TPatietnt {
  TDateTime Date = 0;                 // of the first analysed beat
  std::u16string Name;
  std::optional<std::int32_t> Age;    // whole years; none without a birth date
  TSex Sex = TSex::stNone;
  std::u16string Comment;             // the patient note ("Diagnosis" in the table)
};

// The intervals between successive beats whose heart rate is not 0, in milliseconds; beats with
// heart rate 0 are skipped, so an interval spans from one counted beat to the next.
std::vector<std::int32_t> RrListOf(const TBeatArray& aBeats);

// Recordings shorter than this are not analysed.
constexpr std::int64_t cHrvMinLengthMs = 170000;
// At most this much is analysed.
constexpr std::int64_t cHrvMaxLengthMs = 300000;

struct THrvRange {
  bool TooShort = false;   // the recording is below cHrvMinLengthMs (or has no sampling rate)
  std::int64_t Start = 0;  // ms from the recording start
  std::int64_t Length = 0; // ms
};

// The range analysed for a recording of aEcgLength samples at aMeasFreq with the view's marker
// at aMarkerTimeCount: the whole recording up to five minutes, else five minutes from the marker,
// moved back to end at the recording's end when it would run past it. A marker past the end
// counts as the end.
THrvRange HrvRangeOf(std::int64_t aEcgLength, std::int32_t aMeasFreq, std::int64_t aMarkerTimeCount);

// Whole years between aBirth and aNow (365.25-day years, the remainder dropped); none for a
// birth date of 0.
std::optional<std::int32_t> AgeOf(TDateTime aBirth, TDateTime aNow);

// The date of a result in the locale's short date format (the user's own format); its time is
// TimeOfDayText's.
QString HrvDateText(TDateTime aValue, const QLocale& aLocale = QLocale());

// A result value in its 23-character table form: a sign (blank or "-"), 15 significant digits
// as d.dddddddddddddd, "E", the exponent's sign and four digits; "Nan", "+Inf" or "-Inf"
// right-aligned to the same width.
std::string FormatCsdNumber(float aValue);
// A text field as the table holds it: as it stands, or quoted (quotes doubled) when it holds a
// ";", a quote or a line break.
std::string CsdField(const std::string& aText);
// The header line and one row, each with its CR LF, in UTF-8; the row's date and time in the
// formats of aLocale.
std::string CsdHeaderLine();
std::string CsdRow(const TPatietnt& aPatient, const THrvResRec& aRes, const QLocale& aLocale = QLocale());
// aFileName with ".csd" appended unless it already ends so (letter case ignored).
std::string CsdFileName(const std::string& aFileName);
// Appends one row to aFileName, writing the header line first when the file does not exist yet.
// Raises std::runtime_error naming the file and the reason when it cannot be written.
void AppendHrvResults(const std::string& aFileName, const TPatietnt& aPatient, const THrvResRec& aRes,
                      const QLocale& aLocale = QLocale());

}  // namespace vl
