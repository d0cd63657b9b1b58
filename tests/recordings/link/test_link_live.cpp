// The live-ECG stream and the firmware transfer against the simulated recorder: sample
// positions, stop requests, one loop per stream, settings that stay pending until the recorder
// took them, the cable event; firmware blocks, refusals with their pauses, images refused before
// the first block, and transfers that end part-way in the bootloader.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/Stream.h"
#include "recordings/link/NrvCom.h"
#include "tests/recordings/link/LinkSettle.h"
#include "tests/peers/recorder_sim/recorder_sim.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;
using vl::test::TRecorderSim;
using TFault = TRecorderSim::TFault;

// The i / 251 term keeps the pattern from repeating every 256 bytes, so a block stored at the
// wrong offset shows up: byte 0 is 0, byte 1024 is 4 (7168 is a multiple of 256, plus 1024 / 251)
// and byte 2048 is 8.
TBytes Image(std::size_t aSize) {
  TBytes data(aSize);
  for (std::size_t i = 0; i < aSize; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return data;
}

// Joins the communicator and the simulated recorder back to back: what fCom transmits goes into
// fSim.Receive, and what the simulator answers goes into RxData. The handlers only collect what
// they are told, and the tests compare these lists and counters after Settle.
class LinkLive : public ::testing::Test {
 protected:
  // The lambda reads fLink when the recorder answers, not when it is built, so it may be passed on
  // before fCom exists. The constructor body sets fLink before any request can go out.
  LinkLive() : fSim([this](const std::uint8_t* aData, std::size_t aSize) {
      fLink->RxData(aData, static_cast<std::int64_t>(aSize));
    }) {
    fCom = std::make_unique<TNRVCommunicator>(fQueue, fClock, fPollClock);
    fLink = fCom.get();
    fCom->SetOnTxData([this](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      fSim.Receive(aData, static_cast<std::size_t>(aSize));
    });
    // An entry is the error name, a blank and the message, for example "nrvErrorTimeout
    // ErrorTimeout"; the tests compare whole entries.
    fCom->SetOnError([this](TBaseCommunicator*, TNrvComError aError, const std::string& aMessage) {
      fErrors.push_back(std::string(NrvComErrorName(aError)) + " " + aMessage);
    });
    // The size is checked first because a start sample read from a record of another size would
    // say nothing about the stream.
    fCom->SetOnEcgData([this](TNRVCommunicator*, const TBytes& aRecord) {
      EXPECT_EQ(aRecord.size(), cEcgDataCmdRspSize);
      fSamples.push_back(TEcgDataHeader::Read(aRecord).StartSample);
    });
    fCom->SetOnStartTransfer([this](TNRVCommunicator*) { ++fStarts; });
    fCom->SetOnCancelTransfer([this](TNRVCommunicator*) { ++fCancels; });
    fCom->SetOnCableNotConnectedEvent([this](TNRVCommunicator*) { ++fCableEvents; });
    fCom->SetOnStartBootloader([this](TNRVCommunicator*) { ++fBootloaderEvents; });
    fCom->SetOnFirmwareResult([this](TNRVCommunicator*, bool aOk, const std::string& aMessage) {
      fResults.push_back((aOk ? "ok: " : "failed: ") + aMessage);
    });
    // Pauses are written down instead of waited for, so a test with refused blocks needs no clock
    // step for them and can check their number and length.
    fCom->SetPause([this](std::chrono::milliseconds aPause) { fPauses.push_back(aPause.count()); });
  }
  // The communicator has to go first: fErrors, fSamples and the counters are declared after it and
  // would otherwise be destroyed before it, while its handlers still refer to them.
  ~LinkLive() override { fCom.reset(); }

  void Settle() { SettleLink(*fCom, fQueue); }
  // Matching is by prefix, so "B1 DATA" counts the requests for every sample position, while "AC 0
  // 1024" counts the attempts at one single block.
  int Count(const std::string& aPrefix) const {
    const auto t = fSim.Transcript();
    return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const std::string& s) { return s.starts_with(aPrefix); }));
  }
  // Waits until the recorder has received aCount requests starting with aPrefix.
  void AwaitRequests(const std::string& aPrefix, int aCount) {
    // The limit is real time, not the manual clock, so a link that hangs fails the test instead of
    // blocking it. The ASSERT leaves only this helper; the calling test goes on with its next
    // line. With aCount 0 the loop ends at once.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (Count(aPrefix) < aCount) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "waiting for " << aCount << " x " << aPrefix;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Waits for the i-th wait on the clock before moving it, because a step taken before the request
  // waits would not count towards its time-out. The numbering starts at 1 in each call, so a test
  // calls this once, on a fresh fixture.
  void PassTimeOuts(int aCount) {
    for (int i = 1; i <= aCount; ++i) {
      fClock.AwaitWaits(static_cast<std::uint64_t>(i));
      EXPECT_TRUE(fClock.Advance(std::chrono::milliseconds(TNRVCommunicator::cRequestTimeOut)));
    }
  }
  // aDataRequests is a lower bound: the loop may send more requests before Stop takes hold. Tests
  // therefore take the real number from the transcript.
  void RunStreamFor(int aDataRequests) {
    fCom->StartEcgStream();
    AwaitRequests("B1 DATA", aDataRequests);
    fCom->Stop();
    Settle();
  }

  // Both clocks stand still until a test moves them, so no request times out by itself on a slow
  // machine. Clocks, queue and simulator are declared before fCom and so outlive it.
  TManualTimerClock fClock, fPollClock;
  TManualUiQueue fQueue;
  TRecorderSim fSim;
  std::unique_ptr<TNRVCommunicator> fCom;
  TNRVCommunicator* fLink = nullptr;  // what the recorder answers to, also while fCom is destroyed
  std::vector<std::string> fErrors, fResults;
  std::vector<std::uint32_t> fSamples;
  std::vector<long long> fPauses;
  int fStarts = 0, fCancels = 0, fCableEvents = 0, fBootloaderEvents = 0;
};

