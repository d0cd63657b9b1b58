// The rules of the station's start-up that need no window: view modes, the language menu, the
// bottom panel's heights, the weekly update check, the command line and the "Path" setting.

#include <gtest/gtest.h>

#include <filesystem>

#include "StationTestEnv.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/RegFunc.h"
#include "station/StationStart.h"

namespace vl::test {
namespace {

TEST(StationStart, ViewModesShowTheirElements) {
  struct TCase {
    TViewMode rMode;
    TViewModeVisibility rExpected;
  };
  const TCase cases[] = {
      {vmHV, {false, false, true, true, false, 46}},
      {vmStation, {true, true, false, false, true, 45}},
      {vmNrv, {false, true, false, true, false, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rMode));
    const TViewModeVisibility v = ViewModeVisibility(c.rMode);
    EXPECT_EQ(v.rServiceMenu, c.rExpected.rServiceMenu);
    EXPECT_EQ(v.rPrint, c.rExpected.rPrint);
    EXPECT_EQ(v.rImport, c.rExpected.rImport);
    EXPECT_EQ(v.rOpen, c.rExpected.rOpen);
    EXPECT_EQ(v.rInfoActions, c.rExpected.rInfoActions);
    EXPECT_EQ(v.rCaptionText, c.rExpected.rCaptionText);
  }
}

TEST(StationStart, LanguageCodesCheckTheirMenuItem) {
  const std::pair<int, int> cases[] = {{9, 0}, {19, 1}, {22, 2}, {34, -1}, {0, -1}, {-9, -1}};
  for (const auto& [code, index] : cases) EXPECT_EQ(LangMenuIndex(code), index) << code;
}

TEST(StationStart, BottomPanelHeightsFollowTheWindowHeight) {
  struct TCase {
    int rHeight, rDefault, rUp, rDown;
  };
  const TCase cases[] = {
      {800, 400, 170, 520},  // exact
      {801, 400, 170, 521},  // div 2 rounds toward zero; 200.25 - 30 and 480.6 round to nearest
      {702, 351, 146, 461},  // 145.5 rounds to the even 146
      {698, 349, 144, 459},  // 144.5 rounds to the even 144
      {100, 50, -5, 100},
      {0, 0, -30, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rHeight);
    const TBottomHeights h = BottomHeightsFor(c.rHeight);
    EXPECT_EQ(h.rDefault, c.rDefault);
    EXPECT_EQ(h.rUp, c.rUp);
    EXPECT_EQ(h.rDown, c.rDown);
  }
}

TEST(StationStart, UpdateCheckIsDueAfterExactlyAWeek) {
  const TDateTime now = EncodeDateTime({2026, 12, 17, 14, 30, 0, 0});
  const TDateTime hour = 1.0 / 24;
  struct TCase {
    const char* rWhat;
    TDateTime rLast;
    bool rDue;
  };
  const TCase cases[] = {
      {"exactly 168 hours ago", MSecsToDateTime(DateTimeToMSecs(now) - 168LL * 3600 * 1000), false},
      {"168 hours and 1 ms ago", MSecsToDateTime(DateTimeToMSecs(now) - 168LL * 3600 * 1000 - 1), true},
      {"167 hours ago", now - 167 * hour, false},
      {"a month ago", now - 30, true},
      {"never (missing value)", 0, true},
      {"in the future", now + 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUpdateCheckDue(c.rLast, now), c.rDue) << c.rWhat;
}

TEST(StationStart, UpdatedIsTheFirstArgumentInAnyCase) {
  struct TCase {
    QStringList rArgs;
    bool rUpdated;
  };
  const TCase cases[] = {
      {{"Velstrand", "/updated"}, true},          {{"Velstrand", "/UPDATED"}, true},
      {{"Velstrand", "/Updated", "x"}, true},     {{"Velstrand"}, false},
      {{"Velstrand", "x", "/updated"}, false},    {{"Velstrand", "/updated2"}, false},
      {{"Velstrand", "updated"}, false},          {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUpdatedArgument(c.rArgs), c.rUpdated) << c.rArgs.join(' ').toStdString();
}

TEST(StationStart, PathIsReadWithoutCreatingAnything) {
  TStationTestEnv env;
  // Nothing stored: the data path of an empty Path, and no key or store file appears.
  EXPECT_EQ(GetProgramDataPath(), "/DATA/");
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, cStationRegKey));
  EXPECT_FALSE(KeyExist(HKEY_LOCAL_MACHINE, cStationRegKey));
  EXPECT_FALSE(std::filesystem::exists(env.Home().File("registry")) &&
               !std::filesystem::is_empty(env.Home().File("registry")));
  // The user's value serves when the machine key cannot be written.
  ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"Path", u"/srv/velstrand"));
  EXPECT_EQ(GetStrParamFromMachineOrUser(u"Path", u""), u"/srv/velstrand");
  EXPECT_EQ(GetProgramDataPath(), "/srv/velstrand/DATA/");
  EXPECT_FALSE(KeyExist(HKEY_LOCAL_MACHINE, cStationRegKey));
}

}  // namespace
}  // namespace vl::test
