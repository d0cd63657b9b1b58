// The folder scan on its thread, over temporary trees of generated recordings, with the test
// thread as the window thread.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>

#include "recordings/kvflib/KvfLib.h"
#include "station/archive/ArchiveImporter.h"
#include "support/DebugCapture.h"
#include "tests/station/archive/ScanFixture.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

class FolderScan : public ScanFixture {};

using E = ScanFixture::TEvent;
constexpr auto pmStart = ScanFixture::TMode::pmStart;
constexpr auto pmProgress = ScanFixture::TMode::pmProgress;
constexpr auto pmEnd = ScanFixture::TMode::pmEnd;

TEST_F(FolderScan, ImportsEveryRecordingOfTheTreeOnceWithTheSample) {
  const QString a = QString::fromStdString(Gen("a.kvf", 1));
  const QString b = QString::fromStdString(Gen("sub/B.KVF", 2));
  const QString c = QString::fromStdString(Gen("sub/deeper/c.kvf", 3));
  Gen("sub/x.kvfx", 4);  // listed, but not a recording's name
  TTempDir program("program");
  fs::create_directories(program.Path() / "Example");
  const QString sample = TUpdateInvListThread::SampleRecordingPath(QString::fromStdString(program.Str()));
  vltool::TGenOptions o;
  o.Seconds = 2;
  o.Seed = 100;
  o.KeepSamples = false;
  vltool::GenerateRecording(o, sample.toStdString());

  // A folder listed together with its subfolder (with and without the delimiter) and a folder
  // that does not exist.
  const auto run = Scan({Tree(), Tree() + "/sub", Tree() + "/sub/", Tree() + "/none"}, sample);
  EXPECT_TRUE(run.Ended);
  EXPECT_EQ(run.Events, (std::vector<E>{{pmStart, 0},
                                        {pmProgress, 0},
                                        {pmProgress, 20},
                                        {pmProgress, 40},
                                        {pmProgress, 60},
                                        {pmProgress, 80},
                                        {pmEnd, 0},
                                        {pmStart, 0},
                                        {pmEnd, 0}}));
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{sample, a, b, c}));
  EXPECT_EQ(Integrity(), "ok");

  // The sample goes away: its row goes with it. X.kvf beside x.kvf is a file of its own.
  fs::remove(sample.toStdString());
  const QString upper = QString::fromStdString(Gen("A.kvf", 5));
  ScanTree();
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{upper, a, b, c}));
}

TEST_F(FolderScan, RescanFollowsDeletionsAdditionsAndCopies) {
  const QString a = QString::fromStdString(Gen("a.kvf", 1));
  const QString b = QString::fromStdString(Gen("b.kvf", 2));
  ScanTree();
  ASSERT_EQ(RecordFiles(), (std::vector<QString>{a, b}));
  const TID aId = Db::FindRecordByFileName(a)->ID;

  fs::remove(b.toStdString());
  fs::copy_file(a.toStdString(), fTree.File("renamed copy of a.kvf"));  // a known record number
  const QString c = QString::fromStdString(Gen("new/c.kvf", 3));
  ScanTree();
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{a, c}));
  EXPECT_EQ(Db::FindRecordByFileName(a)->ID, aId);
  EXPECT_EQ(Db::RetrieveAll<TInv>().size(), 3u);  // b's study row stays
}

// The walk vouches only for the regular files it lists: the rows of files in folders that were not
// scanned, and of names that are now a link to nothing, are looked at one by one.
TEST_F(FolderScan, RowsOfFilesTheWalkDidNotVouchForAreLookedAtThemselves) {
  const QString a = QString::fromStdString(Gen("a.kvf", 1));
  const QString b = QString::fromStdString(Gen("other/b.kvf", 2));
  ScanTree();
  ASSERT_EQ(RecordFiles(), (std::vector<QString>{a, b}));

  fs::create_directories(fTree.Path() / "empty");
  Scan({Tree() + "/empty"});
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{a, b}));

  fs::remove(a.toStdString());
  fs::create_symlink(fTree.File("nowhere.kvf"), a.toStdString());
  TDebugCapture log;
  ScanTree();
  EXPECT_EQ(RecordFiles(), std::vector<QString>{b});
  EXPECT_TRUE(log.Contains(a.toStdString()));
}

