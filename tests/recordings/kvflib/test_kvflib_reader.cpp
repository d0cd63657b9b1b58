// The station's reader (TKvfLibSignal) over the real recording library: a generated recording
// reads as the generator wrote it, and the reader's writes reach the file only when they change it.

#include <gtest/gtest.h>

#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "test_kvflib_util.h"

using namespace vl;
using namespace kvflibtest;

namespace {

TEST(KvfLibReader, ReadsAndWritesAGeneratedRecordingThroughTheLibrary) {
  TTempDir dir("reader");
  // Seven minutes at 250 Hz: a channel read takes more than one library portion.
  const TGenerated g = Generate(dir, "mono12-adpcm", 420, 8);
  const auto& e = g.Expected;
  {
    TKvfLibSignal s(Utf8ToUtf16(g.Path));
    EXPECT_EQ(s.EcgLength(), e.Length);
    EXPECT_EQ(s.EcgChannelCount(), e.OfferedChannels);
    EXPECT_EQ(s.EcgMeasFreq(), e.SampleRate);
    for (int ch : {0, 5, 11}) EXPECT_EQ(s.GetEcgChannelBuf(ch, 0, e.Length), e.Ecg[static_cast<std::size_t>(ch)]);
    const TBeatArray beats = s.GetBeatChannelBuf(0, e.Length * 1000 / e.SampleRate);
    ASSERT_EQ(beats.size(), e.Beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_EQ(beats[i].Time, e.Beats[i].Time);
    EXPECT_EQ(s.Conclusion(), TKvfcRecordFile(g.Path, TRecordFileMode::rfmRead).Conclusion());
    s.SetFlip(true);
    s.SetConclusion(std::u16string(2000, u'щ'));
  }
  {
    TKvfcRecordFile rf(g.Path, TRecordFileMode::rfmRead);
    EXPECT_TRUE(rf.Flip());
    EXPECT_EQ(rf.Conclusion(), std::u16string(2000, u'щ'));
  }
  // The flipped study opened again and flipped again, its conclusion saved unchanged: no write.
  const auto bytes = Bytes(g.Path);
  AgeFile(g.Path);
  const auto mtime = MTime(g.Path);
  {
    TKvfLibSignal s(Utf8ToUtf16(g.Path));
    EXPECT_TRUE(s.Flip());
    s.SetFlip(true);
    s.SetConclusion(s.Conclusion());
  }
  EXPECT_EQ(Bytes(g.Path), bytes);
  EXPECT_EQ(MTime(g.Path).tv_nsec, mtime.tv_nsec);
  EXPECT_EQ(MTime(g.Path).tv_sec, mtime.tv_sec);
}

TEST(KvfLibReader, ARecordingTheLibraryCannotOpenFailsTheReader) {
  TTempDir dir("reader_missing");
  EXPECT_THROW(TKvfLibSignal(Utf8ToUtf16(dir.File("none.kvf"))), EKvfLibError);
}

}  // namespace
