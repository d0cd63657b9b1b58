// Streams: file and memory basics, the ring stream's edge cases and a randomized comparison of
// the ring stream against a plain reference model.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <random>
#include <vector>

#include "recordings/Errors.h"
#include "recordings/Stream.h"
#include "recordings/StreamCircular.h"

namespace vl {
namespace {

// Values wrap at 256 through the cast. When aFrom equals the stream position, each byte is its
// position modulo 256, so the expected content of a range can be worked out from the positions
// alone.
std::vector<std::uint8_t> Seq(int aFrom, int aCount) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(aCount));
  for (int i = 0; i < aCount; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(aFrom + i);
  return v;
}

// ---- file and memory streams ----

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name is part of the path, so tests of this fixture do not see each other's files.
    fDir = std::filesystem::temp_directory_path() /
           ("vl_stream_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(fDir);
  }
  // Runs after the test body has ended and its local streams are closed, which matters on systems
  // that refuse to delete open files.
  void TearDown() override { std::filesystem::remove_all(fDir); }
  std::string File(const char* aName) const { return (fDir / aName).string(); }
  std::filesystem::path fDir;
};

TEST_F(TempDir, FileStreamWritesReadsSeeksAndReportsGrowth) {
  const std::string name = File("a.bin");
  {
    // The inner block closes the writer before the file is opened for reading. The size is 4 +
    // 5000 + 2 = 5006.
    TFileStream out(name, TFileMode::fmCreate);
    out.WriteLE<std::uint32_t>(0x11223344);
    out.WriteZeros(5000);
    out.WriteLE<std::uint16_t>(0xBEEF);
    EXPECT_EQ(out.Size(), 5006);
  }
  TFileStream in(name, TFileMode::fmOpenRead);
  EXPECT_EQ(in.ReadLE<std::uint32_t>(), 0x11223344u);
  EXPECT_EQ(in.Seek(-2, TSeekOrigin::soEnd), 5004);
  EXPECT_EQ(in.ReadLE<std::uint16_t>(), 0xBEEF);
  std::uint8_t b = 0;
  // At the end of the file Read reports 0 bytes, while ReadBuffer must deliver the full count and
  // therefore throws.
  EXPECT_EQ(in.Read(&b, 1), 0);
  EXPECT_THROW(in.ReadBuffer(&b, 1), EReadError);
  EXPECT_THROW(in.Write(&b, 1), EWriteError);

  // A second writer appends; the reader's size follows at once (downloads grow files).
  {
    TFileStream app(name, TFileMode::fmOpenReadWrite);
    // Opening for read and write keeps the contents, so the seek to the end is needed to append
    // and not overwrite the start.
    app.Seek(0, TSeekOrigin::soEnd);
    app.WriteZeros(100);
  }
  // The reader was opened before the append, so a size remembered at opening would still be 5006.
  EXPECT_EQ(in.Size(), 5106);
}

TEST_F(TempDir, FileStreamOpenErrorsNameTheFile) {
  try {
    TFileStream s(File("missing.kvf"), TFileMode::fmOpenRead);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.kvf"), std::string::npos);
  }
  // A directory exists but is no readable file, so it must be refused with the same error as a
  // missing one.
  EXPECT_THROW(TFileStream(fDir.string(), TFileMode::fmOpenRead), EFOpenError);
}

