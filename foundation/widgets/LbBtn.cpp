/*
 * Paints the label, picture and ruler controls and turns mouse input into clicks, drags and
 * stretches. A paint asks CachedFace for an image under the key from FaceKey; on a changed key the
 * face is drawn on white, SetBitmapAlpha cuts the white out, and the result is blended onto the
 * widget. A press sets fClick and fIsPress, moves update fIsPress, and the release clears both
 * before the signals go out. The movable labels also record their position at the press and
 * compute later positions from that record, passing them through fBox to the virtual SetBounds,
 * which keeps box and widget in step.
 */
#include "foundation/widgets/LbBtn.h"

#include <QCursor>
#include <QDataStream>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QtMath>
#include <algorithm>

#include "foundation/Debug.h"

namespace vl {

namespace {

constexpr QRgb cWhite = 0xFFFFFFFFu;
// The largest face image (device pixels) a control draws: 8192 x 8192.
constexpr qint64 cMaxFacePixels = qint64{8192} * 8192;

TPointI ToPoint(QPointF aPoint) { return {qFloor(aPoint.x()), qFloor(aPoint.y())}; }

}  // namespace

// The key is compared by colour alone, ignoring alpha. With key white and aForce, 0xFFFFFFFF
// becomes 0 and 0x80102030 becomes 0xFF102030.
void SetBitmapAlpha(QImage& aImage, QRgb aKey, bool aForce) {
  if (aImage.height() == 0 || aImage.isNull()) return;
  // Colours must be unpremultiplied for the comparison, and the QRgb cast below needs 32 bits per
  // pixel.
  if (aImage.format() != QImage::Format_ARGB32) aImage = aImage.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = aKey & 0x00FFFFFFu;
  for (int y = 0; y < aImage.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(aImage.scanLine(y));
    for (int x = 0; x < aImage.width(); ++x) {
      const QRgb c = line[x];
      if ((c & 0x00FFFFFFu) == key)
        line[x] = 0;
      else if (aForce)
        line[x] = c | 0xFF000000u;
    }
  }
  // Converted last, since premultiplying earlier would alter the colours of translucent pixels and
  // break the key match.
  aImage.convertTo(QImage::Format_ARGB32_Premultiplied);
}

// ---------------------------------------------------------------------------------------------

TyBaseLbBtn::TyBaseLbBtn(QWidget* aParent) : QWidget(aParent) {
  // A small narrow face, drawn without smoothing so the white key leaves no fringe.
  QFont f = font();
  f.setPointSize(7);
  f.setStretch(QFont::SemiCondensed);
  f.setStyleStrategy(QFont::NoAntialias);
  setFont(f);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setAutoFillBackground(false);
  setMouseTracking(true);
  // During construction this runs the base version of UpdateRegion, even if a subclass overrides
  // it.
  UpdateRegion();
}

// Negative sizes are clamped to 0. changeTop is emitted on every call, even when the top stays the
// same.
void TyBaseLbBtn::SetBounds(int aLeft, int aTop, int aWidth, int aHeight) {
  setGeometry(aLeft, aTop, std::max(aWidth, 0), std::max(aHeight, 0));
  UpdateRegion();
  emit changeTop(aTop);
}

void TyBaseLbBtn::SetCaption(const QString& aCaption) {
  if (fCaption == aCaption) return;
  fCaption = aCaption;
  update();
}

void TyBaseLbBtn::SetGlyph(TGlyph aGlyph) {
  fGlyph = std::move(aGlyph);
  // A paint function cannot be compared, so this counter stands for the picture in FaceKey;
  // without the step the cached old face would be shown again.
  ++fGlyphGeneration;
  update();
}

void TyBaseLbBtn::SetColor(const QColor& aColor) {
  fColor = aColor;
  update();
}

void TyBaseLbBtn::SetFontColor(const QColor& aColor) {
  fFontColor = aColor;
  update();
}

void TyBaseLbBtn::SetRound(int aRound) {
  fRound = std::max(aRound, 0);
  UpdateRegion();
  update();
}

void TyBaseLbBtn::SetRectColor(const QColor& aColor) {
  fRectColor = aColor;
  Invalidate();
}

void TyBaseLbBtn::SetDown(bool aDown) {
  if (fDown == aDown) return;
  fDown = aDown;
  Invalidate();
}

bool TyBaseLbBtn::NeedInvalidate() const { return fNeedInvalidateEvnt ? fNeedInvalidateEvnt() : fNeedInvalidate; }

// State changes (press, hover, down, frame colour) repaint through here and can be held back by
// the hook or flag. Caption, glyph, fill colour and font colour call update() directly and cannot.
void TyBaseLbBtn::Invalidate() {
  if (NeedInvalidate()) update();
}

bool TyBaseLbBtn::InRegion(QPoint aPoint) const {
  return RoundRegionContains(width(), height(), fRound, aPoint.x(), aPoint.y());
}

// fClick lasts for the whole press, while fIsPress says whether the pointer is inside at the
// moment and so drives the pressed look.
void TyBaseLbBtn::BeginPress(QMouseEvent*) {
  fClick = true;
  fIsPress = true;
  Invalidate();
}

void TyBaseLbBtn::TrackPress(QPoint aPoint) {
  const bool inside = fClick && InRegion(aPoint);
  // Repaints only when the pointer crosses the region's border, not on each move.
  if (inside != fIsPress) {
    fIsPress = inside;
    Invalidate();
  }
}

QImage TyBaseLbBtn::FaceImage(const char* aWhat) const {
  const qreal dpr = devicePixelRatioF();
  // Rounded up so that a fractional ratio loses no edge: width 100 at ratio 1.5 gives ceil(151.5)
  // = 152 device pixels. The area check that follows multiplies in 64 bits, as the product could
  // overflow an int. At ratio 2 a 4095 x 4095 control needs exactly 8192 x 8192 and still passes.
  const QSize size(qCeil((width() + 1) * dpr), qCeil((height() + 1) * dpr));
  // A face larger than any screen is a caller's mistake; it is refused rather than allocated.
  const bool tooLarge = static_cast<qint64>(size.width()) * size.height() > cMaxFacePixels;
  QImage image = tooLarge ? QImage() : QImage(size, QImage::Format_ARGB32);
  // Also reached when QImage could not allocate the pixels; callers must test for null before
  // painting.
  if (image.isNull()) {
    DebugMsg(std::string(aWhat) + " '" + objectName().toStdString() + "': no face image of " +
             std::to_string(width()) + "x" + std::to_string(height()) + " pixels; face not drawn");
    return image;
  }
  // Lets painters on this image work in logical pixels, so the drawing code needs no scaling of
  // its own.
  image.setDevicePixelRatio(dpr);
  // The fill must equal the key that the DrawFace methods hand to SetBitmapAlpha, or the
  // background would stay visible.
  image.fill(cWhite);
  return image;
}

// A new field that alters the rendered image must be added here, or a stale face is reused.
// fSourceAlpha is absent because it is applied when the finished image is blended, so changing it
// needs no new rendering.
QByteArray TyBaseLbBtn::FaceKey() const {
  QByteArray key;
  QDataStream out(&key, QIODevice::WriteOnly);
  out << size() << devicePixelRatioF() << fEnter << isEnabled() << fIsPress << fClickable << fDown << fCaption << fColor
      << fFontColor << fRectColor << fDownColor << fRound << font().key() << fGlyphGeneration;
  return key;
}

// The returned reference is to the member cache, so the next call may change what it shows. After
// a failed rendering the cache is null and the next paint tries again.
const QImage& TyBaseLbBtn::CachedFace(const QByteArray& aKey, const std::function<QImage()>& aRender) {
  if (fFaceCache.isNull() || aKey != fFaceKey) {
    fFaceCache = aRender();
    fFaceKey = fFaceCache.isNull() ? QByteArray() : aKey;
  }
  return fFaceCache;
}

void TyBaseLbBtn::DrawFace(QPainter& aPainter, const QRect& aRect) {
  const QImage& image = CachedFace(FaceKey(), [&] {
    QImage image = FaceImage("label button");
    if (image.isNull()) return image;
    {
      // The painter lives in its own block because it must be finished before SetBitmapAlpha
      // converts and rewrites the image.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.fillRect(aRect, Qt::white);
      const int w = width(), h = height();
      // Hovering enlarges the face by one pixel on each side. For a 50 x 20 control the hovered
      // rectangle is (0, 0, 49, 19), whose outline reaches the last pixel, and the idle one is (1,
      // 1, 47, 17).
      const QRect shape = (fEnter && isEnabled()) ? QRect(0, 0, w - 1, h - 1) : QRect(1, 1, w - 3, h - 3);
      p.setPen(Qt::NoPen);
      p.setBrush(fColor);
      p.drawRoundedRect(shape, fRound, fRound);
      if (!fCaption.isEmpty()) {
        p.setFont(font());
        p.setPen(fFontColor);
        const QFontMetrics fm(font());
        const int shift = (fIsPress && fClickable) ? 1 : 0;
        const int tw = fm.horizontalAdvance(fCaption), th = fm.height();
        p.drawText(QRect(w / 2 - tw / 2 + shift, h / 2 - th / 2 + shift, tw, th), Qt::AlignLeft | Qt::AlignTop,
                   fCaption);
      }
      // The outline is drawn after the caption, so long text cannot cover the frame.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(fDown ? fDownColor : fRectColor, 1));
      p.drawRoundedRect(shape, fRound, fRound);
    }
    // Pure white in the fill, caption or frame turns transparent too, and all other pixels become
    // opaque; translucency comes from the opacity used below.
    SetBitmapAlpha(image, cWhite, true);
    return image;
  });
  if (image.isNull()) return;
  aPainter.save();
  aPainter.setOpacity(fSourceAlpha / 255.0);
  aPainter.drawImage(QPoint(0, 0), image);
  aPainter.restore();
}

void TyBaseLbBtn::DrawPlain(QPainter& aPainter) {
  // Down shifts the content even when the button is not clickable; a press shifts it only when it
  // is.
  const int shift = (fIsPress && fClickable) || fDown ? 1 : 0;
  // One pixel smaller than the widget, because the pen's outline extends one pixel past the
  // rectangle's width and height.
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  const QPalette& pal = palette();
  aPainter.save();
  aPainter.setRenderHint(QPainter::Antialiasing, false);
  if (!fFlat || fDown || fIsPress) {
    aPainter.setPen(fDown ? fDownColor : pal.color(QPalette::Mid));
    aPainter.setBrush(fDown || fIsPress ? pal.color(QPalette::Midlight) : pal.color(QPalette::Button));
    aPainter.drawRoundedRect(frame, fRound, fRound);
  } else if (fEnter && isEnabled()) {
    aPainter.setPen(fRectColor);
    aPainter.setBrush(Qt::NoBrush);
    aPainter.drawRoundedRect(frame, fRound, fRound);
  }
  aPainter.restore();
  int x = width() / 2, y = height() / 2;
  const QFontMetrics fm(font());
  const int tw = fCaption.isEmpty() ? 0 : fm.horizontalAdvance(fCaption);
  const int gw = fGlyph.IsEmpty() ? 0 : fGlyph.Size.width();
  // Centres glyph, gap and caption as one block; the gap of 2 counts only when both exist. With
  // width 100, a glyph of 16 and a caption of 30, x = 50 - 48 / 2 = 26 and the caption starts at
  // 26 + 16 + 2 = 44.
  x -= (tw + gw + (tw && gw ? 2 : 0)) / 2;
  if (gw) {
    aPainter.save();
    aPainter.translate(x + shift, y - fGlyph.Size.height() / 2 + shift);
    if (!isEnabled()) aPainter.setOpacity(0.35);
    fGlyph.Paint(aPainter);
    aPainter.restore();
    x += gw + (tw ? 2 : 0);
  }
  if (tw) {
    aPainter.setFont(font());
    aPainter.setPen(isEnabled() ? fFontColor : QColor(Qt::gray));
    aPainter.drawText(QRect(x + shift, y - fm.height() / 2 + shift, tw, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                      fCaption);
  }
}

void TyBaseLbBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  DrawPlain(p);
}

void TyBaseLbBtn::mousePressEvent(QMouseEvent* aEvent) {
  if (!InRegion(aEvent->position().toPoint())) {
    // An ignored press is passed on to the parent widget, so the corners outside the rounded
    // region do not swallow clicks.
    aEvent->ignore();
    return;
  }
  if (aEvent->button() == Qt::LeftButton) BeginPress(aEvent);
  emit mouseDown(aEvent->button(), aEvent->modifiers(), aEvent->position().toPoint());
}

// Qt delivers the second press of a double click here instead of to mousePressEvent, so the press
// must be started again for its release to count. A left double click therefore emits clicked
// twice, with doubleClicked in between.
void TyBaseLbBtn::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  if (!InRegion(aEvent->position().toPoint())) {
    aEvent->ignore();
    return;
  }
  if (aEvent->button() == Qt::LeftButton) BeginPress(aEvent);
  emit mouseDown(aEvent->button(), aEvent->modifiers(), aEvent->position().toPoint());
  emit doubleClicked();
}

