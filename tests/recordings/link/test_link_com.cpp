// The communicator with its worker thread: blocking reads with wake-up, time-out and abort on an
// injected clock, the mode queue, errors and log lines on the window thread (a manual queue
// pumped by the test), and receiving through the ring with resynchronisation.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "tests/recordings/link/LinkSettle.h"
#include "recordings/link/NrvCom.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;

// Builds the bytes of one complete frame as the recorder would send it. The class can be replaced
// to get a frame that is well formed but of the wrong class.
TBytes Frame(const TBytes& aPayload, std::uint8_t aClass = cClassMode) { return BuildFrame(aPayload, aClass, false); }

// A communicator whose modes are test scripts.
class TScriptCom : public TNRVCommunicator {
 public:
  using TScript = std::function<void(TScriptCom&)>;
  using TNRVCommunicator::TNRVCommunicator;
  // The worker calls SetMode and uses the members below, so it must stop here, while they still
  // exist. In the base destructor they would already be gone.
  ~TScriptCom() override { StopWorker(); }

  // Sets or replaces the script of a mode. The lock is needed because the worker may be looking up
  // a script at the same time.
  void Script(std::int32_t aMode, TScript aScript) {
    std::lock_guard lock(fMutex);
    fScripts[aMode] = std::move(aScript);
  }
  std::vector<std::int32_t> Ran() const {
    std::lock_guard lock(fMutex);
    return fRan;
  }

  using TBaseCommunicator::Aborted;
  using TBaseCommunicator::StartTimer;

 protected:
  // Called by the link for each mode it takes from its queue. The mode is noted even when it has
  // no script, so Ran also shows modes that the link queued by itself; such a mode then does
  // nothing.
  void SetMode(std::int32_t aMode) override {
    TScript script;
    {
      std::lock_guard lock(fMutex);
      fRan.push_back(aMode);
      // The script is copied so that it can run after the lock is released. A script may wait a
      // long time for bytes, and under the lock it would block Script and Ran on the test thread.
      if (auto it = fScripts.find(aMode); it != fScripts.end()) script = it->second;
    }
    if (script) script(*this);
  }

 private:
  // Guards fScripts and fRan, which the test thread and the worker share.
  mutable std::mutex fMutex;
  std::map<std::int32_t, TScript> fScripts;
  std::vector<std::int32_t> fRan;
};

struct TError {
  TNrvComError Error;
  std::string Message;
  // Lets a test compare the whole error list at once, so an extra, missing or reordered error
  // fails it.
  bool operator==(const TError&) const = default;
};

// Builds a link on a clock and a queue that the test moves by hand. Errors and log lines from the
// worker reach fErrors and fLog when the test pumps the queue, so these two need no lock, but they
// are complete only after Settle.
class LinkCom : public ::testing::Test {
 protected:
  LinkCom() {
    fCom = std::make_unique<TScriptCom>(fQueue, fClock);
    fCom->SetOnError([this](TBaseCommunicator*, TNrvComError aError, const std::string& aMessage) {
      fErrors.push_back({aError, aMessage});
    });
    fCom->SetOnLog([this](TBaseCommunicator*, const std::string& aLine) { fLog.push_back(aLine); });
  }

  void Settle() { SettleLink(*fCom, fQueue); }
  // Blocks until the worker's read has begun its aCount-th wait on the link's clock.
  void AwaitWait(std::uint64_t aCount) { fClock.AwaitWaits(aCount); }
  void Rx(const TBytes& aBytes) { fCom->RxData(aBytes.data(), static_cast<std::int64_t>(aBytes.size())); }

  TManualTimerClock fClock;
  TManualUiQueue fQueue;
  // Declared after the clock and the queue it is built on, so it is destroyed before them.
  std::unique_ptr<TScriptCom> fCom;
  std::vector<TError> fErrors;
  std::vector<std::string> fLog;
};