// ---- live ECG ----

TEST_F(LinkLive, StreamDeliversIncreasingSamplesAndEndsWithItsStopRequest) {
  RunStreamFor(7);
  const auto t = fSim.Transcript();
  // Ten entries are the least possible: setup, start, seven data requests and stop.
  ASSERT_GE(t.size(), 10u);
  EXPECT_EQ(t[0], "B1 SETUP");
  EXPECT_EQ(t[1], "B1 START");
  EXPECT_EQ(t.back(), "B1 STOP");
  // Everything except setup, start and stop is a data request. Each asks for the sample where the
  // previous record ended, 50 further on: 0, 50, 100 and so on; after seven records CurrentSample
  // is 350.
  const std::size_t data = t.size() - 3;
  for (std::size_t i = 0; i < data; ++i) EXPECT_EQ(t[2 + i], "B1 DATA " + std::to_string(i * 50));
  ASSERT_EQ(fSamples.size(), data);
  for (std::size_t i = 0; i < data; ++i) EXPECT_EQ(fSamples[i], i * 50);
  EXPECT_EQ(fCom->CurrentSample(), data * 50);
  EXPECT_EQ(fStarts, 1);
  EXPECT_EQ(fCancels, 1);
  EXPECT_FALSE(fCom->EcgStreamActive());
  EXPECT_TRUE(fErrors.empty());

  // A new stream goes on after the last sample received.
  fSim.ClearTranscript();
  RunStreamFor(1);
  // Entry 2 is the first data request, after setup and start. After seven records it must ask for
  // sample 350, not 0.
  EXPECT_EQ(fSim.Transcript().at(2), "B1 DATA " + std::to_string(data * 50));
  EXPECT_EQ(fStarts, 2);
  EXPECT_EQ(fCancels, 2);
}

