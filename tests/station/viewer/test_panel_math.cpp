// Arithmetic of the signal-view panels and the display palette, without a display: value steps,
// menu items, view modes and pages, measuring mode, the arrow row, palette kinds and the time
// texts with their rounding.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "station/viewer/ImgPanel.h"
#include "station/viewer/Palette.h"
#include "station/viewer/PanelMath.h"

using namespace vl;

namespace {

// The table fixes the factor as 2^(step - 1): step -1 gives 2^-2 = 0.25, step 1 gives 1, step 3
// gives 4. Only the whole steps -1 to 3 have a menu item, at index step + 1; the rest report -1.
TEST(PanelMath, StepsAndFactors) {
  struct Case {
    double Step, Factor;
    int MenuItem;
  } cases[] = {
      {-1, 0.25, 0}, {0, 0.5, 1}, {1, 1, 2}, {2, 2, 3}, {3, 4, 4}, {4, 8, -1}, {5, 16, -1}, {1.5, std::sqrt(2.0), -1},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(StepFactor(c.Step), c.Factor) << c.Step;
    EXPECT_EQ(MenuItemOfStep(c.Step), c.MenuItem) << c.Step;
    // The way back is log2(factor) + 1, so 0.25 returns to -2 + 1 = -1. The result is optional,
    // and the table holds only positive finite factors, so it can be dereferenced here.
    EXPECT_DOUBLE_EQ(*FactorStep(c.Factor), c.Step) << c.Step;
  }
  EXPECT_DOUBLE_EQ(StepFactor(12), 1);  // above 11 counts as 1
  EXPECT_DOUBLE_EQ(StepFactor(11), 1024);
  EXPECT_EQ(MenuItemOfStep(-2), -1);
  // NaN fails every ordered comparison, so it needs a case of its own beside the plain
  // out-of-range step above.
  EXPECT_EQ(MenuItemOfStep(std::numeric_limits<double>::quiet_NaN()), -1);
}

// None of these has a finite logarithm, so the answer is an empty optional and not some step that
// a panel would then take over.
TEST(PanelMath, FactorOfZeroOrLessIsRefused) {
  for (double f : {0.0, -1.0, -0.25, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(FactorStep(f).has_value()) << f;
}

TEST(PanelMath, PlusAndMinusStayWithinTheLimits) {
  struct Case {
    double From;
    bool Up;
    std::optional<int> To;
  } cases[] = {
      {3, true, 4}, {4, true, 5}, {5, true, std::nullopt}, {-1, false, std::nullopt}, {0, false, -1}, {1.4, true, 2},
      {1.6, false, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(SteppedValue(c.From, c.Up), c.To) << c.From << (c.Up ? " +" : " -");
}

// Seven channels in evmSix share one page, while eight fall back to six per page and need two.
// With four channels evmSix stays, and its visible count of 6 exceeds the channels present.
TEST(PanelMath, ModesPagesAndMenuItemsByChannelCount) {
  struct Case {
    TEcgViewMode Asked;
    int Count;
    TEcgViewMode Mode;
    int Visible, Pages;
  } cases[] = {
      {evmSix, 7, evmSix, 7, 1},   {evmSix, 12, evmSix, 6, 2},   {evmAll, 3, evmThree, 3, 1}, {evmAll, 12, evmAll, 12, 1},
      {evmThree, 12, evmThree, 3, 4}, {evmOne, 12, evmOne, 1, 12}, {evmAll, 8, evmAll, 8, 1},   {evmSix, 8, evmSix, 6, 2},
      {evmAll, 1, evmOne, 1, 1},   {evmAll, 0, evmOne, 1, 0},     {evmSix, 4, evmSix, 6, 1},   {evmThree, 2, evmThree, 3, 1},
  };
  for (const Case& c : cases) {
    // The visible count and the pages follow from the allowed mode, not the asked one: evmAll with
    // 3 channels becomes evmThree first, which gives 3 visible and 1 page.
    const TEcgViewMode m = AllowedMode(c.Asked, c.Count);
    EXPECT_EQ(m, c.Mode) << c.Count;
    EXPECT_EQ(VisibleChannelCount(m, c.Count), c.Visible) << c.Count;
    EXPECT_EQ(ViewPages(c.Count, VisibleChannelCount(m, c.Count)), c.Pages) << c.Count;
  }
  EXPECT_EQ(ViewPages(5, 0), 1);
  const auto three = VisibleModeItems(3);
  EXPECT_FALSE(three[evmAll]);
  EXPECT_FALSE(three[evmSix]);
  EXPECT_TRUE(three[evmThree]);
  EXPECT_TRUE(three[evmOne]);
  // With no channels even evmOne is not offered, although AllowedMode still falls back to it.
  const auto none = VisibleModeItems(0);
  EXPECT_FALSE(none[evmOne]);
}

TEST(PanelMath, PagesWrap) {
  EXPECT_EQ(NextPage(1, 2), 0);
  EXPECT_EQ(NextPage(0, 2), 1);
  EXPECT_EQ(PrevPage(0, 4), 3);
  // A page count of 0 must give page 0; a plain modulo would divide by zero.
  EXPECT_EQ(PrevPage(0, 0), 0);
  EXPECT_EQ(NextPage(0, 0), 0);
}

TEST(PanelMath, MeasureModeAndArrowRow) {
  EXPECT_EQ(MeasureModeOf(true, false), 3);
  EXPECT_EQ(MeasureModeOf(false, true), 2);
  EXPECT_EQ(MeasureModeOf(false, false), 0);
  // The gap of 2 also stands at both ends: the first button starts at 100 + 2, each next one 22 +
  // 2 further, and the width is 4 x 22 + 5 x 2 = 98.
  const TArrowRow row = ArrowRowLayout(100, 2, {22, 22, 22, 22});
  EXPECT_EQ(row.Lefts, (std::array<int, 4>{102, 126, 150, 174}));
  EXPECT_EQ(row.Width, 98);
  EXPECT_EQ(PanelExImageOrigin(12, 40), QPoint(-2, 12));
}

TEST(Palette, KindsInBothPalettes) {
  struct Case {
    int Kind;
    TColor Light, Dark;
  } cases[] = {
      {0, 0, 0},         {1, 0xABEAFE, 0xF0B0B0}, {2, 0x970000, 0xCDF4FE}, {3, 0xEEFCFF, 0x900000}, {4, 0xEEFCFF, 0x900000},
      {5, 0x92D2FE, 0xF03000}, {6, 0x92D2FE, 0xA45200}, {7, 0, 0xC0C0C0}, {8, 0xF5F5F5, 0xCCC4C4}, {9, 0, 0},
      {-1, 0, 0},
  };
  // PaletteColor reads this global at each call, so the old value is put back for the tests that
  // run later in the same process.
  const bool saved = LightPalette;
  for (const Case& c : cases) {
    LightPalette = true;
    EXPECT_EQ(PaletteColor(c.Kind), c.Light) << c.Kind;
    LightPalette = false;
    EXPECT_EQ(PaletteColor(c.Kind), c.Dark) << c.Kind;
  }
  LightPalette = saved;
  // 0x00BBGGRR: the trace pen 0x970000 is a dark blue.
  EXPECT_EQ(ToQColor(0x970000), QColor(0, 0, 0x97));
}

// Up to 600 ms the second stays, from 601 ms it goes up and carries on: 23:59:59.700 becomes
// 00:00:00. Level 0 shows hours and 1 adds minutes, while -1 shows seconds and -2 minutes with
// seconds; the levels further out show all three fields.
TEST(Palette, TimeTextsRoundAboveSixHundredMilliseconds) {
  struct Case {
    int Level, H, M, S, Ms;
    const char* Want;
  } cases[] = {
      {2, 23, 59, 59, 700, "00:00:00"}, {2, 10, 15, 30, 600, "10:15:30"}, {-2, 10, 15, 30, 601, "15:31"},
      {0, 9, 5, 0, 0, "09"},            {1, 9, 5, 0, 0, "09:05"},         {3, 9, 5, 7, 0, "09:05:07"},
      {-1, 9, 5, 59, 900, "00"},        {-3, 9, 59, 59, 601, "10:00:00"}, {-5, 1, 2, 3, 0, "01:02:03"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatTimeLevel(c.Level, EncodeTime(c.H, c.M, c.S, c.Ms)).toStdString(), c.Want)
        << c.Level << " " << c.H << ":" << c.M << ":" << c.S << "." << c.Ms;
  // The date part does not matter.
  EXPECT_EQ(FormatTimeLevel(2, EncodeDate(2026, 3, 1) + EncodeTime(10, 17, 23, 400)).toStdString(), "10:17:23");
}

}  // namespace
