/*
 * Places the channel labels over the graph, and creates, scales and removes the measuring rulers.
 * Setters that affect the label layout store their value and run UpdateLayout, which takes places
 * and captions from LayoutChannelLabels and applies them while the labels are switched on. A gain
 * choice takes two steps: PopupFor records the label's position, then ChooseGain sends it out with
 * the chosen code. A ruler turns its pixel length and scale into its caption; the ruler list
 * passes a new scale to the existing rulers of that direction and keeps it for later ones.
 */
#include "station/viewer/ChannelsLabels.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLocale>
#include <QMenu>
#include <algorithm>

#include "foundation/ConstList.h"

namespace vl {

namespace {

constexpr int cLabelWidth = 40;
constexpr int cLabelHeight = 20;
constexpr int cScaleMargin = 12;  // room left and right of a caption with its voltage scale

}  // namespace

TvlChannelsLabels::TvlChannelsLabels(QObject* aOwner, TyMoveLabelClass aMoveLabelClass)
    : TvlBaseControlContainer(aOwner), fMoveLabelClass(std::move(aMoveLabelClass)) {
  // An empty std::function would throw when called, so the default maker has to be in place before
  // the label loop.
  if (!fMoveLabelClass) fMoveLabelClass = [] { return new TyMoveLabel; };
  fVoltageScaleArray.fill(1);
  // The menu has no parent widget, so the destructor has to delete it.
  fPopupMenu = new QMenu;
  for (int tag = 0; tag < 3; ++tag) {
    QAction* a = fPopupMenu->addAction(QString::fromStdString(VoltageScaleText(tag)));
    // The gain items stay hidden until SetChangeVoltageScaleEnable(true).
    a->setVisible(false);
    QObject::connect(a, &QAction::triggered, this, [this, tag] { ChooseGain(tag); });
    fGainItems.push_back(a);
  }
  // Labels are appended in channel order, so the index in fLabels is the channel number; GetLabels
  // and UpdateLayout rely on that.
  for (int c = 0; c < cDisplayChannelCount; ++c) {
    const auto ch = static_cast<Tvl12Channel>(c);
    auto* label = Own(fMoveLabelClass());
    label->SetCaption(ChannelCaption(ch));
    label->SetBounds(0, 0, cLabelWidth, cLabelHeight);
    label->SetRound(4);
    label->hide();
    // The gain menu, for the label it opens on.
    label->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(label, &QWidget::customContextMenuRequested, this, [this, ch, label](const QPoint& aPos) {
      if (!label->isEnabled()) return;
      // The position must be recorded before the menu opens, because ChooseGain reads it when an
      // item is triggered.
      PopupFor(ch);
      fPopupMenu->popup(label->mapToGlobal(aPos));
    });
    QObject::connect(label, &TyBaseLbBtn::changeTop, this, [this, label](int aTop) { emit OnChangeTop(label, aTop); });
    fLabels.push_back(label);
  }
}

TvlChannelsLabels::~TvlChannelsLabels() { delete fPopupMenu; }

void TvlChannelsLabels::SetParentClass(QWidget* aParent) {
  TvlBaseControlContainer::SetParentClass(aParent);
  UpdateLayout();
}

// While the labels are off, UpdateLayout returns at once and the setters only store. Switching on
// runs the layout once and so applies what was set in the meantime.
void TvlChannelsLabels::SetVisible(bool aVisible) {
  fVisible = aVisible;
  if (!aVisible)
    for (auto* l : fLabels) l->hide();
  else
    UpdateLayout();
}

void TvlChannelsLabels::SetClientRect(const QRect& aRect) {
  fClientRect = aRect;
  UpdateLayout();
}

void TvlChannelsLabels::SetViewMode(TvlViewMode aMode) {
  fViewMode = aMode;
  UpdateLayout();
}

void TvlChannelsLabels::SetSelChannels(Tvl12Channels aChannels) {
  fSelChannels = aChannels;
  UpdateLayout();
}

void TvlChannelsLabels::SetShowVoltageScale(bool aShow) {
  fShowVoltageScale = aShow;
  UpdateLayout();
}

void TvlChannelsLabels::SetVoltageScaleArray(const TVoltageScaleArray& aArray) {
  fVoltageScaleArray = aArray;
  UpdateLayout();
}

void TvlChannelsLabels::SetVoltageScale(int aChannelNo, int aCode) {
  if (aChannelNo < 1 || aChannelNo > cVoltageScaleCount) return;
  // Going through a changed copy and the array setter keeps a single path that stores and lays
  // out. Position 1 is entry 0.
  TVoltageScaleArray array = fVoltageScaleArray;
  array[static_cast<std::size_t>(aChannelNo - 1)] = aCode;
  SetVoltageScaleArray(array);
}

void TvlChannelsLabels::UpdateLayout() {
  if (!fVisible) return;
  const auto places = LayoutChannelLabels(
      fSelChannels, fViewMode, {fClientRect.left(), fClientRect.top(), fClientRect.width(), fClientRect.height()});
  int position = 0;  // among the labels shown, from 1
  for (int c = 0; c < cDisplayChannelCount; ++c) {
    TyMoveLabel* l = fLabels[c];
    const TChannelLabelPlace& p = places[c];
    if (!p.Visible) {
      l->hide();
      continue;
    }
    // Hidden labels do not count, so a gain code belongs to a place on the screen and not to a
    // lead: the third label shown reads entry 2, whichever channel it is.
    ++position;
    QString caption = QString::fromStdString(p.Caption);
    int width = cLabelWidth;
    if (fShowVoltageScale && position <= cVoltageScaleCount) {
      caption += u' ' + QString::fromStdString(VoltageScaleText(fVoltageScaleArray[position - 1]));
      // A text 35 pixels wide gives a label of 47, while one of 20 keeps the minimum of 40.
      width = std::max(width, l->fontMetrics().horizontalAdvance(caption) + cScaleMargin);
    }
    l->SetLocked(true);
    l->SetCaption(caption);
    l->SetLocked(false);
    // This also narrows a label back to 40 once its voltage scale is no longer shown.
    if (l->width() != width) l->SetBounds(l->x(), l->y(), width, l->height());
    l->SetLeft(p.Left);
    l->SetTop(p.Baseline);
    // A widget shown without a parent would open as a window of its own.
    if (l->parentWidget()) l->show();
  }
}

void TvlChannelsLabels::SetColor(const QColor& aColor) {
  for (auto* l : fLabels) l->SetColor(aColor);
}
void TvlChannelsLabels::SetFontColor(const QColor& aColor) {
  for (auto* l : fLabels) l->SetFontColor(aColor);
}
void TvlChannelsLabels::SetRectColor(const QColor& aColor) {
  for (auto* l : fLabels) l->SetRectColor(aColor);
}
void TvlChannelsLabels::SetEnable(bool aEnable) {
  for (auto* l : fLabels) l->setEnabled(aEnable);
}
void TvlChannelsLabels::SetMoving(bool aMoving) {
  for (auto* l : fLabels) l->SetMoving(aMoving);
}

void TvlChannelsLabels::SetChangeVoltageScaleEnable(bool aEnable) {
  fChangeVoltageScaleEnable = aEnable;
  for (auto* a : fGainItems) a->setVisible(aEnable);
}

// Counts the selected channels up to and including this one: with bits 0, 1 and 6 selected,
// channel 6 gives 3. For an unselected channel the position stays 0, which ChooseGain refuses.
void TvlChannelsLabels::PopupFor(Tvl12Channel aChannel) {
  fPopupLbCh = aChannel;
  fPopupLbInd = 0;
  if (!(fSelChannels & ChannelBit(aChannel))) return;
  int index = 0;
  for (int c = 0; c <= aChannel; ++c)
    if (fSelChannels & ChannelBit(static_cast<Tvl12Channel>(c))) ++index;
  fPopupLbInd = index;
}

void TvlChannelsLabels::ChooseGain(int aTag) {
  // The selection may shrink while the menu is open, so the recorded position is checked against
  // the present count: position 3 with two channels left emits nothing.
  if (fPopupLbInd < 1 || fPopupLbInd > CountChannels(fSelChannels) || aTag < 0 || aTag > 2) return;
  // The stored gain codes do not change here; a label shows the new code only after
  // SetVoltageScale or SetVoltageScaleArray.
  emit OnAmpChanged(fPopupLbInd, aTag);
}

// ---------------------------------------------------------------------------------------------

TvlMeasureObject::TvlMeasureObject(QWidget* aParent) : TyResizeMoveLabel(aParent) { UpdateCaption(); }

void TvlMeasureObject::SetRulerLength(int aValue) {
  TyResizeMoveLabel::SetRulerLength(aValue);
  UpdateCaption();
}

void TvlMeasureObject::SetScale(double aScale) {
  fScale = aScale;
  UpdateCaption();
}

// Amplitude() picks the unit, so length, scale and resize style must be set before this runs. A
// vertical ruler of 50 pixels at 28 microvolts per pixel reads 1.4.
void TvlMeasureObject::UpdateCaption() {
  fLocked = true;
  const double v = RulerValue(RulerLength(), fScale, Amplitude());
  // The shortest form drops trailing zeros, and the decimal sign follows the default locale.
  const QString text = QLocale().toString(v, 'g', QLocale::FloatingPointShortest);
  if (text != RulerCaption()) SetRulerCaption(text);
  fLocked = false;
}

void TvlMeasureObject::contextMenuEvent(QContextMenuEvent* aEvent) {
  emit contextMenuAsked();
  aEvent->accept();
}

// ---------------------------------------------------------------------------------------------

TvlMeasureList::TvlMeasureList(QObject* aOwner) : TvlBaseControlContainer(aOwner) {
  fPopupMenu = new QMenu;
  QObject::connect(fPopupMenu->addAction(QString::fromStdU16String(ConstText(2146))), &QAction::triggered, this,
                   [this] { DeletePopupMeasure(); });
  QObject::connect(fPopupMenu->addAction(QString::fromStdU16String(ConstText(2147))), &QAction::triggered, this,
                   [this] { Clear(); });
}

TvlMeasureList::~TvlMeasureList() {
  Clear();
  delete fPopupMenu;
}

TvlMeasureObject* TvlMeasureList::AddMeasure(int aX, int aY, TMeasureMode aMode, const QColor& aColor,
                                             bool aStartSizing) {
  auto* m = new TvlMeasureObject;
  m->SetColor(aColor);
  // The resize style comes before the scale, because SetScale rebuilds the caption at once and the
  // style decides between millivolts and milliseconds.
  if (aMode == TMeasureMode::mmTime) {
    m->SetResizeStyle(TyResizeStyle::rsHorizontally);
    m->SetScale(fSpeedScale);
  } else {
    m->SetResizeStyle(TyResizeStyle::rsVertically);
    m->SetScale(fAmpScale);
  }
  m->setParent(fParentClass);
  m->SetBounds(aX, aY, m->width(), m->height());
  m->SetRulerLength(m->RulerLength());
  // In Qt setParent hides the widget, so it has to be shown again.
  if (fParentClass) m->show();
  QObject::connect(m, &TvlMeasureObject::contextMenuAsked, this, [this, m] {
    // The index is looked up at each opening, since deleting a ruler shifts the positions of those
    // behind it.
    const auto it = std::find(fMeasureList.begin(), fMeasureList.end(), m);
    fPopupMoInd = it == fMeasureList.end() ? -1 : static_cast<int>(it - fMeasureList.begin());
    fPopupMenu->popup(QCursor::pos());
  });
  fMeasureList.push_back(m);
  if (aStartSizing) m->DoResizing();
  return m;
}

void TvlMeasureList::Clear() {
  for (auto* m : fMeasureList) delete m;
  fMeasureList.clear();
  // A position recorded before the list was emptied must not pick out a ruler added later.
  fPopupMoInd = -1;
}

TvlMeasureObject* TvlMeasureList::GetItems(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) return nullptr;
  return fMeasureList[aIndex];
}

void TvlMeasureList::DeletePopupMeasure() {
  if (fPopupMoInd < 0 || fPopupMoInd >= Count()) return;
  // deleteLater: the ruler may be the sender of the event that got here.
  fMeasureList[fPopupMoInd]->deleteLater();
  // The entry goes at once, though the object lives until the event loop deletes it; Clear can
  // then no longer delete it a second time.
  fMeasureList.erase(fMeasureList.begin() + fPopupMoInd);
  fPopupMoInd = -1;
}

// Only vertical rulers are rescaled; time rulers follow SetSpeedScale.
void TvlMeasureList::SetAmpScale(double aScale) {
  fAmpScale = aScale;
  for (auto* m : fMeasureList)
    if (m->Amplitude()) m->SetScale(aScale);
}

void TvlMeasureList::SetSpeedScale(double aScale) {
  fSpeedScale = aScale;
  for (auto* m : fMeasureList)
    if (!m->Amplitude()) m->SetScale(aScale);
}

}  // namespace vl
