/*
 * Places the captions of the selected channels inside a client rectangle and turns ruler lengths
 * and voltage scale codes into readings. The layout result is indexed by channel number, so
 * unselected channels keep their default entries. The caption table serves both the lookup and the
 * layout, and no state is kept between calls.
 */
#include "station/viewer/ChannelLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "station/viewer/TrendMath.h"

namespace vl {

namespace {

// Indexed by channel number, so the order must follow Tvl12Channel.
constexpr const char* cCaptions[cDisplayChannelCount] = {
    "I",   "II",  "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "Ch1",  "Ch2",
    "Ch3", "Ch4", "Ch5", "R",   "L",   "C1",  "C2", "C3", "C4", "C5", "C6", "Resp", "SpO2",
};

}  // namespace

const char* ChannelCaption(Tvl12Channel aChannel) {
  return aChannel < cDisplayChannelCount ? cCaptions[aChannel] : "";
}

std::array<TChannelLabelPlace, cDisplayChannelCount> LayoutChannelLabels(Tvl12Channels aSelected, TvlViewMode aMode,
                                                                       TLayoutRect aClient) {
  std::array<TChannelLabelPlace, cDisplayChannelCount> places{};
  const int n = CountChannels(aSelected);
  if (n == 0) return places;
  const int h = aClient.Height, top = aClient.Top, half = (aClient.Width + 5) / 2, gap = 5;
  int left = aClient.Left;
  const int d = 2 * (n + 1);
  int e = d;
  if (aSelected & ChannelBit(chResp)) e -= 2;
  if (aSelected & ChannelBit(chSpO2)) e -= 2;
  const int ecg = n - ((aSelected & ChannelBit(chResp)) ? 1 : 0) - ((aSelected & ChannelBit(chSpO2)) ? 1 : 0);
  int pos = 0;
  for (int c = 0; c < cDisplayChannelCount; ++c) {
    const auto ch = static_cast<Tvl12Channel>(c);
    if (!(aSelected & ChannelBit(ch))) continue;
    TChannelLabelPlace& p = places[c];
    int y = 0;
    if (aMode == TvlViewMode::vmMaket) {
      // Rows repeat every six channels: V2 (7) gets row 2, level with II (1).
      pos = c % 6 + 1;
      if (ch == chV1) left += half + gap;
      y = top + static_cast<int>(RoundEven(pos * static_cast<double>(h) / 7));
    } else {
      pos += 2;
      // Sets Resp and SpO2 half a step lower: two ECG channels plus both give d = 10, e = 6 and
      // positions 2, 4, 7, 9. With neither selected, e equals d and is never reached.
      if (pos == e) pos = e + 1;
      y = top + static_cast<int>(RoundEven(pos * static_cast<double>(h) / d));
    }
    p.Visible = true;
    p.Left = left;
    p.Baseline = y;
    p.Caption = (ch == chV1 && ecg == 7) ? "Vx" : cCaptions[c];
  }
  return places;
}

double RulerValue(int aLength, double aScale, bool aAmplitude) {
  // Rounded before the division, so an amplitude keeps three decimals: 1234.4 gives 1.234.
  const double v = static_cast<double>(RoundEven(aLength * aScale));
  return aAmplitude ? v / 1000 : v;
}

std::string VoltageScaleText(int aCode) {
  // Codes far outside the menu's are shown at the nearest factor that still reads as a number.
  const int exponent = std::clamp(aCode, -20, 21) - 1;
  char text[32];
  // Code 0 gives x0.5, 1 gives x1, 3 gives x4.
  std::snprintf(text, sizeof text, "x%.10g", std::ldexp(1.0, exponent));
  return text;
}

}  // namespace vl
