#include "station/archive/ArchiveClientDB.h"

#include <sqlite3.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <QByteArray>

#include "foundation/PosixFile.h"
#include "station/archive/ArchiveDateText.h"
#include "station/archive/ArchiveRows.h"
#include "station/archive/ArchiveSchema.h"
#include "station/archive/ArchiveStatement.h"

namespace vl {

// ---------------------------------------------------------------------------------------------
// Opening

namespace {

// Opens aFileName, creating it when missing. The file is created here rather than by SQLite so
// that it is private (0600) from its first moment; SQLite gives its journal, WAL and
// shared-memory files the same mode.
std::unique_ptr<TArchiveConnection> OpenConnection(const QString& aFileName) {
  const QByteArray path = aFileName.toUtf8();
  // Closed before SQLite opens the file: closing any descriptor of a file drops the process's
  // locks on it, SQLite's among them.
  const int createError = [&] {
    const TFd created(::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return created.Valid() ? 0 : errno;
  }();

  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.constData(), &handle,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto db = std::make_unique<TArchiveConnection>(handle);  // closes the handle on every path
  if (rc != SQLITE_OK) {
    std::string reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    // A file that could not be created fails for the reason its creation gave: SQLite's own
    // attempt ends with a read-only open, whose error says only that the file does not exist.
    if (createError != 0 && createError != EEXIST)
      reason += std::string(" (cannot create the file: ") + std::strerror(createError) + ")";
    else if (const int sysErr = handle ? sqlite3_system_errno(handle) : 0; sysErr != 0)
      reason += std::string(" (") + std::strerror(sysErr) + ")";
    throw EArchiveDbOpenError(aFileName, reason, rc);
  }
  if (sqlite3_db_readonly(handle, "main") == 1)
    throw EArchiveDbOpenError(aFileName, "attempt to write a readonly database", SQLITE_READONLY);
  return db;
}

void Configure(TArchiveConnection& aDb) {
  sqlite3_busy_timeout(aDb.Handle(), 5000);
  // The first statement reads the file header: a file that is not a database fails here.
  aDb.Exec("PRAGMA cache_size = 10000");
  // Pages are read through a memory map of the file rather than copied by a read call each: the
  // first refill of a large list after the start reads most of the file, and that way costs no
  // system call per page and no cache memory to fill.
  aDb.Exec("PRAGMA mmap_size = " + std::to_string(cArchiveMmapSize));
  aDb.Exec("SELECT COUNT(*) FROM sqlite_master");
  aDb.Exec("PRAGMA journal_mode = WAL");
  aDb.Exec("PRAGMA synchronous = NORMAL");
  RegisterUpperU(aDb);
}

}  // namespace

TArchiveClientDB::TArchiveClientDB(const QString& aFileName) : fFileName(aFileName) {
  static std::atomic<std::uint64_t> serial{0};
  fSerial = ++serial;
  fDb = OpenConnection(aFileName);
  try {
    Configure(*fDb);
    EnsureArchiveSchema(*fDb);
  } catch (const EArchiveDbError& e) {
    std::string reason = e.what();
    const std::string prefix = "archive database: ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    throw EArchiveDbOpenError(aFileName, reason, e.SqliteCode());
  }
}

TArchiveClientDB::~TArchiveClientDB() = default;

// ---------------------------------------------------------------------------------------------
// The process-wide client

namespace {

struct TGlobal {
  std::mutex Lock;
  std::shared_ptr<TArchiveClientDB> Client;
};

// Never destroyed itself, so that a Close from any exit path finds it; the client it holds is
// freed at exit by a handler that the first open registers (it runs before the destructors of
// statics made earlier, which may still close the database themselves).
TGlobal& Global() {
  static TGlobal* g = new TGlobal;
  return *g;
}

std::shared_ptr<TArchiveClientDB> NeedClient() {
  auto client = GlobalArchiveClient();
  if (!client) throw EArchiveDbError("The archive database is not open");
  return client;
}

}  // namespace

void OpenArchiveDatabase(const QString& aDataPath) {
  // Without a data folder the file would land in whatever the current folder happens to be.
  if (aDataPath.isEmpty())
    throw EArchiveDbOpenError(QString::fromLatin1(cArchiveDbFileName), "no data folder was found");
  QString path = aDataPath;
  if (!path.endsWith(u'/')) path += u'/';
  std::shared_ptr<TArchiveClientDB> client(new TArchiveClientDB(path + QString::fromLatin1(cArchiveDbFileName)));
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(&CloseArchiveDatabase); });
  std::shared_ptr<TArchiveClientDB> previous;
  {
    std::lock_guard lock(Global().Lock);
    previous = std::exchange(Global().Client, std::move(client));
  }
}