TEST_F(LinkCom, ReadWaitsForItsBytesAndWakesWhenTheyCome) {
  std::int64_t got = -1;
  std::uint8_t bytes[7] = {};
  fCom->Script(1, [&](TScriptCom& c) { got = c.DoRead(bytes, 7); });
  Rx({1, 2, 3, 4, 5});
  fCom->AddMode(1);
  // Five of the seven bytes are there, so the read has to block. Without this line the last two
  // could arrive before the read starts, and the wake-up would go untested.
  AwaitWait(1);
  Rx({6, 7});
  Settle();
  EXPECT_EQ(got, 7);
  EXPECT_EQ(TBytes(bytes, bytes + 7), (TBytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(LinkCom, TimeOutEndsTheReadAndTheAbortIsClearedAfterTheMode) {
  std::int64_t got = -1;
  bool abortedInMode = false;
  fCom->Script(1, [&](TScriptCom& c) {
    std::uint8_t bytes[7];
    c.StartTimer(100);
    got = c.DoRead(bytes, 7);
    abortedInMode = c.Aborted();
  });
  fCom->AddMode(1);
  AwaitWait(1);
  // 99 of the 100 ms do not end the wait; the next single millisecond does.
  EXPECT_FALSE(fClock.Advance(99ms));
  EXPECT_TRUE(fClock.Advance(1ms));
  Settle();
  EXPECT_EQ(got, 0);
  // The abort flag is seen from inside the mode and again once the link is idle, which shows that
  // it lasts to the end of the mode but not beyond.
  EXPECT_TRUE(abortedInMode);
  EXPECT_FALSE(fCom->Aborted());
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorTimeout, "ErrorTimeout"}}));
}

TEST_F(LinkCom, AfterAnAbortInTheSameModeBytesThatComeAreStillRead) {
  std::int64_t got = -1;
  fCom->Script(1, [&](TScriptCom& c) {
    // The second argument asks for an abort, so the read below starts in a mode that is already
    // aborted.
    c.ReportError(nrvErrorClassMode, true, "ErrorClassMode");
    c.StartTimer(1000);
    std::uint8_t bytes[3];
    got = c.DoRead(bytes, 3);
  });
  fCom->AddMode(1);
  AwaitWait(1);
  // Only half of the 1000 ms passes, so the read is not ended by the time-out and must return on
  // its three bytes.
  fClock.Advance(500ms);
  Rx({1, 2, 3});
  Settle();
  EXPECT_EQ(got, 3);
}

TEST_F(LinkCom, DestroyWhileAModeWaitsReturnsWithoutTheTimeOut) {
  // Atomic because the worker writes it and the test reads it without Settle, which needs a link
  // that still exists.
  std::atomic<std::int64_t> got{-1};
  fCom->Script(1, [&](TScriptCom& c) {
    c.StartTimer(10000);
    std::uint8_t bytes[7];
    got = c.DoRead(bytes, 7);
    c.ReportError(nrvErrorUnknown, false, "after the read");  // queued, never delivered
  });
  fCom->AddMode(1);
  AwaitWait(1);
  fCom.reset();  // no clock step: the wait ends because the link goes away
  EXPECT_EQ(got.load(), 0);
  // The error reported after the read may still be in the queue, which outlives the link. Pumping
  // it now shows that nothing is delivered for a destroyed link.
  fQueue.PumpPending();
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(LinkCom, ModesQueuedFromThreeThreadsRunOneAfterAnotherInQueueOrder) {
  std::mutex mutex;
  std::vector<std::string> trace;
  // Takes its own lock, so the trace stays intact even if two modes were to overlap, and the
  // overlap would then show in the order of the steps.
  const auto record = [&](const std::string& aStep) {
    std::lock_guard lock(mutex);
    trace.push_back(aStep);
  };
  fCom->Script(1, [&](TScriptCom& c) {  // holds the worker until the test sends a byte
    std::uint8_t b;
    c.DoRead(&b, 1);
    record("1 end");
  });
  for (int m : {11, 12, 13})
    fCom->Script(m, [&, m](TScriptCom&) {
      record(std::to_string(m) + " start");
      // Widens the gap between start and end, so that modes running at the same time would be
      // likely to interleave in the trace.
      std::this_thread::sleep_for(2ms);
      record(std::to_string(m) + " end");
    });
  fCom->AddMode(1);
  AwaitWait(1);
  // Each thread is joined before the next one starts, which fixes the queue order as 11, 12, 13.
  // Mode 1 still holds the worker, so all three are waiting in the queue together.
  for (int m : {11, 12, 13}) std::thread([&, m] { fCom->AddMode(m); }).join();
  // The value does not matter: any single byte ends the read in mode 1 and frees the worker.
  Rx({0});
  Settle();
  EXPECT_EQ(trace, (std::vector<std::string>{"1 end", "11 start", "11 end", "12 start", "12 end", "13 start",
                                             "13 end"}));
}

TEST_F(LinkCom, AModeThatRaisesIsReportedAndTheNextModeRuns) {
  bool secondRan = false;
  fCom->Script(1, [](TScriptCom&) { throw std::runtime_error("boom"); });
  // True only if the mode ran and found no abort left over from the failed one.
  fCom->Script(2, [&](TScriptCom& c) { secondRan = !c.Aborted(); });
  fCom->AddMode(1);
  fCom->AddMode(2);
  Settle();
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorUnknown, "Mode 1 failed: boom"}}));
}

