// How the signal tables read the file: a read of every beat loads each item once, in large
// reads, and keeps them; items read one after another are read ahead; lookups give what a
// search of the whole list gives, in any order; the blocks' pool; placeholders of a file read
// block by block become holes only when every block that could hold them was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "recordings/Stream.h"
#include "recordings/formats/BlockLocator.h"
#include "recordings/formats/BlockPool.h"
#include "recordings/formats/SignalTable.h"
#include "recordings/formats/test_signal_table_file.h"
#include "support/DebugCapture.h"

namespace vl {
namespace {

using test::Frames16;
using test::TDebugCapture;
using test::TSignalItemFile;
using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;

// A stream over another that counts the reads made of it.
class TCountingStream : public TStream {
 public:
  explicit TCountingStream(TStream& aBase) : fBase(aBase) {}
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
    ++Reads;
    return fBase.Read(aBuffer, aCount);
  }
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override { return fBase.Write(aBuffer, aCount); }
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override { return fBase.Seek(aOffset, aOrigin); }
  std::int64_t GetSize() override { return fBase.Size(); }
  int Reads = 0;

 private:
  TStream& fBase;
};

Bytes BeatEntries(const std::vector<TBeat>& aBeats, std::int32_t aItemTime) {
  Bytes b(aBeats.size() * 6);
  for (std::size_t i = 0; i < aBeats.size(); ++i) {
    PutLE<std::int32_t>(b.data() + 6 * i, aBeats[i].Time - aItemTime);
    PutLE<std::uint16_t>(b.data() + 6 * i + 4, static_cast<std::uint16_t>(aBeats[i].Hr));
  }
  return b;
}

// ---- every beat of a recording ----

// One beat item per data block, each with one to three beats, and an ECG item behind it (as a
// recorder stores them): more items than the decoded-block cache keeps.
class ManyBeats : public testing::Test {
 protected:
  static constexpr int cItems = 1300;
  void SetUp() override {
    for (int k = 0; k < cItems; ++k) {
      const std::int32_t first = 1000 * k + 17 * (k % 5);
      std::vector<TBeat> item;
      for (int j = 0; j <= k % 3; ++j) item.push_back({first + 300 * j, 50 + (k + j) % 60});
      cues.push_back(file.Add(k, 41, first, item.back().Time - first + 1, BeatEntries(item, first)));
      file.Add(k, 32, 250 * k, 250, Frames16({Samples(250, static_cast<std::int16_t>(k))}));
      beats.insert(beats.end(), item.begin(), item.end());
    }
  }
  void Setup(TBeatTable& aTable, TStream& aStream) {
    aTable.SetChannelCount(1);
    aTable.SetDataChannelCount(1);
    aTable.SetStream(&aStream);
    aTable.BuildSignalTable(cues);
  }
  // Every beat from aFrom on, asked in pages of aPage beats, each page starting after the last
  // beat of the one before (as the recording library's callers ask).
  static std::vector<TBeat> ReadAll(TBeatTable& aTable, std::int32_t aFrom, std::int32_t aLength, int aPage) {
    std::vector<TBeat> out, page(static_cast<std::size_t>(aPage));
    std::int64_t from = aFrom;
    const std::int64_t end = std::int64_t{aFrom} + aLength;
    for (;;) {
      const int n = aTable.GetChannelBuf(0, static_cast<std::int32_t>(from), static_cast<std::int32_t>(end - from),
                                         page.data(), aPage);
      out.insert(out.end(), page.begin(), page.begin() + n);
      if (n < aPage) return out;
      from = std::int64_t{page[static_cast<std::size_t>(n) - 1].Time} + 1;
    }
  }
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  std::vector<TBeat> beats;
};

TEST_F(ManyBeats, EveryBeatIsReadOnceInLargeReadsAndThenFromMemory) {
  TCountingStream counted(file.Stream());
  TBeatTable table;
  Setup(table, counted);
  const std::int32_t length = 1000 * cItems;
  struct TCase {
    const char* Name;
    int Page;
  } cases[] = {{"one read", 100000}, {"pages of 10241", 10241}, {"pages of 97", 97}};
  // The file's bytes in pieces of a megabyte, and no more.
  const int most = static_cast<int>(file.Stream().Size() / TBeatTable::cResidentPiece) + 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = counted.Reads;
    EXPECT_TRUE(ReadAll(table, 0, length, c.Page) == beats);
    // The first read of the whole recording reads the file once; later ones read nothing.
    EXPECT_LE(counted.Reads - before, &c == cases ? most : 0);
  }
  // The beats stay loaded beside the cache, which is left to the reads of short spans.
  EXPECT_EQ(table.LoadedBlockCount(), 0);
}

