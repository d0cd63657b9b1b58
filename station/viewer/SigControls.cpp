/*
 * Groups small buttons into panels that are plain QObjects: each panel creates or takes over its
 * buttons, puts them on a host widget and places them by hand. A value panel keeps its value as a
 * step; the buttons, the menu and SetValue all lead to DoChange, which emits the step and writes
 * the caption. A layout pass ends by showing the value again, so moving a panel also emits
 * OnChange. The fLocked flag stops a change from starting another while its signal is being
 * handled. The arrow row instead forwards its buttons' mouse events, tagged with the arrow style.
 */
#include "station/viewer/SigControls.h"

#include <QAction>
#include <QActionGroup>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <cmath>

#include "foundation/ConstList.h"
#include "station/viewer/SigGlyphs.h"

namespace vl {

namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// Format(text, [FloatToStr(aValue)]) with the locale's decimal separator.
QString FormatValue(int aText, double aValue) {
  // The shortest form that still reads back as the same number: 2.5 stays "2.5", or "2,5" where
  // the locale uses a comma, and 10 has no decimals.
  QString number = QLocale().toString(aValue, 'g', QLocale::FloatingPointShortest);
  QString t = Text(aText);
  const int at = t.indexOf(QLatin1String("%s"));
  // A text without the placeholder is returned unchanged, and the value is then not shown.
  return at < 0 ? t : t.replace(at, 2, number);
}

// Moves each channel the given percentage of the way to 255, in whole numbers: 0 at 90 percent
// gives 229.
QColor Lighter(const QColor& aColor, int aPercent) {
  auto up = [aPercent](int c) { return c + (255 - c) * aPercent / 100; };
  return QColor(up(aColor.red()), up(aColor.green()), up(aColor.blue()));
}

// Takes the given percentage off each channel: 200 at 20 percent gives 160, and black stays black.
QColor Darker(const QColor& aColor, int aPercent) {
  auto down = [aPercent](int c) { return c - c * aPercent / 100; };
  return QColor(down(aColor.red()), down(aColor.green()), down(aColor.blue()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TvlBaseControlContainer::TvlBaseControlContainer(QObject* aOwner) : QObject(aOwner) { SetVisible(true); }

// Deletes the controls even when they sit on a host widget. An entry may be null here, which
// delete accepts.
TvlBaseControlContainer::~TvlBaseControlContainer() {
  for (auto& c : fControls) delete c.data();
}

// A control without a parent is skipped, because showing it would open it as a window of its own.
// The "vlHidden" property marks controls that stay hidden while the rest of the group is shown.
void TvlBaseControlContainer::SetVisible(bool aVisible) {
  fVisible = aVisible;
  for (auto& c : fControls)
    if (c && c->parentWidget()) c->setVisible(aVisible && !c->property("vlHidden").toBool());
}

void TvlBaseControlContainer::SetParentClass(QWidget* aParent) {
  fParentClass = aParent;
  for (auto& c : fControls)
    if (c) {
      c->setParent(aParent);
      // QWidget::setParent hides the widget, so the group's visibility has to be applied again
      // after it.
      c->setVisible(fVisible && c->property("vlHidden").toBool() == false);
    }
}

// Reaches just the TyLbBtn controls; the cast gives null for a plain TyBaseLbBtn, which is passed
// over.
void TvlBaseControlContainer::SetOnNeedInvalidateEvnt(std::function<bool()> aHook) {
  fNeedInvalidateEvnt = aHook;
  for (auto& c : fControls)
    if (auto* b = qobject_cast<TyLbBtn*>(c.data())) b->SetOnNeedInvalidateEvnt(aHook);
}

void TvlBaseControlContainer::SetBounds(int aLeft, int aTop) {
  if (aLeft == fLeft && aTop == fTop) return;
  for (auto& c : fControls)
    if (c) c->move(c->x() + aLeft, c->y() + aTop);
  fLeft = aLeft;
  fTop = aTop;
}

// ---------------------------------------------------------------------------------------------

TvlBaseLbPanel::TvlBaseLbPanel(QObject* aOwner, int aText, double aBase, TyBaseLbBtn* aLabel, TyBaseLbBtn* aInc,
                               TyBaseLbBtn* aDec)
    : TvlBaseControlContainer(aOwner), fText(aText), fBase(aBase) {
  // A null argument asks for the standard button; a button passed in keeps its own caption and
  // look.
  if (!aLabel) {
    aLabel = new TyLbBtn;
    aLabel->SetRound(4);
  }
  if (!aInc) {
    aInc = new TyLbBtn;
    aInc->SetCaption("+");
    aInc->SetRound(4);
  }
  if (!aDec) {
    aDec = new TyLbBtn;
    aDec->SetCaption("-");
    aDec->SetRound(4);
  }
  fLabel = Own(aLabel);
  fIncBt = Own(aInc);
  fDecBt = Own(aDec);
  QObject::connect(fLabel, &TyBaseLbBtn::clicked, this, [this] { PopupMenu(); });
  // The step buttons act on the press, not on the completed click, so the value changes before the
  // button is released.
  QObject::connect(fIncBt, &TyBaseLbBtn::mouseDown, this, [this](Qt::MouseButton aButton) {
    if (aButton == Qt::LeftButton) StepBy(true);
  });
  QObject::connect(fDecBt, &TyBaseLbBtn::mouseDown, this, [this](Qt::MouseButton aButton) {
    if (aButton == Qt::LeftButton) StepBy(false);
  });

  fPopup = new QMenu;
  fGroup = new QActionGroup(fPopup);
  // The optional policy allows no item to be checked, which is needed for steps without a menu
  // item, such as 4 or a fraction.
  fGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int i = 0; i < cValueMenuItems; ++i) {
    // Items 0 to 4 stand for steps -1 to 3, so a base of 10 lists 2.5, 5, 10, 20 and 40.
    QAction* a = fPopup->addAction(FormatValue(fText, StepFactor(StepOfMenuItem(i)) * fBase));
    a->setCheckable(true);
    fGroup->addAction(a);
    fItems.push_back(a);
    // Qt emits triggered when the user picks an item but not on setChecked, so updating the check
    // marks does not come back here as a choice.
    QObject::connect(a, &QAction::triggered, this, [this, i] { ChooseMenuItem(i); });
  }
  // Item 2 is step 1, factor 1, and so agrees with the unscaled base in the caption below.
  fItems[2]->setChecked(true);
  fLabel->SetCaption(FormatValue(fText, fBase));
}

// The menu has no parent, so it is deleted here; the action group and the items are its children
// and go with it.
TvlBaseLbPanel::~TvlBaseLbPanel() { delete fPopup; }

void TvlBaseLbPanel::SetParentClass(QWidget* aParent) {
  TvlBaseControlContainer::SetParentClass(aParent);
  UpdateLayout();
}

QString TvlBaseLbPanel::Caption() const { return fLabel->Caption(); }
void TvlBaseLbPanel::SetCaption(const QString& aCaption) { fLabel->SetCaption(aCaption); }
QString TvlBaseLbPanel::Hint() const { return fLabel->toolTip(); }
void TvlBaseLbPanel::SetHint(const QString& aHint) { fLabel->setToolTip(aHint); }

void TvlBaseLbPanel::SetLeft(int aLeft) {
  fPanelLeft = aLeft;
  UpdateLayout();
}

void TvlBaseLbPanel::SetTop(int aTop) {
  fPanelTop = aTop;
  UpdateLayout();
}

// Stores both coordinates before the single layout pass, so OnChange is emitted once, where
// SetLeft followed by SetTop would emit it twice.
void TvlBaseLbPanel::SetPosition(int aLeft, int aTop) {
  fPanelLeft = aLeft;
  fPanelTop = aTop;
  UpdateLayout();
}

// Rounds to hundredths, which matters for steps between whole ones: step 0.5 with base 10 is
// 7.0710... and shows as 7.07.
QString TvlBaseLbPanel::ValueText(double aStep) const {
  return FormatValue(fText, std::round(StepFactor(aStep) * fBase * 100) / 100);
}

// Takes a factor but stores and emits the step: factor 2 becomes step 2, factor 0.25 becomes step
// -1. A factor that has no step is ignored, and so is a call made by an OnChange handler while the
// lock is held. During OnChange fScaleValue still holds the previous step, so a handler should use
// the signal's argument.
void TvlBaseLbPanel::SetValue(double aFactor) {
  const std::optional<double> step = FactorStep(aFactor);
  if (!step || fLocked) return;
  fLocked = true;
  DoChange(*step);
  fScaleValue = *step;
  // Called with the lock still held, so the base ShowValue updates the check marks without
  // emitting a second time.
  ShowValue(*step);
  fLocked = false;
}

// The caption is written after the signal, so it replaces one that a directly connected handler
// may have set.
void TvlBaseLbPanel::DoChange(double aStep) {
  emit OnChange(aStep);
  fLabel->SetCaption(ValueText(aStep));
}

// Checks the item of the step, or none: step 4 has no item and clears all five. When no change is
// in progress it also emits OnChange and stores the step, even if the step is the same as before.
void TvlBaseLbPanel::ShowValue(double aStep) {
  const int item = MenuItemOfStep(aStep, static_cast<int>(fItems.size()));
  for (int i = 0; i < static_cast<int>(fItems.size()); ++i) fItems[i]->setChecked(i == item);
  if (!fLocked) {
    fLocked = true;
    DoChange(aStep);
    fScaleValue = aStep;
    fLocked = false;
  }
}

void TvlBaseLbPanel::UpdateLayout() { ShowValue(fScaleValue); }

// Steps from the nearest whole step, so 2.4 goes up to 3. A press that would leave fMin .. fMax
// does nothing.
void TvlBaseLbPanel::StepBy(bool aUp) {
  if (fLocked) return;
  const std::optional<int> a = SteppedValue(fScaleValue, aUp, fMin, fMax);
  if (!a) return;
  const int item = MenuItemOfStep(*a, static_cast<int>(fItems.size()));
  for (int i = 0; i < static_cast<int>(fItems.size()); ++i) fItems[i]->setChecked(i == item);
  // SetValue expects a factor, so the step is converted and turned back by log2: step 3 goes in as
  // 4 and comes out as 3.
  SetValue(StepFactor(*a));
}

// Picking the item that is already checked unchecks it under the optional policy; SetValue then
// sets the check mark again through ShowValue.
void TvlBaseLbPanel::ChooseMenuItem(int aItem) {
  if (fLocked || aItem < 0 || aItem >= static_cast<int>(fItems.size())) return;
  SetValue(StepFactor(StepOfMenuItem(aItem)));
}

int TvlBaseLbPanel::CheckedMenuItem() const {
  for (int i = 0; i < static_cast<int>(fItems.size()); ++i)
    if (fItems[i]->isChecked()) return i;
  return -1;
}

// Gives the middle of the menu's edge that touches the label, in global coordinates once there is
// a host. For a label at (25, 10) of 48 x 16, a menu below it starts at (49, 26), and a menu 100
// high above it at (49, -90), both before mapping.
QPoint TvlBaseLbPanel::PopupPoint(int aMenuHeight) const {
  const QPoint centre(fLabel->x() + fLabel->width() / 2, fLabel->y());
  QPoint p = fPopupPos == TPopupPos::ppDown ? QPoint(centre.x(), centre.y() + fLabel->height())
                                            : QPoint(centre.x(), centre.y() - aMenuHeight);
  if (fParentClass) p = fParentClass->mapToGlobal(p);
  return p;
}

void TvlBaseLbPanel::PopupMenu() {
  // The size hint is used because a menu that has not been shown yet has no final size.
  const QSize size = fPopup->sizeHint();
  QPoint p = PopupPoint(size.height());
  // PopupPoint gives the centre, so half the width is taken off to get the left edge.
  p.rx() -= size.width() / 2;
  fPopup->popup(p);
}

// ---------------------------------------------------------------------------------------------

Tvl1mVLbBtn::Tvl1mVLbBtn(QWidget* aParent) : TyLbBtn(aParent) { fColor = Qt::black; }

void Tvl1mVLbBtn::DrawFace(QPainter& aPainter, const QRect& aRect) {
  QImage image = FaceImage("1 mV button");
  if (image.isNull()) return;
  {
    QPainter p(&image);
    // Without antialiasing no blended edge pixels arise, which would differ from the pure white
    // that is made transparent below.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(aRect, Qt::white);
    // A face 30 x 23 gives w = 10 and b = 22: the pulse runs along the bottom to x = 10, up to y =
    // 1, across to x = 20 and down again. The division drops a remainder, so a width of 31 leaves
    // the last column unused.
    const int w = width() / 3, b = height() - 1;
    p.setPen(fColor);
    const QPoint step[] = {{0, b}, {w, b}, {w, 1}, {2 * w, 1}, {2 * w, b}, {3 * w, b}};
    p.drawPolyline(step, 6);
    p.setPen(Lighter(fColor, 90));
    p.drawLine(w - 1, b, w - 1, 0);
    p.drawLine(w - 1, 0, 2 * w, 0);
    p.setPen(Darker(fColor, 20));
    p.drawLine(2 * w + 1, 1, 2 * w + 1, b);
  }
  // The inner painter has ended with its block, so the image's pixels can now be changed directly.
  SetBitmapAlpha(image, 0xFFFFFFFFu, true);
  aPainter.save();
  // The rate is a percentage of transparency: 40 gives (255 - 102) / 255 = 0.6 opacity. The
  // surrounding save and restore keep this from affecting what the caller paints next.
  aPainter.setOpacity((255 - std::lround(fEnterAlphaRate * 2.55)) / 255.0);
  aPainter.drawImage(QPoint(0, 0), image);
  aPainter.restore();
}

// ---------------------------------------------------------------------------------------------

TvlAmpPanel::TvlAmpPanel(QObject* aOwner, TyBaseLbBtn* aLabel, TyBaseLbBtn* aInc, TyBaseLbBtn* aDec)
    : TvlBaseLbPanel(aOwner, 2140, cAmpBase, aLabel, aInc, aDec) {
  fAmp1mVBt = Own(new Tvl1mVLbBtn);
  fAmp1mVBt->SetEnterAlphaRate(30);
  QObject::connect(fAmp1mVBt, &TyBaseLbBtn::clicked, this, &TvlAmpPanel::On1mVClick);
  SetHint(Text(2149));
  fPopupPos = TPopupPos::ppUp;
}

void TvlAmpPanel::SetHeight1mV(int aHeight) {
  fHeight1mV = aHeight;
  UpdateLayout();
}

// The 1 mV button's width follows the value, and everything to its right shifts with it. With
// Value() 2 and fHeight1mV 40, w is 80 and the label starts 97 px from the panel's left. Each
// control is placed from the previous one, so the order of these calls matters.
void TvlAmpPanel::UpdateLayout() {
  const int w = static_cast<int>(std::trunc(Value() * fHeight1mV));
  fAmp1mVBt->SetBounds(fPanelLeft, fPanelTop, w, 23);
  fLabel->SetBounds(fPanelLeft + w + 17, fPanelTop, 48, 16);
  fIncBt->SetBounds(fLabel->x() + fLabel->width(), fPanelTop, 15, 16);
  fDecBt->SetBounds(fIncBt->x() + fIncBt->width(), fPanelTop, 15, 16);
  TvlBaseLbPanel::UpdateLayout();
}

TvlSpeedPanel::TvlSpeedPanel(QObject* aOwner, TyBaseLbBtn* aLabel, TyBaseLbBtn* aInc, TyBaseLbBtn* aDec)
    : TvlBaseLbPanel(aOwner, 2141, cSpeedBase, aLabel, aInc, aDec) {
  SetHint(Text(2148));
}

// Decrease, label and increase stand side by side without gaps, at 10, 25 and 73 px from the
// panel's left.
void TvlSpeedPanel::UpdateLayout() {
  fDecBt->SetBounds(fPanelLeft + 10, fPanelTop, 15, 16);
  fLabel->SetBounds(fPanelLeft + 25, fPanelTop, 48, 16);
  fIncBt->SetBounds(fLabel->x() + fLabel->width(), fPanelTop, 15, 16);
  TvlBaseLbPanel::UpdateLayout();
}

// ---------------------------------------------------------------------------------------------

THV2AmpPanel::THV2AmpPanel(QObject* aOwner) : THV2AmpPanel(aOwner, new TyBaseLbBtn) {}

THV2AmpPanel::THV2AmpPanel(QObject* aOwner, TyBaseLbBtn* aMeas)
    : TvlAmpPanel(aOwner, new TyBaseLbBtn, new TyBaseLbBtn, new TyBaseLbBtn) {
  fAmpMeasBtn = Own(aMeas);
  fAmpMeasBtn->SetGlyph(SigGlyph("IDB_AMP"));
  fAmpMeasBtn->SetSourceAlpha(255);
  fAmpMeasBtn->SetCaption("I");
  fAmpMeasBtn->SetRound(1);
  fAmpMeasBtn->SetEnterAlphaRate(70);
  // A disabled widget receives no mouse clicks, so this button cannot be pressed even if it is
  // shown.
  fAmp1mVBt->setEnabled(false);
  for (QWidget* hidden : {static_cast<QWidget*>(fAmp1mVBt), static_cast<QWidget*>(fAmpMeasBtn)}) {
    // The property is needed besides hide(), because the base class shows the controls again on a
    // change of parent or visibility and leaves out just those marked.
    hidden->setProperty("vlHidden", true);
    hidden->hide();
  }
  fIncBt->SetGlyph(SigGlyph("IDB_BT_MIN_UP"));
  fDecBt->SetGlyph(SigGlyph("IDB_BT_MIN_DWN"));
  for (TyBaseLbBtn* b : {fLabel, fIncBt, fDecBt}) b->SetSourceAlpha(255);
  fIncBt->SetCaption("");
  fDecBt->SetCaption("");
  UpdateLayout();
}

// The measuring and 1 mV buttons stay hidden whatever is asked; the label and the two step buttons
// follow aVisible.
void THV2AmpPanel::SetVisible(bool aVisible) {
  TvlAmpPanel::SetVisible(aVisible);
  if (fAmpMeasBtn) fAmpMeasBtn->hide();
  if (fAmp1mVBt) fAmp1mVBt->hide();
}

// Neighbours overlap by one pixel so that their frames share a line: from the panel's left the
// label is at 0, increase at 47 and decrease at 61.
void THV2AmpPanel::UpdateLayout() {
  fLabel->SetBounds(fPanelLeft, fPanelTop, 48, 16);
  fIncBt->SetBounds(fLabel->x() + fLabel->width() - 1, fPanelTop, 15, 16);
  fIncBt->SetRound(1);
  fDecBt->SetBounds(fIncBt->x() + fIncBt->width() - 1, fPanelTop, 15, 16);
  fDecBt->SetRound(1);
  // Centred over the 48 px label: half of 48 less half of the button's 22, standing directly above
  // it.
  if (fAmpMeasBtn) fAmpMeasBtn->SetBounds(fPanelLeft + 24 - 11, fPanelTop - 22, 22, 22);
  TvlBaseLbPanel::UpdateLayout();
}

// Makes the 1 mV button as high as the scaled 1 mV and centres it 9 px below the panel's top: a
// height of 40 puts its top at 9 - 20 = -11. The base call comes first, because it may store a new
// step.
void THV2AmpPanel::ShowValue(double aStep) {
  TvlAmpPanel::ShowValue(aStep);
  const int h = static_cast<int>(std::trunc(Value() * fHeight1mV));
  fAmp1mVBt->SetBounds(fLabel->x() + fLabel->width(), fPanelTop + 9 - h / 2, 15, h);
}

Thv2SpeedPanel::Thv2SpeedPanel(QObject* aOwner) : Thv2SpeedPanel(aOwner, new TyBaseLbBtn) {}

Thv2SpeedPanel::Thv2SpeedPanel(QObject* aOwner, TyBaseLbBtn* aMeas)
    : TvlSpeedPanel(aOwner, new TyBaseLbBtn, new TyBaseLbBtn, new TyBaseLbBtn) {
  fTimeMeasBtn = Own(aMeas);
  fTimeMeasBtn->SetGlyph(SigGlyph("IDB_TIME"));
  fTimeMeasBtn->setToolTip(Text(391));
  fTimeMeasBtn->SetSourceAlpha(255);
  fTimeMeasBtn->setProperty("vlHidden", true);
  fTimeMeasBtn->hide();
  fIncBt->SetGlyph(SigGlyph("IDB_BT_MIN_RGHT"));
  fDecBt->SetGlyph(SigGlyph("IDB_BT_MIN_LFT"));
  for (TyBaseLbBtn* b : {fLabel, fIncBt, fDecBt}) b->SetSourceAlpha(255);
  fIncBt->SetCaption("");
  fDecBt->SetCaption("");
  fLabel->SetGroupIndex(0);
  UpdateLayout();
}

// Here decrease comes before increase, to match the left and right arrow glyphs; the same
// one-pixel overlap puts them at 47 and 61.
void Thv2SpeedPanel::UpdateLayout() {
  fLabel->SetBounds(fPanelLeft, fPanelTop, 48, 16);
  fLabel->SetRound(1);
  fDecBt->SetBounds(fLabel->x() + fLabel->width() - 1, fPanelTop, 15, 16);
  fDecBt->SetRound(1);
  fIncBt->SetBounds(fDecBt->x() + fDecBt->width() - 1, fPanelTop, 15, 16);
  fIncBt->SetRound(1);
  TvlBaseLbPanel::UpdateLayout();
}

// ---------------------------------------------------------------------------------------------

void ThvBmpLbBtn::SetArrowStyle(TArrowStyle aStyle) {
  fArrowStyle = aStyle;
  const char* up = nullptr;
  const char* down = nullptr;
  switch (aStyle) {
    case TArrowStyle::asNone: break;
    case TArrowStyle::asPrevPage: up = "BMPPREVPAGE", down = "BMPPREVPAGEDOWN"; break;
    case TArrowStyle::asPrevSec: up = "BMPPREVSEC", down = "BMPPREVSECDOWN"; break;
    case TArrowStyle::asNextSec: up = "BMPNEXTSEC", down = "BMPNEXTSECDOWN"; break;
    case TArrowStyle::asNextPage: up = "BMPNEXTPAGE", down = "BMPNEXTPAGEDOWN"; break;
  }
  SetGlyph(up ? SigGlyph(up) : TGlyph{});
  SetGlyphDown(down ? SigGlyph(down) : TGlyph{});
  // The button takes its glyph's size. With asNone there is no glyph, and the former size stays.
  if (!fGlyph.IsEmpty()) SetBounds(x(), y(), fGlyph.Size.width(), fGlyph.Size.height());
}

ThvBmpBtnContainer::ThvBmpBtnContainer(QObject* aOwner) : TvlBaseControlContainer(aOwner) {
  const TArrowStyle styles[4] = {TArrowStyle::asPrevPage, TArrowStyle::asPrevSec, TArrowStyle::asNextSec,
                                 TArrowStyle::asNextPage};
  for (int i = 0; i < 4; ++i) {
    auto* b = Own(new ThvBmpLbBtn);
    // The style has to be set before the layout below, which reads the widths that the glyphs
    // give.
    b->SetArrowStyle(styles[i]);
    // Texts 3081 to 3084 follow the order of the styles array, so reordering one means reordering
    // the other.
    b->setToolTip(Text(3081 + i));
    const TArrowStyle s = styles[i];
    QObject::connect(b, &TyBaseLbBtn::clicked, this, [this, s] { emit OnClick(s); });
    QObject::connect(b, &TyBaseLbBtn::doubleClicked, this, [this, s] { emit OnDblClick(s); });
    QObject::connect(b, &TyBaseLbBtn::mouseDown, this,
                     [this, s](Qt::MouseButton aB, Qt::KeyboardModifiers aM, QPoint aP) {
                       emit OnMouseDown(aB, aM, aP.x(), aP.y(), s);
                     });
    QObject::connect(b, &TyBaseLbBtn::mouseUp, this, [this, s](Qt::MouseButton aB, Qt::KeyboardModifiers aM, QPoint aP) {
      emit OnMouseUp(aB, aM, aP.x(), aP.y(), s);
    });
    fButtons[i] = b;
  }
  // Runs after the loop because the layout reads all four buttons.
  Layout(true);
}

void ThvBmpBtnContainer::SetParentClass(QWidget* aParent) {
  TvlBaseControlContainer::SetParentClass(aParent);
  Layout(false);
}

// Null for a style that no button carries, such as asNone, so the result must be tested.
ThvBmpLbBtn* ThvBmpBtnContainer::Button(TArrowStyle aStyle) const {
  for (auto* b : fButtons)
    if (b->ArrowStyle() == aStyle) return b;
  return nullptr;
}

// Places the buttons each time, but keeps the stored width and height unless forced or still zero;
// moving the row therefore does not change its reported size.
void ThvBmpBtnContainer::Layout(bool aForce) {
  std::array<int, 4> widths{};
  for (int i = 0; i < 4; ++i) widths[i] = fButtons[i]->width();
  const TArrowRow row = ArrowRowLayout(fBoxLeft, fBtnSeparator, widths);
  for (int i = 0; i < 4; ++i)
    fButtons[i]->SetBounds(row.Lefts[i], fBoxTop + fBtnSeparator, fButtons[i]->width(), fButtons[i]->height());
  if (aForce || fWidth == 0 || fHeight == 0) {
    fWidth = row.Width;
    fHeight = fButtons[0]->height();
  }
}

void ThvBmpBtnContainer::SetLeft(int aLeft) {
  fBoxLeft = aLeft;
  Layout(false);
}

void ThvBmpBtnContainer::SetTop(int aTop) {
  fBoxTop = aTop;
  Layout(false);
}

void ThvBmpBtnContainer::SetBtnSeparator(int aSeparator) {
  fBtnSeparator = aSeparator;
  // Forced, because the separator counts five times in the width: 20 px buttons going from a
  // separator of 2 to 4 widen the row from 90 to 100.
  Layout(true);
}

void ThvBmpBtnContainer::SetBtnDown(TArrowStyle aArrow, bool aDown) {
  if (auto* b = Button(aArrow)) b->SetDown(aDown);
}

void ThvBmpBtnContainer::SetAllBtnDown(bool aDown) {
  for (auto* b : fButtons) b->SetDown(aDown);
}

}  // namespace vl