TEST_F(FolderScan, DamagedRecordingAmongGoodOnesIsLoggedAndSkipped) {
  const QString a = QString::fromStdString(Gen("a.kvf", 1));
  const QString c = QString::fromStdString(Gen("c.kvf", 3));
  const std::string cut = fTree.File("b.kvf");
  WriteBytes(cut, ReadBytes(a.toStdString()).substr(0, 200));
  TDebugCapture log;
  const auto run = ScanTree();
  EXPECT_TRUE(run.Ended);
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{a, c}));
  EXPECT_TRUE(log.Contains(cut));
  // It stays unknown and is tried again at the next scan.
  log.Clear();
  ScanTree();
  EXPECT_TRUE(log.Contains(cut));
}

// A known file whose size or last write differs from its row is read again and its row takes what
// the file says now; a file as its row says is not read (a value poked into its row stays).
TEST_F(FolderScan, KnownFilesThatChangedInPlaceAreReadAgain) {
  const auto gen = [&](const char* aName, std::uint64_t aSeed, int aSeconds, const std::u16string& aPatient) {
    vltool::TGenOptions o;
    o.Seconds = aSeconds;
    o.Seed = aSeed;
    o.Name = aPatient;
    o.KeepSamples = false;
    const std::string path = fTree.File(aName);
    vltool::GenerateRecording(o, path);
    return ReadBytes(path);
  };
  const std::string full = gen("full.tmp", 7, 300, u"Петренко Іван");
  const std::string renamed = gen("renamed.tmp", 7, 300, u"Іваненко Петр");  // same size, other patient
  const std::string other = gen("other.tmp", 8, 20, u"Коваль Анна");
  ASSERT_EQ(full.size(), renamed.size());
  const std::string file = fTree.File("a.kvf");
  const QString name = TreeFile("a.kvf");
  using TTime = fs::file_time_type;
  const TTime start = fs::last_write_time(fTree.File("full.tmp")) - std::chrono::hours(2);
  const auto rewrite = [&](const std::string& aBytes, TTime aTime) {
    WriteBytes(file, aBytes);  // the same file (inode), truncated and written again
    fs::last_write_time(file, aTime);
  };
  const auto row = [&] {
    const auto r = Db::FindRecordByFileName(name);
    EXPECT_TRUE(r.has_value());
    return r.value_or(TRecord{});
  };
  const auto patient = [&](const TRecord& aRow) {
    const auto inv = Db::Retrieve<TInv>(aRow.Inv);
    const auto p = inv ? Db::GetPatient(inv->Patient) : std::nullopt;
    return p ? p->Name : QString();
  };

  // Caught half-written: the first part of the file only.
  rewrite(full.substr(0, full.size() * 42 / 100), start);
  ScanTree();
  const TRecord half = row();
  EXPECT_GT(half.Duration, 0);
  EXPECT_LT(half.Duration, 200);
  EXPECT_EQ(half.RecSize, static_cast<std::int64_t>(full.size() * 42 / 100));
  const TID id = half.ID;
  Db::SetRecordImportant(id, true);
  Db::SetRecordNew(id, false);
  Db::UpdateMessage(id, RecN(7), {}, "draft", {}, {}, true);

  struct TStep {
    const char* What;
    const std::string* Bytes;
    int SecondsLater;
    int Duration;      // what the row says after the rescan
    const char* Patient;
    bool SameRow;
  } const steps[] = {
      {"the rest written", &full, 60, 300, "Петренко Іван", true},
      {"unchanged: not read again", &full, 60, -1, "Петренко Іван", true},
      {"same size, later write, other patient", &renamed, 120, 300, "Іваненко Петр", true},
      {"another recording copied over it", &other, 180, 20, "Коваль Анна", false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.What);
    rewrite(*s.Bytes, start + std::chrono::seconds(s.SecondsLater));
    Query("UPDATE Record SET Duration = -1");  // stays only where the file is not read again
    ScanTree();
    const TRecord r = row();
    EXPECT_EQ(r.Duration, s.Duration);
    EXPECT_EQ(patient(r), QString::fromUtf8(s.Patient));
    EXPECT_EQ(r.RecSize, static_cast<std::int64_t>(s.Bytes->size()));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(r.Received.toSecsSinceEpoch(), RecordFileFacts(st).LastWrite.toSecsSinceEpoch());
    EXPECT_EQ(r.ID == id, s.SameRow);
    if (s.SameRow) {
      // What the station keeps of its own stays.
      EXPECT_EQ(r.Mark, 1);
      EXPECT_FALSE(r.New);
      EXPECT_EQ(Db::GetMessages(id).size(), 1u);
    } else {
      EXPECT_EQ(r.RecN, RecN(8));
      EXPECT_TRUE(r.New);
    }
    EXPECT_EQ(RecordFiles(), std::vector<QString>{name});
  }
  EXPECT_EQ(Integrity(), "ok");
}

