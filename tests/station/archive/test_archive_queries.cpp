// The operations of the archive client against a real database file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <type_traits>
#include <set>

#include <QTimeZone>

#include "tests/station/archive/ArchiveFixture.h"

namespace vl::test {
namespace {

// The whole program runs in a zone with daylight saving, set before anything reads the zone.
const bool cZoneSet = [] {
  ::setenv("TZ", "Europe/Kiev", 1);
  ::tzset();
  // The initialiser runs during static initialisation, ahead of the test bodies. The value says
  // only that the zone was set, and the two date-time tests assert it before they rely on the
  // zone's clock changes.
  return true;
}();

using Queries = ArchiveFixture;

// Keeps the order of the rows, so comparing the vector checks sorting as well as content. Tests
// that do not care about order copy the result into a set.
std::vector<QString> Files(const std::vector<TRecordListRow>& aRows) {
  std::vector<QString> out;
  for (const auto& r : aRows) out.push_back(r.FileName);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Record list

TEST_F(Queries, RecordListWithoutArgumentsListsEveryStudiedRecordNewestFirst) {
  // The times are added in the order 1, 3, 2, so the expected c, b, a cannot come from row ids in
  // either direction: ascending ids would give a, c, b and descending ones b, c, a.
  AddStudy("/arch/a.kvf", At(1));
  AddStudy("/arch/c.kvf", At(3));
  AddStudy("/arch/b.kvf", At(2));
  // A record whose study row is missing (never made, or deleted) is not listed.
  TRecord orphan;
  orphan.FileName = "/arch/orphan.kvf";
  orphan.Inv = 999;
  // The latest time of all four, so the orphan would head the list if it were not left out.
  orphan.Registration = At(4);
  Db::Add(orphan);

  const auto rows = Db::GetRecordList({}, {});
  EXPECT_EQ(Files(rows), (std::vector<QString>{"/arch/c.kvf", "/arch/b.kvf", "/arch/a.kvf"}));
}

TEST_F(Queries, RecordListCarriesEveryColumnOfTheRow) {
  TDoctor d;
  d.DoctorName = "Dr Who";
  d.Organization = "Clinic 1";
  TPatient p;
  p.Name = "PATIENT";
  TInv inv;
  // The doctor and the patient have to be added first, because the TInv row refers to them by the
  // ids that Add returns. The record then refers to the TInv row in the same way.
  inv.Doctor = Db::Add(d);
  inv.Patient = Db::Add(p);
  TRecord r;
  r.Inv = Db::Add(inv);
  r.FileName = "/arch/x.kvf";
  r.Registration = At(5, 7);
  r.Sent = At(6, 8);
  r.Received = At(7, 9);
  r.Mark = 5;
  // SQLite integers are signed 64-bit, so this value does not fit as a plain positive number. It
  // comes back intact only if the writing and the reading side convert between signed and unsigned
  // in the same way.
  r.RecN = std::numeric_limits<std::uint64_t>::max();
  r.CableCode = 13;
  r.StartCode = 12;
  r.New = true;
  r.Duration = 3725;
  r.Priority = 77;
  r.RecorderModel = "RX04000.22";
  // The leading zeros are there to show that the number is kept as text; a numeric column would
  // give back 42.
  r.RecorderNo = "00042";
  r.Loaded = true;
  const TID id = Db::Add(r);

  const auto rows = Db::GetRecordList({}, {});
  ASSERT_EQ(rows.size(), 1u);
  const TRecordListRow& row = rows[0];
  EXPECT_EQ(row.ID, id);
  EXPECT_EQ(row.Registration, r.Registration);
  EXPECT_EQ(row.Sent, r.Sent);
  EXPECT_EQ(row.Received, r.Received);
  EXPECT_EQ(row.Mark, 5);
  EXPECT_EQ(row.FileName, r.FileName);
  EXPECT_EQ(row.RecN, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(row.CableCode, 13);
  EXPECT_EQ(row.StartCode, 12);
  EXPECT_TRUE(row.New);
  EXPECT_EQ(row.Duration, 3725);
  EXPECT_EQ(row.Priority, 77);
  EXPECT_EQ(row.RecorderModel, "RX04000.22");
  EXPECT_EQ(row.RecorderNo, "00042");
  EXPECT_TRUE(row.Loaded);
  EXPECT_EQ(row.Name, "PATIENT");
  EXPECT_EQ(row.DoctorName, "Dr Who");
  EXPECT_EQ(row.Organization, "Clinic 1");
  // No message was added for this record, so both message flags have to be false rather than left
  // unset.
  EXPECT_FALSE(row.HasMessage);
  EXPECT_FALSE(row.Draft);
}

TEST_F(Queries, FolderRestrictionIsExactAndKeepsPatternCharactersLiteral) {
  // Each folder has neighbours that a looser match would pick up. A bare prefix test for "/arch"
  // would also return /archive/c.kvf, and "/x/b%/" used as a LIKE pattern would return all six
  // files under /x/.
  for (const char* f : {"/arch/a.kvf", "/arch/sub/b.kvf", "/archive/c.kvf", "/ARCH/d.kvf", "/x/b_c/e.kvf",
                        "/x/bXc/f.kvf", "/x/b%/g.kvf", "/x/bzz/h.kvf", "/x/b/i.kvf", "/x/bc/j.kvf"})
    AddStudy(f, At(1));

  // Every study here has the same registration time, so the order of the rows says nothing and the
  // expected files are held as a set.
  struct Case {
    const char* Path;
    std::set<QString> Expected;
  };
  const Case cases[] = {
      {"/arch/", {"/arch/a.kvf", "/arch/sub/b.kvf"}},
      {"/arch", {"/arch/a.kvf", "/arch/sub/b.kvf"}},  // a folder, not a name prefix
      {"/ARCH/", {"/ARCH/d.kvf"}},                     // letter case counts
      {"/x/b_c/", {"/x/b_c/e.kvf"}},                   // "_" is not a wildcard
      {"/x/b%/", {"/x/b%/g.kvf"}},                     // nor is "%"
      {"/x/b/", {"/x/b/i.kvf"}},
      {"/nowhere/", {}},
  };
  for (const auto& c : cases) {
    const auto rows = Db::GetRecordList(QString::fromUtf8(c.Path), {});
    const auto files = Files(rows);
    EXPECT_EQ(std::set<QString>(files.begin(), files.end()), c.Expected) << c.Path;
  }
}

TEST_F(Queries, SearchFoldsEveryLetterCaseOfNamesButOnlyAsciiOfRecorder) {
  // The optional arguments of AddStudy after the time are, in order, patient name, doctor name,
  // organisation, record number, recorder model and recorder number. An empty {} skips one of
  // them.
  AddStudy("/a/1.kvf", At(1), "ИВАНОВ ИВАН");
  AddStudy("/a/2.kvf", At(2), "ЇЖАК ЄВГЕН ҐАВРИЛЮК");
  AddStudy("/a/3.kvf", At(3), "Smith John", "Петренко", "Clinic North");
  AddStudy("/a/4.kvf", At(4), {}, {}, {}, 0, "RX04000.22", "7788");
  AddStudy("/a/5.kvf", At(5), {}, {}, {}, 0, "РЕКОРДЕР", "99");
  AddStudy("/b/6.kvf", At(6), "иванова мария");

  struct Case {
    const char* Filter;
    std::set<QString> Expected;
  };
  const Case cases[] = {
      {"иван", {"/a/1.kvf", "/b/6.kvf"}},
      {"ИВАН", {"/a/1.kvf", "/b/6.kvf"}},
      {"ї", {"/a/2.kvf"}},
      {"єв", {"/a/2.kvf"}},
      {"ґав", {"/a/2.kvf"}},
      {"smi", {"/a/3.kvf"}},
      {"петр", {"/a/3.kvf"}},            // doctor
      {"north", {"/a/3.kvf"}},           // organisation
      {"rx04000.2", {"/a/4.kvf"}},       // recorder model, ASCII letters without case
      {"778", {"/a/4.kvf"}},             // recorder number
      {"рекордер", {}},                  // recorder model: Cyrillic compares exactly
      {"РЕКОРДЕР", {"/a/5.kvf"}},
      {"nobody", {}},
  };
  // The first two cases look for the same letters in lower and in upper case and must both find
  // "ИВАНОВ ИВАН" and "иванова мария". Folding must therefore apply to the stored name and to the
  // filter alike.
  for (const auto& c : cases) {
    const auto files = Files(Db::GetRecordList({}, QString::fromUtf8(c.Filter)));
    EXPECT_EQ(std::set<QString>(files.begin(), files.end()), c.Expected) << c.Filter;
  }
  // Folder and search together.
  EXPECT_EQ(Files(Db::GetRecordList("/b/", QString::fromUtf8("иван"))), std::vector<QString>{"/b/6.kvf"});
}

TEST_F(Queries, SearchAndFolderTextNeverBecomeSql) {
  AddStudy("/a/1.kvf", At(1), "O'Brien");
  // If this text were pasted into a statement, the quote would end the literal, OR 1=1 would
  // select every row and the rest would drop the table. As a bound or escaped value it is merely a
  // text that matches nothing.
  const QString hostile = "x' OR 1=1; DROP TABLE Record; --";
  EXPECT_TRUE(Db::GetRecordList(hostile, {}).empty());
  EXPECT_TRUE(Db::GetRecordList({}, hostile).empty());
  // The quote must still work as an ordinary character to search for, so refusing or stripping it
  // would fail here. The next line checks the same for the patient search.
  EXPECT_EQ(Db::GetRecordList({}, "o'b").size(), 1u);
  EXPECT_EQ(Db::GetPatients("'").size(), 1u);
  // Shows that the Record table still exists and still holds its row after the earlier calls.
  EXPECT_EQ(Db::GetRecordList({}, {}).size(), 1u);
}

TEST_F(Queries, OneRowPerRecordAndADraftWhenAnyMessageIsADraft) {
  const TID none = AddStudy("/a/none.kvf", At(1));
  const TID sent = AddStudy("/a/sent.kvf", At(2));
  const TID twoDrafts = AddStudy("/a/drafts.kvf", At(3));
  const TID draftThenSent = AddStudy("/a/mixed1.kvf", At(4));
  const TID sentThenDraft = AddStudy("/a/mixed2.kvf", At(5));
  // Adds a message row directly instead of through UpdateMessage, which keeps one draft per record
  // and so could not produce the record with two drafts.
  auto add = [](TID aRec, bool aDraft) {
    TMessageRec m;
    m.Rec = aRec;
    m.Draft = aDraft;
    Db::Add(m);
  };
  add(sent, false);
  add(twoDrafts, true);
  add(twoDrafts, true);
  // The draft comes first for one record and last for the other, so a query that looked only at
  // the oldest or only at the newest message would get one of them wrong.
  add(draftThenSent, true);
  add(draftThenSent, false);
  add(sentThenDraft, false);
  add(sentThenDraft, true);

  const auto rows = Db::GetRecordList({}, {});
  // Seven messages hang on four of the five records. A plain outer join would return 8 rows, 1 + 1
  // + 2 + 2 + 2, so the messages have to be condensed to one row per record.
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    bool HasMessage, Draft;
  };
  // The record without messages must appear too, with both flags false; an inner join to the
  // messages would lose it.
  std::map<TID, Want> want{{none, {false, false}},
                           {sent, {true, false}},
                           {twoDrafts, {true, true}},
                           {draftThenSent, {true, true}},
                           {sentThenDraft, {true, true}}};
  for (const auto& r : rows) {
    EXPECT_EQ(r.HasMessage, want[r.ID].HasMessage) << r.FileName.toStdString();
    EXPECT_EQ(r.Draft, want[r.ID].Draft) << r.FileName.toStdString();
  }
}

// ---------------------------------------------------------------------------------------------
// Record flags and the 168-hour rule

TEST_F(Queries, NotNotifiedRecordsAreThoseOfTheLast168Hours) {
  const QDateTime now(QDate(2026, 3, 20), QTime(10, 30, 15), Qt::LocalTime);
  // Exactly 168 hours before now, with no clock change in between: 13 March 10:30:15. It is
  // missing from the expected ids, so the limit itself is excluded, and the next record, one
  // second later, is the first to count.
  const TID exactly = AddStudy("/a/exact.kvf", now.addDays(-7));
  const TID inside = AddStudy("/a/inside.kvf", now.addDays(-7).addSecs(1));
  const TID recent = AddStudy("/a/recent.kvf", now.addSecs(-60));
  const TID notified = AddStudy("/a/notified.kvf", now.addSecs(-60), {}, {}, {}, 42);
  // The number is passed as decimal text and matches the record number 42 given just above.
  // Without this call the record would qualify, being only a minute old.
  Db::SetRecordNotified("42");
  AddStudy("/a/old.kvf", now.addDays(-30));
  (void)exactly;
  (void)notified;

  std::vector<TID> ids;
  for (const auto& r : Db::GetNotNotifiedRecord(now)) ids.push_back(r.ID);
  // The vector also fixes the order: the older record comes before the newer one.
  EXPECT_EQ(ids, (std::vector<TID>{inside, recent}));

  // The clock form uses the current time: a record of a minute ago qualifies.
  const TID fresh = AddStudy("/a/fresh.kvf", QDateTime::currentDateTime().addSecs(-60));
  // Only the presence of the fresh record is checked. Whether the others qualify depends on the
  // real date of the run, because their times are fixed around March 2026.
  bool found = false;
  for (const auto& r : Db::GetNotNotifiedRecord()) found |= r.ID == fresh;
  EXPECT_TRUE(found);
}

// A week after the clocks skipped 03:00-04:00 (29 March 2026 in the test's zone), "now minus 168
// hours" at 03:30 names a wall-clock time that never existed; the rule still holds then.
TEST_F(Queries, NotNotifiedRecordsInTheHourAWeekAfterTheClocksSkippedOne) {
  const QDateTime now(QDate(2026, 4, 5), QTime(3, 30), Qt::LocalTime);
  ASSERT_TRUE(now.isValid());
  // The two records lie well to either side of the limit, on 1 April and 28 March. The test thus
  // asks for a working limit in that hour without settling how the skipped 03:30 is resolved.
  const TID inside = AddStudy("/a/inside.kvf", QDateTime(QDate(2026, 4, 1), QTime(12, 0), Qt::LocalTime));
  AddStudy("/a/old.kvf", QDateTime(QDate(2026, 3, 28), QTime(12, 0), Qt::LocalTime));
  std::vector<TID> ids;
  for (const auto& r : Db::GetNotNotifiedRecord(now)) ids.push_back(r.ID);
  EXPECT_EQ(ids, std::vector<TID>{inside});
  // "Now" given in UTC means the same moment.
  ids.clear();
  // In summer time this is 00:30 UTC. Using the UTC clock reading as if it were local would shift
  // the limit by three hours, so the argument has to be converted first.
  for (const auto& r : Db::GetNotNotifiedRecord(now.toUTC())) ids.push_back(r.ID);
  EXPECT_EQ(ids, std::vector<TID>{inside});
}

TEST_F(Queries, SetRecordNotifiedMarksTheFirstUnnotifiedRowOfThatNumber) {
  const QDateTime now = QDateTime::currentDateTime();
  // Both rows share the largest unsigned 64-bit number, which a signed parse of the text would
  // reject. The duplicate makes visible that one call marks one row.
  const TID a = AddStudy("/a/1.kvf", now, {}, {}, {}, 18446744073709551615ull);
  const TID b = AddStudy("/a/2.kvf", now, {}, {}, {}, 18446744073709551615ull);
  // Must change nothing. Had it marked the first row, the next call would have marked the second,
  // and the check that b is still unmarked would fail.
  Db::SetRecordNotified("not a number");
  Db::SetRecordNotified("18446744073709551615");
  EXPECT_TRUE(Db::Retrieve<TRecord>(a)->Notified);
  EXPECT_FALSE(Db::Retrieve<TRecord>(b)->Notified);
  Db::SetRecordNotified("18446744073709551615");
  EXPECT_TRUE(Db::Retrieve<TRecord>(b)->Notified);
  Db::SetRecordNotified("18446744073709551615");  // none left: no change, no error
}

TEST_F(Queries, MarkAndNewFlagsChangeOnlyTheirBits) {
  const TID id = AddStudy("/a/1.kvf", At(1));
  struct Case {
    std::int32_t Before;
    bool Important;
    std::int32_t After;
  };
  // Importance is the lowest bit of Mark. Clearing it in 3 (binary 11) leaves 2 (binary 10), and
  // setting it in 2 gives 3 again, so the second bit survives both ways. The last two cases repeat
  // a state already reached and must not toggle it.
  for (const Case c : {Case{3, false, 2}, Case{2, true, 3}, Case{0, true, 1}, Case{1, true, 1}, Case{0, false, 0}}) {
    // Mark is set through a separate connection so that the starting value does not depend on the
    // client's own update code. It is closed before the client writes, so it holds no lock by
    // then. The statement needs no WHERE because the table has one row.
    sqlite3* raw = nullptr;
    sqlite3_open(DbFile().toUtf8().constData(), &raw);
    sqlite3_exec(raw, ("UPDATE Record SET Mark = " + std::to_string(c.Before)).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    Db::SetRecordImportant(id, c.Important);
    EXPECT_EQ(Db::Retrieve<TRecord>(id)->Mark, c.After) << c.Before << " " << c.Important;
  }
  Db::SetRecordNew(id, false);
  EXPECT_FALSE(Db::Retrieve<TRecord>(id)->New);
  Db::SetRecordNew(id, true);
  EXPECT_TRUE(Db::Retrieve<TRecord>(id)->New);
  // A row that is gone: nothing happens.
  Db::SetRecordNew(id + 100, false);
  Db::SetRecordImportant(id + 100, true);
}

TEST_F(Queries, RecordNumberRoundTripsAllSixtyFourBits) {
  // The values surround the sign bit: 0x7FFFFFFFFFFFFFFF is the largest that a signed SQLite
  // integer holds as it is, and 0x8000000000000000 is the first that has to be stored as a
  // negative number.
  for (const std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x7FFFFFFFFFFFFFFF},
                                std::uint64_t{0x8000000000000000}, std::numeric_limits<std::uint64_t>::max()}) {
    // The rows of earlier rounds stay in the table, so each lookup by number must pick its own
    // record out of several.
    const TID id = AddStudy(QString("/a/%1.kvf").arg(n), At(1), {}, {}, {}, n);
    EXPECT_EQ(Db::Retrieve<TRecord>(id)->RecN, n);
    ASSERT_TRUE(Db::FindRecordByRecN(n).has_value());
    EXPECT_EQ(Db::FindRecordByRecN(n)->ID, id);
    Db::UpdateMessage(id, n, "1", "text", {}, "to", false);
    EXPECT_EQ(Db::GetMessages(id).at(0).RecN, n);
    // Each round's message has the number "1", so the receipt finds the right one only by
    // comparing the record number over all its 64 bits.
    EXPECT_TRUE(Db::UpdateMessageReceived(n, "1", At(2)));
  }
}

TEST_F(Queries, DateTimesKeepTheirWallClockAlsoInADaylightSavingGap) {
  // In the test's zone the clocks skip from 03:00 to 04:00 on 29 March 2026, yet a recorder may
  // well have started at 03:30.
  ASSERT_TRUE(cZoneSet);
  const TID id = AddStudy("/a/1.kvf", At(1));
  // Writes the texts straight into the file to cover what the reader must accept: "T" or a space
  // as separator, with or without milliseconds, and a text that is no date at all.
  Query("UPDATE Record SET Registration = '2026-03-29T03:30:00', Received = '2026-07-01 10:20:30.250', "
        "Sent = 'garbage'");
  const auto r = Db::Retrieve<TRecord>(id);
  ASSERT_TRUE(r->Registration.isValid());
  // Together with the validity check this shows that the missing hour was neither rejected nor
  // moved to 04:30.
  EXPECT_EQ(r->Registration.toString("yyyy-MM-dd HH:mm:ss"), "2026-03-29 03:30:00");
  EXPECT_EQ(r->Received.toString("yyyy-MM-dd HH:mm:ss.zzz"), "2026-07-01 10:20:30.250");
  // An unreadable text yields an invalid time and does not stop the rest of the row from being
  // read.
  EXPECT_FALSE(r->Sent.isValid());
  // The list reads the same texts into the same readings.
  const TRecordListRow row = Db::GetRecordList({}, {}).at(0);
  EXPECT_EQ(row.Registration.Time(), QTime(3, 30));
  // The list row has a date-time type of its own, and its conversion must agree with what Retrieve
  // gives for the same text, also inside the skipped hour.
  EXPECT_EQ(row.Registration.ToDateTime(), r->Registration);
  EXPECT_EQ(row.Received.Time(), QTime(10, 20, 30, 250));
  EXPECT_EQ(row.Received.ToDateTime(), r->Received);
  EXPECT_FALSE(row.Sent.IsValid());
}

// The columns hold local wall-clock text: a time given in UTC or at another offset is stored as
// the local time of the same moment and reads back as that moment.
TEST_F(Queries, DateTimesOfOtherZonesAreStoredAsLocalTime) {
  ASSERT_TRUE(cZoneSet);
  const TID rec = AddStudy("/a/1.kvf", At(1), {}, {}, {}, 5);
  Db::UpdateMessage(rec, 5, "1", "sent", {}, "to", false);
  struct Case {
    QDateTime Given;
    const char* Stored;
  };
  // In summer the test's zone is three hours ahead of UTC. 08:00 at one hour ahead is 07:00 UTC
  // and is stored as 10:00; 08:00 in Tokyo is 23:00 UTC the day before and is stored as 02:00. The
  // last case drops its 900 milliseconds and does not round 05 up to 06.
  const Case cases[] = {
      {QDateTime(QDate(2026, 1, 10), QTime(8, 0), Qt::UTC), "2026-01-10T10:00:00"},               // winter, +2
      {QDateTime(QDate(2026, 7, 10), QTime(8, 0), Qt::UTC), "2026-07-10T11:00:00"},               // summer, +3
      {QDateTime(QDate(2026, 7, 10), QTime(8, 0), Qt::OffsetFromUTC, 3600), "2026-07-10T10:00:00"},
      {QDateTime(QDate(2026, 7, 10), QTime(8, 0), QTimeZone("Asia/Tokyo")), "2026-07-10T02:00:00"},
      {QDateTime(QDate(2026, 7, 10), QTime(8, 0, 5, 900), Qt::LocalTime), "2026-07-10T08:00:05"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.Given.isValid());
    ASSERT_TRUE(Db::UpdateMessageReceived(5, "1", c.Given));
    // Exactly one row is expected in each round, because every receipt overwrites the time of the
    // same message "1".
    EXPECT_EQ(Query("SELECT ReceivedTime FROM MessageRec"), std::vector<std::string>{c.Stored});
    const QDateTime back = Db::GetMessages(rec).at(0).ReceivedTime;
    // Compared in whole seconds, since the stored text has no fraction and the 900 milliseconds of
    // the last case cannot come back.
    EXPECT_EQ(back.toSecsSinceEpoch(), c.Given.toSecsSinceEpoch()) << c.Stored;
  }
  // A skipped wall-clock time read back and stored again keeps its text.
  Query("UPDATE Record SET Registration = '2026-03-29T03:30:00'");
  const QDateTime skipped = Db::Retrieve<TRecord>(rec)->Registration;
  // The value makes a full circle here: read from text into a QDateTime, passed back in and
  // formatted again. A conversion that resolved the gap on the way would store 04:30 or 02:30.
  ASSERT_TRUE(Db::UpdateMessageReceived(5, "1", skipped));
  EXPECT_EQ(Query("SELECT ReceivedTime FROM MessageRec"), std::vector<std::string>{"2026-03-29T03:30:00"});
}

// ---------------------------------------------------------------------------------------------
// Messages

TEST_F(Queries, DraftIsKeptOnceThenSentThenANewDraftStarts) {
  const TID rec = AddStudy("/a/1.kvf", At(1), {}, {}, {}, 77);
  // UpdateMessage returns true when it adds a row and false when it changes one. The first draft
  // is therefore true, and the second call, which finds that draft, replaces its text and returns
  // false.
  EXPECT_TRUE(Db::UpdateMessage(rec, 77, {}, "first", {}, "sender@x", true));
  EXPECT_FALSE(Db::UpdateMessage(rec, 77, {}, "second", {}, "sender@x", true));
  auto msgs = Db::GetMessages(rec);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Text, "second");
  EXPECT_TRUE(msgs[0].Draft);
  EXPECT_TRUE(msgs[0].Own);
  EXPECT_EQ(msgs[0].MessageTo, "sender@x");
  EXPECT_EQ(msgs[0].RecN, 77u);
  // No time was passed in, so the client itself must have filled it in.
  EXPECT_TRUE(msgs[0].Time.isValid());