TEST_F(LinkCom, TransmitFailureIsAnErrorWithAbort) {
  fCom->SetOnTxData([](TBaseCommunicator*, const std::uint8_t*, std::int32_t) {
    throw std::runtime_error("port closed");
  });
  bool aborted = false;
  fCom->Script(1, [&](TScriptCom& c) {
    c.SendPacket(RequestPayload(cCodeBatteryInfo));
    // Reached only because SendPacket does not let the exception out: the failure comes back as
    // the abort flag and a reported error.
    aborted = c.Aborted();
  });
  fCom->AddMode(1);
  Settle();
  EXPECT_TRUE(aborted);
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorUnknown, "ErrorOnTxData :port closed"}}));
}

// What each log level lets through, for one request and its answer.
TEST_F(LinkCom, LogLevels) {
  // Keeps the request's raw bytes, to be compared with the dump logged at level 3.
  TBytes sent;
  fCom->SetOnTxData([&](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
    sent.assign(aData, aData + aSize);
  });
  fCom->Script(1, [&](TScriptCom& c) {
    c.SendPacket(RequestPayload(cCodeBatteryInfo));
    TBytes payload;
    c.ReceivePacket(payload);
  });
  // Runs one request and its answer at the given level and returns the log lines without their
  // time stamps. The level is set before Rx because receiving writes a log line too, and the
  // answer is in the ring before the mode starts, so the read need not wait.
  const auto run = [&](int aLevel) {
    fLog.clear();
    fCom->SetLogLevel(aLevel);
    Rx(Frame({cTypeBatteryInfo, 1, 2, 3, 4}));
    fCom->AddMode(1);
    Settle();
    std::vector<std::string> bodies;
    const std::regex prefix(R"(^\d\d:\d\d:\d\d\.\d\d\d .*)");
    for (const auto& line : fLog) {
      EXPECT_TRUE(std::regex_match(line, prefix)) << line;
      // Cuts the stamp checked above: hh:mm:ss.zzz is 12 characters, and the space after it makes
      // 13.
      bodies.push_back(line.substr(13));
    }
    return bodies;
  };
  EXPECT_TRUE(run(0).empty());
  EXPECT_TRUE(run(1).empty());  // nothing at level 1 here: no request text, no error
  const auto two = run(2);
  // The frame is 16 bytes: a 7-byte header, the 5 bytes of payload and a 4-byte CRC.
  EXPECT_EQ(two.front(), "RxData 16");
  EXPECT_NE(std::find(two.begin(), two.end(), "DoRead1 16 7"), two.end());
  EXPECT_EQ(std::count(two.begin(), two.end(), ">"), 0);
  const auto three = run(3);
  EXPECT_EQ(three[0], "RxData 16");
  // The request goes out as "<" and its dump; the answer comes in as two reads, each ">" and a dump.
  const auto at = std::find(three.begin(), three.end(), "<");
  // Must stop the test here, as the next line reads the entry after the one found.
  ASSERT_NE(at, three.end());
  EXPECT_EQ(*(at + 1), "0000: " + HexText(sent));
  EXPECT_EQ(std::count(three.begin(), three.end(), ">"), 3);  // header, body, CRC
  EXPECT_TRUE(fErrors.empty());
}

