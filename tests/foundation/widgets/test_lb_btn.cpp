// The owner-drawn buttons and movable labels: the press region, the label boxes of the two edge
// kinds, drags and ruler stretches in screen coordinates, the white-key alpha, and offscreen
// pixel probes of faces drawn over a coloured parent (transparent corner, face at its alpha,
// pressed face, a face that cannot be drawn).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <memory>

#include "WidgetTestApp.h"
#include "foundation/widgets/LbBtn.h"
#include "tests/support/DebugCapture.h"

using namespace vl;

namespace {

// The mask argument holds one bit per channel, built by ChannelBit, and the count ignores bits
// that name no display channel. A full 32-bit mask therefore gives cDisplayChannelCount, not 32.
TEST(LbBtnGeometry, CountChannelsCountsOnlyTheDisplayChannels) {
  EXPECT_EQ(CountChannels(ChannelBit(chI) | ChannelBit(chII) | ChannelBit(chResp)), 3);
  EXPECT_EQ(CountChannels(0), 0);
  EXPECT_EQ(CountChannels(ChannelBit(chSpO2)), 1);
  EXPECT_EQ(CountChannels(0xFFFFFFFFu), cDisplayChannelCount);  // bits 27 .. 31 are no channels
  // These two pin the ordinals themselves. A channel inserted ahead of them would shift the bits
  // that ChannelBit makes, and the masks with them.
  EXPECT_EQ(chSpO2, 26);
  EXPECT_EQ(chC1, 19);
}

// The corner rows fit a radius of 4 measured at pixel centres. Pixel (1,1) has its centre at
// (1.5,1.5), 3.54 from the arc centre (4,4), so it is inside; pixel (1,0) is 4.30 away and is cut.
// Between the corners the edge rows are full, and x = -1 and x = 48 lie just outside a width of
// 48. An empty 0x0 box contains no point.
TEST(LbBtnGeometry, RoundRegionCutsQuarterCircleCorners) {
  struct Case {
    int W, H, R, X, Y;
    bool In;
  } cases[] = {
      {48, 16, 4, 0, 0, false},  {48, 16, 4, 1, 0, false}, {48, 16, 4, 0, 1, false},  {48, 16, 4, 1, 1, true},
      {48, 16, 4, 47, 0, false}, {48, 16, 4, 46, 0, false}, {48, 16, 4, 0, 15, false}, {48, 16, 4, 47, 15, false},
      {48, 16, 4, 24, 8, true},  {48, 16, 4, 24, 0, true},  {48, 16, 4, 4, 15, true},   {48, 16, 4, -1, 8, false},
      {48, 16, 4, 48, 8, false}, {48, 16, 0, 0, 0, true},   {10, 10, 0, 5, 9, false},   {0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RoundRegionContains(c.W, c.H, c.R, c.X, c.Y), c.In)
        << c.W << "x" << c.H << " round " << c.R << " at (" << c.X << "," << c.Y << ")";
}

TEST(LbBtnGeometry, LabelBoxesKeepTheirEdge) {
  // A bottom-edge label of height 20 set to Top 100 sits at 80 and reads 100.
  TMoveLabelBox bottom(true);
  // The bounds go in as a plain box, top first; from here on SetTop and Top speak of the bottom
  // edge.
  bottom.SetBounds(5, 0, 30, 20);
  bottom.SetTop(100);
  EXPECT_EQ(bottom.BoxTop(), 80);
  EXPECT_EQ(bottom.Top(), 100);
  EXPECT_EQ(bottom.TopAlign(), 100);
  // A new height keeps the bottom edge.
  bottom.SetHeight(50);
  // The edge stays at 100, so the box top is recomputed as 100 - 50 = 50.
  EXPECT_EQ(bottom.BoxTop(), 50);
  EXPECT_EQ(bottom.BoxHeight(), 50);
  EXPECT_EQ(bottom.Top(), 100);
  EXPECT_EQ(bottom.Left(), 5);

  // The default is the top-edge kind, where Top and BoxTop agree and a new height grows the box
  // downwards.
  TMoveLabelBox top;
  top.SetBounds(5, 0, 30, 20);
  top.SetTop(100);
  EXPECT_EQ(top.BoxTop(), 100);
  EXPECT_EQ(top.Top(), 100);
  top.SetHeight(50);
  EXPECT_EQ(top.BoxTop(), 100);
  EXPECT_EQ(top.BoxHeight(), 50);
  // For this kind the aligned edge is the box top, so SetTopAlign moves the box itself, and a
  // later SetLeft must not disturb it.
  top.SetTopAlign(7);
  EXPECT_EQ(top.BoxTop(), 7);
  top.SetLeft(9);
  EXPECT_EQ(top.Left(), 9);
  EXPECT_EQ(top.TopAlign(), 7);
}

// The new position is the position at the press plus the cursor's travel: left 40 + (230 - 200) =
// 70 and aligned top 60 + (310 - 300) = 70. The freedom mode decides which of the two the caller
// is told to apply.
TEST(LbBtnGeometry, DragFollowsFreedom) {
  const TPointI press{200, 300};
  const TPointI cursor{230, 310};  // 30 right, 10 down
  struct Case {
    TFreedomMode Freedom;
    bool MovesLeft, MovesTop;
  } cases[] = {
      {TFreedomMode::fsAll, true, true},
      {TFreedomMode::fsHorizontally, false, true},  // keeps its horizontal position
      {TFreedomMode::fsVertically, true, false},
  };
  for (const Case& c : cases) {
    const TDragResult r = DragLabel(c.Freedom, press, 40, 60, cursor);
    EXPECT_EQ(r.MoveLeft, c.MovesLeft) << static_cast<int>(c.Freedom);
    EXPECT_EQ(r.MoveTopAlign, c.MovesTop) << static_cast<int>(c.Freedom);
    // A coordinate has a meaning here only when its flag is set, so it is compared behind that
    // flag.
    if (r.MoveLeft) {
      EXPECT_EQ(r.Left, 70);
    }
    if (r.MoveTopAlign) {
      EXPECT_EQ(r.TopAlign, 70);
    }
  }
}

// The ruler is 40 long. Along a vertical one, y 0 and 1 grab the top end, 37 is the first row of
// the bottom end, and 2 to 36 move the whole ruler. The rows sit on both sides of each limit, so a
// shift by one pixel shows. A horizontal ruler is judged by x, which is why (20,39) is a move
// although y is near the end.
TEST(LbBtnGeometry, RulerHitZones) {
  struct Case {
    TyResizeStyle Style;
    int X, Y;
    TResizeMode Mode;
  } cases[] = {
      {TyResizeStyle::rsVertically, 5, 40, TResizeMode::rmButtom}, {TyResizeStyle::rsVertically, 5, 37, TResizeMode::rmButtom},
      {TyResizeStyle::rsVertically, 5, 36, TResizeMode::rmMove},   {TyResizeStyle::rsVertically, 5, 1, TResizeMode::rmTop},
      {TyResizeStyle::rsVertically, 5, 2, TResizeMode::rmMove},    {TyResizeStyle::rsAll, 5, 0, TResizeMode::rmTop},
      {TyResizeStyle::rsAll, 40, 20, TResizeMode::rmMove},         {TyResizeStyle::rsHorizontally, 38, 5, TResizeMode::rmRight},
      {TyResizeStyle::rsHorizontally, 0, 5, TResizeMode::rmLeft},  {TyResizeStyle::rsHorizontally, 20, 39, TResizeMode::rmMove},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RulerHitZone(c.Style, 40, c.X, c.Y), c.Mode) << static_cast<int>(c.Style) << " (" << c.X << "," << c.Y << ")";
}

TEST(LbBtnGeometry, RulerStretchFlipsPastItsOtherEnd) {
  // The press holds the cursor point, then left 100, top 200, flange 12 and length 30. The ruler
  // thus spans 200 to 230 when vertical and 100 to 130 when horizontal.
  const TRulerPress press{{500, 500}, 100, 200, 12, 30};
  struct Case {
    const char* What;
    TResizeMode Mode;
    TPointI Cursor;
    // The wanted fields are length, SetTop, Top, SetLeft, Left and flange. A 0 after a false flag
    // is a filler that the loop does not compare.
    TRulerStretch Want;
  } cases[] = {
      // Bottom end 50 up past the top: length |30 - 50| = 20, the ruler now above its former top.
      {"bottom up past top", TResizeMode::rmButtom, {500, 450}, {20, true, 180, false, 0, 12}},
      {"bottom down", TResizeMode::rmButtom, {500, 510}, {40, true, 200, false, 0, 12}},
      {"top down past bottom", TResizeMode::rmTop, {500, 540}, {10, true, 230, false, 0, 12}},
      {"flange flips left", TResizeMode::rmButtom, {480, 500}, {30, true, 200, true, 92, 8}},
      {"right end left past the start", TResizeMode::rmRight, {460, 500}, {10, false, 0, true, 90, 12}},
      {"left end right", TResizeMode::rmLeft, {510, 500}, {20, false, 0, true, 110, 12}},
      {"horizontal flange flips up", TResizeMode::rmRight, {500, 480}, {30, true, 192, true, 100, 8}},
  };
  // An end dragged past the opposite one gives a negative length; its absolute value is kept and
  // the ruler is laid on the other side of the fixed end. With the top end 40 down, 30 - 40 = -10
  // gives length 10 starting at the old bottom, 230. The flange follows the same rule across the
  // ruler: 12 - 20 = -8 gives 8, and the left edge goes to 100 - 8 = 92.
  for (const Case& c : cases) {
    const TRulerStretch s = StretchRuler(c.Mode, press, c.Cursor);
    EXPECT_EQ(s.RulerLength, c.Want.RulerLength) << c.What;
    EXPECT_EQ(s.SetTop, c.Want.SetTop) << c.What;
    if (s.SetTop) {
      EXPECT_EQ(s.Top, c.Want.Top) << c.What;
    }
    EXPECT_EQ(s.SetLeft, c.Want.SetLeft) << c.What;
    if (s.SetLeft) {
      EXPECT_EQ(s.Left, c.Want.Left) << c.What;
    }
    EXPECT_EQ(s.FlangeLength, c.Want.FlangeLength) << c.What;
  }
}

// The figures fit half the ruler plus the text plus 1 in each direction. Vertical: the flange 4 is
// raised to 10, so the width is 10 / 2 + 30 + 1 = 36 and the height 40 / 2 + 12 + 1 = 33.
// Horizontal: 41 / 2 rounds down to 20, so the width is 20 + 30 + 1 = 51 and the height 24 / 2 +
// 12 + 1 = 25.
TEST(LbBtnGeometry, RulerMinimumSize) {
  EXPECT_EQ(RulerMinSize(true, {30, 12}, 4, 10, 40), (TSizeI{36, 33}));   // flange below the minimum
  EXPECT_EQ(RulerMinSize(true, {30, 12}, 24, 10, 40), (TSizeI{43, 33}));
  EXPECT_EQ(RulerMinSize(false, {30, 12}, 24, 10, 41), (TSizeI{51, 25}));
  // With rsAll the style does not settle the direction, so the resize mode does.
  EXPECT_TRUE(RulerIsVertical(TyResizeStyle::rsAll, TResizeMode::rmTop));
  EXPECT_FALSE(RulerIsVertical(TyResizeStyle::rsAll, TResizeMode::rmMove));
}

TEST(LbBtnAlpha, WhiteKeyBecomesTransparentAndTheRestOpaque) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, 0xFFFFFFFFu);  // the key
  image.setPixel(1, 0, 0x80102030u);  // half transparent colour
  image.setPixel(2, 0, 0x00FFFFFFu);  // key with no alpha
  // QImage copies share their pixels until one is written, so the conversion detaches its copy and
  // leaves the source for the second run.
  QImage forced = image;
  SetBitmapAlpha(forced, 0xFFFFFFFFu, true);
  EXPECT_EQ(forced.format(), QImage::Format_ARGB32_Premultiplied);
  // In a premultiplied format a fully transparent pixel has zero colour too, hence 0 and not
  // 0x00FFFFFF.
  EXPECT_EQ(forced.pixel(0, 0), 0u);
  EXPECT_EQ(forced.pixel(1, 0), 0xFF102030u);
  // The key is matched by colour without regard to alpha: an unmatched pixel would have been
  // forced to opaque white.
  EXPECT_EQ(forced.pixel(2, 0), 0u);
  QImage kept = image;
  SetBitmapAlpha(kept, 0xFFFFFFFFu, false);
  // Without forcing, the pixel keeps its own alpha. Its colour is left unchecked because
  // premultiplying rounds it.
  EXPECT_EQ(qAlpha(kept.pixelColor(1, 0).rgba()), 0x80);
  QImage empty;
  SetBitmapAlpha(empty, 0xFFFFFFFFu, true);  // nothing to do, no crash
  EXPECT_TRUE(empty.isNull());
}

