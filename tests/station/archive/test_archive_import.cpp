// The rows one recording's header becomes, the receipts, and the file listing of the folder scan.
// Runs with TZ=Asia/Tokyo, so that local time and UTC differ.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <QSet>
#include <QTimeZone>

#include "station/archive/ArchiveImporter.h"
#include "station/archive/FileItem.h"
#include "support/DebugCapture.h"
#include "tests/station/archive/ScanFixture.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using Thread = TUpdateInvListThread;

// Feeds generated recordings and handwritten receipts to the import functions and checks the
// database rows they leave. A header becomes doctor, patient, study and record rows; a receipt
// marks the message with its message and record number. The calls are made directly on the test
// thread, without running a scan, against the database the fixture has opened. Record numbers tie
// the tests together: they decide whether a file is already known, which messages return to a
// record, and how its converted file is named. The last test covers only the folder listing and
// needs no database.
class ArchiveImport : public ScanFixture {};

QString Q(const std::string& aPath) { return QString::fromStdString(aPath); }

// The check of missing files over every row: the file names of the rows it keeps.
QSet<QString> DeleteMissingRecords() {
  const TArchiveClientDB::TRecordFiles rows = TArchiveClientDB::GetRecordFiles();
  // The result runs parallel to rows: deleted[i] is non-zero when row i was removed.
  const std::vector<char> deleted = DeleteMissingRecordRows(rows, {});
  // Filled from the listing taken before the deletion, so it shows what the check reported; tests
  // compare the table itself through RecordFiles.
  QSet<QString> kept;
  for (std::size_t i = 0; i < rows.Rows.size(); ++i)
    if (!deleted[i]) kept.insert(QString::fromUtf8(rows.Name(i).data(), static_cast<qsizetype>(rows.Name(i).size())));
  return kept;
}

TEST_F(ArchiveImport, HeaderBecomesDoctorPatientStudyAndRecordRows) {
  const std::string file = Gen("a.kvf", 1);
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(file), DataPath()));

  const auto records = Db::RetrieveAll<TRecord>();
  ASSERT_EQ(records.size(), 1u);
  const TRecord& r = records[0];
  EXPECT_EQ(r.FileName, Q(file));
  EXPECT_EQ(r.RecN, RecN(1));
  // Gen asks for a recording of two seconds.
  EXPECT_EQ(r.Duration, 2);
  EXPECT_EQ(r.RecSize, static_cast<std::int64_t>(fs::file_size(file)));
  // Gen sets only length, seed, name, birth date and the sample switch. The registration time,
  // sender and doctor data expected here are the generator's own defaults.
  EXPECT_EQ(r.Registration, QDateTime(QDate(2024, 3, 15), QTime(9, 30), Qt::LocalTime));
  EXPECT_EQ(r.SenderAddress, "sender@example.org");
  EXPECT_TRUE(r.New);
  // No converted file for this record lies in the data folder, which is what would set Loaded.
  EXPECT_FALSE(r.Loaded);
  EXPECT_FALSE(r.Notified);
  EXPECT_EQ(r.Mark, 0);
  // The file's last write, local time, in steps of two seconds.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Odd seconds are rounded down: a last write at second 1001 is expected as 1000.
  EXPECT_EQ(r.Received.toSecsSinceEpoch(), st.st_mtim.tv_sec - (st.st_mtim.tv_sec % 2));

  const auto inv = Db::Retrieve<TInv>(r.Inv);
  ASSERT_TRUE(inv);
  const auto patient = Db::Retrieve<TPatient>(inv->Patient);
  const auto doctor = Db::Retrieve<TDoctor>(inv->Doctor);
  ASSERT_TRUE(patient && doctor);
  EXPECT_EQ(patient->Name, QStringLiteral("Петренко Іван"));
  // Gen passed 0 as the birth date, and this is the day the generator writes in that case.
  EXPECT_EQ(patient->Birthdate, QDate(1975, 4, 12));
  // The doctor is linked twice, from the study and from the patient, and both links must lead to
  // the same row.
  EXPECT_EQ(patient->Doctor, doctor->ID);
  EXPECT_EQ(doctor->DoctorName, QStringLiteral("Коваленко Олена Миколаївна"));
  EXPECT_EQ(doctor->Organization, QStringLiteral("Клініка «Серце»"));
  EXPECT_EQ(doctor->Telephone, "+380447654321");
  EXPECT_EQ(doctor->Email, "clinic@example.org");

  // The study list's item of the record.
  const auto list = Db::GetRecordList({}, {});
  ASSERT_EQ(list.size(), 1u);
  // The list read above is a result from before this change, so the item below is built from a
  // newly read one.
  Db::SetRecordImportant(r.ID, true);
  const TFileItem item = FileItemOf(Db::GetRecordList({}, {})[0]);
  EXPECT_EQ(item.Name, QStringLiteral("Петренко Іван"));
  EXPECT_EQ(item.DoctorName, doctor->DoctorName);
  EXPECT_EQ(item.RecordNo, RecN(1));
  // The item holds the row ID in 32 bits, hence the cast of the wider TID.
  EXPECT_EQ(item.RecordId, static_cast<std::uint32_t>(r.ID));
  EXPECT_EQ(item.EcgLength, 2);
  EXPECT_TRUE(item.Important);
  EXPECT_TRUE(item.New);
  EXPECT_FALSE(item.HasMessage);

  // Known now: a second import changes nothing.
  EXPECT_FALSE(Thread::ProcHeaderFile(Q(file), DataPath()));
  // The return value alone would not show a study row added without its record.
  EXPECT_EQ(Db::RetrieveAll<TInv>().size(), 1u);
  EXPECT_EQ(Query("PRAGMA integrity_check")[0], "ok");
}

