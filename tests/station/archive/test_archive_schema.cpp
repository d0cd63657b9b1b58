// The database file: its tables and columns, upgrades of older files, opening errors, file modes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>

#include "tests/station/archive/ArchiveFixture.h"

namespace vl::test {
namespace {

using Schema = ArchiveFixture;

std::string Joined(const std::vector<std::string>& aParts) {
  std::string out;
  for (const auto& p : aParts) out += (out.empty() ? "" : ",") + p;
  return out;
}

void RunSql(const QString& aFile, const char* aSql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(aFile.toUtf8().constData(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, aSql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(Schema, FreshFileHasTheFiveTablesWithTheirColumnsInOrder) {
  CloseArchiveDatabase();
  EXPECT_EQ(Joined(Query("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
                         "ORDER BY rowid")),
            "Doctor,Patient,Inv,Record,MessageRec");
  struct Case {
    const char* Table;
    const char* Columns;
  };
  const Case cases[] = {
      {"Doctor", "ID,Organization,DoctorName,Birthdate,Department,Address,Telephone,Fax,MobilePhone,Email,Url,Status"},
      {"Patient", "ID,Doctor,Name,Gender,Birthdate,Height,Weight,IdCode,Note,Address,Telephone,Email,Uri,Extra,Status"},
      {"Inv", "ID,Doctor,Patient,InvOpenDate,InvCloseDate,Status"},
      {"Record",
       "ID,Inv,FileName,Registration,Duration,RecSize,RecorderModel,RecorderNo,SenderAddress,New,RecN,Comment,"
       "CableCode,StartCode,Loaded,Notified,Status,Priority,Mark,Sent,Received"},
      {"MessageRec",
       "ID,Rec,RecN,MessageNo,Received,Text,MessageFrom,MessageTo,Own,New,Draft,Time,ReceivedTime,SendStatus,Status"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Joined(Query(std::string("SELECT name FROM pragma_table_info('") + c.Table + "')")), c.Columns);
    EXPECT_NE(Query(std::string("SELECT sql FROM sqlite_master WHERE name = '") + c.Table + "'")
                  .at(0)
                  .find("AUTOINCREMENT"),
              std::string::npos);
  }
  EXPECT_EQ(Query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(Schema, FileIsCreatedPrivateAndOpeningAgainKeepsRows) {
  struct stat st {};
  ASSERT_EQ(::stat(DbFile().toUtf8().constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  AddStudy("/a/1.kvf", At(1));
  CloseArchiveDatabase();
  OpenArchiveDatabase(fDir.path());  // without the trailing delimiter
  EXPECT_EQ(TArchiveClientDB::GetRecordList({}, {}).size(), 1u);
}

// An older file: Record without Priority, tables made without AUTOINCREMENT, no MessageRec table,
// an unknown column of a later version, and a message left behind by a deleted newest record.
TEST(SchemaUpgrade, OlderFileGainsWhatItLacksAndKeepsItsRows) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/VlArchive.sqlite";
  RunSql(file,
         "CREATE TABLE Doctor (ID INTEGER PRIMARY KEY, Organization TEXT, DoctorName TEXT);"
         "CREATE TABLE Patient (ID INTEGER PRIMARY KEY, Doctor INTEGER, Name TEXT, Later TEXT);"
         "CREATE TABLE Inv (ID INTEGER PRIMARY KEY AUTOINCREMENT, Doctor INTEGER, Patient INTEGER, "
         "  InvOpenDate TEXT, InvCloseDate TEXT, Status INTEGER);"
         "CREATE TABLE Record (ID INTEGER PRIMARY KEY, Inv INTEGER, FileName TEXT, Registration TEXT, "
         "  Duration INTEGER, RecSize INTEGER, RecorderModel TEXT, RecorderNo TEXT, SenderAddress TEXT, "
         "  New INTEGER, RecN INTEGER, Comment TEXT, CableCode INTEGER, StartCode INTEGER, Loaded INTEGER, "
         "  Notified INTEGER, Status INTEGER, Mark INTEGER, Sent TEXT, Received TEXT);"
         "INSERT INTO Doctor VALUES (1, 'Org', 'Doc');"
         "INSERT INTO Patient VALUES (1, 1, 'ИВАНОВ', 'kept');"
         "INSERT INTO Inv VALUES (1, 1, 1, '', '', 0);"
         "INSERT INTO Inv VALUES (2, 1, 1, '', '', 0);"
         "INSERT INTO Record VALUES (1, 1, '/a/1.kvf', '2026-03-01T10:00:00', 60, 100, 'RX', '1', 's', 1, "
         "  -1, 'c', 2, 3, 0, 0, 0, 1, '', '');"
         "INSERT INTO Record VALUES (2, 2, '/a/2.kvf', '2026-03-02T10:00:00', 60, 100, 'RX', '2', 's', 1, "
         "  5, 'c', 2, 3, 0, 0, 0, 0, '', '');");
  OpenArchiveDatabase(dir.path() + "/");
  using Db = TArchiveClientDB;

  const auto rows = Db::GetRecordList({}, QString::fromUtf8("иван"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].FileName, "/a/1.kvf");
  EXPECT_EQ(rows[1].RecN, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(rows[1].Priority, 0);
  EXPECT_EQ(rows[1].Mark, 1);
  EXPECT_FALSE(Db::GetMessages(1).size());

  // Deleting the newest record no longer hands its id to the next one.
  ASSERT_TRUE(Db::Delete<TRecord>(2));
  TRecord r;
  r.Inv = 1;
  r.FileName = "/a/3.kvf";
  EXPECT_EQ(Db::Add(r), 3);
  TDoctor d;
  EXPECT_EQ(Db::Add(d), 2);
  CloseArchiveDatabase();

  EXPECT_EQ(ArchiveFixture::QueryFile(file, "SELECT Later FROM Patient"), std::vector<std::string>{"kept"});
  EXPECT_EQ(ArchiveFixture::QueryFile(file, "SELECT COUNT(*) FROM pragma_table_info('Record') WHERE name = 'Priority'"),
            std::vector<std::string>{"1"});
  for (const char* table : {"Doctor", "Patient", "Record", "MessageRec"})
    EXPECT_NE(ArchiveFixture::QueryFile(file, std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'")
                  .at(0)
                  .find("AUTOINCREMENT"),
              std::string::npos)
        << table;
}

TEST(SchemaUpgrade, SequenceStaysAboveIdsThatMessagesStillReferTo) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/VlArchive.sqlite";
  // Record 7 was deleted before the upgrade; its message remains.
  RunSql(file,
         "CREATE TABLE Record (ID INTEGER PRIMARY KEY, Inv INTEGER, FileName TEXT);"
         "CREATE TABLE MessageRec (ID INTEGER PRIMARY KEY, Rec INTEGER, Text TEXT, Draft INTEGER);"
         "INSERT INTO Record VALUES (3, 1, '/a/3.kvf');"
         "INSERT INTO MessageRec VALUES (1, 7, 'old conclusion', 0);");
  OpenArchiveDatabase(dir.path());
  TRecord r;
  r.FileName = "/a/new.kvf";
  EXPECT_GT(TArchiveClientDB::Add(r), 7);
  EXPECT_TRUE(TArchiveClientDB::GetMessages(r.ID).empty());
  CloseArchiveDatabase();
}

TEST(ArchiveOpen, FailuresNameTheFileAndTheReason) {
  QTemporaryDir dir;
  struct Case {
    const char* Name;
    std::function<QString()> Prepare;  // returns the data folder
    const char* Reason;
  };
  const Case cases[] = {
      {"not a database",
       [&] {
         QFile f(dir.path() + "/junk/VlArchive.sqlite");
         QDir().mkpath(dir.path() + "/junk");
         f.open(QIODevice::WriteOnly);
         f.write(QByteArray(4096, 'x'));
         return dir.path() + "/junk/";
       },
       "file is not a database"},
      {"missing folder", [&] { return dir.path() + "/missing/"; }, "unable to open database file"},
      {"no data folder", [&] { return QString(); }, "no data folder"},
      {"read-only file",
       [&] {
         QDir().mkpath(dir.path() + "/ro");
         OpenArchiveDatabase(dir.path() + "/ro/");
         CloseArchiveDatabase();
         ::chmod((dir.path() + "/ro/VlArchive.sqlite").toUtf8().constData(), 0400);
         return dir.path() + "/ro/";
       },
       "readonly"},
  };
  for (const auto& c : cases) {
    if (::geteuid() == 0 && std::string(c.Name) == "read-only file") continue;  // root writes anyway
    const QString folder = c.Prepare();
    try {
      OpenArchiveDatabase(folder);
      ADD_FAILURE() << c.Name << ": opened";
    } catch (const EArchiveDbOpenError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find((folder + "VlArchive.sqlite").toStdString()), std::string::npos) << text;
      EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
      EXPECT_EQ(e.FileName(), folder + "VlArchive.sqlite");
    }
    EXPECT_EQ(GlobalArchiveClient(), nullptr) << c.Name;
  }
}

}  // namespace
}  // namespace vl::test
