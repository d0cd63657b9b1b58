#pragma once
// The text form of the archive's date and date-time columns: ISO 8601, local wall-clock time
// without an offset ("yyyy-MM-dd", "yyyy-MM-ddTHH:mm:ss"). An invalid value is an empty text and
// an unreadable text gives an invalid value.

#include <cstdint>
#include <climits>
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

// A date-time column as its local wall-clock reading, kept as milliseconds (the reading counted as
// if it were UTC): read from the stored text without any time-zone work and compared as a number,
// so that a list of many thousand rows is read and sorted quickly. Its QDate, QTime and QDateTime
// are made on demand and are those ParseDateTime gives for the same text.
class TWallClock {
 public:
  TWallClock() = default;  // none: an empty column
  // The local reading of a moment, as the archive stores it (implicit: a date-time stands for it).
  TWallClock(const QDateTime& aTime);  // NOLINT(google-explicit-constructor)
  // What ParseDateTime reads from a stored text (UTF-8); none for anything else.
  static TWallClock FromText(std::string_view aText);

  bool IsValid() const { return fMsecs != cNone; }
  QDate Date() const;
  QTime Time() const;
  // The local date-time of the reading (ParseDateTime's value of the text).
  QDateTime ToDateTime() const;
  // Orders like the readings; none comes first.
  std::int64_t Key() const { return fMsecs; }

  friend bool operator==(const TWallClock&, const TWallClock&) = default;

 private:
  static constexpr std::int64_t cNone = INT64_MIN;
  static TWallClock Of(const QDate& aDate, const QTime& aTime);
  std::int64_t fMsecs = cNone;
};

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
