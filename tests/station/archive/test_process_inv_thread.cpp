// The import's conversion run: progress over the whole list, the end of the run, a failing
// recording skipped without an update, termination, every update delivered in order on the
// window thread, and one real conversion of a generated recording.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UiQueue.h"
#include "recordings/formats/HdsFile.h"
#include "recordings/formats/HdsSourceConverters.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/archive/ProcessInvThread.h"
#include "support/DebugCapture.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

namespace {

using namespace vl;
using vl::test::TTempDir;

// A converter whose source is made up: 100 time counts of one channel per recording, in portions
// of 25; a file name containing "bad" fails, and aOnPortion runs on the worker before each portion.
class TFakeConverter : public ThvBaseConverter {
 public:
  std::function<void(const std::string&)> OnPortion;
  std::vector<std::string> Converted;

 protected:
  // The base runs first and the buffer is added before returning, because ReadNextBlock writes
  // straight into fSignalBuf[0]. The returned 100 is the length of the made-up source.
  std::int64_t InitConversion() override {
    ThvBaseConverter::InitConversion();
    // The throw stands in for a source that cannot be opened, and it comes before any channel is
    // set up. The thread has to log it and go on with the next item.
    if (fSrcFileName.find("bad") != std::string::npos) throw EFOpenError(fSrcFileName, "No such file");
    fRegistratorInfo.rChannelCount = 1;
    fRegistratorInfo.rADCPrec = 16;
    fSignalBuf.push_back(std::make_unique<TCircularBuffer<std::int32_t>>(4096));
    Converted.push_back(fSrcFileName);
    return 100;
  }
  // Each call adds 25 values and moves fPos by the same 25, so four calls cover the 100 counts
  // that InitConversion returned. The two numbers must stay equal, or the position would no longer
  // match the data delivered.
  void ReadNextBlock() override {
    if (OnPortion) OnPortion(fSrcFileName);
    for (int i = 0; i < 25; ++i) fSignalBuf[0]->Add(i);
    fPos += 25;
  }
};

// What reached the window thread, in order.
struct TLog {
  std::vector<std::string> Events;
  std::vector<std::int32_t> Progress;
  bool OnWindowThread = true;
  // Taken when the log is constructed, so a TLog must be created on the thread that later pumps
  // the queue.
  std::thread::id Window = std::this_thread::get_id();
  void Note(const std::string& aEvent) {
    // Once false it stays false, so a single call from another thread is still visible at the end
    // of the test.
    OnWindowThread = OnWindowThread && std::this_thread::get_id() == Window;
    Events.push_back(aEvent);
  }
};

// The handlers keep a reference to aLog, so the log is declared before the thread object in each
// test and outlives it. Wiring comes before Start, so no update can be missed.
void Wire(TProcessInvThread& aThread, TLog& aLog) {
  aThread.SetOnProcessUpdate([&aLog](std::int32_t aProcess) {
    aLog.Note("progress");
    aLog.Progress.push_back(aProcess);
  });
  aThread.SetOnUpateItem(
      [&aLog](std::int32_t aIndex, bool aLoaded) { aLog.Note("item " + std::to_string(aIndex) + (aLoaded ? " loaded" : " not loaded")); });
  aThread.SetOnTerminate([&aLog] { aLog.Note("end"); });
}

// The number of progress calls depends on the portions, so tests drop them before comparing the
// exact order of the other events.
std::vector<std::string> Without(const std::vector<std::string>& aEvents, const std::string& aDropped) {
  std::vector<std::string> out;
  for (const auto& e : aEvents)
    if (e != aDropped) out.push_back(e);
  return out;
}

// directory_iterator gives no fixed order, hence the sort. It throws when aDir does not exist.
std::vector<std::string> FilesIn(const std::string& aDir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(aDir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProcessInvThread, NamesHdsFilesByTheLowWordOfTheRecordNumber) {
  // Only the low 32 bits are used: 0x1234567890ABCDEF gives 90ABCDEF, while 0x2A is padded with
  // zeros to eight digits.
  EXPECT_EQ(TProcessInvThread::HdsFileName(0x1234567890ABCDEFull), "90ABCDEF.hds");
  EXPECT_EQ(TProcessInvThread::HdsFileName(0x2A), "0000002A.hds");
}

TEST(ProcessInvThread, ConvertsEveryItemReportingProgressAndItemsInOrderOnTheWindowThread) {
  TTempDir dir;
  vl::test::TDebugCapture capture;
  TManualUiQueue queue;
  TLog log;
  // The last number is the index handed back in the item update. 4, 7 and 9 differ from the list
  // positions 0, 1 and 2, so mixing up the two would show.
  std::vector<TImportConvertItem> items = {{"/src/one.kvf", 0x10, 4}, {"/src/bad.kvf", 0x11, 7}, {"/src/two.kvf", 0x12, 9}};
  TProcessInvThread thread(std::make_unique<TFakeConverter>(), items, dir.File("data"), queue);
  Wire(thread, log);
  thread.Start();
  thread.WaitFor();
  EXPECT_TRUE(log.Events.empty()) << "nothing runs before the window thread pumps";
  queue.PumpPending();
  EXPECT_TRUE(log.OnWindowThread);
  // The failed item, index 7, gets no event at all, not even "not loaded".
  EXPECT_EQ(Without(log.Events, "progress"), (std::vector<std::string>{"item 4 loaded", "item 9 loaded", "end"}));
  EXPECT_EQ(log.Events.back(), "end");
  // Progress runs over the whole list: each item covers a third, the failed one included.
  ASSERT_FALSE(log.Progress.empty());
  EXPECT_EQ(log.Progress.front(), 0);
  EXPECT_EQ(log.Progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(log.Progress.begin(), log.Progress.end()));
  // With three items the boundaries are 100/3 = 33 and 200/3 = 66, rounded down.
  for (std::int32_t boundary : {33, 66}) EXPECT_NE(std::find(log.Progress.begin(), log.Progress.end(), boundary), log.Progress.end()) << boundary;
  EXPECT_EQ(FilesIn(dir.File("data")), (std::vector<std::string>{"00000010.hds", "00000012.hds"}));
  EXPECT_TRUE(capture.Contains("Import conversion of /src/bad.kvf failed: Cannot open file"));
}

TEST(ProcessInvThread, TerminationCancelsTheRunningConversionAndStartsNoOther) {
  TTempDir dir;
  TManualUiQueue queue;
  TLog log;
  auto converter = std::make_unique<TFakeConverter>();
  // Taken before the move below empties the unique_ptr. The thread owns the converter, so the
  // pointer is good only while the thread object lives.
  TFakeConverter* fake = converter.get();
  std::vector<TImportConvertItem> items = {{"/src/one.kvf", 1, 0}, {"/src/two.kvf", 2, 1}};
  TProcessInvThread thread(std::move(converter), items, dir.File(""), queue);
  Wire(thread, log);
  // Set before Start, so the worker sees it from its first portion. Terminate is thus called on
  // the worker itself, in the middle of the first item.
  fake->OnPortion = [&](const std::string&) { thread.Terminate(); };
  thread.Start();
  thread.WaitFor();
  queue.PumpPending();
  // A cancelled item does report, as "not loaded", unlike one that failed. The second item was
  // never started and reports nothing.
  EXPECT_EQ(Without(log.Events, "progress"), (std::vector<std::string>{"item 0 not loaded", "end"}));
  EXPECT_EQ(FilesIn(dir.File("")), std::vector<std::string>{}) << "a cancelled conversion leaves no file";
  EXPECT_TRUE(thread.Finished());
}

TEST(ProcessInvThread, UpdatesForAThreadObjectThatIsGoneAreDropped) {
  TTempDir dir;
  TManualUiQueue queue;
  TLog log;
  {
    // The inner scope destroys the thread object while its updates still wait in the queue; the
    // pump after it must not call the handlers.
    TProcessInvThread thread(std::make_unique<TFakeConverter>(), {{"/src/one.kvf", 1, 0}}, dir.File(""), queue);
    Wire(thread, log);
    thread.Start();
    thread.WaitFor();
  }
  queue.PumpPending();
  EXPECT_TRUE(log.Events.empty());
}

TEST(ProcessInvThread, WithoutAConverterTheRunOnlyEnds) {
  TManualUiQueue queue;
  TLog log;
  TProcessInvThread thread(nullptr, {{"/src/one.kvf", 1, 0}}, "/nonexistent", queue);
  Wire(thread, log);
  thread.Start();
  thread.WaitFor();
  queue.PumpPending();
  // Compared without dropping progress, so even a single progress update would fail here.
  EXPECT_EQ(log.Events, std::vector<std::string>{"end"});
}

TEST(ProcessInvThread, ConvertsAGeneratedRecording) {
  TTempDir dir;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", 6);
  {
    TKvfcRecordFile f(g.Path, TRecordFileMode::rfmUpdate);
    f.SetRecorderSerialNo(u"17010");
    f.Close();
  }
  std::filesystem::create_directories(dir.File("data"));
  TManualUiQueue queue;
  TLog log;
  TProcessInvThread thread(std::make_unique<ThvKvfConverter>(), {{g.Path, 0xABCDEF0123ull, 3}}, dir.File("data"), queue);
  Wire(thread, log);
  thread.Start();
  thread.WaitFor();
  queue.PumpPending();
  EXPECT_EQ(Without(log.Events, "progress"), (std::vector<std::string>{"item 3 loaded", "end"}));
  // 0xABCDEF0123 keeps its low eight hex digits, CDEF0123. The assertion stops the test before a
  // missing file would be opened below.
  ASSERT_EQ(FilesIn(dir.File("data")), std::vector<std::string>{"CDEF0123.hds"});
  THdsFile hds(dir.File("data/CDEF0123.hds"));
  // One block is expected for each eight counts of the recording's length; the integer division
  // drops a remainder.
  EXPECT_EQ(hds.BlockCount(), g.Expected.Length / 8);
  EXPECT_EQ(hds.ReadChannel(0, 0, 8).size(), 8u);
}

}  // namespace