TEST_F(TempDir, MemoryStreamSavesAtomicallyAndLoadsBack) {
  TMemoryStream m;
  m.WriteBuffer(Seq(1, 300).data(), 300);
  m.SetPosition(500);  // a write past the end fills the gap with zeros
  m.WriteLE<std::uint8_t>(7);
  ASSERT_EQ(m.Size(), 501);
  EXPECT_EQ(m.Bytes()[400], 0);
  m.SaveToFile(File("m.bin"));
  // The temporary name next to the target must be gone once the save is complete.
  EXPECT_FALSE(std::filesystem::exists(File("m.bin.tmp")));
  TMemoryStream back;
  back.LoadFromFile(File("m.bin"));
  EXPECT_EQ(back.Bytes(), m.Bytes());
  EXPECT_THROW(back.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  back.SetSize(10);
  // Loading leaves the position at 0, and neither the refused seek nor the new size moves it.
  EXPECT_EQ(back.Position(), 0);
  back.Seek(0, TSeekOrigin::soEnd);
  EXPECT_EQ(back.Position(), 10);
}

// A count of 0 ignores the source position: the source stands at 150, yet all 200 bytes are
// copied. With a real count copying starts at the current position, so 20 bytes from 190 fail
// because 10 are left.
TEST(StreamCopy, CopyFromWholeSourceAndCounted) {
  TMemoryStream src(Seq(0, 200));
  TMemoryStream dst;
  src.SetPosition(150);
  EXPECT_EQ(dst.CopyFrom(src, 0), 200);  // 0: the whole source from its start
  EXPECT_EQ(dst.Bytes(), src.Bytes());
  src.SetPosition(190);
  EXPECT_THROW(dst.CopyFrom(src, 20), EReadError);
}

// ---- ring stream ----

// Writes aCount bytes of Seq(aFrom) at aPos.
void WriteAt(ThvCircularStream& s, std::int64_t aPos, int aFrom, int aCount) {
  // Setting the position first lets a test write anywhere, including before the held range or past
  // the end.
  s.SetPosition(aPos);
  const auto bytes = Seq(aFrom, aCount);
  EXPECT_EQ(s.Write(bytes.data(), aCount), aCount);
}

// The writes of 7, 9 and 9 bytes end at 25, so with capacity 10 the oldest held position is 15.
// Positions keep counting up while the storage is reused.
TEST(CircularStream, TwentyFiveBytesIntoTenKeepTheNewestTen) {
  ThvCircularStream s(10);
  WriteAt(s, 0, 0, 7);
  WriteAt(s, 7, 7, 9);
  WriteAt(s, 16, 16, 9);
  EXPECT_EQ(s.StartPos(), 15);
  EXPECT_EQ(s.Size(), 25);
  std::uint8_t buf[16] = {};
  s.SetPosition(14);
  // Size minus position is 25 - 14 = 11, one more than the capacity, so even a read of a single
  // byte throws.
  EXPECT_THROW(s.Read(buf, 10), ECircularStreamError);
  try {
    s.Read(buf, 1);
  } catch (const ECircularStreamError& e) {
    EXPECT_STREQ(e.what(), "TCircularStream Error (fSize - fPosition) > fCapacity");
  }
  s.SetPosition(15);
  // Asking for 16 bytes gives the 10 that are held, a short read and no error.
  ASSERT_EQ(s.Read(buf, 16), 10);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 10), Seq(15, 10));
  EXPECT_EQ(s.Position(), 25);
  EXPECT_EQ(s.Read(buf, 1), 0);
}

// Each case runs on a fresh ring of 10 bytes and states the start, the size and the available
// count after the action. Available depends on the position, which is why many actions end by
// setting it.
TEST(CircularStream, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(ThvCircularStream&)> act;
    std::int64_t start, size, available;
  };
  // In the third case 18 bytes were written, so 8 to 17 are held; rewriting 12 to 14 keeps both
  // ends, and 18 - 12 = 6 bytes are available. In the fourth case the write covers 2 to 4, wholly
  // below the start at 10, so the ring begins again with just those three bytes.
  const std::vector<Case> cases = {
      {"a gap abandons the held bytes", [](ThvCircularStream& s) { WriteAt(s, 0, 0, 10); WriteAt(s, 10, 10, 10); WriteAt(s, 20, 20, 5); WriteAt(s, 30, 30, 5); s.SetPosition(30); }, 30, 35, 5},
      {"position before start has nothing available", [](ThvCircularStream& s) { WriteAt(s, 30, 0, 5); s.SetPosition(28); }, 30, 35, 0},
      {"a write in the held range changes neither size nor start", [](ThvCircularStream& s) { WriteAt(s, 0, 0, 10); WriteAt(s, 10, 10, 8); WriteAt(s, 12, 99, 3); s.SetPosition(12); }, 8, 18, 6},
      {"a write ending before the start resets", [](ThvCircularStream& s) { WriteAt(s, 0, 0, 10); WriteAt(s, 10, 10, 10); WriteAt(s, 2, 50, 3); s.SetPosition(2); }, 2, 5, 3},
      {"a write with a negative position is ignored", [](ThvCircularStream& s) { WriteAt(s, 0, 0, 4); s.SetPosition(-3); std::uint8_t b[2]{}; EXPECT_EQ(s.Write(b, 2), 0); s.SetPosition(0); }, 0, 4, 4},
      {"a zero-length write past the end opens an empty range", [](ThvCircularStream& s) { WriteAt(s, 0, 0, 4); s.SetPosition(9); EXPECT_EQ(s.Write(nullptr, 0), 0); }, 9, 9, 0},
      {"clear forgets everything", [](ThvCircularStream& s) { WriteAt(s, 0, 0, 10); s.Clear(); }, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThvCircularStream s(10);
    c.act(s);
    EXPECT_EQ(s.StartPos(), c.start);
    EXPECT_EQ(s.Size(), c.size);
    EXPECT_EQ(s.Available(), c.available);
  }
}

