/*
 * Converts between calendar fields, day-count doubles, Unix milliseconds and ISO text. Encoding
 * validates the fields, computes a day number and joins the time of day to it as a fraction.
 * Decoding first turns the double into whole milliseconds and then works in integers, so
 * floating-point error cannot leak into single fields. The Try functions report bad input through
 * their result, the Encode functions throw, and the plain Decode functions fall back to the epoch.
 */
#include "foundation/DateTimeUtil.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace vl {
namespace {

// Days from 0001-01-01 to the given date (proleptic Gregorian), valid dates only.
std::int64_t DaysFromCivilOne(int aYear, int aMonth, int aDay) {
  // Days before each month in a common year; the leap day is added separately for dates after
  // February.
  static const int cCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const std::int64_t y = aYear - 1;
  // Counts the leap days of the completed years only. For 1900 that is 1899 * 365 + 474 - 18 + 4 =
  // 693595 days before January 1.
  std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  days += cCum[aMonth - 1];
  if (aMonth > 2 && IsLeapYear(aYear)) ++days;
  return days + aDay - 1;
}

// Inverse of DaysFromCivilOne for 0 <= aDays < days up to 9999-12-31.
void CivilFromDaysOne(std::int64_t aDays, int& aYear, int& aMonth, int& aDay) {
  // 400-year cycles of 146097 days, then 100-, 4- and 1-year steps.
  std::int64_t d = aDays;
  std::int64_t y = 1;
  y += 400 * (d / 146097);
  d %= 146097;
  std::int64_t c = d / 36524;
  // The last day of a 400-year cycle, 146096, divides to 4 although only centuries 0 to 3 exist.
  // Capping it keeps December 31 of year 400 from becoming a day of year 401.
  if (c == 4) c = 3;
  y += 100 * c;
  d -= c * 36524;
  y += 4 * (d / 1461);
  d %= 1461;
  std::int64_t a = d / 365;
  // The same cap for the leap day that ends a 4-year group: day 1460 / 365 is 4, and with 3 the
  // remaining 365 is December 31 of the leap year.
  if (a == 4) a = 3;
  y += a;
  d -= a * 365;
  aYear = static_cast<int>(y);
  int m = 1;
  // Ends by December at the latest, since d is less than the length of the year.
  for (;;) {
    const int dim = DaysInMonth(aYear, m);
    if (d < dim) break;
    d -= dim;
    ++m;
  }
  aMonth = m;
  aDay = static_cast<int>(d) + 1;
}

// cDateDelta counts 0001-01-01 as day 1 (an ordinal), so the epoch's ordinal is cDateDelta.
constexpr std::int64_t cMinDay = 1 - cDateDelta;        // 0001-01-01
constexpr std::int64_t cMaxDay = 3652059 - cDateDelta;  // 9999-12-31 (3652059 days in years 1..9999)

}  // namespace

// Century years are leap only when divisible by 400: 2000 is, 1900 is not.
bool IsLeapYear(int aYear) { return (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0; }

int DaysInMonth(int aYear, int aMonth) {
  static const int cDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the table access, which has entries for months 1 to 12 only.
  if (aMonth < 1 || aMonth > 12) return 0;
  return cDays[aMonth - 1] + ((aMonth == 2 && IsLeapYear(aYear)) ? 1 : 0);
}

bool IsValidDate(int aYear, int aMonth, int aDay) {
  return aYear >= 1 && aYear <= 9999 && aMonth >= 1 && aMonth <= 12 && aDay >= 1 &&
         aDay <= DaysInMonth(aYear, aMonth);
}

bool IsValidTime(int aHour, int aMinute, int aSecond, int aMSec) {
  // Second 60 is refused, so a leap second cannot be represented.
  return aHour >= 0 && aHour < 24 && aMinute >= 0 && aMinute < 60 && aSecond >= 0 && aSecond < 60 &&
         aMSec >= 0 && aMSec < 1000;
}

bool IsValidDateTime(const TDateTimeParts& aParts) {
  return IsValidDate(aParts.Year, aParts.Month, aParts.Day) &&
         IsValidTime(aParts.Hour, aParts.Minute, aParts.Second, aParts.MSec);
}

bool IsValidDateTimeValue(TDateTime aValue) {
  TDateTimeParts p;
  return TryDecodeDateTime(aValue, p);
}

bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aResult) {
  if (!IsValidDate(aYear, aMonth, aDay)) return false;
  // The day count starts at 0 and cDateDelta is an ordinal starting at 1, hence the + 1. For
  // 1900-01-01 this is 693595 + 1 - 693594 = 2.
  aResult = static_cast<double>(DaysFromCivilOne(aYear, aMonth, aDay) + 1 - cDateDelta);
  return true;
}

