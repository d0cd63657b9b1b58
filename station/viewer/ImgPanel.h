#pragma once
// TPanelEx: a show/hide strip that draws one 16 x 16 picture centred (its top-left corner at
// (width / 2 - 8, height / 2 - 8), so a narrow strip cuts the picture at its edges). The picture
// is either one given directly (Image) or a copy of one picture of an image list (ImageList and
// ImageIndex: the strip's own bitmap is cleared to white and the picture copied into it; white
// is drawn transparent). A picture given directly is drawn in place of the bitmap.
//
// TImageList: pictures of one size addressed by their index, as a window's image list.

#include <QImage>
#include <QWidget>
#include <vector>

#include "foundation/widgets/LbBtn.h"

namespace vl {

// Where the picture's top-left corner goes in a panel of the given size.
QPoint PanelExImageOrigin(int aWidth, int aHeight);

class TImageList {
 public:
  explicit TImageList(QSize aSize = {16, 16}) : fSize(aSize) {}
  QSize Size() const { return fSize; }
  int Count() const { return static_cast<int>(fImages.size()); }
  // Appends a picture; answers its index.
  int Add(TGlyph aImage);
  // The picture at aIndex; null outside the list.
  const TGlyph* Get(int aIndex) const;

 private:
  QSize fSize;
  std::vector<TGlyph> fImages;
};

class TPanelEx : public QWidget {
  Q_OBJECT
 public:
  explicit TPanelEx(QWidget* aParent = nullptr) : QWidget(aParent) {}
  const TGlyph& Image() const { return fImage; }
  void SetImage(TGlyph aImage);
  // The image list (not owned; it must outlive the strip) and the index of its picture shown.
  // Setting either copies the picture into the strip's bitmap (white, and nothing more, for an
  // index outside the list).
  const TImageList* ImageList() const { return fImageList; }
  void SetImageList(const TImageList* aList);
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int aIndex);
  // The strip's bitmap (white made transparent).
  const QImage& Bitmap() const { return fBitmap; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  void CopyImage();

  TGlyph fImage;
  const TImageList* fImageList = nullptr;
  int fImageIndex = -1;
  QImage fBitmap;
};

}  // namespace vl
