/*
 * Works out press regions, label boxes, drags and ruler stretches in plain numbers. DragLabel and
 * StretchRuler start from the state at the press plus the current cursor, so nothing accumulates
 * between mouse moves. TMoveLabelBox is the one stateful part: its setters all end in SetBounds,
 * which rewrites box and alignment together. For a ruler, RulerHitZone yields the mode that
 * StretchRuler then applies.
 */
#include "foundation/widgets/LbBtnGeometry.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace vl {

int CountChannels(Tvl12Channels aSet) {
  constexpr Tvl12Channels all = (Tvl12Channels{1} << cDisplayChannelCount) - 1;
  return std::popcount(aSet & all);
}

namespace {

// Cross product sign of (b - a) x (p - a), in doubles (pixel centres are half-integers).
double Cross(double aAx, double aAy, double aBx, double aBy, double aPx, double aPy) {
  return (aBx - aAx) * (aPy - aAy) - (aBy - aAy) * (aPx - aAx);
}

bool InCircle(double aCx, double aCy, double aR, double aPx, double aPy) {
  const double dx = aPx - aCx, dy = aPy - aCy;
  return dx * dx + dy * dy < aR * aR;
}

}  // namespace

bool RoundRegionContains(int aWidth, int aHeight, int aRound, int aX, int aY) {
  if (aWidth <= 0 || aHeight <= 0 || aX < 0 || aY < 0 || aX >= aWidth || aY >= aHeight) return false;
  const double r = std::max(aRound, 0);
  const double w = aWidth, h = aHeight;
  // The octagon's right edge is at w - 1, so with w = 10 and no corners column 9 (centre 9.5) is
  // outside.
  const double px = aX + 0.5, py = aY + 0.5;
  // The octagon runs clockwise on screen (y down); a point is inside when it lies right of (or
  // on) no edge's outside, i.e. every cross product is non-negative.
  const double poly[8][2] = {{r, 0},         {w - 1 - r, 0}, {w - 1, r}, {w - 1, h - 1 - r},
                             {w - 1 - r, h - 1}, {r, h - 1}, {0, h - 1 - r}, {0, r}};
  bool inPoly = true;
  for (int i = 0; i < 8 && inPoly; ++i) {
    const auto& a = poly[i];
    const auto& b = poly[(i + 1) % 8];
    if (a[0] == b[0] && a[1] == b[1]) continue;  // a corner of size 0
    if (Cross(a[0], a[1], b[0], b[1], px, py) < 0) inPoly = false;
  }
  if (inPoly) return true;
  if (r <= 0) return false;
  // The octagon cuts each corner straight; the circles add the bulge between that cut and the arc.
  return InCircle(r, r, r, px, py) || InCircle(w - r, r, r, px, py) || InCircle(w - r, h - r, r, px, py) ||
         InCircle(r, h - r, r, px, py);
}

void TMoveLabelBox::Place(int aLeft, int aTop, int aWidth, int aHeight) {
  fLeft = aLeft;
  fBoxTop = aTop;
  fWidth = aWidth;
  fBoxHeight = aHeight;
}

void TMoveLabelBox::SetBounds(int aLeft, int aTop, int aWidth, int aHeight) {
  Place(aLeft, aTop, aWidth, aHeight);
  fTop = aTop;
  fHeight = aHeight;
  // The alignment is derived from the new box: top 70 and height 30 give 100 for a bottom-edge
  // label, 70 for a top-edge one.
  fTopAlign = fBottomEdge ? aTop + aHeight : aTop;
}

// SetTop forwards here for a bottom-edge label, and this forwards to SetTop for a top-edge one;
// the opposite tests keep the pair from calling each other forever. SetHeight and SetHeightAlign
// rely on the same arrangement.
void TMoveLabelBox::SetTopAlign(int aValue) {
  fTopAlign = aValue;
  if (fBottomEdge)
    SetBounds(fLeft, aValue - fBoxHeight, fWidth, fBoxHeight);
  else
    SetTop(aValue);
}

void TMoveLabelBox::SetHeightAlign(int aValue) {
  if (!fBottomEdge) {
    SetHeight(aValue);
    return;
  }
  fHeight = aValue;
  // The bottom stays put and the box grows upwards: alignment 100 and new height 30 place the box
  // top at 70.
  SetBounds(fLeft, fTopAlign - aValue, fWidth, aValue);
}

void TMoveLabelBox::SetHeight(int aValue) {
  if (fBottomEdge) {
    SetHeightAlign(aValue);
    return;
  }
  fHeight = aValue;
  SetBounds(fLeft, Top(), fWidth, aValue);
}

