#pragma once
// TFileItem: one row of the main window's study list, filled from a row of the record list.

#include <cstdint>
#include <utility>

#include <QDateTime>
#include <QString>

#include "station/archive/ArchiveModel.h"

namespace vl {

struct TFileItem {
  QString FileName;
  QString Name;  // patient
  QString Organization;
  QString DoctorName;
  std::int32_t CableCode = 0;
  std::int32_t StartCode = 0;
  QString RecorderModel;
  QString RecorderNo;
  std::int32_t ItemIdex = -1;  // index of the row in the list view
  std::uint64_t RecordNo = 0;
  std::uint32_t RecordId = 0;
  TWallClock StartRecordTime;
  std::int32_t EcgLength = 0;  // seconds
  bool Loaded = false;         // the record's .hds file exists
  bool HasError = false;
  bool New = false;
  bool HasMessage = false;
  bool Draft = false;
  QString MessageText;
  std::int32_t Priority = 0;
  bool Important = false;  // bit 0 of Mark
  TWallClock ReceivedTime;
  TWallClock SentTime;
};

// The item of one record-list row (the row's id in RecordId, ItemIdex left at -1, no message
// text: the list does not carry it). The row's texts are taken over.
inline TFileItem FileItemOf(TRecordListRow&& aRow) {
  TFileItem f;
  f.FileName = std::move(aRow.FileName);
  f.Name = std::move(aRow.Name);
  f.Organization = std::move(aRow.Organization);
  f.DoctorName = std::move(aRow.DoctorName);
  f.CableCode = aRow.CableCode;
  f.StartCode = aRow.StartCode;
  f.RecorderModel = std::move(aRow.RecorderModel);
  f.RecorderNo = std::move(aRow.RecorderNo);
  f.RecordNo = aRow.RecN;
  f.RecordId = static_cast<std::uint32_t>(aRow.ID);
  f.StartRecordTime = aRow.Registration;
  f.EcgLength = aRow.Duration;
  f.Loaded = aRow.Loaded;
  f.New = aRow.New;
  f.HasMessage = aRow.HasMessage;
  f.Draft = aRow.Draft;
  f.Priority = aRow.Priority;
  f.Important = (aRow.Mark & 1) != 0;
  f.ReceivedTime = aRow.Received;
  f.SentTime = aRow.Sent;
  return f;
}
inline TFileItem FileItemOf(const TRecordListRow& aRow) { return FileItemOf(TRecordListRow(aRow)); }

}  // namespace vl
