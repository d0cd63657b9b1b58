#include "station/archive/ArchiveClientDB.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <QByteArray>
#include <QTime>
#include <QTimeZone>

namespace vl {

// ---------------------------------------------------------------------------------------------
// Errors and the upper-case rule

EArchiveDbOpenError::EArchiveDbOpenError(const QString& aFileName, const std::string& aReason, int aSqliteCode)
    : EArchiveDbError("Cannot open the archive database \"" + aFileName.toStdString() + "\": " + aReason,
                      aSqliteCode),
      fFileName(aFileName) {}

std::string UpperUtf8(std::string_view aText) {
  const bool ascii = std::all_of(aText.begin(), aText.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    std::string out(aText);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // QString::toUpper applies the full Unicode case mapping (Cyrillic, Greek, "ß" -> "SS", ...).
  return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())).toUpper().toStdString();
}

QString UpperU(const QString& aText) {
  const QByteArray utf8 = aText.toUtf8();
  return QString::fromStdString(UpperUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

namespace {

void SqlUpperU(sqlite3_context* aContext, int /*aArgc*/, sqlite3_value** aArgv) {
  if (sqlite3_value_type(aArgv[0]) == SQLITE_NULL) {
    sqlite3_result_null(aContext);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(aArgv[0]));
  if (text == nullptr) {
    sqlite3_result_error_nomem(aContext);
    return;
  }
  const int bytes = sqlite3_value_bytes(aArgv[0]);
  const std::string upper = UpperUtf8(std::string_view(text, static_cast<std::size_t>(bytes)));
  sqlite3_result_text(aContext, upper.data(), static_cast<int>(upper.size()), SQLITE_TRANSIENT);
}

// ---------------------------------------------------------------------------------------------
// Date texts: ISO 8601, local wall-clock time without an offset.

QString DateText(const QDate& aDate) {
  if (!aDate.isValid()) return {};
  return QString::asprintf("%04d-%02d-%02d", aDate.year(), aDate.month(), aDate.day());
}


// Reads "yyyy-MM-dd" optionally followed by "T" or a blank and "HH:mm[:ss[.fff]]"; anything
// after that (an offset) is ignored. Anything else gives an invalid value.
bool ParseIsoText(const QString& aText, QDate& aDate, QTime& aTime) {
  const QString s = aText.trimmed();
  auto num = [&](int aPos, int aLen, int& aOut) {
    if (aPos + aLen > s.size()) return false;
    int v = 0;
    for (int i = aPos; i < aPos + aLen; ++i) {
      if (!s[i].isDigit()) return false;
      v = v * 10 + s[i].digitValue();
    }
    aOut = v;
    return true;
  };
  int y = 0, mo = 0, d = 0;
  if (!num(0, 4, y) || s.size() < 10 || s[4] != u'-' || !num(5, 2, mo) || s[7] != u'-' || !num(8, 2, d))
    return false;
  aDate = QDate(y, mo, d);
  if (!aDate.isValid()) return false;
  aTime = QTime(0, 0);
  if (s.size() > 10 && (s[10] == u'T' || s[10] == u' ')) {
    int h = 0, mi = 0, sec = 0, ms = 0;
    if (!num(11, 2, h) || s.size() < 16 || s[13] != u':' || !num(14, 2, mi)) return true;
    if (s.size() >= 19 && s[16] == u':') num(17, 2, sec);
    if (s.size() >= 21 && s[19] == u'.') {
      int digits = 0;
      for (int i = 20; i < s.size() && s[i].isDigit() && digits < 3; ++i, ++digits) ms = ms * 10 + s[i].digitValue();
      for (; digits < 3 && digits > 0; ++digits) ms *= 10;
    }
    const QTime t(h, mi, sec, ms);
    if (t.isValid()) aTime = t;
  }
  return true;
}

QDate ParseDate(const QString& aText) {
  QDate d;
  QTime t;
  return ParseIsoText(aText, d, t) ? d : QDate();
}

// The system's zone as Qt's own zone object: a date-time made in it is the same local time as
// one made with Qt::LocalTime, but costs no call of the C library's zone lookup (which checks the
// zone file on every call) and so keeps reading a list of many thousand rows quick.
const QTimeZone& LocalZone() {
  static const QTimeZone zone = QTimeZone::systemTimeZone();
  return zone;
}

QDateTime LocalDateTime(const QDate& aDate, const QTime& aTime) {
  return LocalZone().isValid() ? QDateTime(aDate, aTime, LocalZone()) : QDateTime(aDate, aTime, Qt::LocalTime);
}

// The offset from UTC at the start of a day, which a wall-clock time that the clock skipped on
// that day is given.
int MorningOffset(const QDate& aDate) {
  const QDateTime midnight = LocalDateTime(aDate, QTime(0, 0));
  return midnight.isValid() ? midnight.offsetFromUtc() : 0;
}

QDateTime ParseDateTime(const QString& aText) {
  QDate d;
  QTime t;
  if (!ParseIsoText(aText, d, t)) return {};
  QDateTime value = LocalDateTime(d, t);
  if (value.isValid()) return value;
  // A wall-clock time that the clock skipped (a recorder that does not follow daylight saving
  // started in the hour that was left out): keep the stored time with the offset of that morning.
  return QDateTime(d, t, Qt::OffsetFromUTC, MorningOffset(d));
}

// The columns hold local wall-clock time. A value in UTC, at a fixed offset or in another zone is
// turned into local time first, so it is stored as the moment it names. A skipped wall-clock time
// read back by ParseDateTime keeps its text.
QDateTime AsLocalWallClock(const QDateTime& aTime) {
  switch (aTime.timeSpec()) {
    case Qt::LocalTime:
      return aTime;
    case Qt::TimeZone:
      if (aTime.timeZone() == LocalZone()) return aTime;
      break;
    case Qt::OffsetFromUTC:
      if (!LocalDateTime(aTime.date(), aTime.time()).isValid() &&
          aTime.offsetFromUtc() == MorningOffset(aTime.date()))
        return aTime;
      break;
    case Qt::UTC:
      break;
  }
  return aTime.toLocalTime();
}

QString WallClockText(const QDate& aDate, const QTime& aTime, bool aMilliseconds) {
  QString s = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", aDate.year(), aDate.month(), aDate.day(),
                                aTime.hour(), aTime.minute(), aTime.second());
  if (aMilliseconds) s += QString::asprintf(".%03d", aTime.msec());
  return s;
}

QString DateTimeText(const QDateTime& aTime) {
  if (!aTime.isValid()) return {};
  const QDateTime local = AsLocalWallClock(aTime);
  return WallClockText(local.date(), local.time(), false);
}

std::string QuoteId(std::string_view aName) {
  std::string out = "\"";
  for (char c : aName) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statements

// One use of a prepared statement; resets it on destruction. Every value is bound, never pasted.
class TStatement {
 public:
  TStatement(TArchiveClientDB& aDb, std::string aSql) : fDb(aDb), fSql(std::move(aSql)) {
    fStmt = fDb.Acquire(fSql, fCached);
  }
  ~TStatement() { fDb.Release(fSql, fStmt, fCached); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void BindUtf8(int aIndex, std::string_view aText) {
    Check(sqlite3_bind_text(fStmt, aIndex, aText.data(), static_cast<int>(aText.size()), SQLITE_TRANSIENT));
  }
  void Bind(int aIndex, const QString& aValue) {
    const QByteArray utf8 = aValue.toUtf8();
    BindUtf8(aIndex, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
  }
  void Bind(int aIndex, std::int32_t aValue) { Check(sqlite3_bind_int(fStmt, aIndex, aValue)); }
  void Bind(int aIndex, std::int64_t aValue) { Check(sqlite3_bind_int64(fStmt, aIndex, aValue)); }
  // Unsigned 64-bit values keep their bit pattern in SQLite's signed integer.
  void Bind(int aIndex, std::uint64_t aValue) {
    Check(sqlite3_bind_int64(fStmt, aIndex, static_cast<sqlite3_int64>(aValue)));
  }
  void Bind(int aIndex, bool aValue) { Check(sqlite3_bind_int(fStmt, aIndex, aValue ? 1 : 0)); }
  void Bind(int aIndex, const QDate& aValue) { Bind(aIndex, DateText(aValue)); }
  void Bind(int aIndex, const QDateTime& aValue) { Bind(aIndex, DateTimeText(aValue)); }

  // True while a row is there; False when done. Errors raise EArchiveDbError.
  bool Step() {
    const int rc = sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fDb.Fail(rc, fSql);
  }
  // Runs to the end; returns the number of rows changed.
  int Run() {
    while (Step()) {
    }
    return sqlite3_changes(fDb.fDb);
  }
  TID LastInsertId() const { return sqlite3_last_insert_rowid(fDb.fDb); }

  bool IsNull(int aCol) const { return sqlite3_column_type(fStmt, aCol) == SQLITE_NULL; }
  std::int64_t Int64(int aCol) const { return sqlite3_column_int64(fStmt, aCol); }
  QString Text(int aCol) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(fStmt, aCol));
    const int n = sqlite3_column_bytes(fStmt, aCol);
    return p ? QString::fromUtf8(p, n) : QString();
  }
  void Read(int aCol, QString& aOut) const { aOut = Text(aCol); }
  void Read(int aCol, std::int32_t& aOut) const { aOut = sqlite3_column_int(fStmt, aCol); }
  void Read(int aCol, std::int64_t& aOut) const { aOut = Int64(aCol); }
  void Read(int aCol, std::uint64_t& aOut) const { aOut = static_cast<std::uint64_t>(Int64(aCol)); }
  void Read(int aCol, bool& aOut) const { aOut = Int64(aCol) != 0; }
  void Read(int aCol, QDate& aOut) const { aOut = ParseDate(Text(aCol)); }
  void Read(int aCol, QDateTime& aOut) const { aOut = ParseDateTime(Text(aCol)); }

 private:
  void Check(int aRc) {
    if (aRc != SQLITE_OK) fDb.Fail(aRc, fSql);
  }

  TArchiveClientDB& fDb;
  std::string fSql;
  sqlite3_stmt* fStmt = nullptr;
  bool fCached = false;
};

sqlite3_stmt* TArchiveClientDB::Acquire(const std::string& aSql, bool& aCached) {
  auto it = fStatements.find(aSql);
  if (it != fStatements.end() && !it->second.InUse) {
    it->second.InUse = true;
    aCached = true;
    return it->second.Stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  const unsigned flags = it == fStatements.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  const int rc = sqlite3_prepare_v3(fDb, aSql.c_str(), static_cast<int>(aSql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc, aSql);
  aCached = it == fStatements.end();
  if (aCached) fStatements.emplace(aSql, TCachedStatement{stmt, true});
  return stmt;
}

void TArchiveClientDB::Release(const std::string& aSql, sqlite3_stmt* aStmt, bool aCached) {
  if (!aCached) {
    sqlite3_finalize(aStmt);
    return;
  }
  sqlite3_reset(aStmt);
  sqlite3_clear_bindings(aStmt);
  auto it = fStatements.find(aSql);
  if (it != fStatements.end()) it->second.InUse = false;
}

void TArchiveClientDB::Exec(const std::string& aSql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(fDb, aSql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw EArchiveDbError("archive database: " + message + " [" + aSql + "]", rc);
  }
}

void TArchiveClientDB::Fail(int aCode, std::string_view aWhat) {
  const int code = sqlite3_extended_errcode(fDb);
  std::string message = "archive database: ";
  message += sqlite3_errmsg(fDb);
  message += " [";
  message += aWhat;
  message += "]";
  throw EArchiveDbError(message, code != 0 ? code : aCode);
}

// ---------------------------------------------------------------------------------------------
// Rows: columns, inserts, reads, all derived from each row class's column list.

namespace {

const char* ColumnDecl(const char* aTable, const char* aColumn, const QString*) {
  // File names compare exactly: Linux file systems tell letter cases apart.
  if (std::strcmp(aTable, "Record") == 0 && std::strcmp(aColumn, "FileName") == 0)
    return "TEXT COLLATE BINARY DEFAULT ''";
  // Other texts compare without regard to the case of ASCII letters.
  return "TEXT COLLATE NOCASE DEFAULT ''";
}
const char* ColumnDecl(const char*, const char*, const std::int32_t*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const std::int64_t*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const std::uint64_t*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const bool*) { return "INTEGER DEFAULT 0"; }
const char* ColumnDecl(const char*, const char*, const QDate*) { return "TEXT DEFAULT ''"; }
const char* ColumnDecl(const char*, const char*, const QDateTime*) { return "TEXT DEFAULT ''"; }

struct TColumnDef {
  std::string Name;
  std::string Decl;
};

template <class T>
std::vector<TColumnDef> ModelColumns() {
  std::vector<TColumnDef> out;
  const T row{};
  T::Columns(row, [&](const char* aName, const auto& aValue) {
    out.push_back({aName, ColumnDecl(T::TableName, aName, &aValue)});
  });
  return out;
}

template <class T>
std::string ColumnList(const char* aPrefix = "") {
  std::string out;
  for (const auto& c : ModelColumns<T>()) {
    if (!out.empty()) out += ", ";
    out += aPrefix;
    out += QuoteId(c.Name);
  }
  return out;
}

template <class T>
const std::string& SelectSql() {
  static const std::string sql = "SELECT ID, " + ColumnList<T>() + " FROM " + QuoteId(T::TableName);
  return sql;
}

template <class T>
const std::string& InsertSql() {
  static const std::string sql = [] {
    std::string values;
    const auto n = ModelColumns<T>().size();
    for (std::size_t i = 0; i < n; ++i) values += i ? ", ?" : "?";
    return "INSERT INTO " + QuoteId(T::TableName) + " (" + ColumnList<T>() + ") VALUES (" + values + ")";
  }();
  return sql;
}

template <class T>
T ReadRow(const TStatement& aStmt) {
  T row;
  row.ID = aStmt.Int64(0);
  int col = 1;
  T::Columns(row, [&](const char*, auto& aValue) { aStmt.Read(col++, aValue); });
  return row;
}

template <class T>
std::vector<T> ReadRows(TStatement& aStmt) {
  std::vector<T> rows;
  while (aStmt.Step()) rows.push_back(ReadRow<T>(aStmt));
  return rows;
}

template <class T>
std::optional<T> ReadFirst(TStatement& aStmt) {
  if (!aStmt.Step()) return std::nullopt;
  return ReadRow<T>(aStmt);
}

template <class T>
TID InsertRow(TArchiveClientDB& aDb, T& aRow) {
  TStatement st(aDb, InsertSql<T>());
  int index = 1;
  T::Columns(std::as_const(aRow), [&](const char*, const auto& aValue) { st.Bind(index++, aValue); });
  st.Run();
  aRow.ID = st.LastInsertId();
  return aRow.ID;
}

// Every reference column of the model, by the table it points to. A table's id sequence must
// stay above every id that a row still refers to, so that a new row never inherits the messages,
// studies or patients of a deleted one.
struct TReference {
  const char* Target;
  const char* Table;
  const char* Column;
};
constexpr TReference kReferences[] = {
    {"Doctor", "Patient", "Doctor"}, {"Doctor", "Inv", "Doctor"}, {"Patient", "Inv", "Patient"},
    {"Inv", "Record", "Inv"},        {"Record", "MessageRec", "Rec"},
};

// Indexes for the lookups and joins of the operations. The file-name index has an explicit
// collation so exact comparisons use it even in a file whose column was made without one.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS \"Patient_Doctor\" ON \"Patient\" (\"Doctor\")",
    "CREATE INDEX IF NOT EXISTS \"Patient_Name\" ON \"Patient\" (\"Name\")",
    "CREATE INDEX IF NOT EXISTS \"Doctor_DoctorName\" ON \"Doctor\" (\"DoctorName\")",
    "CREATE INDEX IF NOT EXISTS \"Inv_Patient\" ON \"Inv\" (\"Patient\")",
    "CREATE INDEX IF NOT EXISTS \"Inv_Doctor\" ON \"Inv\" (\"Doctor\")",
    "CREATE INDEX IF NOT EXISTS \"Record_Inv\" ON \"Record\" (\"Inv\")",
    "CREATE INDEX IF NOT EXISTS \"Record_FileName\" ON \"Record\" (\"FileName\" COLLATE BINARY)",
    "CREATE INDEX IF NOT EXISTS \"Record_RecN\" ON \"Record\" (\"RecN\")",
    "CREATE INDEX IF NOT EXISTS \"Record_Registration\" ON \"Record\" (\"Registration\")",
    "CREATE INDEX IF NOT EXISTS \"MessageRec_Rec\" ON \"MessageRec\" (\"Rec\", \"Draft\")",
    "CREATE INDEX IF NOT EXISTS \"MessageRec_RecN\" ON \"MessageRec\" (\"RecN\")",
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Opening, schema

TArchiveClientDB::TArchiveClientDB(const QString& aFileName) : fFileName(aFileName) {
  const QByteArray path = aFileName.toUtf8();
  // Create the file ourselves so that it is private from its first moment; SQLite gives its
  // journal, WAL and shared-memory files the same mode.
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);

  const int rc = sqlite3_open_v2(path.constData(), &fDb,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  try {
    if (rc != SQLITE_OK) {
      std::string reason = fDb ? sqlite3_errmsg(fDb) : sqlite3_errstr(rc);
      const int sysErr = fDb ? sqlite3_system_errno(fDb) : 0;
      if (sysErr != 0) reason += std::string(" (") + std::strerror(sysErr) + ")";
      throw EArchiveDbOpenError(aFileName, reason, rc);
    }
    sqlite3_extended_result_codes(fDb, 1);
    if (sqlite3_db_readonly(fDb, "main") == 1)
      throw EArchiveDbOpenError(aFileName, "attempt to write a readonly database", SQLITE_READONLY);
    Configure();
    EnsureSchema();
  } catch (const EArchiveDbOpenError&) {
    for (auto& [sql, st] : fStatements) sqlite3_finalize(st.Stmt);
    fStatements.clear();
    sqlite3_close_v2(fDb);
    fDb = nullptr;
    throw;
  } catch (const EArchiveDbError& e) {
    for (auto& [sql, st] : fStatements) sqlite3_finalize(st.Stmt);
    fStatements.clear();
    std::string reason = e.what();
    const std::string prefix = "archive database: ";
    if (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    sqlite3_close_v2(fDb);
    fDb = nullptr;
    throw EArchiveDbOpenError(aFileName, reason, e.SqliteCode());
  }
}

TArchiveClientDB::~TArchiveClientDB() {
  for (auto& [sql, st] : fStatements) sqlite3_finalize(st.Stmt);
  fStatements.clear();
  if (fDb) sqlite3_close_v2(fDb);
}

void TArchiveClientDB::Configure() {
  sqlite3_busy_timeout(fDb, 5000);
  // The first statement reads the file header: a file that is not a database fails here.
  Exec("PRAGMA cache_size = 10000");
  Exec("SELECT COUNT(*) FROM sqlite_master");
  Exec("PRAGMA journal_mode = WAL");
  Exec("PRAGMA synchronous = NORMAL");
  const int rc = sqlite3_create_function_v2(fDb, "UpperU", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            &SqlUpperU, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(rc, "UpperU");
}

template <class T>
bool TArchiveClientDB::EnsureTable() {
  const std::string table = T::TableName;
  const std::vector<TColumnDef> model = ModelColumns<T>();
  auto createSql = [&](const std::string& aName, const std::vector<std::string>& aExtra) {
    std::string sql = "CREATE TABLE " + QuoteId(aName) + " (ID INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& c : model) sql += ", " + QuoteId(c.Name) + " " + c.Decl;
    for (const auto& e : aExtra) sql += ", " + QuoteId(e);  // kept as they are, without a type
    return sql + ")";
  };

  std::optional<std::string> existing;
  {
    TStatement st(*this, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
    st.BindUtf8(1, table);
    if (st.Step()) existing = st.Text(0).toStdString();
  }
  if (!existing) {
    Exec(createSql(table, {}));
    return false;
  }

  std::vector<std::string> names;
  {
    TStatement st(*this, "SELECT name FROM pragma_table_info(?)");
    st.BindUtf8(1, table);
    while (st.Step()) names.push_back(st.Text(0).toStdString());
  }
  auto has = [&](std::string_view aName) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, aName); });
  };
  // A file of an older version: add what it lacks; existing rows take the column's default.
  for (const auto& c : model)
    if (!has(c.Name)) {
      Exec("ALTER TABLE " + QuoteId(table) + " ADD COLUMN " + QuoteId(c.Name) + " " + c.Decl);
      names.push_back(c.Name);
    }

  std::string upper = *existing;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper.find("AUTOINCREMENT") != std::string::npos) return false;

  // A table made without AUTOINCREMENT hands the id of a deleted newest row to the next insert.
  // Rebuild it with never-reused ids, keeping every row, id and column (also unknown ones).
  std::vector<std::string> extra;
  for (const auto& n : names) {
    const bool known = SameName(n, "ID") || std::any_of(model.begin(), model.end(), [&](const TColumnDef& c) {
                         return SameName(c.Name, n);
                       });
    if (!known) extra.push_back(n);
  }
  const std::string temp = table + "__upgrade";
  Exec("DROP TABLE IF EXISTS " + QuoteId(temp));
  Exec(createSql(temp, extra));
  std::string cols;
  for (const auto& c : model) cols += ", " + QuoteId(c.Name);
  for (const auto& e : extra) cols += ", " + QuoteId(e);
  const std::string sourceId = has("ID") ? "\"ID\"" : "rowid";
  Exec("INSERT INTO " + QuoteId(temp) + " (ID" + cols + ") SELECT " + sourceId + cols + " FROM " + QuoteId(table));
  Exec("DROP TABLE " + QuoteId(table));
  Exec("ALTER TABLE " + QuoteId(temp) + " RENAME TO " + QuoteId(table));
  return true;
}

void TArchiveClientDB::SeedSequences() {
  for (const char* target : {"Doctor", "Patient", "Inv", "Record", "MessageRec"}) {
    std::int64_t highest = 0;
    {
      TStatement st(*this, "SELECT MAX(ID) FROM " + QuoteId(target));
      if (st.Step()) highest = st.Int64(0);
    }
    for (const auto& ref : kReferences) {
      if (std::strcmp(ref.Target, target) != 0) continue;
      TStatement st(*this, "SELECT MAX(" + QuoteId(ref.Column) + ") FROM " + QuoteId(ref.Table));
      if (st.Step()) highest = std::max(highest, st.Int64(0));
    }
    std::optional<std::int64_t> seq;
    {
      TStatement st(*this, "SELECT seq FROM sqlite_sequence WHERE name = ?");
      st.BindUtf8(1, target);
      if (st.Step()) seq = st.Int64(0);
    }
    if (!seq) {
      TStatement st(*this, "INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)");
      st.BindUtf8(1, target);
      st.Bind(2, highest);
      st.Run();
    } else if (*seq < highest) {
      TStatement st(*this, "UPDATE sqlite_sequence SET seq = ? WHERE name = ?");
      st.Bind(1, highest);
      st.BindUtf8(2, target);
      st.Run();
    }
  }
}

void TArchiveClientDB::EnsureSchema() {
  Exec("BEGIN IMMEDIATE");
  try {
    EnsureTable<TDoctor>();
    EnsureTable<TPatient>();
    EnsureTable<TInv>();
    EnsureTable<TRecord>();
    EnsureTable<TMessageRec>();
    for (const char* sql : kIndexes) Exec(sql);
    SeedSequences();
    Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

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
    throw EArchiveDbOpenError(QString::fromLatin1(kArchiveDbFileName), "no data folder was found");
  QString path = aDataPath;
  if (!path.endsWith(u'/')) path += u'/';
  std::shared_ptr<TArchiveClientDB> client(new TArchiveClientDB(path + QString::fromLatin1(kArchiveDbFileName)));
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

// Runs aWork(db) under the client's lock: one operation, never interleaved with another.
#define VL_ARCHIVE_OP                \
  const auto client__ = NeedClient(); \
  std::lock_guard lock__(client__->fLock);  \
  TArchiveClientDB& db = *client__

// ---------------------------------------------------------------------------------------------
// Bracket and transactions

void TArchiveClientDB::StartBatchUpdateDb() {
  // Writes take effect one by one; the bracket only needs its end (see EndBatchUpdateDb).
  NeedClient();
}

void TArchiveClientDB::EndBatchUpdateDb() {
  VL_ARCHIVE_OP;
  if (db.fTransactionDepth > 0) return;  // the transaction's commit stores the run
  // Commits reach the write-ahead log at once (visible to every thread); a checkpoint syncs it,
  // so the whole run is on disk when the bracket closes.
  const int rc = sqlite3_wal_checkpoint_v2(db.fDb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) db.Fail(rc, "checkpoint");
}

void TArchiveClientDB::Transaction(const std::function<void()>& aWork) {
  VL_ARCHIVE_OP;
  if (db.fTransactionDepth == 0) db.Exec("BEGIN IMMEDIATE");
  ++db.fTransactionDepth;
  try {
    aWork();
  } catch (...) {
    if (--db.fTransactionDepth == 0) sqlite3_exec(db.fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  if (--db.fTransactionDepth == 0) {
    try {
      db.Exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db.fDb, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Study list

std::vector<TRecordListRow> TArchiveClientDB::GetRecordList(const QString& aPath, const QString& aFilter) {
  std::string sql =
      "SELECT R.ID, R.Registration, R.Sent, R.Received, R.Mark, R.FileName, R.RecN, R.CableCode, "
      "R.StartCode, R.\"New\", R.Duration, R.Priority, R.RecorderModel, R.RecorderNo, R.Loaded, "
      "P.Name, D.DoctorName, D.Organization, "
      "(SELECT MAX(M.Draft) FROM MessageRec M WHERE M.Rec = R.ID) "
      "FROM Record R JOIN Inv I ON I.ID = R.Inv "
      "LEFT JOIN Patient P ON P.ID = I.Patient "
      "LEFT JOIN Doctor D ON D.ID = I.Doctor";
  const bool byPath = !aPath.isEmpty();
  const bool byFilter = !aFilter.isEmpty();
  // The folder restriction is a byte range: every path that begins with "<folder>/" sorts at or
  // after it and before "<folder>0" ('0' follows '/'), and nothing else does. No pattern
  // characters are involved, so "_" and "%" in a folder name stand for themselves.
  if (byPath) sql += " WHERE R.FileName COLLATE BINARY >= ?1 AND R.FileName COLLATE BINARY < ?2";
  if (byFilter)
    sql += std::string(byPath ? " AND" : " WHERE") +
           " (UpperU(P.Name) LIKE ?3 OR UpperU(D.DoctorName) LIKE ?3 OR UpperU(D.Organization) LIKE ?3"
           " OR R.RecorderModel LIKE ?4 OR R.RecorderNo LIKE ?4)";
  sql += " ORDER BY R.Registration DESC, R.ID DESC";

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
  std::vector<TRecordListRow> rows;
  while (st.Step()) {
    TRecordListRow r;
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
    st.Read(12, r.RecorderModel);
    st.Read(13, r.RecorderNo);
    st.Read(14, r.Loaded);
    st.Read(15, r.Name);
    st.Read(16, r.DoctorName);
    st.Read(17, r.Organization);
    r.HasMessage = !st.IsNull(18);
    r.Draft = r.HasMessage && st.Int64(18) != 0;
    rows.push_back(std::move(r));
  }
  return rows;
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
  TStatement st(db, SelectSql<TRecord>() +
                        " WHERE Notified = 0 AND julianday(Registration) > julianday(?) ORDER BY ID");
  st.Bind(1, cutOff);
  return ReadRows<TRecord>(st);
}

void TArchiveClientDB::SetRecordNew(TID aRecord, bool aNew) {
  VL_ARCHIVE_OP;
  TStatement st(db, "UPDATE Record SET \"New\" = ? WHERE ID = ?");
  st.Bind(1, aNew);
  st.Bind(2, aRecord);
  st.Run();
}

void TArchiveClientDB::SetRecordImportant(TID aRecord, bool aImportant) {
  VL_ARCHIVE_OP;
  TStatement st(db, aImportant ? "UPDATE Record SET Mark = Mark | 1 WHERE ID = ?"
                               : "UPDATE Record SET Mark = Mark & ~1 WHERE ID = ?");
  st.Bind(1, aRecord);
  st.Run();
}

void TArchiveClientDB::SetRecordNotified(const QString& aRecordNo) {
  bool ok = false;
  const std::uint64_t recN = aRecordNo.trimmed().toULongLong(&ok);
  if (!ok) {
    NeedClient();
    return;
  }
  VL_ARCHIVE_OP;
  TStatement st(db,
                "UPDATE Record SET Notified = 1 WHERE ID = "
                "(SELECT ID FROM Record WHERE RecN = ? AND Notified = 0 ORDER BY ID LIMIT 1)");
  st.Bind(1, recN);
  st.Run();
}

void TArchiveClientDB::SetRecordLoaded(TID aRecord, bool aLoaded) {
  VL_ARCHIVE_OP;
  TStatement st(db, "UPDATE Record SET Loaded = ? WHERE ID = ?");
  st.Bind(1, aLoaded);
  st.Bind(2, aRecord);
  st.Run();
}

// ---------------------------------------------------------------------------------------------
// Messages

bool TArchiveClientDB::DeleteMessage(TID aRecord) {
  VL_ARCHIVE_OP;
  // One draft per record is the rule; should a file hold more, they all go with the emptied box.
  TStatement st(db, "DELETE FROM MessageRec WHERE Rec = ? AND Draft <> 0");
  st.Bind(1, aRecord);
  return st.Run() > 0;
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
    TStatement st(db,
                  "UPDATE MessageRec SET Text = ?, Own = 1, MessageNo = ?, Rec = ?, RecN = ?, \"Time\" = ?, "
                  "MessageFrom = ?, MessageTo = ?, Draft = ? WHERE ID = ?");
    st.Bind(1, aText);
    st.Bind(2, aMsgN);
    st.Bind(3, aRecord);
    st.Bind(4, aRecordNo);
    st.Bind(5, now);
    st.Bind(6, aFrom);
    st.Bind(7, aTo);
    st.Bind(8, aDraft);
    st.Bind(9, *draft);
    st.Run();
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
  TStatement st(db,
                "UPDATE MessageRec SET ReceivedTime = ?, Received = 1 WHERE ID = "
                "(SELECT ID FROM MessageRec WHERE RecN = ? AND MessageNo = ? ORDER BY ID LIMIT 1)");
  st.Bind(1, aTime);
  st.Bind(2, aRecordNo);
  st.Bind(3, aMsgN);
  return st.Run() > 0;
}

std::vector<TMessageRec> TArchiveClientDB::GetMessages(TID aRecord) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<TMessageRec>() + " WHERE Rec = ? ORDER BY ID");
  st.Bind(1, aRecord);
  return ReadRows<TMessageRec>(st);
}

// ---------------------------------------------------------------------------------------------
// Patients and doctors

std::vector<TPatient> TArchiveClientDB::GetPatients(const QString& aFilter) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<TPatient>() + " WHERE Name LIKE ? ORDER BY ID");
  st.Bind(1, QStringLiteral("%") + aFilter + QStringLiteral("%"));
  return ReadRows<TPatient>(st);
}

std::vector<TPatient> TArchiveClientDB::GetPatient(const QString& aName) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<TPatient>() + " WHERE Name = ? ORDER BY ID");
  st.Bind(1, aName);
  return ReadRows<TPatient>(st);
}

std::optional<TPatient> TArchiveClientDB::GetPatient(TID Id) { return Retrieve<TPatient>(Id); }

bool TArchiveClientDB::UpdatePatient(TID& Id, const QString& Name, std::int32_t Gender, const QDate& Birthdate,
                                     std::int32_t Height, std::int32_t Weight, const QString& IdCode,
                                     const QString& Note, const QString& Address, const QString& Telephone,
                                     const QString& Email) {
  VL_ARCHIVE_OP;
  if (Id != 0) {
    TStatement st(db,
                  "UPDATE Patient SET Name = ?, Gender = ?, Birthdate = ?, Height = ?, Weight = ?, IdCode = ?, "
                  "Note = ?, Address = ?, Telephone = ?, Email = ? WHERE ID = ?");
    st.Bind(1, Name);
    st.Bind(2, Gender);
    st.Bind(3, Birthdate);
    st.Bind(4, Height);
    st.Bind(5, Weight);
    st.Bind(6, IdCode);
    st.Bind(7, Note);
    st.Bind(8, Address);
    st.Bind(9, Telephone);
    st.Bind(10, Email);
    st.Bind(11, Id);
    if (st.Run() > 0) return false;
  }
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

bool TArchiveClientDB::DeletePatient(TID Id) { return Delete<TPatient>(Id); }

std::vector<TDoctor> TArchiveClientDB::GetDoctors(const QString& /*aFilter*/) { return RetrieveAll<TDoctor>(); }

std::optional<TDoctor> TArchiveClientDB::GetDoctor(TID Id) { return Retrieve<TDoctor>(Id); }

bool TArchiveClientDB::UpdateDoctor(TID Id, const QString& Organization, const QString& Name, const QString& Address,
                                    const QString& Telephone, const QString& Email, const QString& Url) {
  VL_ARCHIVE_OP;
  if (Id != 0) {
    TStatement st(db,
                  "UPDATE Doctor SET Organization = ?, DoctorName = ?, Address = ?, Telephone = ?, Email = ?, "
                  "Url = ? WHERE ID = ?");
    st.Bind(1, Organization);
    st.Bind(2, Name);
    st.Bind(3, Address);
    st.Bind(4, Telephone);
    st.Bind(5, Email);
    st.Bind(6, Url);
    st.Bind(7, Id);
    if (st.Run() > 0) return false;
  }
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

TID TArchiveClientDB::Add(TDoctor& aRow) {
  VL_ARCHIVE_OP;
  return InsertRow(db, aRow);
}
TID TArchiveClientDB::Add(TPatient& aRow) {
  VL_ARCHIVE_OP;
  return InsertRow(db, aRow);
}
TID TArchiveClientDB::Add(TInv& aRow) {
  VL_ARCHIVE_OP;
  return InsertRow(db, aRow);
}
TID TArchiveClientDB::Add(TRecord& aRow) {
  VL_ARCHIVE_OP;
  return InsertRow(db, aRow);
}
TID TArchiveClientDB::Add(TMessageRec& aRow) {
  VL_ARCHIVE_OP;
  return InsertRow(db, aRow);
}

template <class T>
std::optional<T> TArchiveClientDB::Retrieve(TID aId) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<T>() + " WHERE ID = ?");
  st.Bind(1, aId);
  return ReadFirst<T>(st);
}

template <class T>
std::vector<T> TArchiveClientDB::RetrieveAll() {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<T>() + " ORDER BY ID");
  return ReadRows<T>(st);
}

template <class T>
bool TArchiveClientDB::Delete(TID aId) {
  VL_ARCHIVE_OP;
  TStatement st(db, "DELETE FROM " + QuoteId(T::TableName) + " WHERE ID = ?");
  st.Bind(1, aId);
  return st.Run() > 0;
}

#define VL_ARCHIVE_ROW_OPS(T)                                      \
  template std::optional<T> TArchiveClientDB::Retrieve<T>(TID);     \
  template std::vector<T> TArchiveClientDB::RetrieveAll<T>();       \
  template bool TArchiveClientDB::Delete<T>(TID);
VL_ARCHIVE_ROW_OPS(TDoctor)
VL_ARCHIVE_ROW_OPS(TPatient)
VL_ARCHIVE_ROW_OPS(TInv)
VL_ARCHIVE_ROW_OPS(TRecord)
VL_ARCHIVE_ROW_OPS(TMessageRec)
#undef VL_ARCHIVE_ROW_OPS

std::optional<TRecord> TArchiveClientDB::FindRecordByRecN(std::uint64_t aRecN) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<TRecord>() + " WHERE RecN = ? ORDER BY ID LIMIT 1");
  st.Bind(1, aRecN);
  return ReadFirst<TRecord>(st);
}

std::optional<TRecord> TArchiveClientDB::FindRecordByFileName(const QString& aFileName) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<TRecord>() + " WHERE FileName = ? COLLATE BINARY ORDER BY ID LIMIT 1");
  st.Bind(1, aFileName);
  return ReadFirst<TRecord>(st);
}