// A second start stops the stream, also while its loop only waits in the queue.
TEST_F(LinkLive, SecondStartStopsTheStreamInsteadOfRunningASecondLoop) {
  // With 0 the await returns at once and the second start follows the first directly; with 3 the
  // loop is already exchanging data. Both must end in one setup, one start, a final stop request
  // and one cancel event.
  for (const int before : {0, 3}) {
    SCOPED_TRACE(before);
    fSim.ClearTranscript();
    fCancels = 0;
    fCom->StartEcgStream();
    AwaitRequests("B1 DATA", before);
    fCom->StartEcgStream();
    Settle();
    EXPECT_EQ(Count("B1 SETUP"), 1);
    EXPECT_EQ(Count("B1 START"), 1);
    EXPECT_EQ(fSim.Transcript().back(), "B1 STOP");
    EXPECT_EQ(fCancels, 1);
    EXPECT_FALSE(fCom->EcgStreamActive());
  }
}

// A change of gain, filters or electrodes during a stream causes a second setup. Frequency or
// sampling mode alone does not, and must not leave the settings marked as pending either.
TEST_F(LinkLive, ChangedSettingsGoOutBeforeTheNextDataRequest) {
  struct TCase {
    const char* Name;
    std::function<void(TNRVCommunicator&)> Change;
    int Setups;
  };
  const TCase cases[] = {
      {"gain", [](TNRVCommunicator& c) { c.SetGainCode(2); }, 2},
      {"filters", [](TNRVCommunicator& c) { c.SetFilters({ftAC50, ftLF}); }, 2},
      {"electrodes", [](TNRVCommunicator& c) { c.SetElectrodesEnable(true); }, 2},
      {"frequency alone", [](TNRVCommunicator& c) { c.SetMeasFreq(500); }, 1},
      {"sampling mode alone", [](TNRVCommunicator& c) { c.SetSamplingMode(3); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fSim.ClearTranscript();
    fCom->StartEcgStream();
    AwaitRequests("B1 DATA", 2);
    c.Change(*fCom);
    // Counted after the change and awaited for two more: the first of them may already have been
    // on its way when the setting changed, but the second can only follow the new setup.
    const int dataBefore = Count("B1 DATA");
    AwaitRequests("B1 DATA", dataBefore + 2);
    fCom->Stop();
    Settle();
    EXPECT_EQ(Count("B1 SETUP"), c.Setups);
    EXPECT_FALSE(fCom->EcgSettingsPending());
  }
  // The last setup carried gain 2, electrodes on and the filters set above.
  const TBytes& setup = fSim.LiveEcg.LastSetup;
  // The stream of the last case sent its only setup at its start, before the sampling mode
  // changed. The record thus holds what the earlier cases set, since the communicator keeps its
  // settings from one stream to the next.
  ASSERT_EQ(setup.size(), 48u);
  EXPECT_EQ(setup[5], 2);
  EXPECT_EQ(setup[2], 4);
  EXPECT_EQ(setup[41], 0);  // mains 50 Hz
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(LinkLive, ASettingTheRecorderDidNotTakeStaysPending) {
  // The second setup (the first after the change) arrives damaged.
  fSim.AddFault({"B1 01", 2, TFault::fBadCrc});
  fCom->StartEcgStream();
  AwaitRequests("B1 DATA", 1);
  fCom->SetGainCode(5);
  // Setup one starts the stream, two carries the new gain and gets the damaged answer, three
  // repeats it. The further data request awaited next shows that the stream survived the error.
  AwaitRequests("B1 SETUP", 3);
  AwaitRequests("B1 DATA", Count("B1 DATA") + 1);
  fCom->Stop();
  Settle();
  EXPECT_FALSE(fCom->EcgSettingsPending());
  EXPECT_EQ(fSim.LiveEcg.LastSetup.at(5), 5);
  EXPECT_EQ(fSim.LiveEcg.Setups, 3);  // the one whose answer came damaged was sent again
  EXPECT_NE(std::find(fErrors.begin(), fErrors.end(), "nrvErrorCrc DoExecRecvPacked ErrorCRC"), fErrors.end());
  EXPECT_EQ(fCancels, 1);
}

// A failed first setup ends the stream before its start request, so neither the start nor the
// cancel event may come. The fault hits only the first setup, which lets the second stream run
// normally.
TEST_F(LinkLive, AStreamTheRecorderRefusesNeverRunsAndMayStartAgain) {
  fSim.AddFault({"B1 01", 1, TFault::fBadCrc});
  fCom->StartEcgStream();
  Settle();
  EXPECT_EQ(fSim.Transcript(), std::vector<std::string>{"B1 SETUP"});
  EXPECT_FALSE(fCom->EcgStreamActive());
  EXPECT_EQ(fCancels, 0);
  EXPECT_EQ(fStarts, 0);
  RunStreamFor(1);
  EXPECT_EQ(Count("B1 START"), 1);
  EXPECT_EQ(fStarts, 1);
  EXPECT_EQ(fCancels, 1);
}

TEST_F(LinkLive, CableNotConnectedRaisesItsEvent) {
  fSim.LiveEcg.CableConnected = false;
  RunStreamFor(2);
  // At least two data requests go out, but the event is raised once. Without samples there is no
  // start event and the sample position stays at 0.
  EXPECT_EQ(fCableEvents, 1);
  EXPECT_TRUE(fSamples.empty());
  EXPECT_EQ(fStarts, 0);
  EXPECT_EQ(fCom->CurrentSample(), 0u);
  EXPECT_NE(std::find(fErrors.begin(), fErrors.end(), "nrvErrorUnknown lEcgDataRsp.Cnt = 0"), fErrors.end());
}

TEST_F(LinkLive, ThreeUnansweredDataRequestsEndTheStreamWithoutAStopRequest) {
  // Occurrence 0 makes the fault apply to every data request, where 1 or 2 picks a single one.
  fSim.AddFault({"B1 03", 0, TFault::fNoAnswer});
  fCom->StartEcgStream();
  PassTimeOuts(3);
  Settle();
  // All three requests ask for sample 0, because the position moves on only with received data.
  // The stream still reports its cancel, although no stop request is sent.
  EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"B1 SETUP", "B1 START", "B1 DATA 0", "B1 DATA 0", "B1 DATA 0"}));
  EXPECT_EQ(fCancels, 1);
  EXPECT_FALSE(fCom->EcgStreamActive());
  // The first time-out marks the loop as failed; the requests after it end without waiting again.
  EXPECT_EQ(fErrors, std::vector<std::string>{"nrvErrorTimeout ErrorTimeout"});
}