void TyBaseLbBtn::mouseMoveEvent(QMouseEvent* aEvent) {
  if (fClick) TrackPress(aEvent->position().toPoint());
}

void TyBaseLbBtn::mouseReleaseEvent(QMouseEvent* aEvent) {
  // Saved before the flags are cleared. Handlers of the signals below thus see the button released
  // and, for a grouped button, Down already toggled.
  const bool wasClick = fClick;
  const bool inside = fClick && InRegion(aEvent->position().toPoint());
  fClick = false;
  fIsPress = false;
  // Only this button's own state toggles; the other buttons of its group keep theirs.
  if (inside && fGroupIndex != 0) SetDown(!fDown);
  Invalidate();
  emit mouseUp(aEvent->button(), aEvent->modifiers(), aEvent->position().toPoint());
  if (wasClick && inside && aEvent->button() == Qt::LeftButton) emit clicked();
}

void TyBaseLbBtn::enterEvent(QEnterEvent*) {
  // Requesting the repaint before setting fEnter works because update() only schedules it; a
  // NeedInvalidate hook, however, still sees the old hover state.
  if (!fEnter) Invalidate();
  fEnter = true;
  emit mouseEntered();
}

void TyBaseLbBtn::leaveEvent(QEvent*) {
  if (fEnter || fIsPress) Invalidate();
  fEnter = false;
  // fClick is left set, so a press still in progress regains its pressed look when TrackPress sees
  // the pointer inside again.
  fIsPress = false;
  emit mouseLeft();
}

