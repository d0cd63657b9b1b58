// The recorder file streams: the recorder file stream against the in-process simulator (its
// 32 KB-aligned portions, end of file, recorder errors, the read deadline, a late error of an
// earlier portion), the buffered stream and the shared read/write stream helper.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/Errors.h"
#include "recordings/Stream.h"
#include "recordings/link/AsyncStream.h"
#include "recordings/link/BufferedStream.h"
#include "recordings/link/NrvCom.h"
#include "recordings/link/NrvFileStream.h"
#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tests/peers/recorder_sim/sim_process.h"
#include "tests/recordings/link/LinkSettle.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;
using vl::test::TRecorderSim;
using TFault = TRecorderSim::TFault;
using TBytesV = std::vector<std::uint8_t>;

class LinkFileStream : public ::testing::Test {
 protected:
  LinkFileStream() : fSim([this](const std::uint8_t* aData, std::size_t aSize) {
      fLink->RxData(aData, static_cast<std::int64_t>(aSize));
    }) {
    fCom = std::make_unique<TNRVCommunicator>(fQueue, fClock, fPollClock);
    fLink = fCom.get();
    fCom->SetOnTxData([this](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      fSim.Receive(aData, static_cast<std::size_t>(aSize));
    });
  }
  ~LinkFileStream() override { fCom.reset(); }

  TFileInfo AddFile(const std::string& aName, std::size_t aSize) {
    TRecorderSim::TFile f;
    f.Name = aName;
    f.Data = vl::test::PatternBytes(aSize, aName);
    fSim.Files.push_back(f);
    TFileInfo info;
    info.rName = std::u16string(aName.begin(), aName.end());
    info.rFileSize = static_cast<std::int64_t>(aSize);
    return info;
  }
  // The portion requests the simulator saw, as "POS COUNT".
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& line : fSim.Transcript()) out.push_back(line.substr(line.find(' ', 3) + 1));
    fSim.ClearTranscript();
    return out;
  }

  TManualTimerClock fClock, fPollClock;
  TManualUiQueue fQueue;
  TRecorderSim fSim;
  std::unique_ptr<TNRVCommunicator> fCom;
  TNRVCommunicator* fLink = nullptr;  // what the recorder answers to, also while fCom is destroyed
};

TBytesV Slice(const TBytesV& aData, std::size_t aFrom, std::size_t aCount) {
  return TBytesV(aData.begin() + static_cast<std::ptrdiff_t>(aFrom),
                 aData.begin() + static_cast<std::ptrdiff_t>(std::min(aData.size(), aFrom + aCount)));
}

TBytesV ReadAt(TStream& aStream, std::int64_t aPos, std::int64_t aCount) {
  TBytesV out(static_cast<std::size_t>(aCount));
  aStream.Seek(aPos, TSeekOrigin::soBeginning);
  out.resize(static_cast<std::size_t>(aStream.Read(out.data(), aCount)));
  return out;
}

TEST_F(LinkFileStream, EndOfFileFetchesTheLastPortionAndReturnsWhatIsThere) {
  const TFileInfo info = AddFile("F.KVF", 40000);
  const TBytesV& file = fSim.Files[0].Data;
  TNrvFileStream stream(*fCom, info);
  EXPECT_EQ(stream.Size(), 40000);
  // Nothing held: one portion, 0 to 65,536; the answer beyond the end fails, the read does not.
  EXPECT_EQ(ReadAt(stream, 0, 61440), file);
  SettleLink(*fCom, fQueue);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"0 8192", "8192 8192", "16384 8192", "24576 8192", "32768 8192",
                                                  "40000 8192"}));
  // At the end: the portion from 32,768 is asked again, its bytes are held, the read gives 0.
  EXPECT_TRUE(ReadAt(stream, 40000, 100).empty());
  SettleLink(*fCom, fQueue);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"32768 8192", "40000 8192"}));
  EXPECT_EQ(stream.Position(), 40000);
}

