#pragma once
// The archive database client: one SQLite connection to "VlArchive.sqlite" in the data folder,
// shared by every thread of the station. Each operation takes the client's lock for its whole
// run, so an operation that reads and then writes is atomic against the other threads; every
// value reaches SQLite as a bound parameter.
//
// The operations are static and work on the one process-wide client that OpenArchiveDatabase
// creates and CloseArchiveDatabase frees (it is also freed at exit when still open). Calling an
// operation while no client is open raises EArchiveDbError.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDate>
#include <QDateTime>
#include <QString>

#include "station/archive/ArchiveError.h"
#include "station/archive/ArchiveModel.h"
#include "station/archive/ArchiveUpperCase.h"

namespace vl {

inline constexpr const char* cArchiveDbFileName = "VlArchive.sqlite";
// The part of the file the connection reads through a memory map (bytes).
inline constexpr std::int64_t cArchiveMmapSize = 1LL << 30;

class TArchiveClientDB;
class TArchiveConnection;

// Opens (creating when missing, mode 0600) aDataPath + "VlArchive.sqlite" as the process-wide
// client, registers "UpperU", creates missing tables and columns. aDataPath names the data folder
// (a trailing '/' is added when missing; empty is an error). Throws EArchiveDbOpenError.
void OpenArchiveDatabase(const QString& aDataPath);
// Frees the process-wide client (a no-op when none is open). Call after every user has stopped.
void CloseArchiveDatabase();
// The process-wide client, or null when none is open.
std::shared_ptr<TArchiveClientDB> GlobalArchiveClient();

class TArchiveClientDB {
 public:
  ~TArchiveClientDB();
  TArchiveClientDB(const TArchiveClientDB&) = delete;
  TArchiveClientDB& operator=(const TArchiveClientDB&) = delete;

  const QString& FileName() const { return fFileName; }

  // What a list read from the archive depends on: it differs after any write through this client,
  // after any write by another connection or program, and for another database opened. A list
  // read again with the same version gives the same rows.
  struct TDataVersion {
    std::uint64_t Client = 0;
    std::int64_t Changes = 0;
    std::int64_t Others = 0;
    bool operator==(const TDataVersion&) const = default;
  };
  static TDataVersion DataVersion();

  // --- Bracket of a run of writes. Each write takes effect when it is made; when
  // EndBatchUpdateDb returns, every write of the run is on disk.
  static void StartBatchUpdateDb();
  static void EndBatchUpdateDb();

  // --- Study list.
  // Every record that has a study row, newest registration first. aPath (a folder) keeps the
  // records whose file lies in it or below (exact, case-sensitive); aFilter keeps the records whose
  // patient, doctor or organisation contains it in any letter case, or whose recorder model or
  // number contains it (ASCII letters without case). Empty arguments restrict nothing.
  static std::vector<TRecordListRow> GetRecordList(const QString& aPath, const QString& aFilter);
  // The same rows handed to aRow one by one, in order; aRow may take the row's texts. Rows with
  // the same patient, doctor, organisation or recorder share one copy of its text.
  static void GetRecordList(const QString& aPath, const QString& aFilter,
                            const std::function<void(TRecordListRow&)>& aRow);
  // The statement of the record list, with the folder range (?1, ?2) and the search (?3, ?4).
  static std::string RecordListSql(bool aByPath, bool aByFilter);
  // Records not notified yet and registered strictly later than now minus 168 hours (local
  // wall-clock time), in row-id order. The second form takes "now" from the caller.
  static std::vector<TRecord> GetNotNotifiedRecord();
  static std::vector<TRecord> GetNotNotifiedRecord(const QDateTime& aNow);
  static void SetRecordNew(TID aRecord, bool aNew);
  static void SetRecordImportant(TID aRecord, bool aImportant);
  // Marks the first not-notified record with that decimal record number; nothing when none (or
  // when aRecordNo is not a number).
  static void SetRecordNotified(const QString& aRecordNo);

  // --- Messages.
  // Deletes the record's draft; False when it has none.
  static bool DeleteMessage(TID aRecord);
  // Writes the record's draft (adding it when the record has none; True then). With aDraft False
  // the draft becomes a sent message.
  static bool UpdateMessage(TID aRecord, std::uint64_t aRecordNo, const QString& aMsgN, const QString& aText,
                            const QString& aFrom, const QString& aTo, bool aDraft);
  // Marks the first message with that record number and message number as received at aTime;
  // False when there is none.
  static bool UpdateMessageReceived(std::uint64_t aRecordNo, const QString& aMsgN, const QDateTime& aTime);
  static std::vector<TMessageRec> GetMessages(TID aRecord);