// ---- receiving through the ring ----

TEST_F(LinkCom, FrameSplitIntoSingleBytes) {
  TBytes payload;
  bool ok = false;
  fCom->Script(1, [&](TScriptCom& c) { ok = c.ReceivePacket(payload); });
  fCom->AddMode(1);
  // Each byte is a separate RxData call with no wait between them, so the worker may begin reading
  // at any point in the frame. The result has to be the same for every such timing.
  for (std::uint8_t b : Frame({cTypeResCodeRs, cResCodeOk})) Rx({b});
  Settle();
  EXPECT_TRUE(ok);
  EXPECT_EQ(payload, (TBytes{cTypeResCodeRs, cResCodeOk}));
}

TEST_F(LinkCom, EventBeforeTheAnswerQueuesTheInformationChain) {
  TBytes payload;
  int cable = 0;
  fCom->SetOnCableNotConnectedEvent([&](TNRVCommunicator*) { ++cable; });
  fCom->Script(1, [&](TScriptCom& c) { c.ReceivePacket(payload); });
  // Four frames arrive as one block: three events, the last of them without a type, and then the
  // real answer. One ReceivePacket call must work through the events and return the fourth frame.
  TBytes chunk = Frame({cTypeEvent, 2});
  for (const TBytes& f : {Frame({cTypeEvent, 15}), Frame({cTypeEvent}), Frame({cTypeResCodeRs, cResCodeOk})})
    chunk.insert(chunk.end(), f.begin(), f.end());
  Rx(chunk);
  fCom->AddMode(1);
  Settle();
  EXPECT_EQ(payload, (TBytes{cTypeResCodeRs, cResCodeOk}));
  // The information mode was queued by the link while mode 1 was running, so it comes second. It
  // has no script and is only noted.
  EXPECT_EQ(fCom->Ran(), (std::vector<std::int32_t>{1, TNRVCommunicator::cModeRecInfo}));
  EXPECT_EQ(cable, 1);
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorUnknown, "Event without type"}}));
}

// A header that promises more bytes than ever come costs one time-out; the next request finds
// its answer behind it.
TEST_F(LinkCom, ABadHeaderNeverWedgesTheLink) {
  // The length is stored low byte first: 0x00, 0x30 is 0x3000, or 12,288.
  TBytes bogus = {0x10, 0x01, 0x00, 0x30, 0x07, cClassMode, 0};  // 12,288 bytes announced
  // A correct checksum over the first six bytes lets the header pass as real, so the link goes on
  // to wait for the body.
  bogus[6] = CalcSum8(bogus.data(), 6);
  // Each flag starts opposite to the value expected, so a script that never ran would fail the
  // test.
  bool first = true, second = false;
  TBytes payload;
  fCom->Script(1, [&](TScriptCom& c) {
    c.StartTimer(100);
    first = c.ReceivePacket(payload);
  });
  fCom->Script(2, [&](TScriptCom& c) {
    c.StartTimer(100);
    second = c.ReceivePacket(payload);
  });
  Rx(bogus);
  fCom->AddMode(1);
  AwaitWait(1);
  EXPECT_TRUE(fClock.Advance(100ms));
  Settle();
  Rx(Frame({cTypeResCodeRs, cResCodeOk}));
  fCom->AddMode(2);
  Settle();
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(payload, (TBytes{cTypeResCodeRs, cResCodeOk}));
  // The one time-out belongs to the first mode. The second only warns that it had to search for
  // the start of a frame.
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorTimeout, "ErrorTimeout"},
                                          {nrvWarningSeekHead, "WarningSeekHead count6"}}));
}

