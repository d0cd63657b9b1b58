// The recording library on several threads (also run under ThreadSanitizer): readers on the same
// and on different files, and header and conclusion writes on one handle while other threads
// parse the header again and again; a reader must never see a header half written.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "test_kvflib_util.h"

using namespace vl;
using namespace kvflibtest;

namespace {

class KvfLibThreads : public ::testing::Test {
 protected:
  KvfLibThreads() : fDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  TTempDir fDir;
};

// Opens, reads everything a viewer reads and closes, comparing with the generator's values.
void ReadWhole(const TGenerated& aFile, int aRounds) {
  for (int i = 0; i < aRounds; ++i) {
    const TKvfHandle h = Open(aFile.Path);
    ASSERT_NE(h, 0u);
    const TFileInfoRec info = Info(h);
    EXPECT_EQ(info.rEcgLength, aFile.Expected.Length);
    const int ch = i % aFile.Expected.OfferedChannels;
    EXPECT_EQ(ReadEcg(h, ch, 0, aFile.Expected.Length), aFile.Expected.Ecg[static_cast<std::size_t>(ch)]);
    EXPECT_EQ(ReadBeats(h, 0, 1 << 30).size(), aFile.Expected.Beats.size());
    // A file as a recorder holds it (made without a cue index) carries no conclusion.
    EXPECT_EQ(Conclusion(h).empty(), aFile.Expected.HeaderJson.find("\"conclusion\": \"\"") != std::string::npos);
    CloseKvfFile(h);
  }
}

TEST_F(KvfLibThreads, ReadersOnTheSameAndOnDifferentFiles) {
  const TGenerated a = Generate(fDir, "bip3", 60, 1);
  const TGenerated b = Generate(fDir, "mono12-adpcm", 60, 2);
  const TGenerated c = Generate(fDir, "bip3", 60, 3, /*aCueIndex=*/false);
  {
    std::jthread t1([&] { ReadWhole(a, 6); });
    std::jthread t2([&] { ReadWhole(a, 6); });  // the same file
    std::jthread t3([&] { ReadWhole(b, 4); });  // another file
    std::jthread t4([&] { ReadWhole(c, 4); });  // one without an index: blocks load on demand
  }
  // One handle used from two threads at once.
  const TKvfHandle shared = Open(a.Path);
  ASSERT_NE(shared, 0u);
  auto readShared = [&] {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadEcg(shared, 0, 0, a.Expected.Length), a.Expected.Ecg[0]);
  };
  {
    std::jthread t1(readShared);
    std::jthread t2(readShared);
    // Closing while the other threads still read: their calls finish or find no handle.
  }
  CloseKvfFile(shared);
}

TEST_F(KvfLibThreads, CloseWhileAnotherThreadReadsTheHandle) {
  const TGenerated a = Generate(fDir, "bip3", 60, 4);
  for (int round = 0; round < 5; ++round) {
    const TKvfHandle h = Open(a.Path);
    ASSERT_NE(h, 0u);
    std::atomic<bool> go{false};
    std::jthread reader([&] {
      std::vector<std::int16_t> buf(KVFLIB_SAMPLE_CAPACITY);
      go = true;
      for (int i = 0; i < 50; ++i) {
        const std::int32_t n = GetChannelBuf(h, 0, 0, a.Expected.Length, buf.data(), KVFLIB_SAMPLE_CAPACITY);
        // Either the whole read or nothing once the handle is gone.
        EXPECT_TRUE(n == 0 || n == a.Expected.Length) << n;
      }
    });
    while (!go) std::this_thread::yield();
    CloseKvfFile(h);
  }
}

// The number behind the last space of a text ("Patient 12" -> 12), -1 when there is none.
int NumberIn(const std::u16string& aText) {
  const auto space = aText.rfind(u' ');
  if (space == std::u16string::npos) return -1;
  const std::string digits = Utf16ToUtf8(aText.substr(space + 1));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(digits);
}

TEST_F(KvfLibThreads, AWriteNeverTearsAHeaderOrConclusionRead) {
  const TGenerated a = Generate(fDir, "mono12-m1", 30, 5);
  constexpr int cWrites = 150;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};

  // Each write sets three fields in two different tags to one number: name (patient tag),
  // comment and flip (extended tag); and the conclusion to the same number.
  std::jthread writer([&] {
    const TKvfHandle w = Open(a.Path);
    ASSERT_NE(w, 0u);
    for (int i = 1; i <= cWrites; ++i) {
      TFileInfo fi(Info(w));
      TFileInfoRec rec = fi.FileInfoRec();
      TextToStringByteArray(rec.rName, u"Patient " + Utf8ToUtf16(std::to_string(i)));
      TextToStringByteArray(rec.rRecordComment, u"Comment " + Utf8ToUtf16(std::to_string(i)));
      rec.rFlip.fill(i % 2 ? 1 : 0);
      PutInfo(w, rec);
      PutConclusion(w, u"Conclusion " + Utf8ToUtf16(std::to_string(i)) + u" " + Utf8ToUtf16(std::to_string(i)));
    }
    CloseKvfFile(w);
    done = true;
  });

  auto reader = [&](bool aFreshHandles) {
    int lastSeen = 0;
    const TKvfHandle kept = aFreshHandles ? 0 : Open(a.Path);
    while (!done) {
      const TKvfHandle h = aFreshHandles ? Open(a.Path) : kept;
      ASSERT_NE(h, 0u);
      const TFileInfo fi(Info(h));
      const int name = NumberIn(fi.Name());
      if (fi.Name().rfind(u"Patient ", 0) == 0) {
        // All three fields from one write, and never an older write than seen before.
        EXPECT_EQ(NumberIn(fi.RecordComment()), name);
        EXPECT_EQ(fi.Flip(), name % 2 == 1);
        EXPECT_GE(name, lastSeen);
        lastSeen = name;
      }
      EXPECT_EQ(fi.EcgLength(), a.Expected.Length);
      if (aFreshHandles) {
        const std::u16string c = Conclusion(h);
        // "Conclusion N N": both numbers from one write.
        if (c.rfind(u"Conclusion ", 0) == 0) {
          const auto mid = c.find(u' ', 11);
          ASSERT_NE(mid, std::u16string::npos) << Utf16ToUtf8(c);
          EXPECT_EQ(c.substr(11, mid - 11), c.substr(mid + 1)) << Utf16ToUtf8(c);
        }
        CloseKvfFile(h);
      }
      ++reads;
    }
    if (kept) CloseKvfFile(kept);
  };
  std::jthread r1(reader, true);
  std::jthread r2(reader, true);
  std::jthread r3(reader, false);
  writer.join();
  r1.join();
  r2.join();
  r3.join();
  EXPECT_GT(reads.load(), 0);

  const TKvfHandle h = Open(a.Path);
  const TFileInfo fi(Info(h));
  EXPECT_EQ(NumberIn(fi.Name()), cWrites);
  EXPECT_EQ(Conclusion(h), u"Conclusion 150 150");
  EXPECT_EQ(ReadEcg(h, 6, 0, a.Expected.Length), a.Expected.Ecg[6]) << "data blocks unchanged";
  CloseKvfFile(h);
}

}  // namespace