// ---------------------------------------------------------------------------------------------

void TyLbBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // One pixel larger than the control each way, to match the extra pixel of FaceImage.
  DrawFace(p, QRect(0, 0, width() + 1, height() + 1));
}

// ---------------------------------------------------------------------------------------------

void TyBmpLbBtn::SetGlyphDown(TGlyph aGlyph) {
  fGlyphDown = std::move(aGlyph);
  // Shares the counter with SetGlyph, as FaceKey needs to know only that one of the pictures
  // changed.
  ++fGlyphGeneration;
  update();
}

void TyBmpLbBtn::DrawFace(QPainter& aPainter, const QRect& aRect) {
  const QImage& image = CachedFace(FaceKey(), [&] {
    QImage image = FaceImage("bitmap button");
    if (image.isNull()) return image;
    {
      QPainter p(&image);
      p.fillRect(aRect, Qt::white);
      // Without a pressed picture the normal one stays in use.
      const TGlyph& g = (fIsPress || fDown) && !fGlyphDown.IsEmpty() ? fGlyphDown : fGlyph;
      if (!g.IsEmpty()) g.Paint(p);
    }
    SetBitmapAlpha(image, cWhite, true);
    return image;
  });
  if (image.isNull()) return;
  aPainter.save();
  aPainter.setOpacity((fEnter ? 255 : fSourceAlpha) / 255.0);
  aPainter.drawImage(QPoint(0, 0), image);
  aPainter.restore();
}

