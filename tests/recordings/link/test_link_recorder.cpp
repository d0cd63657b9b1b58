// The recorder operations against the simulated recorder: the information chain per model, the
// clock check, the file list, portions and their splits, delete-all, time-outs of a silent
// recorder on the injected clock, and faults the link absorbs.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tests/recordings/link/LinkSettle.h"
#include "recordings/link/NrvCom.h"
#include "support/Recordings.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/recorder_sim.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;
using vl::test::TRecorderSim;
using TFault = TRecorderSim::TFault;

// Both the simulator's clock and the link's local clock return this instant, so a test's
// ClockOffsetSeconds is the whole difference between them and real time spent in a run adds
// nothing.
const TDateTime cLocalNow = EncodeDateTime({2026, 12, 17, 10, 30, 15, 0});

// Fills the buffer from a linear congruential sequence whose unsigned arithmetic wraps, so the
// same seed gives the same bytes and a shorter buffer is a prefix of a longer one. Each byte is
// bits 16 to 23 of the state: seed 0 starts at x = 1, steps to 1103527590, and yields 0xC6 first.
TRecorderSim::TBytes Pattern(std::size_t aSize, unsigned aSeed) {
  TRecorderSim::TBytes data(aSize);
  std::uint32_t x = aSeed * 2654435761u + 1;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

// Joins link and simulator in a loop without a port: bytes the link sends go through OnTxData into
// fSim.Receive, and the simulator's answers come back through its callback into RxData. Tests
// queue requests, call Settle, then compare the transcript of requests with what the handlers
// collected.
class LinkRecorder : public ::testing::Test {
 protected:
  // The callback reads fLink when it is called, not when it is made. fLink gets its value only in
  // the constructor body, so the simulator must not send anything before that.
  LinkRecorder() : fSim([this](const std::uint8_t* aData, std::size_t aSize) {
      fLink->RxData(aData, static_cast<std::int64_t>(aSize));
    }) {
    fSim.LocalNow = [] { return cLocalNow; };
    fCom = std::make_unique<TNRVCommunicator>(fQueue, fClock, fPollClock);
    // A raw copy is needed because unique_ptr::reset stores null before it deletes the object, so
    // an answer arriving during destruction could not go through fCom.
    fLink = fCom.get();
    fCom->SetLocalClock([] { return cLocalNow; });
    fCom->SetOnTxData([this](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      fSim.Receive(aData, static_cast<std::size_t>(aSize));
    });
    // Errors are kept as name, space, message; the tests compare these whole strings, so a changed
    // message text fails them.
    fCom->SetOnError([this](TBaseCommunicator*, TNrvComError aError, const std::string& aMessage) {
      fErrors.push_back(std::string(NrvComErrorName(aError)) + " " + aMessage);
    });
    // Bytes are appended in the order they arrive, while position and count go into fPortions. A
    // gap or a repeat in the download therefore shows up as a difference in fData.
    fCom->SetOnFileDataEvent([this](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount) {
      std::lock_guard lock(fDataMutex);
      fPortions.push_back({aPos, aCount});
      fData.insert(fData.end(), aData, aData + aCount);
    });
    fCom->SetOnFileDataErrorEvent([this](TNRVCommunicator*) {
      std::lock_guard lock(fDataMutex);
      ++fDataErrors;
    });
  }
  // The link must go first: the error list, the mutex and the data buffers are declared after
  // fCom, so default destruction would end them while the link's handlers could still write to
  // them.
  ~LinkRecorder() override { fCom.reset(); }

  void Settle() { SettleLink(*fCom, fQueue); }
  // Lets aCount request time-outs pass, one after the other, on the injected clock.
  void PassTimeOuts(int aCount) {
    // The wait is awaited before the clock moves, so the step falls on a request that is already
    // waiting. The wait number counts up from 1 in each call; a test that has to follow on from
    // earlier waits keeps its own count, as FaultsThatFailOneRequest does.
    for (int i = 1; i <= aCount; ++i) {
      fClock.AwaitWaits(static_cast<std::uint64_t>(i));
      EXPECT_TRUE(fClock.Advance(std::chrono::milliseconds(TNRVCommunicator::cRequestTimeOut)));
    }
  }
  // With the default seed, files share their leading bytes: a 100-byte file equals the first 100
  // bytes of a 200-byte one. Pass different seeds where a test must tell files apart by content.
  void AddFile(const std::string& aName, std::size_t aSize, unsigned aSeed = 1) {
    TRecorderSim::TFile f;
    f.Name = aName;
    f.Data = Pattern(aSize, aSeed);
    fSim.Files.push_back(f);
  }

  // Request time-outs expire when a test advances fClock. Nothing here advances fPollClock, so
  // time on it stands still.
  TManualTimerClock fClock, fPollClock;
  TManualUiQueue fQueue;
  TRecorderSim fSim;
  std::unique_ptr<TNRVCommunicator> fCom;
  TNRVCommunicator* fLink = nullptr;  // what the recorder answers to, also while fCom is destroyed
  std::vector<std::string> fErrors;
  std::mutex fDataMutex;
  std::vector<std::pair<std::int64_t, std::int32_t>> fPortions;
  TRecorderSim::TBytes fData;
  int fDataErrors = 0;
};

// In the expected frame 0x0E is the total length of 14 bytes, 0x2A is the 42 passed in, and the
// payload starts at the eighth byte. The last argument decides whether the closing four bytes are
// filled in or left zero.
TEST(RecorderSim, FramesMatchTheGoldenVector) {
  const TRecorderSim::TBytes payload = {0x1A, 0x69, 0x00};
  EXPECT_EQ(HexText(TRecorderSim::MakeFrame(payload, 42, false)), "10 01 0E 00 07 2A 50 1A 69 00 C5 83 33 10");
  EXPECT_EQ(HexText(TRecorderSim::MakeFrame(payload, 42, true)), "10 01 0E 00 07 2A 50 1A 69 00 00 00 00 00");
  // Lengths around the ends of the word groups either side takes at a time.
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 8203}) {
    const auto bytes = Pattern(n, 7);
    EXPECT_EQ(TRecorderSim::Crc32(bytes.data(), n), CalcCrc32(bytes.data(), n)) << n;
  }
}

