#pragma once
// The pictures of the signal view's buttons, drawn by code at the screen's pixel ratio (so they
// stay crisp at any scale), by resource name: IDB_AMP, IDB_TIME, IDB_BT_MIN_UP/_DWN/_LFT/_RGHT,
// BMPPREVPAGE, BMPPREVSEC, BMPNEXTSEC, BMPNEXTPAGE (and their ...DOWN pressed faces), IDB_CLEAR,
// IDB_FILTER_ADS, IDB_FILTER_005, IDB_FILTER_50, IDB_FILTER_75, IDB_EL_CNTRL, IDB_FLIP_CNTRL,
// IDB_UP, IDB_DOWN. An unknown name gives an empty glyph.

#include <string_view>

#include "foundation/widgets/LbBtn.h"

namespace vl {

TGlyph SigGlyph(std::string_view aName);

}  // namespace vl
