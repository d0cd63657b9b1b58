#pragma once
// The errors of the archive database.

#include <stdexcept>
#include <string>

#include <QString>

namespace vl {

// A statement failed (damaged or locked file, full disk, ...). The text carries SQLite's message.
class EArchiveDbError : public std::runtime_error {
 public:
  explicit EArchiveDbError(const std::string& aMessage, int aSqliteCode = 0)
      : std::runtime_error(aMessage), fSqliteCode(aSqliteCode) {}
  int SqliteCode() const { return fSqliteCode; }  // extended result code, 0 when none

 private:
  int fSqliteCode;
};

// The database could not be opened or brought to the current schema. The text names the file and
// SQLite's (or the system's) error; the program's start shows it and ends.
class EArchiveDbOpenError : public EArchiveDbError {
 public:
  EArchiveDbOpenError(const QString& aFileName, const std::string& aReason, int aSqliteCode = 0)
      : EArchiveDbError("Cannot open the archive database \"" + aFileName.toStdString() + "\": " + aReason,
                        aSqliteCode),
        fFileName(aFileName) {}
  const QString& FileName() const { return fFileName; }

 private:
  QString fFileName;
};

}  // namespace vl
