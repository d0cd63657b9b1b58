/*
 * Turns element kinds into colours of the current palette and times into axis texts. Each lookup
 * reads LightPalette afresh, so a switch affects the next call, while colours already fetched stay
 * as they were.
 */
#include "station/viewer/Palette.h"

namespace vl {

bool LightPalette = true;

namespace {

// Kinds 1 .. 8: light palette, dark palette.
constexpr TColor cPalette[8][2] = {
    {0xABEAFE, 0xF0B0B0}, {0x970000, 0xCDF4FE}, {0xEEFCFF, 0x900000}, {0xEEFCFF, 0x900000},
    {0x92D2FE, 0xF03000}, {0x92D2FE, 0xA45200}, {0x000000, 0xC0C0C0}, {0xF5F5F5, 0xCCC4C4},
};

QString TwoDigits(int aValue) { return QStringLiteral("%1").arg(aValue, 2, 10, QLatin1Char('0')); }

}  // namespace

TColor PaletteColor(int aKind) {
  if (aKind < 1 || aKind > 8) return 0;
  return cPalette[aKind - 1][LightPalette ? 0 : 1];
}

// Red sits in the low byte: 0x970000 gives blue 0x97, with red and green 0.
QColor ToQColor(TColor aColor) { return QColor(aColor & 0xFF, (aColor >> 8) & 0xFF, (aColor >> 16) & 0xFF); }

QColor PaletteQColor(int aKind) { return ToQColor(PaletteColor(aKind)); }

QString FormatTimeLevel(int aLevel, TDateTime aTime) {
  int h = 0, m = 0, s = 0, ms = 0;
  DecodeTime(aTime, h, m, s, ms);
  // 23:59:59.700 carries through all three fields to 00:00:00; exactly 600 ms rounds nothing.
  if (ms > 600) {
    if (++s == 60) {
      s = 0;
      if (++m == 60) {
        m = 0;
        if (++h == 24) h = 0;
      }
    }
  }
  const QString hh = TwoDigits(h), mm = TwoDigits(m), ss = TwoDigits(s);
  switch (aLevel) {
    case 0: return hh;
    case 1: return hh + ':' + mm;
    case -1: return ss;
    case -2: return mm + ':' + ss;
    default: return hh + ':' + mm + ':' + ss;
  }
}

}  // namespace vl
