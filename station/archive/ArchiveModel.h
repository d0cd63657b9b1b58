#pragma once
// The rows of the archive database. Each class lists its columns once, in stored order, through
// its Columns() visitor; the schema, the inserts and the reads are all derived from that list.
//
// Texts are UTF-8 in the file and QString here; dates are ISO 8601 text ("yyyy-MM-dd"), date-times
// local wall-clock time ("yyyy-MM-ddTHH:mm:ss", whole seconds; a value given in UTC or another
// zone is stored as the local time of that moment); an invalid QDate/QDateTime is stored as an
// empty text and read back as invalid. Record numbers are unsigned 64-bit; the file keeps their bit
// pattern in SQLite's signed 64-bit integer, so every value round-trips.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>

#include "station/archive/ArchiveDateText.h"

namespace vl {

// Row id of every table: assigned at insert, never reused. 0 in a reference column means none.
using TID = std::int64_t;

struct TDoctor {
  static constexpr const char* TableName = "Doctor";
  TID ID = 0;
  QString Organization;
  QString DoctorName;
  QDate Birthdate;
  QString Department;
  QString Address;
  QString Telephone;
  QString Fax;
  QString MobilePhone;
  QString Email;
  QString Url;
  std::int32_t Status = 0;

  template <class Self, class F>
  static void Columns(Self& s, F&& f) {
    f("Organization", s.Organization);
    f("DoctorName", s.DoctorName);
    f("Birthdate", s.Birthdate);
    f("Department", s.Department);
    f("Address", s.Address);
    f("Telephone", s.Telephone);
    f("Fax", s.Fax);
    f("MobilePhone", s.MobilePhone);
    f("Email", s.Email);
    f("Url", s.Url);
    f("Status", s.Status);
  }
};

struct TPatient {
  static constexpr const char* TableName = "Patient";
  TID ID = 0;
  TID Doctor = 0;
  QString Name;
  std::int32_t Gender = 0;  // 0 male, 1 female
  QDate Birthdate;
  std::int32_t Height = 0;  // cm, 0 = not given
  std::int32_t Weight = 0;  // kg, 0 = not given
  QString IdCode;
  QString Note;
  QString Address;
  QString Telephone;
  QString Email;
  QString Uri;
  QString Extra;
  std::int32_t Status = 0;

  template <class Self, class F>
  static void Columns(Self& s, F&& f) {
    f("Doctor", s.Doctor);
    f("Name", s.Name);
    f("Gender", s.Gender);
    f("Birthdate", s.Birthdate);
    f("Height", s.Height);
    f("Weight", s.Weight);
    f("IdCode", s.IdCode);
    f("Note", s.Note);
    f("Address", s.Address);
    f("Telephone", s.Telephone);
    f("Email", s.Email);
    f("Uri", s.Uri);
    f("Extra", s.Extra);
    f("Status", s.Status);
  }
};

// One study.
struct TInv {
  static constexpr const char* TableName = "Inv";
  TID ID = 0;
  TID Doctor = 0;
  TID Patient = 0;
  QDate InvOpenDate;
  QDate InvCloseDate;
  std::int32_t Status = 0;

  template <class Self, class F>
  static void Columns(Self& s, F&& f) {
    f("Doctor", s.Doctor);
    f("Patient", s.Patient);
    f("InvOpenDate", s.InvOpenDate);
    f("InvCloseDate", s.InvCloseDate);
    f("Status", s.Status);
  }
};

// One recording file.
struct TRecord {
  static constexpr const char* TableName = "Record";
  TID ID = 0;
  TID Inv = 0;
  QString FileName;        // full path; compared exactly and case-sensitively
  QDateTime Registration;  // start of the recording
  std::int32_t Duration = 0;  // seconds
  std::int64_t RecSize = 0;   // bytes at import
  QString RecorderModel;
  QString RecorderNo;
  QString SenderAddress;
  bool New = false;
  std::uint64_t RecN = 0;  // record number
  QString Comment;
  std::int32_t CableCode = 0;
  std::int32_t StartCode = 0;
  bool Loaded = false;
  bool Notified = false;
  std::int32_t Status = 0;
  std::int32_t Priority = 0;
  std::int32_t Mark = 0;  // bit 0 = important
  QDateTime Sent;
  QDateTime Received;  // file's last-write time at import

  template <class Self, class F>
  static void Columns(Self& s, F&& f) {
    f("Inv", s.Inv);
    f("FileName", s.FileName);
    f("Registration", s.Registration);
    f("Duration", s.Duration);
    f("RecSize", s.RecSize);
    f("RecorderModel", s.RecorderModel);
    f("RecorderNo", s.RecorderNo);
    f("SenderAddress", s.SenderAddress);
    f("New", s.New);
    f("RecN", s.RecN);
    f("Comment", s.Comment);
    f("CableCode", s.CableCode);
    f("StartCode", s.StartCode);
    f("Loaded", s.Loaded);
    f("Notified", s.Notified);
    f("Status", s.Status);
    f("Priority", s.Priority);
    f("Mark", s.Mark);
    f("Sent", s.Sent);
    f("Received", s.Received);
  }
};

// One conclusion (sent) or draft of a recording.
struct TMessageRec {
  static constexpr const char* TableName = "MessageRec";
  TID ID = 0;
  TID Rec = 0;
  std::uint64_t RecN = 0;
  QString MessageNo;  // empty for a draft that was never numbered
  bool Received = false;
  QString Text;
  QString MessageFrom;
  QString MessageTo;
  bool Own = false;
  bool New = false;
  bool Draft = false;
  QDateTime Time;
  QDateTime ReceivedTime;
  std::int32_t SendStatus = 0;
  std::int32_t Status = 0;

  template <class Self, class F>
  static void Columns(Self& s, F&& f) {
    f("Rec", s.Rec);
    f("RecN", s.RecN);
    f("MessageNo", s.MessageNo);
    f("Received", s.Received);
    f("Text", s.Text);
    f("MessageFrom", s.MessageFrom);
    f("MessageTo", s.MessageTo);
    f("Own", s.Own);
    f("New", s.New);
    f("Draft", s.Draft);
    f("Time", s.Time);
    f("ReceivedTime", s.ReceivedTime);
    f("SendStatus", s.SendStatus);
    f("Status", s.Status);
  }
};

// One row of the study list from the record-list query, newest registration first (the query's
// patient and doctor ids only let the list share their texts). Patient and doctor texts are
// empty when the study names none; the date-times are kept as their wall-clock readings.
struct TRecordListRow {
  TID ID = 0;
  TWallClock Registration;
  TWallClock Sent;
  TWallClock Received;
  std::int32_t Mark = 0;
  QString FileName;
  std::uint64_t RecN = 0;
  std::int32_t CableCode = 0;
  std::int32_t StartCode = 0;
  bool New = false;
  std::int32_t Duration = 0;
  std::int32_t Priority = 0;
  QString RecorderModel;
  QString RecorderNo;
  bool Loaded = false;
  QString Name;
  QString DoctorName;
  QString Organization;
  bool HasMessage = false;  // the record has at least one message row
  bool Draft = false;       // at least one of its message rows is a draft
};

}  // namespace vl
