#pragma once
// The arithmetic of the signal-view control panels, free of widgets: value steps and their
// factors, the value menu, the view modes with their pages, the filter bits, the measuring mode
// and the arrow row. The panels call these and draw.

#include <array>
#include <cstdint>
#include <optional>

namespace vl {

// Value steps of the amplitude and sweep-speed panels: step s shows the factor 2^(s - 1)
// (10 mm/mV and 25 mm/s at step 1). The + and - buttons step from cMinStep to cMaxStep; the value
// menu offers steps -1 .. 3.
inline constexpr int cMinStep = -1;
inline constexpr int cMaxStep = 5;
inline constexpr int cValueMenuItems = 5;
inline constexpr double cAmpBase = 10;    // mm/mV at factor 1
inline constexpr double cSpeedBase = 25;  // mm/s at factor 1

// The factor of a step; a step above 11 counts as factor 1.
double StepFactor(double aStep);
// The step of a factor: 1 + log2(factor). A factor of 0 or less, or not finite, is refused.
std::optional<double> FactorStep(double aFactor);
// The menu item that shows a step: Trunc(s) + 1, or -1 (no item checked) for a step that is not
// whole or has no item.
int MenuItemOfStep(double aStep, int aItemCount = cValueMenuItems);
// The step after + (aUp) or - from aStep; none outside aMin .. aMax.
std::optional<int> SteppedValue(double aStep, bool aUp, int aMin = cMinStep, int aMax = cMaxStep);
// The step a menu item chooses.
inline int StepOfMenuItem(int aItem) { return aItem - 1; }

// View modes of the mode panel.
enum TEcgViewMode : std::uint8_t { evmOne, evmThree, evmSix, evmAll };
// The mode a channel count allows for the asked one (falls back to the next smaller).
TEcgViewMode AllowedMode(TEcgViewMode aAsked, int aChannelCount);
// Which menu items (indexed by mode) a channel count shows.
std::array<bool, 4> VisibleModeItems(int aChannelCount);
// Channels on one page: 1, 3, 6 (7 when the recording has exactly 7), or all.
int VisibleChannelCount(TEcgViewMode aMode, int aChannelCount);
// Pages for a channel count: Ceil(count / visible), 1 when visible is 0 or less.
int ViewPages(int aChannelCount, int aVisible);
// Page turning with wrap-around.
int NextPage(int aPage, int aPages);
int PrevPage(int aPage, int aPages);

// The filter buttons, one bit each.
enum TViewFilterType : std::uint8_t { ftAds = 1, ft005 = 2, ft50 = 4, ft75 = 8 };
using TViewFilterTypeSet = std::uint8_t;

// Measuring mode after a click on a measuring button: 3 amplitude, 2 time, 0 none.
int MeasureModeOf(bool aAmpDown, bool aTimeDown);

// Lefts of the four arrow buttons laid out from aLeft with aSeparator between, and the row width
// (4 x the first width + 5 x the separator).
struct TArrowRow {
  std::array<int, 4> Lefts{};
  int Width = 0;
};
TArrowRow ArrowRowLayout(int aLeft, int aSeparator, const std::array<int, 4>& aWidths);

}  // namespace vl