TEST_F(ArchiveImport, SamePatientSharesOneRowAndNoNameGivesNoPatient) {
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(Gen("a.kvf", 1)), DataPath()));
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(Gen("b.kvf", 2)), DataPath()));
  // Same name as the first two but another birth date: a patient is identified by both.
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(Gen("c.kvf", 3, u"Петренко Іван", EncodeDate(1980, 1, 1))), DataPath()));
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(Gen("d.kvf", 4, u"")), DataPath()));

  EXPECT_EQ(Db::RetrieveAll<TPatient>().size(), 2u);  // a and b share; c was born on another day
  EXPECT_EQ(Db::RetrieveAll<TDoctor>().size(), 1u);
  const auto invs = Db::RetrieveAll<TInv>();
  ASSERT_EQ(invs.size(), 4u);
  // The indexes rely on the studies coming back in the order of import: a, b, c, d.
  EXPECT_EQ(invs[0].Patient, invs[1].Patient);
  EXPECT_NE(invs[0].Patient, invs[2].Patient);
  // 0 is the link to no row. The study without a patient name still keeps its doctor.
  EXPECT_EQ(invs[3].Patient, 0);
  EXPECT_NE(invs[3].Doctor, 0);
}

TEST_F(ArchiveImport, KnownRecordNumberUnderANewNameChangesOnlyLoaded) {
  const std::string a = Gen("a.kvf", 7);
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(a), DataPath()));
  const std::string b = fTree.File("copy of a.kvf");
  // The copy carries the same record number, so it is recognised by the number although its name
  // is unknown to the archive.
  fs::copy_file(a, b);

  EXPECT_FALSE(Thread::ProcHeaderFile(Q(b), DataPath()));
  auto rows = Db::RetrieveAll<TRecord>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FileName, Q(a));
  EXPECT_FALSE(rows[0].Loaded);

  // The record's converted file appears in the data folder: the next look at it sets Loaded.
  EXPECT_EQ(HdsFileName(RecN(7)), "00000007.hds");
  // The converted file is looked for in the data folder, not beside the recording. Its content
  // does not matter here.
  WriteBytes(fDir.File("00000007.hds"), "x");
  // The result is still false although the row changes: true is expected only where a record row
  // was added.
  EXPECT_FALSE(Thread::ProcHeaderFile(Q(b), DataPath()));
  rows = Db::RetrieveAll<TRecord>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FileName, Q(a));
  EXPECT_TRUE(rows[0].Loaded);
}

