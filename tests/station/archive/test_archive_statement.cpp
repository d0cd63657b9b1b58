// The connection's kept statements and one use of a statement, on a file of their own.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>

#include "station/archive/ArchiveError.h"
#include "station/archive/ArchiveStatement.h"
#include "support/TempDir.h"

namespace vl::test {
namespace {

class Statement : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(fDir.File("s.sqlite").c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    fDb = std::make_unique<TArchiveConnection>(handle);
    fDb->Exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, Name TEXT UNIQUE, N INTEGER);"
              "INSERT INTO T (Name, N) VALUES ('a', 1), ('b', 2), ('c', 3)");
  }

  // How many statements are prepared on the connection.
  int Prepared() const {
    int n = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(fDb->Handle(), nullptr); st; st = sqlite3_next_stmt(fDb->Handle(), st))
      ++n;
    return n;
  }

  TTempDir fDir{"archive_statement"};
  std::unique_ptr<TArchiveConnection> fDb;
};

// A statement text in use and asked for again (an operation re-entered from inside another) gets
// a statement of its own; when both are done, one prepared statement is kept for the text.
TEST_F(Statement, TextInUseGetsAFreshStatementAndOneIsKept) {
  const std::string sql = "SELECT N FROM T WHERE N >= ? ORDER BY N";
  std::string seen;
  {
    TStatement outer(*fDb, sql);
    outer.Bind(1, std::int32_t{2});
    while (outer.Step()) {
      TStatement inner(*fDb, sql);
      inner.Bind(1, std::int32_t{1});
      int count = 0;
      while (inner.Step()) ++count;
      seen += std::to_string(outer.Int64(0)) + ":" + std::to_string(count) + " ";
    }
  }
  EXPECT_EQ(seen, "2:3 3:3 ");
  EXPECT_EQ(Prepared(), 1);
  // The kept statement starts afresh: no row and no value of its last use remains.
  TStatement again(*fDb, sql);
  again.Bind(1, std::int32_t{3});
  ASSERT_TRUE(again.Step());
  EXPECT_EQ(again.Int64(0), 3);
  EXPECT_FALSE(again.Step());
}

TEST_F(Statement, FailuresCarryTheStatementAndTheExtendedCode) {
  const std::string insert = "INSERT INTO T (Name, N) VALUES (?, ?)";
  try {
    RunBound(*fDb, insert, QString("a"), std::int32_t{9});
    ADD_FAILURE() << "a duplicate name was stored";
  } catch (const EArchiveDbError& e) {
    EXPECT_EQ(e.SqliteCode(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_NE(std::string(e.what()).find(insert), std::string::npos) << e.what();
  }
  // The failed statement was given back: the same text works at once.
  EXPECT_EQ(RunBound(*fDb, insert, QString("d"), std::int32_t{4}), 1);

  struct Case {
    const char* Sql;
    int Code;
  };
  for (const Case c : {Case{"SELECT Missing FROM T", SQLITE_ERROR}, Case{"SELEKT 1", SQLITE_ERROR}}) {
    try {
      TStatement st(*fDb, c.Sql);
      ADD_FAILURE() << c.Sql;
    } catch (const EArchiveDbError& e) {
      EXPECT_EQ(e.SqliteCode(), c.Code) << c.Sql;
      EXPECT_NE(std::string(e.what()).find(c.Sql), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(fDb->Exec("DROP TABLE Missing"), EArchiveDbError);
}

TEST_F(Statement, ValuesRoundTripWithTheirTypes) {
  RunBound(*fDb, "CREATE TABLE V (U INTEGER, B INTEGER, S TEXT, D TEXT, E TEXT)");
  const std::uint64_t big = 0xFEDCBA9876543210ULL;
  const QString text = QString::fromUtf8("Ґалина \"'; DROP TABLE V; --");
  RunBound(*fDb, "INSERT INTO V VALUES (?, ?, ?, ?, ?)", big, true, text, QDate(2026, 3, 1), QDate());
  TStatement st(*fDb, "SELECT U, B, S, D, E, typeof(E) FROM V");
  ASSERT_TRUE(st.Step());
  std::uint64_t u = 0;
  bool b = false;
  QString s;
  QDate d, e;
  st.Read(0, u);
  st.Read(1, b);
  st.Read(2, s);
  st.Read(3, d);
  st.Read(4, e);
  EXPECT_EQ(u, big);
  EXPECT_TRUE(b);
  EXPECT_EQ(s, text);
  EXPECT_EQ(d, QDate(2026, 3, 1));
  EXPECT_FALSE(e.isValid());
  EXPECT_EQ(st.Text(5), "text");  // an invalid date is stored as an empty text
  EXPECT_EQ(st.Text(4), "");
}

}  // namespace
}  // namespace vl::test
