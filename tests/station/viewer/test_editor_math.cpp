// The signal editor's mapping and step rules and its trace builder, without a display.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "station/viewer/EditorMath.h"

using namespace vl;

namespace {

TEST(EditorMath, SpeedAndAmplitudeMapping) {
  struct Case {
    double Step;
    int LineTimeLength;
  } speeds[] = {{-1, 4000}, {0, 2000}, {1, 1000}, {2, 500}, {3, 250}, {4, 125}, {5, 62}};  // 62.5 rounds to even
  for (const Case& c : speeds) EXPECT_EQ(LineTimeLengthOfStep(c.Step), c.LineTimeLength) << c.Step;
  EXPECT_NEAR(PixelsPerSample(500, 1000), 0.17857, 1e-5);
  EXPECT_NEAR(PixelsPerSample(500, 500), 2 * 0.178571428, 1e-6);
  EXPECT_EQ(PixelsPerSample(0, 1000), 1);
  EXPECT_EQ(LineLengthInTimeCount(1000, 500, 1000), 5600);  // 11.2 s
  EXPECT_EQ(LineLengthInTimeCount(1920, 1000, 1000), 21504);
  EXPECT_EQ(LineLengthInTimeCount(0, 500, 1000), 0);
  // 1 mV at 10 mm/mV and 200 units per millivolt: 35 pixels after truncation.
  const auto k = PixelsPerUnit(1, 200);
  ASSERT_TRUE(k);
  EXPECT_NEAR(*k, 0.17857, 1e-5);
  EXPECT_EQ(std::trunc(200 * *k), 35);
  EXPECT_EQ(std::trunc(200 * *PixelsPerUnit(2, 200)), 71);
  for (double mv : {0.0, -200.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(PixelsPerUnit(1, mv)) << mv;
  EXPECT_EQ(MmToPixels(10), 36);
  EXPECT_EQ(MmToPixels(1), 4);
}

TEST(EditorMath, PageChannelsByLeadSystem) {
  const Tvl12Channels first6 = (1u << 6) - 1;
  struct Case {
    const char* What;
    TEcgLeadSystem Leads;
    int Count;
    bool Resp;
    int Visible, Page;
    Tvl12Channels Want;
  } cases[] = {
      {"12 monopolar, all", TEcgLeadSystem::esMonopolar, 12, false, 12, 0, cStandardLeads},
      {"12 monopolar, six, page 2", TEcgLeadSystem::esMonopolar, 12, false, 6, 1, first6 << 6},
      {"7 monopolar, 7 per page", TEcgLeadSystem::esMonopolar, 7, false, 7, 0, (1u << 7) - 1},
      {"3 bipolar", TEcgLeadSystem::esBipolar, 3, false, 3, 0, 7u << 12},
      {"3 bipolar, one, page 3", TEcgLeadSystem::esBipolar, 3, false, 1, 2, 1u << ch3},
      {"3 bipolar with respiration", TEcgLeadSystem::esBipolar, 3, true, 3, 0, (7u << 12) | ChannelBit(chResp)},
      {"past the last page", TEcgLeadSystem::esMonopolar, 12, false, 6, 2, 0},
      {"bipolar past the labels", TEcgLeadSystem::esBipolar, 16, false, 16, 0, ((1u << 15) - 1) << 12},
  };
  for (const Case& c : cases) EXPECT_EQ(PageChannels(c.Leads, c.Count, c.Resp, c.Visible, c.Page), c.Want) << c.What;
  EXPECT_EQ(SignalChannelIndex(chII, TEcgLeadSystem::esMonopolar, 12), 1);
  EXPECT_EQ(SignalChannelIndex(ch2, TEcgLeadSystem::esBipolar, 3), 1);
  EXPECT_EQ(SignalChannelIndex(chI, TEcgLeadSystem::esBipolar, 3), 0);     // below the base
  EXPECT_EQ(SignalChannelIndex(chV6, TEcgLeadSystem::esMonopolar, 3), 0);  // past the count
}

TEST(EditorMath, MarkerWheelDragAndArrowSteps) {
  EXPECT_EQ(ClampMarker(-100, false), 0);
  EXPECT_EQ(ClampMarker(-100, true), -100);
  EXPECT_EQ(ClampMarker(5, false), 5);
  EXPECT_EQ(WheelTarget(10000, 5600, true), 12800);
  EXPECT_EQ(WheelTarget(10000, 5601, false), 7200);
  EXPECT_EQ(DragTarget(10000, 5600, 100, 1000), 9440);  // dragging right goes back
  EXPECT_EQ(DragTarget(10000, 5600, -100, 1000), 10560);
  EXPECT_EQ(DragTarget(100, 5600, 500, 1000), 0);
  EXPECT_EQ(DragTarget(100, 5600, 500, 0), 100);  // no width: no move
  EXPECT_EQ(ArrowStep(true, 5600, 500), 5600);
  EXPECT_EQ(ArrowStep(false, 5600, 500), 500);
  // 24 hours at 1000 Hz: positions beyond 32 bits stay exact.
  EXPECT_EQ(WheelTarget(std::int64_t{86400} * 1000 * 30, 21504, true), std::int64_t{2592000000} + 10752);
}

TEST(EditorMath, GridPattern) {
  const auto dots = GridDotPositions(40);
  EXPECT_EQ(dots, (std::vector<int>{4, 7, 11, 14, 21, 25, 29, 32, 39}));  // 1..4, 6..9, 11 mm; 5 and 10 are lines
  const auto lines = GridLinePositions(80);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (TGridLine{0, true}));
  EXPECT_EQ(lines[1], (TGridLine{18, false}));
  EXPECT_EQ(lines[2], (TGridLine{36, true}));
  EXPECT_EQ(lines[4], (TGridLine{71, true}));
}

struct TPiece {
  std::vector<TPointI> Points;
  bool Faulty;
};

std::vector<TPiece> Trace(const TIntegerArray& aSamples, const TBooleanArray& aQuality, TTraceParams aP) {
  std::vector<TPiece> pieces;
  std::vector<TPointI> buffer;
  BuildTrace(aSamples, aQuality, aP, buffer, [&](const TPointI* aPts, std::size_t aCount, bool aFaulty) {
    pieces.push_back({std::vector<TPointI>(aPts, aPts + aCount), aFaulty});
  });
  return pieces;
}

TEST(EditorMath, TraceBreaksAtGapsAndFaultsAndDropsRepeats) {
  TTraceParams p;
  p.Freq = 4;
  p.PixelsPerSample = 10;
  p.PixelsPerUnit = 0.5;
  p.Baseline = 100;
  // Four samples a second; a gap in the first second, the second second faulty.
  const TIntegerArray s{10, 10, 32767, 20, 20, 20, 32766, 20, 40, 40};
  const TBooleanArray q{false, true, false};
  auto pieces = Trace(s, q, p);
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0].Points, (std::vector<TPointI>{{0, 95}, {10, 95}}));
  EXPECT_FALSE(pieces[0].Faulty);
  EXPECT_EQ(pieces[1].Points, (std::vector<TPointI>{{30, 90}}));
  EXPECT_FALSE(pieces[1].Faulty);
  // The faulty second is its own pieces, broken again by its gap.
  EXPECT_EQ(pieces[2].Points, (std::vector<TPointI>{{40, 90}, {50, 90}}));
  EXPECT_TRUE(pieces[2].Faulty);
  EXPECT_EQ(pieces[3].Points, (std::vector<TPointI>{{70, 90}}));
  EXPECT_TRUE(pieces[3].Faulty);
  EXPECT_EQ(pieces[4].Points, (std::vector<TPointI>{{80, 80}, {90, 80}}));
  EXPECT_FALSE(pieces[4].Faulty);
  // Electrode control flattens a faulty second onto the baseline (gaps included).
  p.ElCntrl = true;
  pieces = Trace(s, q, p);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[2].Points, (std::vector<TPointI>{{40, 100}, {50, 100}, {60, 100}, {70, 100}}));
  EXPECT_TRUE(pieces[2].Faulty);
  // Flip turns the deflection down; a repeat of the same point is dropped.
  p.ElCntrl = false;
  p.Flip = true;
  pieces = Trace({10, 10}, {}, TTraceParams{p});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].Points, (std::vector<TPointI>{{0, 105}, {10, 105}}));
  p.PixelsPerSample = 0.1;
  pieces = Trace({10, 10, 10, 10}, {}, p);
  EXPECT_EQ(pieces[0].Points, (std::vector<TPointI>{{0, 105}}));
}

