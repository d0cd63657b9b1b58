#pragma once
// Where the channel labels go and what the measuring rulers read, free of widgets. A label's
// bottom edge is its channel's baseline: n channels are spread at H x k / (n + 1); the first of
// the respiration and oxygen channels sits half a step lower, the second a full step below it.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/widgets/LbBtnGeometry.h"

namespace vl {

enum class TvlViewMode { vmAll, vmMaket, vmSix, vmOne, vmSelected, vmRawData };
enum class TvlSignalMode { smStarted, smPaused, smStoped };
enum class TMeasureMode { mmTime, mmAmp };

// The caption of a display channel ("I", "aVR", "Ch1", "Resp" ...).
const char* ChannelCaption(Tvl12Channel aChannel);
// The twelve standard leads I .. V6.
inline constexpr Tvl12Channels cStandardLeads = (Tvl12Channels{1} << 12) - 1;

struct TChannelLabelPlace {
  bool Visible = false;
  int Left = 0;
  int Baseline = 0;  // the label's Top (its bottom edge)
  std::string Caption;
};
struct TLayoutRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};
std::array<TChannelLabelPlace, cDisplayChannelCount> LayoutChannelLabels(Tvl12Channels aSelected, TvlViewMode aMode,
                                                                       TLayoutRect aClient);

// The channels a label's voltage scale is kept for: the first 14 labels shown, by position.
inline constexpr int cVoltageScaleCount = 14;
// The voltage scale a label shows for a gain code (the tag of the gain menu's items): the factor
// 2^(code - 1) after an "x", as the menu names them ("x0.5" for 0, "x1" for 1, "x2" for 2).
std::string VoltageScaleText(int aCode);

// The value a ruler of aLength pixels reads at aScale units per pixel: microvolts shown as
// millivolts for an amplitude ruler, milliseconds for a time ruler.
double RulerValue(int aLength, double aScale, bool aAmplitude);

}  // namespace vl
