// Numbers of the trend, the time strip, the channel labels and the rulers, without a display:
// ranges and bins for 61 s, 5 min and 24 h, label and tick ladders, the first tick of a
// 10:17:23.400 start, guards against empty and tiny views, baselines and ruler readings.

#include <gtest/gtest.h>

#include "station/viewer/ChannelLayout.h"
#include "station/viewer/TimeStripMath.h"
#include "station/viewer/TrendMath.h"

using namespace vl;

namespace {

constexpr std::int64_t cDayMs = 86400000;

TEST(TrendMath, RangesAndBinsByRecordingLength) {
  struct Case {
    const char* What;
    std::int64_t Samples;
    int Freq;
    std::int64_t TimeLength, CountX, Bin;
    bool Envelope;
  } cases[] = {
      {"61 s", 61 * 250, 250, 61000, 120000, 1, false},  // two minutes; 0.3 s bins round to none: 1 ms
      {"5 min", 300 * 1000, 1000, 300000, 300000, 1000, false},
      {"24 h at 1000 Hz", cDayMs, 1000, cDayMs, cDayMs, 216000, true},
      {"under a second", 100, 1000, 100, 60000, 1, false},
      {"no rate", 5000, 0, 0, 60000, 1, false},
  };
  for (const Case& c : cases) {
    const std::int64_t tl = TrendTimeLength(c.Samples, c.Freq);
    EXPECT_EQ(tl, c.TimeLength) << c.What;
    EXPECT_EQ(TrendCountX(tl), c.CountX) << c.What;
    EXPECT_EQ(TrendBinWidth(TrendCountX(tl), 800), c.Bin) << c.What;
    EXPECT_EQ(TrendDrawsEnvelope(TrendBinWidth(TrendCountX(tl), 800)), c.Envelope) << c.What;
  }
  EXPECT_EQ(TrendBinWidth(cDayMs, 0), 1);  // no plot: no division
}

TEST(TrendMath, HeartRateRange) {
  std::vector<TBeat> beats{{1000, 70}, {2000, 80}, {3000, 0}, {4000, 2500}};
  const auto r = TrendYRange(beats);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->CountY, 105);  // 70 .. 80: high becomes 100, plus 5 %
  EXPECT_FALSE(TrendYRange({{1000, 70}, {2000, 20}, {3000, 0}}));  // one valid beat: no range
  EXPECT_FALSE(TrendYRange({}));
  const auto wide = TrendYRange({{0, 40}, {1, 180}});
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->CountY, 189);
}

TEST(TrendMath, LabelLadderAndYStep) {
  struct Case {
    std::int64_t CountX;
    int PlotWidth;
    double LabelWidth;
    std::int64_t Interval, Count;
  } cases[] = {
      {cDayMs, 762, 30, 3600, 24},  // 25 fit: 58 min rounded to the 30-minute step: hourly
      {300000, 762, 30, 60, 5},
      {120000, 762, 30, 60, 2},
      {cDayMs, 60, 30, 43200, 2},   // two fit: 720 min, step 240
  };
  for (const Case& c : cases) {
    const auto l = TrendTimeLabels(c.PlotWidth, c.LabelWidth, c.CountX, c.PlotWidth);
    ASSERT_TRUE(l) << c.CountX;
    EXPECT_EQ(l->IntervalSec, c.Interval) << c.CountX;
    EXPECT_EQ(l->Count, c.Count) << c.CountX;
  }
  EXPECT_FALSE(TrendTimeLabels(10, 30, cDayMs, 10));  // not one label fits
  EXPECT_EQ(TrendYStep(105, 150, 10), 10);            // 10 labels fit: 10 per label
  EXPECT_EQ(TrendYStep(105, 225, 10), 10);            // 15 fit: 7 per label, rounded up to a multiple of 5
  EXPECT_EQ(TrendYStep(105, 100, 10), 15);            // 7 fit: 15 per label, already a multiple
  EXPECT_FALSE(TrendYStep(105, 5, 10));               // a strip too low for a label
  EXPECT_FALSE(TrendYStep(3, 150, 10));               // a range smaller than a step
  EXPECT_FALSE(TrendYStep(105, 150, 0));
}

