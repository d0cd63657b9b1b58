#include "station/archive/ArchiveDateText.h"

#include <chrono>
#include <limits>
#include <optional>

#include <QTimeZone>

namespace vl {

namespace {

// Reads "yyyy-MM-dd" optionally followed by "T" or a blank and "HH:mm[:ss[.fff]]"; anything
// after that (an offset) is ignored. Anything else gives an invalid value.
bool ParseIsoText(const QString& aText, QDate& aDate, QTime& aTime) {
  const QString s = aText.trimmed();
  auto num = [&](int aPos, int aLen, int& aOut) {
    if (aPos + aLen > s.size()) return false;
    int v = 0;
    for (int i = aPos; i < aPos + aLen; ++i) {
      if (!s[i].isDigit()) return false;
      v = v * 10 + s[i].digitValue();
    }
    aOut = v;
    return true;
  };
  int y = 0, mo = 0, d = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != u'-' || !num(5, 2, mo) || s[7] != u'-' || !num(8, 2, d))
    return false;
  aDate = QDate(y, mo, d);
  if (!aDate.isValid()) return false;
  aTime = QTime(0, 0);
  if (s.size() > 10 && (s[10] == u'T' || s[10] == u' ')) {
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (!num(11, 2, h) || s.size() < 16 || s[13] != u':' || !num(14, 2, mi)) return true;
    if (s.size() >= 19 && s[16] == u':') num(17, 2, sec);
    if (s.size() >= 21 && s[19] == u'.') {
      int digits = 0;
      for (int i = 20; i < s.size() && s[i].isDigit() && digits < 3; ++i, ++digits) ms = ms * 10 + s[i].digitValue();
      for (; digits < 3 && digits > 0; ++digits) ms *= 10;
    }
    const QTime t(h, mi, sec, ms);
    if (t.isValid()) aTime = t;
  }
  return true;
}

// The system's zone as Qt's own zone object: a date-time made in it is the same local time as
// one made with Qt::LocalTime, but costs no call of the C library's zone lookup (which checks the
// zone file on every call) and so keeps reading a list of many thousand rows quick.
const QTimeZone& LocalZone() {
  static const QTimeZone zone = QTimeZone::systemTimeZone();
  return zone;
}

// The offset from UTC at the start of a day, which a wall-clock time that the clock skipped on
// that day is given.
int MorningOffset(const QDate& aDate) {
  const QDateTime midnight = LocalDateTime(aDate, QTime(0, 0));
  return midnight.isValid() ? midnight.offsetFromUtc() : 0;
}

}  // namespace

QDateTime LocalDateTime(const QDate& aDate, const QTime& aTime) {
  return LocalZone().isValid() ? QDateTime(aDate, aTime, LocalZone()) : QDateTime(aDate, aTime, Qt::LocalTime);
}

QDateTime LocalDateTimeFromSecs(qint64 aSeconds) {
  return LocalZone().isValid() ? QDateTime::fromSecsSinceEpoch(aSeconds, LocalZone())
                               : QDateTime::fromSecsSinceEpoch(aSeconds, Qt::LocalTime);
}

namespace {

// Writes aValue as aWidth decimal digits (zero-padded; a year beyond four digits keeps its digits)
// at aOut and returns the position after them.
char16_t* PutDigits(char16_t* aOut, int aValue, int aWidth) {
  char16_t digits[12];
  int n = 0;
  const bool negative = aValue < 0;
  unsigned v = negative ? 0u - static_cast<unsigned>(aValue) : static_cast<unsigned>(aValue);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *aOut++ = u'-';
  for (int i = n; i < aWidth - (negative ? 1 : 0); ++i) *aOut++ = u'0';
  while (n > 0) *aOut++ = digits[--n];
  return aOut;
}

char16_t* PutDate(char16_t* aOut, const QDate& aDate) {
  aOut = PutDigits(aOut, aDate.year(), 4);
  *aOut++ = u'-';
  aOut = PutDigits(aOut, aDate.month(), 2);
  *aOut++ = u'-';
  return PutDigits(aOut, aDate.day(), 2);
}

}  // namespace

