/*
 * Paints one small picture in a strip and reports left clicks. A change of list or index redraws
 * the strip's bitmap at once and asks for a repaint, so painting only copies it. Pictures added to
 * the list later do not refresh the strip by themselves.
 */
#include "station/viewer/ImgPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace vl {

// A strip 10 wide gives x = 10 / 2 - 8 = -3, so 3 columns are lost on the left.
QPoint PanelExImageOrigin(int aWidth, int aHeight) { return {aWidth / 2 - 8, aHeight / 2 - 8}; }

int TImageList::Add(TGlyph aImage) {
  fImages.push_back(std::move(aImage));
  return Count() - 1;
}

// The pointer leads into the vector, so a later Add can invalidate it.
const TGlyph* TImageList::Get(int aIndex) const {
  return aIndex >= 0 && aIndex < Count() ? &fImages[static_cast<std::size_t>(aIndex)] : nullptr;
}

void TPanelEx::SetImageList(const TImageList* aList) {
  fImageList = aList;
  CopyImage();
}

void TPanelEx::SetImageIndex(int aIndex) {
  fImageIndex = aIndex;
  CopyImage();
}

void TPanelEx::CopyImage() {
  if (!fImageList) {
    fBitmap = QImage();
    update();
    return;
  }
  // Drawn at the screen's pixel ratio, so the picture stays crisp.
  const qreal ratio = devicePixelRatioF();
  const QSize size = fImageList->Size();
  QImage bitmap(size * ratio, QImage::Format_ARGB32);
  // Set before painting starts, so the glyph is drawn in logical units on the larger pixel grid.
  bitmap.setDevicePixelRatio(ratio);
  bitmap.fill(Qt::white);
  if (const TGlyph* glyph = fImageList->Get(fImageIndex); glyph && !glyph->IsEmpty()) {
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing);
    glyph->Paint(p);
  }
  SetBitmapAlpha(bitmap, qRgb(255, 255, 255), false);
  fBitmap = bitmap;
  update();
}

void TPanelEx::SetImage(TGlyph aImage) {
  fImage = std::move(aImage);
  update();
}

void TPanelEx::paintEvent(QPaintEvent*) {
  if (fImage.IsEmpty() && fBitmap.isNull()) return;
  QPainter p(this);
  p.translate(PanelExImageOrigin(width(), height()));
  if (!fImage.IsEmpty())
    fImage.Paint(p);
  else
    p.drawImage(QPoint(0, 0), fBitmap);
}

void TPanelEx::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint())) emit clicked();
}

}  // namespace vl