// Unread bytes overwritten in the ring fail the running mode once; the next mode reads on.
TEST_F(LinkCom, RingOverrunFailsOneModeOnly) {
  // Nothing has been read yet, so the last 100 bytes overwrite the 100 oldest unread ones.
  Rx(TBytes(TBaseCommunicator::cRingCapacity + 100, 0x55));
  bool second = false;
  TBytes payload;
  fCom->Script(1, [&](TScriptCom& c) { c.ReceivePacket(payload); });
  fCom->Script(2, [&](TScriptCom& c) { second = c.ReceivePacket(payload); });
  fCom->AddMode(1);
  Settle();
  Rx(Frame({cTypeResCodeRs, cResCodeOk}));
  fCom->AddMode(2);
  Settle();
  EXPECT_TRUE(second);
  // Checked after both modes have run, so it also shows that the second one added no error.
  ASSERT_EQ(fErrors.size(), 1u);
  EXPECT_EQ(fErrors[0].Message, "Mode 1 failed: TCircularStream Error (fSize - fPosition) > fCapacity");
}

TEST_F(LinkCom, WrongClassModeIsReportedAndItsPayloadUsed) {
  TBytes payload;
  bool ok = false;
  fCom->Script(1, [&](TScriptCom& c) { ok = c.ReceivePacket(payload); });
  // Only the class differs from a normal answer, so the class error is the only one expected.
  Rx(Frame({cTypeResCodeRs, cResCodeOk}, 0x2B));
  fCom->AddMode(1);
  Settle();
  EXPECT_TRUE(ok);
  EXPECT_EQ(payload, (TBytes{cTypeResCodeRs, cResCodeOk}));
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorClassMode, "ErrorClassMode"}}));
}

// ---- answer decoders on the communicator ----

TEST_F(LinkCom, DecodersStoreTheirRecordOrReportTheWrongType) {
  int battery = 0, ecg = 0;
  fCom->SetOnBatteryEvent([&](TNRVCommunicator*) { ++battery; });
  fCom->SetOnEcgParamsEvent([&](TNRVCommunicator*) { ++ecg; });

  // The voltage is stored low byte first: 0x10, 0x0E is 0x0E10, or 3600. The last byte is the
  // status.
  fCom->RecvPacketBatteryInfo(TBytes{cTypeBatteryInfo, 0x10, 0x0E, 80, 2});
  EXPECT_EQ(fCom->BatteryStatus(), 2);
  EXPECT_EQ(fCom->Battery().rVoltage, 3600);
  // A record of the wrong type clears the stored battery data, so an old voltage is not taken for
  // a new one. The battery event does not fire for it, which the count of 1 below confirms.
  fCom->RecvPacketBatteryInfo(TBytes{cTypeResCodeRs, 0x11});
  EXPECT_EQ(fCom->Battery().rVoltage, 0);

  // ECG parameters: cable 3, filter code LF | AC50 | ADS.
  fCom->RecvPacketEcgParams(TBytes{cTypeEcgParams, 0xF4, 0x01, 3, 0x0B, 0, 0, 0});
  EXPECT_EQ(fCom->EcgParams().rMeasFreq, 500);
  EXPECT_EQ(fCom->CableType(), 3);
  EXPECT_EQ(fCom->Filters(), (TFiltersModule{ftLF, ftAC50, ftADS}));

  EXPECT_EQ(fCom->RecvPacketResCode(TBytes{cTypeResCodeRs, 0x11}), 0x11);
  // A wrong type gives 0 and an error, while a proper answer gives the code it carries.
  EXPECT_EQ(fCom->RecvPacketResCode(TBytes{cTypeFileData}), 0);
  TFileEntry entry;
  EXPECT_FALSE(fCom->RecvPacketFileInfo(TBytes{cTypeFileData, 1}, entry));
  fCom->RecvPacketRecordingState(TBytes{cTypeResCodeRs});  // reports nothing
  fCom->RecvPacketOperationMode(TBytes{cTypeOperationMode, 3});
  EXPECT_EQ(fCom->RecorderOperationMode(), 3);

  // The test thread is the window thread here: the events ran at once.
  EXPECT_EQ(battery, 1);
  EXPECT_EQ(ecg, 1);
  EXPECT_EQ(fErrors, (std::vector<TError>{{nrvErrorUnknown, "RecType != cTypeBatteryInfo"},
                                          {nrvErrorUnknown, "RecType != cTypeResCodeRs"},
                                          {nrvErrorUnknown, "RecType != cTypeFileInfo"}}));
}

