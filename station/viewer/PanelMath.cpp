/*
 * Stateless functions that convert between value steps, factors and menu items, and derive modes,
 * pages and button positions from channel counts and widths. Input that fits no answer comes back
 * as nullopt, -1 or a fallback value.
 */
#include "station/viewer/PanelMath.h"

#include <cmath>

namespace vl {

double StepFactor(double aStep) {
  if (aStep > 11) return 1;
  return std::exp2(aStep - 1);
}

std::optional<double> FactorStep(double aFactor) {
  if (!std::isfinite(aFactor) || aFactor <= 0) return std::nullopt;
  return 1 + std::log2(aFactor);
}

int MenuItemOfStep(double aStep, int aItemCount) {
  if (!std::isfinite(aStep) || aStep != std::trunc(aStep)) return -1;
  const double item = aStep + 1;
  // Compared as a double, so a huge step is refused before the cast to int could overflow. With
  // five items, step 3 gives item 4, while step 4 gives 5 and so -1.
  if (item < 0 || item > aItemCount - 1) return -1;
  return static_cast<int>(item);
}

std::optional<int> SteppedValue(double aStep, bool aUp, int aMin, int aMax) {
  if (!std::isfinite(aStep)) return std::nullopt;
  // A fractional step is rounded first: 2.4 goes up to 3 and down to 1.
  const double a = std::round(aStep) + (aUp ? 1 : -1);
  if (a < aMin || a > aMax) return std::nullopt;
  return static_cast<int>(a);
}

// Asking for evmAll with 5 channels fails the first test and yields evmSix.
TEcgViewMode AllowedMode(TEcgViewMode aAsked, int aChannelCount) {
  if (aAsked >= evmAll && aChannelCount >= 7) return evmAll;
  if (aAsked >= evmSix && aChannelCount >= 4) return evmSix;
  if (aAsked >= evmThree && aChannelCount > 1) return evmThree;
  return evmOne;
}

std::array<bool, 4> VisibleModeItems(int aChannelCount) {
  std::array<bool, 4> v{};
  v[evmAll] = aChannelCount > 6;
  v[evmSix] = aChannelCount > 3;
  v[evmThree] = aChannelCount > 1;
  v[evmOne] = aChannelCount > 0;
  return v;
}

int VisibleChannelCount(TEcgViewMode aMode, int aChannelCount) {
  switch (aMode) {
    case evmOne: return 1;
    case evmThree: return 3;
    case evmSix: return aChannelCount == 7 ? 7 : 6;
    case evmAll: return aChannelCount;
  }
  return aChannelCount;
}

int ViewPages(int aChannelCount, int aVisible) {
  if (aVisible <= 0) return 1;
  if (aChannelCount <= 0) return 0;
  return (aChannelCount + aVisible - 1) / aVisible;
}

int NextPage(int aPage, int aPages) {
  const int p = aPage + 1;
  return p >= aPages ? 0 : p;
}

int PrevPage(int aPage, int aPages) {
  const int p = aPage - 1;
  return p < 0 ? (aPages > 0 ? aPages - 1 : 0) : p;
}

int MeasureModeOf(bool aAmpDown, bool aTimeDown) {
  if (aAmpDown) return 3;
  if (aTimeDown) return 2;
  return 0;
}

TArrowRow ArrowRowLayout(int aLeft, int aSeparator, const std::array<int, 4>& aWidths) {
  TArrowRow row;
  int x = aLeft;
  for (int i = 0; i < 4; ++i) {
    row.Lefts[i] = x + aSeparator;
    x = row.Lefts[i] + aWidths[i];
  }
  // The total counts the first width four times, so it fits buttons of equal width: widths of 20
  // and a separator of 2 give lefts 2, 24, 46, 68 and width 90.
  row.Width = 4 * aWidths[0] + 5 * aSeparator;
  return row;
}

}  // namespace vl
