/*
 * Turns the header of a recording into archive rows and keeps those rows in step with the files on
 * disk. MakeHeaderRows does the conversion without touching the database; StoreHeaderRows then
 * sends the result to ImportHeaderRows or UpdateHeaderRows, depending on whether a row id is
 * already known. Both write inside one transaction and share StudyPeople, which finds or adds the
 * doctor and patient. The record number, not the file name, decides whether a recording is already
 * in the archive.
 */
#include "station/archive/ArchiveImporter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>

#include <QByteArray>

#include "foundation/DateTimeUtil.h"
#include "foundation/LocalFileName.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDateText.h"

namespace vl {

namespace {

using Db = TArchiveClientDB;

QString Text(const std::u16string& aText) {
  return QString::fromUtf16(aText.data(), static_cast<qsizetype>(aText.size()));
}

// What the file system says about one file at import (nothing when it cannot be looked at).
TRecordFileFacts FileFacts(const QString& aFileName) {
  struct stat st {};
  // A failed look does not stop the import: the row then gets size 0 and an invalid Received time.
  if (::stat(RecordingPath(aFileName).c_str(), &st) != 0) return {};
  return RecordFileFacts(st);
}

}  // namespace

std::string RecordingPath(const QString& aFileName) { return LocalPathBytes(aFileName.toStdU16String()); }

// Record 1000000000000 is E8D4A51000 in hex, so its file is "D4A51000.hds". Ids that differ only
// above the low 32 bits share a name. The extension is added after toUpper and so stays
// lower-case.
QString HdsFileName(std::uint64_t aRecordId) {
  return QStringLiteral("%1")
             .arg(static_cast<std::uint32_t>(aRecordId & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'))
             .toUpper() +
         QStringLiteral(".hds");
}

bool HdsFileExists(const QString& aDataPath, std::uint64_t aRecordId) {
  QString path = aDataPath;
  // An empty folder is left empty, so the bare name is then looked up in the current directory
  // rather than in "/".
  if (!path.isEmpty() && !path.endsWith(u'/')) path += u'/';
  path += HdsFileName(aRecordId);
  struct stat st {};
  // A directory of that name does not count; a link to a regular file does, since stat follows
  // links.
  return ::stat(path.toUtf8().constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void StartImportBatch() { Db::StartBatchUpdateDb(); }
void EndImportBatch() { Db::EndBatchUpdateDb(); }

bool RecordFileKnown(const QString& aFileName) { return Db::FindRecordByFileName(aFileName).has_value(); }

std::vector<char> DeleteMissingRecordRows(const TArchiveClientDB::TRecordFiles& aRows, const std::vector<char>& aVouched) {
  std::vector<char> deleted(aRows.Rows.size(), 0);
  std::vector<TID> gone;
  for (std::size_t i = 0; i < aRows.Rows.size(); ++i) {
    // aVouched may be shorter than the rows; those beyond its end are looked at on disk.
    if (i < aVouched.size() && aVouched[i]) continue;
    struct stat st {};
    // The disk is checked for all rows before the transaction opens, so slow file access does not
    // prolong it. ENOTDIR means that a parent in the path is not a folder, so the file cannot
    // exist either.
    if (::stat(LocalPathBytes(aRows.Name(i)).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
      gone.push_back(aRows.Rows[i].ID);
      deleted[i] = 1;
    }
  }
  if (!gone.empty())
    Db::Transaction([&] {
      for (const TID id : gone) Db::Delete<TRecord>(id);
    });
  return deleted;
}

std::int64_t LastWriteSeconds(const struct stat& aStat) {
  const std::int64_t seconds = static_cast<std::int64_t>(aStat.st_mtim.tv_sec);
  // Clears the lowest bit, which rounds down to an even second: 1001 gives 1000, and -3 gives -4.
  return seconds - (seconds & 1);
}

TRecordFileFacts RecordFileFacts(const struct stat& aStat) {
  TRecordFileFacts facts;
  facts.Size = static_cast<std::int64_t>(aStat.st_size);
  facts.LastWrite = LocalDateTimeFromSecs(LastWriteSeconds(aStat));
  return facts;
}

THeaderRows MakeHeaderRows(const QString& aFileName, const TFileInfo& aHeader, const TRecordFileFacts& aFacts,
                           bool aLoaded) {
  THeaderRows rows;
  TDoctor& d = rows.Doctor;
  d.DoctorName = Text(aHeader.Doctor());
  d.Organization = Text(aHeader.Organization());
  // The organisation is kept even without a doctor name, but the contact details are copied only
  // for a named doctor.
  if (!d.DoctorName.isEmpty()) {
    d.Address = Text(aHeader.OrganizationAddress());
    d.Telephone = Text(aHeader.OrganizationPhone());
    d.Email = Text(aHeader.OrganizationEmail());
  }

  TPatient& p = rows.Patient;
  p.Name = Text(aHeader.Name());
  p.Birthdate = HeaderDate(aHeader.BirthDate());
  if (!p.Name.isEmpty()) {
    p.Gender = aHeader.Gender();
    p.Height = aHeader.Height();
    p.Weight = aHeader.Weight();
    p.Extra = Text(aHeader.Extra());
    p.IdCode = Text(aHeader.IdCode());
    p.Note = Text(aHeader.Note());
    p.Address = Text(aHeader.Address());
    p.Telephone = Text(aHeader.Phone());
    p.Email = Text(aHeader.Email());
  }

  TRecord& r = rows.Record;
  r.FileName = aFileName;
  r.Registration = HeaderDateTime(aHeader.StartRecordTime());
  r.RecSize = aFacts.Size;
  r.Duration = DurationSeconds(aHeader.EcgLength(), aHeader.EcgMeasFreq());
  r.RecorderModel = Text(aHeader.RecorderModel());
  r.RecorderNo = Text(aHeader.RecorderSerialNo());
  r.SenderAddress = Text(aHeader.SenderAddress());
  r.New = true;
  r.RecN = aHeader.RecordId();
  // The header's note ends up here either way; for an unnamed patient p.Note was left empty above,
  // so it is read from the header again.
  r.Comment = p.Name.isEmpty() ? Text(aHeader.Note()) : p.Note;
  r.CableCode = aHeader.CableCode();
  r.StartCode = aHeader.StartCode();
  r.Loaded = aLoaded;
  r.Priority = aHeader.RecordPriority();
  r.Received = aFacts.LastWrite;
  return rows;
}

bool ImportRecordRows(const QString& aFileName, const TFileInfo& aHeader, bool aLoaded) {
  return ImportHeaderRows(MakeHeaderRows(aFileName, aHeader, FileFacts(aFileName), aLoaded));
}

namespace {

// The doctor and the patient a header names, found or added (0 for none).
std::pair<TID, TID> StudyPeople(const THeaderRows& aRows) {
  // A doctor or patient that is found keeps its stored details; the header's address, phone and
  // the like are used only for a new row.
  TID doctor = 0;
  if (const auto found = Db::FindDoctorId(aRows.Doctor.DoctorName, aRows.Doctor.Organization)) {
    doctor = *found;
  } else if (!aRows.Doctor.DoctorName.isEmpty()) {
    // Works on a copy because Add puts the new id into the row it is given.
    TDoctor d = aRows.Doctor;
    doctor = Db::Add(d);
  }
  TID patient = 0;
  if (const auto found = Db::FindPatientId(aRows.Patient.Name, aRows.Patient.Birthdate)) {
    patient = *found;
  } else if (!aRows.Patient.Name.isEmpty()) {
    TPatient p = aRows.Patient;
    // Only a new patient is tied to this doctor; one already stored keeps the doctor it has.
    p.Doctor = doctor;
    patient = Db::Add(p);
  }
  return {doctor, patient};
}

}  // namespace

bool ImportHeaderRows(const THeaderRows& aRows) {
  bool added = false;
  Db::Transaction([&] {
    // The return below leaves only the lambda, with added still false, so the caller gets False
    // even when Loaded was changed.
    if (const auto known = Db::FindRecordLoaded(aRows.Record.RecN)) {
      if (known->second != aRows.Record.Loaded) Db::SetRecordLoaded(known->first, aRows.Record.Loaded);
      return;
    }
    const auto [doctor, patient] = StudyPeople(aRows);
    TInv inv;
    inv.Doctor = doctor;
    inv.Patient = patient;

    TRecord r = aRows.Record;
    // The order matters: the Record row needs the study's id, and AdoptMessages needs r.ID, which
    // is set by adding the row.
    r.Inv = Db::Add(inv);
    Db::Add(r);
    Db::AdoptMessages(r.ID, r.RecN);
    added = true;
  });
  return added;
}

bool UpdateHeaderRows(const THeaderRows& aRows) {
  bool written = false;
  Db::Transaction([&] {
    const std::optional<TRecord> row = Db::Retrieve<TRecord>(aRows.Known);
    if (!row) {
      // This opens a transaction inside the current one, so Transaction has to allow nesting. The
      // result can be False here, when the record number already sits in another row.
      written = ImportHeaderRows(aRows);
      return;
    }
    if (row->FileName != aRows.Record.FileName) return;
    if (row->RecN != aRows.Record.RecN) {
      // If row 7 held record 100 and the file now holds 200, row 7 goes and 200 is imported under
      // its own id. The result is True whatever the import returns, since the deletion already
      // changed the archive.
      Db::Delete<TRecord>(row->ID);
      ImportHeaderRows(aRows);
      written = true;
      return;
    }
    const auto [doctor, patient] = StudyPeople(aRows);
    // The study row is kept and only pointed at other people; the doctor and patient it named
    // before are not deleted here.
    Db::SetStudyPeople(row->Inv, doctor, patient);
    TRecord r = aRows.Record;
    // Rows made from a header carry no id, so the stored one is filled in to address the existing
    // row.
    r.ID = row->ID;
    Db::UpdateRecordFile(r);
    written = true;
  });
  return written;
}

bool StoreHeaderRows(const THeaderRows& aRows) {
  return aRows.Known != 0 ? UpdateHeaderRows(aRows) : ImportHeaderRows(aRows);
}

bool DeleteRecordByFileName(const QString& aFileName) { return Db::DeleteRecordByFileName(aFileName); }

bool RenameRecordFile(const QString& aOldName, const QString& aNewName) {
  return Db::RenameRecordFile(aOldName, aNewName);
}

QDateTime HeaderDateTime(TDateTime aValue) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(aValue, p)) return {};
  return LocalDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second, p.MSec));
}

QDate HeaderDate(TDateTime aValue) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(aValue, p)) return {};
  return QDate(p.Year, p.Month, p.Day);
}

std::int32_t DurationSeconds(std::int32_t aLength, std::int32_t aFrequency) {
  if (aFrequency <= 0) return 0;
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(aLength) / aFrequency));
}

}  // namespace vl