  // Sending: the numbered message is stored as the draft, then turned into the sent message.
  EXPECT_FALSE(Db::UpdateMessage(rec, 77, "1", "sent text", {}, "sender@x", true));
  EXPECT_FALSE(Db::UpdateMessage(rec, 77, "1", "sent text", {}, "sender@x", false));
  msgs = Db::GetMessages(rec);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs[0].Draft);
  EXPECT_EQ(msgs[0].MessageNo, "1");

  // The sent message no longer counts as a draft, so this call finds none and adds a second row
  // instead of overwriting what was sent.
  EXPECT_TRUE(Db::UpdateMessage(rec, 77, {}, "next", {}, "sender@x", true));
  msgs = Db::GetMessages(rec);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_FALSE(msgs[0].Draft);
  EXPECT_TRUE(msgs[1].Draft);
  // Messages come back in the order of their ids, which the indexes used above depend on.
  EXPECT_LT(msgs[0].ID, msgs[1].ID);
}

TEST_F(Queries, DeleteMessageRemovesOnlyTheDraft) {
  const TID rec = AddStudy("/a/1.kvf", At(1));
  // With no message at all there is nothing to delete, and the result is false rather than an
  // error.
  EXPECT_FALSE(Db::DeleteMessage(rec));
  Db::UpdateMessage(rec, 1, "1", "sent", {}, "to", false);
  Db::UpdateMessage(rec, 1, {}, "draft", {}, "to", true);
  EXPECT_TRUE(Db::DeleteMessage(rec));
  // Only the sent message is left by now, so a second delete has to return false and leave it
  // alone.
  EXPECT_FALSE(Db::DeleteMessage(rec));
  const auto msgs = Db::GetMessages(rec);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Text, "sent");
}

