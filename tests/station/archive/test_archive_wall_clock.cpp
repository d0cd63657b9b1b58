// Wall-clock seconds of the rescan's comparison against the texts the archive stores, over the
// daylight-saving changes of the zone the test runs in (TZ=Europe/Kyiv).

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include "station/archive/ArchiveDateText.h"

namespace vl {
namespace {

// The wall-clock seconds of the text that the import stores for a file written at aSeconds.
std::int64_t StoredReading(std::int64_t aSeconds) {
  std::int64_t reading = 0;
  EXPECT_TRUE(WallClockSecondsOf(DateTimeText(LocalDateTimeFromSecs(aSeconds)).toStdString(), reading)) << aSeconds;
  return reading;
}

TEST(ArchiveWallClock, MomentsReadAsTheStoredTextsAcrossZoneChanges) {
  // Around the changes of 2025 (30 March 01:00 UTC and 26 October 01:00 UTC), in any order, so the
  // kept span is left and found again.
  const std::int64_t spring = QDateTime(QDate(2025, 3, 30), QTime(1, 0), QTimeZone::utc()).toSecsSinceEpoch();
  const std::int64_t autumn = QDateTime(QDate(2025, 10, 26), QTime(1, 0), QTimeZone::utc()).toSecsSinceEpoch();
  const std::int64_t moments[] = {spring - 2, spring,     spring + 2, autumn - 3600, autumn - 2, autumn,
                                  autumn + 2, spring - 2, 0,          -86400 * 400,  4102444800, autumn + 3600};
  TWallClockSeconds wallClock;
  for (const std::int64_t t : moments) EXPECT_EQ(wallClock(t), StoredReading(t)) << t;
  EXPECT_EQ(wallClock(spring) - wallClock(spring - 2), 3600 + 2) << "the clock moved on by an hour";
  EXPECT_EQ(wallClock(autumn) - wallClock(autumn - 2), -3600 + 2) << "the clock went back by an hour";
  for (std::int64_t t = autumn - 7200; t < autumn + 7200; t += 600) EXPECT_EQ(wallClock(t), StoredReading(t)) << t;
}

TEST(ArchiveWallClock, OnlyTheTextsTheArchiveWritesAreRead) {
  std::int64_t s = 0;
  EXPECT_TRUE(WallClockSecondsOf("1970-01-02T00:00:01", s));
  EXPECT_EQ(s, 86401);
  EXPECT_TRUE(WallClockSecondsOf("1969-12-31T23:59:59", s));
  EXPECT_EQ(s, -1);
  for (const char* bad : {"", "2025-02-29T10:00:00", "2025-13-01T10:00:00", "2025-01-01T24:00:00", "2025-01-01 10:00:00",
                          "2025-01-01T10:00:00.000", "2025-01-01T10:00", "2025-0a-01T10:00:00"})
    EXPECT_FALSE(WallClockSecondsOf(bad, s)) << bad;
}

}  // namespace
}  // namespace vl
