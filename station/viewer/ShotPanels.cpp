/*
 * Builds a sample sheet: a painted grid with a synthetic trace above the button bar, and arrow
 * buttons, a label, a ruler and a text button laid over the graph. The constructor puts the
 * controls into a fixed state, and a resize then places the arrow row again. The overlays are
 * children of the graph, so their coordinates are relative to it.
 */
#include "station/viewer/ShotPanels.h"

#include <QPainter>
#include <QVBoxLayout>

#include "station/viewer/Palette.h"
#include "station/viewer/SigControls.h"
#include "station/viewer/SignalViewButtonPanel.h"

namespace vl {

namespace {

// A plain millimetre grid at 4 px per mm.
class TGridSheet : public QWidget {
 public:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), PaletteQColor(pkBackground));
    p.setPen(PaletteQColor(pkGridLine));
    for (int x = 0; x < width(); x += 20) p.drawLine(x, 0, x, height());
    for (int y = 0; y < height(); y += 20) p.drawLine(0, y, width(), y);
    p.setPen(PaletteQColor(pkTrace));
    QPolygon trace;
    for (int x = 0; x < width(); ++x) {
      const int phase = x % 160;
      // The baseline is y = 70 and the shape repeats every 160 px. Phase 65 rises to 70 - 45 = 25,
      // phase 66 peaks at 70 - (54 - 8) = 24 and phase 71 is back at 69. Phases 101 to 129 add a
      // low bump, 15 px high at 115.
      int y = 70;
      if (phase > 60 && phase < 66) y -= (phase - 60) * 9;
      else if (phase >= 66 && phase < 72) y -= (72 - phase) * 9 - 8;
      else if (phase > 100 && phase < 130) y -= (phase < 115 ? phase - 100 : 130 - phase);
      trace << QPoint(x, y);
    }
    p.drawPolyline(trace);
  }
};

class TShotSheet : public QWidget {
 public:
  TShotSheet() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fGraph = new TGridSheet;
    fGraph->setMinimumHeight(120);
    layout->addWidget(fGraph);
    fBar = new TSignalViewButtonPanel;
    layout->addWidget(fBar);
    fBar->ModeCtr()->SetChannelCount(12);
    fBar->ModeCtr()->SetMode(evmSix);
    fBar->SetFilterStatus(ftAds | ft50 | ft75);
    fBar->SetFlipEnabled(true);
    fBar->AmpMeasBtn()->SetDown(true);

    fArrows = new ThvBmpBtnContainer(this);
    // The sheet owns the container, while the container's buttons become children of the graph.
    fArrows->SetParentClass(fGraph);
    auto* label = new TyMoveLabel(fGraph);
    label->SetColor(PaletteQColor(pkLabelFace));
    label->SetFontColor(PaletteQColor(pkTrace));
    label->SetRectColor(PaletteQColor(pkTrace));
    label->SetRound(4);
    label->SetCaption("II");
    label->SetBounds(6, 58, 24, 14);
    auto* ruler = new TyResizeMoveLabel(fGraph);
    ruler->SetResizeStyle(TyResizeStyle::rsVertically);
    ruler->SetColor(PaletteQColor(pkInk));
    ruler->SetBounds(200, 30, 40, 40);
    ruler->SetFlangeLength(12);
    ruler->SetRulerCaption("1.008");
    ruler->SetRulerLength(40);
    auto* button = new TyLbBtn(fGraph);
    button->SetRound(4);
    button->SetCaption("label");
    button->SetBounds(300, 20, 48, 16);
    resize(640, 141);
  }
  // The arrow row is outside the layout, so it is pinned here 4 px from the graph's right and
  // bottom edges.
  void resizeEvent(QResizeEvent*) override {
    fArrows->SetLeft(fGraph->width() - fArrows->Width() - 4);
    fArrows->SetTop(fGraph->height() - fArrows->Height() - 4);
  }

 private:
  QWidget* fGraph;
  TSignalViewButtonPanel* fBar;
  ThvBmpBtnContainer* fArrows;
};

}  // namespace

std::unique_ptr<QWidget> MakeShotPanels() { return std::make_unique<TShotSheet>(); }

}  // namespace vl