void CloseArchiveDatabase() {
  std::shared_ptr<TArchiveClientDB> previous;
  {
    std::lock_guard lock(Global().Lock);
    previous = std::move(Global().Client);
  }
  // The connection closes when the last running operation lets go of it.
}

std::shared_ptr<TArchiveClientDB> GlobalArchiveClient() {
  std::lock_guard lock(Global().Lock);
  return Global().Client;
}

// Starts one operation: holds the client (a Close meanwhile does not free it) and its lock until
// the operation returns, so that operations never interleave, and names its connection "db".
#define VL_ARCHIVE_OP                             \
  const auto client = NeedClient();               \
  std::lock_guard operationLock(client->fLock); \
  TArchiveConnection& db = *client->fDb

// ---------------------------------------------------------------------------------------------
// Bracket and transactions

void TArchiveClientDB::StartBatchUpdateDb() {
  // Writes take effect one by one; the bracket only needs its end (see EndBatchUpdateDb).
  NeedClient();
}

void TArchiveClientDB::EndBatchUpdateDb() {
  VL_ARCHIVE_OP;
  if (client->fTransactionDepth > 0) return;  // the transaction's commit stores the run
  // Commits reach the write-ahead log at once (visible to every thread); a checkpoint syncs it,
  // so the whole run is on disk when the bracket closes.
  const int rc = sqlite3_wal_checkpoint_v2(db.Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) db.Fail(rc, "checkpoint");
}