TEST_F(ArchiveImport, RecordImportedAgainGetsItsEarlierMessagesBack) {
  const std::string a = Gen("a.kvf", 5);
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(a), DataPath()));
  const TID first = Db::RetrieveAll<TRecord>()[0].ID;
  Db::UpdateMessage(first, RecN(5), "1", "conclusion", "doctor", "sender", false);
  // Messages of another record number, and of a record whose row is still there, stay put.
  const std::string otherFile = fTree.File("other.kvf");
  // An empty file is enough: the check for missing files must find something under this name, or
  // the row of the other record would go as well.
  WriteBytes(otherFile, "");
  const TID other = AddStudy(Q(otherFile), At(1), {}, {}, {}, 99);
  Db::UpdateMessage(other, 99, "1", "other", "doctor", "sender", false);
  // This message has the returning record's number but belongs to a row that still exists.
  // Matching by number alone would wrongly take it away from that row.
  TMessageRec stray;
  stray.Rec = other;
  stray.RecN = RecN(5);
  stray.MessageNo = "9";
  Db::Add(stray);

  // The archive's drive goes away: the row goes, the message stays.
  const std::string moved = fTree.File("moved.kvf");
  fs::rename(a, moved);
  const auto kept = DeleteMissingRecords();
  EXPECT_FALSE(kept.contains(Q(a)));
  EXPECT_EQ(RecordFiles(), std::vector<QString>{Q(otherFile)});
  // The conclusion of the removed record, the other record's message and the stray one.
  EXPECT_EQ(Db::RetrieveAll<TMessageRec>().size(), 3u);

  // It comes back: a new row, with the record's history.
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(moved), DataPath()));
  const auto found = Db::FindRecordByFileName(Q(moved));
  ASSERT_TRUE(found);
  const TID second = found->ID;
  // The earlier message still refers to the old row ID, so it has to be moved to the new one to be
  // found again.
  EXPECT_NE(second, first);
  const auto messages = Db::GetMessages(second);
  // Exactly one: the orphaned conclusion came back and the stray message did not.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Text, "conclusion");
  EXPECT_EQ(Db::GetMessages(other).size(), 2u);
}

TEST_F(ArchiveImport, DeleteMissingRecordsKeepsEverythingButTheRecordRow) {
  const std::string a = Gen("a.kvf", 1);
  const std::string b = Gen("sub/b.kvf", 2);
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(a), DataPath()));
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(b), DataPath()));
  // Row 0 is a's, the first imported and the one whose file is removed next.
  Db::UpdateMessage(Db::RetrieveAll<TRecord>()[0].ID, RecN(1), "1", "text", "from", "to", false);
  fs::remove(a);

  EXPECT_EQ(DeleteMissingRecords(), QSet<QString>{Q(b)});
  EXPECT_EQ(RecordFiles(), std::vector<QString>{Q(b)});
  // The study, patient, doctor and message of the removed record stay, which lets a later import
  // give the record its messages back.
  EXPECT_EQ(Db::RetrieveAll<TInv>().size(), 2u);
  EXPECT_EQ(Db::RetrieveAll<TPatient>().size(), 1u);
  EXPECT_EQ(Db::RetrieveAll<TDoctor>().size(), 1u);
  EXPECT_EQ(Db::RetrieveAll<TMessageRec>().size(), 1u);
}

TEST_F(ArchiveImport, FilesThatAreNotReadableRecordingsAreLoggedAndSkipped) {
  const std::string good = Gen("good.kvf", 1);
  const std::string cut = fTree.File("cut.kvf");
  // The first 300 bytes of a real recording, so the file starts correctly but ends too early.
  WriteBytes(cut, ReadBytes(good).substr(0, 300));
  const std::string text = fTree.File("notes.kvf");
  WriteBytes(text, "not a recording");
  const std::string other = fTree.File("good.kvf.bak");
  // A complete recording under a name with the wrong ending: the name alone must rule it out.
  fs::copy_file(good, other);

  TDebugCapture log;
  EXPECT_FALSE(Thread::ProcHeaderFile(Q(cut), DataPath()));
  EXPECT_TRUE(log.Contains(cut));
  EXPECT_FALSE(Thread::ProcHeaderFile(Q(text), DataPath()));
  EXPECT_TRUE(log.Contains(text));
  EXPECT_FALSE(Thread::ProcHeaderFile(Q(fTree.File("gone.kvf")), DataPath()));
  EXPECT_TRUE(log.Contains("gone.kvf"));
  EXPECT_FALSE(Thread::ProcHeaderFile(Q(other), DataPath()));  // not a .kvf name
  EXPECT_EQ(Db::RetrieveAll<TRecord>().size(), 0u);
  // Shows that the refusals above came from the files, and that they left the importer able to
  // work.
  EXPECT_TRUE(Thread::ProcHeaderFile(Q(good), DataPath()));
}

