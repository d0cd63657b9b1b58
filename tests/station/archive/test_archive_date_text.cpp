// The text form of the date and date-time columns.

#include <gtest/gtest.h>

#include "station/archive/ArchiveDateText.h"

namespace vl::test {
namespace {

TEST(ArchiveDateText, ReadsIsoTextAndRefusesAnythingElse) {
  struct Case {
    const char* Text;
    const char* Read;  // "yyyy-MM-dd HH:mm:ss.zzz" of the local date-time read, "" for invalid
  };
  const Case cases[] = {
      {"2026-03-01", "2026-03-01 00:00:00.000"},
      {"2026-03-01T10:20", "2026-03-01 10:20:00.000"},
      {"2026-03-01 10:20:30", "2026-03-01 10:20:30.000"},
      {"2026-03-01T10:20:30.5", "2026-03-01 10:20:30.500"},
      {"2026-03-01T10:20:30.123456", "2026-03-01 10:20:30.123"},
      {"2026-03-01T10:20:30+05:00", "2026-03-01 10:20:30.000"},  // an offset is not part of the value
      {" 2026-03-01T10:20:30 ", "2026-03-01 10:20:30.000"},
      {"2026-03-01T25:00:00", "2026-03-01 00:00:00.000"},  // an impossible time leaves the date
      {"2026-03-01T1", "2026-03-01 00:00:00.000"},
      {"2026-02-30", ""},
      {"2026-3-01", ""},
      {"20260301", ""},
      {"garbage", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const QDateTime t = ParseDateTime(QString::fromLatin1(c.Text));
    EXPECT_EQ(t.isValid() ? t.toString("yyyy-MM-dd HH:mm:ss.zzz").toStdString() : "", c.Read) << c.Text;
    EXPECT_EQ(ParseDate(QString::fromLatin1(c.Text)), t.date()) << c.Text;
  }
}

TEST(ArchiveDateText, WritesWholeSecondsOfTheLocalWallClock) {
  EXPECT_EQ(DateText(QDate(987, 6, 5)), "0987-06-05");
  EXPECT_EQ(DateText(QDate()), "");
  EXPECT_EQ(DateTimeText(QDateTime()), "");
  const QDateTime local(QDate(2026, 7, 10), QTime(8, 0, 5, 900), Qt::LocalTime);
  EXPECT_EQ(DateTimeText(local), "2026-07-10T08:00:05");
  EXPECT_EQ(WallClockText(local.date(), local.time(), true), "2026-07-10T08:00:05.900");
  // A moment given in UTC is written as the local clock reading of that moment.
  const QDateTime utc = local.toUTC();
  EXPECT_EQ(DateTimeText(utc), "2026-07-10T08:00:05");
  EXPECT_EQ(ParseDateTime(DateTimeText(utc)).toSecsSinceEpoch(), local.toSecsSinceEpoch());
}

// The texts are written digit by digit: the widths and signs of the printf forms they replace.
TEST(ArchiveDateText, WritesEveryFieldAtItsWidth) {
  struct TCase {
    QDate Date;
    QTime Time;
    const char* DateText;
    const char* WithMs;
  } const cases[] = {
      {QDate(1, 1, 1), QTime(0, 0), "0001-01-01", "0001-01-01T00:00:00.000"},
      {QDate(-44, 3, 15), QTime(23, 59, 59, 999), "-044-03-15", "-044-03-15T23:59:59.999"},
      {QDate(12345, 12, 31), QTime(9, 5, 7, 40), "12345-12-31", "12345-12-31T09:05:07.040"},
      {QDate(2026, 2, 28), QTime(12, 30, 0, 5), "2026-02-28", "2026-02-28T12:30:00.005"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DateText(c.Date), c.DateText);
    EXPECT_EQ(WallClockText(c.Date, c.Time, true), c.WithMs);
    EXPECT_EQ(WallClockText(c.Date, c.Time, false), QString(c.WithMs).left(QString(c.WithMs).size() - 4));
  }
}

}  // namespace
}  // namespace vl::test