std::vector<std::pair<TID, QString>> TArchiveClientDB::GetRecordFileNames() {
  VL_ARCHIVE_OP;
  TStatement st(db, "SELECT ID, FileName FROM Record ORDER BY ID");
  std::vector<std::pair<TID, QString>> out;
  while (st.Step()) out.emplace_back(st.Int64(0), st.Text(1));
  return out;
}

bool TArchiveClientDB::DeleteRecordByFileName(const QString& aFileName) {
  VL_ARCHIVE_OP;
  TStatement st(db,
                "DELETE FROM Record WHERE ID = "
                "(SELECT ID FROM Record WHERE FileName = ? COLLATE BINARY ORDER BY ID LIMIT 1)");
  st.Bind(1, aFileName);
  return st.Run() > 0;
}

bool TArchiveClientDB::RenameRecordFile(const QString& aOldName, const QString& aNewName) {
  VL_ARCHIVE_OP;
  TStatement st(db,
                "UPDATE Record SET FileName = ? WHERE ID = "
                "(SELECT ID FROM Record WHERE FileName = ? COLLATE BINARY ORDER BY ID LIMIT 1)");
  st.Bind(1, aNewName);
  st.Bind(2, aOldName);
  return st.Run() > 0;
}

std::optional<TDoctor> TArchiveClientDB::FindDoctor(const QString& aDoctorName, const QString& aOrganization) {
  VL_ARCHIVE_OP;
  TStatement st(db, SelectSql<TDoctor>() + " WHERE DoctorName = ? AND Organization = ? ORDER BY ID LIMIT 1");
  st.Bind(1, aDoctorName);
  st.Bind(2, aOrganization);
  return ReadFirst<TDoctor>(st);
}

std::optional<TPatient> TArchiveClientDB::FindPatient(const QString& aName, const QDate& aBirthdate) {
  VL_ARCHIVE_OP;
  // Compared as dates: a stored birth date that carries a time of day still matches.
  TStatement st(db, SelectSql<TPatient>() +
                        " WHERE Name = ? AND IFNULL(date(Birthdate), '') = ? ORDER BY ID LIMIT 1");
  st.Bind(1, aName);
  st.Bind(2, aBirthdate);
  return ReadFirst<TPatient>(st);
}

}  // namespace vl
