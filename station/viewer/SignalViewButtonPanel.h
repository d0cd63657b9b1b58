#pragma once
// The button bar under the signal editor (TSignalViewButtonPanel) and its view-mode panel
// (TModeLbPanel): mode and page, amplitude and sweep-speed panels, the two measuring buttons
// (at most one down), the clear button, four independent filter toggles, electrode control and
// polarity. Every button is owner-drawn (TyBaseLbBtn with a drawn picture).

#include <QFrame>
#include <QWidget>

#include "station/viewer/PanelMath.h"
#include "station/viewer/SigControls.h"

class QLabel;
class QMenu;
class QAction;

namespace vl {

class TModeLbPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TModeLbPanel(QWidget* aParent = nullptr);

  int ChannelCount() const { return fChannelCount; }
  void SetChannelCount(int aCount);
  TEcgViewMode Mode() const { return fMode; }
  void SetMode(TEcgViewMode aMode);
  int PageIndex() const { return fPageIndex; }
  void SetPageIndex(int aPage) { fPageIndex = aPage; }
  int ViewPages() const { return fViewPages; }
  int VisibleChannelCount() const { return fVisibleChannelCount; }

  void NextPage();
  void PrevPage();
  // A menu choice (as a click on the item of that mode).
  void ChooseMode(TEcgViewMode aMode);
  // Whether the menu item of a mode is visible (the channel count allows it).
  bool ModeItemVisible(TEcgViewMode aMode) const;
  TyBaseLbBtn* Label() const { return fLabel; }
  TyBaseLbBtn* IncBt() const { return fIncBt; }
  TyBaseLbBtn* DecBt() const { return fDecBt; }
  QMenu* Popup() const { return fPopup; }

 signals:
  void OnModeChange();
  void OnPageChange();

 private:
  void RecomputePages();
  QMenu* fPopup = nullptr;
  TyBaseLbBtn* fLabel = nullptr;
  TyBaseLbBtn* fIncBt = nullptr;
  TyBaseLbBtn* fDecBt = nullptr;
  QAction* fItems[4] = {};  // indexed by mode
  TEcgViewMode fMode = evmAll;
  int fChannelCount = 0;
  int fViewPages = 1;
  int fPageIndex = 0;
  int fVisibleChannelCount = 0;
};

class TSignalViewButtonPanel : public QFrame {
  Q_OBJECT
 public:
  explicit TSignalViewButtonPanel(QWidget* aParent = nullptr);

  TModeLbPanel* ModeCtr() const { return fModeCtr; }
  THV2AmpPanel* ChannelBtn() const { return fChannelBtn; }
  Thv2SpeedPanel* SpeedCtr() const { return fSpeedCtr; }
  TyBaseLbBtn* AmpMeasBtn() const { return fAmpMeasBtn; }
  TyBaseLbBtn* TimeMeasBtn() const { return fTimeMeasBtn; }
  TyBaseLbBtn* ClearMeasBtn() const { return fClearMeasBtn; }
  TyBaseLbBtn* FilterButton(TViewFilterType aFilter) const;
  TyBaseLbBtn* ElCntrlButton() const { return fElCntrlButton; }
  TyBaseLbBtn* FlipCntrlButton() const { return fFlipCntrlButton; }
  QLabel* FiltersLabel() const { return fFiltersLable; }

  // The set of down filter buttons; writing sets every button and raises OnFilterChange once.
  TViewFilterTypeSet FilterStatus() const;
  void SetFilterStatus(TViewFilterTypeSet aStatus);
  bool FilterSupport() const { return fFilterSupport; }
  void SetFilterSupport(bool aSupport);
  bool ElCntrl() const { return fElCntrl; }
  void SetElCntrl(bool aOn);
  bool Flip() const { return fFlip; }
  void SetFlip(bool aOn);
  bool FlipEnabled() const { return fFlipEnabled; }
  void SetFlipEnabled(bool aEnabled);
  bool FlipVisible() const { return fFlipVisible; }
  void SetFlipVisible(bool aVisible);
  // The measuring mode the two measuring buttons give (3 amplitude, 2 time, 0 none).
  int MeasureMode() const;

 signals:
  void OnAmpChange(double aStep);
  void OnSpeedChange(double aStep);
  void OnFilterChange(TViewFilterTypeSet aStatus);
  void OnMeasureModeChange(int aMode);
  void OnClearMeas();
  void OnElCntrl();
  void OnFlip();

 private:
  TyBaseLbBtn* Button(int aLeft, int aTop, int aWidth, int aHeight, const char* aGlyph, int aHint, int aGroup);

  TModeLbPanel* fModeCtr = nullptr;
  THV2AmpPanel* fChannelBtn = nullptr;
  Thv2SpeedPanel* fSpeedCtr = nullptr;
  TyBaseLbBtn* fAmpMeasBtn = nullptr;
  TyBaseLbBtn* fTimeMeasBtn = nullptr;
  TyBaseLbBtn* fClearMeasBtn = nullptr;
  QLabel* fFiltersLable = nullptr;
  TyBaseLbBtn* fFilterADSButton = nullptr;
  TyBaseLbBtn* fFilter005Button = nullptr;
  TyBaseLbBtn* fFilter50Button = nullptr;
  TyBaseLbBtn* fFilter75Button = nullptr;
  TyBaseLbBtn* fElCntrlButton = nullptr;
  TyBaseLbBtn* fFlipCntrlButton = nullptr;
  bool fFilterSupport = true;
  bool fElCntrl = false;
  bool fFlip = false;
  bool fFlipEnabled = false;
  bool fFlipVisible = true;
};

}  // namespace vl