TEST_F(LinkFileStream, PortionsStartAtTheBoundaryBelowTheHeldEnd) {
  const TFileInfo info = AddFile("F.KVF", 100000);
  const TBytesV& file = fSim.Files[0].Data;
  {
    TNrvFileStream stream(*fCom, info);
    EXPECT_EQ(ReadAt(stream, 32700, 100), Slice(file, 32700, 100));
    SettleLink(*fCom, fQueue);
    EXPECT_EQ(Requests().front(), "0 8192");  // nothing held: 0 to 65,536
  }
  TNrvFileStream stream(*fCom, info);
  EXPECT_EQ(ReadAt(stream, 0, 32767), Slice(file, 0, 32767));  // holds 0 to 32,768
  SettleLink(*fCom, fQueue);
  EXPECT_EQ(Requests().size(), 4u);
  EXPECT_EQ(ReadAt(stream, 32700, 100), Slice(file, 32700, 100));
  SettleLink(*fCom, fQueue);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"32768 8192", "40960 8192", "49152 8192", "57344 8192"}));
  // Sequential reads fetch only when they leave the held bytes.
  for (std::int64_t pos = 32800; pos < 65536; pos += 4096) EXPECT_EQ(ReadAt(stream, pos, 100), Slice(file, pos, 100));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(LinkFileStream, ARecorderErrorAbortsTheReadAndTheNextReadStartsClear) {
  const TFileInfo info = AddFile("F.KVF", 100000);
  TNrvFileStream stream(*fCom, info);
  fSim.AddFault({"C6", 2, TFault::fWrongType});
  TBytesV buffer(1000);
  stream.Seek(10000, TSeekOrigin::soBeginning);
  try {
    stream.Read(buffer.data(), 1000);
    ADD_FAILURE() << "the read did not fail";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Error Read abort");
  }
  SettleLink(*fCom, fQueue);
  EXPECT_EQ(ReadAt(stream, 10000, 1000), Slice(fSim.Files[0].Data, 10000, 1000));
}

TEST_F(LinkFileStream, ALateErrorOfAnEarlierPortionDoesNotAbortANewerRead) {
  const TFileInfo info = AddFile("F.KVF", 100000);
  TNrvFileStream stream(*fCom, info, 100ms);
  // The recorder is silent on the first request: the read gives up at its deadline while the
  // link still waits for the answer.
  fSim.AddFault({"C6", 1, TFault::fNoAnswer});
  EXPECT_THROW(ReadAt(stream, 0, 10), EReadError);
  // A newer read queues its portion behind; the earlier one then times out with an error.
  TBytesV got;
  std::thread reader([&] { got = ReadAt(stream, 70000, 10); });
  fClock.AwaitWaits(1);
  EXPECT_TRUE(fClock.Advance(std::chrono::milliseconds(TNRVCommunicator::cRequestTimeOut)));
  reader.join();
  EXPECT_EQ(got, Slice(fSim.Files[0].Data, 70000, 10));
}

TEST_F(LinkFileStream, OnlyTheNewestStreamReceivesAndAnOlderOneLeavesItBound) {
  const TFileInfo info = AddFile("F.KVF", 5000);
  auto older = std::make_unique<TNrvFileStream>(*fCom, info);
  TNrvFileStream newer(*fCom, info);
  older.reset();  // must not unbind the newer stream's handlers
  EXPECT_EQ(ReadAt(newer, 0, 5000), fSim.Files[0].Data);
  EXPECT_EQ(older, nullptr);
  EXPECT_EQ(newer.Size(), 5000);
  EXPECT_THROW(newer.Write("x", 1), EWriteError);
}