TEST_F(Queries, ReceiptMarksTheSentMessageAndNothingElse) {
  const TID rec = AddStudy("/a/1.kvf", At(1), {}, {}, {}, 500);
  Db::UpdateMessage(rec, 500, "1", "one", {}, "to", false);
  Db::UpdateMessage(rec, 500, {}, "draft", {}, "to", true);
  // A time in whole seconds, because the stored text drops fractions and the equality check below
  // would otherwise fail.
  const QDateTime delivered(QDate(2026, 3, 2), QTime(9, 8, 7), Qt::LocalTime);

  EXPECT_FALSE(Db::UpdateMessageReceived(500, "2", delivered));  // unknown number
  EXPECT_FALSE(Db::UpdateMessageReceived(501, "1", delivered));  // unknown record
  EXPECT_FALSE(Db::UpdateMessageReceived(500, "", delivered));   // a draft is never delivered
  // The three failing calls come first, while the message is still unreceived, so the checks below
  // would also show a receipt that had wrongly reached the draft.
  EXPECT_TRUE(Db::UpdateMessageReceived(500, "1", delivered));

  const auto msgs = Db::GetMessages(rec);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_TRUE(msgs[0].Received);
  EXPECT_EQ(msgs[0].ReceivedTime, delivered);
  EXPECT_FALSE(msgs[0].Draft);
  EXPECT_EQ(msgs[0].Text, "one");
  EXPECT_FALSE(msgs[1].Received);
  EXPECT_TRUE(msgs[1].Draft);
}

