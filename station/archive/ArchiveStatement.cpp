/*
 * Carries SQL from C++ values to SQLite's C API and back, turning failing result codes into
 * EArchiveDbError. A TStatement borrows a prepared statement through Acquire, has its parameters
 * bound, is stepped through its rows and hands the statement back through Release when it is
 * destroyed. Check and Step send errors to Fail, which reads the message from the shared
 * connection. A TStatement must therefore go before its connection does.
 */
#include "station/archive/ArchiveStatement.h"

#include <sqlite3.h>

#include <QByteArray>

#include "station/archive/ArchiveError.h"
#include "station/archive/ArchiveDateText.h"

namespace vl {

// Doubles each quote inside the name, so a"b becomes "a""b" and cannot end the identifier early.
std::string QuoteId(std::string_view aName) {
  std::string out = "\"";
  for (char c : aName) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------------------------
// The connection and its kept statements

TArchiveConnection::TArchiveConnection(sqlite3* aDb) : fDb(aDb) {
  // From here on result codes carry their detail, such as 2067 for a unique constraint instead of
  // the plain 19.
  if (fDb) sqlite3_extended_result_codes(fDb, 1);
}

TArchiveConnection::~TArchiveConnection() {
  // Statements go first: sqlite3_close_v2 keeps the connection alive for as long as one is left
  // unfinalized.
  for (auto& [sql, st] : fStatements) sqlite3_finalize(st.Stmt);
  sqlite3_close_v2(fDb);
}

void TArchiveConnection::Exec(const std::string& aSql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(fDb, aSql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The text is copied before sqlite3_free releases it; SQLite may leave it null, and then the
    // code's general text serves.
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw EArchiveDbError("archive database: " + message + " [" + aSql + "]", rc);
  }
}

void TArchiveConnection::ExecQuietly(const char* aSql) noexcept { sqlite3_exec(fDb, aSql, nullptr, nullptr, nullptr); }

void TArchiveConnection::Fail(int aCode, std::string_view aWhat) {
  // Code and message describe the connection's latest call, so Fail has to follow the failing call
  // before any other use of the handle.
  const int code = sqlite3_extended_errcode(fDb);
  std::string message = "archive database: ";
  message += sqlite3_errmsg(fDb);
  message += " [";
  message += aWhat;
  message += "]";
  throw EArchiveDbError(message, code != 0 ? code : aCode);
}

sqlite3_stmt* TArchiveConnection::Acquire(const std::string& aSql, TCachedStatement*& aKept) {
  auto it = fStatements.find(aSql);
  // Sharing a statement that is in use would reset the outer user's row position and bindings, so
  // a nested use of the same text goes on to prepare its own.
  if (it != fStatements.end() && !it->second.InUse) {
    it->second.InUse = true;
    aKept = &it->second;
    return it->second.Stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  // Only a text not yet in the map is prepared for keeping; the flag tells SQLite that the
  // statement will live long.
  const unsigned flags = it == fStatements.end() ? SQLITE_PREPARE_PERSISTENT : 0;
  const int rc = sqlite3_prepare_v3(fDb, aSql.c_str(), static_cast<int>(aSql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) Fail(rc, aSql);
  // Entries are never removed, so the pointer stays valid for the life of the connection.
  aKept = it == fStatements.end() ? &fStatements.emplace(aSql, TCachedStatement{stmt, true}).first->second : nullptr;
  return stmt;
}

void TArchiveConnection::Release(sqlite3_stmt* aStmt, TCachedStatement* aKept) {
  if (!aKept) {
    sqlite3_finalize(aStmt);
    return;
  }
  // The reset repeats the error of a failed step, which Step has already raised, so its result is
  // ignored. Resetting keeps the bound values, hence the separate clearing before the next user.
  sqlite3_reset(aStmt);
  sqlite3_clear_bindings(aStmt);
  aKept->InUse = false;
}

// ---------------------------------------------------------------------------------------------
// One use of a statement

TStatement::TStatement(TArchiveConnection& aDb, const std::string& aSql) : fDb(aDb) {
  fStmt = fDb.Acquire(aSql, fKept);
}

TStatement::~TStatement() { fDb.Release(fStmt, fKept); }

void TStatement::Check(int aRc) {
  if (aRc != SQLITE_OK) fDb.Fail(aRc, sqlite3_sql(fStmt));
}

void TStatement::BindUtf8(int aIndex, std::string_view aText) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the QString overload passes a buffer
  // that dies when it returns.
  Check(sqlite3_bind_text(fStmt, aIndex, aText.data(), static_cast<int>(aText.size()), SQLITE_TRANSIENT));
}

void TStatement::Bind(int aIndex, const QString& aValue) {
  const QByteArray utf8 = aValue.toUtf8();
  BindUtf8(aIndex, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

void TStatement::Bind(int aIndex, std::int32_t aValue) { Check(sqlite3_bind_int(fStmt, aIndex, aValue)); }
void TStatement::Bind(int aIndex, std::int64_t aValue) { Check(sqlite3_bind_int64(fStmt, aIndex, aValue)); }
void TStatement::Bind(int aIndex, std::uint64_t aValue) {
  // The largest value is stored as -1 and Read casts it back, but SQL comparisons see values from
  // 2^63 upwards as negative.
  Check(sqlite3_bind_int64(fStmt, aIndex, static_cast<sqlite3_int64>(aValue)));
}
void TStatement::Bind(int aIndex, bool aValue) { Check(sqlite3_bind_int(fStmt, aIndex, aValue ? 1 : 0)); }
void TStatement::Bind(int aIndex, const QDate& aValue) { Bind(aIndex, DateText(aValue)); }
void TStatement::Bind(int aIndex, const QDateTime& aValue) { Bind(aIndex, DateTimeText(aValue)); }

bool TStatement::Step() {
  const int rc = sqlite3_step(fStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fDb.Fail(rc, sqlite3_sql(fStmt));
}

int TStatement::Run() {
  // Stepping to the end completes the statement; any rows it yields are dropped.
  while (Step()) {
  }
  return sqlite3_changes(fDb.Handle());
}

// The id belongs to the connection, not to this statement, so read it before another insert runs.
TID TStatement::LastInsertId() const { return sqlite3_last_insert_rowid(fDb.Handle()); }

// Ask before reading the value: a type conversion by another getter leaves the reported type
// undefined.
bool TStatement::IsNull(int aCol) const { return sqlite3_column_type(fStmt, aCol) == SQLITE_NULL; }
std::int64_t TStatement::Int64(int aCol) const { return sqlite3_column_int64(fStmt, aCol); }

QString TStatement::Text(int aCol) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(fStmt, aCol));
  // The length is taken after the text, because fetching the text may convert the value to UTF-8
  // and change its size.
  const int n = sqlite3_column_bytes(fStmt, aCol);
  return p ? QString::fromUtf8(p, n) : QString();
}

std::string_view TStatement::Utf8(int aCol) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(fStmt, aCol));
  const int n = sqlite3_column_bytes(fStmt, aCol);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

void TStatement::Read(int aCol, std::int32_t& aOut) const { aOut = sqlite3_column_int(fStmt, aCol); }
void TStatement::Read(int aCol, QDate& aOut) const { aOut = ParseDate(Text(aCol)); }
void TStatement::Read(int aCol, QDateTime& aOut) const { aOut = ParseDateTime(Text(aCol)); }

}  // namespace vl