// The simulator folds long inputs with the carry-less multiply where it can, and goes on from a
// register over pieces of whole words (a file-data answer's head, then the flash data where it
// lies): both must give the station's reference word, at any length and alignment.
TEST(RecorderSim, FoldedCrcAndPiecesMatchTheReference) {
  // The eight spare bytes leave room for the shifted starts: start 3 with 65535 bytes ends at
  // 65538, inside the 65543 available.
  const auto bytes = Pattern(65535 + 8, 11);
  for (std::size_t start = 0; start < 4; ++start)
    for (std::size_t n = 0; n <= 300; ++n)
      ASSERT_EQ(TRecorderSim::Crc32(bytes.data() + start, n), CalcCrc32Tables(bytes.data() + start, n)) << start << " " << n;
  for (std::size_t start : {0, 3})
    for (std::size_t n : {1024, 8192 + 8, 8203, 65535}) {
      const std::uint8_t* p = bytes.data() + start;
      EXPECT_EQ(TRecorderSim::Crc32(p, n), CalcCrc32Tables(p, n)) << start << " " << n;
      // Splits the input after 8 bytes and hands the first result on unchanged as the starting
      // state, so 8203 bytes are checked as 8 and then 8195. A length below 8 would make n - 8
      // wrap around.
      EXPECT_EQ(TRecorderSim::Crc32Update(TRecorderSim::Crc32(p, 8), p + 8, n - 8), CalcCrc32Tables(p, n)) << n;
    }
}