TEST(EditorMath, TraceClampsWildValuesAndDrawsThePulse) {
  TTraceParams p;
  p.Freq = 10;
  p.PixelsPerSample = 1;
  p.PixelsPerUnit = 1e12;
  p.Baseline = 50;
  auto pieces = Trace({2000000000, -2000000000}, {}, p);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_LT(pieces[0].Points[0].Y, -1000000);  // clamped, not overflowed
  EXPECT_GT(pieces[0].Points[1].Y, 1000000);
  p.PixelsPerUnit = 1;
  p.Freq = 20;
  p.PulseAt = 0;  // 20 Hz: baseline at sample 1, 1 mV up over 2 .. 4, baseline at 5, the trace from 6
  pieces = Trace({5, 5, 5, 5, 5, 5, 5, 5}, {}, p);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].Points,
            (std::vector<TPointI>{{0, 45}, {1, 50}, {2, 15}, {3, 15}, {4, 15}, {5, 50}, {6, 45}, {7, 45}}));
}

TEST(EditorMath, TracePointsTruncateTowardZeroAndClampAtAnyScale) {
  // Deflections truncate toward zero on both sides of the baseline, and a product past the
  // coordinate limit clamps there, for scales on both sides of 2^20 pixels per unit.
  struct Case {
    std::int32_t sample;
    double perUnit;
    bool flip;
    int y;
  };
  const Case cases[] = {{3, 0.5, false, 99},
                        {-3, 0.5, false, 101},
                        {-3, 0.5, true, 99},
                        {7, -0.5, false, 103},
                        {2000000000, 1000, false, -16777216},
                        {-2000000000, 1000, false, 16777216},
                        {2000000000, 1000, true, 16777216},
                        {2000000000, 2e6, false, -16777216},
                        {-2000000000, 2e6, false, 16777216},
                        {5, 1048575.5, false, 100 - 5242877},
                        {5, 1048576.5, false, 100 - 5242882}};
  for (const Case& c : cases) {
    TTraceParams p;
    p.Freq = 10;
    p.PixelsPerSample = 1;
    p.PixelsPerUnit = c.perUnit;
    p.Baseline = 100;
    p.Flip = c.flip;
    const auto pieces = Trace({0, c.sample}, {}, p);
    ASSERT_EQ(pieces.size(), 1u);
    ASSERT_EQ(pieces[0].Points.size(), 2u);
    EXPECT_EQ(pieces[0].Points[1].Y, c.y) << c.sample << " x " << c.perUnit << (c.flip ? " flipped" : "");
  }
  // x truncates j x p; a page wider than the limit clamps there.
  struct Columns {
    double perSample;
    std::vector<int> x;
  };
  for (const Columns& c : {Columns{0.75, {0, 0, 1, 2}}, Columns{1e7, {0, 10000000, 16777216, 16777216}}}) {
    TTraceParams p;
    p.Freq = 10;
    p.PixelsPerSample = c.perSample;
    p.PixelsPerUnit = 1;
    const auto pieces = Trace({0, 1, 2, 3}, {}, p);
    ASSERT_EQ(pieces.size(), 1u);
    std::vector<int> x;
    for (const TPointI& pt : pieces[0].Points) x.push_back(pt.X);
    EXPECT_EQ(x, c.x) << c.perSample;
  }
}