// ---- firmware ----

TEST_F(LinkLive, FirmwareGoesInBlocksAndArrivesIdentical) {
  // 2500 bytes make two full blocks of 1024 and a last one of 452, so the short final block is
  // covered too.
  const TBytes image = Image(2500);
  {
    TMemoryStream stream(image);
    std::string error;
    ASSERT_TRUE(fCom->SendFirmware(stream, error)) << error;
    Settle();
    EXPECT_EQ(fSim.Transcript(),
              (std::vector<std::string>{"1A 73", "AC 0 1024", "AC 1024 1024", "AC 2048 452", "1A 71", "1A 77"}));
    EXPECT_EQ(fSim.Bootloader.Image, image);
    EXPECT_TRUE(fSim.Bootloader.Accepted);
    EXPECT_FALSE(fSim.Bootloader.InBootloader);
    EXPECT_EQ(fResults, std::vector<std::string>{"ok: Firmware sent: 2500 bytes"});
  }
  {
    fSim.ClearTranscript();
    fResults.clear();
    TMemoryStream stream(image);
    std::string error;
    ASSERT_TRUE(fCom->SendFirmwareEcg(stream, error)) << error;
    Settle();
    // The first ECG-module block carries the image size with the top bit set in place of its
    // offset: 2500 + 0x80000000. Later blocks carry plain offsets, and no closing commands follow.
    EXPECT_EQ(fSim.Transcript(), (std::vector<std::string>{"1A 79", "AC " + std::to_string(2500 + 0x80000000ull) + " 1024",
                                                           "AC 1024 1024", "AC 2048 452"}));
    EXPECT_EQ(fSim.Bootloader.EcgImage, image);
    EXPECT_EQ(fSim.Bootloader.EcgImageSize, 2500u);
    EXPECT_EQ(fResults, std::vector<std::string>{"ok: ECG-module firmware sent: 2500 bytes"});
  }
  EXPECT_TRUE(fPauses.empty());
  EXPECT_TRUE(fErrors.empty());
}

