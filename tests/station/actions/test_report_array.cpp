/*
 * Pins down how a list of studies becomes report rows and a spreadsheet file. Two dates are made
 * into an interval, a study's registration time is tested against it, and the rows are then filled
 * from a list of pointers with one row for each list position. The tests climb that path: first
 * the interval test alone, then row positions, cell contents and date conversion, and last the
 * file on disk. They share no state; each builds its studies from one fixed sample whose
 * registration time is the only thing that varies.
 */
#include "station/reports/ReportArray.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <string>
#include <vector>

#include "foundation/AtomicFile.h"
#include "station/list/StudyListText.h"
#include "support/TempDir.h"

namespace vl {
namespace {

// Year and month are fixed at March 2026, so the date serials expected below hold only as long as
// these stay unchanged.
QDateTime At(int aDay, int aHour, int aMinute, int aSecond, int aMs = 0) {
  return QDateTime(QDate(2026, 3, aDay), QTime(aHour, aMinute, aSecond, aMs));
}

TFileItem Item(const QDateTime& aRegistration) {
  TFileItem f;
  f.StartRecordTime = aRegistration;
  // Received on the 6th, outside the one-day reports for the 5th, so a filter that looked at this
  // time instead of the registration would fail the tests.
  f.ReceivedTime = At(6, 18, 0, 0);
  f.Organization = QStringLiteral("Клиника №1");
  f.DoctorName = QStringLiteral("Dr Brook");
  f.Name = QStringLiteral("ІВАНЕНКО Їжак");
  // 90123 seconds, just over a day, to show up a formatter that wraps hours at 24.
  f.EcgLength = 25 * 3600 + 2 * 60 + 3;
  f.CableCode = 1;
  f.StartCode = 2;
  f.RecorderModel = QStringLiteral("VL-3");
  f.RecorderNo = QStringLiteral("0042");
  f.New = true;
  f.Draft = true;
  f.HasMessage = true;
  f.Priority = 60;
  f.Important = true;
  return f;
}

// A row with no cells counts as empty too, so the row width has to be checked separately.
bool Empty(const TXlsRow& aRow) {
  for (const TXlsValue& v : aRow)
    if (!std::holds_alternative<std::monostate>(v)) return false;
  return true;
}

// Which registrations a one-day report (2026-03-05) takes: the whole day, both ends included.
TEST(ReportArray, IntervalHoldsTheWholeLastDay) {
  struct TCase {
    const char* fWhat;
    QDateTime fRegistration;
    bool fIn;
  };
  const TCase cases[] = {
      {"first moment of the day", At(5, 0, 0, 0), true},
      {"noon", At(5, 12, 0, 0), true},
      {"last second", At(5, 23, 59, 59), true},
      {"last millisecond", At(5, 23, 59, 59, 999), true},
      {"day before, last millisecond", At(4, 23, 59, 59, 999), false},
      {"day after, first moment", At(6, 0, 0, 0), false},
      {"no registration time", QDateTime(), false},
  };
  const TReportInterval day = ReportIntervalOf(QDate(2026, 3, 5), QDate(2026, 3, 5));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    EXPECT_EQ(InReportInterval(day, c.fRegistration), c.fIn);
  }
  // Dates given the wrong way round make an interval no study lies in.
  EXPECT_FALSE(InReportInterval(ReportIntervalOf(QDate(2026, 3, 6), QDate(2026, 3, 4)), At(5, 12, 0, 0)));
}

// Rows keep their list positions: the matching ones are filled, the others stay empty lines.
TEST(ReportArray, MatchingRowsStayAtTheirListPositions) {
  std::vector<TFileItem> items;
  for (int day = 1; day <= 9; ++day) items.push_back(Item(At(day, 10, 0, 0)));
  items.push_back(Item(At(5, 23, 0, 0)));
  std::vector<const TFileItem*> list;
  // Pointers are taken only once items is complete, since a later push_back could move the
  // elements and leave them dangling.
  for (const TFileItem& i : items) list.push_back(&i);
  list.insert(list.begin() + 2, nullptr);  // a row without an item stays empty too

  const std::vector<TXlsRow> rows = FillReportArray(list, ReportIntervalOf(QDate(2026, 3, 5), QDate(2026, 3, 5)));
  ASSERT_EQ(rows.size(), list.size());
  std::vector<size_t> filled;
  for (size_t i = 0; i < rows.size(); ++i) {
    // Unfilled rows must have the full number of columns as well.
    EXPECT_EQ(rows[i].size(), cReportColumns);
    if (!Empty(rows[i])) filled.push_back(i);
  }
  // Day 5 sits at index 4 and the extra study of that day at index 9; the null inserted at index 2
  // shifts them to 5 and 10.
  EXPECT_EQ(filled, (std::vector<size_t>{5, 10}));
  EXPECT_TRUE(FillReportArray({}, ReportIntervalOf(QDate(2026, 3, 5), QDate(2026, 3, 5))).empty());
}

TEST(ReportArray, ColumnsOfOneRow) {
  const TFileItem item = Item(At(5, 12, 0, 0));
  const std::vector<TXlsRow> rows = FillReportArray({&item}, ReportIntervalOf(QDate(2026, 3, 1), QDate(2026, 3, 31)));
  ASSERT_EQ(rows.size(), 1u);
  const TXlsRow& r = rows[0];
  ASSERT_EQ(r.size(), cReportColumns);
  // Serials count days from 1899-12-30 with the time as a fraction: 6 March 18:00 is 46087 +
  // 18/24. std::get throws if a cell holds another type, so these lines check the cell types along
  // with the values.
  EXPECT_DOUBLE_EQ(std::get<TXlsDate>(r[0]).fSerial, 46087.75);
  EXPECT_DOUBLE_EQ(std::get<TXlsDate>(r[1]).fSerial, 46086.5);
  EXPECT_EQ(std::get<std::u16string>(r[2]), u"Клиника №1");
  EXPECT_EQ(std::get<std::u16string>(r[3]), u"Dr Brook");
  EXPECT_EQ(std::get<std::u16string>(r[4]), u"ІВАНЕНКО Їжак");
  EXPECT_EQ(std::get<std::u16string>(r[5]), u"25:02:03");  // hours are not wrapped at a day
  // Code columns are compared with the list's own text functions, so rewording those texts does
  // not break this test.
  EXPECT_EQ(std::get<std::u16string>(r[6]), CableCodeText(1).toStdU16String());
  EXPECT_EQ(std::get<std::u16string>(r[7]), StartCodeText(2).toStdU16String());
  EXPECT_EQ(std::get<std::u16string>(r[8]), u"VL-3 No 0042");
  EXPECT_EQ(std::get<std::u16string>(r[9]), StatusText(false, true).toStdU16String());
  EXPECT_EQ(std::get<std::u16string>(r[10]), u"/");
  EXPECT_EQ(std::get<int64_t>(r[11]), 60);
  EXPECT_EQ(std::get<bool>(r[12]), true);
}

// The zero date (never set, or the day count's origin) is an empty cell, not a date of 1899.
TEST(ReportArray, ZeroDateGivesAnEmptyCell) {
  struct TCase {
    const char* fWhat;
    QDateTime fTime;
    bool fEmpty;
    double fSerial;
  };
  const TCase cases[] = {
      {"invalid", QDateTime(), true, 0},
      {"origin", QDateTime(QDate(1899, 12, 30), QTime(0, 0)), true, 0},
      {"origin with a time", QDateTime(QDate(1899, 12, 30), QTime(6, 0)), false, 0.25},
      {"a day", At(5, 0, 0, 0), false, 46086},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    const TXlsValue v = ReportDateCell(c.fTime);
    EXPECT_EQ(std::holds_alternative<std::monostate>(v), c.fEmpty);
    if (!c.fEmpty) {
      EXPECT_DOUBLE_EQ(std::get<TXlsDate>(v).fSerial, c.fSerial);
    }
  }
  TFileItem item = Item(At(5, 12, 0, 0));
  // The row is still filled, because the registration time is valid; only the cell of the missing
  // time goes empty.
  item.ReceivedTime = QDateTime();
  const auto rows = FillReportArray({&item}, ReportIntervalOf(QDate(2026, 3, 5), QDate(2026, 3, 5)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(rows.at(0).at(0)));
  EXPECT_TRUE(std::holds_alternative<TXlsDate>(rows.at(0).at(1)));
}

// An empty list is a valid empty workbook; a file that cannot be written raises and leaves the
// old report as it was.
TEST(ReportArray, WritesTheFileOrLeavesTheOldOne) {
  test::TTempDir dir("report");
  const std::string file = dir.File("Report.xls");
  WriteReportFile(QString::fromStdString(file), {}, ReportIntervalOf(QDate(2026, 3, 5), QDate(2026, 3, 5)));
  EXPECT_EQ(test::ReadBytes(file).substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  const TFileItem item = Item(At(5, 12, 0, 0));
  // The subfolder is not created beforehand, so the write has nowhere to put its file.
  EXPECT_THROW(WriteReportFile(QString::fromStdString(dir.File("missing/Report.xls")), {&item},
                               ReportIntervalOf(QDate(2026, 3, 5), QDate(2026, 3, 5))),
               EAtomicWriteError);
}

}  // namespace
}  // namespace vl
