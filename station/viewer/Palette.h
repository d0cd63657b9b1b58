#pragma once
// The display palette shared by every signal view, and the time-of-day texts of their axes.
// Window thread only.

#include <QColor>
#include <QString>
#include <cstdint>

#include "foundation/DateTimeUtil.h"

namespace vl {

// A colour as 0x00BBGGRR.
using TColor = std::uint32_t;

// The kinds of display element, numbered as the palette table has them.
enum TPaletteKind : int {
  pkUnused = 1,
  pkTrace = 2,       // trace pen, channel-label text, trend curves
  pkLabelFace = 3,   // channel-label face and frame, trend background
  pkBackground = 4,  // grid background, editor and graph colour
  pkGridDot = 5,     // 1 mm grid dots
  pkGridLine = 6,    // 5 mm and 10 mm grid lines, trend grid
  pkInk = 7,         // beat-mark text, rulers, trend axes, marker and its texts
  pkTimeStrip = 8,   // time strip colour
};

// True selects the light palette (the one the station uses); process-wide.
extern bool LightPalette;

// The colour of a kind in the current palette; any other kind gives black.
TColor PaletteColor(int aKind);
// The same as a QColor.
QColor PaletteQColor(int aKind);
QColor ToQColor(TColor aColor);

// The time of day of aTime at a level of detail: level 0 "hh", 1 "hh:mm", 2 and above
// "hh:mm:ss"; -1 "ss", -2 "mm:ss", -3 and below "hh:mm:ss". Milliseconds above 600 round the
// seconds up (carrying into minutes and hours; hour 24 wraps to 0).
QString FormatTimeLevel(int aLevel, TDateTime aTime);

}  // namespace vl