TEST_F(LinkLive, RefusedBlocksAreSentAgainUntilSixAttemptsFailed) {
  struct TCase {
    int Refusals;
    bool Ok;
  };
  // Five refusals are the most a block survives, since the sixth attempt succeeds; a sixth refusal
  // ends the transfer.
  for (const TCase c : {TCase{5, true}, TCase{6, false}}) {
    SCOPED_TRACE(c.Refusals);
    fSim.ClearTranscript();
    fPauses.clear();
    fResults.clear();
    fSim.Bootloader.RefuseBlocks = c.Refusals;
    TMemoryStream stream(Image(1500));
    std::string error;
    ASSERT_TRUE(fCom->SendFirmware(stream, error));
    Settle();
    // Each refusal is followed by a pause of 1500 ms, the last one included: six refusals give six
    // pauses. The block goes out six times in both cases, as min(5 + 1, 6) and min(6 + 1, 6) are
    // both 6.
    EXPECT_EQ(fPauses, std::vector<long long>(static_cast<std::size_t>(c.Refusals), 1500));
    EXPECT_EQ(Count("AC 0 1024"), std::min(c.Refusals + 1, 6));
    ASSERT_EQ(fResults.size(), 1u);
    if (c.Ok) {
      EXPECT_EQ(fResults[0], "ok: Firmware sent: 1500 bytes");
      EXPECT_EQ(fSim.Bootloader.Image, Image(1500));
    } else {
      EXPECT_EQ(fResults[0], "failed: Firmware transfer failed at byte 0 of 1500; the recorder stays in its bootloader");
      // The two closing commands must not follow a failed transfer; the recorder stays in its
      // bootloader.
      EXPECT_EQ(Count("1A 71") + Count("1A 77"), 0);
      EXPECT_TRUE(fSim.Bootloader.InBootloader);
    }
  }
  EXPECT_EQ(fErrors.front(), "nrvErrorUnknown RecvPacketResCode != cResCodeOk 0x05");
}

TEST_F(LinkLive, RecorderGoneMidTransferLeavesItInItsBootloader) {
  fSim.AddFault({"AC", 2, TFault::fUnplug});
  TMemoryStream stream(Image(2500));
  std::string error;
  ASSERT_TRUE(fCom->SendFirmware(stream, error));
  // The first block arrives, then the cable is gone. Each of the six attempts at the second block
  // ends only by its time-out, so the clock has to be moved six times.
  PassTimeOuts(6);
  Settle();
  EXPECT_EQ(Count("AC 1024 1024"), 6);
  EXPECT_EQ(fResults, std::vector<std::string>{
                          "failed: Firmware transfer failed at byte 1024 of 2500; the recorder stays in its bootloader"});
}

TEST_F(LinkLive, StopDuringTransferEndsItAsFailed) {
  fSim.AddFault({"AC", 2, TFault::fLate});
  TMemoryStream stream(Image(2500));
  std::string error;
  ASSERT_TRUE(fCom->SendFirmware(stream, error));
  AwaitRequests("AC 1024", 1);
  // Stop comes while the answer to the second block is held back, and only then is the answer
  // released. The block still counts as sent, so the transfer ends at 2048, before the third
  // block. Releasing the answer first could let that block go out.
  fCom->Stop();
  fSim.DeliverLate();
  Settle();
  EXPECT_EQ(fResults, std::vector<std::string>{
                          "failed: Firmware transfer stopped at byte 2048 of 2500; the recorder stays in its bootloader"});
  EXPECT_EQ(Count("1A 71"), 0);
}