// A parent filled with one colour, with the control on it; grabs show what the user sees.
class LbBtnPaint : public ::testing::Test {
 protected:
  class TBack : public QWidget {
   public:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 200, 0)); }
  };
  // A QWidget may be created only once a QApplication exists, so that call comes first.
  void SetUp() override {
    vltest::EnsureQApplication();
    fBackWidget = std::make_unique<TBack>();
    fBackWidget->resize(100, 40);
  }
  // Renders the parent and its children into an image without showing a window; pixel positions
  // are therefore in the parent's coordinates.
  QImage Grab() { return fBackWidget->grab().toImage(); }
  // The global point is passed separately and need not match the widget's real place, so a test
  // can tell code that uses screen coordinates from code that uses local ones.
  static QMouseEvent Mouse(QEvent::Type aType, QWidget* aW, QPoint aLocal, QPoint aGlobal,
                           Qt::MouseButtons aButtons = Qt::LeftButton) {
    return QMouseEvent(aType, aLocal, aW->mapTo(aW->window(), aLocal), aGlobal, Qt::LeftButton, aButtons, Qt::NoModifier);
  }
  void Send(QWidget* aW, QEvent::Type aType, QPoint aLocal, QPoint aGlobal) {
    // Qt reports the buttons still held after the event, so a release carries none. sendEvent
    // delivers synchronously, which lets the event live on the stack.
    QMouseEvent e = Mouse(aType, aW, aLocal, aGlobal, aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton);
    QCoreApplication::sendEvent(aW, &e);
  }
  // Owns the controls as well: the tests create them with new and this widget as parent, and Qt
  // deletes them with it.
  std::unique_ptr<TBack> fBackWidget;
};