TEST(TrendMath, BinsKeepTheLastAndBreakOnEmpty) {
  const std::vector<TBeat> beats{{100, 60}, {900, 80}, {1500, 0}, {2100, 70}, {5100, 90}};
  const auto bins = TrendBins(beats, 1000);
  ASSERT_EQ(bins.size(), 4u);
  EXPECT_EQ(bins[0], (TMeanValue{140, 60, 80, 2, 0}));
  EXPECT_EQ(bins[1].Count, 0);  // only a beat without a rate: no value
  EXPECT_EQ(bins[2], (TMeanValue{70, 70, 70, 1, 2}));
  EXPECT_EQ(bins[3], (TMeanValue{90, 90, 90, 1, 5}));  // the last bin is drawn too
  EXPECT_TRUE(TrendBins(beats, 0).empty());
}

TEST(TrendMath, MarkerValueAndClicks) {
  const std::vector<TBeat> beats{{1000, 60}, {2000, 61}};
  EXPECT_EQ(TrendHrAt(beats, 0), 60);
  EXPECT_EQ(TrendHrAt(beats, 1001), 61);
  EXPECT_EQ(TrendHrAt(beats, 2001), 0);  // past the last beat
  EXPECT_FALSE(TrendTimeAtX(33, 38, 0.5, 300000));  // 5 px left of the plot
  EXPECT_EQ(TrendTimeAtX(38, 38, 0.5, 300000), 0);
  EXPECT_EQ(TrendTimeAtX(900, 38, 0.001, 300000), 300000);  // right of the plot: the length
  EXPECT_FALSE(TrendTimeAtX(100, 38, 0, 300000));           // no scale: inert
}

TEST(TimeStripMath, TickLadders) {
  struct Case {
    const char* What;
    int Width, Wide, Short;
    std::int64_t LengthMs;
    std::int64_t Interval, Count;
    int Level;
  } cases[] = {
      {"30 s, 15 fit", 1187, 50, 31, 30000, 2, 15, 2},
      {"30 s, 40 fit", 3062, 50, 31, 30000, 1, 30, 2},
      {"24 h, 15 then 24 fit", 1187, 50, 31, cDayMs, 3600, 24, 1},
      {"24 h, 15 then 23 fit", 1187, 50, 32, cDayMs, 7200, 12, 1},
      {"5 min", 1187, 50, 31, 300000, 30, 10, 2},
  };
  for (const Case& c : cases) {
    const auto t = StripTicks(c.Width, c.Wide, c.Short, c.LengthMs);
    ASSERT_TRUE(t) << c.What;
    EXPECT_EQ(t->IntervalSec, c.Interval) << c.What;
    EXPECT_EQ(t->Count, c.Count) << c.What;
    EXPECT_EQ(t->Level, c.Level) << c.What;
  }
  EXPECT_FALSE(StripTicks(1187, 50, 31, 999));  // shorter than a second: no ticks, no division
  EXPECT_FALSE(StripTicks(100, 50, 31, 30000));  // no label fits
}

TEST(TimeStripMath, FirstTickOnAWholeInterval) {
  // 10:17:23.400 with 10-minute ticks: the first at 10:20, 2 min 36.6 s after the margin.
  const std::int64_t msOfDay = ((10 * 60 + 17) * 60 + 23) * 1000 + 400;
  const TStripFirstTick f = StripFirstTick(msOfDay, 600, 60);
  EXPECT_EQ(f.OffsetMs, 156600);
  EXPECT_EQ(f.X, 3 + 157);  // 2.61 min at 60 px per minute
  EXPECT_EQ(StripFirstTick(36000000, 600, 60).OffsetMs, 0);
  EXPECT_TRUE(StripLabelFits(100, 40, 300));
  EXPECT_FALSE(StripLabelFits(28, 40, 300));   // closer than 5 px to the left margin
  EXPECT_FALSE(StripLabelFits(272, 40, 300));  // or to the right one
}

