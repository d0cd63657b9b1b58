#pragma once
// Arithmetic of the owner-drawn buttons and movable labels, free of widgets so it is tested
// without a display: the rounded press region, the top-edge and bottom-edge label boxes, the
// drag of a label and the stretch of a ruler label. All coordinates are logical pixels; drags
// are computed from screen coordinates so a label that moves under the cursor does not feed
// back into its own drag.

#include <cstdint>

namespace vl {

// The 27 display channels, in their fixed order (ordinal 0 .. 26).
enum Tvl12Channel : std::uint8_t {
  chI, chII, chIII, chaVR, chaVL, chaVF,
  chV1, chV2, chV3, chV4, chV5, chV6,
  ch1, ch2, ch3, ch4, ch5,
  chR, chL,
  chC1, chC2, chC3, chC4, chC5, chC6,
  chResp, chSpO2
};
inline constexpr int cDisplayChannelCount = 27;

// A set of display channels, one bit per ordinal, held in 32 bits.
using Tvl12Channels = std::uint32_t;
constexpr Tvl12Channels ChannelBit(Tvl12Channel aChannel) { return Tvl12Channels{1} << aChannel; }
// The number of members among the 27 channels (bits above them do not count).
int CountChannels(Tvl12Channels aSet);

// Whether pixel (aX, aY) of a aWidth x aHeight button with corner size aRound lies in its press
// region: the octagon (r, 0), (w-1-r, 0), (w-1, r), (w-1, h-1-r), (w-1-r, h-1), (r, h-1),
// (0, h-1-r), (0, r) united with the four corner circles of radius r. A pixel counts by its centre.
bool RoundRegionContains(int aWidth, int aHeight, int aRound, int aX, int aY);

struct TPointI {
  int X = 0, Y = 0;
  bool operator==(const TPointI&) const = default;
};

// Which directions a movable label may be dragged in. fsHorizontally keeps the horizontal
// position fixed (the label moves vertically only), fsVertically keeps the vertical one.
enum class TFreedomMode { fsAll, fsHorizontally, fsVertically };

// The box of a movable label. A top-edge label keeps its top as its alignment; a bottom-edge
// label keeps its bottom edge (TopAlign is the bottom, Top reads the bottom too).
class TMoveLabelBox {
 public:
  explicit TMoveLabelBox(bool aBottomEdge = false) : fBottomEdge(aBottomEdge) {}

  // The control's own geometry (what the widget is placed at).
  int Left() const { return fLeft; }
  int BoxTop() const { return fBoxTop; }
  int Width() const { return fWidth; }
  int BoxHeight() const { return fBoxHeight; }

  void SetBounds(int aLeft, int aTop, int aWidth, int aHeight);
  void SetTopAlign(int aValue);
  void SetHeightAlign(int aValue);
  void SetHeight(int aValue);
  void SetTop(int aValue);
  void SetLeft(int aValue) { SetBounds(aValue, fBoxTop, fWidth, fBoxHeight); }
  int Height() const { return fHeight; }
  int Top() const { return fBottomEdge ? fTopAlign : fTop; }
  int TopAlign() const { return fTopAlign; }
  bool BottomEdge() const { return fBottomEdge; }

 private:
  void Place(int aLeft, int aTop, int aWidth, int aHeight);
  bool fBottomEdge;
  int fLeft = 0, fBoxTop = 0, fWidth = 0, fBoxHeight = 0;
  int fTop = 0, fHeight = 0, fTopAlign = 0;
};

// Where a dragged label goes. aPress* are the screen point, left and TopAlign at the press.
struct TDragResult {
  bool MoveLeft = false;
  int Left = 0;
  bool MoveTopAlign = false;
  int TopAlign = 0;
};
TDragResult DragLabel(TFreedomMode aFreedom, TPointI aPressScreen, int aPressLeft, int aPressTopAlign,
                      TPointI aCursorScreen);

// The resizable ruler label.
enum class TResizeMode { rmButtom, rmTop, rmLeft, rmRight, rmMove };
enum class TyResizeStyle { rsVertically, rsHorizontally, rsAll };

// The mode a press at (aX, aY) inside the label would start.
TResizeMode RulerHitZone(TyResizeStyle aStyle, int aRulerLength, int aX, int aY);

// A vertical ruler: rsVertically, or rsAll while stretching at its top or bottom end.
bool RulerIsVertical(TyResizeStyle aStyle, TResizeMode aMode);

// The state of a ruler at the press (all in logical pixels).
struct TRulerPress {
  TPointI Screen;
  int Left = 0, TopAlign = 0, FlangeLength = 0, RulerLength = 0;
};
// The ruler after a stretch to aCursorScreen in aMode (rmMove is not a stretch: use DragLabel).
struct TRulerStretch {
  int RulerLength = 0;
  bool SetTop = false;  // a vertical stretch always sets the top; a horizontal one when the flange flips
  int Top = 0;
  bool SetLeft = false;
  int Left = 0;
  int FlangeLength = 0;
};
TRulerStretch StretchRuler(TResizeMode aMode, const TRulerPress& aPress, TPointI aCursorScreen);

// Minimum size of a ruler label from its caption, flange and length.
struct TSizeI {
  int Width = 0, Height = 0;
  bool operator==(const TSizeI&) const = default;
};
TSizeI RulerMinSize(bool aVertical, TSizeI aCaption, int aFlangeLength, int aMinFlangeLength, int aRulerLength);

}  // namespace vl