// Blend of a colour at alpha a over the parent's green.
QColor Over(QColor aFace, int aAlpha) {
  // Integer source-over blend per component. Red 200 at alpha 170 gives 200 * 170 / 255 = 133, and
  // the parent's green shines through as 200 * 85 / 255 = 66.
  auto mix = [aAlpha](int f, int b) { return (f * aAlpha + b * (255 - aAlpha)) / 255; };
  return QColor(mix(aFace.red(), 0), mix(aFace.green(), 200), mix(aFace.blue(), 0));
}

// The margin of 2 absorbs the rounding of premultiplied blending, which may differ from the
// integer division in Over.
void ExpectNear(QColor aGot, QColor aWant, const char* aWhat) {
  EXPECT_NEAR(aGot.red(), aWant.red(), 2) << aWhat;
  EXPECT_NEAR(aGot.green(), aWant.green(), 2) << aWhat;
  EXPECT_NEAR(aGot.blue(), aWant.blue(), 2) << aWhat;
}

TEST_F(LbBtnPaint, FaceShowsTheGraphAtItsCornersAndBlendsAtItsAlpha) {
  auto* b = new TyLbBtn(fBackWidget.get());
  b->SetBounds(10, 10, 48, 16);
  b->SetRound(4);
  b->SetColor(QColor(200, 0, 0));
  const QImage img = Grab();
  // Parent pixel (10,10) is the button's own (0,0), which the rounding cuts off; (34,18) is its
  // (24,8), in the middle.
  ExpectNear(img.pixelColor(10, 10), QColor(0, 200, 0), "corner shows the parent");
  // No alpha has been set yet, so this also pins 170 as the default.
  ExpectNear(img.pixelColor(34, 18), Over(QColor(200, 0, 0), 170), "face at alpha 170");
  ExpectNear(img.pixelColor(70, 18), QColor(0, 200, 0), "beside the button");
  b->SetSourceAlpha(255);
  ExpectNear(Grab().pixelColor(34, 18), QColor(200, 0, 0), "opaque face");
}