bool TryEncodeTime(int aHour, int aMinute, int aSecond, int aMSec, TDateTime& aResult) {
  if (!IsValidTime(aHour, aMinute, aSecond, aMSec)) return false;
  // At most 86399999, so the fraction stays below 1 and cannot spill into the next day. 06:00
  // gives 21600000 / 86400000 = 0.25.
  const std::int64_t ms = ((static_cast<std::int64_t>(aHour) * 60 + aMinute) * 60 + aSecond) * 1000 + aMSec;
  aResult = static_cast<double>(ms) / static_cast<double>(cMSecsPerDay);
  return true;
}

bool TryEncodeDateTime(const TDateTimeParts& aParts, TDateTime& aResult) {
  // Both parts go to locals first, so aResult is untouched when either is invalid. 1899-12-29
  // 06:00 yields -1 and 0.25, which combine to -1.25.
  TDateTime d = 0, t = 0;
  if (!TryEncodeDate(aParts.Year, aParts.Month, aParts.Day, d)) return false;
  if (!TryEncodeTime(aParts.Hour, aParts.Minute, aParts.Second, aParts.MSec, t)) return false;
  // Before the epoch the fraction still counts forward from midnight (|fraction| is the time).
  aResult = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  TDateTime r = 0;
  if (!TryEncodeDate(aYear, aMonth, aDay, r)) throw std::invalid_argument("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int aHour, int aMinute, int aSecond, int aMSec) {
  TDateTime r = 0;
  if (!TryEncodeTime(aHour, aMinute, aSecond, aMSec, r)) throw std::invalid_argument("Invalid argument to time encode");
  return r;
}

TDateTime EncodeDateTime(const TDateTimeParts& aParts) {
  TDateTime r = 0;
  if (!TryEncodeDateTime(aParts, r)) throw std::invalid_argument("Invalid argument to date encode");
  return r;
}

std::int64_t DateTimeToMSecs(TDateTime aValue) {
  // Casting NaN or infinity to an integer would be undefined. They count as 0 here, the same as
  // the epoch, so a caller that must tell them apart has to test first, as TryDecodeDateTime does.
  if (!std::isfinite(aValue)) return 0;
  const double ms = std::round(aValue * static_cast<double>(cMSecsPerDay));
  // Clamp far outside the supported range so the conversion stays defined.
  if (ms > 9.0e15) return static_cast<std::int64_t>(9.0e15);
  if (ms < -9.0e15) return static_cast<std::int64_t>(-9.0e15);
  return static_cast<std::int64_t>(ms);
}

TDateTime MSecsToDateTime(std::int64_t aMSecs) {
  return static_cast<double>(aMSecs) / static_cast<double>(cMSecsPerDay);
}

TDateTime RoundToMSec(TDateTime aValue) {
  if (!std::isfinite(aValue)) return aValue;
  return MSecsToDateTime(DateTimeToMSecs(aValue));
}

bool TryDecodeDateTime(TDateTime aValue, TDateTimeParts& aParts) {
  // Resetting first means that every failure below leaves the epoch in aParts.
  aParts = TDateTimeParts{};
  if (!std::isfinite(aValue)) return false;
  const std::int64_t ms = DateTimeToMSecs(aValue);
  const std::int64_t day = ms / cMSecsPerDay;  // toward zero: the day of a negative value
  std::int64_t time = ms % cMSecsPerDay;
  // The remainder carries the sign of ms, while the time counts forward from midnight. -1.25 is
  // -108000000 ms: day -1, remainder -21600000, hence 06:00.
  if (time < 0) time = -time;
  // CivilFromDaysOne has no range check of its own and relies on this one.
  if (day < cMinDay || day > cMaxDay) return false;
  TDateTimeParts p;
  // Undoes the offset of TryEncodeDate: day 2 becomes 2 + 693594 - 1 = 693595, which is
  // 1900-01-01.
  CivilFromDaysOne(day + cDateDelta - 1, p.Year, p.Month, p.Day);
  p.MSec = static_cast<int>(time % 1000);
  time /= 1000;
  p.Second = static_cast<int>(time % 60);
  time /= 60;
  p.Minute = static_cast<int>(time % 60);
  p.Hour = static_cast<int>(time / 60);
  aParts = p;
  return true;
}

TDateTimeParts DecodeDateTime(TDateTime aValue) {
  TDateTimeParts p;
  // The result can be ignored because p holds the epoch after a failure.
  TryDecodeDateTime(aValue, p);
  return p;
}

void DecodeDate(TDateTime aValue, int& aYear, int& aMonth, int& aDay) {
  const TDateTimeParts p = DecodeDateTime(aValue);
  aYear = p.Year;
  aMonth = p.Month;
  aDay = p.Day;
}

void DecodeTime(TDateTime aValue, int& aHour, int& aMinute, int& aSecond, int& aMSec) {
  const TDateTimeParts p = DecodeDateTime(aValue);
  aHour = p.Hour;
  aMinute = p.Minute;
  aSecond = p.Second;
  aMSec = p.MSec;
}

TDateTime DateOf(TDateTime aValue) {
  // Integer division drops the time toward zero, matching the decoder: 2.75 gives 2 and -1.25
  // gives -1.
  return static_cast<double>(DateTimeToMSecs(aValue) / cMSecsPerDay);
}

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const std::int64_t unixMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  // tm_gmtoff is in seconds east of UTC and includes daylight saving. Adding it makes the decoded
  // fields show the local clock; two hours east adds 7200000 ms.
  return UnixMSecsToDateTime(unixMs + static_cast<std::int64_t>(local.tm_gmtoff) * 1000);
}