// A download reads the file once from start to end: every byte is asked for once, in order,
// while the reader works on what it has, and the bytes come out whole.
TEST_F(LinkFileStream, ReadAheadAsksForEveryByteOnceInOrder) {
  const std::int64_t size = 2 * TNrvFileStream::cReadAheadPortion + 5000;
  const TFileInfo info = AddFile("F.KVF", static_cast<std::size_t>(size));
  TNrvFileStream stream(*fCom, info);
  stream.SetReadAhead();
  TBytesV all;
  for (TBytesV piece; !(piece = ReadAt(stream, static_cast<std::int64_t>(all.size()), 61440)).empty();)
    all.insert(all.end(), piece.begin(), piece.end());
  EXPECT_EQ(all, fSim.Files[0].Data);
  SettleLink(*fCom, fQueue);
  std::vector<std::string> expected;
  for (std::int64_t pos = 0; pos < size; pos += 8192)
    expected.push_back(std::to_string(pos) + " " + std::to_string(std::min<std::int64_t>(8192, size - pos)));
  // (The last request of each portion asks only for the rest of it.)
  const std::vector<std::string> got = Requests();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i].substr(0, got[i].find(' ')), expected[i].substr(0, expected[i].find(' ')));
}

// A portion read ahead that fails fails the read that needs its bytes and every later one that
// needs bytes not received; the bytes before it still read, also after the failure.
TEST_F(LinkFileStream, AFailedReadAheadPortionFailsEveryLaterRead) {
  const TFileInfo info = AddFile("F.KVF", static_cast<std::size_t>(2 * TNrvFileStream::cReadAheadPortion));
  TNrvFileStream stream(*fCom, info);
  stream.SetReadAhead();
  fSim.AddFault({"C6 F.KVF " + std::to_string(TNrvFileStream::cReadAheadPortion + 8192) + " ", 1, TFault::fWrongType});
  const TBytesV& file = fSim.Files[0].Data;
  std::int64_t pos = 0;
  for (; pos + 61440 <= TNrvFileStream::cReadAheadPortion; pos += 61440) {
    SettleLink(*fCom, fQueue);  // from the third read on, the failed portion has ended
    ASSERT_EQ(ReadAt(stream, pos, 61440), Slice(file, static_cast<std::size_t>(pos), 61440)) << pos;
  }
  EXPECT_THROW(ReadAt(stream, pos, 61440), EReadError);
  SettleLink(*fCom, fQueue);
  EXPECT_THROW(ReadAt(stream, pos, 61440), EReadError);
}

// A read ahead that finds an earlier read's portion still running waits for it to end, and goes
// on as soon as it has ended, also when it ends in the recorder's error past the end of the file.
TEST_F(LinkFileStream, AReadAheadGoesOnWhenAnEarlierPortionEndsInAnError) {
  const TFileInfo info = AddFile("F.KVF", 200000);
  const TBytesV& file = fSim.Files[0].Data;
  const auto deadline = std::chrono::seconds(20);
  TNrvFileStream stream(*fCom, info, deadline);
  // The header and the tail as a recording is opened; the tail's portion asks past the end of
  // the file, and that answer (an error) comes late. The read ahead from the start waits for it.
  fSim.AddFault({"C6 F.KVF 200000 ", 1, TFault::fLate});
  EXPECT_EQ(ReadAt(stream, 0, 100), Slice(file, 0, 100));
  EXPECT_EQ(ReadAt(stream, 199900, 100), Slice(file, 199900, 100));
  stream.SetReadAhead();
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    fSim.DeliverLate();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadAt(stream, 0, 61440), Slice(file, 0, 61440));
  late.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, deadline / 2) << "the read waited for its deadline";
}