TEST_F(LbBtnPaint, BitmapButtonShowsItsPressedPictureWhilePressed) {
  auto* b = new TyBmpLbBtn(fBackWidget.get());
  b->SetBounds(10, 10, 20, 20);
  // A glyph is a size and a function that paints it, so a plain fill makes the picture
  // recognisable from one pixel.
  auto fill = [](QColor aColor) {
    return TGlyph{QSize(20, 20), [aColor](QPainter& p) { p.fillRect(QRect(0, 0, 20, 20), aColor); }};
  };
  b->SetGlyph(fill(QColor(0, 0, 250)));
  b->SetGlyphDown(fill(QColor(250, 0, 0)));
  b->SetSourceAlpha(255);
  ExpectNear(Grab().pixelColor(20, 20), QColor(0, 0, 250), "normal picture");
  Send(b, QEvent::MouseButtonPress, QPoint(10, 10), QPoint(510, 510));
  EXPECT_TRUE(b->IsPress());
  ExpectNear(Grab().pixelColor(20, 20), QColor(250, 0, 0), "pressed picture");
  // Dragged out of the button the press goes on but is not drawn pressed.
  Send(b, QEvent::MouseMove, QPoint(30, 10), QPoint(530, 510));
  // IsClick tells that the press is still held, IsPress that the cursor is also over the button.
  // Local x 30 lies outside the width of 20, so just the second one drops.
  EXPECT_TRUE(b->IsClick());
  EXPECT_FALSE(b->IsPress());
  ExpectNear(Grab().pixelColor(20, 20), QColor(0, 0, 250), "released look outside");
  Send(b, QEvent::MouseButtonRelease, QPoint(30, 10), QPoint(530, 510));
  EXPECT_FALSE(b->IsClick());
}