TEST_F(ManyBeats, ShortSpansAndLongOnesGiveTheSameBeats) {
  TBeatTable whole, pieces;
  Setup(whole, file.Stream());
  Setup(pieces, file.Stream());
  // A span of 200 items goes item by item through the cache, as every read did before.
  std::vector<TBeat> fromPieces;
  for (std::int32_t t = -500; t < 1000 * cItems; t += 200000) {
    const auto part = ReadAll(pieces, t, 200000 - 1, 64);
    fromPieces.insert(fromPieces.end(), part.begin(), part.end());
  }
  EXPECT_TRUE(fromPieces == beats);
  EXPECT_GT(pieces.LoadedBlockCount(), 0);
  EXPECT_TRUE(ReadAll(whole, -500, 1000 * cItems + 1000, 500) == beats);
  // Any span of the range read since gives what the short spans give.
  EXPECT_TRUE(ReadAll(whole, 333333, 250000, 7) == ReadAll(pieces, 333333, 250000, 7));
}

TEST_F(ManyBeats, DamagedItemsReadAsTheyDidItemByItem) {
  // An item too large for a beat item in the middle, and the file ending inside the last item.
  std::vector<TBeat> big;
  for (int i = 0; i < 1030; ++i) big.push_back({2000000 + i, 70});
  cues.push_back(file.Add(cItems + 1, 41, 2000000, 1030, BeatEntries(big, 2000000)));
  const std::vector<TBeat> last = {{3000000, 61}, {3000100, 62}, {3000200, 63}};
  cues.push_back(file.Add(cItems + 3, 41, 3000000, 201, BeatEntries(last, 3000000)));
  file.Stream().SetSize(cues.back().CuePosition + 7 + 6 * 2 + 3);  // two whole entries and a half
  TBeatTable table;
  Setup(table, file.Stream());
  TDebugCapture debug;
  auto expected = beats;
  expected.push_back(last[0]);
  expected.push_back(last[1]);
  EXPECT_TRUE(ReadAll(table, 0, 4000000, 10241) == expected);
  EXPECT_TRUE(debug.Contains("beat item of 6180 bytes is larger than 6150"));
  EXPECT_TRUE(debug.Contains("item data cut short by the end of the file (15 of 18 bytes)"));
  EXPECT_TRUE(table.SearchBlockByTimeCount(2000000)->Corrupt());
}

TEST(ButtonTable, EveryEventOfALongRecordingFromOnePass) {
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  std::vector<std::int32_t> presses;
  for (int k = 0; k < 1100; ++k) {
    Bytes item(2);
    PutLE<std::uint16_t>(item.data(), 0);
    cues.push_back(file.Add(k, 38, 90 * k + 3, 0, item));
    presses.push_back(90 * k + 3);
  }
  TCountingStream counted(file.Stream());
  TButtonTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetStream(&counted);
  table.BuildSignalTable(cues);
  std::vector<std::int32_t> got(5000);
  got.resize(static_cast<std::size_t>(table.GetChannelBuf(0, 0, 100000, got.data(), 5000)));
  EXPECT_EQ(got, presses);
  EXPECT_LE(counted.Reads, static_cast<int>(file.Stream().Size() / TButtonTable::cResidentPiece) + 2);
}

// ---- reading ahead ----

class Sequential : public testing::Test {
 protected:
  static constexpr int cItems = 200;
  void SetUp() override {
    for (int k = 0; k < cItems; ++k) {
      Samples a, b;
      for (int i = 0; i < 600; ++i) {
        a.push_back(Value(0, k * 600 + i));
        b.push_back(Value(1, k * 600 + i));
      }
      cues.push_back(file.Add(k, 32, 600 * k, 600, Frames16({a, b})));
    }
    table.SetChannelCount(2);
    table.SetDataChannelCount(2);
    table.SetOutOfSignal(32767);
    table.SetStream(&counted);
    table.BuildSignalTable(cues);
  }
  Samples Read(int aChannel, int aStart, int aLength) {
    Samples buf(static_cast<std::size_t>(aLength), -1);
    buf.resize(static_cast<std::size_t>(table.GetChannelBuf(aChannel, aStart, aLength, buf.data(), aLength)));
    return buf;
  }
  // Channel 0 counts up, channel 1 down (never a marker value).
  static std::int16_t Value(int aChannel, int aTime) {
    return static_cast<std::int16_t>(aChannel == 0 ? aTime % 30000 : -(aTime % 30000));
  }
  static Samples Expected(int aChannel, int aStart, int aLength) {
    Samples s;
    for (int t = aStart; t < aStart + aLength; ++t) s.push_back(Value(aChannel, t));
    return s;
  }
  TSignalItemFile file;
  TCountingStream counted{file.Stream()};
  std::vector<TCuePoint> cues;
  TEcgSignalTable table;
};

