#pragma once
// The time strip under the heart-rate trend: the window start's time of day on the left
// (ThvTimeTitlePanel), the whole recording's time axis on the right (ThvTimeGraphPanel) with a
// marker at the window start; a press or a drag on the axis moves the editor's window. The strip
// reads the editor through ISignalTimeOwner. The axis is drawn into a cache that is rebuilt only
// when the size, scale, recording or start time change; a marker move repaints two columns.

#include <QImage>
#include <QWidget>
#include <cstdint>

#include "foundation/DateTimeUtil.h"
#include "station/viewer/ChannelLayout.h"

namespace vl {

// What the strip needs of the signal editor.
class ISignalTimeOwner {
 public:
  virtual ~ISignalTimeOwner() = default;
  virtual std::int64_t MarkerTimeCount() const = 0;
  virtual void SetMarkerTimeCount(std::int64_t aTimeCount) = 0;
  virtual TDateTime StartTime() const = 0;
  virtual std::int64_t RangeTimeCount() const = 0;
  // The sampling frequency; 1 without a signal.
  virtual double SamplingFrequency() const = 0;
  virtual TvlSignalMode SignalMode() const { return TvlSignalMode::smStoped; }
};

class ThvTimeTitlePanel : public QWidget {
  Q_OBJECT
 public:
  explicit ThvTimeTitlePanel(QWidget* aParent = nullptr);
  QString Text() const { return fText; }
  void SetText(const QString& aText);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QString fText;
};

class ThvTimeGraphPanel : public QWidget {
  Q_OBJECT
 public:
  ThvTimeGraphPanel(ISignalTimeOwner& aOwner, QWidget* aParent = nullptr);

  // Recomputes the scale, and moves the marker to the owner's MarkerTimeCount.
  void SetMarkerTimeCount();
  double TwoNumsLength() const { return fTwoNumsLength; }
  int MarkerPosition() const { return fMarkerPosition; }
  bool BitmapBuilt() const { return fBitmapBuilt; }
  int CacheBuilds() const { return fCacheBuilds; }
  // The picture a paint shows (for the benchmark and probes): cache over the strip colour, marker.
  void RenderTo(QImage& aTarget);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;

 private:
  struct TKey {
    int W = 0, H = 0;
    qreal Dpr = 0;
    std::int64_t Range = -1;
    double Freq = 0;
    TDateTime Start = -1;
    bool operator==(const TKey&) const = default;
  };
  TKey CurrentKey() const;
  void Rescale();
  void BuildCache();

  ISignalTimeOwner& fOwner;
  double fTwoNumsLength = 0;
  QImage fCache;
  TKey fCacheKey;
  bool fBitmapBuilt = false;
  int fMarkerPosition = 0;
  bool fSliding = false;
  int fCacheBuilds = 0;
};

class ThvSignalTimeControl : public QWidget {
  Q_OBJECT
 public:
  explicit ThvSignalTimeControl(ISignalTimeOwner& aOwner, QWidget* aParent = nullptr);
  // Title text (hh:mm:ss of the window start) and the marker.
  void UpdateView();
  ThvTimeTitlePanel* TitlePanel() const { return fTitlePanel; }
  ThvTimeGraphPanel* GraphPanel() const { return fGraphPanel; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  ISignalTimeOwner& fOwner;
  ThvTimeTitlePanel* fTitlePanel;
  ThvTimeGraphPanel* fGraphPanel;
};

// The time of day of a window start aTimeCount samples after aStart at aFreq, at a level of
// detail (FormatTimeLevel).
QString TimeStrByTimeCount(TDateTime aStart, std::int64_t aTimeCount, double aFreq, int aLevel);

}  // namespace vl
