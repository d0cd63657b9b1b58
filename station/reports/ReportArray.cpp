/*
 * Turns study-list items into spreadsheet rows and writes them as a one-sheet report.
 * WriteReportFile first makes sure that the target is not the open archive database, then passes
 * the rows of FillReportArray to WriteXlsFile. FillReportArray filters by InReportInterval and
 * makes its date cells with ReportDateCell.
 */
#include "station/reports/ReportArray.h"

#include <QTime>

#include "foundation/PosixFile.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/list/StudyListText.h"

namespace vl {
namespace {

std::u16string U16(const QString& aText) { return aText.toStdU16String(); }

// The origin of the spreadsheet's day count.
const QDate cSerialOrigin(1899, 12, 30);

}  // namespace

// QTime counts whole milliseconds, so 23:59:59.999 leaves no gap before the next day's midnight.
TReportInterval ReportIntervalOf(const QDate& aFrom, const QDate& aTo) {
  return {QDateTime(aFrom, QTime(0, 0)), QDateTime(aTo, QTime(23, 59, 59, 999))};
}

bool InReportInterval(const TReportInterval& aInterval, const TWallClock& aTime) {
  if (!aTime.IsValid()) return false;
  const QDateTime time = aTime.ToDateTime();
  return aInterval.From <= time && time <= aInterval.To;
}

TXlsValue ReportDateCell(const TWallClock& aTime) {
  const QDate date = aTime.Date();
  const QTime time = aTime.Time();
  if (!aTime.IsValid() || (date == cSerialOrigin && time == QTime(0, 0))) return std::monostate{};
  // The whole part counts days and the fraction is the share of the day: 1900-01-01 12:00 gives 2
  // + 43200000 / 86400000 = 2.5.
  return TXlsDate{static_cast<double>(cSerialOrigin.daysTo(date)) + time.msecsSinceStartOfDay() / 86400000.0};
}

std::vector<TXlsRow> FillReportArray(const std::vector<const TFileItem*>& aItems, const TReportInterval& aInterval) {
  std::vector<TXlsRow> rows(aItems.size(), TXlsRow(cReportColumns));
  for (size_t i = 0; i < aItems.size(); ++i) {
    const TFileItem* item = aItems[i];
    // A skipped item keeps the blank row made above, so rows[i] always belongs to aItems[i].
    if (item == nullptr || !InReportInterval(aInterval, item->StartRecordTime)) continue;
    // Replaces the whole row, so the values must stay 13 in number and in column order, to match
    // cReportColumns.
    rows[i] = {ReportDateCell(item->ReceivedTime),
               ReportDateCell(item->StartRecordTime),
               U16(item->Organization),
               U16(item->DoctorName),
               U16(item->Name),
               U16(DurationText(item->EcgLength)),
               U16(CableCodeText(item->CableCode)),
               U16(StartCodeText(item->StartCode)),
               U16(RecorderText(item->RecorderModel, item->RecorderNo)),
               U16(StatusText(item->Loaded, item->New)),
               U16(MessageMarkText(item->Draft, item->HasMessage)),
               int64_t{item->Priority},
               item->Important};
  }
  return rows;
}

void WriteReportFile(const QString& aFileName, const std::vector<const TFileItem*>& aItems,
                     const TReportInterval& aInterval) {
  // The report is made from the archive database: never written over it.
  if (const auto db = GlobalArchiveClient())
    if (const std::string same = OutputIsInputError(db->FileName().toStdString(), aFileName.toStdString());
        !same.empty())
      throw EXlsError(same);
  WriteXlsFile(aFileName.toStdString(), cReportSheetName, FillReportArray(aItems, aInterval));
}

}  // namespace vl