void TyBmpLbBtn::mousePressEvent(QMouseEvent* aEvent) {
  TyLbBtn::mousePressEvent(aEvent);
  // Skipped when the base class ignored a press outside the region. As Down is now false, the
  // release inside a grouped button toggles it to true, so a single click leaves it down whatever
  // it was before. The second press of a double click does not come here, so its release toggles
  // Down back.
  if (aEvent->isAccepted()) SetDown(false);
}

// ---------------------------------------------------------------------------------------------

TyBaseMoveLabel::TyBaseMoveLabel(bool aBottomEdge, QWidget* aParent) : TyLbBtn(aParent), fBox(aBottomEdge) {
  // Keeps the caption from shifting by a pixel while the label is pressed or dragged.
  fClickable = false;
}

// Every accessor goes through the (virtual) SetBounds, so a ruler's minimum size holds.
void TyBaseMoveLabel::ApplyBox() { SetBounds(fBox.Left(), fBox.BoxTop(), fBox.Width(), fBox.BoxHeight()); }

void TyBaseMoveLabel::SetBounds(int aLeft, int aTop, int aWidth, int aHeight) {
  // The box is updated first, so a changeTop handler that reads Top() or Height() gets the new
  // values.
  fBox.SetBounds(aLeft, aTop, aWidth, aHeight);
  TyLbBtn::SetBounds(aLeft, aTop, aWidth, aHeight);
}

