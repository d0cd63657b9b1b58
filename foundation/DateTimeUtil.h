#pragma once
// Date and time as the recordings store them: a double counting days since 1899-12-30 00:00
// (the integral part is the day, the fraction the time of day). Decoding rounds to whole
// milliseconds first, so a value that is a hair below midnight decodes as the next day at
// 00:00:00.000 rather than 23:59:59.999.

#include <cstdint>
#include <string>

namespace vl {

using TDateTime = double;

// Ordinal of 1899-12-30 (the epoch of TDateTime) counting 0001-01-01 as day 1.
inline constexpr std::int64_t cDateDelta = 693594;
inline constexpr std::int64_t cMSecsPerDay = 86400000;

struct TDateTimeParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
  bool operator==(const TDateTimeParts&) const = default;
};

bool IsLeapYear(int aYear);
int DaysInMonth(int aYear, int aMonth);  // 0 for a month outside 1..12
bool IsValidDate(int aYear, int aMonth, int aDay);                      // years 1..9999
bool IsValidTime(int aHour, int aMinute, int aSecond, int aMSec);       // 24:00:00.000 is not
bool IsValidDateTime(const TDateTimeParts& aParts);
// True for a finite value whose date lies in years 1..9999.
bool IsValidDateTimeValue(TDateTime aValue);

bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aResult);
bool TryEncodeTime(int aHour, int aMinute, int aSecond, int aMSec, TDateTime& aResult);
bool TryEncodeDateTime(const TDateTimeParts& aParts, TDateTime& aResult);
TDateTime EncodeDate(int aYear, int aMonth, int aDay);                  // throws std::invalid_argument
TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMSec);   // throws std::invalid_argument
TDateTime EncodeDateTime(const TDateTimeParts& aParts);                 // throws std::invalid_argument

// Rounds to the nearest whole millisecond (halves away from zero, as the decoders do).
TDateTime RoundToMSec(TDateTime aValue);
// Whole milliseconds since the epoch, rounded; the basis of every decoder.
std::int64_t DateTimeToMSecs(TDateTime aValue);
TDateTime MSecsToDateTime(std::int64_t aMSecs);

// Decoding of values outside years 1..9999 (or not finite) gives false and the epoch.
bool TryDecodeDateTime(TDateTime aValue, TDateTimeParts& aParts);
TDateTimeParts DecodeDateTime(TDateTime aValue);
void DecodeDate(TDateTime aValue, int& aYear, int& aMonth, int& aDay);
void DecodeTime(TDateTime aValue, int& aHour, int& aMinute, int& aSecond, int& aMSec);

// Whole days of the value (the date without the time).
TDateTime DateOf(TDateTime aValue);

// Local wall-clock time now.
TDateTime Now();
// Conversions to and from Unix time in milliseconds (UTC on both sides, no zone applied).
TDateTime UnixMSecsToDateTime(std::int64_t aUnixMSecs);
std::int64_t DateTimeToUnixMSecs(TDateTime aValue);

// "YYYY-MM-DDTHH:MM:SS.mmm" (".mmm" left out when aWithMSec is false); "" for an invalid value.
std::string FormatIsoDateTime(TDateTime aValue, bool aWithMSec = true);
// "YYYY-MM-DD".
std::string FormatIsoDate(TDateTime aValue);
// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.mmm]]" (a space may stand for the T).
bool TryParseIsoDateTime(const std::string& aText, TDateTime& aResult);

}  // namespace vl
