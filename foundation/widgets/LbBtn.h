#pragma once
// Light-weight owner-drawn controls that draw over the graph beneath them (no opaque
// background): rounded semi-transparent label buttons (TyBaseLbBtn, TyLbBtn), bitmap buttons
// with a pressed face (TyBmpLbBtn), labels the user drags (TyBaseMoveLabel keeps its top edge,
// TyMoveLabel its bottom edge) and a ruler label the user stretches (TyResizeMoveLabel).
//
// A face is drawn into a private image at the screen's device pixel ratio, filled white first;
// white pixels become transparent (SetBitmapAlpha) and the image is blended onto the control at
// the button's constant alpha, so the graph shows through. A face that cannot be drawn (its image
// cannot be made) writes a debug line and is skipped; nothing is ever shown from a paint.
//
// Presses count only inside the rounded region (RoundRegionContains); drags and stretches are
// computed in screen coordinates (LbBtnGeometry.h).

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>

#include "foundation/widgets/LbBtnGeometry.h"

class QPainter;

namespace vl {

// Turns aImage into a premultiplied image: pixels of colour aKey become fully transparent, all
// others keep their alpha or, with aForce, become opaque. An empty image stays as it is.
void SetBitmapAlpha(QImage& aImage, QRgb aKey, bool aForce);

// A picture drawn in logical pixels at (0, 0), at any device pixel ratio (so it stays crisp).
struct TGlyph {
  QSize Size;
  std::function<void(QPainter&)> Paint;
  bool IsEmpty() const { return !Paint || Size.isEmpty(); }
};

class TyBaseLbBtn : public QWidget {
  Q_OBJECT
 public:
  explicit TyBaseLbBtn(QWidget* aParent = nullptr);

  // Places the control; the drawing image follows and the region is rebuilt; then changeTop.
  virtual void SetBounds(int aLeft, int aTop, int aWidth, int aHeight);

  QString Caption() const { return fCaption; }
  void SetCaption(const QString& aCaption);
  const TGlyph& Glyph() const { return fGlyph; }
  void SetGlyph(TGlyph aGlyph);
  QColor Color() const { return fColor; }
  void SetColor(const QColor& aColor);
  QColor FontColor() const { return fFontColor; }
  void SetFontColor(const QColor& aColor);

  int Round() const { return fRound; }
  void SetRound(int aRound);
  int SourceAlpha() const { return fSourceAlpha; }
  void SetSourceAlpha(int aAlpha) { fSourceAlpha = aAlpha; }
  int EnterAlphaRate() const { return fEnterAlphaRate; }
  void SetEnterAlphaRate(int aRate) { fEnterAlphaRate = aRate; }
  QColor RectColor() const { return fRectColor; }
  void SetRectColor(const QColor& aColor);
  QColor DownColor() const { return fDownColor; }
  void SetDownColor(const QColor& aColor) { fDownColor = aColor; }
  // A flat plain button shows its frame only while hovered, pressed or down; otherwise a raised
  // face is drawn (buttons painted by DrawPlain only).
  bool Flat() const { return fFlat; }
  void SetFlat(bool aFlat) {
    fFlat = aFlat;
    update();
  }
  bool Clickable() const { return fClickable; }
  void SetClickable(bool aClickable) { fClickable = aClickable; }

  // The toggle state. A button with a group index toggles its own Down on a release inside it;
  // the other buttons of the group are not affected (owners that want one button of a group
  // down at a time release the others themselves).
  bool Down() const { return fDown; }
  void SetDown(bool aDown);
  int GroupIndex() const { return fGroupIndex; }
  void SetGroupIndex(int aIndex) { fGroupIndex = aIndex; }

  // Whether state changes repaint: the answer of the hook when set, else the flag.
  bool NeedInvalidate() const;
  void SetNeedInvalidate(bool aNeed) { fNeedInvalidate = aNeed; }
  void SetOnNeedInvalidateEvnt(std::function<bool()> aHook) { fNeedInvalidateEvnt = std::move(aHook); }