TEST_F(LinkRecorder, InformationChainPerModel) {
  struct TCase {
    std::uint16_t Model;
    std::vector<std::string> Requests;
  };
  // The model decides which steps the chain has: 40020 skips 1A 50 and 1A 5B of the eight that
  // 40070 gets, and 30000 goes straight from 1A 69 to 1A 6A. The battery request 1A 6A comes last
  // in each.
  const TCase cases[] = {
      {40070, {"1A 69", "1A 6B", "1A 6C", "1A 50", "1A 5B", "1A 51", "1A 53", "1A 6A"}},
      {40020, {"1A 69", "1A 6B", "1A 6C", "1A 51", "1A 53", "1A 6A"}},
      {30000, {"1A 69", "1A 6A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model);
    fSim.Model = c.Model;
    fSim.ClearTranscript();
    int infoEvents = 0;
    // The handler refers to this round's infoEvents, so it is set anew for each model. One event
    // per chain is expected, however many requests the chain took.
    fCom->SetOnRecInfoEvent([&](TNRVCommunicator* aSender) {
      ++infoEvents;
      EXPECT_EQ(aSender->RecInfo().rModel, c.Model);
    });
    fCom->GetRecInfo();
    Settle();
    EXPECT_EQ(fSim.Transcript(), c.Requests);
    EXPECT_EQ(infoEvents, 1);
    EXPECT_EQ(fCom->RecorderModel(), u"VL-3 Holter");
    EXPECT_EQ(fCom->Battery().rVoltage, 3700);
    EXPECT_TRUE(fCom->BatteryPollEnabled());
  }
  EXPECT_TRUE(fErrors.empty());
  fCom->StopRecvBatteryStatus();
  EXPECT_FALSE(fCom->BatteryPollEnabled());
}

TEST_F(LinkRecorder, ClockCheckRewritesOnlyAClockMoreThanThreeSecondsOff) {
  fSim.Model = 40020;
  // The limit is exclusive and works in both directions: 3 and -3 seconds are left alone, 4 and -4
  // are rewritten. The offset is set afresh each round because a rewrite brings it to 0.
  for (const std::int64_t offset : {3, -3, 4, -4, 3600}) {
    SCOPED_TRACE(offset);
    fSim.ClockOffsetSeconds = offset;
    fSim.ClearTranscript();
    fCom->GetRecInfo();
    Settle();
    const auto t = fSim.Transcript();
    const bool rewritten = std::find(t.begin(), t.end(), "A7") != t.end();
    EXPECT_EQ(rewritten, std::llabs(offset) > 3);
    EXPECT_EQ(fSim.ClockOffsetSeconds, rewritten ? 0 : offset);
    if (rewritten) {
      // For this model the transcript begins 1A 69, 1A 6B, so a rewrite lands at index 2. With
      // model 30000, whose chain has no 1A 6B, this position would not hold.
      EXPECT_EQ(t[2], "A7");  // right after the configuration was read
    }
  }
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(LinkRecorder, FileListOfAnEmptyAndOfAFullFlash) {
  int listEvents = 0;
  fCom->SetOnFileListEvent([&](TNRVCommunicator*) { ++listEvents; });
  fCom->GetFileList();
  Settle();
  EXPECT_EQ(fSim.Transcript(), std::vector<std::string>{"1A 55"});
  // An empty list is still reported with one event, so a caller waiting for the list is released.
  EXPECT_EQ(listEvents, 1);
  EXPECT_TRUE(fCom->DevFileList().empty());

  AddFile("REC0001.KVF", 30720);
  AddFile("REC0002.KVF", 10240);
  fSim.Files[1].Hour = 23;
  fSim.ClearTranscript();
  fCom->GetFileList();
  Settle();
  // The first request is followed by one C8 request per file, numbered from 1, so two files cost
  // three requests.
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"1A 55", "C8 1", "C8 2"}));
  const auto list = fCom->DevFileList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rName, u"REC0001.KVF");
  EXPECT_EQ(list[0].rFileSize, 30720);
  EXPECT_EQ(FormatIsoDateTime(list[1].rFileTime, false), "2026-12-17T23:00:00");
  EXPECT_EQ(listEvents, 2);

  // The Holter list holds the first study only.
  fSim.ClearTranscript();
  fCom->GetHolterFileList();
  Settle();
  EXPECT_EQ(fSim.Transcript(), std::vector<std::string>{"CB"});
  ASSERT_EQ(fCom->DevFileList().size(), 1u);
  EXPECT_EQ(fCom->DevFileList()[0].rName, u"REC0001.KVF");
  EXPECT_EQ(listEvents, 3);
}