QString DateText(const QDate& aDate) {
  if (!aDate.isValid()) return {};
  char16_t text[24];
  const char16_t* end = PutDate(text, aDate);
  return QString(reinterpret_cast<const QChar*>(text), end - text);
}

QDate ParseDate(const QString& aText) {
  QDate d;
  QTime t;
  return ParseIsoText(aText, d, t) ? d : QDate();
}

namespace {

// The local date-time of a stored reading.
QDateTime LocalReading(const QDate& aDate, const QTime& aTime) {
  QDateTime value = LocalDateTime(aDate, aTime);
  if (value.isValid()) return value;
  // A wall-clock time that the clock skipped (a recorder that does not follow daylight saving
  // started in the hour that was left out): keep the stored time with the offset of that morning.
  return QDateTime(aDate, aTime, Qt::OffsetFromUTC, MorningOffset(aDate));
}

}  // namespace

QDateTime ParseDateTime(const QString& aText) {
  QDate d;
  QTime t;
  if (!ParseIsoText(aText, d, t)) return {};
  return LocalReading(d, t);
}

// ---------------------------------------------------------------------------------------------
// TWallClock

namespace {

constexpr std::int64_t cMsecsPerDay = 86400000;
const std::int64_t cEpochDay = QDate(1970, 1, 1).toJulianDay();

// The fields of the stored form "yyyy-MM-ddTHH:mm:ss" read from its bytes (not checked to be a
// date and a time of day); nothing for any other text.
struct TStoredReading {
  int Year, Month, Day, Hour, Minute, Second;
};
std::optional<TStoredReading> ReadStoredForm(std::string_view aText) {
  if (aText.size() != 19 || aText[4] != '-' || aText[7] != '-' || aText[10] != 'T' || aText[13] != ':' ||
      aText[16] != ':')
    return std::nullopt;
  bool ok = true;
  const auto num = [&](std::size_t aPos, std::size_t aLen) {
    int v = 0;
    for (std::size_t i = aPos; i < aPos + aLen; ++i) {
      ok = ok && aText[i] >= '0' && aText[i] <= '9';
      v = v * 10 + (aText[i] - '0');
    }
    return v;
  };
  const TStoredReading r{num(0, 4), num(5, 2), num(8, 2), num(11, 2), num(14, 2), num(17, 2)};
  if (!ok) return std::nullopt;
  return r;
}

}  // namespace

TWallClock TWallClock::Of(const QDate& aDate, const QTime& aTime) {
  TWallClock w;
  if (aDate.isValid() && aTime.isValid())
    w.fMsecs = (aDate.toJulianDay() - cEpochDay) * cMsecsPerDay + aTime.msecsSinceStartOfDay();
  return w;
}

TWallClock::TWallClock(const QDateTime& aTime) {
  if (!aTime.isValid()) return;
  const QDateTime local = AsLocalWallClock(aTime);
  *this = Of(local.date(), local.time());
}

TWallClock TWallClock::FromText(std::string_view aText) {
  // The stored form read from its bytes; anything else as ParseDateTime reads it (a blank instead
  // of "T", no seconds, milliseconds, an offset, other digits).
  if (const std::optional<TStoredReading> r = ReadStoredForm(aText)) {
    const QDate date(r->Year, r->Month, r->Day);
    const QTime time(r->Hour, r->Minute, r->Second);
    if (date.isValid() && time.isValid()) return Of(date, time);
  }
  if (aText.empty()) return {};
  QDate date;
  QTime time;
  if (!ParseIsoText(QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())), date, time)) return {};
  return Of(date, time);
}

QDate TWallClock::Date() const {
  if (!IsValid()) return {};
  const std::int64_t day = fMsecs >= 0 ? fMsecs / cMsecsPerDay : -((-fMsecs + cMsecsPerDay - 1) / cMsecsPerDay);
  return QDate::fromJulianDay(cEpochDay + day);
}

