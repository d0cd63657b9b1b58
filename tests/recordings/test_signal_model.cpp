// The signal model's own behaviour: base operations, unit conversions, the electrode map and
// the per-lead electrode-quality flags.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/ElectrodeMap.h"

using namespace vl;

namespace {

// A recording with settable getters whose quality channels are served from a table.
class FakeSignal : public TEcgSignal {
 public:
  // The tests change these fields between calls and the getters return them directly, so one
  // object can serve a whole table of cases.
  std::int32_t freq = 250;
  float mv = 200.0f;
  TEcgLeadSystem leads = TEcgLeadSystem::esBipolar;
  std::int32_t cable = 0;
  std::map<std::int32_t, TIntegerArray> quality;
  // Records which channels were asked for and in what order, so a test can prove that no unneeded
  // channel was read.
  std::vector<std::int32_t> qualityReads;

  std::int32_t EcgChannelCount() const override { return 12; }
  std::int32_t EcgStartTime() const override { return 0; }
  std::int32_t EcgLength() const override { return 1000; }
  float OneMillivoltValue() const override { return mv; }
  std::int32_t EcgMeasFreq() const override { return freq; }
  TEcgLeadSystem EcgLeadSystem() const override { return leads; }
  bool RespEnable() const override { return false; }
  bool Flip() const override { return false; }
  std::int32_t CableCode() const override { return cable; }
  // The range arguments are ignored and the stored array is returned whole. This lets a test serve
  // data shorter or longer than what was asked for.
  TIntegerArray GetElQualityChannelBuf(std::int32_t aChannel, std::int32_t, std::int32_t) override {
    qualityReads.push_back(aChannel);
    // find is used because indexing the map would insert an empty entry for each unknown channel.
    auto it = quality.find(aChannel);
    return it == quality.end() ? TIntegerArray{} : it->second;
  }
};

// Only the abstract getters; every buffer read keeps the base behaviour.
class BareSignal : public FakeSignal {
 public:
  // FakeSignal replaces this method with its table, so the call names the base class to reach the
  // base behaviour again. CableCode below does the same.
  TIntegerArray GetElQualityChannelBuf(std::int32_t a, std::int32_t b, std::int32_t c) override {
    return TEcgSignal::GetElQualityChannelBuf(a, b, c);
  }
  std::int32_t CableCode() const override { return TEcgSignal::CableCode(); }
};

}  // namespace

TEST(EcgSignal, BaseOperationsReturnEmpty) {
  BareSignal s;
  EXPECT_EQ(s.CableCode(), 0);
  EXPECT_TRUE(s.GetEcgChannelBuf(0, 0, 10).empty());
  EXPECT_TRUE(s.GetRespChannelBuf(0, 10).empty());
  EXPECT_TRUE(s.GetBatteryChannelBuf(0, 10).empty());
  EXPECT_TRUE(s.GetButtonChannelBuf(0, 10).empty());
  EXPECT_TRUE(s.GetBeatChannelBuf(0, 10).empty());
  EXPECT_TRUE(s.GetElQualityChannelBuf(0, 0, 10).empty());
  // No quality data at all: every flag stays False, one per requested sample.
  EXPECT_EQ(s.GetElQualityChannelBufByEcgChannel(0, 0, 4), TBooleanArray(4, false));
  // A negative count must give an empty array and not reach the array size, where it would turn
  // into a huge unsigned number.
  EXPECT_TRUE(s.GetElQualityChannelBufByEcgChannel(0, 0, -1).empty());
}

TEST(EcgSignal, BeatRecord) {
  const TBeat b = TBeat::Create(1234, 72);
  EXPECT_EQ(b.Time, 1234);
  EXPECT_EQ(b.Hr, 72);
  EXPECT_EQ(sizeof(TBeat), 8u);
}

TEST(EcgSignal, UnitConversionsRoundHalfToEven) {
  struct Case {
    std::int32_t freq, ms, toCount, count, toMs;
  };
  // In the row for a day, 86400000 * 250 is 21600000000, which does not fit in 32 bits although
  // the input and the result do, so the intermediate value must be wider. The negative row shows
  // that the sign is kept.
  const Case cases[] = {
      {250, 1000, 250, 1, 4},
      {250, 2, 0, 250, 1000},      // 0.5 -> 0
      {250, 6, 2, 3, 12},          // 1.5 -> 2
      {500, 1, 0, 7, 14},          // 0.5 -> 0
      {500, 3, 2, 1, 2},           // 1.5 -> 2
      {400, 5, 2, 1, 2},           // 2.0; 2.5 ms -> 2
      {400, 15, 6, 3, 8},          // 7.5 ms -> 8
      {1000, -3, -3, -7, -7},
      {250, 86400000, 21600000, 21600000, 86400000},  // a day
  };
  FakeSignal s;
  for (const auto& c : cases) {
    s.freq = c.freq;
    EXPECT_EQ(s.Convert_msToTimeCount(c.ms), c.toCount) << c.freq << " Hz, " << c.ms << " ms";
    EXPECT_EQ(s.ConvertTimeCountToMS(c.count), c.toMs) << c.freq << " Hz, count " << c.count;
  }
}

