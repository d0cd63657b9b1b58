#pragma once
// THrView: the heart-rate trend under the signal graph. The whole recording's beats are read once
// per rebuild and drawn (axes, grid, binned mean, minimum and maximum curves) into a cached image;
// a paint copies it and adds the marker at the editor's window start with "HR n". A click or a
// drag moves the marker and raises OnTimePositionChange. Numbers come from TrendMath.h.
//
// A recording without valid beats, or a strip too small for a plot, gives an inert view (axes
// only, clicks do nothing where there is no scale).

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/EcgSignal.h"

namespace vl {

class THrView : public QWidget {
  Q_OBJECT
 public:
  explicit THrView(QWidget* aParent = nullptr);

  TEcgSignal* EcgProcessor() const { return fDataProcessor; }
  void SetEcgProcessor(TEcgSignal* aSignal);
  TDateTime StartTime() const { return fStartTime; }
  void SetStartTime(TDateTime aTime);
  std::int64_t PositionTime() const { return fPositionTime; }
  // Clamped to 0 .. the recording length; no event.
  void SetPositionTime(std::int64_t aTime);
  // Rebuilds the cached picture (no repaint).
  void UpdateView();

  // For owners and tests: the plot and its scale.
  QRect PlotRect() const;
  double CoefX() const { return fCoefX; }
  double CoefY() const { return fCoefY; }
  int CountY() const { return fCountY; }
  std::int64_t CountX() const { return fCountX; }
  std::int64_t TimeLength() const { return fTimeLength; }
  std::int64_t BinWidth() const;
  int Rebuilds() const { return fRebuilds; }
  // The marker's value text ("HR" or "HR n").
  QString ValueText() const;

 signals:
  void OnTimePositionChange(std::int64_t aTime);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;

 private:
  void Rebuild();
  // Margins and plot size from the control's size and the screen's resolution.
  void ComputeLayout();
  void DrawAxes(QPainter& aP);
  void DrawCurves(QPainter& aP);
  void MoveTo(int aX);

  QImage fScreen;
  std::vector<TBeat> fBeats;
  TEcgSignal* fDataProcessor = nullptr;
  int fPadLeft = 0, fPadRight = 0, fPadBottom = 0, fPadTop = 0;
  double fMm = 96 / 25.4;
  std::int64_t fTimeLength = 0;
  std::int64_t fCountX = 60000;
  int fCountXLen = 0, fCountYLen = 0;
  double fCoefX = 0;
  int fStartY = 0, fCountY = 0;
  double fCoefY = 0;
  std::int64_t fPositionTime = 0;
  TDateTime fStartTime = 0;
  bool fDown = false;
  int fRebuilds = 0;
};

}  // namespace vl