QTime TWallClock::Time() const {
  if (!IsValid()) return {};
  const std::int64_t ms = ((fMsecs % cMsecsPerDay) + cMsecsPerDay) % cMsecsPerDay;
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime TWallClock::ToDateTime() const { return IsValid() ? LocalReading(Date(), Time()) : QDateTime(); }

// The columns hold local wall-clock time. A value in UTC, at a fixed offset or in another zone is
// turned into local time first, so it is stored as the moment it names. A skipped wall-clock time
// read back by ParseDateTime keeps its text.
QDateTime AsLocalWallClock(const QDateTime& aTime) {
  switch (aTime.timeSpec()) {
    case Qt::LocalTime:
      return aTime;
    case Qt::TimeZone:
      if (aTime.timeZone() == LocalZone()) return aTime;
      break;
    case Qt::OffsetFromUTC:
      if (!LocalDateTime(aTime.date(), aTime.time()).isValid() &&
          aTime.offsetFromUtc() == MorningOffset(aTime.date()))
        return aTime;
      break;
    case Qt::UTC:
      break;
  }
  return aTime.toLocalTime();
}

QString WallClockText(const QDate& aDate, const QTime& aTime, bool aMilliseconds) {
  char16_t text[48];
  char16_t* p = PutDate(text, aDate);
  *p++ = u'T';
  p = PutDigits(p, aTime.hour(), 2);
  *p++ = u':';
  p = PutDigits(p, aTime.minute(), 2);
  *p++ = u':';
  p = PutDigits(p, aTime.second(), 2);
  if (aMilliseconds) {
    *p++ = u'.';
    p = PutDigits(p, aTime.msec(), 3);
  }
  return QString(reinterpret_cast<const QChar*>(text), p - text);
}

QString DateTimeText(const QDateTime& aTime) {
  if (!aTime.isValid()) return {};
  const QDateTime local = AsLocalWallClock(aTime);
  return WallClockText(local.date(), local.time(), false);
}

namespace {

std::int64_t WallClockSecondsOf(int aYear, int aMonth, int aDay, std::int64_t aSecondOfDay) {
  using namespace std::chrono;
  const sys_days day{year{aYear} / month{static_cast<unsigned>(aMonth)} / static_cast<unsigned>(aDay)};
  return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 + aSecondOfDay;
}

}  // namespace

bool WallClockSecondsOf(std::string_view aText, std::int64_t& aSeconds) {
  const std::optional<TStoredReading> r = ReadStoredForm(aText);
  using namespace std::chrono;
  if (!r || !year_month_day{year{r->Year} / month{static_cast<unsigned>(r->Month)} / static_cast<unsigned>(r->Day)}.ok() ||
      r->Hour > 23 || r->Minute > 59 || r->Second > 59)
    return false;
  aSeconds = WallClockSecondsOf(r->Year, r->Month, r->Day, r->Hour * 3600 + r->Minute * 60 + r->Second);
  return true;
}

std::int64_t TWallClockSeconds::operator()(std::int64_t aSeconds) {
  if (aSeconds >= fFrom && aSeconds < fTo) return aSeconds + fOffset;
  const QTimeZone& zone = LocalZone();
  if (!zone.isValid()) {
    const QDateTime local = LocalDateTimeFromSecs(aSeconds);
    return WallClockSecondsOf(local.date().year(), local.date().month(), local.date().day(),
                              local.time().msecsSinceStartOfDay() / 1000);
  }
  constexpr std::int64_t cNone = std::numeric_limits<std::int64_t>::max();
  const QDateTime at = QDateTime::fromSecsSinceEpoch(aSeconds, QTimeZone::utc());
  fOffset = zone.offsetFromUtc(at);
  fFrom = -cNone;
  fTo = cNone;
  if (zone.hasTransitions()) {
    const QTimeZone::OffsetData before = zone.previousTransition(at.addSecs(1));
    const QTimeZone::OffsetData after = zone.nextTransition(at);
    if (before.atUtc.isValid()) fFrom = before.atUtc.toSecsSinceEpoch();
    if (after.atUtc.isValid()) fTo = after.atUtc.toSecsSinceEpoch();
  }
  return aSeconds + fOffset;
}

}  // namespace vl