// A stream that goes while its portion still runs waits for that portion: none of its bytes
// reach the next stream, which reads its own file at the same positions.
TEST_F(LinkFileStream, AStreamThatGoesWaitsForItsPortionToEnd) {
  const TFileInfo first = AddFile("F.KVF", 300000);
  const TFileInfo second = AddFile("G.KVF", 300000);
  fSim.AddFault({"C6 F.KVF 65536 ", 1, TFault::fLate});
  auto stream = std::make_unique<TNrvFileStream>(*fCom, first);
  stream->SetReadAhead();
  EXPECT_EQ(ReadAt(*stream, 0, 61440), Slice(fSim.Files[0].Data, 0, 61440));
  std::atomic<bool> gone{false};
  std::thread drop([&] {
    stream.reset();
    gone = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(gone) << "the stream went while its portion ran";
  fSim.DeliverLate();
  drop.join();
  TNrvFileStream next(*fCom, second);
  EXPECT_EQ(ReadAt(next, 70000, 1000), Slice(fSim.Files[1].Data, 70000, 1000));
}

// A source that counts its reads.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
    ++Reads;
    return TMemoryStream::Read(aBuffer, aCount);
  }
  int Reads = 0;
};

TEST(BufferedStream, ReadsPassTheBufferOrRefillIt) {
  const TBytesV data = vl::test::PatternBytes(50000, "B");
  TCountingStream source(data);
  TBufferedStream buffered(source);
  EXPECT_EQ(buffered.ReadBufferSize(), 10240);
  // Larger than the buffer: one read of the source, straight into the caller's buffer.
  EXPECT_EQ(ReadAt(buffered, 0, 20000), Slice(data, 0, 20000));
  EXPECT_EQ(source.Reads, 1);
  // 100-byte reads refill only every 10,240 bytes.
  source.Reads = 0;
  buffered.Seek(20000, TSeekOrigin::soBeginning);
  TBytesV got;
  for (int i = 0; i < 300; ++i) {
    std::uint8_t chunk[100];
    ASSERT_EQ(buffered.Read(chunk, 100), 100);
    got.insert(got.end(), chunk, chunk + 100);
  }
  EXPECT_EQ(got, Slice(data, 20000, 30000));
  EXPECT_EQ(source.Reads, 3);
  // Reads near the end give what is there.
  EXPECT_EQ(ReadAt(buffered, 49950, 100), Slice(data, 49950, 100));
  EXPECT_EQ(buffered.Seek(0, TSeekOrigin::soEnd), 50000);
}

TEST(BufferedStream, AWriteIsSeenByTheNextRead) {
  TMemoryStream source(vl::test::PatternBytes(1000, "W"));
  TBufferedStream buffered(source);
  TBytesV before = ReadAt(buffered, 0, 100);  // buffers 0 .. 1000
  const TBytesV ones(50, 1);
  buffered.Seek(20, TSeekOrigin::soBeginning);
  EXPECT_EQ(buffered.Write(ones.data(), 50), 50);
  EXPECT_EQ(buffered.Position(), 70);
  std::fill(before.begin() + 20, before.begin() + 70, 1);
  EXPECT_EQ(ReadAt(buffered, 0, 100), before);
}

TEST(AsyncStreamHelper, AWriterAndAReaderKeepTheirOwnPositions) {
  TMemoryStream file;
  TAsyncStreamHelper helper(file);
  const TBytesV data = vl::test::PatternBytes(64 * 1024, "A");
  std::thread writer([&] {
    TStream& out = helper.WriteStream();
    for (std::size_t at = 0; at < data.size(); at += 1024) {
      ASSERT_EQ(out.Write(data.data() + at, 1024), 1024);
    }
  });
  TStream& in = helper.ReadStream();
  TBytesV got;
  std::uint8_t chunk[700];
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (got.size() < data.size() && std::chrono::steady_clock::now() < until) {
    // Never beyond what the writer has written: the helper does not wait for it.
    const std::int64_t n = in.Read(chunk, sizeof chunk);
    EXPECT_LE(in.Position(), helper.Size());
    got.insert(got.end(), chunk, chunk + n);
  }
  writer.join();
  EXPECT_EQ(got, data);
  EXPECT_EQ(helper.WriteStream().Position(), 64 * 1024);
  EXPECT_EQ(helper.Size(), 64 * 1024);
  EXPECT_EQ(helper.ReadStream().Seek(-10, TSeekOrigin::soEnd), 64 * 1024 - 10);
}

}  // namespace
}  // namespace vl::link