  // State, for owners and tests.
  bool IsPress() const { return fIsPress; }
  bool IsClick() const { return fClick; }
  bool IsEnter() const { return fEnter; }
  // Whether a point (logical, widget coordinates) lies in the press region.
  virtual bool InRegion(QPoint aPoint) const;

 signals:
  void clicked();
  void doubleClicked();
  void mouseDown(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, QPoint aPoint);
  void mouseUp(Qt::MouseButton aButton, Qt::KeyboardModifiers aShift, QPoint aPoint);
  void mouseEntered();
  void mouseLeft();
  void changeTop(int aTop);

 protected:
  virtual void BeginPress(QMouseEvent* aEvent);
  virtual void TrackPress(QPoint aPoint);
  virtual void UpdateRegion() {}
  // The rounded face of the Part's drawing steps; see the header comment.
  virtual void DrawFace(QPainter& aPainter, const QRect& aRect);
  // Standard painting: glyph and caption centred, shifted while pressed.
  void DrawPlain(QPainter& aPainter);
  // A white image of the control's size plus one, at the device pixel ratio; a null image (and a
  // debug line naming aWhat) when it cannot be made.
  QImage FaceImage(const char* aWhat) const;
  void Invalidate();
  // Everything a face's look depends on; a face is rendered again only when it changes.
  virtual QByteArray FaceKey() const;
  // The cached face for aKey, rendered by aRender when the key changed (a null image is not kept).
  const QImage& CachedFace(const QByteArray& aKey, const std::function<QImage()>& aRender);

  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void enterEvent(QEnterEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;

  QString fCaption;
  TGlyph fGlyph;
  QColor fColor{0xC0, 0xC0, 0xC0};
  QColor fFontColor{Qt::black};
  int fSourceAlpha = 170;
  int fEnterAlphaRate = 0;
  int fRound = 0;
  bool fIsPress = false;
  bool fClick = false;
  bool fEnter = false;
  bool fNeedInvalidate = true;
  std::function<bool()> fNeedInvalidateEvnt;
  QColor fRectColor{Qt::black};
  QColor fDownColor{Qt::black};
  bool fClickable = true;
  bool fFlat = false;
  bool fDown = false;
  int fGroupIndex = 0;
  int fGlyphGeneration = 0;  // counts picture changes, for the face key
  QImage fFaceCache;
  QByteArray fFaceKey;
};

// The rounded label button: paints its face (DrawFace) over the whole control.
class TyLbBtn : public TyBaseLbBtn {
  Q_OBJECT
 public:
  explicit TyLbBtn(QWidget* aParent = nullptr) : TyBaseLbBtn(aParent) {}

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
};

// A button showing a picture, and a second picture while pressed or down. A press that is not a
// double click raises Down. Blended opaque while the mouse is over it, else at SourceAlpha.
class TyBmpLbBtn : public TyLbBtn {
  Q_OBJECT
 public:
  explicit TyBmpLbBtn(QWidget* aParent = nullptr) : TyLbBtn(aParent) {}
  const TGlyph& GlyphDown() const { return fGlyphDown; }
  void SetGlyphDown(TGlyph aGlyph);

 protected:
  void DrawFace(QPainter& aPainter, const QRect& aRect) override;
  void mousePressEvent(QMouseEvent* aEvent) override;

 private:
  TGlyph fGlyphDown;
};

// A label the user drags (while Moving) inside its parent. Its own Top and Height (through
// TMoveLabelBox) may differ from the widget's: see TyMoveLabel. Takes the mouse over its whole
// rectangle. Owners set Locked while they update its caption.
class TyBaseMoveLabel : public TyLbBtn {
  Q_OBJECT
 public:
  explicit TyBaseMoveLabel(QWidget* aParent = nullptr) : TyBaseMoveLabel(false, aParent) {}