// Claims fSize bytes but hands out only fReadable, which gives an image of 2 GB without the memory
// and one that breaks off early.
class TShortStream : public TStream {
 public:
  TShortStream(std::int64_t aSize, std::int64_t aReadable) : fSize(aSize), fReadable(aReadable) {}
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
    // With 1000 readable bytes a request for 4000 gets 1000 and the next one 0. The lower bound of
    // 0 keeps the count from going negative when the position lies beyond the readable part.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(aCount, fReadable - fPos));
    std::fill_n(static_cast<std::uint8_t*>(aBuffer), n, 0xAA);
    fPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // The origin is ignored: the offset is taken from the start of the stream.
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin) override { return fPos = aOffset; }
  std::int64_t GetSize() override { return fSize; }

 private:
  std::int64_t fSize, fReadable, fPos = 0;
};

TEST_F(LinkLive, ImagesRefusedBeforeTheFirstBlock) {
  struct TCase {
    std::int64_t Size, Readable;
    const char* Error;
  };
  // 0x80000000 is one more than the largest size accepted. Its stream has nothing to read, so the
  // expected message also shows that the size is checked before reading.
  const TCase cases[] = {
      {0, 0, "The firmware image is empty"},
      {0x80000000ll, 0, "The firmware image of 2147483648 bytes is larger than a recorder takes (at most 2147483647 bytes)"},
      {4000, 1000, "The firmware image could not be read whole (1000 of 4000 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Error);
    for (const bool ecg : {false, true}) {
      TShortStream stream(c.Size, c.Readable);
      std::string error;
      // A refusal is reported through the return value and the error text alone: no request goes
      // out and no result event follows.
      EXPECT_FALSE(ecg ? fCom->SendFirmwareEcg(stream, error) : fCom->SendFirmware(stream, error));
      EXPECT_EQ(error, c.Error);
    }
  }
  Settle();
  EXPECT_TRUE(fSim.Transcript().empty());
  EXPECT_TRUE(fResults.empty());
}

TEST_F(LinkLive, StartBootloaderSendsItsCommandWhateverTheAnswer) {
  struct TCase {
    std::int32_t FwNum;
    bool WrongAnswer;
    const char* Request;
  };
  // Number 1 sends 1A 77 and number 2 sends 1A 76. The third case gets an answer of the wrong
  // type, and the event must come all the same.
  for (const TCase c : {TCase{1, false, "1A 77"}, TCase{2, false, "1A 76"}, TCase{1, true, "1A 77"}}) {
    SCOPED_TRACE(c.Request);
    fSim.ClearTranscript();
    fSim.ResetFaults();
    if (c.WrongAnswer) fSim.AddFault({c.Request, 0, TFault::fWrongType});
    fBootloaderEvents = 0;
    fCom->StartBootloader(c.FwNum);
    Settle();
    EXPECT_EQ(fSim.Transcript(), std::vector<std::string>{c.Request});
    EXPECT_EQ(fBootloaderEvents, 1);
  }
}

TEST_F(LinkLive, DestroyingTheLinkEndsAPauseAtOnce) {
  fCom->SetPause(nullptr);  // the link's own pause, on its clock that never moves here
  // Far more refusals than the six attempts, so the block is refused whenever it is sent and the
  // link goes into its pause.
  fSim.Bootloader.RefuseBlocks = 1000;
  TMemoryStream stream(Image(100));
  std::string error;
  ASSERT_TRUE(fCom->SendFirmware(stream, error));
  AwaitRequests("AC 0", 1);
  // If destruction waited for the pause to run out, the test would hang here, because nobody moves
  // the clock. The fixture's own reset then finds an empty pointer and does nothing.
  fCom.reset();
}

}  // namespace
}  // namespace vl::link
