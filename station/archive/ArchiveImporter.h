#pragma once
// The rows the folder scan writes: Doctor, Patient, Inv and Record rows made from one recording's
// header, the removal of rows whose file is gone, and the two operations the folder handlers call
// when a recording is deleted or renamed. Everything goes through the process-wide archive client.
//
// Also the converted-file name of a record (HdsFileName): its .hds file in the data folder, whose
// presence the Record row's Loaded column mirrors.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QString>

#include "recordings/FileInfo.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveModel.h"

namespace vl {

// The path on disk of a file the archive names by aFileName (its UTF-8 form, or the bytes of a name
// in the ANSI code page, see foundation/LocalFileName).
std::string RecordingPath(const QString& aFileName);

// "<8 upper-case hex digits of the low 32 bits of aRecordId>.hds".
QString HdsFileName(std::uint64_t aRecordId);
// Whether aDataPath (a folder, with or without its trailing '/') holds that file.
bool HdsFileExists(const QString& aDataPath, std::uint64_t aRecordId);

// The bracket around a run of imports (the same as the client's batch bracket).
void StartImportBatch();
void EndImportBatch();

// True when a Record row has exactly this file name.
bool RecordFileKnown(const QString& aFileName);

// Deletes, among aRows (read beforehand), every Record row whose file does not exist (the system
// says so: a file that cannot be looked at for another reason keeps its row), in one transaction.
// The study, patient, doctor and message rows stay. aVouched[i] marks row i as found a moment ago
// (by a listing of its folder): it is not looked at again. Returns which rows were deleted.
std::vector<char> DeleteMissingRecordRows(const TArchiveClientDB::TRecordFiles& aRows, const std::vector<char>& aVouched);

// What the file system said about a recording when its header was read: its size and its last
// write as local time in steps of two seconds (the resolution the study list has always shown).
struct TRecordFileFacts {
  std::int64_t Size = 0;
  QDateTime LastWrite;
};
TRecordFileFacts RecordFileFacts(const struct stat& aStat);
// The last write of aStat in seconds since the epoch, in those steps of two seconds.
std::int64_t LastWriteSeconds(const struct stat& aStat);

// The rows one recording's header gives, made before the database is touched: the doctor (none
// when DoctorName is empty), the patient (none when Name is empty) and the Record row. The ids
// that link them are set when they are written.
struct THeaderRows {
  TDoctor Doctor;
  TPatient Patient;
  TRecord Record;
  TID Known = 0;  // the row of this file name when the file was read again because it changed
};
THeaderRows MakeHeaderRows(const QString& aFileName, const TFileInfo& aHeader, const TRecordFileFacts& aFacts,
                           bool aLoaded);

// Writes the rows of one recording, all of them in one transaction. A record number that is
// already in the archive changes nothing but that row's Loaded (False is returned: a known
// recording under a new file name keeps its row and file name). Otherwise it finds or adds the
// doctor (by name and organisation) and the patient (by name and birth date), adds the study and
// the Record row, gives the new row the messages of an earlier row of the same record number
// that is gone, and returns True.
bool ImportRecordRows(const QString& aFileName, const TFileInfo& aHeader, bool aLoaded);
// The same for rows made beforehand (the file is not looked at again).
bool ImportHeaderRows(const THeaderRows& aRows);
// Writes the rows of a file that has a Record row already (aRows.Known) but whose size or last
// write changed since, in one transaction: the row takes what the file says now (header values,
// size, last write, Loaded) and its study the doctor and patient the header names now (found or
// added as at import); New, Mark, Notified and the messages stay. A file that holds another
// recording now (another record number) loses the old row and is imported like a new file; a row
// that is gone is imported again; a row renamed meanwhile is left alone. True when a row was
// written.
bool UpdateHeaderRows(const THeaderRows& aRows);
// ImportHeaderRows for a new file, UpdateHeaderRows for a known one.
bool StoreHeaderRows(const THeaderRows& aRows);

// The folder handlers' two operations: False when no row has the (old) file name.
bool DeleteRecordByFileName(const QString& aFileName);
bool RenameRecordFile(const QString& aOldName, const QString& aNewName);

// Header values as the archive stores them. A date-time the header cannot hold (not a number, out
// of range) gives an invalid value, which is stored empty.
QDateTime HeaderDateTime(TDateTime aValue);  // local wall-clock time
QDate HeaderDate(TDateTime aValue);          // the date only
// Length in seconds: aLength / aFrequency rounded to the nearest whole number, halves to even; 0
// when the frequency is not positive.
std::int32_t DurationSeconds(std::int32_t aLength, std::int32_t aFrequency);

}  // namespace vl