TEST_F(LinkCom, LiveEcgAnswers) {
  int cable = 0;
  std::vector<TBytes> data;
  fCom->SetOnCableNotConnectedEvent([&](TNRVCommunicator*) { ++cable; });
  fCom->SetOnEcgData([&](TNRVCommunicator*, const TBytes& aData) { data.push_back(aData); });
  // Wraps a record as a live ECG answer: the type byte, two zero bytes, the record, then the CRC
  // of the record alone. With aGoodCrc false the lowest bit of the CRC is flipped, so it is
  // certain not to match.
  const auto answer = [](TBytes aRecord, bool aGoodCrc = true) {
    const std::uint32_t crc = CalcCrc32(aRecord.data(), aRecord.size()) ^ (aGoodCrc ? 0 : 1);
    // Appended low byte first: a CRC of 0x12345678 goes out as 78 56 34 12.
    for (int i = 0; i < 4; ++i) aRecord.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    TBytes payload = {cTypeEcgStream, 0, 0};
    payload.insert(payload.end(), aRecord.begin(), aRecord.end());
    return payload;
  };
  // Result and Error are independent: the data record without samples returns true and still
  // reports an error.
  struct TCase {
    const char* Name;
    TBytes Payload;
    bool Result;
    const char* Error;  // "" for none
  };
  const TCase cases[] = {
      {"configuration ok", answer({0x81, 0, 0, 0}), true, ""},
      {"configuration refused", answer({0x81, 7, 0, 0}), false, "ErrorUnknown SET_CONFIGURATION_RSP Cmd 7"},
      {"acquisition ok", answer({0x82, 0, 0, 0}), true, ""},
      {"cable not connected", answer({0x82, 3, 0, 0}), true, ""},
      {"acquisition refused", answer({0x82, 1, 0, 0}), false, "ErrorUnknown ACQUIRE_CTR_RSP Cmd 1"},
      {"ECG data", answer({0x83, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 25, 0}), true, ""},
      {"ECG data without samples", answer({0x83, 1, 2, 3}), true, "lEcgDataRsp.Cnt = 0"},
      {"record CRC wrong", answer({0x81, 0, 0, 0}, false), false, "ErrorCrc3"},
      {"unknown record", answer({0x94, 0, 0, 0}), false, "ErrorUnknown Type"},
      {"too short", TBytes{cTypeEcgStream, 0, 0}, false, "RecvPacketEcgStream Size < 4 3"},
      {"no room for a CRC", TBytes{cTypeEcgStream, 0, 0, 0x81}, false, "ErrorCrc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the errors start afresh for each case. The cable count and the data add up over the
    // whole table and are checked after the loop.
    fErrors.clear();
    EXPECT_EQ(fCom->RecvPacketEcgStream(c.Payload), c.Result);
    if (*c.Error) {
      ASSERT_EQ(fErrors.size(), 1u);
      EXPECT_EQ(fErrors[0].Message, c.Error);
    } else {
      EXPECT_TRUE(fErrors.empty());
    }
  }
  EXPECT_EQ(cable, 1);
  // Two data records are sent, but the one without samples must not reach the handler.
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].size(), cEcgDataCmdRspSize);  // the whole record, as far as it came
  EXPECT_EQ(data[0][0], 0x83);
  // The record's bytes 1, 2, 3 are the sample number, low byte first: 0x030201, or 197121. The 25
  // samples it announces are added, giving 197146.
  EXPECT_EQ(fCom->CurrentSample(), 0x030201u + 25u);
}

}  // namespace
}  // namespace vl::link
