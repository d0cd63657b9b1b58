// Signal tables: the block index built from cue points (complete index and block by block, with
// placeholders), reads at the edges, the reconstruction methods of the ECG table, event tables,
// the decoded-block cache, and how unreadable data shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "recordings/Errors.h"
#include "recordings/formats/AdpcmEncoder.h"
#include "recordings/formats/BlockCache.h"
#include "recordings/formats/SignalTable.h"
#include "recordings/formats/test_signal_table_file.h"
#include "support/DebugCapture.h"

namespace vl {
namespace {

using test::Frames16;
using test::TSignalItemFile;
using Samples = std::vector<std::int16_t>;
using Bytes = std::vector<std::uint8_t>;
// Used as the out-of-signal value in these tests, so a sample that could not be read differs from
// the zeros that a hole gives. RebuildLimbLead also takes 32767 as a missing input.
constexpr std::int16_t cMissing = 32767;

using test::TDebugCapture;

// One row of a block list: kind D (located data), H (hole), P (placeholder).
struct Row {
  int start, finish;
  char kind;
  int firstBlock, lastBlock;
  friend bool operator==(const Row&, const Row&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.start << ".." << r.finish << " " << r.kind << " " << r.firstBlock << ".." << r.lastBlock << "}";
  }
};

// Flattens the block list into comparable rows, so a failed comparison prints the entire index and
// not just the first block that differs.
template <typename T>
std::vector<Row> Snapshot(const TSignalTable<T>& aTable) {
  std::vector<Row> rows;
  for (int i = 0; i < aTable.BlockCount(); ++i) {
    const auto* b = aTable.Blocks(i);
    // A hole and located data are both defined and differ only in the file position, where 0 means
    // no item. Test positions therefore must not be 0, which PositionIn ensures.
    const char kind = !b->Defined() ? 'P' : (b->FilePosition() != 0 ? 'D' : 'H');
    rows.push_back({b->StartTimeCount(), b->FinishTimeCount(), kind, b->StartBlockIndex(), b->EndBlockIndex()});
  }
  return rows;
}

// The data type is fixed at 32, the type these tests give to ECG items. With the default data size
// of 0 the table cannot derive a time length from the cue, so a length of 0 here really means an
// empty cue.
TCuePoint Cue(int aTime, int aLength, std::int64_t aPosition, int aDataSize = 0) {
  TCuePoint c;
  c.DataType = 32;
  c.CueTime = aTime;
  c.CueTimeLength = aLength;
  c.CuePosition = aPosition;
  c.DataSize = aDataSize;
  return c;
}

// Gives each item of a step its own position past the first 10240 bytes, since a cue that points
// below that is left out of the index. Block 1, item 2 gives 20480 + 9 + 200 = 20689. No file
// stands behind these positions, so such tables can be indexed but not read.
std::int64_t PositionIn(int aBlock, int aItem) { return 10240LL * (aBlock + 1) + 9 + 100LL * aItem; }

// Trims the buffer to the returned count, so comparing the result with an expected vector checks
// count and values together. The buffer starts as -1, which shows up if the table counts a sample
// it did not write.
Samples Read(TSignalTableD& aTable, int aChannel, int aStart, int aLength, int* aCount = nullptr) {
  Samples buf(static_cast<std::size_t>(std::max(aLength, 0)), -1);
  const int n = aTable.GetChannelBuf(aChannel, aStart, aLength, buf.data(), aLength);
  if (aCount) *aCount = n;
  buf.resize(static_cast<std::size_t>(std::max(n, 0)));
  return buf;
}

// Consecutive values make every sample tell its own offset: a read that starts one time count too
// early or late gives visibly different numbers.
Samples Ramp(int aFrom, int aCount) {
  Samples s;
  for (int i = 0; i < aCount; ++i) s.push_back(static_cast<std::int16_t>(aFrom + i));
  return s;
}

// ---- the index ----

struct Step {
  // One step is one UpdateSignalTable call. An empty cue list is meaningful: it reports that the
  // data block was read and holds no items, which takes it out of the placeholder's range.
  int block;
  std::vector<std::pair<int, int>> cues;  // time, length
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::vector<Row> expected;
};

// Consistency is checked after every step, but the rows only after the last one, so a scenario
// that cares about an intermediate index needs a case of its own, as the placeholder cases have.
TEST(SignalTableIndex, InsertCueScenarios) {
  // Placeholder ranges shrink as data blocks are read. With block 3 at 300 the gap 0..299 is P
  // 0..2; reading 0 and 2 without items leaves P 1..1; reading 1 as well leaves no candidate, so
  // it becomes H 2..1. A gap inside one data block is a hole at once: for block 0 its range is 0 +
  // 1 to 0 - 1, written 1..-1.
  const std::vector<Scenario> scenarios = {
      {"in order, back to back",
       {{0, {{0, 100}}}, {1, {{100, 100}}}, {2, {{200, 50}}}},
       {{0, 99, 'D', 0, 0}, {100, 199, 'D', 1, 1}, {200, 249, 'D', 2, 2}}},
      {"in order with a gap between data blocks",
       {{0, {{0, 100}}}, {1, {{150, 100}}}},
       {{0, 99, 'D', 0, 0}, {100, 149, 'H', 1, 0}, {150, 249, 'D', 1, 1}}},
      {"gap between items of one data block",
       {{0, {{0, 100}, {150, 50}}}},
       {{0, 99, 'D', 0, 0}, {100, 149, 'H', 1, -1}, {150, 199, 'D', 0, 0}}},
      {"last data block first",
       {{3, {{300, 100}, {400, 50}}}},
       {{0, 299, 'P', 0, 2}, {300, 399, 'D', 3, 3}, {400, 449, 'D', 3, 3}}},
      {"out of order splits the placeholder",
       {{3, {{300, 100}}}, {1, {{100, 100}}}},
       {{0, 99, 'P', 0, 0}, {100, 199, 'D', 1, 1}, {200, 299, 'P', 2, 2}, {300, 399, 'D', 3, 3}}},
      {"out of order until complete",
       {{3, {{300, 100}}}, {1, {{100, 100}}}, {0, {{0, 100}}}, {2, {{200, 100}}}},
       {{0, 99, 'D', 0, 0}, {100, 199, 'D', 1, 1}, {200, 299, 'D', 2, 2}, {300, 399, 'D', 3, 3}}},
      {"the same data block twice",
       {{1, {{100, 100}}}, {1, {{100, 100}}}},
       {{0, 99, 'P', 0, 0}, {100, 199, 'D', 1, 1}}},
      {"placeholder with no data block left becomes a hole",
       {{2, {{200, 100}}}, {1, {{120, 50}}}},
       {{0, 119, 'P', 0, 0}, {120, 169, 'D', 1, 1}, {170, 199, 'H', 2, 1}, {200, 299, 'D', 2, 2}}},
      {"zero-length cue is skipped",
       {{0, {{0, 100}, {100, 0}}}, {1, {{100, 10}}}},
       {{0, 99, 'D', 0, 0}, {100, 109, 'D', 1, 1}}},
      {"overlapping item keeps the located data",
       {{0, {{0, 100}}}, {1, {{50, 100}}}},
       {{0, 99, 'D', 0, 0}, {100, 149, 'D', 1, 1}}},
      {"data blocks without items shrink the placeholder",
       {{3, {{300, 100}}}, {0, {}}, {2, {}}},
       {{0, 299, 'P', 1, 1}, {300, 399, 'D', 3, 3}}},
      {"placeholder with every data block read becomes a hole",
       {{3, {{300, 100}}}, {0, {}}, {2, {}}, {1, {}}},
       {{0, 299, 'H', 2, 1}, {300, 399, 'D', 3, 3}}},
      {"item starting inside a hole",
       {{0, {{0, 100}}}, {2, {{300, 50}}}, {1, {{150, 100}}}},
       {{0, 99, 'D', 0, 0}, {100, 149, 'H', 1, 0}, {150, 249, 'D', 1, 1}, {250, 299, 'H', 2, 1}, {300, 349, 'D', 2, 2}}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    TSignalTableD table;
    table.SetChannelCount(1);
    table.SetDataChannelCount(1);
    for (const auto& step : s.steps) {
      std::vector<TCuePoint> cues;
      for (std::size_t i = 0; i < step.cues.size(); ++i)
        cues.push_back(Cue(step.cues[i].first, step.cues[i].second, PositionIn(step.block, static_cast<int>(i))));
      // Steps arrive in the order listed, not in time order, as happens when a file is searched
      // for a given time. The index must come out sorted and free of overlaps whatever that order
      // is.
      table.UpdateSignalTable(cues, step.block);
      EXPECT_TRUE(table.IsConsistent());
    }
    EXPECT_EQ(Snapshot(table), s.expected);
    // The index begins at 0 even if the first located item starts later, because a placeholder or
    // hole covers the time before it.
    EXPECT_EQ(table.StartTimeCount(), 0);
    EXPECT_EQ(table.FinishTimeCount(), s.expected.back().finish);
  }
}

// The second item starts at 50, but its block is cut to 100..149 because the first item already
// covers 50..99. The read offset must be counted from the item's start, not the block's: time 100
// is sample 100 - 50 = 50 with value 1050, where counting from the block would give 1000.
TEST(SignalTableIndex, OverlappingItemReadsFromItsOwnOffset) {
  TSignalItemFile file;
  const auto a = file.Add(0, 32, 0, 100, Frames16({Ramp(0, 100)}));
  const auto b = file.Add(1, 32, 50, 100, Frames16({Ramp(1000, 100)}));
  TEcgSignalTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetStream(&file.Stream());
  table.UpdateSignalTable({a}, 0);
  table.UpdateSignalTable({b}, 1);
  // 95..99 from the first item, 100..104 from the second item's samples 50..54.
  EXPECT_EQ(Read(table, 0, 95, 10), (Samples{95, 96, 97, 98, 99, 1050, 1051, 1052, 1053, 1054}));
}

// A complete index promises that no further items exist, so the time before the first item is a
// hole here. The same cue passed to UpdateSignalTable would leave a placeholder over blocks 0..2.
TEST(SignalTableIndex, BuildFromCompleteIndex) {
  TSignalItemFile file;
  const auto a = file.Add(3, 32, 500, 100, Frames16({Ramp(1, 100)}));
  TEcgSignalTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetStream(&file.Stream());
  table.BuildSignalTable({a, Cue(700, 10, 100) /* points into the header area */});
  // The cue at position 100 is dropped altogether. Had it been kept, the index would run on to 709
  // instead of ending at 599.
  EXPECT_EQ(Snapshot(table), (std::vector<Row>{{0, 499, 'H', 0, 2}, {500, 599, 'D', 3, 3}}));
  EXPECT_TRUE(table.IsConsistent());
  EXPECT_EQ(table.FinishTimeCount(), 599);
  // The hole before the first item reads as zeros once loaded.
  EXPECT_EQ(Read(table, 0, 0, 500), Samples(500, 0));
  // The ramp starts at 1 rather than 0 so that the first real sample can be told from the zeros of
  // the hole: 498 and 499 read 0, 500 reads 1.
  EXPECT_EQ(Read(table, 0, 498, 4), (Samples{0, 0, 1, 2}));
}

TEST(SignalTableIndex, TimeLengthFromDataSizeWhenTheCueHasNone) {
  TSignalItemFile file;
  // Two channels of 40 samples at 2 bytes are 160 bytes. With 4 bytes for each time count that
  // makes 40 time counts, so the last one is 39.
  const auto a = file.Add(0, 32, 0, 0, Frames16({Ramp(0, 40), Ramp(100, 40)}));
  TSignalTableD table;
  table.SetChannelCount(2);
  table.SetDataChannelCount(2);
  table.BuildSignalTable({a});
  EXPECT_EQ(table.FinishTimeCount(), 39);
}

TEST(SignalTableIndex, ChannelCountNotAssigned) {
  TSignalTableD table;
  try {
    table.BuildSignalTable({Cue(0, 10, PositionIn(0, 0))});
    FAIL() << "no error";
  } catch (const ERecordingError& e) {
    EXPECT_STREQ(e.what(), "ChannelCount not assigned");
  }
  table.SetChannelCount(1);
  // Setting the channel count alone is not enough: the data channel count is still unset here, and
  // indexing a cue still throws.
  EXPECT_THROW(table.UpdateSignalTable({Cue(0, 10, PositionIn(0, 0))}, 0), ERecordingError);
  table.BuildSignalTable({});  // nothing to index needs no channel count check
}

// ---- reads ----

class DirectTable : public testing::Test {
 protected:
  // The two ramps join, so over the whole index 0..999 the sample value equals its time count.
  // Expected values in the tests below can be read straight off the requested times.
  void SetUp() override {
    const auto a = file.Add(0, 32, 0, 500, Frames16({Ramp(0, 500)}));
    const auto b = file.Add(1, 32, 500, 500, Frames16({Ramp(500, 500)}));
    table.SetChannelCount(1);
    table.SetDataChannelCount(1);
    table.SetOutOfSignal(cMissing);
    table.SetStream(&file.Stream());
    table.BuildSignalTable({a, b});
  }
  TSignalItemFile file;
  TEcgSignalTable table;
};

// The two ends behave differently. A read that starts at or after the finish returns the full
// count of missing samples, while one that starts inside and runs over the end is shortened: start
// 900 with length 1000 returns 100. Time before 0 is filled with missing samples and counts
// towards the result.
TEST_F(DirectTable, ReadsAtTheEdges) {
  struct Case {
    const char* name;
    int channel, start, length, capacity;
    Samples expected;
  };
  Samples before(10, cMissing);
  Samples partly(10, cMissing);
  const Samples head = Ramp(0, 10);
  partly.insert(partly.end(), head.begin(), head.end());
  const std::vector<Case> cases = {
      {"wholly before the start", 0, -50, 10, 10, before},
      {"from the finish on", 0, 1000, 10, 10, Samples(10, cMissing)},
      {"far past the finish", 0, 50000, 10, 10, Samples(10, cMissing)},
      {"runs past the end", 0, 900, 1000, 1000, Ramp(900, 100)},
      {"starts before 0 and reaches data", 0, -10, 20, 20, partly},
      {"crosses two items", 0, 495, 10, 10, Ramp(495, 10)},
      {"capacity smaller than the length", 0, 10, 100, 5, Ramp(10, 5)},
      {"zero length", 0, 10, 0, 10, {}},
      {"negative length", 0, 10, -5, 10, {}},
      {"channel out of range", 1, 10, 10, 10, {}},
      {"negative channel", -1, 10, 10, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four spare elements keep the -1 mark behind the stated capacity, so a write past it is
    // caught inside the buffer instead of damaging memory.
    Samples buf(static_cast<std::size_t>(std::max(c.capacity, 0)) + 4, -1);
    const int n = table.GetChannelBuf(c.channel, c.start, c.length, buf.data(), c.capacity);
    ASSERT_EQ(n, static_cast<int>(c.expected.size()));
    EXPECT_EQ(Samples(buf.begin(), buf.begin() + n), c.expected);
    // Nothing beyond the returned count (and the capacity) is touched.
    EXPECT_EQ(buf[static_cast<std::size_t>(std::max(c.capacity, 0))], -1);
  }
}

TEST_F(DirectTable, ArrayFormWidensAndShortens) {
  TIntegerArray out;
  EXPECT_EQ(table.GetChannelBuf(out, 0, 995, 10), 5);
  EXPECT_EQ(out, (TIntegerArray{995, 996, 997, 998, 999}));
  // The array still holds five values from the call before. A read of length 0 must empty it, or
  // the caller would take the old samples for new ones.
  EXPECT_EQ(table.GetChannelBuf(out, 0, 10, 0), 0);
  EXPECT_TRUE(out.empty());
}

TEST_F(DirectTable, ItemBeyondTheFileReadsMissingWithADebugLine) {
  // The kept part is the 9 byte offset, the 7 byte item header and 100 bytes of data, that is 50
  // samples. The index was built before the cut and still claims 0..999, so the loss shows only
  // when a block is loaded.
  file.Stream().SetSize(10240 + 9 + 7 + 100);  // the first item's data is cut short, the second is gone
  TDebugCapture debug;
  // Samples 0..49 survive, so the read changes to missing at 50 within one block. The count stays
  // 10, because the time itself is still part of the index.
  EXPECT_EQ(Read(table, 0, 45, 10), (Samples{45, 46, 47, 48, 49, cMissing, cMissing, cMissing, cMissing, cMissing}));
  EXPECT_EQ(Read(table, 0, 600, 3), Samples(3, cMissing));
  EXPECT_TRUE(debug.Contains("item data cut short by the end of the file (100 of 1000 bytes)"));
  EXPECT_TRUE(debug.Contains("unreadable"));
}

// The index takes the cue's 500 time counts as they are, without opening the item. Only loading
// finds that the item holds 50 samples; the rest of the block must read as missing, not as zeros
// or as whatever bytes follow.
TEST(SignalTableReads, CueLongerThanItsItem) {
  TSignalItemFile file;
  const auto cue = file.Add(0, 32, 0, 500, Frames16({Ramp(0, 50)}));
  TEcgSignalTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetOutOfSignal(cMissing);
  table.SetStream(&file.Stream());
  table.BuildSignalTable({cue});
  TDebugCapture debug;
  EXPECT_EQ(Read(table, 0, 48, 4), (Samples{48, 49, cMissing, cMissing}));
  EXPECT_TRUE(debug.Contains("item holds 50 of 500"));
}

// ---- ECG reconstruction ----

struct LeadCase {
  std::int16_t s0, s1;
  std::int16_t iii, avr, avl, avf;
};

// The expected values follow III = II - I, aVR = -(I + II) / 2, aVL = I - II / 2 and aVF = II - I
// / 2. For I = 100 and II = -51 aVL is 125.5, cut to 125. Results outside 16 bits are clamped, not
// wrapped: 20000 - (-20000) gives 32767.
TEST(EcgSignalTable, LimbLeadRebuild) {
  const std::vector<LeadCase> cases = {
      {100, -51, -151, -24, 125, -101},
      {0, 0, 0, 0, 0, 0},
      {1, 0, -1, 0, 1, 0},  // halves round toward zero
      {-7, 0, 7, 3, -7, 3},
      {-32768, -32768, 0, 32767, -16384, -16384},
      {-20000, 20000, 32767, 0, -30000, 30000},
      {20000, -20000, -32768, 0, 30000, -30000},
      {32767, 5, cMissing, cMissing, cMissing, cMissing},
      {5, 32767, cMissing, cMissing, cMissing, cMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "I " << c.s0 << " II " << c.s1);
    // Leads 0 and 1 pass through unchanged, so a missing sample in one does not hide the other.
    // The derived leads need both and turn missing if either is.
    EXPECT_EQ(RebuildLimbLead(0, c.s0, c.s1), c.s0);
    EXPECT_EQ(RebuildLimbLead(1, c.s0, c.s1), c.s1);
    EXPECT_EQ(RebuildLimbLead(2, c.s0, c.s1), c.iii);
    EXPECT_EQ(RebuildLimbLead(3, c.s0, c.s1), c.avr);
    EXPECT_EQ(RebuildLimbLead(4, c.s0, c.s1), c.avl);
    EXPECT_EQ(RebuildLimbLead(5, c.s0, c.s1), c.avf);
  }
}

// Eight stored leads I, II, V1..V6 of 4 time counts: I = 100, II = -51, Vk = 10k + t; V1 at t=1
// holds the direct-frame zero mark 32766 and II at t=3 a missing sample.
std::vector<Samples> StoredLeads() {
  std::vector<Samples> s(8, Samples(4));
  for (int t = 0; t < 4; ++t) {
    s[0][t] = 100;
    s[1][t] = -51;
    for (int k = 1; k <= 6; ++k) s[static_cast<std::size_t>(k + 1)][t] = static_cast<std::int16_t>(10 * k + t);
  }
  s[2][1] = 32766;
  s[1][3] = cMissing;
  return s;
}

struct MethodCase {
  const char* name;
  int method;
  TEcgLeadSystem leads;
  // The number of channels the table offers to readers. It differs from the 8 stored ones when the
  // limb leads are rebuilt, since III, aVR, aVL and aVF are added: 8 + 4 = 12.
  int offered;
  std::vector<Samples> expected;  // per offered channel
};

// Method 0 changes the mark 32766 to 0, while method 1 must pass it through as an ordinary sample,
// which is why its expected data comes from the unchanged leads.
TEST(EcgSignalTable, DirectFrameMethods) {
  const auto s = StoredLeads();
  auto withZero = s;
  withZero[2][1] = 0;
  const Samples rebuiltMissing = {-151, -151, -151, cMissing};
  std::vector<Samples> rebuilt = {s[0], s[1], rebuiltMissing, {-24, -24, -24, cMissing}, {125, 125, 125, cMissing},
                                  {-101, -101, -101, cMissing}};
  // Stored channels 2 to 7 follow the six limb leads, so V1 moves from channel 2 to channel 6.
  for (int k = 2; k < 8; ++k) rebuilt.push_back(s[static_cast<std::size_t>(k)]);
  const std::vector<MethodCase> cases = {
      {"method 0 turns 32766 into 0", 0, TEcgLeadSystem::esMonopolar, 8, withZero},
      {"method 1 monopolar rebuilds the limb leads", 1, TEcgLeadSystem::esMonopolar, 12, rebuilt},
      {"method 1 bipolar reads the stored channels", 1, TEcgLeadSystem::esBipolar, 8, s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSignalItemFile file;
    const auto cue = file.Add(0, 32, 0, 4, Frames16(s));
    TEcgSignalTable table;
    table.SetReconstructionMethod(c.method);
    table.SetLeadSystem(c.leads);
    table.SetChannelCount(c.offered);
    table.SetDataChannelCount(8);
    table.SetOutOfSignal(cMissing);
    table.SetStream(&file.Stream());
    table.BuildSignalTable({cue});
    for (int ch = 0; ch < c.offered; ++ch) EXPECT_EQ(Read(table, ch, 0, 4), c.expected[static_cast<std::size_t>(ch)]) << "channel " << ch;
  }
}

// A recorder that stores more than the eight leads: every stored channel stays reachable, in
// order after the rebuilt limb leads (stored channel k is offered as k + 4), and no offered
// channel repeats lead I or reads as a flat zero.
TEST(EcgSignalTable, StoredChannelsBeyondV6) {
  std::vector<Samples> s(10);
  // Stored channel k starts at 100 * (k + 1), so no two channels share a value and none holds
  // zero. A channel offered twice or left unfilled would be noticed.
  for (int k = 0; k < 10; ++k) s[static_cast<std::size_t>(k)] = Ramp(100 * (k + 1), 3);
  TSignalItemFile file;
  const auto cue = file.Add(0, 32, 0, 3, Frames16(s));
  TEcgSignalTable table;
  table.SetReconstructionMethod(1);
  table.SetLeadSystem(TEcgLeadSystem::esMonopolar);
  table.SetChannelCount(14);
  table.SetDataChannelCount(10);
  table.SetOutOfSignal(cMissing);
  table.SetStream(&file.Stream());
  table.BuildSignalTable({cue});
  // Offered channel 6 is stored channel 2 with 300..302, and offered channel 13 is stored channel
  // 9 with 1000..1002.
  for (int ch = 6; ch < 14; ++ch) EXPECT_EQ(Read(table, ch, 0, 3), s[static_cast<std::size_t>(ch - 4)]) << "channel " << ch;
  // Offered channels beyond the stored ones have no data: missing, not zero.
  table.SetChannelCount(15);
  // Offered channel 14 would need stored channel 10, but the item ends with channel 9.
  table.BuildSignalTable({cue});
  EXPECT_EQ(Read(table, 14, 0, 3), Samples(3, cMissing));
}

class AdpcmTable : public testing::Test {
 protected:
  // Two ADPCM items of 8 stored channels, 200 time counts each, encoded with one encoder state
  // carried across items.
  void Build(TEcgLeadSystem aLeads, int aOffered) {
    // The encoders live outside the item loop, so the second item continues from the state the
    // first one left. Creating them anew for each item would not test that.
    std::vector<TAdpcmEncoder> enc(8);
    for (int item = 0; item < 2; ++item) {
      std::vector<Samples> x(8);
      for (int c = 0; c < 8; ++c)
        for (int t = 0; t < 200; ++t)
          x[c].push_back(static_cast<std::int16_t>(300 * c - 1000 + ((t * (c + 3) + item * 77) % 400)));
      std::vector<std::span<const std::int16_t>> spans(x.begin(), x.end());
      std::vector<Samples> rec;
      const Bytes bytes = AdpcmEncodeItem(enc, spans, &rec);
      // The cue length is 0 on purpose: the table must work out the 200 time counts from the size
      // of the compressed item.
      cues.push_back(file.Add(item, 32, item * 200, 0, bytes));
      if (item == 0) firstItem = bytes;
      // ADPCM loses precision, so decoded samples are compared with the encoder's own
      // reconstruction and not with the input signal. Appending item by item makes recon[c][t]
      // match time count t over 0..399.
      for (int c = 0; c < 8; ++c) recon[c].insert(recon[c].end(), rec[c].begin(), rec[c].end());
    }
    table.SetReconstructionMethod(2);
    table.SetLeadSystem(aLeads);
    table.SetChannelCount(aOffered);
    table.SetDataChannelCount(8);
    table.SetOutOfSignal(cMissing);
    table.SetStream(&file.Stream());
    table.BuildSignalTable(cues);
  }
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  Bytes firstItem;
  std::vector<Samples> recon = std::vector<Samples>(8);
  TEcgSignalTable table;
};

TEST_F(AdpcmTable, MonopolarDecodesAndRebuilds) {
  Build(TEcgLeadSystem::esMonopolar, 12);
  EXPECT_EQ(table.FinishTimeCount(), 399);  // time length from the item size
  for (int ch = 0; ch < 12; ++ch) {
    SCOPED_TRACE(ch);
    const Samples got = Read(table, ch, 0, 400);
    ASSERT_EQ(got.size(), 400u);
    for (int t = 0; t < 400; ++t) {
      const std::int16_t expected = ch < 6 ? RebuildLimbLead(ch, recon[0][t], recon[1][t]) : recon[ch - 4][t];
      ASSERT_EQ(got[t], expected) << "t " << t;
    }
  }
}

TEST_F(AdpcmTable, BipolarReadsDecodedChannelsInOrder) {
  Build(TEcgLeadSystem::esBipolar, 8);
  for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(Read(table, ch, 0, 400), recon[ch]) << ch;
}

TEST_F(AdpcmTable, InvalidStepIndexReadsMissingNotZero) {
  Build(TEcgLeadSystem::esMonopolar, 12);
  // Lead II's header step index in the first item becomes 89.
  file.Stream().SetPosition(cues[0].CuePosition + 7 + 4 * 1 + 2);
  // The write lands at the 7 byte item header, plus 4 bytes for channel 0, plus 2 within channel
  // 1's own header. It works after Build because indexing does not decode anything; the bytes are
  // read at the first GetChannelBuf.
  const std::uint8_t bad = 89;
  file.Stream().WriteBuffer(&bad, 1);
  TDebugCapture debug;
  EXPECT_EQ(Read(table, 0, 0, 200), Samples(recon[0].begin(), recon[0].begin() + 200));
  for (int ch = 1; ch < 6; ++ch) EXPECT_EQ(Read(table, ch, 0, 200), Samples(200, cMissing)) << ch;
  // The damage ends with the item: each item carries its own start values for every channel, so
  // lead II is back from time 200 on.
  EXPECT_EQ(Read(table, 1, 200, 5), Samples(recon[1].begin() + 200, recon[1].begin() + 205));
  EXPECT_TRUE(debug.Contains("ADPCM step index of channel 1"));
}

// ---- on-demand loading ----

class OnDemand : public testing::Test {
 protected:
  // Three data blocks with one ECG item of 100 time counts each; only the last one is indexed
  // at first, as for a file without a cue index.
  void SetUp() override {
    // Item k covers 100 * k to 100 * k + 99 and its values start at 1000 * k, so a sample shows
    // which data block it came from.
    for (int k = 0; k < 3; ++k) byBlock[k] = file.Add(k, 32, 100 * k, 100, Frames16({Ramp(1000 * k, 100)}));
    table.SetChannelCount(1);
    table.SetDataChannelCount(1);
    table.SetOutOfSignal(cMissing);
    table.SetStream(&file.Stream());
    // Leaves 0..199 as a placeholder for data blocks 0 and 1, while 200..299 is located.
    table.UpdateSignalTable({byBlock[2]}, 2);
  }
  TSignalItemFile file;
  std::map<int, TCuePoint> byBlock;
  TEcgSignalTable table;
};

TEST_F(OnDemand, HandlerLocatesTheBlocks) {
  std::vector<int> asked;
  // The handler updates the table while GetChannelBuf is still running on it, which splits or
  // replaces the placeholder being read. Block pointers taken before the call cannot be relied on
  // after it.
  table.SetOnLoadBlockTimePos([&](TSignalTable<std::int16_t>& aTable, std::int32_t aTime) {
    asked.push_back(aTime);
    const int k = aTime / 100;  // the test file's proportion
    aTable.UpdateSignalTable({byBlock[k]}, k);
  });
  const Samples got = Read(table, 0, 50, 200);
  Samples expected = Ramp(50, 50);
  for (auto v : Ramp(1000, 100)) expected.push_back(v);
  for (auto v : Ramp(2000, 50)) expected.push_back(v);
  EXPECT_EQ(got, expected);
  // The read covers 50..249. The first call locates 0..99 and leaves a placeholder at 100..199,
  // which causes the second call at its first time count. Nothing is asked for 200 and later, as
  // that block is already located.
  EXPECT_EQ(asked, (std::vector<int>{50, 100}));
  EXPECT_TRUE(table.IsConsistent());
}

TEST_F(OnDemand, UnlocatedDataReadsMissingNotZero) {
  // Times 190..199 lie in the placeholder. Its data may exist and has just not been found, so it
  // must not look like the zeros of a known hole.
  EXPECT_EQ(Read(table, 0, 190, 20), [] {
    Samples s(10, cMissing);
    for (auto v : Ramp(2000, 10)) s.push_back(v);
    return s;
  }());
  // A handler that cannot find the data leaves it missing as well.
  int calls = 0;
  table.SetOnLoadBlockTimePos([&](TSignalTable<std::int16_t>&, std::int32_t) { ++calls; });
  EXPECT_EQ(Read(table, 0, 0, 5), Samples(5, cMissing));
  // A handler that leaves the placeholder in place is asked once and then given up on. Asking
  // again until the data turned up would never end.
  EXPECT_EQ(calls, 1);
}

// An exception from the handler must not reach the caller of the read. The full count of 7 comes
// back as missing samples, and the message goes to the debug output.
TEST_F(OnDemand, HandlerErrorGivesMissingSamplesAndADebugLine) {
  table.SetOnLoadBlockTimePos([](TSignalTable<std::int16_t>&, std::int32_t) { throw std::runtime_error("boom"); });
  TDebugCapture debug;
  TIntegerArray out;
  EXPECT_EQ(table.GetChannelBuf(out, 0, 10, 7), 7);
  EXPECT_EQ(out, TIntegerArray(7, cMissing));
  EXPECT_TRUE(debug.Contains("GetChannelBuf Exception boom"));
}

// ---- other sample tables ----

TEST(SignalTableKinds, RespirationAndElectrodeQuality) {
  TSignalItemFile file;
  const auto resp = file.Add(0, 33, 0, 0, Frames16({{5, 32766, -5}}));
  Bytes quality;
  // One byte for each of the 9 channels in every time count. Channel 8 holds 255, 254, 253 to show
  // that bytes are widened without a sign: 255 must not turn into -1.
  for (int t = 0; t < 3; ++t)
    for (int c = 0; c < 9; ++c) quality.push_back(static_cast<std::uint8_t>(c == 8 ? 255 - t : c * 10 + t));
  const auto q = file.Add(0, 39, 0, 0, quality);

  TSignalTableD respTable;
  respTable.SetChannelCount(1);
  respTable.SetDataChannelCount(1);
  respTable.SetStream(&file.Stream());
  respTable.BuildSignalTable({resp});
  // The plain table also turns the mark 32766 into 0, without any reconstruction method being set.
  EXPECT_EQ(Read(respTable, 0, 0, 3), (Samples{5, 0, -5}));

  TElQualitySignalTable qTable;
  qTable.SetChannelCount(9);
  qTable.SetDataChannelCount(9);
  qTable.SetStream(&file.Stream());
  qTable.BuildSignalTable({q});
  EXPECT_EQ(qTable.FinishTimeCount(), 2);
  EXPECT_EQ(Read(qTable, 3, 0, 3), (Samples{30, 31, 32}));
  EXPECT_EQ(Read(qTable, 8, 0, 3), (Samples{255, 254, 253}));
  // A cue of 10240 bytes gives no time length at all, although 9 bytes for each time count would
  // make 1137.
  EXPECT_EQ(qTable.GetTimeLength(Cue(0, 0, 1, 10240)), 0);
}

// ---- event tables ----

Bytes BeatEntries(const std::vector<std::pair<int, int>>& aEntries) {
  Bytes b(aEntries.size() * 6);
  for (std::size_t i = 0; i < aEntries.size(); ++i) {
    PutLE<std::int32_t>(b.data() + 6 * i, aEntries[i].first);
    PutLE<std::uint16_t>(b.data() + 6 * i + 4, static_cast<std::uint16_t>(aEntries[i].second));
  }
  return b;
}

Bytes U16(const std::vector<int>& aValues) {
  Bytes b(aValues.size() * 2);
  for (std::size_t i = 0; i < aValues.size(); ++i) PutLE<std::uint16_t>(b.data() + 2 * i, static_cast<std::uint16_t>(aValues[i]));
  return b;
}

class Beats : public testing::Test {
 protected:
  // The table is left unbuilt, because some tests index all cues at once and another adds them one
  // at a time. The first cue is 451 long so that its last beat, at 1000 + 450, still falls inside
  // 1000..1450; the second follows directly at 1451.
  void SetUp() override {
    cues.push_back(file.Add(0, 41, 1000, 451, BeatEntries({{0, 60}, {200, 61}, {450, 62}})));
    cues.push_back(file.Add(0, 41, 1451, 100, BeatEntries({{49, 70}})));
    table.SetChannelCount(1);
    table.SetDataChannelCount(1);
    table.SetStream(&file.Stream());
  }
  // The extra element behind the capacity keeps {-1, -1}, so each call also checks that the table
  // stays within the capacity it was given.
  std::vector<TBeat> Get(int aStart, int aLength, int aCapacity) {
    std::vector<TBeat> buf(static_cast<std::size_t>(aCapacity) + 1, TBeat{-1, -1});
    const int n = table.GetChannelBuf(0, aStart, aLength, buf.data(), aCapacity);
    EXPECT_EQ(buf[static_cast<std::size_t>(aCapacity)], (TBeat{-1, -1}));
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  TBeatTable table;
};

// Event reads include the end of the window: start 1000 and length 450 still return the beat at
// 1450. Unlike sample reads, they return just the events found and never fill up time without
// data.
TEST_F(Beats, EventReads) {
  table.BuildSignalTable(cues);
  struct Case {
    const char* name;
    int start, length, capacity;
    std::vector<TBeat> expected;
  };
  const std::vector<Case> cases = {
      {"whole item, end included", 1000, 450, 10, {{1000, 60}, {1200, 61}, {1450, 62}}},
      {"start excludes the first", 1001, 449, 10, {{1200, 61}, {1450, 62}}},
      {"across items", 1100, 1000, 10, {{1200, 61}, {1450, 62}, {1500, 70}}},
      {"capacity honoured", 0, 5000, 2, {{1000, 60}, {1200, 61}}},
      {"before the index", -500, 1600, 10, {{1000, 60}}},
      {"past the index", 3000, 100, 10, {}},
      {"zero capacity", 0, 5000, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Get(c.start, c.length, c.capacity);
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected);
  }
}

TEST_F(Beats, OversizedItemMarksItsBlockCorrupt) {
  std::vector<std::pair<int, int>> many;
  // 1026 entries of 6 bytes are 6156 bytes. Their times go up to 2050, within the cue length of
  // 2100, so it is the size alone that makes the item unacceptable.
  for (int i = 0; i < 1026; ++i) many.push_back({i * 2, 80});
  const auto big = file.Add(1, 41, 2000, 2100, BeatEntries(many));
  ASSERT_GT(big.DataSize, TBeatTable::cMaxItemSize);
  cues.push_back(big);
  table.BuildSignalTable(cues);
  TDebugCapture debug;
  // The window 1400..3400 reaches into the oversized item. Its beats are left out as a whole, not
  // cut to the limit, and the good items before it are still returned.
  const auto got = Get(1400, 2000, 100);
  EXPECT_TRUE(got == (std::vector<TBeat>{{1450, 62}, {1500, 70}}));
  EXPECT_TRUE(debug.Contains("beat item of 6156 bytes"));
  EXPECT_TRUE(table.SearchBlockByTimeCount(2000)->Corrupt());
}

TEST_F(Beats, LoadedOnDemand) {
  table.UpdateSignalTable({cues[1]}, 5);  // the later item only, as if read from data block 5
  // Locating block 2 leaves 0..999 as a placeholder for blocks 0 and 1. The read starts there,
  // finds nothing, and must still go on to the beats from 1000.
  table.SetOnLoadBlockTimePos([&](TSignalTable<TBeat>& aTable, std::int32_t) { aTable.UpdateSignalTable({cues[0]}, 2); });
  const auto got = Get(0, 2000, 10);
  EXPECT_TRUE(got == (std::vector<TBeat>{{1000, 60}, {1200, 61}, {1450, 62}, {1500, 70}}));
}

// An index whose positions point at other items (data blocks moved after it was written): each
// block finds an item of another time at its position and reads as missing, never as the other
// item's bytes; the same for an event table.
TEST(SignalTableReads, CuePointingAtAnotherItemReadsMissing) {
  TSignalItemFile file;
  auto a = file.Add(0, 32, 0, 500, Frames16({Ramp(0, 500)}));
  auto b = file.Add(1, 32, 500, 500, Frames16({Ramp(1000, 500)}));
  // Times stay right and positions are exchanged, so each cue leads to a well-formed item of the
  // wrong time. Comparing the start time stored in the item with the cue is what tells them apart.
  std::swap(a.CuePosition, b.CuePosition);
  TEcgSignalTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetOutOfSignal(cMissing);
  table.SetStream(&file.Stream());
  table.BuildSignalTable({a, b});
  TDebugCapture debug;
  // The read spans both blocks, so it shows that each of them is refused on its own.
  EXPECT_EQ(Read(table, 0, 495, 10), Samples(10, cMissing));
  EXPECT_TRUE(debug.Contains("the item at its file position starts at 500"));

  auto first = file.Add(2, 41, 1000, 451, BeatEntries({{0, 60}, {450, 62}}));
  auto second = file.Add(2, 41, 2000, 1, BeatEntries({{0, 70}}));
  std::swap(first.CuePosition, second.CuePosition);
  TBeatTable beats;
  beats.SetChannelCount(1);
  beats.SetDataChannelCount(1);
  beats.SetStream(&file.Stream());
  beats.BuildSignalTable({first, second});
  std::vector<TBeat> got(10);
  EXPECT_EQ(beats.GetChannelBuf(0, 0, 5000, got.data(), 10), 0);
}

// Button entries are bare 16 bit times relative to the item's start, so {0, 2} in the item at 10
// gives 10 and 12. The event at 50 lies exactly on the end of the window 0..50 and is included.
TEST(ButtonTable, EventsAndOversizedItems) {
  TSignalItemFile file;
  const auto a = file.Add(0, 38, 10, 0, U16({0, 2}));
  const auto b = file.Add(0, 38, 50, 0, U16({0}));
  const auto big = file.Add(0, 38, 80, 0, U16(std::vector<int>(1029, 0)));
  TButtonTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetStream(&file.Stream());
  table.BuildSignalTable({a, b, big});
  std::vector<std::int32_t> buf(10, -1);
  EXPECT_EQ(table.GetChannelBuf(0, 0, 50, buf.data(), 10), 3);
  EXPECT_EQ(std::vector<std::int32_t>(buf.begin(), buf.begin() + 3), (std::vector<std::int32_t>{10, 12, 50}));
  EXPECT_EQ(table.GetChannelBuf(0, 0, 50, buf.data(), 1), 1);
  TDebugCapture debug;
  // The oversized item of 1029 entries (2058 bytes) is skipped when it is loaded. The reads before
  // did not touch it, because their window ends at 50.
  EXPECT_EQ(table.GetChannelBuf(0, 80, 100, buf.data(), 10), 0);
  EXPECT_TRUE(debug.Contains("button item of 2058 bytes"));
}

// ---- the decoded-block cache ----

struct FakeBlock {
  std::int32_t start;
  std::int32_t StartTimeCount() const { return start; }
};

// Positions 0, 4 and 8 make the distances easy to check. From 4 they are 4, 0 and 4, a tie; from 5
// they are 5, 1 and 3; from 2 they are 2, 2 and 6, so the last block goes.
TEST(BlockCache, FarthestVictimAndTies) {
  std::vector<FakeBlock> blocks = {{0}, {4}, {8}};
  TBlockCache<FakeBlock> cache(3);
  const auto pos = [](FakeBlock* b) { return b->start; };
  cache.Add(&blocks[0]);
  cache.Add(&blocks[1]);
  EXPECT_EQ(cache.Victim(4, pos), nullptr);  // room left
  cache.Add(&blocks[2]);
  EXPECT_EQ(cache.Victim(4, pos), &blocks[0]);   // tie: the earlier one
  EXPECT_EQ(cache.Victim(5, pos), &blocks[0]);
  EXPECT_EQ(cache.Victim(2, pos), &blocks[2]);
  EXPECT_EQ(cache.Victim(100, pos), &blocks[0]);
  cache.Remove(&blocks[0]);
  // Just one of three blocks is gone after five Victim calls: Victim names a candidate and leaves
  // its removal to the caller.
  EXPECT_EQ(cache.Count(), 2u);
}

TEST(BlockCache, LoadingThe1001stBlockUnloadsTheFarthest) {
  TSignalItemFile file;
  std::vector<TCuePoint> cues;
  // One item for each time count, so the block index equals the time. The value equals it too,
  // which shows that a reloaded block holds the right data.
  for (int t = 0; t < 1100; ++t) cues.push_back(file.Add(0, 32, t, 1, Frames16({{static_cast<std::int16_t>(t)}})));
  TEcgSignalTable table;
  table.SetChannelCount(1);
  table.SetDataChannelCount(1);
  table.SetStream(&file.Stream());
  table.BuildSignalTable(cues);
  ASSERT_EQ(table.BlockCount(), 1100);
  // Starts at 1 to leave block 0 unloaded. These 1000 blocks fill the cache exactly, so the next
  // read has to push one out.
  for (int t = 1; t <= 1000; ++t) ASSERT_EQ(Read(table, 0, t, 1), Samples{static_cast<std::int16_t>(t)});
  EXPECT_EQ(table.LoadedBlockCount(), 1000);

  // Lists the indexes in rising order, so front and back are the lowest and the highest loaded
  // block.
  const auto loaded = [&] {
    std::vector<int> l;
    for (int i = 0; i < table.BlockCount(); ++i)
      if (table.Blocks(i)->Loaded()) l.push_back(i);
    return l;
  };
  EXPECT_EQ(Read(table, 0, 0, 1), Samples{0});
  auto l = loaded();
  EXPECT_EQ(l.size(), 1000u);
  EXPECT_EQ(l.front(), 0);
  EXPECT_EQ(l.back(), 999);  // block 1000 was the farthest from block 0

  EXPECT_EQ(Read(table, 0, 1050, 1), Samples{1050});
  l = loaded();
  EXPECT_EQ(l.size(), 1000u);
  EXPECT_EQ(l.front(), 1);  // now block 0 was the farthest
  EXPECT_EQ(l.back(), 1050);
}

}  // namespace
}  // namespace vl