// ---------------------------------------------------------------------------------------------
// Patients and doctors

TEST_F(Queries, UpdatePatientAddsThenUpdatesAndKeepsTheOtherColumns) {
  // UpdatePatient takes the id by reference. Zero matches no row, so the call adds one, returns
  // true and writes the new id back.
  TID id = 0;
  const QDate born(1970, 5, 6);
  EXPECT_TRUE(Db::UpdatePatient(id, "Anna", 1, born, 170, 60, "ID1", "note", "addr", "tel", "mail"));
  EXPECT_GT(id, 0);
  // Columns the card does not edit.
  sqlite3* raw = nullptr;
  sqlite3_open(DbFile().toUtf8().constData(), &raw);
  // These four columns are not among UpdatePatient's parameters. Giving them values from outside
  // lets the checks after the update show that it keeps them and does not write defaults over
  // them.
  sqlite3_exec(raw, "UPDATE Patient SET Doctor = 9, Uri = 'u', Extra = 'e', Status = 4", nullptr, nullptr, nullptr);
  sqlite3_close(raw);

  const TID before = id;
  EXPECT_FALSE(Db::UpdatePatient(id, "Anna B", 0, born.addDays(1), 171, 61, "ID2", "n2", "a2", "t2", "m2"));
  EXPECT_EQ(id, before);
  const auto p = Db::GetPatient(id);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Name, "Anna B");
  EXPECT_EQ(p->Gender, 0);
  EXPECT_EQ(p->Birthdate, born.addDays(1));
  EXPECT_EQ(p->Height, 171);
  EXPECT_EQ(p->Weight, 61);
  EXPECT_EQ(p->IdCode, "ID2");
  EXPECT_EQ(p->Note, "n2");
  EXPECT_EQ(p->Address, "a2");
  EXPECT_EQ(p->Telephone, "t2");
  EXPECT_EQ(p->Email, "m2");
  EXPECT_EQ(p->Doctor, 9);
  EXPECT_EQ(p->Uri, "u");
  EXPECT_EQ(p->Extra, "e");
  EXPECT_EQ(p->Status, 4);

  // The row was deleted meanwhile: the card's data is stored as a new patient with a new id.
  EXPECT_TRUE(Db::DeletePatient(id));
  EXPECT_FALSE(Db::DeletePatient(id));
  EXPECT_FALSE(Db::GetPatient(id).has_value());
  // The id still names the deleted row, so the update finds nothing and falls back to adding. The
  // caller's variable then holds the new id, which is larger than the old one because ids are not
  // reused.
  EXPECT_TRUE(Db::UpdatePatient(id, "Anna C", 1, born, 0, 0, {}, {}, {}, {}, {}));
  EXPECT_GT(id, before);
}

