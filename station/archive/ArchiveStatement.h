#pragma once
// The archive's SQLite connection and its statements. TArchiveConnection owns the handle and the
// statements prepared on it: each text is prepared once and kept; a statement already in use
// (re-entered through a nested operation) gets a fresh one, finalized when it is released.
// TStatement is one use of such a statement; every value is bound, never pasted into the text.
// Neither locks: the caller holds the client's lock around every use.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <QDate>
#include <QDateTime>
#include <QString>

#include "station/archive/ArchiveModel.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vl {

// aName as a quoted SQL identifier.
std::string QuoteId(std::string_view aName);

class TArchiveConnection {
 public:
  // Takes over an open handle (extended result codes are switched on) and closes it when it goes.
  explicit TArchiveConnection(sqlite3* aDb);
  ~TArchiveConnection();
  TArchiveConnection(const TArchiveConnection&) = delete;
  TArchiveConnection& operator=(const TArchiveConnection&) = delete;

  sqlite3* Handle() const { return fDb; }

  // Runs statements that take no values. Errors raise EArchiveDbError.
  void Exec(const std::string& aSql);
  // Runs one statement and ignores its outcome (a rollback on an error path).
  void ExecQuietly(const char* aSql) noexcept;
  // Raises EArchiveDbError with the connection's last message, its extended code (aCode when it
  // has none) and aWhat, the statement or step that failed.
  [[noreturn]] void Fail(int aCode, std::string_view aWhat);

  struct TCachedStatement {
    sqlite3_stmt* Stmt = nullptr;
    bool InUse = false;
  };
  // A prepared statement for aSql; aKept is set to its entry when it is the kept one (null for a
  // fresh one), which Release takes back.
  sqlite3_stmt* Acquire(const std::string& aSql, TCachedStatement*& aKept);
  void Release(sqlite3_stmt* aStmt, TCachedStatement* aKept);

 private:

  sqlite3* fDb;
  std::unordered_map<std::string, TCachedStatement> fStatements;
};

// One use of a prepared statement; resets it on destruction.
class TStatement {
 public:
  TStatement(TArchiveConnection& aDb, const std::string& aSql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void BindUtf8(int aIndex, std::string_view aText);
  void Bind(int aIndex, const QString& aValue);
  void Bind(int aIndex, std::int32_t aValue);
  void Bind(int aIndex, std::int64_t aValue);
  // Unsigned 64-bit values keep their bit pattern in SQLite's signed integer.
  void Bind(int aIndex, std::uint64_t aValue);
  void Bind(int aIndex, bool aValue);
  void Bind(int aIndex, const QDate& aValue);
  void Bind(int aIndex, const QDateTime& aValue);
  // Binds the values to the parameters 1, 2, ... in their order.
  template <class... V>
  void BindAll(const V&... aValues) {
    [[maybe_unused]] int index = 1;
    (Bind(index++, aValues), ...);
  }

  // True while a row is there; False when done. Errors raise EArchiveDbError.
  bool Step();
  // Runs to the end; returns the number of rows changed.
  int Run();
  TID LastInsertId() const;

  bool IsNull(int aCol) const;
  std::int64_t Int64(int aCol) const;
  QString Text(int aCol) const;
  // The column's text as stored (UTF-8), valid until the next step; empty for NULL.
  std::string_view Utf8(int aCol) const;
  void Read(int aCol, QString& aOut) const { aOut = Text(aCol); }
  void Read(int aCol, std::int32_t& aOut) const;
  void Read(int aCol, std::int64_t& aOut) const { aOut = Int64(aCol); }
  void Read(int aCol, std::uint64_t& aOut) const { aOut = static_cast<std::uint64_t>(Int64(aCol)); }
  void Read(int aCol, bool& aOut) const { aOut = Int64(aCol) != 0; }
  void Read(int aCol, QDate& aOut) const;
  void Read(int aCol, QDateTime& aOut) const;
  void Read(int aCol, TWallClock& aOut) const { aOut = TWallClock::FromText(Utf8(aCol)); }

 private:
  void Check(int aRc);

  TArchiveConnection& fDb;
  sqlite3_stmt* fStmt = nullptr;
  TArchiveConnection::TCachedStatement* fKept = nullptr;
};

// Runs aSql to its end with aValues bound to its parameters in order; returns the number of rows
// it changed.
template <class... V>
int RunBound(TArchiveConnection& aDb, const std::string& aSql, const V&... aValues) {
  TStatement st(aDb, aSql);
  st.BindAll(aValues...);
  return st.Run();
}

}  // namespace vl