TEST(EditorMath, SweepWrapsAtTheRightEdge) {
  TTraceParams p;
  p.Freq = 10;
  p.PixelsPerSample = 10;
  p.PixelsPerUnit = 0;
  p.Baseline = 5;
  p.Width = 40;
  p.Sweep = true;
  std::int64_t origin = 0;
  p.SweepOrigin = &origin;
  p.Start = 0;
  auto pieces = Trace({1, 1, 1, 1, 1, 1}, {}, p);
  // x = (10 j + 40) mod 40: 0 at j = 0 and j = 4, where the sweep starts again at the left.
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].Points, (std::vector<TPointI>{{0, 5}, {10, 5}, {20, 5}, {30, 5}}));
  EXPECT_EQ(pieces[1].Points, (std::vector<TPointI>{{0, 5}, {10, 5}}));
  EXPECT_EQ(origin, 5);  // moved when the sweep passed twice the width
}

TEST(EditorMath, BeatMarksAndTheirIntervalTexts) {
  const TBeatArray beats{{1000, 60}, {1800, 60}, {1900, 0}, {2000, 70}, {9000, 70}};
  // 500 Hz, 25 mm/s: p = 0.17857; 800 ms is about 71 pixels.
  const auto marks = BeatMarks(beats, 0, 4000, 500, PixelsPerSample(500, 1000), 0, 0, [](int) { return 20; });
  ASSERT_EQ(marks.size(), 3u);  // the beat without a rate gets no dot; 9000 ms lies past the window
  EXPECT_EQ(marks[0].X, 87);
  EXPECT_FALSE(marks[0].HasText);  // the first beat of the window never gets a text
  EXPECT_EQ(marks[1].X, 158);
  EXPECT_TRUE(marks[1].HasText);
  EXPECT_EQ(marks[1].Interval, 800);
  EXPECT_EQ(marks[1].TextX, (158 + 87 - 20) / 2);
  EXPECT_EQ(marks[2].Interval, 200);  // measured from the last beat with a dot
  EXPECT_FALSE(marks[2].HasText);     // 17 pixels: too narrow for a 20-pixel text
}

}  // namespace