TEST_F(Queries, PatientSearchIgnoresAsciiCaseOnlyAndKeepsRowOrder) {
  TID a = 0, b = 0, c = 0, d = 0;
  Db::UpdatePatient(a, "Smith John", 0, {}, 0, 0, {}, {}, {}, {}, {});
  Db::UpdatePatient(b, "ИВАНОВ", 0, {}, 0, 0, {}, {}, {}, {}, {});
  Db::UpdatePatient(c, "John Smithson", 0, {}, 0, 0, {}, {}, {}, {}, {});
  Db::UpdatePatient(d, "50%_off", 0, {}, 0, 0, {}, {}, {}, {}, {});
  auto ids = [](const std::vector<TPatient>& aRows) {
    std::vector<TID> out;
    for (const auto& p : aRows) out.push_back(p.ID);
    return out;
  };
  // "SMITH" is found at the start of one name and in the middle of the other, and the result
  // follows the row ids.
  EXPECT_EQ(ids(Db::GetPatients("SMITH")), (std::vector<TID>{a, c}));
  EXPECT_EQ(ids(Db::GetPatients({})), (std::vector<TID>{a, b, c, d}));
  EXPECT_EQ(ids(Db::GetPatients("ИВАН")), (std::vector<TID>{b}));
  EXPECT_TRUE(Db::GetPatients("иван").empty());  // Cyrillic letters compare exactly here
  // With a text argument GetPatient compares the whole name and returns a list, unlike the form
  // that takes an id and returns at most one patient. "Smith" alone therefore finds nobody.
  EXPECT_EQ(ids(Db::GetPatient("smith john")), (std::vector<TID>{a}));
  EXPECT_TRUE(Db::GetPatient("Smith").empty());
}

