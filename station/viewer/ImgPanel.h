#pragma once
// TPanelEx: a show/hide strip that draws one 16 x 16 picture centred (its top-left corner at
// (width / 2 - 8, height / 2 - 8), so a narrow strip cuts the picture at its edges).

#include <QWidget>

#include "foundation/widgets/LbBtn.h"

namespace vl {

// Where the picture's top-left corner goes in a panel of the given size.
QPoint PanelExImageOrigin(int aWidth, int aHeight);

class TPanelEx : public QWidget {
  Q_OBJECT
 public:
  explicit TPanelEx(QWidget* aParent = nullptr) : QWidget(aParent) {}
  const TGlyph& Image() const { return fImage; }
  void SetImage(TGlyph aImage);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  TGlyph fImage;
};

}  // namespace vl
