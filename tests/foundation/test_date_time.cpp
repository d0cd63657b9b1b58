// Date-time helpers: days since 1899-12-30 as a double, millisecond rounding, validity.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/DateTimeUtil.h"

namespace vl {
namespace {

TEST(DateTime, EncodeKnownDays) {
  const struct {
    int y, m, d;
    double days;
  } cases[] = {{1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {1970, 1, 1, 25569},
               {2000, 2, 29, 36585}, {9999, 12, 31, 2958465}, {1, 1, 1, -693593}, {1899, 12, 29, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days);
    int y = 0, m = 0, d = 0;
    DecodeDate(c.days, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
}

TEST(DateTime, DecodeRoundsToWholeMilliseconds) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999), "2024-02-29T23:59:59.999"},
      {EncodeDate(2024, 2, 29) + (86400000.0 - 0.4) / 86400000.0, "2024-03-01T00:00:00.000"},
      {EncodeDate(2024, 1, 1) + 0.5004 / 86400000.0, "2024-01-01T00:00:00.001"},
      // Before the epoch the fraction is still the time of day.
      {-1.25, "1899-12-29T06:00:00.000"},
      {EncodeDateTime({1890, 5, 6, 7, 8, 9, 10}), "1890-05-06T07:08:09.010"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatIsoDateTime(c.value), c.text);
  EXPECT_EQ(RoundToMSec(1.0 + 0.6 / 86400000.0), 1.0 + 1.0 / 86400000.0);
}

TEST(DateTime, InvalidFieldsAndValues) {
  TDateTime v = 0;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(1, 0, 0, 1000, v));
  EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 2958466.0,
                     -693594.0, 1e300}) {
    EXPECT_FALSE(IsValidDateTimeValue(bad)) << bad;
    EXPECT_EQ(FormatIsoDateTime(bad), "");
  }
  EXPECT_TRUE(IsValidDateTimeValue(2958465.99));
}

TEST(DateTime, ParseIsoAndUnix) {
  TDateTime v = 0;
  ASSERT_TRUE(TryParseIsoDateTime("2024-03-15T09:30:05", v));
  EXPECT_EQ(FormatIsoDateTime(v, false), "2024-03-15T09:30:05");
  ASSERT_TRUE(TryParseIsoDateTime("1975-04-12", v));
  EXPECT_EQ(v, EncodeDate(1975, 4, 12));
  ASSERT_TRUE(TryParseIsoDateTime("2024-03-15 09:30:05.250", v));
  EXPECT_EQ(DecodeDateTime(v).MSec, 250);
  for (const char* bad : {"2024-3-15", "2024-02-30", "2024-03-15T25:00", "2024-03-15x", ""})
    EXPECT_FALSE(TryParseIsoDateTime(bad, v)) << bad;
  EXPECT_EQ(UnixMSecsToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnixMSecs(EncodeDate(2001, 9, 9) + EncodeTime(1, 46, 40, 0)), 1000000000000LL);
  EXPECT_TRUE(IsValidDateTimeValue(Now()));
}

}  // namespace
}  // namespace vl
