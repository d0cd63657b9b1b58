#pragma once
// A fresh archive database in a temporary data folder, opened as the process-wide client for one
// test and closed after it, with helpers that add studies the way the import does.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "station/archive/ArchiveClientDB.h"
#include "support/TempDir.h"

namespace vl::test {

class ArchiveFixture : public ::testing::Test {
 public:
  void SetUp() override { OpenArchiveDatabase(DataPath()); }
  void TearDown() override { CloseArchiveDatabase(); }

  // The data folder, with and without the trailing delimiter.
  QString Folder() const { return QString::fromStdString(fDir.Str()); }
  QString DataPath() const { return Folder() + "/"; }
  QString DbFile() const { return DataPath() + "VlArchive.sqlite"; }

  using Db = TArchiveClientDB;

  // Adds Doctor (when aDoctor is given), Patient (when aPatient is given), Inv and Record rows.
  static TID AddStudy(const QString& aFile, const QDateTime& aRegistration, const QString& aPatient = {},
                      const QString& aDoctor = {}, const QString& aOrganization = {},
                      std::uint64_t aRecN = 0, const QString& aModel = QStringLiteral("RX04000"),
                      const QString& aRecorderNo = QStringLiteral("1234")) {
    TID doctor = 0;
    if (!aDoctor.isEmpty() || !aOrganization.isEmpty()) {
      TDoctor d;
      d.DoctorName = aDoctor;
      d.Organization = aOrganization;
      doctor = Db::Add(d);
    }
    TID patient = 0;
    if (!aPatient.isEmpty()) {
      TPatient p;
      p.Name = aPatient;
      p.Doctor = doctor;
      patient = Db::Add(p);
    }
    TInv inv;
    inv.Doctor = doctor;
    inv.Patient = patient;
    TRecord r;
    r.Inv = Db::Add(inv);
    r.FileName = aFile;
    r.Registration = aRegistration;
    r.RecN = aRecN;
    r.RecorderModel = aModel;
    r.RecorderNo = aRecorderNo;
    r.New = true;
    return Db::Add(r);
  }

  static QDateTime At(int aDay, int aHour = 12) { return QDateTime(QDate(2026, 3, aDay), QTime(aHour, 0), Qt::LocalTime); }

  // Runs one statement on a second connection to the file and returns the first column of each row.
  std::vector<std::string> Query(const std::string& aSql) const { return QueryFile(DbFile(), aSql); }

  static std::vector<std::string> QueryFile(const QString& aFile, const std::string& aSql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open_v2(aFile.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, aSql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out.emplace_back(t ? t : "<null>");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  TTempDir fDir{"archive"};
};

}  // namespace vl::test