TEST_F(LbBtnPaint, PressOutsideTheRoundedRegionIsNoPress) {
  auto* b = new TyLbBtn(fBackWidget.get());
  b->SetBounds(0, 0, 48, 16);
  b->SetRound(4);
  QSignalSpy clicks(b, &TyBaseLbBtn::clicked);
  // Point (0,0) is inside the widget's rectangle but in the cut corner. The press is not taken, so
  // the release after it gives no click, and the final count of 1 belongs to the second pair.
  Send(b, QEvent::MouseButtonPress, QPoint(0, 0), QPoint(0, 0));
  EXPECT_FALSE(b->IsPress());
  Send(b, QEvent::MouseButtonRelease, QPoint(0, 0), QPoint(0, 0));
  Send(b, QEvent::MouseButtonPress, QPoint(24, 8), QPoint(24, 8));
  EXPECT_TRUE(b->IsPress());
  Send(b, QEvent::MouseButtonRelease, QPoint(24, 8), QPoint(24, 8));
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(LbBtnPaint, GroupButtonsToggleOnlyTheirOwnDown) {
  auto* a = new TyBaseLbBtn(fBackWidget.get());
  auto* t = new TyBaseLbBtn(fBackWidget.get());
  auto* none = new TyBaseLbBtn(fBackWidget.get());
  // Buttons a and t share group 1, while none keeps the default index. The group index makes a
  // button a toggle; it does not make the group exclusive.
  for (auto* b : {a, t}) b->SetGroupIndex(1);
  a->SetBounds(0, 0, 20, 20);
  t->SetBounds(20, 0, 20, 20);
  none->SetBounds(40, 0, 20, 20);
  auto click = [this](TyBaseLbBtn* aB) {
    Send(aB, QEvent::MouseButtonPress, QPoint(5, 5), QPoint(5, 5));
    Send(aB, QEvent::MouseButtonRelease, QPoint(5, 5), QPoint(5, 5));
  };
  click(a);
  EXPECT_TRUE(a->Down());
  click(t);
  EXPECT_TRUE(t->Down());
  EXPECT_TRUE(a->Down());  // the other button of the group keeps its state
  click(a);
  EXPECT_FALSE(a->Down());
  EXPECT_TRUE(t->Down());
  click(none);  // without a group index a click leaves Down alone
  EXPECT_FALSE(none->Down());
  // A release outside the button ends the press without toggling.
  Send(t, QEvent::MouseButtonPress, QPoint(5, 5), QPoint(25, 5));
  // Local (30,30) is outside the 20x20 button, so Down keeps the value it had before the press.
  Send(t, QEvent::MouseButtonRelease, QPoint(30, 30), QPoint(50, 30));
  EXPECT_TRUE(t->Down());
}

TEST_F(LbBtnPaint, FaceThatCannotBeDrawnIsSkippedWithADebugLine) {
  auto* b = new TyLbBtn(fBackWidget.get());
  b->setObjectName("HugeButton");
  b->SetBounds(0, 0, 40000, 40000);  // its face image would exceed what an image may hold
  // The capture must exist before the grab, because the debug line is written while the button
  // paints.
  vl::test::TDebugCapture capture;
  const QImage img = Grab();
  EXPECT_TRUE(capture.Contains("HugeButton"));
  ExpectNear(img.pixelColor(5, 5), QColor(0, 200, 0), "nothing drawn");
}

TEST_F(LbBtnPaint, MovableLabelsDragInScreenCoordinates) {
  auto* l = new TyMoveLabel(fBackWidget.get());
  l->SetBounds(10, 0, 30, 20);
  l->SetTop(30);  // its bottom edge
  EXPECT_EQ(l->y(), 10);
  l->SetFreedom(TFreedomMode::fsHorizontally);
  Send(l, QEvent::MouseButtonPress, QPoint(5, 5), QPoint(300, 300));
  // The label moves under the cursor: the local point changes, the screen point decides.
  Send(l, QEvent::MouseMove, QPoint(0, 0), QPoint(330, 310));
  Send(l, QEvent::MouseButtonRelease, QPoint(0, 0), QPoint(330, 310));
  // The cursor went 30 right and 10 down. The freedom mode drops the horizontal part, so x stays
  // 10, the bottom edge goes from 30 to 40, and y becomes 40 - 20 = 20.
  EXPECT_EQ(l->x(), 10);
  EXPECT_EQ(l->Top(), 40);
  EXPECT_EQ(l->y(), 20);
}

TEST_F(LbBtnPaint, RulerStretchesFromItsEnd) {
  auto* r = new TyResizeMoveLabel(fBackWidget.get());
  r->SetResizeStyle(TyResizeStyle::rsVertically);
  r->SetBounds(20, 50, 12, 30);
  r->SetRulerLength(30);
  EXPECT_EQ(r->height(), 30);
  // The mode is set directly, so the drag stretches the bottom end without a hover having chosen
  // it.
  r->SetResizeMode(TResizeMode::rmButtom);
  Send(r, QEvent::MouseButtonPress, QPoint(5, 29), QPoint(200, 200));
  Send(r, QEvent::MouseMove, QPoint(5, 0), QPoint(200, 150));  // 50 up: past its top
  Send(r, QEvent::MouseButtonRelease, QPoint(5, 0), QPoint(200, 150));
  // The length is |30 - 50| = 20, and the ruler now lies above its former top: 50 - 20 = 30.
  EXPECT_EQ(r->RulerLength(), 20);
  EXPECT_EQ(r->Top(), 30);
  EXPECT_EQ(r->y(), 30);
}

}  // namespace
