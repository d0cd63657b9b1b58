#pragma once
// Overlays of the signal editor's graph: the channel labels (TvlChannelsLabels: one bottom-edge
// label per display channel, whose bottom edge is its trace's baseline, with a shared gain menu)
// and the measuring rulers (TvlMeasureList of TvlMeasureObject: vertical rulers read millivolts,
// horizontal ones milliseconds). Layout and captions come from ChannelLayout.h.
//
// With ShowVoltageScale on, each of the first 14 labels shown also shows its voltage scale, the
// gain code VoltageScaleArray holds for its position among the labels shown (VoltageScaleText;
// all "x1" at creation), and widens to fit it.

#include <QObject>
#include <array>
#include <functional>
#include <vector>

#include "foundation/widgets/LbBtn.h"
#include "station/viewer/ChannelLayout.h"
#include "station/viewer/SigControls.h"

class QMenu;
class QAction;

namespace vl {

class TvlChannelsLabels : public TvlBaseControlContainer {
  Q_OBJECT
 public:
  // Makes one label; the labels are TyMoveLabel unless another maker is given at construction.
  using TyMoveLabelClass = std::function<TyMoveLabel*()>;
  using TVoltageScaleArray = std::array<int, cVoltageScaleCount>;

  explicit TvlChannelsLabels(QObject* aOwner = nullptr, TyMoveLabelClass aMoveLabelClass = {});
  ~TvlChannelsLabels() override;

  TyMoveLabel* GetLabels(Tvl12Channel aChannel) const { return fLabels[aChannel]; }
  void SetParentClass(QWidget* aParent) override;
  void SetVisible(bool aVisible) override;

  QRect ClientRect() const { return fClientRect; }
  void SetClientRect(const QRect& aRect);
  TvlViewMode ViewMode() const { return fViewMode; }
  void SetViewMode(TvlViewMode aMode);
  Tvl12Channels SelChannels() const { return fSelChannels; }
  void SetSelChannels(Tvl12Channels aChannels);
  virtual void SelAllChannels() { SetSelChannels(cStandardLeads); }
  virtual void UpdateLayout();

  void SetColor(const QColor& aColor);
  void SetFontColor(const QColor& aColor);
  void SetRectColor(const QColor& aColor);
  void SetEnable(bool aEnable);
  void SetMoving(bool aMoving);
  bool ChangeVoltageScaleEnable() const { return fChangeVoltageScaleEnable; }
  void SetChangeVoltageScaleEnable(bool aEnable);
  QMenu* PopupMenu() const { return fPopupMenu; }
  const TyMoveLabelClass& MoveLabelClass() const { return fMoveLabelClass; }
  // Whether the labels show their voltage scales; setting it lays the labels out again.
  bool ShowVoltageScale() const { return fShowVoltageScale; }
  void SetShowVoltageScale(bool aShow);
  // The gain codes of the labels by position among the labels shown (index 0: the first);
  // setting them lays the labels out again.
  const TVoltageScaleArray& VoltageScaleArray() const { return fVoltageScaleArray; }
  void SetVoltageScaleArray(const TVoltageScaleArray& aArray);
  // One entry, by position from 1 (as OnAmpChanged names it); outside 1 .. 14 nothing changes.
  void SetVoltageScale(int aChannelNo, int aCode);
  // Stored only.
  bool CanChangeAmpCoef() const { return fCanChangeAmpCoef; }
  void SetCanChangeAmpCoef(bool aCan) { fCanChangeAmpCoef = aCan; }

  // Records the label whose gain menu opens (as a context press on it does); its position among
  // the visible labels, from 1, or 0 when the channel is not shown.
  void PopupFor(Tvl12Channel aChannel);
  int PopupLbInd() const { return fPopupLbInd; }
  // A gain menu choice (tag 0, 1, 2); raised only for a label recorded by PopupFor.
  void ChooseGain(int aTag);

 signals:
  void OnChangeTop(TyBaseLbBtn* aLabel, int aValue);
  void OnAmpChanged(int aChannelNo, int aValue);

 private:
  TyMoveLabelClass fMoveLabelClass;
  std::vector<TyMoveLabel*> fLabels;
  QMenu* fPopupMenu = nullptr;
  std::vector<QAction*> fGainItems;
  TvlViewMode fViewMode = TvlViewMode::vmAll;
  Tvl12Channels fSelChannels = 0;
  QRect fClientRect;
  Tvl12Channel fPopupLbCh = chI;
  int fPopupLbInd = 0;
  bool fChangeVoltageScaleEnable = false;
  bool fCanChangeAmpCoef = false;
  bool fShowVoltageScale = false;
  TVoltageScaleArray fVoltageScaleArray;
};

class TvlMeasureObject : public TyResizeMoveLabel {
  Q_OBJECT
 public:
  explicit TvlMeasureObject(QWidget* aParent = nullptr);
  void SetRulerLength(int aValue) override;
  double Scale() const { return fScale; }
  void SetScale(double aScale);
  bool Amplitude() const { return ResizeStyle() == TyResizeStyle::rsVertically; }

 signals:
  void contextMenuAsked();

 protected:
  void contextMenuEvent(QContextMenuEvent* aEvent) override;

 private:
  void UpdateCaption();
  double fScale = 1.0;
};

class TvlMeasureList : public TvlBaseControlContainer {
  Q_OBJECT
 public:
  explicit TvlMeasureList(QObject* aOwner = nullptr);
  ~TvlMeasureList() override;

  // Drops a ruler at (aX, aY) and starts sizing it with the held mouse button.
  TvlMeasureObject* AddMeasure(int aX, int aY, TMeasureMode aMode, const QColor& aColor, bool aStartSizing = true);
  void Clear();
  int Count() const { return static_cast<int>(fMeasureList.size()); }
  TvlMeasureObject* GetItems(int aIndex) const;
  double AmpScale() const { return fAmpScale; }
  void SetAmpScale(double aScale);
  double SpeedScale() const { return fSpeedScale; }
  void SetSpeedScale(double aScale);
  QMenu* PopupMenu() const { return fPopupMenu; }
  // The ruler menu's two commands on the ruler recorded at its opening.
  void DeletePopupMeasure();

 private:
  QMenu* fPopupMenu = nullptr;
  std::vector<TvlMeasureObject*> fMeasureList;
  double fAmpScale = 1, fSpeedScale = 1;
  int fPopupMoInd = -1;
};

}  // namespace vl
