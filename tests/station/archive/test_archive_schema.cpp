// The database file: its tables and columns, upgrades of older files, opening errors, file modes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <filesystem>
#include <optional>

#include "support/TempDir.h"
#include "tests/station/archive/ArchiveFixture.h"

namespace vl::test {
namespace {

using Schema = ArchiveFixture;

// The comma goes in only once the result holds something, so {"ID", "Name"} gives "ID,Name" and an
// empty list gives "". Comparing the joined text checks names, count and order in one assertion.
std::string Joined(const std::vector<std::string>& aParts) {
  std::string out;
  for (const auto& p : aParts) out += (out.empty() ? "" : ",") + p;
  return out;
}

// Works on a connection of its own, outside the archive client, so a test can build a file in an
// older shape before OpenArchiveDatabase sees it. sqlite3_open creates the file when it is absent.
// A failed ASSERT leaves only this helper; the calling test runs on.
void RunSql(const QString& aFile, const char* aSql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(aFile.toUtf8().constData(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, aSql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  // sqlite3_free accepts null, so the path without an error needs no branch.
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(Schema, FreshFileHasTheFiveTablesWithTheirColumnsInOrder) {
  CloseArchiveDatabase();
  // SQLite adds sqlite_sequence by itself as soon as a table uses AUTOINCREMENT, so it is left
  // out. In a fresh file the rowid order is the order in which the tables were created.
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
  // WAL mode is recorded in the database file, so it can still be read after the client has
  // closed.
  EXPECT_EQ(Query("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
}

TEST_F(Schema, FileIsCreatedPrivateAndOpeningAgainKeepsRows) {
  struct stat st {};
  ASSERT_EQ(::stat(DbFile().toUtf8().constData(), &st), 0);
  // The mask drops the file type bits; comparing for equality makes a single group or other bit
  // fail the test.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  AddStudy("/a/1.kvf", At(1));
  CloseArchiveDatabase();
  OpenArchiveDatabase(Folder());  // without the trailing delimiter
  EXPECT_EQ(TArchiveClientDB::GetRecordList({}, {}).size(), 1u);
}

// An older file: Record without Priority, tables made without AUTOINCREMENT, no MessageRec table,
// an unknown column of a later version, and a message left behind by a deleted newest record.
TEST(SchemaUpgrade, OlderFileGainsWhatItLacksAndKeepsItsRows) {
  TTempDir dir("archive");
  const QString folder = QString::fromStdString(dir.Str());
  const QString file = folder + "/VlArchive.sqlite";
  // Inv already has AUTOINCREMENT while the other three tables lack it, so the upgrade meets both
  // kinds in one file. Both records lead through their Inv rows to the same patient.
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
  OpenArchiveDatabase(folder + "/");
  using Db = TArchiveClientDB;

  // The lower-case search text has to match the stored upper-case name. SQLite's built-in case
  // folding covers only ASCII, so this also checks the matching of Cyrillic letters.
  const auto rows = Db::GetRecordList({}, QString::fromUtf8("иван"));
  ASSERT_EQ(rows.size(), 2u);
  // The later recording comes first, so record 1 of 1 March is at index 1, behind record 2 of 2
  // March.
  EXPECT_EQ(rows[1].FileName, "/a/1.kvf");
  // The column holds -1; its 64 bits, all set, read back unsigned as the largest value.
  EXPECT_EQ(rows[1].RecN, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(rows[1].Priority, 0);
  EXPECT_EQ(rows[1].Mark, 1);
  EXPECT_FALSE(Db::GetMessages(1).size());

  // Deleting the newest record no longer hands its id to the next one.
  ASSERT_TRUE(Db::Delete<TRecord>(2));
  TRecord r;
  r.Inv = 1;
  r.FileName = "/a/3.kvf";
  // With record 2 gone the highest ID left is 1, and a plain INTEGER PRIMARY KEY would give out 2
  // again. A sequence that remembers 2 gives 3.
  EXPECT_EQ(Db::Add(r), 3);
  TDoctor d;
  EXPECT_EQ(Db::Add(d), 2);
  CloseArchiveDatabase();

  // ALTER TABLE cannot add AUTOINCREMENT to an existing table, so Patient changes more than by a
  // new column; the unknown column and its value must come through that.
  EXPECT_EQ(ArchiveFixture::QueryFile(file, "SELECT Later FROM Patient"), std::vector<std::string>{"kept"});
  EXPECT_EQ(ArchiveFixture::QueryFile(file, "SELECT COUNT(*) FROM pragma_table_info('Record') WHERE name = 'Priority'"),
            std::vector<std::string>{"1"});
  // Inv is not in this list because the older file already declared it with AUTOINCREMENT.
  for (const char* table : {"Doctor", "Patient", "Record", "MessageRec"})
    EXPECT_NE(ArchiveFixture::QueryFile(file, std::string("SELECT sql FROM sqlite_master WHERE name = '") + table + "'")
                  .at(0)
                  .find("AUTOINCREMENT"),
              std::string::npos)
        << table;
}

// The highest Record ID is 3, but a message still names record 7. A sequence started from Record
// alone would reach 7 after a few additions and attach the old conclusion to an unrelated
// recording, so the next ID must be above 7.
TEST(SchemaUpgrade, SequenceStaysAboveIdsThatMessagesStillReferTo) {
  TTempDir dir("archive");
  const QString folder = QString::fromStdString(dir.Str());
  const QString file = folder + "/VlArchive.sqlite";
  // Record 7 was deleted before the upgrade; its message remains.
  RunSql(file,
         "CREATE TABLE Record (ID INTEGER PRIMARY KEY, Inv INTEGER, FileName TEXT);"
         "CREATE TABLE MessageRec (ID INTEGER PRIMARY KEY, Rec INTEGER, Text TEXT, Draft INTEGER);"
         "INSERT INTO Record VALUES (3, 1, '/a/3.kvf');"
         "INSERT INTO MessageRec VALUES (1, 7, 'old conclusion', 0);");
  OpenArchiveDatabase(folder);
  TRecord r;
  r.FileName = "/a/new.kvf";
  EXPECT_GT(TArchiveClientDB::Add(r), 7);
  EXPECT_TRUE(TArchiveClientDB::GetMessages(r.ID).empty());
  CloseArchiveDatabase();
}

TEST(ArchiveOpen, FailuresNameTheFileAndTheReason) {
  TTempDir dir("archive");
  const QString root = QString::fromStdString(dir.Str());
  struct Case {
    const char* Name;
    // Runs inside the loop, just before the open, so a skipped case leaves nothing on disk.
    std::function<QString()> Prepare;  // returns the data folder
    const char* Reason;
  };
  const Case cases[] = {
      {"not a database",
       [&] {
         std::filesystem::create_directory(dir.Path() / "junk");
         // The content must not be empty: SQLite takes a file of zero length for a new database,
         // and reports this one only when it reads the header.
         WriteBytes(dir.File("junk/VlArchive.sqlite"), std::string(4096, 'x'));
         return root + "/junk/";
       },
       "file is not a database"},
      {"missing folder", [&] { return root + "/missing/"; }, "unable to open database file"},
      {"folder that is a file",
       [&] {
         WriteBytes(dir.File("plain"), "x");
         return root + "/plain/";
       },
       "Not a directory"},
      {"no data folder", [&] { return QString(); }, "no data folder"},
      {"read-only file",
       [&] {
         std::filesystem::create_directory(dir.Path() / "ro");
         // A valid database is made first, so that the missing write permission is the only thing
         // left to fail.
         OpenArchiveDatabase(root + "/ro/");
         CloseArchiveDatabase();
         ::chmod(dir.File("ro/VlArchive.sqlite").c_str(), 0400);
         return root + "/ro/";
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
      // In the case without a data folder the prefix is empty and the bare file name is expected.
      EXPECT_NE(text.find((folder + "VlArchive.sqlite").toStdString()), std::string::npos) << text;
      EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
      EXPECT_EQ(e.FileName(), folder + "VlArchive.sqlite");
    }
    // A failed open must not leave a client behind, which would also carry over into the next
    // case.
    EXPECT_EQ(GlobalArchiveClient(), nullptr) << c.Name;
  }
}

// Runs aWork where permission bits apply: here, or, when this process is root (whose writes they
// do not stop), in a child process that has become the unprivileged user "nobody". Returns what
// aWork returned, or nothing when the child cannot change its user.
std::optional<std::string> WithoutPrivileges(const std::function<std::string()>& aWork) {
  if (::geteuid() != 0) return aWork();
  constexpr uid_t cNobody = 65534;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  // The child has a copy of the memory, so assertions failing there would not reach this process;
  // the result travels as text through the pipe.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    // The user ID is changed last, because after that the process may no longer change its groups.
    // Exit code 77 tells the parent that the switch itself failed.
    if (::setgroups(0, nullptr) != 0 || ::setgid(cNobody) != 0 || ::setuid(cNobody) != 0) ::_exit(77);
    const std::string out = aWork();
    const bool written = ::write(pipeFds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[512];
  // Reading ends when no write end is open any more, so the parent must have closed its own copy
  // first. Emptying the pipe before waitpid also keeps a child with much output from blocking
  // forever.
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  // The test for a failed fork comes first, since waitpid with -1 would wait for any child.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77)
    return std::nullopt;
  return WEXITSTATUS(status) == 0 ? out : "the child failed: " + out;
}

// A data folder the user may read but not write: the file cannot be created, and the error says
// so (SQLite's own last attempt, a read-only open, would only report the file as missing).
TEST(ArchiveOpen, ReadOnlyFolderReportsPermissionDenied) {
  TTempDir dir("archive");
  std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));  // reachable for "nobody"
  std::filesystem::create_directory(dir.Path() / "ro");
  // Read and search stay allowed, so the folder can be entered but no file created in it.
  std::filesystem::permissions(dir.Path() / "ro", std::filesystem::perms(0555));
  const QString folder = QString::fromStdString(dir.File("ro")) + "/";

  const std::optional<std::string> text = WithoutPrivileges([&] {
    try {
      OpenArchiveDatabase(folder);
      CloseArchiveDatabase();
      return std::string("opened");
    } catch (const EArchiveDbOpenError& e) {
      // The parent cannot see the child's global client, so a client left open is reported as a
      // marker in the text.
      return std::string(e.what()) + (GlobalArchiveClient() ? " [client left open]" : "");
    }
  });
  if (!text) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_NE(text->find("\"" + (folder + "VlArchive.sqlite").toStdString() + "\""), std::string::npos) << *text;
  EXPECT_NE(text->find("Permission denied"), std::string::npos) << *text;
  EXPECT_EQ(text->find("No such file"), std::string::npos) << *text;
  EXPECT_EQ(text->find("client left open"), std::string::npos) << *text;
  // The file system is shared with the child, so this can be checked here directly.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "ro" / "VlArchive.sqlite"));
}

}  // namespace
}  // namespace vl::test
