/*
 * Moves window, panel and column layouts between plain structs and INI sections, and corrects
 * rectangles that would be out of reach on the present screens. The readers start from a copy of
 * the current layout and replace only what the file validly supplies, so they need no error
 * result. Reading does not involve the screens: a caller has to pass the restored rectangle
 * through FitRectToScreens itself.
 */
#include "foundation/FormState.h"

#include <algorithm>

#include "foundation/IniFile.h"

namespace vl {
namespace {

// Readers and writers share these key names; after a change, layouts saved under the old names
// would no longer be found.
constexpr std::u16string_view cWidth = u"Width";
constexpr std::u16string_view cHeight = u"Height";
constexpr std::u16string_view cLeft = u"Left";
constexpr std::u16string_view cTop = u"Top";
constexpr std::u16string_view cState = u"State";

// A saved size replaces the current one only when it is a real size.
int ReadSize(const TIniFile& aIni, std::u16string_view aSection, std::u16string_view aKey, int aCurrent) {
  int v = aIni.ReadInteger(aSection, aKey, aCurrent);
  return v > 0 ? v : aCurrent;
}

// Half-open ranges. Edges are 64-bit: a rectangle read from a file may sit near the ends of
// the int range, where its right or bottom edge would not fit an int.
long long Overlap(long long a0, long long a1, long long b0, long long b1) {
  // Ranges that do not meet give a negative difference, which becomes 0. 0..100 and 80..200
  // overlap by 20.
  return std::max(0LL, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

std::u16string ColumnValueName(int aIndex) {
  std::string n = std::to_string(aIndex);
  // Decimal digits are ASCII, so each char widens directly to one UTF-16 unit.
  return u"Column" + std::u16string(n.begin(), n.end());
}

TFormStateValues ReadFormStateValues(const TIniFile& aIni, std::u16string_view aSection,
                                     const TFormStateValues& aCurrent) {
  TFormStateValues v = aCurrent;
  int state = aIni.ReadInteger(aSection, cState, fsvNormal);
  v.State = (state == fsvMinimized || state == fsvMaximized) ? state : fsvNormal;
  // The state has to be settled first because it decides whether the rectangle is read; a
  // minimized window still gets its saved one.
  if (v.State != fsvMaximized) {
    v.Rect.Width = ReadSize(aIni, aSection, cWidth, aCurrent.Rect.Width);
    v.Rect.Height = ReadSize(aIni, aSection, cHeight, aCurrent.Rect.Height);
    v.Rect.Left = aIni.ReadInteger(aSection, cLeft, aCurrent.Rect.Left);
    v.Rect.Top = aIni.ReadInteger(aSection, cTop, aCurrent.Rect.Top);
  }
  return v;
}

// The rectangle is written for every state, although ReadFormStateValues skips it for a maximized
// window.
void WriteFormStateValues(TIniFile& aIni, std::u16string_view aSection, const TFormStateValues& aValues) {
  aIni.WriteInteger(aSection, cWidth, aValues.Rect.Width);
  aIni.WriteInteger(aSection, cHeight, aValues.Rect.Height);
  aIni.WriteInteger(aSection, cLeft, aValues.Rect.Left);
  aIni.WriteInteger(aSection, cTop, aValues.Rect.Top);
  aIni.WriteInteger(aSection, cState, aValues.State);
}

TStateRect ReadPanelStateValues(const TIniFile& aIni, std::u16string_view aSection, int aFlags,
                                const TStateRect& aCurrent) {
  TStateRect r = aCurrent;
  if (aFlags & psfWidth) r.Width = ReadSize(aIni, aSection, cWidth, aCurrent.Width);
  if (aFlags & psfHeight) r.Height = ReadSize(aIni, aSection, cHeight, aCurrent.Height);
  if (aFlags & psfLeft) r.Left = aIni.ReadInteger(aSection, cLeft, aCurrent.Left);
  if (aFlags & psfTop) r.Top = aIni.ReadInteger(aSection, cTop, aCurrent.Top);
  return r;
}

// A value whose flag is clear is not written at all. Use the same flags for reading, or values
// that were never saved are looked up.
void WritePanelStateValues(TIniFile& aIni, std::u16string_view aSection, int aFlags, const TStateRect& aValues) {
  if (aFlags & psfWidth) aIni.WriteInteger(aSection, cWidth, aValues.Width);
  if (aFlags & psfHeight) aIni.WriteInteger(aSection, cHeight, aValues.Height);
  if (aFlags & psfLeft) aIni.WriteInteger(aSection, cLeft, aValues.Left);
  if (aFlags & psfTop) aIni.WriteInteger(aSection, cTop, aValues.Top);
}

std::vector<int> ReadColumnWidths(const TIniFile& aIni, std::u16string_view aSection,
                                  const std::vector<int>& aCurrent) {
  std::vector<int> w = aCurrent;
  // The current width serves as the fallback for its own column, and the loop follows the current
  // columns, so extra saved ones are ignored.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = ReadSize(aIni, aSection, ColumnValueName(static_cast<int>(i)), w[i]);
  return w;
}

void WriteColumnWidths(TIniFile& aIni, std::u16string_view aSection, const std::vector<int>& aWidths) {
  for (std::size_t i = 0; i < aWidths.size(); ++i)
    aIni.WriteInteger(aSection, ColumnValueName(static_cast<int>(i)), aWidths[i]);
}

TStateRect FitRectToScreens(const TStateRect& aRect, const std::vector<TStateRect>& aScreens) {
  if (aScreens.empty()) return aRect;
  constexpr long long cTitleStrip = 30;
  constexpr long long cMinVisible = 64;

  const long long left = aRect.Left, top = aRect.Top;
  const long long right = left + aRect.Width, bottom = top + aRect.Height;
  // A height of 600 gives a 30-pixel strip and a height of 20 gives 20. The minimum of 1 keeps an
  // empty rectangle from having an empty strip that would match any screen.
  const long long stripBottom = top + std::min(std::max<long long>(aRect.Height, 1), cTitleStrip);
  // A width of 800 needs 64 visible pixels and a width of 40 needs 40. The minimum of 1 prevents a
  // zero width from passing with no overlap.
  const long long needed = std::min(std::max<long long>(aRect.Width, 1), cMinVisible);
  for (const auto& s : aScreens) {
    const long long wide = Overlap(left, right, s.Left, static_cast<long long>(s.Left) + s.Width);
    const long long high = Overlap(top, stripBottom, s.Top, static_cast<long long>(s.Top) + s.Height);
    // With a screen spanning 0 to 1920, a window 800 wide at Left 1850 shows 70 pixels and stays;
    // at Left 1900 it shows 20 and is moved below.
    if (wide >= needed && high == stripBottom - top) {
      // Visible; a window larger than its screen is shrunk to it and moved fully onto it.
      TStateRect r = aRect;
      if (r.Width > s.Width) {
        r.Width = s.Width;
        r.Left = s.Left;
      }
      if (r.Height > s.Height) {
        r.Height = s.Height;
        r.Top = s.Top;
      }
      return r;
    }
  }

  // Starting at the first screen with area 0 and requiring a larger area makes it the choice when
  // nothing overlaps; on a tie the earlier screen wins.
  const TStateRect* target = &aScreens.front();
  long long best = 0;
  for (const auto& s : aScreens) {
    const long long area = Overlap(left, right, s.Left, static_cast<long long>(s.Left) + s.Width) *
                           Overlap(top, bottom, s.Top, static_cast<long long>(s.Top) + s.Height);
    if (area > best) {
      best = area;
      target = &s;
    }
  }
  TStateRect r = aRect;
  // Shrinking must come before the clamps: a window larger than the screen would put the upper
  // bound below the lower one, which std::clamp does not allow.
  r.Width = std::min(r.Width, target->Width);
  r.Height = std::min(r.Height, target->Height);
  // On a screen spanning 0 to 1920, a window 800 wide at Left 2500 moves to 1920 - 800 = 1120.
  r.Left = static_cast<int>(std::clamp<long long>(r.Left, target->Left,
                                                  static_cast<long long>(target->Left) + target->Width - r.Width));
  r.Top = static_cast<int>(std::clamp<long long>(r.Top, target->Top,
                                                 static_cast<long long>(target->Top) + target->Height - r.Height));
  return r;
}

}  // namespace vl