// The search means "the name contains this text": the pattern characters of LIKE and its escape
// character stand for themselves, while ASCII letters still match in any case and Cyrillic ones
// exactly.
TEST_F(Queries, PatientSearchTakesPatternCharactersLiterally) {
  const char* const names[] = {"Smith John", "ИВАНОВ", "50%_off", "A_B", "AxB", R"(back\slash)", "100%", "x%y"};
  // Remembers the id given to each name, so the cases can list names and still be checked against
  // the ids that come back.
  std::map<std::string, TID> ids;
  for (const char* name : names) {
    TID id = 0;
    Db::UpdatePatient(id, QString::fromUtf8(name), 0, {}, 0, 0, {}, {}, {}, {}, {});
    ids[name] = id;
  }
  struct TCase {
    const char* Filter;
    std::vector<std::string> Expected;  // in row-id order
  } const cases[] = {
      {"_", {"50%_off", "A_B"}},
      {"%", {"50%_off", "100%", "x%y"}},
      {"%_", {"50%_off"}},
      {"a_b", {"A_B"}},
      {"%y", {"x%y"}},
      {R"(\)", {R"(back\slash)"}},
      {R"(\s)", {R"(back\slash)"}},
      {R"(\%)", {}},
      {"[", {}},
      {"SMITH", {"Smith John"}},
      {"ИВАН", {"ИВАНОВ"}},
      {"иван", {}},
  };
  // For \% no name contains a backslash followed by a percent sign, so nothing is expected. If the
  // backslash acted as an escape, the same filter would find the three names that contain a
  // percent sign.
  for (const auto& c : cases) {
    std::vector<TID> want;
    for (const std::string& name : c.Expected) want.push_back(ids.at(name));
    std::vector<TID> got;
    for (const auto& p : Db::GetPatients(QString::fromUtf8(c.Filter))) got.push_back(p.ID);
    EXPECT_EQ(got, want) << c.Filter;
  }
  EXPECT_EQ(Db::GetPatients({}).size(), std::size(names));
}