// Names that are not UTF-8 (Windows programs write them in Windows-1251): listed under their text
// in the code page, opened by their bytes, and kept by a rescan; a deleted one loses its row.
TEST_F(FolderScan, NamesThatAreNotUtf8AreListedAndFoundAgain) {
  struct TCase {
    const char* Bytes;
    const char* Text;
  } const cases[] = {
      {"\xCF\xF0\xE8\xE2\xE5\xF2.kvf", "Привет.kvf"},
      {"\xCF\xE0\xEF\xEA\xE0/\xD4\xE0\xE9\xEB.kvf", "Папка/Файл.kvf"},
      {"utf8 Папка/\xAF\xE6\xE0\xEA.KVF", "utf8 Папка/Їжак.KVF"},
      {"caf\xE9 x\x98.kvf", "cafй x\xC2\x98.kvf"},
      {"ascii.kvf", "ascii.kvf"},
  };
  std::vector<QString> expected;
  std::uint64_t seed = 20;
  for (const auto& c : cases) {
    Gen(c.Bytes, ++seed);
    expected.push_back(Tree() + "/" + QString::fromUtf8(c.Text));
  }
  std::sort(expected.begin(), expected.end());
  TDebugCapture log;
  ScanTree();
  EXPECT_EQ(RecordFiles(), expected);
  EXPECT_FALSE(log.Contains("<<<")) << "every file was read";
  std::map<QString, TID> ids;
  for (const auto& r : Db::RetrieveAll<TRecord>()) {
    ids[r.FileName] = r.ID;
    // The recording library opens it by its text, as the window does.
    const std::u16string text = r.FileName.toStdU16String();
    const TKvfHandle h = OpenKvfFile(text.c_str());
    EXPECT_NE(h, 0) << r.FileName.toStdString();
    CloseKvfFile(h);
  }

  ScanTree();
  for (const auto& r : Db::RetrieveAll<TRecord>()) EXPECT_EQ(ids[r.FileName], r.ID) << r.FileName.toStdString();
  fs::remove(fTree.File(cases[0].Bytes));
  ScanTree();
  EXPECT_EQ(RecordFiles().size(), expected.size() - 1);
  EXPECT_FALSE(Db::FindRecordByFileName(Tree() + "/" + QString::fromUtf8(cases[0].Text)).has_value());
}