void TArchiveClientDB::Transaction(const std::function<void()>& aWork) {
  VL_ARCHIVE_OP;
  int& depth = client->fTransactionDepth;
  if (depth == 0) db.Exec("BEGIN IMMEDIATE");
  ++depth;
  try {
    aWork();
  } catch (...) {
    if (--depth == 0) db.ExecQuietly("ROLLBACK");
    throw;
  }
  if (--depth == 0) {
    try {
      db.Exec("COMMIT");
    } catch (...) {
      db.ExecQuietly("ROLLBACK");
      throw;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Study list

TArchiveClientDB::TDataVersion TArchiveClientDB::DataVersion() {
  VL_ARCHIVE_OP;
  TDataVersion v;
  v.Client = client->fSerial;
  v.Changes = sqlite3_total_changes64(db.Handle());
  TStatement st(db, "PRAGMA data_version");
  if (st.Step()) v.Others = st.Int64(0);
  return v;
}

std::string TArchiveClientDB::RecordListSql(bool aByPath, bool aByFilter) {
  std::string sql =
      "SELECT R.ID, R.Registration, R.Sent, R.Received, R.Mark, R.FileName, R.RecN, R.CableCode, "
      "R.StartCode, R.\"New\", R.Duration, R.Priority, R.RecorderModel, R.RecorderNo, R.Loaded, "
      "P.Name, D.DoctorName, D.Organization, "
      "(SELECT MAX(M.Draft) FROM MessageRec M WHERE M.Rec = R.ID), "
      "P.ID, D.ID "
      "FROM Record R JOIN Inv I ON I.ID = R.Inv "
      "LEFT JOIN Patient P ON P.ID = I.Patient "
      "LEFT JOIN Doctor D ON D.ID = I.Doctor";
  // The folder restriction is a byte range: every path that begins with "<folder>/" sorts at or
  // after it and before "<folder>0" ('0' follows '/'), and nothing else does. No pattern
  // characters are involved, so "_" and "%" in a folder name stand for themselves.
  if (aByPath) sql += " WHERE R.FileName COLLATE BINARY >= ?1 AND R.FileName COLLATE BINARY < ?2";
  if (aByFilter)
    sql += std::string(aByPath ? " AND" : " WHERE") +
           " (UpperU(P.Name) LIKE ?3 OR UpperU(D.DoctorName) LIKE ?3 OR UpperU(D.Organization) LIKE ?3"
           " OR R.RecorderModel LIKE ?4 OR R.RecorderNo LIKE ?4)";
  return sql + " ORDER BY R.Registration DESC, R.ID DESC";
}

namespace {

// The texts of a list's rows that repeat, made once and shared by the rows that carry them.
//
// By the id of the row they come from (a patient's name, a doctor's name and organisation): the
// list holds each only once, however many studies name that patient.
class TTextsById {
 public:
  // The text of row aId, read by aRead() the first time it is asked for. Id 0 (none) is not kept.
  template <class F>
  const QString& Of(TID aId, F&& aRead) {
    if (aId <= 0) return fNone = aRead();
    if (aId < cDirect) {
      const auto at = static_cast<std::size_t>(aId);
      if (at >= fDirect.size()) {
        fDirect.resize(std::max(at + 1, fDirect.size() * 2));
        fKnown.resize(fDirect.size(), 0);
      }
      if (!fKnown[at]) {
        fDirect[at] = aRead();
        fKnown[at] = 1;
      }
      return fDirect[at];
    }
    const auto found = fOther.find(aId);
    return found != fOther.end() ? found->second : fOther.emplace(aId, aRead()).first->second;
  }

 private:
  static constexpr TID cDirect = 1 << 22;  // ids below it are looked up in a plain array
  std::vector<QString> fDirect;
  std::vector<char> fKnown;
  std::unordered_map<TID, QString> fOther;
  QString fNone;
};

// By the text itself, for the few recorder models: a small table of the texts seen last, each
// slot chosen by the text's hash; a text that meets another in its slot takes the slot over.
class TRecentTexts {
 public:
  const QString& Of(std::string_view aUtf8) {
    TSlot& slot = fSlots[std::hash<std::string_view>{}(aUtf8) % fSlots.size()];
    if (!slot.Used || slot.Key != aUtf8) {
      slot.Key.assign(aUtf8);
      slot.Text = QString::fromUtf8(aUtf8.data(), static_cast<qsizetype>(aUtf8.size()));
      slot.Used = true;
    }
    return slot.Text;
  }

 private:
  struct TSlot {
    std::string Key;
    QString Text;
    bool Used = false;
  };
  std::array<TSlot, 64> fSlots;
};

}  // namespace

std::vector<TRecordListRow> TArchiveClientDB::GetRecordList(const QString& aPath, const QString& aFilter) {
  std::vector<TRecordListRow> rows;
  GetRecordList(aPath, aFilter, [&](TRecordListRow& aRow) { rows.push_back(std::move(aRow)); });
  return rows;
}

void TArchiveClientDB::GetRecordList(const QString& aPath, const QString& aFilter,
                                     const std::function<void(TRecordListRow&)>& aRow) {
  const bool byPath = !aPath.isEmpty();
  const bool byFilter = !aFilter.isEmpty();
  const std::string sql = RecordListSql(byPath, byFilter);
  VL_ARCHIVE_OP;
  TStatement st(db, sql);
  if (byPath) {
    QByteArray low = aPath.toUtf8();
    if (!low.endsWith('/')) low += '/';
    QByteArray high = low;
    high[high.size() - 1] = '0';
    st.BindUtf8(1, std::string_view(low.constData(), static_cast<std::size_t>(low.size())));
    st.BindUtf8(2, std::string_view(high.constData(), static_cast<std::size_t>(high.size())));
  }
  if (byFilter) {
    st.Bind(3, QStringLiteral("%") + UpperU(aFilter) + QStringLiteral("%"));
    st.Bind(4, QStringLiteral("%") + aFilter + QStringLiteral("%"));
  }
  TTextsById names, doctors, organizations;
  TRecentTexts models;
  TRecordListRow r;
  while (st.Step()) {
    st.Read(0, r.ID);
    st.Read(1, r.Registration);
    st.Read(2, r.Sent);
    st.Read(3, r.Received);
    st.Read(4, r.Mark);
    st.Read(5, r.FileName);
    st.Read(6, r.RecN);
    st.Read(7, r.CableCode);
    st.Read(8, r.StartCode);
    st.Read(9, r.New);
    st.Read(10, r.Duration);
    st.Read(11, r.Priority);
    r.RecorderModel = models.Of(st.Utf8(12));
    st.Read(13, r.RecorderNo);
    st.Read(14, r.Loaded);
    const TID patient = st.Int64(19);
    const TID doctor = st.Int64(20);
    r.Name = names.Of(patient, [&] { return st.Text(15); });
    r.DoctorName = doctors.Of(doctor, [&] { return st.Text(16); });
    r.Organization = organizations.Of(doctor, [&] { return st.Text(17); });
    r.HasMessage = !st.IsNull(18);
    r.Draft = r.HasMessage && st.Int64(18) != 0;
    aRow(r);
  }
}

std::vector<TRecord> TArchiveClientDB::GetNotNotifiedRecord() {
  return GetNotNotifiedRecord(QDateTime::currentDateTime());
}

std::vector<TRecord> TArchiveClientDB::GetNotNotifiedRecord(const QDateTime& aNow) {
  // 168 hours back on the wall clock, the way registration times are stored. Built as text: the
  // same clock time a week ago may lie in an hour that daylight saving skipped.
  const QDateTime now = AsLocalWallClock(aNow.isValid() ? aNow : QDateTime::currentDateTime());
  const QString cutOff = WallClockText(now.date().addDays(-7), now.time(), true);
  VL_ARCHIVE_OP;
  return SelectRows<TRecord>(db, " WHERE Notified = 0 AND julianday(Registration) > julianday(?) ORDER BY ID",
                             cutOff);
}

void TArchiveClientDB::SetRecordNew(TID aRecord, bool aNew) {
  VL_ARCHIVE_OP;
  RunBound(db, "UPDATE Record SET \"New\" = ? WHERE ID = ?", aNew, aRecord);
}

void TArchiveClientDB::SetRecordImportant(TID aRecord, bool aImportant) {
  VL_ARCHIVE_OP;
  RunBound(db,
           aImportant ? "UPDATE Record SET Mark = Mark | 1 WHERE ID = ?"
                      : "UPDATE Record SET Mark = Mark & ~1 WHERE ID = ?",
           aRecord);
}

void TArchiveClientDB::SetRecordNotified(const QString& aRecordNo) {
  bool ok = false;
  const std::uint64_t recN = aRecordNo.trimmed().toULongLong(&ok);
  if (!ok) {
    NeedClient();
    return;
  }
  VL_ARCHIVE_OP;
  RunBound(db,
           "UPDATE Record SET Notified = 1 WHERE ID = "
           "(SELECT ID FROM Record WHERE RecN = ? AND Notified = 0 ORDER BY ID LIMIT 1)",
           recN);
}

void TArchiveClientDB::SetRecordLoaded(TID aRecord, bool aLoaded) {
  VL_ARCHIVE_OP;
  RunBound(db, "UPDATE Record SET Loaded = ? WHERE ID = ?", aLoaded, aRecord);
}

// ---------------------------------------------------------------------------------------------
// Messages

bool TArchiveClientDB::DeleteMessage(TID aRecord) {
  VL_ARCHIVE_OP;
  // One draft per record is the rule; should a file hold more, they all go with the emptied box.
  return RunBound(db, "DELETE FROM MessageRec WHERE Rec = ? AND Draft <> 0", aRecord) > 0;
}

bool TArchiveClientDB::UpdateMessage(TID aRecord, std::uint64_t aRecordNo, const QString& aMsgN,
                                     const QString& aText, const QString& aFrom, const QString& aTo, bool aDraft) {
  VL_ARCHIVE_OP;
  std::optional<TID> draft;
  {
    TStatement st(db, "SELECT ID FROM MessageRec WHERE Rec = ? AND Draft <> 0 ORDER BY ID LIMIT 1");
    st.Bind(1, aRecord);
    if (st.Step()) draft = st.Int64(0);
  }
  const QDateTime now = QDateTime::currentDateTime();
  if (draft) {
    // Only the columns the message owns: a receipt stored meanwhile keeps its mark.
    RunBound(db,
             "UPDATE MessageRec SET Text = ?, Own = 1, MessageNo = ?, Rec = ?, RecN = ?, \"Time\" = ?, "
             "MessageFrom = ?, MessageTo = ?, Draft = ? WHERE ID = ?",
             aText, aMsgN, aRecord, aRecordNo, now, aFrom, aTo, aDraft, *draft);
    return false;
  }
  TMessageRec row;
  row.Rec = aRecord;
  row.RecN = aRecordNo;
  row.MessageNo = aMsgN;
  row.Text = aText;
  row.MessageFrom = aFrom;
  row.MessageTo = aTo;
  row.Own = true;
  row.Draft = aDraft;
  row.Time = now;
  InsertRow(db, row);
  return true;
}

bool TArchiveClientDB::UpdateMessageReceived(std::uint64_t aRecordNo, const QString& aMsgN, const QDateTime& aTime) {
  // A message without a number was never sent, so no receipt can name it.
  if (aMsgN.isEmpty()) {
    NeedClient();
    return false;
  }
  VL_ARCHIVE_OP;
  // Two columns, nothing else: the message's draft state and text stay as they are.
  return RunBound(db,
                  "UPDATE MessageRec SET ReceivedTime = ?, Received = 1 WHERE ID = "
                  "(SELECT ID FROM MessageRec WHERE RecN = ? AND MessageNo = ? ORDER BY ID LIMIT 1)",
                  aTime, aRecordNo, aMsgN) > 0;
}

std::vector<TMessageRec> TArchiveClientDB::GetMessages(TID aRecord) {
  VL_ARCHIVE_OP;
  return SelectRows<TMessageRec>(db, " WHERE Rec = ? ORDER BY ID", aRecord);
}

// ---------------------------------------------------------------------------------------------
// Patients and doctors

namespace {

// A LIKE pattern (escape character: the backslash) that matches every text containing aText: the pattern
// characters "%" and "_" and the escape character itself stand for themselves.
QString ContainsPattern(const QString& aText) {
  QString pattern;
  pattern.reserve(aText.size() * 2 + 2);
  pattern += u'%';
  for (const QChar c : aText) {
    if (c == u'%' || c == u'_' || c == u'\\') pattern += u'\\';
    pattern += c;
  }
  pattern += u'%';
  return pattern;
}

}  // namespace

std::vector<TPatient> TArchiveClientDB::GetPatients(const QString& aFilter) {
  VL_ARCHIVE_OP;
  return SelectRows<TPatient>(db, " WHERE Name LIKE ? ESCAPE '\\' ORDER BY ID", ContainsPattern(aFilter));
}

std::vector<TPatient> TArchiveClientDB::GetPatient(const QString& aName) {
  VL_ARCHIVE_OP;
  return SelectRows<TPatient>(db, " WHERE Name = ? ORDER BY ID", aName);
}

std::optional<TPatient> TArchiveClientDB::GetPatient(TID Id) { return Retrieve<TPatient>(Id); }

bool TArchiveClientDB::UpdatePatient(TID& Id, const QString& Name, std::int32_t Gender, const QDate& Birthdate,
                                     std::int32_t Height, std::int32_t Weight, const QString& IdCode,
                                     const QString& Note, const QString& Address, const QString& Telephone,
                                     const QString& Email) {
  VL_ARCHIVE_OP;
  if (Id != 0 && RunBound(db,
                          "UPDATE Patient SET Name = ?, Gender = ?, Birthdate = ?, Height = ?, Weight = ?, "
                          "IdCode = ?, Note = ?, Address = ?, Telephone = ?, Email = ? WHERE ID = ?",
                          Name, Gender, Birthdate, Height, Weight, IdCode, Note, Address, Telephone, Email, Id) > 0)
    return false;
  TPatient row;
  row.Name = Name;
  row.Gender = Gender;
  row.Birthdate = Birthdate;
  row.Height = Height;
  row.Weight = Weight;
  row.IdCode = IdCode;
  row.Note = Note;
  row.Address = Address;
  row.Telephone = Telephone;
  row.Email = Email;
  Id = InsertRow(db, row);
  return true;
}

bool TArchiveClientDB::DeletePatient(TID Id) {
  // The patient's studies stay and name no patient, never one that is gone.
  bool deleted = false;
  Transaction([&] {
    VL_ARCHIVE_OP;
    RunBound(db, "UPDATE Inv SET Patient = 0 WHERE Patient = ?", Id);
    deleted = RunBound(db, "DELETE FROM Patient WHERE ID = ?", Id) > 0;
  });
  return deleted;
}

std::vector<TDoctor> TArchiveClientDB::GetDoctors(const QString& /*aFilter*/) { return RetrieveAll<TDoctor>(); }

std::optional<TDoctor> TArchiveClientDB::GetDoctor(TID Id) { return Retrieve<TDoctor>(Id); }

bool TArchiveClientDB::UpdateDoctor(TID Id, const QString& Organization, const QString& Name, const QString& Address,
                                    const QString& Telephone, const QString& Email, const QString& Url) {
  VL_ARCHIVE_OP;
  if (Id != 0 && RunBound(db,
                          "UPDATE Doctor SET Organization = ?, DoctorName = ?, Address = ?, Telephone = ?, "
                          "Email = ?, Url = ? WHERE ID = ?",
                          Organization, Name, Address, Telephone, Email, Url, Id) > 0)
    return false;
  TDoctor row;
  row.Organization = Organization;
  row.DoctorName = Name;
  row.Address = Address;
  row.Telephone = Telephone;
  row.Email = Email;
  row.Url = Url;
  InsertRow(db, row);
  return true;
}

bool TArchiveClientDB::DeleteDoctor(TID Id) { return Delete<TDoctor>(Id); }

// ---------------------------------------------------------------------------------------------
// Plain row operations and lookups

template <class T>
std::optional<T> TArchiveClientDB::Retrieve(TID aId) {
  VL_ARCHIVE_OP;
  return SelectFirst<T>(db, " WHERE ID = ?", aId);
}

template <class T>
std::vector<T> TArchiveClientDB::RetrieveAll() {
  VL_ARCHIVE_OP;
  return SelectRows<T>(db, " ORDER BY ID");
}

template <class T>
bool TArchiveClientDB::Delete(TID aId) {
  VL_ARCHIVE_OP;
  return RunBound(db, "DELETE FROM " + QuoteId(T::TableName) + " WHERE ID = ?", aId) > 0;
}

// Add() of each row class and the row templates made for it.
#define VL_ARCHIVE_ROW_OPS(T)                                   \
  TID TArchiveClientDB::Add(T& aRow) {                          \
    VL_ARCHIVE_OP;                                              \
    return InsertRow(db, aRow);                                 \
  }                                                             \
  template std::optional<T> TArchiveClientDB::Retrieve<T>(TID); \
  template std::vector<T> TArchiveClientDB::RetrieveAll<T>();   \
  template bool TArchiveClientDB::Delete<T>(TID);
VL_ARCHIVE_ROW_OPS(TDoctor)
VL_ARCHIVE_ROW_OPS(TPatient)
VL_ARCHIVE_ROW_OPS(TInv)
VL_ARCHIVE_ROW_OPS(TRecord)
VL_ARCHIVE_ROW_OPS(TMessageRec)
#undef VL_ARCHIVE_ROW_OPS

std::optional<TRecord> TArchiveClientDB::FindRecordByRecN(std::uint64_t aRecN) {
  VL_ARCHIVE_OP;
  return SelectFirst<TRecord>(db, " WHERE RecN = ? ORDER BY ID LIMIT 1", aRecN);
}

std::optional<TRecord> TArchiveClientDB::FindRecordByFileName(const QString& aFileName) {
  VL_ARCHIVE_OP;
  return SelectFirst<TRecord>(db, " WHERE FileName = ? COLLATE BINARY ORDER BY ID LIMIT 1", aFileName);
}

TArchiveClientDB::TRecordFiles TArchiveClientDB::GetRecordFiles() {
  VL_ARCHIVE_OP;
  TRecordFiles out;
  {
    // Room made once: grown step by step, the arrays of a large archive would be copied (and their
    // memory touched) several times over.
    TStatement count(db, "SELECT COUNT(*), TOTAL(LENGTH(CAST(FileName AS BLOB))) FROM Record");
    if (count.Step()) {
      out.Rows.reserve(static_cast<std::size_t>(count.Int64(0)));
      out.Names.reserve(static_cast<std::size_t>(count.Int64(1)));
    }
  }
  TStatement st(db, "SELECT ID, FileName, RecSize, Received FROM Record ORDER BY ID");
  while (st.Step()) {
    TRecordFile& f = out.Rows.emplace_back();
    f.ID = st.Int64(0);
    const std::string_view name = st.Utf8(1);
    f.NameStart = static_cast<std::uint32_t>(out.Names.size());
    f.NameLength = static_cast<std::uint32_t>(name.size());
    out.Names += name;
    f.RecSize = st.Int64(2);
    std::int64_t received = 0;
    if (WallClockSecondsOf(st.Utf8(3), received)) f.Received = received;
  }
  return out;
}

void TArchiveClientDB::UpdateRecordFile(const TRecord& aRow) {
  VL_ARCHIVE_OP;
  RunBound(db,
           "UPDATE Record SET Registration = ?, Duration = ?, RecSize = ?, RecorderModel = ?, RecorderNo = ?, "
           "SenderAddress = ?, Comment = ?, CableCode = ?, StartCode = ?, Loaded = ?, Priority = ?, Received = ? "
           "WHERE ID = ?",
           aRow.Registration, aRow.Duration, aRow.RecSize, aRow.RecorderModel, aRow.RecorderNo, aRow.SenderAddress,
           aRow.Comment, aRow.CableCode, aRow.StartCode, aRow.Loaded, aRow.Priority, aRow.Received, aRow.ID);
}

void TArchiveClientDB::SetStudyPeople(TID aInv, TID aDoctor, TID aPatient) {
  VL_ARCHIVE_OP;
  RunBound(db, "UPDATE Inv SET Doctor = ?, Patient = ? WHERE ID = ?", aDoctor, aPatient, aInv);
}

bool TArchiveClientDB::DeleteRecordByFileName(const QString& aFileName) {
  VL_ARCHIVE_OP;
  return RunBound(db,
                  "DELETE FROM Record WHERE ID = "
                  "(SELECT ID FROM Record WHERE FileName = ? COLLATE BINARY ORDER BY ID LIMIT 1)",
                  aFileName) > 0;
}

bool TArchiveClientDB::RenameRecordFile(const QString& aOldName, const QString& aNewName) {
  VL_ARCHIVE_OP;
  return RunBound(db,
                  "UPDATE Record SET FileName = ? WHERE ID = "
                  "(SELECT ID FROM Record WHERE FileName = ? COLLATE BINARY ORDER BY ID LIMIT 1)",
                  aNewName, aOldName) > 0;
}

int TArchiveClientDB::AdoptMessages(TID aRecord, std::uint64_t aRecN) {
  static const std::string sql =
      "UPDATE MessageRec SET Rec = ? WHERE RecN = ? AND Rec <> ? "
      "AND NOT EXISTS (SELECT 1 FROM Record R WHERE R.ID = MessageRec.Rec)";
  VL_ARCHIVE_OP;
  return RunBound(db, sql, aRecord, aRecN, aRecord);
}

namespace {

// The first column of the first row aSql gives with aValues bound, or none.
template <class... V>
std::optional<TID> FirstId(TArchiveConnection& aDb, const std::string& aSql, const V&... aValues) {
  TStatement st(aDb, aSql);
  st.BindAll(aValues...);
  if (!st.Step()) return std::nullopt;
  return st.Int64(0);
}

}  // namespace

std::optional<std::pair<TID, bool>> TArchiveClientDB::FindRecordLoaded(std::uint64_t aRecN) {
  static const std::string sql = "SELECT ID, Loaded FROM Record WHERE RecN = ? ORDER BY ID LIMIT 1";
  VL_ARCHIVE_OP;
  TStatement st(db, sql);
  st.Bind(1, aRecN);
  if (!st.Step()) return std::nullopt;
  return std::make_pair(st.Int64(0), st.Int64(1) != 0);
}

// The conditions below are those of FindDoctor and FindPatient.
std::optional<TID> TArchiveClientDB::FindDoctorId(const QString& aDoctorName, const QString& aOrganization) {
  static const std::string sql = "SELECT ID FROM Doctor WHERE DoctorName = ? AND Organization = ? ORDER BY ID LIMIT 1";
  VL_ARCHIVE_OP;
  return FirstId(db, sql, aDoctorName, aOrganization);
}

std::optional<TID> TArchiveClientDB::FindPatientId(const QString& aName, const QDate& aBirthdate) {
  static const std::string sql =
      "SELECT ID FROM Patient WHERE Name = ? AND IFNULL(date(Birthdate), '') = ? ORDER BY ID LIMIT 1";
  VL_ARCHIVE_OP;
  return FirstId(db, sql, aName, aBirthdate);
}

std::optional<TDoctor> TArchiveClientDB::FindDoctor(const QString& aDoctorName, const QString& aOrganization) {
  VL_ARCHIVE_OP;
  return SelectFirst<TDoctor>(db, " WHERE DoctorName = ? AND Organization = ? ORDER BY ID LIMIT 1", aDoctorName,
                              aOrganization);
}

std::optional<TPatient> TArchiveClientDB::FindPatient(const QString& aName, const QDate& aBirthdate) {
  VL_ARCHIVE_OP;
  // Compared as dates: a stored birth date that carries a time of day still matches.
  return SelectFirst<TPatient>(db, " WHERE Name = ? AND IFNULL(date(Birthdate), '') = ? ORDER BY ID LIMIT 1", aName,
                               aBirthdate);
}

}  // namespace vl