TEST_F(Queries, DoctorsAddUpdateListAndDelete) {
  // The id is passed by value here, so the caller does not learn the new one and the test reads it
  // from the list below.
  EXPECT_TRUE(Db::UpdateDoctor(0, "Org", "Doc", "Addr", "Tel", "Mail", "http://x"));
  // No stored field contains this text, yet the doctor is returned: GetDoctors does not narrow its
  // list by the argument.
  const auto all = Db::GetDoctors("ignored filter");
  ASSERT_EQ(all.size(), 1u);
  const TID id = all[0].ID;
  EXPECT_EQ(all[0].Url, "http://x");
  EXPECT_FALSE(Db::UpdateDoctor(id, "Org2", "Doc2", "A2", "T2", "M2", "U2"));
  const auto d = Db::GetDoctor(id);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->Organization, "Org2");
  EXPECT_EQ(d->DoctorName, "Doc2");
  EXPECT_EQ(d->Url, "U2");
  EXPECT_TRUE(Db::DeleteDoctor(id));
  EXPECT_FALSE(Db::DeleteDoctor(id));
  EXPECT_TRUE(Db::GetDoctors({}).empty());
}

// ---------------------------------------------------------------------------------------------
// Import lookups

TEST_F(Queries, ImportLookupsCompareFileNamesExactlyAndNamesWithoutAsciiCase) {
  const TID id = AddStudy("/arch/Study.kvf", At(1), {}, {}, {}, 9);
  EXPECT_TRUE(Db::FindRecordByFileName("/arch/Study.kvf").has_value());
  EXPECT_FALSE(Db::FindRecordByFileName("/arch/study.kvf").has_value());
  // A rename that matches no row reports false and changes nothing, so the exact name on the next
  // line still finds its record.
  EXPECT_FALSE(Db::RenameRecordFile("/arch/study.kvf", "/arch/new.kvf"));
  EXPECT_TRUE(Db::RenameRecordFile("/arch/Study.kvf", "/arch/new.kvf"));
  EXPECT_EQ(Db::Retrieve<TRecord>(id)->FileName, "/arch/new.kvf");
  const auto files = Db::GetRecordFiles();
  ASSERT_EQ(files.Rows.size(), 1u);
  EXPECT_EQ(files.Rows[0].ID, id);
  EXPECT_EQ(files.Name(0), "/arch/new.kvf");
  Db::SetRecordLoaded(id, true);
  EXPECT_TRUE(Db::Retrieve<TRecord>(id)->Loaded);
  EXPECT_FALSE(Db::DeleteRecordByFileName("/arch/NEW.kvf"));
  EXPECT_TRUE(Db::DeleteRecordByFileName("/arch/new.kvf"));
  EXPECT_FALSE(Db::Retrieve<TRecord>(id).has_value());

  TDoctor doc;
  doc.DoctorName = "Dr House";
  doc.Organization = "PPTH";
  Db::Add(doc);
  // Add has written the new id into doc, which is what the result is compared with. The name and
  // the organisation must both match, each without regard to ASCII case.
  EXPECT_EQ(Db::FindDoctor("dr house", "ppth")->ID, doc.ID);
  EXPECT_FALSE(Db::FindDoctor("dr house", "other").has_value());

  TPatient pat;
  pat.Name = "ПЕТРОВ";
  pat.Birthdate = QDate(1980, 1, 2);
  Db::Add(pat);
  EXPECT_EQ(Db::FindPatient("ПЕТРОВ", QDate(1980, 1, 2))->ID, pat.ID);
  EXPECT_FALSE(Db::FindPatient("ПЕТРОВ", QDate(1980, 1, 3)).has_value());
  // Letter case outside ASCII counts in this lookup, as it does in the patient search.
  EXPECT_FALSE(Db::FindPatient("петров", QDate(1980, 1, 2)).has_value());
}

TEST_F(Queries, EveryColumnOfEveryRowRoundTrips) {
  // The leading 0 in each of these rows is the id, which Add replaces. The rows must be added in
  // this order, since each later one uses the ids of those before it.
  TDoctor d{0, "Org", "Doc", QDate(1960, 1, 2), "Dep", "Addr", "Tel", "Fax", "Mob", "Mail", "Url", 3};
  Db::Add(d);
  TPatient p{0, d.ID, "Name", 1, QDate(1990, 12, 31), 180, 75, "Id", "Note", "Addr", "Tel", "Mail", "Uri", "Extra", 2};
  Db::Add(p);
  TInv i{0, d.ID, p.ID, QDate(2020, 1, 1), QDate(2020, 2, 1), 5};
  Db::Add(i);
  TRecord r;
  r.Inv = i.ID;
  r.FileName = "/f.kvf";
  r.Registration = At(1, 1);
  r.Duration = 10;
  // A negative size makes sure that the sign survives storage.
  r.RecSize = -5;
  r.RecorderModel = "M";
  r.RecorderNo = "N";
  r.SenderAddress = "s@x";
  r.New = true;
  r.RecN = 123;
  r.Comment = "C";
  r.CableCode = 1;
  r.StartCode = 2;
  r.Loaded = true;
  r.Notified = true;
  r.Status = 3;
  r.Priority = 4;
  r.Mark = 5;
  r.Sent = At(2, 2);
  r.Received = At(3, 3);
  Db::Add(r);
  TMessageRec m{0, r.ID, 123, "7", true, "T", "F", "To", true, true, false, At(4, 4), At(5, 5), 6, 7};
  Db::Add(m);

  // Every column as text, in stored order.
  auto columns = [](const auto& aRow) {
    std::vector<QString> out{QString::number(aRow.ID)};
    // Columns is the row type's own list of its fields and calls the visitor with the name and
    // value of each. A column added there is compared without a change here, while a field left
    // out of it is not compared. The decay strips const and the reference so that the static
    // function can be named.
    std::decay_t<decltype(aRow)>::Columns(aRow, [&](const char* aName, const auto& aValue) {
      using V = std::decay_t<decltype(aValue)>;
      QString text;
      if constexpr (std::is_same_v<V, QString>) text = aValue;
      else if constexpr (std::is_same_v<V, QDate>) text = aValue.toString(Qt::ISODate);
      else if constexpr (std::is_same_v<V, QDateTime>)  // the wall-clock time and the instant
        text = aValue.toString("yyyy-MM-dd HH:mm:ss.zzz ") + QString::number(aValue.toMSecsSinceEpoch());
      else text = QString::number(aValue);
      // The column name is part of the text, so equal values in different columns do not pass for
      // each other.
      out.push_back(QString::fromLatin1(aName) + "=" + text);
    });
    return out;
  };
  auto same = [&](const auto& a, const auto& b) { return columns(a) == columns(b); };
  EXPECT_TRUE(same(*Db::Retrieve<TDoctor>(d.ID), d));
  EXPECT_TRUE(same(*Db::Retrieve<TPatient>(p.ID), p));
  EXPECT_TRUE(same(*Db::Retrieve<TInv>(i.ID), i));
  EXPECT_TRUE(same(*Db::Retrieve<TRecord>(r.ID), r));
  EXPECT_TRUE(same(*Db::Retrieve<TMessageRec>(m.ID), m));
}