TEST(TimeStripMath, ScaleConversionsAndMarkerClamp) {
  // 24 hours at 1000 Hz on a 1012-pixel strip: 86,400,000 samples, 64-bit products.
  const std::int64_t range = cDayMs;
  const double ppm = StripPixelsPerMinute(1012, range, 1000);
  EXPECT_DOUBLE_EQ(ppm, 1000.0 / 1440);
  EXPECT_EQ(StripXOfPosition(range, 1000, ppm), 1003);
  EXPECT_EQ(StripXOfPosition(range / 2, 1000, ppm), 503);
  EXPECT_EQ(StripPositionOfX(503, 1000, ppm, range), range / 2);
  struct Case {
    int X;
    std::int64_t Want;
  } clamps[] = {{-50, 0}, {0, 0}, {3, 0}, {1003, range - 1}, {5000, range - 1}};
  for (const Case& c : clamps) EXPECT_EQ(StripMarkerOfX(c.X, 1000, ppm, range), c.Want) << c.X;
  // Inert: a strip of 12 px or less, no rate, an empty recording.
  EXPECT_EQ(StripPixelsPerMinute(12, range, 1000), 0);
  EXPECT_EQ(StripPositionOfX(500, 1000, 0, range), 0);
  EXPECT_EQ(StripXOfPosition(500, 0, ppm), 0);
  EXPECT_EQ(StripMarkerOfX(500, 1000, ppm, 0), 0);
  EXPECT_DOUBLE_EQ(StripPixelsPerMinute(112, 0, 1000), 100);  // no length counts as one minute
}

TEST(ChannelLayout, BaselinesAndCaptions) {
  const TLayoutRect area{0, 0, 600, 400};
  const Tvl12Channels three = ChannelBit(chI) | ChannelBit(chII) | ChannelBit(chIII);
  struct Case {
    const char* What;
    Tvl12Channels Sel;
    std::vector<std::pair<Tvl12Channel, int>> Baselines;
  } cases[] = {
      {"three leads", three, {{chI, 100}, {chII, 200}, {chIII, 300}}},
      {"three leads and respiration", three | ChannelBit(chResp), {{chI, 80}, {chII, 160}, {chIII, 240}, {chResp, 360}}},
      {"respiration and oxygen", three | ChannelBit(chResp) | ChannelBit(chSpO2),
       {{chIII, 200}, {chResp, 300}, {chSpO2, 367}}},
  };
  for (const Case& c : cases) {
    const auto places = LayoutChannelLabels(c.Sel, TvlViewMode::vmAll, area);
    for (const auto& [ch, y] : c.Baselines) {
      EXPECT_TRUE(places[ch].Visible) << c.What << " " << ChannelCaption(ch);
      EXPECT_EQ(places[ch].Baseline, y) << c.What << " " << ChannelCaption(ch);
    }
    EXPECT_FALSE(places[chV1].Visible) << c.What;
  }
  // Seven ECG channels: V1 reads "Vx".
  const Tvl12Channels seven = (Tvl12Channels{1} << 7) - 1;
  EXPECT_EQ(LayoutChannelLabels(seven, TvlViewMode::vmAll, area)[chV1].Caption, "Vx");
  EXPECT_EQ(LayoutChannelLabels(cStandardLeads, TvlViewMode::vmAll, area)[chV1].Caption, "V1");
  // The layout sheet: two columns of six at H/7 .. 6H/7.
  const auto maket = LayoutChannelLabels(cStandardLeads, TvlViewMode::vmMaket, {10, 20, 600, 700});
  EXPECT_EQ(maket[chI].Left, 10);
  EXPECT_EQ(maket[chI].Baseline, 120);
  EXPECT_EQ(maket[chaVF].Baseline, 620);
  EXPECT_EQ(maket[chV1].Left, 10 + 302 + 5);
  EXPECT_EQ(maket[chV1].Baseline, 120);
  EXPECT_EQ(maket[chV6].Left, 10 + 302 + 5);
  // Nothing selected: nothing shown.
  for (const auto& p : LayoutChannelLabels(0, TvlViewMode::vmAll, area)) EXPECT_FALSE(p.Visible);
}

TEST(ChannelLayout, RulerReadings) {
  EXPECT_DOUBLE_EQ(RulerValue(45, 11.2, false), 504);   // 45 px at 25 mm/s
  EXPECT_DOUBLE_EQ(RulerValue(36, 28, true), 1.008);    // 36 px at 10 mm/mV
  EXPECT_DOUBLE_EQ(RulerValue(36, 14, true), 0.504);    // the same ruler at 20 mm/mV
  EXPECT_DOUBLE_EQ(RulerValue(2, 1, false), 2);
}

TEST(ChannelLayout, VoltageScaleTextsNameTheGainMenusFactors) {
  const std::pair<int, const char*> cases[] = {{0, "x0.5"}, {1, "x1"},     {2, "x2"},
                                               {3, "x4"},   {-1, "x0.25"}, {1000, "x1048576"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(VoltageScaleText(code), text) << code;
}

}  // namespace
