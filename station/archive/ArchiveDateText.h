#pragma once
// The text form of the archive's date and date-time columns: ISO 8601, local wall-clock time
// without an offset ("yyyy-MM-dd", "yyyy-MM-ddTHH:mm:ss"). An invalid value is an empty text and
// an unreadable text gives an invalid value.

#include <cstdint>
#include <string_view>

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

namespace vl {

QString DateText(const QDate& aDate);
QString DateTimeText(const QDateTime& aTime);  // whole seconds, as local wall-clock time

// Reads "yyyy-MM-dd" optionally followed by "T" or a blank and "HH:mm[:ss[.fff]]"; anything after
// that (an offset) is ignored.
QDate ParseDate(const QString& aText);
QDateTime ParseDateTime(const QString& aText);

// aTime as the local wall-clock time of the moment it names (a value in UTC, at a fixed offset or
// in another zone is turned into local time; a skipped wall-clock time read back by ParseDateTime
// keeps its clock reading).
QDateTime AsLocalWallClock(const QDateTime& aTime);
// A local wall-clock time, and the local time of a moment in seconds since the epoch. Both go
// through the system zone read once (the C library's zone lookup checks the zone file on every
// call); a wall-clock time that the clock skipped gives an invalid value.
QDateTime LocalDateTime(const QDate& aDate, const QTime& aTime);
QDateTime LocalDateTimeFromSecs(qint64 aSeconds);
// "yyyy-MM-ddTHH:mm:ss", with ".zzz" when aMilliseconds is set.
QString WallClockText(const QDate& aDate, const QTime& aTime, bool aMilliseconds);

// Wall-clock seconds: a clock reading counted as if it were UTC, so that readings compare and
// subtract as numbers without any time-zone work.
//
// The reading of a date-time text as DateTimeText writes it ("yyyy-MM-ddTHH:mm:ss", UTF-8);
// False for any other text.
bool WallClockSecondsOf(std::string_view aText, std::int64_t& aSeconds);

// The local reading of moments (seconds since the epoch), the one LocalDateTimeFromSecs gives. It
// keeps the span in which the zone's offset last looked up holds, so a run of moments costs no
// zone lookup each.
class TWallClockSeconds {
 public:
  std::int64_t operator()(std::int64_t aSeconds);

 private:
  std::int64_t fFrom = 1;  // the span [fFrom, fTo) of moments with offset fOffset; none at first
  std::int64_t fTo = 0;
  std::int64_t fOffset = 0;
};

}  // namespace vl