// An entry answered with another record is left out; the entries around it stay, and the list
// event comes in any case.
TEST_F(LinkRecorder, AnEntryOfAnotherTypeIsLeftOutOfEitherList) {
  AddFile("A.KVF", 100);
  AddFile("B.KVF", 200);
  AddFile("C.KVF", 300);
  struct TCase {
    const char* Name;
    TRecorderSim::TFaultRule Fault;
    bool Holter;
    std::vector<std::u16string> Names;
  };
  // The number in a fault rule picks the request it hits: 2 spoils the second C8, which is why
  // B.KVF drops out while A.KVF and C.KVF stay. The Holter list has a single entry, so spoiling it
  // leaves the list empty.
  const TCase cases[] = {
      {"the second entry of three", {"C8", 2, TFault::fWrongType}, false, {u"A.KVF", u"C.KVF"}},
      {"the Holter list's entry", {"CB", 1, TFault::fWrongType}, true, {}},
  };
  int listEvents = 0;
  fCom->SetOnFileListEvent([&](TNRVCommunicator*) { ++listEvents; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Rules from the round before are dropped first; otherwise an old fault could hit this round's
    // requests too.
    fSim.ResetFaults();
    fSim.AddFault(c.Fault);
    fErrors.clear();
    listEvents = 0;
    if (c.Holter) fCom->GetHolterFileList();
    else fCom->GetFileList();
    Settle();
    std::vector<std::u16string> names;
    for (const auto& f : fCom->DevFileList()) names.push_back(f.rName);
    EXPECT_EQ(names, c.Names);
    EXPECT_EQ(listEvents, 1);
    EXPECT_EQ(fErrors, std::vector<std::string>{"nrvErrorUnknown RecType != cTypeFileInfo"});
  }
}

TEST_F(LinkRecorder, WholeFileInRequestsOf2048Bytes) {
  AddFile("W.KVF", 5000);
  vl::test::TTempDir dir;
  TFileInfo info;
  info.rName = u"W.KVF";
  info.rFileSize = 5000;
  fCom->GetFile(info, dir.File("w.kvf"));
  Settle();
  // Each request asks for the full 2048 bytes, the last one too, although 5000 - 4096 leaves 904.
  // The file must still end at 5000 bytes, so the answer's real length decides what is written.
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"C6 W.KVF 0 2048", "C6 W.KVF 2048 2048", "C6 W.KVF 4096 2048"}));
  const std::string written = vl::test::ReadBytes(dir.File("w.kvf"));
  EXPECT_EQ(TRecorderSim::TBytes(written.begin(), written.end()), fSim.Files[0].Data);
}

TEST_F(LinkRecorder, PortionSplits) {
  struct TCase {
    const char* Name;
    std::vector<TRecorderSim::TFaultRule> Faults;
    std::vector<std::string> Requests;
  };
  // A portion of 20000 bytes from 1000 ends at 21000, and its last request is cut to fit: 21000 -
  // 17384 = 3616. When the second answer brings 5000 bytes, the next request starts at 9192 + 5000
  // = 14192 and asks for the remaining 6808, so no byte is lost or fetched twice.
  const TCase cases[] = {
      {"20,000 bytes in three requests", {},
       {"C6 S.KVF 1000 8192", "C6 S.KVF 9192 8192", "C6 S.KVF 17384 3616"}},
      {"a short second answer is continued after its bytes",
       {{"C6", 2, TFault::fShortData, 5000}},
       {"C6 S.KVF 1000 8192", "C6 S.KVF 9192 8192", "C6 S.KVF 14192 6808"}},
  };
  AddFile("S.KVF", 30000);
  // This reference points into fSim.Files, so no file may be added after it is taken: a growing
  // vector would move its elements.
  const auto& file = fSim.Files[0].Data;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fSim.ResetFaults();
    for (const auto& f : c.Faults) fSim.AddFault(f);
    fSim.ClearTranscript();
    fData.clear();
    fCom->GetFilePortion(u"S.KVF", 1000, 20000);
    Settle();
    EXPECT_EQ(fSim.Transcript(), c.Requests);
    EXPECT_EQ(fData, TRecorderSim::TBytes(file.begin() + 1000, file.begin() + 21000));
    EXPECT_EQ(fDataErrors, 0);
  }
}