// ---------------------------------------------------------------------------------------------
// Ids, transactions, the bracket

TEST_F(Queries, IdsAreNeverReusedAfterDeletingTheNewestRow) {
  const TID a = AddStudy("/a/1.kvf", At(1));
  const TID b = AddStudy("/a/2.kvf", At(2));
  // Removes the row with the highest id. An ordinary SQLite rowid table would hand out that same
  // id again for the next insert.
  ASSERT_TRUE(Db::Delete<TRecord>(b));
  const TID c = AddStudy("/a/3.kvf", At(3));
  EXPECT_GT(c, b);
  EXPECT_GT(b, a);
  // The deleted record's messages stay with the deleted id, not with the new record.
  EXPECT_TRUE(Db::GetMessages(c).empty());

  // Also across a reopen of the file.
  ASSERT_TRUE(Db::Delete<TRecord>(c));
  // After the reopen the client has no memory of ids already used, so the highest one must be
  // recorded in the file itself.
  CloseArchiveDatabase();
  OpenArchiveDatabase(DataPath());
  EXPECT_GT(AddStudy("/a/4.kvf", At(4)), c);
}

TEST_F(Queries, TransactionCommitsTogetherOrNotAtAll) {
  EXPECT_THROW(Db::Transaction([] {
                 AddStudy("/a/1.kvf", At(1));
                 // The exception must undo the writes and still reach the caller with its own
                 // type. One AddStudy fills several tables, so both TRecord and TInv are checked
                 // for leftovers.
                 throw std::runtime_error("stop");
               }),
               std::runtime_error);
  EXPECT_TRUE(Db::RetrieveAll<TRecord>().empty());
  EXPECT_TRUE(Db::RetrieveAll<TInv>().empty());
  Db::Transaction([] {
    AddStudy("/a/1.kvf", At(1));
    // SQLite refuses a BEGIN inside an open transaction, so the inner call must work within the
    // outer one. Both records have to be there once the outer call ends.
    Db::Transaction([] { AddStudy("/a/2.kvf", At(2)); });
  });
  EXPECT_EQ(Db::RetrieveAll<TRecord>().size(), 2u);
}

TEST_F(Queries, WritesInsideTheBracketAreStoredWhenItEnds) {
  // Opens the bracket that EndBatchUpdateDb closes. The look from the other connection comes only
  // after the end, because what it would see in between is not laid down here.
  Db::StartBatchUpdateDb();
  const TID id = AddStudy("/a/1.kvf", At(1));
  EXPECT_TRUE(Db::Retrieve<TRecord>(id).has_value());  // in effect at once
  Db::SetRecordNew(id, false);
  Db::EndBatchUpdateDb();
  // Another connection, as another process would see the file.
  EXPECT_EQ(Query("SELECT \"New\" FROM Record"), std::vector<std::string>{"0"});
}

TEST(ArchiveClosed, OperationsWithoutAnOpenDatabaseRaiseATypedError) {
  // This test does not use the fixture, so it closes the database itself and does not depend on
  // which test ran before it.
  CloseArchiveDatabase();
  EXPECT_EQ(GlobalArchiveClient(), nullptr);
  EXPECT_THROW(TArchiveClientDB::GetRecordList({}, {}), EArchiveDbError);
  EXPECT_THROW(TArchiveClientDB::SetRecordNew(1, true), EArchiveDbError);
  EXPECT_THROW(TArchiveClientDB::StartBatchUpdateDb(), EArchiveDbError);
  // With an open database an empty message number simply gives false; without one, the missing
  // database must be reported instead.
  EXPECT_THROW(TArchiveClientDB::UpdateMessageReceived(1, "", {}), EArchiveDbError);
}

// ---------------------------------------------------------------------------------------------
// UpperU

TEST_F(Queries, UpperUFoldsEveryLetterAndKeepsNull) {
  struct Case {
    const char* In;
    const char* Out;
  };
  // The "ß" case grows from one letter to two, so folding cannot map character by character within
  // the same length.
  for (const Case c : {Case{"abc xyz 123", "ABC XYZ 123"}, Case{"иван", "ИВАН"}, Case{"ї є ґ і", "Ї Є Ґ І"},
                       Case{"straße", "STRASSE"}, Case{"άλφα", "ΆΛΦΑ"}, Case{"", ""}}) {
    EXPECT_EQ(UpperUtf8(c.In), c.Out) << c.In;
  }
  // The function as the engine sees it.
  TPatient p;
  p.Name = QString::fromUtf8("ґалина");
  Db::Add(p);
  // The doctor stays unset, so the record is listed only if a missing doctor does not exclude it.
  TInv inv;
  inv.Patient = p.ID;
  TRecord r;
  r.Inv = Db::Add(inv);
  r.FileName = "/a.kvf";
  Db::Add(r);
  // Stored in lower case and searched in upper case, which matches only if the engine's own
  // comparison folds letters outside ASCII.
  EXPECT_EQ(Db::GetRecordList({}, QString::fromUtf8("ҐАЛ")).size(), 1u);
}

}  // namespace
}  // namespace vl::test
