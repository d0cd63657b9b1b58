#pragma once
// Window-state persistence, the part without widgets: which INI values hold a window's, a
// panel's and a list view's layout, how they are read with the current layout as default, and
// how a restored rectangle is brought back onto a visible screen. The widget side
// (foundation/widgets/FormState.h) maps windows, panels and list views onto these.
//
// Values, all integers, in the section the caller names:
//   Width, Height, Left, Top   the window's restored rectangle, or the panel's size and position
//   State                      0 normal, 1 minimized, 2 maximized
//   Column0, Column1, ...      list-view column widths in column order
// A missing file or value leaves the current layout; a size of 0 or less is ignored.

#include <string>
#include <string_view>
#include <vector>

namespace vl {

class TIniFile;

struct TStateRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TStateRect&, const TStateRect&) = default;
};

// "State" values.
enum TFormStateValue : int { fsvNormal = 0, fsvMinimized = 1, fsvMaximized = 2 };

// Panel flag mask.
enum TPanelStateFlag : int { psfWidth = 1, psfHeight = 2, psfLeft = 4, psfTop = 8 };

struct TFormStateValues {
  TStateRect Rect;  // restored (normal) rectangle
  int State = fsvNormal;
};

// Reads a window's values, each defaulting to aCurrent. "State" values other than 1 and 2 read
// as normal. Rect is left at aCurrent when State is maximized (a maximized window keeps its
// current restored rectangle). Sizes of 0 or less keep the current size.
TFormStateValues ReadFormStateValues(const TIniFile& aIni, std::u16string_view aSection,
                                     const TFormStateValues& aCurrent);
// Writes Width, Height, Left, Top, State in that order.
void WriteFormStateValues(TIniFile& aIni, std::u16string_view aSection, const TFormStateValues& aValues);

// Panel: only the values whose flag is in aFlags, in the order width, height, left, top; the
// others keep aCurrent. Sizes of 0 or less keep the current size.
TStateRect ReadPanelStateValues(const TIniFile& aIni, std::u16string_view aSection, int aFlags,
                                const TStateRect& aCurrent);
void WritePanelStateValues(TIniFile& aIni, std::u16string_view aSection, int aFlags, const TStateRect& aValues);

// Column widths: as many as aCurrent holds; each missing value (or one of 0 or less) keeps the
// current width.
std::vector<int> ReadColumnWidths(const TIniFile& aIni, std::u16string_view aSection,
                                  const std::vector<int>& aCurrent);
void WriteColumnWidths(TIniFile& aIni, std::u16string_view aSection, const std::vector<int>& aWidths);

// Brings a window rectangle onto a visible screen. aScreens are the screens' available areas
// (aScreens[0] the primary). A rectangle whose title strip (its top 30 pixels) lies within one
// screen's height and shows at least 64 pixels (or its whole width, when narrower) of its width
// there stays where it is (only when it is larger than that screen, it is shrunk to the screen
// and placed at its edge in that dimension). Otherwise it is
// moved onto the screen it overlaps most (the primary when it overlaps none), shrunk to fit
// that screen where needed and kept as close to its old place as the screen allows.
// With no screens the rectangle is returned unchanged.
TStateRect FitRectToScreens(const TStateRect& aRect, const std::vector<TStateRect>& aScreens);

// Name of the value that holds the width of column aIndex ("Column" + decimal index).
std::u16string ColumnValueName(int aIndex);

}  // namespace vl