TEST_F(Sequential, ItemsReadOneAfterAnotherComeFromFewReads) {
  EXPECT_EQ(Read(0, 0, 600 * cItems), Expected(0, 0, 600 * cItems));
  // One read per 64 KiB of the file (six data blocks), not one per item or two.
  EXPECT_LE(counted.Reads, cItems / static_cast<int>(TEcgSignalTable::cReadAhead / cDataBlockSize) + 2);
  EXPECT_EQ(Read(1, 600 * 150 + 7, 1000), Expected(1, 600 * 150 + 7, 1000));
}

TEST_F(Sequential, ScatteredReadsGetTheirOwnBytes) {
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    const int start = static_cast<int>(rng() % (600 * cItems - 700));
    const int channel = static_cast<int>(rng() % 2);
    ASSERT_EQ(Read(channel, start, 700), Expected(channel, start, 700)) << start;
    // Now and then the decoded blocks go, so later reads go to the file again.
    if (i % 7 == 0)
      for (int k = 0; k < table.BlockCount(); ++k) table.Blocks(k)->UnloadBlock();
  }
}

TEST(SignalTableReads, AnItemCutShortReadsWholeOnceTheFileHasGrown) {
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  for (int k = 0; k < 3; ++k) cues.push_back(file.Add(k, 33, 100 * k, 100, Frames16({Samples(100, static_cast<std::int16_t>(k + 1))})));
  const std::vector<std::uint8_t> whole = file.Stream().Bytes();
  file.Stream().SetSize(cues[2].CuePosition + 7 + 2 * 40);  // 40 samples of the last item so far
  TSignalTableD table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetOutOfSignal(32767);
  table.SetStream(&file.Stream());
  table.BuildSignalTable(cues);
  Samples buf(300);
  ASSERT_EQ(table.GetChannelBuf(0, 0, 300, buf.data(), 300), 300);
  EXPECT_EQ(Samples(buf.begin() + 200, buf.begin() + 240), Samples(40, 3));
  EXPECT_EQ(Samples(buf.begin() + 240, buf.end()), Samples(60, 32767));
  // The rest arrives; the block read again reads it.
  file.Stream().SetPosition(0);
  file.Stream().WriteBuffer(whole.data(), static_cast<std::int64_t>(whole.size()));
  table.Blocks(table.BlockCount() - 1)->UnloadBlock();
  ASSERT_EQ(table.GetChannelBuf(0, 200, 100, buf.data(), 100), 100);
  EXPECT_EQ(Samples(buf.begin(), buf.begin() + 100), Samples(100, 3));
}

// ---- lookups ----

TEST(SignalTableIndex, LookupsGiveWhatASearchOfTheWholeListGivesInAnyOrder) {
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  // Items with holes between them, of varying lengths.
  for (int k = 0, t = 5; k < 300; ++k, t += 13 + k % 7) cues.push_back(file.Add(k, 33, t, 3 + k % 9, Frames16({Samples(3 + k % 9, 1)})));
  TSignalTableD table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.BuildSignalTable(cues);
  const auto reference = [&](std::int64_t aTime) {
    for (int i = 0; i < table.BlockCount(); ++i)
      if (table.Blocks(i)->StartTimeCount() <= aTime && aTime <= table.Blocks(i)->FinishTimeCount()) return i;
    return -1;
  };
  const std::int64_t last = table.FinishTimeCount() + 3;
  std::vector<std::int64_t> times;
  for (std::int64_t t = -3; t <= last; ++t) times.push_back(t);  // forwards
  for (std::int64_t t = last; t >= -3; --t) times.push_back(t);  // backwards
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) times.push_back(static_cast<std::int64_t>(rng() % (last + 10)) - 5);  // anywhere
  for (const std::int64_t t : times) ASSERT_EQ(table.IndexOfTimeCount(t), reference(t)) << t;
  // A list rebuilt shorter: what was found last may lie past its end.
  table.BuildSignalTable({cues[0], cues[1]});
  for (std::int64_t t = -3; t <= 40; ++t) ASSERT_EQ(table.IndexOfTimeCount(t), reference(t)) << t;
  table.Clear();
  EXPECT_EQ(table.IndexOfTimeCount(5), -1);
}

