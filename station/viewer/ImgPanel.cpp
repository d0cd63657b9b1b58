#include "station/viewer/ImgPanel.h"

#include <QMouseEvent>
#include <QPainter>

namespace vl {

QPoint PanelExImageOrigin(int aWidth, int aHeight) { return {aWidth / 2 - 8, aHeight / 2 - 8}; }

void TPanelEx::SetImage(TGlyph aImage) {
  fImage = std::move(aImage);
  update();
}

void TPanelEx::paintEvent(QPaintEvent*) {
  if (fImage.IsEmpty()) return;
  QPainter p(this);
  p.translate(PanelExImageOrigin(width(), height()));
  fImage.Paint(p);
}

void TPanelEx::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() == Qt::LeftButton && rect().contains(aEvent->position().toPoint())) emit clicked();
}

}  // namespace vl