  void SetBounds(int aLeft, int aTop, int aWidth, int aHeight) override;
  virtual void SetTopAlign(int aValue);
  virtual void SetHeightAlign(int aValue);
  virtual void SetHeight(int aValue);
  virtual void SetTop(int aValue);
  void SetLeft(int aValue);
  int Height() const { return fBox.Height(); }
  int Top() const { return fBox.Top(); }
  int TopAlign() const { return fBox.TopAlign(); }
  int HeightAlign() const { return fBox.Height(); }

  TFreedomMode Freedom() const { return fFreedom; }
  void SetFreedom(TFreedomMode aFreedom) { fFreedom = aFreedom; }
  bool Moving() const { return fMoving; }
  void SetMoving(bool aMoving) { fMoving = aMoving; }
  bool Locked() const { return fLocked; }
  void SetLocked(bool aLocked) { fLocked = aLocked; }
  bool InRegion(QPoint aPoint) const override { return rect().contains(aPoint); }

 signals:
  void moved();

 protected:
  TyBaseMoveLabel(bool aBottomEdge, QWidget* aParent);
  void BeginPress(QMouseEvent* aEvent) override;
  void DrawFace(QPainter& aPainter, const QRect& aRect) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  // Places the widget where the box says.
  void ApplyBox();

  TMoveLabelBox fBox;
  TPointI fMP;  // screen point of the press
  int fPT = 0;  // TopAlign at the press
  int fPL = 0;  // left at the press
  TFreedomMode fFreedom = TFreedomMode::fsAll;
  bool fLocked = false;
  bool fMoving = true;
};

// A movable label aligned at its bottom edge: Top and TopAlign name the bottom.
class TyMoveLabel : public TyBaseMoveLabel {
  Q_OBJECT
 public:
  explicit TyMoveLabel(QWidget* aParent = nullptr) : TyBaseMoveLabel(true, aParent) {}
};

// A measuring ruler: a line with end bars and a caption, moved by its body and stretched at its
// ends (RulerHitZone). Vertical, horizontal, or both (rsAll: the end taken decides).
class TyResizeMoveLabel : public TyBaseMoveLabel {
  Q_OBJECT
 public:
  explicit TyResizeMoveLabel(QWidget* aParent = nullptr);

  void SetBounds(int aLeft, int aTop, int aWidth, int aHeight) override;
  TyResizeStyle ResizeStyle() const { return fResizeStyle; }
  void SetResizeStyle(TyResizeStyle aStyle);
  int RulerLength() const { return fRulerLength; }
  virtual void SetRulerLength(int aValue);
  int FlangeLength() const { return fFlangeLength; }
  void SetFlangeLength(int aValue);
  QString RulerCaption() const { return fRulerCaption; }
  void SetRulerCaption(const QString& aCaption);
  TResizeMode ResizeMode() const { return fResizeMode; }
  void SetResizeMode(TResizeMode aMode) { fResizeMode = aMode; }
  TSizeI MinSize() const { return {fMinWidth, fMinHeight}; }
  // Starts a press in the current resize mode at the cursor and takes the mouse, so the user's
  // held button drags the ruler's end.
  void DoResizing();

 signals:
  void rulerLengthChanged(int aLength);

 protected:
  void BeginPress(QMouseEvent* aEvent) override;
  void DrawFace(QPainter& aPainter, const QRect& aRect) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  QByteArray FaceKey() const override;
  void StartPress(QPoint aGlobal);
  void UpdateMinSize();
  bool Vertical() const { return RulerIsVertical(fResizeStyle, fResizeMode); }

  TResizeMode fResizeMode = TResizeMode::rmMove;
  TyResizeStyle fResizeStyle = TyResizeStyle::rsVertically;
  int fPFL = 0, fPRL = 0;
  int fMinWidth = 0, fMinHeight = 0;
  int fFlangeLength = 0;
  int fRulerLength = 2;
  int fMinFlangeLength = 10;
  QString fRulerCaption;
  bool fGrabbed = false;
};

}  // namespace vl