// ---- the blocks' pool ----

TEST(BlockPool, BlocksStayWhereTheyAreAndComeBackReset) {
  using TBlock = TSignalBlock<std::int16_t>;
  TBlockPool<TBlock> pool;
  std::vector<TBlockPool<TBlock>::TPtr> held;
  std::vector<TBlock*> where;
  for (int i = 0; i < 5000; ++i) {
    held.push_back(pool.Make());
    held.back()->SetStartTimeCount(i);
    held.back()->ChannelList().assign(2, Samples(10, static_cast<std::int16_t>(i)));
    where.push_back(held.back().get());
  }
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(held[static_cast<std::size_t>(i)].get(), where[static_cast<std::size_t>(i)]);
    ASSERT_EQ(held[static_cast<std::size_t>(i)]->StartTimeCount(), i);
  }
  // A released block is the next one made, as a new block.
  TBlock* released = held[1234].get();
  held[1234].reset();
  auto again = pool.Make();
  EXPECT_EQ(again.get(), released);
  EXPECT_EQ(again->StartTimeCount(), 0);
  EXPECT_TRUE(again->ChannelList().empty());
  EXPECT_FALSE(again->Defined());
  // Blocks given up and blocks still held go with the pool (the leak checker of the sanitizer
  // build sees any that does not).
  TBlockPool<TBlock>::Abandon(held[7]);
  EXPECT_EQ(held[7], nullptr);
  for (int i = 0; i < 100; ++i) (void)held[static_cast<std::size_t>(i)].release();
}

// ---- placeholders of a file read block by block ----

TEST(BlockLocator, PlaceholdersBecomeHolesOnlyOnceEveryBlockThatMayHoldThemWasRead) {
  // Data blocks 0..9; signal items only in blocks 2 and 9, so the table holds placeholders for
  // blocks 0..1 and 3..8 once those two were read.
  TSignalItemFile file;
  const auto early = file.Add(2, 33, 500, 100, Frames16({Samples(100, 1)}));
  const auto late = file.Add(9, 33, 2000, 100, Frames16({Samples(100, 2)}));
  TSignalTableD table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetStream(&file.Stream());
  std::int32_t known = 10;
  TBlockLocator locator({[&] { return known; }, [](std::int32_t) {}, [](std::int32_t) {}, [] { return 0; }});
  table.UpdateSignalTable({late}, 9);
  locator.MarkBlockRead(9, 1);
  table.UpdateSignalTable({early}, 2);
  locator.MarkBlockRead(2, 1);
  const auto kinds = [&] {
    std::string s;
    for (int i = 0; i < table.BlockCount(); ++i) {
      const auto* b = table.Blocks(i);
      s += !b->Defined() ? 'P' : (b->FilePosition() != 0 ? 'D' : 'H');
    }
    return s;
  };
  ASSERT_EQ(kinds(), "PDPD");
  struct TStep {
    const char* Name;
    std::vector<std::int32_t> Read;  // blocks read before the resolution
    std::int32_t Known;
    std::string Kinds;
  } steps[] = {
      {"nothing more read", {}, 10, "PDPD"},
      {"blocks read out of order, one of each range missing", {4, 0, 8, 3, 5, 7}, 10, "PDPD"},
      {"the first range complete", {1}, 10, "HDPD"},
      {"the second complete but beyond what is known", {6}, 6, "HDPD"},
      {"the second complete and known", {}, 10, "HDHD"},
  };
  // The blocks are only marked read (as a block that failed to read is): what resolves the
  // placeholders here is the resolution itself.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Name);
    for (std::int32_t b : s.Read) locator.MarkBlockRead(b, 0);
    locator.ResolvePlaceholders(table, s.Known);
    EXPECT_EQ(kinds(), s.Kinds);
  }
  EXPECT_TRUE(locator.AllRead(0, 9));
  EXPECT_TRUE(locator.AllRead(5, 4));
  EXPECT_FALSE(locator.AllRead(9, 10));
}

}  // namespace
}  // namespace vl