TEST(CircularStream, TooLargeWriteRaises) {
  ThvCircularStream s(10);
  std::uint8_t b[11] = {};
  try {
    s.Write(b, 11);
    FAIL();
  } catch (const ECircularStreamError& e) {
    EXPECT_STREQ(e.what(), "TCircularStream Error Count > fCapacity");
  }
  // The size stays 0, so the oversized write is refused before it changes the ring.
  EXPECT_EQ(s.Size(), 0);
}

// A reader can miss its data in two ways. More than a capacity behind the size is an error, but a
// position within that distance and below the start gives 0 bytes, since a gap left it without
// data.
TEST(CircularStream, ReadBelowStartAfterGapReturnsNothingNotStaleBytes) {
  ThvCircularStream s(10);
  WriteAt(s, 0, 0, 5);
  WriteAt(s, 8, 100, 2);  // gap: start 8, size 10
  s.SetPosition(3);       // size - position = 7 <= capacity, but position 3 is no longer held
  std::uint8_t b[4] = {};
  EXPECT_EQ(s.Read(b, 4), 0);
}

TEST(CircularStream, WriteStartingBelowHeldRangeNeverCorruptsHeldBytes) {
  ThvCircularStream s(10);
  WriteAt(s, 0, 0, 10);
  WriteAt(s, 10, 10, 10);
  WriteAt(s, 20, 20, 5);  // holds 15..24
  // Positions 12 to 14 would share slots with 22 to 24, so storing them would destroy newer bytes.
  // They are skipped, yet the write still reports all 5 bytes as written.
  WriteAt(s, 12, 200, 5);  // positions 12..16: 12..14 are a full capacity below the size
  EXPECT_EQ(s.StartPos(), 15);
  std::uint8_t b[10] = {};
  s.SetPosition(15);
  ASSERT_EQ(s.Read(b, 10), 10);
  // Just 203 and 204 land, at positions 15 and 16; the rest keep their old values.
  const std::vector<std::uint8_t> expect = {203, 204, 17, 18, 19, 20, 21, 22, 23, 24};
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 10), expect);

  // After a gap reset a write that runs on into the held bytes makes its front held as well.
  ThvCircularStream g(10);
  WriteAt(g, 30, 0, 3);   // start 30, size 33
  WriteAt(g, 27, 50, 4);  // 27..30
  // The new bytes join the held ones without a gap, and 27 to 32 is 6 bytes, within the capacity,
  // so the start moves back from 30 to 27. The 53 replaces the byte at 30.
  EXPECT_EQ(g.StartPos(), 27);
  g.SetPosition(27);
  ASSERT_EQ(g.Read(b, 10), 6);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 6), (std::vector<std::uint8_t>{50, 51, 52, 53, 1, 2}));
}

TEST(CircularStream, PositionsBeyondFourGigabytes) {
  ThvCircularStream s(16);
  // This is 8589934597, beyond what 32 bits can hold, so a position cut to 32 bits would fail the
  // checks below.
  const std::int64_t far = (std::int64_t{1} << 33) + 5;
  EXPECT_EQ(s.Seek(far, TSeekOrigin::soBeginning), far);
  WriteAt(s, far, 1, 8);
  EXPECT_EQ(s.Size(), far + 8);
  EXPECT_EQ(s.StartPos(), far);
  std::uint8_t b[8] = {};
  s.SetPosition(far + 2);
  // The range ends at far + 8 and reading starts at far + 2, so 6 of the 8 requested bytes come
  // back, the first being 3.
  ASSERT_EQ(s.Read(b, 8), 6);
  EXPECT_EQ(b[0], 3);
}

TEST(CircularStream, CapacityChangeDropsHeldBytes) {
  ThvCircularStream s(10);
  WriteAt(s, 0, 1, 6);
  s.SetCapacity(20);
  EXPECT_EQ(s.Size(), 6);
  // The start moves up to the size, which leaves an empty range. Later writes can go on from
  // position 6 as if nothing had changed.
  EXPECT_EQ(s.StartPos(), 6);
  s.SetPosition(0);
  EXPECT_EQ(s.Available(), 0);
}