void TyBaseMoveLabel::SetTopAlign(int aValue) {
  fBox.SetTopAlign(aValue);
  ApplyBox();
}

void TyBaseMoveLabel::SetHeightAlign(int aValue) {
  fBox.SetHeightAlign(aValue);
  ApplyBox();
}

void TyBaseMoveLabel::SetHeight(int aValue) {
  fBox.SetHeight(aValue);
  ApplyBox();
}

void TyBaseMoveLabel::SetTop(int aValue) {
  fBox.SetTop(aValue);
  ApplyBox();
}

void TyBaseMoveLabel::SetLeft(int aValue) { fBox.SetLeft(aValue); ApplyBox(); }

void TyBaseMoveLabel::BeginPress(QMouseEvent* aEvent) {
  TyLbBtn::BeginPress(aEvent);
  // Screen coordinates are used because the widget moves under the pointer, which would shift
  // widget coordinates during the drag. TopAlign is recorded, not Top, because the drag result is
  // applied through SetTopAlign.
  fMP = ToPoint(aEvent->globalPosition());
  fPL = fBox.Left();
  fPT = fBox.TopAlign();
}

void TyBaseMoveLabel::DrawFace(QPainter& aPainter, const QRect& aRect) { TyLbBtn::DrawFace(aPainter, aRect); }

void TyBaseMoveLabel::mouseMoveEvent(QMouseEvent* aEvent) {
  TyLbBtn::mouseMoveEvent(aEvent);
  if (!fClick || !fMoving) return;
  const TDragResult r = DragLabel(fFreedom, fMP, fPL, fPT, ToPoint(aEvent->globalPosition()));
  if (r.MoveLeft) SetLeft(r.Left);
  if (r.MoveTopAlign) SetTopAlign(r.TopAlign);
  // Emitted for each move during a drag, even when the freedom mode let neither coordinate change.
  emit moved();
}

// ---------------------------------------------------------------------------------------------

TyResizeMoveLabel::TyResizeMoveLabel(QWidget* aParent) : TyBaseMoveLabel(false, aParent) {
  fMinFlangeLength = 10;
  // The minimums are still 0, so the width starts at 0 and the height stays as it is; the call
  // also brings fBox in line with the widget.
  SetBounds(0, 0, fMinWidth, height());
  fRulerLength = 2;
}