// 1970-01-01 is day 25569 of the epoch.
TDateTime UnixMSecsToDateTime(std::int64_t aUnixMSecs) {
  return MSecsToDateTime(aUnixMSecs + 25569 * cMSecsPerDay);
}

std::int64_t DateTimeToUnixMSecs(TDateTime aValue) { return DateTimeToMSecs(aValue) - 25569 * cMSecsPerDay; }

std::string FormatIsoDateTime(TDateTime aValue, bool aWithMSec) {
  TDateTimeParts p;
  // Besides giving the empty text, this limits the year to four digits, so the text fits the
  // buffer.
  if (!TryDecodeDateTime(aValue, p)) return {};
  char buf[40];
  if (aWithMSec)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", p.Year, p.Month, p.Day, p.Hour,
                  p.Minute, p.Second, p.MSec);
  else
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
  return buf;
}

std::string FormatIsoDate(TDateTime aValue) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(aValue, p)) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
  return buf;
}

bool TryParseIsoDateTime(const std::string& aText, TDateTime& aResult) {
  TDateTimeParts p;
  p.Hour = p.Minute = p.Second = p.MSec = 0;
  const char* s = aText.c_str();
  // Reads exactly the given number of digits and advances s. The terminating zero is not a digit,
  // so short text fails here instead of being read past its end.
  auto num = [&](int digits, int& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
      if (*s < '0' || *s > '9') return false;
      out = out * 10 + (*s++ - '0');
    }
    return true;
  };
  // A separator test steps past its character even on a mismatch, which is harmless because the
  // function then returns at once.
  if (!num(4, p.Year) || *s++ != '-' || !num(2, p.Month) || *s++ != '-' || !num(2, p.Day)) return false;
  if (*s == 'T' || *s == ' ') {
    ++s;
    if (!num(2, p.Hour) || *s++ != ':' || !num(2, p.Minute)) return false;
    if (*s == ':') {
      ++s;
      if (!num(2, p.Second)) return false;
      if (*s == '.') {
        ++s;
        // Exactly three digits are required; ".5" is refused.
        if (!num(3, p.MSec)) return false;
      }
    }
  }
  if (*s != '\0') return false;
  // The scan checks only the shape. "2023-02-30" gets this far and is rejected by the encoder,
  // leaving aResult unchanged.
  return TryEncodeDateTime(p, aResult);
}

}  // namespace vl