// The process dies while one header's rows are half written: the file stays sound, none of that
// header's rows are there, and the next import completes it.
TEST_F(ArchiveImport, KillInsideOneHeaderLeavesNoPartOfItAndRescanCompletes) {
  const std::string a = Gen("a.kvf", 1);
  const std::string b = Gen("b.kvf", 2, u"Інша Пацієнтка");
  ASSERT_TRUE(Thread::ProcHeaderFile(Q(a), DataPath()));
  // An SQLite connection must not be carried across fork, so the parent closes its own and the
  // child opens a new one.
  CloseArchiveDatabase();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    OpenArchiveDatabase(DataPath());
    Db::Transaction([&] {
      // Starts from an all-zero header and fills in only the fields this test needs.
      const std::array<std::uint8_t, cFileInfoRecSize> none{};
      TFileInfoRec rec = TFileInfoRec::FromBytes(none.data());
      TextToStringByteArray(rec.rName, u"Інша Пацієнтка");
      // Patient and doctor both differ from those of the first recording. Had any of these rows
      // survived, the counts of 1 below would become 2.
      TextToStringByteArray(rec.rDoctor, u"Другий Лікар");
      rec.rRecordId = RecN(2);
      // The rows are written but the transaction is still open when the process is killed. SIGKILL
      // cannot be caught, so no destructor or rollback runs in the child, and undoing the rows is
      // left to the next opening of the database.
      ImportRecordRows(Q(b), TFileInfo(rec), false);
      ::raise(SIGKILL);
    });
    ::_exit(3);
  }
  int status = 0;
  // Waiting first makes sure that the child and its file locks are gone before the parent opens
  // the database.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  OpenArchiveDatabase(DataPath());
  EXPECT_EQ(Integrity(), "ok");
  // One row in each table, all from the first recording.
  EXPECT_EQ(Db::RetrieveAll<TRecord>().size(), 1u);
  EXPECT_EQ(Db::RetrieveAll<TInv>().size(), 1u);
  EXPECT_EQ(Db::RetrieveAll<TPatient>().size(), 1u);
  EXPECT_EQ(Db::RetrieveAll<TDoctor>().size(), 1u);
  // True means the record number is unknown to the archive, although its rows had been written
  // once before the kill.
  EXPECT_TRUE(Thread::ProcHeaderFile(Q(b), DataPath()));
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{Q(a), Q(b)}));
}