// Limits the widget's size, not the ruler's length: a vertical ruler of length 5 with a minimum
// height of 14 gets a widget 14 high, while DrawFace still draws its bars for length 5.
void TyResizeMoveLabel::SetBounds(int aLeft, int aTop, int aWidth, int aHeight) {
  TyBaseMoveLabel::SetBounds(aLeft, aTop, std::max(aWidth, fMinWidth), std::max(aHeight, fMinHeight));
}

void TyResizeMoveLabel::SetResizeStyle(TyResizeStyle aStyle) {
  fResizeStyle = aStyle;
  // Preselects the end that DoResizing would stretch if no hover has chosen one yet. Styles other
  // than these two keep the current mode.
  if (aStyle == TyResizeStyle::rsVertically) fResizeMode = TResizeMode::rmButtom;
  if (aStyle == TyResizeStyle::rsHorizontally) fResizeMode = TResizeMode::rmRight;
}

void TyResizeMoveLabel::SetRulerLength(int aValue) {
  fRulerLength = aValue;
  if (Vertical())
    SetHeight(aValue);
  else
    SetBounds(fBox.Left(), fBox.BoxTop(), aValue, fBox.BoxHeight());
  update();
  // Sent even when the length is unchanged, including from UpdateMinSize, so a handler must not
  // call SetRulerLength unconditionally or it would recurse.
  emit rulerLengthChanged(aValue);
}

void TyResizeMoveLabel::SetFlangeLength(int aValue) {
  if (aValue == fFlangeLength) return;
  fFlangeLength = aValue;
  // Must follow the assignment, which it reads, and precede the resizing, which is clamped to the
  // new minimum.
  UpdateMinSize();
  if (Vertical())
    SetBounds(fBox.Left(), fBox.BoxTop(), aValue, fBox.BoxHeight());
  else
    SetHeight(aValue);
}

void TyResizeMoveLabel::SetRulerCaption(const QString& aCaption) {
  fRulerCaption = aCaption;
  if (parentWidget()) UpdateMinSize();
  update();
}

void TyResizeMoveLabel::UpdateMinSize() {
  if (!parentWidget()) return;
  const QFontMetrics fm(font());
  const TSizeI caption{fRulerCaption.isEmpty() ? 0 : fm.horizontalAdvance(fRulerCaption), fm.height()};
  const TSizeI m = RulerMinSize(Vertical(), caption, fFlangeLength, fMinFlangeLength, fRulerLength);
  // Stops here when nothing changed, which avoids a needless resize and signal.
  if (m.Width == fMinWidth && m.Height == fMinHeight) return;
  fMinWidth = m.Width;
  fMinHeight = m.Height;
  // Reapplies the same length so that SetBounds enforces the new minimums.
  SetRulerLength(fRulerLength);
}

// Does the work of BeginPress from a bare screen point, for a press that had no mouse event on
// this widget.
void TyResizeMoveLabel::StartPress(QPoint aGlobal) {
  fClick = true;
  fIsPress = true;
  fMP = {aGlobal.x(), aGlobal.y()};
  fPL = fBox.Left();
  fPT = fBox.TopAlign();
  fPFL = fFlangeLength;
  fPRL = fRulerLength;
}

void TyResizeMoveLabel::BeginPress(QMouseEvent* aEvent) {
  TyBaseMoveLabel::BeginPress(aEvent);
  fPFL = fFlangeLength;
  fPRL = fRulerLength;
}

void TyResizeMoveLabel::DoResizing() {
  // The press state must be in place before the grab, so that the first move delivered here is
  // treated as a stretch and not as hovering.
  StartPress(QCursor::pos());
  grabMouse();
  fGrabbed = true;
}