void TMoveLabelBox::SetTop(int aValue) {
  if (fBottomEdge) {
    SetTopAlign(aValue);
    return;
  }
  fTop = aValue;
  SetBounds(fLeft, aValue, fWidth, fBoxHeight);
}

TDragResult DragLabel(TFreedomMode aFreedom, TPointI aPressScreen, int aPressLeft, int aPressTopAlign,
                      TPointI aCursorScreen) {
  // A direction that stays fixed keeps its flag false and its value 0, so the flag must be tested
  // before the number is used.
  TDragResult r;
  if (aFreedom != TFreedomMode::fsHorizontally) {
    r.MoveLeft = true;
    r.Left = aPressLeft + aCursorScreen.X - aPressScreen.X;
  }
  if (aFreedom != TFreedomMode::fsVertically) {
    r.MoveTopAlign = true;
    r.TopAlign = aPressTopAlign + aCursorScreen.Y - aPressScreen.Y;
  }
  return r;
}

TResizeMode RulerHitZone(TyResizeStyle aStyle, int aRulerLength, int aX, int aY) {
  if (aStyle == TyResizeStyle::rsHorizontally) {
    // The far end is tested first and wins on overlap: length 100 gives 97..100, while length 3
    // turns all of 0..3 into the right end.
    if (aRulerLength - 3 <= aX && aX <= aRulerLength) return TResizeMode::rmRight;
    if (0 <= aX && aX <= 1) return TResizeMode::rmLeft;
  } else {
    if (aRulerLength - 3 <= aY && aY <= aRulerLength) return TResizeMode::rmButtom;
    if (0 <= aY && aY <= 1) return TResizeMode::rmTop;
  }
  return TResizeMode::rmMove;
}

bool RulerIsVertical(TyResizeStyle aStyle, TResizeMode aMode) {
  if (aStyle == TyResizeStyle::rsVertically) return true;
  if (aStyle == TyResizeStyle::rsHorizontally) return false;
  return aMode == TResizeMode::rmButtom || aMode == TResizeMode::rmTop;
}

TRulerStretch StretchRuler(TResizeMode aMode, const TRulerPress& aPress, TPointI aCursorScreen) {
  TRulerStretch s;
  const int dx = aCursorScreen.X - aPress.Screen.X;
  const int dy = aCursorScreen.Y - aPress.Screen.Y;
  if (aMode == TResizeMode::rmButtom || aMode == TResizeMode::rmTop) {
    int c = 0, t = 0;
    if (aMode == TResizeMode::rmButtom) {
      c = aPress.RulerLength + dy;
      t = aPress.TopAlign;
    } else {
      c = aPress.RulerLength - dy;
      t = aPress.TopAlign + dy;
    }
    s.RulerLength = std::abs(c);
    s.SetTop = true;
    // A negative length means the dragged end crossed the fixed one. Bottom end, length 100, top
    // 50, dy -130: c = -30, so length 30 and top 20, and the old top at 50 is now the lower end.
    s.Top = c < 0 ? t + c : t;
    int f = aPress.FlangeLength + dx;
    if (f < 0) {
      s.SetLeft = true;
      s.Left = aPress.Left + f;
      f = -f;
    }
    s.FlangeLength = f;
  } else if (aMode == TResizeMode::rmLeft || aMode == TResizeMode::rmRight) {
    int l = 0, c = 0;
    if (aMode == TResizeMode::rmLeft) {
      l = aPress.Left + dx;
      c = aPress.RulerLength - dx;
    } else {
      l = aPress.Left;
      c = aPress.RulerLength + dx;
    }
    // The same crossing sideways: left end, length 100, left 50, dx 130 gives l = 180 and c = -30,
    // so left 150 and length 30, with the right end unmoved.
    if (c < 0) {
      l += c;
      c = -c;
    }
    s.RulerLength = c;
    s.SetLeft = true;
    s.Left = l;
    int f = aPress.FlangeLength + dy;
    if (f < 0) {
      s.SetTop = true;
      s.Top = aPress.TopAlign + f;
      f = -f;
    }
    s.FlangeLength = f;
  } else {
    s.RulerLength = aPress.RulerLength;
    s.FlangeLength = aPress.FlangeLength;
  }
  return s;
}

TSizeI RulerMinSize(bool aVertical, TSizeI aCaption, int aFlangeLength, int aMinFlangeLength, int aRulerLength) {
  // Integer halves: flange 7 with minimum 9 gives h = 4.
  const int h = std::max(aFlangeLength, aMinFlangeLength) / 2;
  if (aVertical) return {aCaption.Width + h + 1, aCaption.Height + aRulerLength / 2 + 1};
  return {aCaption.Width + aRulerLength / 2 + 1, aCaption.Height + h + 1};
}

}  // namespace vl