TEST(ArchiveImportValues, DurationAndConvertedFileName) {
  // Halves go to the even second: 625 / 250 = 2.5 gives 2, while 875 / 250 = 3.5 gives 4. A
  // frequency of zero or below gives 0 instead of a division.
  struct TCase {
    std::int32_t Length, Frequency, Seconds;
  } const cases[] = {
      {2500, 250, 10}, {625, 250, 2} /* 2.5 */, {875, 250, 4} /* 3.5 */, {624, 250, 2}, {100, 0, 0}, {100, -250, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DurationSeconds(c.Length, c.Frequency), c.Seconds) << c.Length << " / " << c.Frequency;
  // Only the low 32 bits count, as eight upper-case hex digits: 0x5600000012AB34CD loses its upper
  // half, and 0xFF is padded with zeros.
  EXPECT_EQ(HdsFileName(0x5600000012AB34CDULL), "12AB34CD.hds");
  EXPECT_EQ(HdsFileName(0xFF), "000000FF.hds");
  EXPECT_FALSE(HeaderDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
  // The fraction is the time of day, 0.75 being 18:00, and must not change the date.
  EXPECT_EQ(HeaderDate(EncodeDate(1975, 4, 12) + 0.75), QDate(1975, 4, 12));
}

// ---------------------------------------------------------------------------------------------
// Receipts

class ArchiveReceipt : public ArchiveFixture {
 public:
  // The largest unsigned 64-bit value. It fits neither a signed 64-bit integer nor, exactly, a
  // double, so a receipt matches only if its number is read without passing through either.
  static constexpr std::uint64_t cBigRecN = 18446744073709551615ULL;
  // The base class opens the database, so it has to run before the study and its message are
  // added.
  void SetUp() override {
    ArchiveFixture::SetUp();
    fRec = AddStudy("/archive/a.kvf", At(1), {}, {}, {}, cBigRecN);
    Db::UpdateMessage(fRec, cBigRecN, "7", "conclusion", "doctor", "sender", false);
  }
  TID fRec = 0;
  TTempDir fInbox{"receipts"};
};

// For ASCII text only: each character becomes its own byte followed by a zero byte, so "7" is
// written as 37 00 after the byte order mark FF FE.
std::string Utf16LeWithBom(const std::string& aAscii) {
  std::string out = "\xFF\xFE";
  for (char c : aAscii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

TEST_F(ArchiveReceipt, ReceiptsMarkTheirMessage) {
  // The one moment all accepted receipts name: 11:15:30+03:00 is 08:15:30 UTC, and a time without
  // an offset is read as UTC. Among the refused ones, 18446744073709551616 is one above the
  // largest record number and must not wrap round to 0.
  const QDateTime at = QDateTime(QDate(2026, 3, 10), QTime(8, 15, 30), QTimeZone::utc());
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Marked;
  } const cases[] = {
      {"utc", R"({"msg_no":"7","record_no":18446744073709551615,"time":"2026-03-10T08:15:30Z"})", true},
      {"offset", R"({"msg_no":"7","record_no":18446744073709551615,"time":"2026-03-10T11:15:30+03:00"})", true},
      {"no offset is UTC", R"({"msg_no":"7","record_no":18446744073709551615,"time":"2026-03-10T08:15:30"})", true},
      {"number as text", R"({"msg_no":"7","record_no":"18446744073709551615","time":"2026-03-10T08:15:30Z"})", true},
      {"message number as number", R"({"msg_no":7,"record_no":18446744073709551615,"time":"2026-03-10T08:15:30Z"})",
       true},
      {"utf-8 bom",
       "\xEF\xBB\xBF"
       R"({"msg_no":"7","record_no":18446744073709551615,"time":"2026-03-10T08:15:30Z"})",
       true},
      {"utf-16 bom", Utf16LeWithBom(R"({"msg_no":"7","record_no":18446744073709551615,"time":"2026-03-10T08:15:30Z"})"),
       true},
      {"invalid json", R"({"msg_no":"7","record_no":18446744073709551615,)", false},
      {"unknown record", R"({"msg_no":"7","record_no":12345,"time":"2026-03-10T08:15:30Z"})", false},
      {"unknown message", R"({"msg_no":"8","record_no":18446744073709551615,"time":"2026-03-10T08:15:30Z"})", false},
      {"record number too large", R"({"msg_no":"7","record_no":"18446744073709551616","time":"2026-03-10T08:15:30Z"})",
       false},
      {"negative record number", R"({"msg_no":"7","record_no":-1,"time":"2026-03-10T08:15:30Z"})", false},
      {"missing time", R"({"msg_no":"7","record_no":18446744073709551615})", false},
      {"bad time", R"({"msg_no":"7","record_no":18446744073709551615,"time":"yesterday"})", false},
      {"array", R"([1,2,3])", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case shares one message row. Without this reset a mark set by an earlier case would
    // still be there when a refused receipt is checked.
    Query("UPDATE MessageRec SET Received = 0, ReceivedTime = ''");
    // A new number for each case keeps the renamed receipts from colliding in the shared folder.
    const std::string file = fInbox.File("r" + std::to_string(++n) + ".smsg");
    WriteBytes(file, c.Bytes);

    EXPECT_EQ(TUpdateInvListThread::ProcMsgFile(QString::fromStdString(file)), c.Marked);
    // Read once: renamed, whatever it held.
    EXPECT_FALSE(fs::exists(file));
    // The ending .smsg becomes .rsmsg for refused receipts too, so a bad one is not picked up
    // again.
    EXPECT_TRUE(fs::exists(fInbox.File("r" + std::to_string(n) + ".rsmsg")));
    const auto m = Db::GetMessages(fRec);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Received, c.Marked);
    if (c.Marked) {
      EXPECT_EQ(m[0].ReceivedTime.toSecsSinceEpoch(), at.toSecsSinceEpoch());
      // 08:15:30 UTC plus nine hours: the stored time is the local clock reading, while the check
      // above compares the moment itself.
      EXPECT_EQ(m[0].ReceivedTime.time(), QTime(17, 15, 30));  // Tokyo wall clock
    }
  }
}

TEST_F(ArchiveReceipt, UnreadableReceiptKeepsItsNameAndIsLogged) {
  const std::string big = fInbox.File("big.smsg");
  // One byte over the size limit. Unlike a receipt with bad content, a file that is not read at
  // all is not renamed.
  WriteBytes(big, std::string(TUpdateInvListThread::cMaxReceiptSize + 1, ' '));
  TDebugCapture log;
  EXPECT_FALSE(TUpdateInvListThread::ProcMsgFile(QString::fromStdString(big)));
  EXPECT_TRUE(fs::exists(big));
  EXPECT_TRUE(log.Contains(big));
  const std::string folder = fInbox.File("folder.smsg");
  // A folder can bear a receipt's name; it must be refused and left in place.
  fs::create_directory(folder);
  EXPECT_FALSE(TUpdateInvListThread::ProcMsgFile(QString::fromStdString(folder)));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(Db::GetMessages(fRec)[0].Received);
}

// ---------------------------------------------------------------------------------------------
// Listing

TEST(FindFilesByExt, ListsByExtensionAndFolders) {
  TTempDir t("find");
  const fs::path root = t.Path();
  // "\xCF\xE0\xEF\xEA\xE0" is a folder named in Windows-1251, with a file named so in it.
  for (const char* d : {"a", "a/sub", ".hidden", "b.kvf", "\xCF\xE0\xEF\xEA\xE0"}) fs::create_directories(root / d);
  for (const char* f : {"x.kvf", "a/y.KVF", "a/sub/z.kvfx", "a/w.txt", "noext", ".hidden/h.kvf", "b.kvf/in.kvf",
                        "a/.dot.kvf", "\xCF\xE0\xEF\xEA\xE0/\xD4\xE0\xE9\xEB.KVF"})
    WriteBytes((root / f).string(), "");
  // The link leads back up to a folder that contains it. The listing must come to an end, and
  // y.KVF may appear only once.
  fs::create_directory_symlink(root / "a", root / "a/sub/loop");  // a folder reached twice
  const QString r = QString::fromStdString(root.string());
  // Both sides are sorted, so the order in which folders are read does not matter.
  const auto sorted = [](QStringList l) {
    l.sort();
    return l;
  };
  const auto list = [&](const char* aExt, bool aFolders, bool aRecursive) {
    QStringList out;
    FindFilesByExt(r, out, QString::fromLatin1(aExt), aFolders, aRecursive);
    return sorted(out);
  };
  // Without recursion only x.kvf is found: b.kvf has the right ending but is a folder.
  EXPECT_EQ(list(".kvf", false, false), sorted({r + "/x.kvf"}));
  // The letter case of the ending is ignored, and z.kvfx counts as well because its ending begins
  // with .kvf. Hidden files and folders are included, and the Windows-1251 names arrive as
  // readable text.
  EXPECT_EQ(list(".kvf", false, true), sorted({r + "/x.kvf", r + "/a/y.KVF", r + "/a/sub/z.kvfx", r + "/.hidden/h.kvf",
                                               r + "/b.kvf/in.kvf", r + "/a/.dot.kvf", r + "/Папка/Файл.KVF"}));
  // When folders are asked for, the root itself is listed as "/" after its path, while .hidden is
  // left out, unlike in the file listing above.
  EXPECT_EQ(list("", true, false), sorted({r + "/", r + "/a", r + "/b.kvf", r + "/Папка"}));
  // An empty extension without folders selects nothing, not even the file that has no extension.
  EXPECT_EQ(list("", false, true), QStringList());
  QStringList missing;
  // A folder that does not exist gives an empty list rather than an error.
  FindFilesByExt(r + "/none", missing, ".kvf", false, true);
  EXPECT_TRUE(missing.isEmpty());
}

}  // namespace
}  // namespace vl::test