  // --- Patients.
  // Patients whose name contains aFilter (ASCII letters without case, other letters exactly; "%"
  // and "_" are plain characters), in row-id order.
  static std::vector<TPatient> GetPatients(const QString& aFilter);
  static std::vector<TPatient> GetPatient(const QString& aName);
  static std::optional<TPatient> GetPatient(TID Id);
  // Stores the ten card columns of patient Id (Doctor, Uri, Extra and Status keep their values).
  // With Id 0, or an Id whose row is gone, adds a row, writes its id into Id and returns True.
  static bool UpdatePatient(TID& Id, const QString& Name, std::int32_t Gender, const QDate& Birthdate,
                            std::int32_t Height, std::int32_t Weight, const QString& IdCode, const QString& Note,
                            const QString& Address, const QString& Telephone, const QString& Email);
  // Deletes the patient; its studies stay and lose their patient link. False when there was none.
  static bool DeletePatient(TID Id);

  // --- Doctors.
  static std::vector<TDoctor> GetDoctors(const QString& aFilter);  // aFilter is not applied
  static std::optional<TDoctor> GetDoctor(TID Id);
  static bool UpdateDoctor(TID Id, const QString& Organization, const QString& Name, const QString& Address,
                           const QString& Telephone, const QString& Email, const QString& Url);
  static bool DeleteDoctor(TID Id);

  // --- Plain row operations and lookups of the folder import.
  // Add() inserts every column and sets aRow.ID to the new id, which it also returns.
  static TID Add(TDoctor& aRow);
  static TID Add(TPatient& aRow);
  static TID Add(TInv& aRow);
  static TID Add(TRecord& aRow);
  static TID Add(TMessageRec& aRow);
  template <class T>
  static std::optional<T> Retrieve(TID aId);
  template <class T>
  static std::vector<T> RetrieveAll();  // in row-id order
  template <class T>
  static bool Delete(TID aId);  // False when there was no such row

  // What a rescan compares with the files it finds: every Record row's id, file name (UTF-8), size
  // and last write (wall-clock seconds, see ArchiveDateText; none when the text is not one that
  // DateTimeText writes), in row-id order. The names lie one after another in one text.
  struct TRecordFile {
    TID ID = 0;
    std::uint32_t NameStart = 0;
    std::uint32_t NameLength = 0;
    std::int64_t RecSize = 0;
    std::optional<std::int64_t> Received;
  };
  struct TRecordFiles {
    std::string Names;
    std::vector<TRecordFile> Rows;
    std::string_view Name(std::size_t aRow) const {
      return std::string_view(Names).substr(Rows[aRow].NameStart, Rows[aRow].NameLength);
    }
  };
  static TRecordFiles GetRecordFiles();
  // Stores what a recording's file says into its row aRow.ID: the header's values, the file's
  // size and last write and Loaded. Inv, FileName, RecN and what the station keeps of its own
  // (New, Notified, Mark, Status, Sent) stay.
  static void UpdateRecordFile(const TRecord& aRow);
  // Gives study aInv these doctor and patient rows.
  static void SetStudyPeople(TID aInv, TID aDoctor, TID aPatient);

  static std::optional<TRecord> FindRecordByRecN(std::uint64_t aRecN);
  static std::optional<TRecord> FindRecordByFileName(const QString& aFileName);  // exact
  static void SetRecordLoaded(TID aRecord, bool aLoaded);
  static bool DeleteRecordByFileName(const QString& aFileName);
  static bool RenameRecordFile(const QString& aOldName, const QString& aNewName);
  // Gives record aRecord the message rows of record number aRecN whose record row is gone (a
  // recording imported again after its row was removed). Returns how many rows it took.
  static int AdoptMessages(TID aRecord, std::uint64_t aRecN);
  // The import's lookups, which read only what it needs: the id and Loaded of the first row with
  // that record number, and the ids FindDoctor and FindPatient would give.
  static std::optional<std::pair<TID, bool>> FindRecordLoaded(std::uint64_t aRecN);
  static std::optional<TID> FindDoctorId(const QString& aDoctorName, const QString& aOrganization);
  static std::optional<TID> FindPatientId(const QString& aName, const QDate& aBirthdate);
  // Doctor with that name and organisation (ASCII letters without case), the first by id.
  static std::optional<TDoctor> FindDoctor(const QString& aDoctorName, const QString& aOrganization);
  // Patient with that name (ASCII letters without case) and birth date, the first by id.
  static std::optional<TPatient> FindPatient(const QString& aName, const QDate& aBirthdate);

  // Runs aWork as one transaction: every operation it makes (from this thread) commits together
  // or, when aWork throws, not at all. Other threads wait until it ends. Nested calls join.
  static void Transaction(const std::function<void()>& aWork);

 private:
  friend void OpenArchiveDatabase(const QString& aDataPath);
  explicit TArchiveClientDB(const QString& aFileName);

  QString fFileName;
  std::uint64_t fSerial = 0;  // which client of the process this is (counted from 1)
  std::unique_ptr<TArchiveConnection> fDb;
  std::recursive_mutex fLock;
  int fTransactionDepth = 0;
};

}  // namespace vl