// An empty answer has to end the portion, because continuing after zero bytes would ask for offset
// 8192 again without end. The 8192 bytes delivered before it stay delivered, and the error is
// raised once.
TEST_F(LinkRecorder, AnswerWithoutDataEndsThePortionWithAnError) {
  AddFile("S.KVF", 30000);
  fSim.AddFault({"C6", 2, TFault::fShortData, 0});
  fCom->GetFilePortion(u"S.KVF", 0, 20000);
  Settle();
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"C6 S.KVF 0 8192", "C6 S.KVF 8192 8192"}));
  EXPECT_EQ(fData.size(), 8192u);
  EXPECT_EQ(fDataErrors, 1);
}

// Both portions are queued before Settle, so the second call must not overwrite the range of the
// first. The reported position is the offset in the file, 500 for the second portion, not an
// offset within the portion.
TEST_F(LinkRecorder, QueuedPortionsKeepTheirOwnRanges) {
  AddFile("S.KVF", 30000);
  fCom->GetFilePortion(u"S.KVF", 0, 100);
  fCom->GetFilePortion(u"S.KVF", 500, 10);
  Settle();
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"C6 S.KVF 0 100", "C6 S.KVF 500 10"}));
  EXPECT_EQ(fPortions, (std::vector<std::pair<std::int64_t, std::int32_t>>{{0, 100}, {500, 10}}));
}

TEST_F(LinkRecorder, PortionsThatCannotBringDataEndWithAnError) {
  AddFile("S.KVF", 100);
  fCom->GetFilePortion(u"S.KVF", -1, 10);
  fCom->GetFilePortion(u"S.KVF", 0, 0);
  // The start still fits 32 bits, but the end, 0xFFFFFFFF + 2 = 0x100000001, does not. Like the
  // negative start and the zero count, it raises the data error without a request being sent.
  fCom->GetFilePortion(u"S.KVF", 0xFFFFFFFFll, 2);
  fCom->GetFilePortion(u"NONE.KVF", 0, 10);  // the recorder answers with a result code
  Settle();
  EXPECT_EQ(fDataErrors, 4);
  EXPECT_EQ(fSim.Transcript(), std::vector<std::string>{"C6 NONE.KVF 0 10"});
  EXPECT_EQ(fErrors, std::vector<std::string>{"nrvErrorUnknown RecType != cTypeResCodeRs"});
}

TEST_F(LinkRecorder, SilentRecorderTimesOutRequestByRequest) {
  AddFile("S.KVF", 100);
  fSim.AddFault({"1A 55", 1, TFault::fUnplug});
  int listEvents = 0;
  fCom->SetOnFileListEvent([&](TNRVCommunicator*) { ++listEvents; });
  fCom->GetFileList();
  fCom->GetFilePortion(u"S.KVF", 0, 100);
  // One time-out for the list and one for the portion queued behind it. They must pass before
  // Settle, since fClock moves only when the test advances it. Each request still reports its end,
  // the list with an event and no entries, the portion with a data error.
  PassTimeOuts(2);
  Settle();
  EXPECT_EQ(listEvents, 1);
  EXPECT_TRUE(fCom->DevFileList().empty());
  EXPECT_EQ(fDataErrors, 1);
  EXPECT_EQ(fErrors, (std::vector<std::string>{"nrvErrorTimeout ErrorTimeout", "nrvErrorTimeout ErrorTimeout"}));
}

