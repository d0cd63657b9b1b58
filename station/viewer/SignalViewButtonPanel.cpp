/*
 * Lays out the bar's controls at fixed pixel positions and turns clicks on them into signals. In
 * the mode panel, a mode or channel-count change runs through RecomputePages, which derives the
 * page count and goes back to the first page. In the bar, the down states of the buttons are
 * themselves the filter and measuring state, while electrode control and polarity are also kept in
 * flags updated before their signals. Setters change state silently, except SetFilterStatus, which
 * also emits, so a listener that calls it back must expect to be re-entered.
 */
#include "station/viewer/SignalViewButtonPanel.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>

#include "foundation/ConstList.h"
#include "station/viewer/SigGlyphs.h"

namespace vl {

namespace {

// Captions and hints are looked up by number in the shared text table, so the bare numbers passed
// below are text numbers, not sizes.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

constexpr int cModeLabelWidth = 75;
constexpr int cBarHeight = 21;
constexpr int cBarButtonWidth = 23;
constexpr int cOwnFilterGroup = 7;  // the 0.05 Hz button's own group

}  // namespace

// ---------------------------------------------------------------------------------------------

TModeLbPanel::TModeLbPanel(QWidget* aParent) : QWidget(aParent) {
  fPopup = new QMenu(this);
  // A QActionGroup is exclusive by default, so checking one mode unchecks the previous one. The
  // popup owns the group.
  auto* group = new QActionGroup(fPopup);
  const struct {
    TEcgViewMode Mode;
    int Text;
  } items[] = {{evmAll, 56}, {evmSix, 57}, {evmThree, 58}, {evmOne, 59}};
  for (const auto& it : items) {
    QAction* a = fPopup->addAction(Text(it.Text));
    a->setCheckable(true);
    group->addAction(a);
    // The enum value is the array index, so the four modes must stay within 0 .. 3;
    // SetChannelCount walks the same array by number.
    fItems[it.Mode] = a;
    const TEcgViewMode mode = it.Mode;
    connect(a, &QAction::triggered, this, [this, mode] { ChooseMode(mode); });
  }
  fLabel = new TyBaseLbBtn(this);
  fLabel->SetBounds(0, 0, cModeLabelWidth, 16);
  fLabel->setToolTip(Text(68));
  connect(fLabel, &TyBaseLbBtn::clicked, this, [this] {
    const QSize size = fPopup->sizeHint();
    // Centres the menu on the label with its bottom edge at the label's top, so it opens upwards.
    // With the label at 0, 75 wide, and a menu 101 wide, x is 0 + 37 - 50 = -13 before mapping to
    // the screen.
    fPopup->popup(mapToGlobal(QPoint(fLabel->x() + fLabel->width() / 2 - size.width() / 2, fLabel->y() - size.height())));
  });
  fIncBt = new TyBaseLbBtn(this);
  fIncBt->SetBounds(cModeLabelWidth + 1, 0, 16, 16);
  fIncBt->SetGlyph(SigGlyph("IDB_BT_MIN_UP"));
  connect(fIncBt, &TyBaseLbBtn::clicked, this, &TModeLbPanel::NextPage);
  fDecBt = new TyBaseLbBtn(this);
  fDecBt->SetBounds(cModeLabelWidth + 18, 0, 16, 16);
  fDecBt->SetGlyph(SigGlyph("IDB_BT_MIN_DWN"));
  connect(fDecBt, &TyBaseLbBtn::clicked, this, &TModeLbPanel::PrevPage);
  resize(cModeLabelWidth + 34, 16);
  // Must come last: SetMode touches the menu items, the label and both page buttons. The channel
  // count is still 0 here.
  SetMode(evmAll);
}

// Offers just the modes this many channels allow, then recounts the pages, which also returns to
// page 0. No signal is emitted.
void TModeLbPanel::SetChannelCount(int aCount) {
  fChannelCount = aCount;
  const auto visible = VisibleModeItems(aCount);
  for (int m = 0; m < 4; ++m) fItems[m]->setVisible(visible[m]);
  RecomputePages();
}

// AllowedMode may replace the requested mode by one that suits the channel count, so callers
// should read Mode() back rather than assume their argument was taken.
void TModeLbPanel::SetMode(TEcgViewMode aMode) {
  fMode = AllowedMode(aMode, fChannelCount);
  // setChecked does not emit triggered, so ChooseMode is not entered again from here.
  fItems[fMode]->setChecked(true);
  fLabel->SetCaption(fItems[fMode]->text());
  RecomputePages();
}

// Reads the action's own flag, so the answer holds while the menu is closed.
bool TModeLbPanel::ModeItemVisible(TEcgViewMode aMode) const { return fItems[aMode]->isVisible(); }

// The order matters: the page count is derived from the visible channel count. The vl:: prefix is
// required because members of the same names hide the free functions. With a single page both
// arrows are disabled.
void TModeLbPanel::RecomputePages() {
  fVisibleChannelCount = vl::VisibleChannelCount(fMode, fChannelCount);
  fViewPages = vl::ViewPages(fChannelCount, fVisibleChannelCount);
  fIncBt->setEnabled(fViewPages > 1);
  fDecBt->setEnabled(fViewPages > 1);
  fPageIndex = 0;
}

// The path for a user's choice: unlike SetMode it announces the change, and it does so after the
// page numbers are settled.
void TModeLbPanel::ChooseMode(TEcgViewMode aMode) {
  SetMode(aMode);
  emit OnModeChange();
}

void TModeLbPanel::NextPage() {
  fPageIndex = vl::NextPage(fPageIndex, fViewPages);
  emit OnPageChange();
}

void TModeLbPanel::PrevPage() {
  fPageIndex = vl::PrevPage(fPageIndex, fViewPages);
  emit OnPageChange();
}

// ---------------------------------------------------------------------------------------------

TyBaseLbBtn* TSignalViewButtonPanel::Button(int aLeft, int aTop, int aWidth, int aHeight, const char* aGlyph, int aHint,
                                            int aGroup) {
  // The bar owns the button as its Qt parent. Group 0 means a plain push button that takes no part
  // in the exclusion below.
  auto* b = new TyBaseLbBtn(this);
  b->SetBounds(aLeft, aTop, aWidth, aHeight);
  b->SetGlyph(SigGlyph(aGlyph));
  b->setToolTip(Text(aHint));
  b->SetGroupIndex(aGroup);
  b->SetRound(2);
  b->SetFlat(true);
  b->SetDownColor(QColor(0x40, 0x60, 0xA0));
  // The bar's buttons behave as speed buttons that allow all up: a button that goes down
  // raises the others of its group, so at most one of a group is down. Connected first, so the
  // click handlers below see the group settled.
  if (aGroup != 0)
    connect(b, &TyBaseLbBtn::clicked, this, [this, b] {
      // A click that released the button has nothing to raise, which is how a whole group can end
      // up with none down.
      if (!b->Down()) return;
      // The search runs at click time, so buttons created later are found too. The mode panel's
      // buttons are children of that panel and are therefore left out.
      for (auto* other : findChildren<TyBaseLbBtn*>(Qt::FindDirectChildrenOnly))
        if (other != b && other->GroupIndex() == b->GroupIndex()) other->SetDown(false);
    });
  return b;
}

TSignalViewButtonPanel::TSignalViewButtonPanel(QWidget* aParent) : QFrame(aParent) {
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
  setFixedHeight(cBarHeight);
  setAutoFillBackground(true);

  fModeCtr = new TModeLbPanel(this);
  fModeCtr->move(10, 4);

  fChannelBtn = new THV2AmpPanel(this);
  fChannelBtn->SetParentClass(this);
  // The mode panel is 75 + 34 = 109 pixels wide, so an offset of 110 leaves a one-pixel gap. Each
  // later control is placed from its predecessor, so moving one shifts those after it.
  fChannelBtn->SetPosition(fModeCtr->x() + 110, 4);
  fChannelBtn->SetHint(Text(2149));
  connect(fChannelBtn, &TvlBaseLbPanel::OnChange, this, &TSignalViewButtonPanel::OnAmpChange);

  fSpeedCtr = new Thv2SpeedPanel(this);
  fSpeedCtr->SetParentClass(this);
  fSpeedCtr->SetPosition(fChannelBtn->Left() + 80, 4);
  fSpeedCtr->SetHint(Text(2148));
  connect(fSpeedCtr, &TvlBaseLbPanel::OnChange, this, &TSignalViewButtonPanel::OnSpeedChange);

  int x = fSpeedCtr->Left() + 100;
  fAmpMeasBtn = Button(x, 0, cBarButtonWidth, cBarHeight, "IDB_AMP", 32, 1);
  // x is advanced inside the argument, so it holds the left edge of the button just made when the
  // next one is placed.
  fTimeMeasBtn = Button(x += cBarButtonWidth, 0, cBarButtonWidth, cBarHeight, "IDB_TIME", 391, 1);
  fClearMeasBtn = Button(x += cBarButtonWidth, 0, cBarButtonWidth, cBarHeight, "IDB_CLEAR", 69, 0);
  // Emitted on release as well, when the mode becomes 0. Button connected the group handler
  // earlier, so both down states are final when MeasureMode reads them.
  for (TyBaseLbBtn* m : {fAmpMeasBtn, fTimeMeasBtn})
    connect(m, &TyBaseLbBtn::clicked, this, [this] { emit OnMeasureModeChange(MeasureMode()); });
  connect(fClearMeasBtn, &TyBaseLbBtn::clicked, this, &TSignalViewButtonPanel::OnClearMeas);

  fFiltersLable = new QLabel(Text(12), this);
  fFiltersLable->move(fClearMeasBtn->x() + 50, 5);
  // The label must take its text's size before its width is used to place the filter buttons.
  fFiltersLable->adjustSize();
  x = fFiltersLable->x() + fFiltersLable->width() + 10;
  // Each filter gets a group number of its own, which makes the filters independent toggles
  // although they share the group mechanism.
  fFilterADSButton = Button(x, 4, 16, 16, "IDB_FILTER_ADS", 13, 2);
  fFilter005Button = Button(x += 16, 4, 16, 16, "IDB_FILTER_005", 14, cOwnFilterGroup);
  fFilter005Button->setEnabled(false);
  fFilter50Button = Button(x += 16, 4, 16, 16, "IDB_FILTER_50", 15, 3);
  fFilter75Button = Button(x += 16, 4, 16, 16, "IDB_FILTER_75", 16, 4);
  for (TyBaseLbBtn* f : {fFilterADSButton, fFilter005Button, fFilter50Button, fFilter75Button})
    connect(f, &TyBaseLbBtn::clicked, this, [this] { emit OnFilterChange(FilterStatus()); });

  fElCntrlButton = Button(fFilter75Button->x() + 16 + 30, 0, cBarButtonWidth, cBarHeight, "IDB_EL_CNTRL", 70, 5);
  connect(fElCntrlButton, &TyBaseLbBtn::clicked, this, [this] {
    // The flag is stored before the signal, which carries no value, so a listener can read
    // ElCntrl().
    fElCntrl = fElCntrlButton->Down();
    emit OnElCntrl();
  });
  fFlipCntrlButton =
      Button(fElCntrlButton->x() + cBarButtonWidth, 0, cBarButtonWidth, cBarHeight, "IDB_FLIP_CNTRL", 77, 6);
  fFlipCntrlButton->setEnabled(false);
  connect(fFlipCntrlButton, &TyBaseLbBtn::clicked, this, [this] {
    fFlip = fFlipCntrlButton->Down();
    emit OnFlip();
  });
  setMinimumWidth(fFlipCntrlButton->x() + cBarButtonWidth + 4);
}

// Gives nullptr for a value that is not exactly one of the four filters, such as a combination of
// two. The loops below pass single filters and use the result unchecked.
TyBaseLbBtn* TSignalViewButtonPanel::FilterButton(TViewFilterType aFilter) const {
  switch (aFilter) {
    case ftAds: return fFilterADSButton;
    case ft005: return fFilter005Button;
    case ft50: return fFilter50Button;
    case ft75: return fFilter75Button;
  }
  return nullptr;
}

// Builds the set as a bit mask from the buttons: with the 50 and 75 buttons down the result is
// ft50 | ft75.
TViewFilterTypeSet TSignalViewButtonPanel::FilterStatus() const {
  TViewFilterTypeSet s = 0;
  for (TViewFilterType f : {ftAds, ft005, ft50, ft75})
    if (FilterButton(f)->Down()) s |= f;
  return s;
}

// The signal follows the loop, so listeners see every button in its new state.
void TSignalViewButtonPanel::SetFilterStatus(TViewFilterTypeSet aStatus) {
  for (TViewFilterType f : {ftAds, ft005, ft50, ft75}) FilterButton(f)->SetDown((aStatus & f) != 0);
  emit OnFilterChange(aStatus);
}

// Electrode control is shown and hidden along with the filters. The down states are not reset
// here, so FilterStatus does not depend on whether the buttons are shown.
void TSignalViewButtonPanel::SetFilterSupport(bool aSupport) {
  fFilterSupport = aSupport;
  fFiltersLable->setVisible(aSupport);
  for (TViewFilterType f : {ftAds, ft005, ft50, ft75}) FilterButton(f)->setVisible(aSupport);
  fElCntrlButton->setVisible(aSupport);
}

void TSignalViewButtonPanel::SetElCntrl(bool aOn) {
  fElCntrl = aOn;
  fElCntrlButton->SetDown(aOn);
}

void TSignalViewButtonPanel::SetFlip(bool aOn) {
  fFlip = aOn;
  fFlipCntrlButton->SetDown(aOn);
}

// The button starts disabled, matching the flag's initial value; the two must change together.
void TSignalViewButtonPanel::SetFlipEnabled(bool aEnabled) {
  fFlipEnabled = aEnabled;
  fFlipCntrlButton->setEnabled(aEnabled);
}

void TSignalViewButtonPanel::SetFlipVisible(bool aVisible) {
  // The flag keeps what was asked for; the widget's isVisible would be false whenever the bar
  // itself is hidden.
  fFlipVisible = aVisible;
  fFlipCntrlButton->setVisible(aVisible);
}

int TSignalViewButtonPanel::MeasureMode() const { return MeasureModeOf(fAmpMeasBtn->Down(), fTimeMeasBtn->Down()); }

}  // namespace vl