TEST(EcgSignal, ConversionsWithoutSamplingRateGiveZero) {
  FakeSignal s;
  s.freq = 0;
  EXPECT_EQ(s.Convert_msToTimeCount(1000), 0);
  // Count to milliseconds divides by the sampling rate, so a rate of zero needs its own answer.
  EXPECT_EQ(s.ConvertTimeCountToMS(250), 0);
}

TEST(EcgSignal, CodeToMillivolt) {
  FakeSignal s;
  s.mv = 200.0f;
  // The code is divided by the number of codes per millivolt: 300 / 200 is 1.5, and the sign
  // passes through.
  EXPECT_FLOAT_EQ(s.ConvertCodeTo_mV(5, 300), 1.5f);
  EXPECT_FLOAT_EQ(s.ConvertCodeTo_mV(0, -100), -0.5f);
}

TEST(ElectrodeMap, ChannelsOfEachLead) {
  using V = std::vector<std::int32_t>;
  const auto mono = TEcgLeadSystem::esMonopolar;
  const auto bi = TEcgLeadSystem::esBipolar;
  struct Case {
    TEcgLeadSystem leads;
    std::int32_t cable, channel;
    V expected;
  };
  // Monopolar leads from channel 6 to 11 use 0, 1, 2 and the channel number minus 3, so channel 11
  // adds 8. For bipolar leads the cable code matters too: channel 1 gives 1 and 3 with cable 22,
  // but 0 and 3 with cable 21. Channels outside the map give an empty list.
  const Case cases[] = {
      {mono, 0, 0, {0, 1}},        {mono, 0, 1, {1, 2}},        {mono, 0, 2, {0, 1, 2}},
      {mono, 22, 5, {0, 1, 2}},    {mono, 0, 6, {0, 1, 2, 3}},  {mono, 0, 7, {0, 1, 2, 4}},
      {mono, 0, 8, {0, 1, 2, 5}},  {mono, 0, 9, {0, 1, 2, 6}},  {mono, 0, 10, {0, 1, 2, 7}},
      {mono, 0, 11, {0, 1, 2, 8}}, {mono, 0, 12, {}},           {mono, 0, -1, {}},
      {bi, 22, 0, {1, 2}},         {bi, 22, 1, {1, 3}},         {bi, 23, 2, {0, 1}},
      {bi, 23, 3, {}},             {bi, 0, 0, {1, 2}},          {bi, 21, 1, {0, 3}},
      {bi, 24, 2, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ElQualityChannelsOfEcgChannel(c.leads, c.cable, c.channel), c.expected)
        << int(c.leads) << " cable " << c.cable << " channel " << c.channel;
}

// A sample of a lead is flagged when at least one of the lead's electrode channels is bad at that
// sample.
TEST(EcgSignal, QualityFlagsPerLead) {
  FakeSignal s;
  // Channel 1 bad at 1, channel 2 bad at 3 and 32767 (no data) at 0, channel 3 bad at 2 but short.
  s.quality[0] = {0, 0, 0, 0, 0};
  // The 5 flags its sample but the -1 does not, so a nonzero value is not enough: it has to be
  // positive.
  s.quality[1] = {0, 5, 0, 0, -1};
  s.quality[2] = {32767, 0, 0, 1, 0};
  // Three samples against five requested: the missing tail adds no flags, and sample 2 still
  // counts.
  s.quality[3] = {0, 0, 9};
  struct Case {
    TEcgLeadSystem leads;
    std::int32_t cable, channel;
    TBooleanArray expected;
    std::vector<std::int32_t> reads;
  };
  const auto F = false;
  const auto T = true;
  // The first row joins channels 1 and 2, so samples 1 and 3 are flagged. The third row maps to no
  // channels, so nothing is read and the result is still five false flags.
  const Case cases[] = {
      {TEcgLeadSystem::esBipolar, 0, 0, {F, T, F, T, F}, {1, 2}},
      {TEcgLeadSystem::esBipolar, 0, 1, {F, F, T, F, F}, {0, 3}},
      {TEcgLeadSystem::esBipolar, 0, 2, {F, F, F, F, F}, {}},
      {TEcgLeadSystem::esBipolar, 22, 2, {F, T, F, F, F}, {0, 1}},
      {TEcgLeadSystem::esMonopolar, 0, 3, {F, T, F, T, F}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    s.leads = c.leads;
    s.cable = c.cable;
    // The log grows over calls, so it is emptied before each case to compare the reads of that
    // case alone.
    s.qualityReads.clear();
    EXPECT_EQ(s.GetElQualityChannelBufByEcgChannel(c.channel, 0, 5), c.expected) << c.channel;
    EXPECT_EQ(s.qualityReads, c.reads) << c.channel;
  }
  // A longer quality array than asked never grows the result.
  s.leads = TEcgLeadSystem::esBipolar;
  s.cable = 0;
  // The stored arrays have five samples, but two were asked for, so the flag at sample 3 must be
  // neither written nor returned.
  EXPECT_EQ(s.GetElQualityChannelBufByEcgChannel(0, 0, 2), (TBooleanArray{F, T}));
}