// Reading and writing keep separate positions in one stream. A change of mode stores the position
// of the mode being left and restores that of the mode being entered.
TEST(CircularStreamEx, ReadThenWriteContinuesWhereTheWriteStopped) {
  ThvCircularStreamEx s(64);
  EXPECT_EQ(s.Mode(), TCircularStreamMode::csWrite);
  s.WriteBuffer(Seq(0, 10).data(), 10);
  s.SetMode(TCircularStreamMode::csRead);
  EXPECT_EQ(s.Position(), 0);
  std::uint8_t b[4] = {};
  s.ReadBuffer(b, 4);
  EXPECT_EQ(s.ReadPos(), 4);
  s.SetMode(TCircularStreamMode::csWrite);
  // The 4 bytes read did not disturb the write position, so the next write continues at 10.
  EXPECT_EQ(s.Position(), 10);
  s.WriteBuffer(Seq(10, 5).data(), 5);
  s.SetMode(TCircularStreamMode::csRead);
  s.SetMode(TCircularStreamMode::csRead);  // same mode: nothing moves
  EXPECT_EQ(s.Position(), 4);
  std::uint8_t rest[11] = {};
  // The stream holds 15 bytes and 4 were read, so exactly 11 remain.
  EXPECT_EQ(s.Read(rest, 11), 11);
  EXPECT_EQ(std::vector<std::uint8_t>(rest, rest + 11), Seq(4, 11));
  EXPECT_EQ(s.WritePos(), 15);
}

// Randomized producer/consumer traffic against a plain model: every byte ever written is kept
// in a vector; whatever the ring hands out must match it, and the ring must hand out every byte
// still inside its window.
TEST(CircularStreamEx, RandomTrafficMatchesReference) {
  for (std::uint32_t seed : {1u, 2u, 3u, 77u, 1234u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // The small capacity, 1 to 300, makes the ring wrap often within 3000 steps.
    const std::int64_t cap = std::uniform_int_distribution<int>(1, 300)(rng);
    ThvCircularStreamEx s(cap);
    std::vector<std::uint8_t> ref;
    std::int64_t readPos = 0;
    for (int step = 0; step < 3000; ++step) {
      if (rng() % 2 == 0) {
        // A chunk never exceeds the capacity, because a larger write throws; an empty chunk is
        // possible and must change nothing.
        const int n = std::uniform_int_distribution<int>(0, static_cast<int>(cap))(rng);
        std::vector<std::uint8_t> chunk(static_cast<std::size_t>(n));
        for (auto& c : chunk) c = static_cast<std::uint8_t>(rng());
        s.SetMode(TCircularStreamMode::csWrite);
        ASSERT_EQ(s.Write(chunk.data(), n), n);
        ref.insert(ref.end(), chunk.begin(), chunk.end());
        ASSERT_EQ(s.Size(), static_cast<std::int64_t>(ref.size()));
        // This simple formula holds because each write continues at the end, so no gap can move
        // the start.
        ASSERT_EQ(s.StartPos(), std::max<std::int64_t>(0, s.Size() - cap));
      } else {
        s.SetMode(TCircularStreamMode::csRead);
        // Up to 5 bytes more than the capacity are requested, so short reads are tested too.
        const int n = std::uniform_int_distribution<int>(0, static_cast<int>(cap) + 5)(rng);
        // The extra byte keeps the buffer from being empty when n is 0.
        std::vector<std::uint8_t> got(static_cast<std::size_t>(n) + 1);
        // A reader exactly one capacity behind can still read everything; one byte more and the
        // read throws, whatever n is.
        if (s.Size() - readPos > cap) {
          ASSERT_THROW(s.Read(got.data(), n), ECircularStreamError);
          readPos = s.StartPos();  // the consumer skips what it lost
          // A throwing read does not move the position, so the reader has to be set to the oldest
          // held byte or each later read would fail as well.
          s.SetPosition(readPos);
          continue;
        }
        const std::int64_t r = s.Read(got.data(), n);
        ASSERT_EQ(r, std::min<std::int64_t>(n, s.Size() - readPos));
        for (std::int64_t i = 0; i < r; ++i)
          ASSERT_EQ(got[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(readPos + i)]);
        readPos += r;
        ASSERT_EQ(s.Position(), readPos);
      }
    }
  }
}

}  // namespace
}  // namespace vl
