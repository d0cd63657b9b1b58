#pragma once
// The archive report: a one-sheet spreadsheet with one line per study-list row, in the list's
// order, for the studies registered within a chosen interval. A row registered outside the
// interval keeps its line, left empty, so every filled line stands at its row's list position.
//
// Columns: received, registered (dates), organisation, doctor, patient, duration "hh:mm:ss",
// study type, reason, recorder, status, message mark ("/" draft, "+" messages, "-" none) (texts),
// priority (a number) and important (a Boolean).

#include <QDate>
#include <QDateTime>
#include <QString>

#include <vector>

#include "station/archive/FileItem.h"
#include "station/reports/XlsWriter.h"

namespace vl {

inline constexpr size_t cReportColumns = 13;
// The default file name and the file filter of the report's save dialog.
inline constexpr char cReportFileName[] = "Report";
inline constexpr char cReportFileFilter[] = "*.xls";
inline constexpr char16_t cReportSheetName[] = u"Sheet1";

// The interval the dialog's two dates stand for: from the start of aFrom to the end of aTo, so
// the whole last day is in it.
struct TReportInterval {
  QDateTime From;
  QDateTime To;
};
TReportInterval ReportIntervalOf(const QDate& aFrom, const QDate& aTo);

// True when aTime lies within the interval, both ends included. An invalid time lies in none.
bool InReportInterval(const TReportInterval& aInterval, const TWallClock& aTime);

// A date cell: days since 1899-12-30 of the local wall-clock time. The zero date (an invalid
// value or 1899-12-30 00:00) gives an empty cell.
TXlsValue ReportDateCell(const TWallClock& aTime);

// One sheet line per item (null items give empty lines), each cReportColumns wide.
std::vector<TXlsRow> FillReportArray(const std::vector<const TFileItem*>& aItems, const TReportInterval& aInterval);

// Writes the report of aItems to aFileName (replaced atomically). Raises EXlsError or
// EAtomicWriteError (see WriteXlsFile), EXlsError also for aFileName being the open archive
// database; an existing file is then left as it was.
void WriteReportFile(const QString& aFileName, const std::vector<const TFileItem*>& aItems,
                     const TReportInterval& aInterval);

}  // namespace vl