void TyResizeMoveLabel::mouseMoveEvent(QMouseEvent* aEvent) {
  const QPoint local = aEvent->position().toPoint();
  if (!fClick) {
    // The mode follows the pointer only while no press is active; during a press it stays fixed,
    // so the end taken cannot change mid-drag.
    fResizeMode = RulerHitZone(fResizeStyle, fRulerLength, local.x(), local.y());
    switch (fResizeMode) {
      case TResizeMode::rmButtom:
      case TResizeMode::rmTop: setCursor(Qt::SizeVerCursor); break;
      case TResizeMode::rmLeft:
      case TResizeMode::rmRight: setCursor(Qt::SizeHorCursor); break;
      case TResizeMode::rmMove: setCursor(Qt::PointingHandCursor); break;
    }
    return;
  }
  if (fResizeMode == TResizeMode::rmMove) {
    TyBaseMoveLabel::mouseMoveEvent(aEvent);
    return;
  }
  // Built from the values at the press, not from the current ones, so repeated moves do not add up
  // their changes.
  const TRulerPress press{fMP, fPL, fPT, fPFL, fPRL};
  const TRulerStretch s = StretchRuler(fResizeMode, press, ToPoint(aEvent->globalPosition()));
  SetRulerLength(s.RulerLength);
  if (s.SetTop) SetTop(s.Top);
  if (s.SetLeft) SetLeft(s.Left);
  // Comes after SetRulerLength because UpdateMinSize uses the ruler length; an unchanged flange
  // returns at once.
  SetFlangeLength(s.FlangeLength);
  update();
  emit moved();
}

void TyResizeMoveLabel::mouseReleaseEvent(QMouseEvent* aEvent) {
  TyBaseMoveLabel::mouseReleaseEvent(aEvent);
  // Only a grab made by DoResizing is released here. The base handler has already run, so mouseUp
  // and clicked handlers execute while the grab is still held.
  if (fGrabbed) {
    releaseMouse();
    fGrabbed = false;
  }
  update();
}

QByteArray TyResizeMoveLabel::FaceKey() const {
  QByteArray key = TyBaseMoveLabel::FaceKey();
  // Append keeps the base key; WriteOnly would truncate it. Style and mode are included because
  // together they decide the orientation.
  QDataStream out(&key, QIODevice::Append);
  out << fRulerLength << fFlangeLength << fMinFlangeLength << fRulerCaption << static_cast<int>(fResizeStyle)
      << static_cast<int>(fResizeMode);
  return key;
}

void TyResizeMoveLabel::DrawFace(QPainter& aPainter, const QRect& aRect) {
  const QImage& image = CachedFace(FaceKey(), [&] {
    QImage image = FaceImage("ruler label");
    if (image.isNull()) return image;
    {
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing, false);
      p.fillRect(aRect, Qt::white);
      p.setPen(QPen(fColor, 1));
      p.setFont(font());
      const QFontMetrics fm(font());
      // Halved first and then doubled, so the stem sits exactly in the middle of the end bars: a
      // flange of 15 gives h = 7 and b = 14, and a flange of 0 uses the minimum 10, giving h = 5
      // and b = 10.
      const int h = std::max(fFlangeLength, fMinFlangeLength) / 2, b = 2 * h;
      // The bars are part of the length: for 50 they lie at 0 and 49, spanning 50 pixels.
      const int last = fRulerLength - 1;
      const int tw = fRulerCaption.isEmpty() ? 0 : fm.horizontalAdvance(fRulerCaption), th = fm.height();
      if (Vertical()) {
        p.drawLine(0, 0, b, 0);
        p.drawLine(0, last, b, last);
        p.setPen(QPen(fColor, 2));
        p.drawLine(h, 0, h, last);
        p.setPen(fColor);
        if (tw) p.drawText(QRect(h + 1, height() / 2 - th / 2, tw, th), Qt::AlignLeft | Qt::AlignTop, fRulerCaption);
      } else {
        p.drawLine(0, 0, 0, b);
        p.drawLine(last, 0, last, b);
        p.setPen(QPen(fColor, 2));
        p.drawLine(0, h, last, h);
        p.setPen(fColor);
        if (tw) p.drawText(QRect(width() / 2 - tw / 2, h + 1, tw, th), Qt::AlignLeft | Qt::AlignTop, fRulerCaption);
      }
    }
    SetBitmapAlpha(image, cWhite, true);
    return image;
  });
  if (image.isNull()) return;
  // Blended without fSourceAlpha, so unlike the label buttons a ruler is drawn at full strength.
  aPainter.drawImage(QPoint(0, 0), image);
}

}  // namespace vl