TEST_F(LinkRecorder, DeleteAllReportsItsOutcome) {
  std::vector<bool> outcomes;
  fCom->SetOnDeleteAllFilesEvent([&](TNRVCommunicator*, bool aOk) { outcomes.push_back(aOk); });
  AddFile("S.KVF", 100);
  fSim.DeleteResult = 0x07;
  fCom->DeleteAllFiles();
  Settle();
  EXPECT_EQ(fSim.FilesNow().size(), 1u);
  fSim.DeleteResult = 0x11;
  fCom->DeleteAllFiles();
  Settle();
  EXPECT_TRUE(fSim.FilesNow().empty());
  // The count includes the two deletions above, so 3 names the next one. Its missing answer is
  // reported as a failed outcome, just like the refusal, and only the error text tells the two
  // apart.
  fSim.AddFault({"1A 5A", 3, TFault::fNoAnswer});
  fCom->DeleteAllFiles();
  PassTimeOuts(1);
  Settle();
  EXPECT_EQ(outcomes, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(fErrors, (std::vector<std::string>{"nrvErrorUnknown RecvPacketResCode != cResCodeOk",
                                               "nrvErrorTimeout ErrorTimeout"}));
}

TEST_F(LinkRecorder, DeleteAllAnswersOnceTheFlashIsErased) {
  std::vector<bool> outcomes;
  fCom->SetOnDeleteAllFilesEvent([&](TNRVCommunicator*, bool aOk) { outcomes.push_back(aOk); });
  AddFile("S.KVF", 100);
  // This delay runs in real time while fClock stands still, so it cannot trigger the link's
  // request time-out. It must stay well above the 1 ms polling step, or the checks made before the
  // answer would come too late.
  fSim.DeleteDelay = 300ms;
  fCom->DeleteAllFiles();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (fSim.Transcript().empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  // The request is in, the answer not yet: the link still runs the mode and the flash is full.
  EXPECT_EQ(fSim.FilesNow().size(), 1u);
  EXPECT_EQ(fCom->Mode(), TNRVCommunicator::cModeDeleteAllFiles);
  Settle();
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_TRUE(fSim.FilesNow().empty());
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(LinkRecorder, FaultsTheLinkAbsorbs) {
  struct TCase {
    TFault Fault;
    std::vector<std::string> Errors;
  };
  const TCase cases[] = {
      {TFault::fGarbage, {"nrvWarningSeekHead WarningSeekHead count5"}},
      {TFault::fSplit, {}},
      {TFault::fWrongClass, {"nrvErrorClassMode ErrorClassMode"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Fault));
    fErrors.clear();
    fSim.ResetFaults();
    fSim.AddFault({"1A 6A", 0, c.Fault});
    // Each fault gets its own voltage, so a value left from the previous round cannot pass for a
    // fresh answer.
    fSim.BatteryVoltage = static_cast<std::uint16_t>(3000 + static_cast<int>(c.Fault));
    fCom->GetBattery();
    Settle();
    EXPECT_EQ(fCom->Battery().rVoltage, fSim.BatteryVoltage);
    EXPECT_EQ(fErrors, c.Errors);
  }
}

// Faults that cost the request its answer: the next request is served as usual.
TEST_F(LinkRecorder, FaultsThatFailOneRequest) {
  struct TCase {
    TFault Fault;
    std::vector<std::string> Errors;
    int TimeOuts;
  };
  // A bad checksum or a wrong record type ends the request at once, so no time has to pass. After
  // a bad header or no answer at all the request keeps waiting, and its time-out must be let run.
  const TCase cases[] = {
      {TFault::fBadCrc, {"nrvErrorCrc DoExecRecvPacked ErrorCRC"}, 0},
      {TFault::fWrongType, {"nrvErrorUnknown RecType != cTypeBatteryInfo"}, 0},
      {TFault::fBadHeader, {"nrvErrorCrcHeader ErrorCrcHeader", "nrvErrorTimeout ErrorTimeout"}, 1},
      {TFault::fNoAnswer, {"nrvErrorTimeout ErrorTimeout"}, 1},
  };
  std::uint64_t waits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Fault));
    fErrors.clear();
    fSim.ResetFaults();
    fSim.AddFault({"1A 6A", 1, c.Fault});
    // 1111 marks the answer that must be discarded; if it turned up in Battery, a refused frame
    // would have been stored.
    fSim.BatteryVoltage = 1111;
    fCom->GetBattery();
    for (int i = 0; i < c.TimeOuts; ++i) {
      fClock.AwaitWaits(++waits);
      EXPECT_TRUE(fClock.Advance(std::chrono::milliseconds(TNRVCommunicator::cRequestTimeOut)));
    }
    Settle();
    // Requests that were answered may have begun waits as well, so the count is taken from the
    // clock again; a stale number would let AwaitWaits return before the next request is waiting.
    waits = fClock.WaitsBegun();
    EXPECT_NE(fCom->Battery().rVoltage, 1111);
    for (const auto& e : c.Errors) EXPECT_NE(std::find(fErrors.begin(), fErrors.end(), e), fErrors.end()) << e;
    // What is left of a refused frame reads as skipped bytes before the next answer.
    fErrors.clear();
    fSim.BatteryVoltage = 3700;
    fCom->GetBattery();
    Settle();
    waits = fClock.WaitsBegun();
    EXPECT_EQ(fCom->Battery().rVoltage, 3700);
    for (const auto& e : fErrors)
      EXPECT_TRUE(e.starts_with("nrvWarningSeekHead") || e.starts_with("nrvErrorCrcHeader")) << e;
  }
}

