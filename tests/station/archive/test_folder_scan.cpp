// The folder scan on its thread, over temporary trees of generated recordings, with the test
// thread as the window thread.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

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
