#pragma once
// The signal editor: one recording as ECG traces on a millimetre grid (ThvSignalGraphPanel), with
// the heart-rate trend, the time strip and the button bar under it, and the channel labels,
// measuring rulers, arrow buttons and the trend's hide strip over the graph.
//
// The graph keeps two pictures: the grid (rebuilt on a resize or a palette change) and the
// finished screen (the grid copied, the traces and beat marks drawn over it); a paint with an
// unchanged window start, size and settings copies the screen and reads nothing. Samples are read once per channel per rebuild, for exactly the
// visible width. A read that fails part-way shows the rest, the failed range drawn as missing
// data; a paint never opens a dialog. Mapping and step rules are in EditorMath.h.

#include <QImage>
#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/EcgSignal.h"
#include "station/viewer/ChannelsLabels.h"
#include "station/viewer/EditorMath.h"
#include "station/viewer/HrView.h"
#include "station/viewer/ImgPanel.h"
#include "station/viewer/SigTimeControl.h"
#include "station/viewer/SignalViewButtonPanel.h"

namespace vl {

class ThvSignalEditor;

class ThvSignalGraphPanel : public QWidget {
  Q_OBJECT
 public:
  explicit ThvSignalGraphPanel(ThvSignalEditor& aOwner);
  ~ThvSignalGraphPanel() override;

  // The finished picture of a window starting at aStartTimeCount, for the client rectangle.
  const QImage& BuildSignalBitmap(const QRect& aRect, std::int64_t aStartTimeCount);
  // Forces a rebuild at the next paint.
  void UpdateView();
  // Grid and label colours from the palette, then UpdateView.
  void FullUpdateView();
  TvlSignalMode SecondAlignedMode() const { return fSecondAlignedMode; }
  void SetSecondAlignedMode(TvlSignalMode aMode);
  Tvl12Channels SelChannels() const { return fChannelsLbs->SelChannels(); }
  std::int64_t MvTimeCount() const { return f1mvTimeCount; }
  void SetMvTimeCount(std::int64_t aTimeCount) { f1mvTimeCount = aTimeCount; }

  TvlChannelsLabels* ChannelsLabels() const { return fChannelsLbs; }
  TvlMeasureList* Measures() const { return fMeasures; }
  ThvBmpBtnContainer* MoveBtnContainer() const { return fMoveBtnContainer; }
  TPanelEx* HidePanel() const { return fHidePanel; }
  int Rebuilds() const { return fRebuilds; }
  int GridBuilds() const { return fGridBuilds; }
  const QImage& Screen() const { return fScreenBitmap; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;

 private:
  friend class ThvSignalEditor;
  void BuildBackgroundBitmap(const QRect& aRect);
  // The samples of a channel for the window; a failing read is retried second by second and the
  // seconds that still fail come back as missing samples.
  TIntegerArray ReadChannel(Tvl12Channel aChannel, int aIndex, std::int64_t aStart, std::int64_t aCount, double aFreq);
  // The page's traces from aStart, over what aUnder draws first (the grid).
  void DrawTraces(QPainter& aP, const QRect& aRect, std::int64_t aStart, const std::function<void()>& aUnder);
  void DrawBeats(QPainter& aPainter, const QRect& aRect, std::int64_t aStart, std::int64_t aCount, double aFreq,
                 double aPixelsPerSample);
  void ArrowDown(TArrowStyle aArrow);

  ThvSignalEditor& fOwner;
  TvlChannelsLabels* fChannelsLbs;
  TvlMeasureList* fMeasures;
  ThvBmpBtnContainer* fMoveBtnContainer;
  TPanelEx* fHidePanel;
  QImage fScreenBitmap, fBackgroundBitmap;
  std::int64_t fPaintTimeCount = -1;
  bool fNeedUpdate = true;
  std::int64_t f1mvTimeCount = cNoPulse;
  std::int64_t fStartPaintTimeCount = 0;
  TvlSignalMode fSecondAlignedMode = TvlSignalMode::smStoped;
  bool fPull = false;
  int fSX = 0;
  std::int64_t fDX = 0;
  std::vector<TPointI> fPoints;
  std::vector<QPoint> fQPoints;
  int fRebuilds = 0;
  int fGridBuilds = 0;
};

class ThvSignalEditor : public QWidget, public ISignalTimeOwner {
  Q_OBJECT
 public:
  explicit ThvSignalEditor(QWidget* aParent = nullptr);
  ~ThvSignalEditor() override;

  TEcgSignal* EcgProcessor() const { return fEcgProcessor; }
  void SetEcgProcessor(TEcgSignal* aSignal);
  TDateTime StartTime() const override { return fStartTime; }
  void SetStartTime(TDateTime aTime);
  std::int64_t MarkerTimeCount() const override { return fMarkerTimeCount; }
  void SetMarkerTimeCount(std::int64_t aTimeCount) override;
  std::int64_t RangeTimeCount() const override { return fEcgProcessor ? fEcgProcessor->EcgLength() : 0; }
  double SamplingFrequency() const override { return EcgMeasFreq(); }
  TvlSignalMode SignalMode() const override { return fSecondAlignedMode; }
  // The signal's sampling rate, 1 without a signal.
  double EcgMeasFreq() const;