// A queue that asks the scan to stop when its first progress step is posted, so that the stop
// lands between two files.
class TStopAtFirstStep : public TManualUiQueue {
 public:
  void Post(TUiCall aCall, const TUiGuard* aGuard) override {
    if (++fPosts == 2 && fScan) fScan->Terminate();  // the first post is pmStart
    TManualUiQueue::Post(std::move(aCall), aGuard);
  }
  std::atomic<int> fPosts{0};
  TUpdateInvListThread* fScan = nullptr;
};

TEST_F(FolderScan, TerminationKeepsWhatWasWrittenAndStillEnds) {
  const QString a = QString::fromStdString(Gen("a.kvf", 1));
  const QString b = QString::fromStdString(Gen("b.kvf", 2));
  const QString c = QString::fromStdString(Gen("c.kvf", 3));
  TStopAtFirstStep queue;
  std::vector<E> events;
  bool ended = false;
  {
    TUpdateInvListThread scan(queue, {Tree()}, DataPath(), {});
    queue.fScan = &scan;
    scan.SetOnProgress([&](TUpdateInvListThread*, TMode aMode, int aValue, bool&) {
      events.push_back({aMode, aValue});
    });
    scan.SetOnEnd([&](TUpdateInvListThread*) { ended = true; });
    scan.Start();
    while (!ended) {
      queue.WaitForPending(1);
      queue.PumpPending();
    }
  }
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<E>(events.begin(), events.begin() + 3),
            (std::vector<E>{{pmStart, 0}, {pmProgress, 0}, {pmEnd, 0}}));
  EXPECT_EQ(events.back(), (E{pmEnd, 0}));
  EXPECT_EQ(RecordFiles(), std::vector<QString>{a});
  EXPECT_EQ(Integrity(), "ok");

  ScanTree();
  EXPECT_EQ(RecordFiles(), (std::vector<QString>{a, b, c}));
}

TEST_F(FolderScan, ReceiptsAreReadOnceAndMarkTheirMessage) {
  const QString a = QString::fromStdString(Gen("a.kvf", 1));
  ScanTree();
  const TID rec = Db::FindRecordByFileName(a)->ID;
  Db::UpdateMessage(rec, RecN(1), "2", "conclusion", "doctor", "sender", false);
  fs::create_directories(fTree.Path() / "inbox");
  const std::string receipt = fTree.File("inbox/a_2.smsg");
  WriteBytes(receipt, R"({"msg_no":"2","record_no":)" + std::to_string(RecN(1)) + R"(,"time":"2026-01-05T10:00:00Z"})");
  WriteBytes(fTree.File("inbox/bad.SMSG"), "not json");

  const auto run = ScanTree();
  EXPECT_EQ(std::vector<E>(run.Events.end() - 4, run.Events.end()),
            (std::vector<E>{{pmStart, 0}, {pmProgress, 0}, {pmProgress, 50}, {pmEnd, 0}}));
  EXPECT_TRUE(fs::exists(fTree.File("inbox/a_2.rsmsg")));
  EXPECT_TRUE(fs::exists(fTree.File("inbox/bad.rSMSG")));
  const auto m = Db::GetMessages(rec);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(m[0].Received);

  // Renamed receipts are not read again.
  const auto again = ScanTree();
  EXPECT_EQ(std::vector<E>(again.Events.end() - 2, again.Events.end()), (std::vector<E>{{pmStart, 0}, {pmEnd, 0}}));
}

TEST_F(FolderScan, DestroyingTheScanStopsItAndDropsItsQueuedEvents) {
  for (int i = 1; i <= 4; ++i) Gen("f" + std::to_string(i) + ".kvf", i);
  TManualUiQueue queue;
  int calls = 0;
  {
    TUpdateInvListThread scan(queue, {Tree()}, DataPath(), {});
    scan.SetOnProgress([&](TUpdateInvListThread*, TMode, int, bool&) { ++calls; });
    scan.SetOnEnd([&](TUpdateInvListThread*) { ++calls; });
    scan.Start();
    queue.WaitForPending(1);
  }
  queue.PumpPending();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Integrity(), "ok");
}

}  // namespace
}  // namespace vl::test