TEST_F(LinkRecorder, EventBeforeAnAnswerStartsTheChainAfterTheRequest) {
  // This model keeps the chain the event starts down to two requests. The pending battery request
  // comes first in the transcript, so the event neither replaces it nor cuts in ahead of it.
  fSim.Model = 30000;
  fSim.SendEvent(5);
  fCom->GetBattery();
  Settle();
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"1A 6A", "1A 69", "1A 6A"}));
}

TEST_F(LinkRecorder, SetRequestsSendTheirRecords) {
  fSim.Model = 40070;
  fCom->GetRecInfo();
  Settle();
  // Cleared before the requests are queued: the worker may answer them at once.
  fSim.ClearTranscript();
  TEcgParamsRec ecg;
  ecg.rMeasFreq = 500;
  // 0x0B has three bits set (1011 in binary), matching the three filters expected from Filters at
  // the end.
  ecg.rFilterCode = 0x0B;
  fCom->SetEcgParamsRec(ecg);
  fCom->SetEcgParams();
  fCom->SetRecorderOperationMode(4);
  fCom->StartHolterInv();
  fCom->SetRecorderOperationMode(256);  // does not fit its byte: the mode fails, the link goes on
  fCom->GetEcgParams();
  Settle();
  // Six calls leave five requests: operation mode 256 fails before anything is sent, and the read
  // queued after it still goes out.
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"C1", "AF", "CC", "C9", "1A 51"}));
  EXPECT_EQ(fSim.OperationMode, 4);
  EXPECT_EQ(fCom->EcgParams().rMeasFreq, 500);
  EXPECT_EQ(fCom->Filters(), (TFiltersModule{ftLF, ftAC50, ftADS}));
  ASSERT_EQ(fErrors.size(), 1u);
  EXPECT_EQ(fErrors[0], "nrvErrorUnknown Mode 28 failed: Range check error: operation mode 256");
}

// A study as `vltool gen --no-cue-index` makes it is what a recorder holds: a header block and
// data blocks, nothing after them; downloaded through the link it arrives byte-identical.
TEST_F(LinkRecorder, GeneratedStudyIsWholeBlocksAndDownloadsIdentical) {
  vl::test::TTempDir dir;
  const auto study = vl::test::GenerateRecordingIn(dir, "bip3-adpcm", 90, 5, false);
  const auto bytes = vl::test::ReadBytes(study.Path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.size() % 10240, 0u);
  {
    // Opening the study shows that it is readable and has its full length without an index. The
    // inner scope closes the file before the download begins.
    TKvfcRecordFile file(study.Path, TRecordFileMode::rfmRead);
    EXPECT_EQ(file.EcgLength(), study.Expected.Length);
  }
  TRecorderSim::TFile f;
  f.Name = "REC0001.KVF";
  f.Data.assign(bytes.begin(), bytes.end());
  fSim.Files.push_back(f);
  // Requests of at most 8192 bytes do not line up with the 10240-byte blocks: the first block ends
  // inside the second request, so the comparison also covers blocks joined from two answers.
  fCom->GetFilePortion(u"REC0001.KVF", 0, static_cast<std::int64_t>(bytes.size()));
  Settle();
  EXPECT_EQ(fData, f.Data);
}

}  // namespace
}  // namespace vl::link