  int LineTimeLength() const { return fLineTimeLength; }
  void SetLineTimeLength(int aValue);
  std::int64_t LineLengthInTimeCount() const;
  std::int64_t SecondAlignedTimeCount() const;
  double ViewScale() const { return fViewScale; }
  bool Flip() const { return fFlip; }
  void SetFlip(bool aFlip);
  bool FlipEnabled() const { return fFlipEnabled; }
  void SetFlipEnabled(bool aEnabled);
  bool FlipVisible() const { return fFlipVisible; }
  void SetFlipVisible(bool aVisible);
  bool ElCntrl() const { return fElCntrl; }
  void SetElCntrl(bool aOn);
  bool ShowBeatMarkers() const { return fShowBeatMarkers; }
  void SetShowBeatMarkers(bool aShow) { fShowBeatMarkers = aShow; }
  bool ShowIsoline() const { return fShowIsoline; }
  void SetShowIsoline(bool aShow) { fShowIsoline = aShow; }
  bool ShowHrView() const { return fShowHrView; }
  void SetShowHrView(bool aShow);
  TvlSignalMode SecondAlignedMode() const { return fSecondAlignedMode; }
  void SetSecondAlignedMode(TvlSignalMode aMode);
  TViewFilterTypeSet FilterStatus() const { return fSignalButtonPanel->FilterStatus(); }
  void SetFilterStatus(TViewFilterTypeSet aStatus) { fSignalButtonPanel->SetFilterStatus(aStatus); }
  bool FilterSupport() const { return fSignalButtonPanel->FilterSupport(); }
  void SetFilterSupport(bool aSupport) { fSignalButtonPanel->SetFilterSupport(aSupport); }
  // Allows window positions before the start and shows the labels' voltage scales.
  bool FTMode() const { return fFTMode; }
  void SetFTMode(bool aOn);
  bool ChangeVoltageScaleEnable() const { return fChangeVoltageScaleEnable; }
  void SetChangeVoltageScaleEnable(bool aEnable);
  std::int64_t MvTimeCount() const { return fGraphPanel->MvTimeCount(); }
  void SetMvTimeCount(std::int64_t aTimeCount) { fGraphPanel->SetMvTimeCount(aTimeCount); }
  int MeasureMode() const { return fMeasureMode; }
  TEcgViewMode PageViewMode() const { return fPageViewMode; }
  // Per-channel gain, channels 1 .. 14 (stored, not applied to drawing); outside: 1 / ignored.
  // A gain chosen in the labels' menu is also the voltage scale its label shows.
  float ChannelGain(int aChannelNo) const;
  void SetChannelGain(int aChannelNo, float aGain);
  // Stored only (14 at creation); the signal's own count is EcgProcessor()->EcgChannelCount().
  int EcgChannelCount() const { return fEcgChannelCount; }
  void SetEcgChannelCount(int aCount) { fEcgChannelCount = aCount; }
  // A diagnostic of drawing speed (the station does not call it): counts its calls; every 5 s the
  // count becomes the calls per second (rounded) as text, and the latest text is written at
  // (10, 10) on the graph's picture.
  void DrawSignalBitmap(std::chrono::steady_clock::time_point aNow = std::chrono::steady_clock::now());
  const QString& DrawRateText() const { return fDrawRateText; }

  ThvSignalGraphPanel* GraphPanel() const { return fGraphPanel; }
  THrView* HrView() const { return fHrView; }
  ThvSignalTimeControl* SignalControl() const { return fSignalControl; }
  TSignalViewButtonPanel* ButtonPanel() const { return fSignalButtonPanel; }

  // Deletes the rulers, rebuilds the trend and repaints the graph.
  void UpdateView();
  // As UpdateView, with the grid and label colours taken from the palette again.
  void FullUpdateView();
  void DeleteMeasures();
  QString TimeStrByTimeCount(std::int64_t aTimeCount, int aLevel) const;
  void HideHrView() { SetShowHrView(!fShowHrView); }
  // Selects the display channels of a page of the current mode.
  void SelectPageChannels(int aPage);

 signals:
  void OnSetMarkerTimeCount();
  void OnLineLengthInTimeCountChange();
  void OnFlipChangeRequest();
  void OnFilterChange(TViewFilterTypeSet aStatus);
  void OnSetAmpRequest(int aChannelNo, int aValue);

 protected:
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  friend class ThvSignalGraphPanel;
  ThvSignalGraphPanel* fGraphPanel;
  THrView* fHrView;
  ThvSignalTimeControl* fSignalControl;
  TSignalViewButtonPanel* fSignalButtonPanel;
  TEcgSignal* fEcgProcessor = nullptr;
  TDateTime fStartTime = 0;
  std::int64_t fMarkerTimeCount = 0;
  int fLineTimeLength = 1000;
  double fViewScale = 1.0;
  TEcgViewMode fPageViewMode = evmAll;
  int fMeasureMode = 0;
  TvlSignalMode fSecondAlignedMode = TvlSignalMode::smStoped;
  bool fShowIsoline = false;
  bool fShowBeatMarkers = false;
  bool fShowHrView = true;
  bool fElCntrl = false;
  bool fFlip = false;
  bool fFlipEnabled = false;
  bool fFlipVisible = true;
  bool fFTMode = false;
  bool fChangeVoltageScaleEnable = false;
  std::array<float, 14> fVoltageScaleArray{};
  int fEcgChannelCount = 14;
  int fDrawCount = 0;
  std::optional<std::chrono::steady_clock::time_point> fDrawCountStart;
  QString fDrawRateText;
};

}  // namespace vl
