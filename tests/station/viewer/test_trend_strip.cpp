// The heart-rate trend, the time strip and the channel-label and ruler overlays on the offscreen
// platform: pixel probes of the curves and markers, clicks and drags, inert views, the gain menu
// guard and ruler captions that follow the scale.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>

#include "ViewTestSignal.h"
#include "WidgetTestApp.h"
#include "foundation/RegConst.h"
#include "station/viewer/ChannelsLabels.h"
#include "station/viewer/HrView.h"
#include "station/viewer/ImgPanel.h"
#include "station/viewer/Palette.h"
#include "station/viewer/SigTimeControl.h"

using namespace vl;
using vl::test::TViewTestSignal;

namespace {

void Mouse(QWidget* aW, QEvent::Type aType, QPoint aAt, Qt::MouseButton aButton = Qt::LeftButton) {
  QMouseEvent e(aType, aAt, aAt, aW->mapToGlobal(aAt), aButton,
                aType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(aButton), Qt::NoModifier);
  QCoreApplication::sendEvent(aW, &e);
}

class ViewerWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    QLocale::setDefault(QLocale::c());
    LightPalette = true;
  }
  // Lays aLabels out over a 600 x 400 graph, showing aChannels.
  static void ShowLabels(TvlChannelsLabels& aLabels, QWidget& aGraph, Tvl12Channels aChannels) {
    aGraph.resize(600, 400);
    aLabels.SetParentClass(&aGraph);
    aLabels.SetClientRect(QRect(0, 0, 600, 400));
    aLabels.SetSelChannels(aChannels);
  }
};

// Five minutes at 250 Hz, one beat a second at 60 bpm, then 120 bpm in the last minute.
std::unique_ptr<TViewTestSignal> FiveMinutes() {
  auto s = std::make_unique<TViewTestSignal>(1, 300 * 250, 250);
  for (int t = 500; t < 300000; t += 1000) s->fBeats.push_back({t, t < 240000 ? 60 : 120});
  return s;
}

TEST_F(ViewerWidgets, TrendDrawsItsMeanCurveWhereTheScaleSays) {
  auto signal = FiveMinutes();
  THrView trend;
  trend.resize(800, 200);
  trend.SetEcgProcessor(signal.get());
  const QImage img = trend.grab().toImage();
  const QRect plot = trend.PlotRect();
  EXPECT_EQ(trend.CountY(), 126);  // 60 .. 120: high 120 plus 5 %
  EXPECT_EQ(trend.BinWidth(), 1000);
  const QColor trace = PaletteQColor(pkTrace);
  auto yOf = [&](int aHr) { return static_cast<int>(std::nearbyint(plot.bottom() - aHr * trend.CoefY())); };
  auto xOf = [&](std::int64_t aMs) { return static_cast<int>(std::nearbyint(plot.left() + aMs * trend.CoefX())); };
  EXPECT_EQ(img.pixelColor(xOf(100000), yOf(60)), trace);
  EXPECT_EQ(img.pixelColor(xOf(270000), yOf(120)), trace);
  EXPECT_NE(img.pixelColor(xOf(100000), yOf(90)), trace);
  // The marker at position 0 is the axis ink on the plot's left edge; moved, it stands alone.
  trend.SetPositionTime(150000);
  const QImage moved = trend.grab().toImage();
  EXPECT_EQ(moved.pixelColor(xOf(150000), plot.top() + 5), PaletteQColor(pkInk));
  EXPECT_EQ(trend.ValueText().toStdString(), "ЧСС 60");
  trend.SetPositionTime(299900);
  EXPECT_EQ(trend.ValueText().toStdString(), "ЧСС");  // past the last beat
}

TEST_F(ViewerWidgets, TrendEnvelopeCurvesForALongRecording) {
  // Six hours at 100 Hz; beats alternate 50 and 100 bpm, so a bin's min and max differ.
  TViewTestSignal signal(1, 6 * 3600 * 100, 100);
  for (int t = 0; t < 6 * 3600 * 1000; t += 1000) signal.fBeats.push_back({t, (t / 1000) % 2 ? 100 : 50});
  THrView trend;
  trend.resize(800, 200);
  trend.SetEcgProcessor(&signal);
  ASSERT_GT(trend.BinWidth(), 2000);
  const QImage img = trend.grab().toImage();
  const QRect plot = trend.PlotRect();
  const int x = plot.left() + plot.width() / 2;
  auto yOf = [&](int aHr) { return static_cast<int>(std::nearbyint(plot.bottom() - aHr * trend.CoefY())); };
  for (int hr : {50, 75, 100}) EXPECT_EQ(img.pixelColor(x, yOf(hr)), PaletteQColor(pkTrace)) << hr;
}

TEST_F(ViewerWidgets, TrendClicksMoveTheMarker) {
  auto signal = FiveMinutes();
  THrView trend;
  trend.resize(800, 200);
  trend.SetEcgProcessor(signal.get());
  QSignalSpy moves(&trend, &THrView::OnTimePositionChange);
  const QRect plot = trend.PlotRect();
  Mouse(&trend, QEvent::MouseButtonPress, QPoint(plot.left() - 5, 50));
  Mouse(&trend, QEvent::MouseButtonRelease, QPoint(plot.left() - 5, 50));
  EXPECT_EQ(moves.count(), 0);
  Mouse(&trend, QEvent::MouseButtonPress, QPoint(plot.right() + 1, 50), Qt::RightButton);
  EXPECT_EQ(trend.PositionTime(), 300000);  // right of the plot: the recording's length
  Mouse(&trend, QEvent::MouseMove, QPoint(plot.left() + plot.width() / 2, 50));
  Mouse(&trend, QEvent::MouseButtonRelease, QPoint(plot.left() + plot.width() / 2, 50));
  ASSERT_EQ(moves.count(), 2);
  EXPECT_NEAR(static_cast<double>(moves.last().at(0).toLongLong()), 150000, 400);
}

TEST_F(ViewerWidgets, TrendWithoutBeatsOrRoomIsInert) {
  TViewTestSignal empty(1, 250 * 30, 250);
  THrView trend;
  trend.resize(800, 200);
  trend.SetEcgProcessor(&empty);
  EXPECT_EQ(trend.CountY(), 0);
  EXPECT_EQ(trend.CoefY(), 0);
  THrView tiny;
  tiny.resize(20, 10);
  auto signal = FiveMinutes();
  tiny.SetEcgProcessor(signal.get());
  QSignalSpy moves(&tiny, &THrView::OnTimePositionChange);
  Mouse(&tiny, QEvent::MouseButtonPress, QPoint(15, 5));
  EXPECT_EQ(moves.count(), 0);
  EXPECT_FALSE(tiny.grab().isNull());
}

class TFakeOwner : public ISignalTimeOwner {
 public:
  std::int64_t MarkerTimeCount() const override { return fMarker; }
  void SetMarkerTimeCount(std::int64_t aTimeCount) override { fMarker = aTimeCount; }
  TDateTime StartTime() const override { return fStart; }
  std::int64_t RangeTimeCount() const override { return fRange; }
  double SamplingFrequency() const override { return fFreq; }
  std::int64_t fMarker = 0;
  TDateTime fStart = EncodeTime(10, 17, 23, 400);
  std::int64_t fRange = std::int64_t{86400} * 1000;
  double fFreq = 1000;
};

TEST_F(ViewerWidgets, StripMarkerIsYellowXorAndMovesWithoutRebuildingTheAxis) {
  TFakeOwner owner;
  ThvSignalTimeControl strip(owner);
  strip.resize(1112, 19);
  strip.show();
  QCoreApplication::processEvents();
  ThvTimeGraphPanel* axis = strip.GraphPanel();
  owner.fMarker = owner.fRange / 2;
  strip.UpdateView();
  EXPECT_EQ(strip.TitlePanel()->Text().toStdString(), "22:17:23");
  QImage first = axis->grab().toImage();
  const int builds = axis->CacheBuilds();
  const int x = axis->MarkerPosition();
  EXPECT_EQ(x, 3 + 500);
  const QColor bg = PaletteQColor(pkTimeStrip);
  const QColor want(bg.red() ^ 0xFF, bg.green() ^ 0xFF, bg.blue());
  EXPECT_EQ(first.pixelColor(x, 10), want);
  EXPECT_EQ(first.pixelColor(x, 0), bg);  // one pixel free at the top
  owner.fMarker = owner.fRange / 4;
  strip.UpdateView();
  const QImage second = axis->grab().toImage();
  EXPECT_EQ(axis->CacheBuilds(), builds);
  EXPECT_EQ(second.pixelColor(x, 10), bg);
  EXPECT_EQ(second.pixelColor(axis->MarkerPosition(), 10), want);
  // A new recording length is a new axis.
  owner.fRange /= 2;
  strip.UpdateView();
  axis->grab();
  EXPECT_EQ(axis->CacheBuilds(), builds + 1);
}

TEST_F(ViewerWidgets, StripPressAndDragClampAlike) {
  TFakeOwner owner;
  owner.fRange = 30 * 250;
  owner.fFreq = 250;
  ThvSignalTimeControl strip(owner);
  strip.resize(400, 19);
  strip.show();
  QCoreApplication::processEvents();
  strip.UpdateView();
  ThvTimeGraphPanel* axis = strip.GraphPanel();
  Mouse(axis, QEvent::MouseButtonPress, QPoint(axis->width() - 1, 5));
  EXPECT_EQ(owner.fMarker, owner.fRange - 1);
  Mouse(axis, QEvent::MouseMove, QPoint(-40, 5));
  EXPECT_EQ(owner.fMarker, 0);
  Mouse(axis, QEvent::MouseMove, QPoint(5000, 5));
  EXPECT_EQ(owner.fMarker, owner.fRange - 1);
  Mouse(axis, QEvent::MouseButtonRelease, QPoint(5000, 5));
  owner.fMarker = 7;
  Mouse(axis, QEvent::MouseMove, QPoint(100, 5));
  EXPECT_EQ(owner.fMarker, 7);  // released: no longer sliding
  // Without a recording the axis is inert and the title is the start's time of day.
  owner.fRange = 0;
  owner.fStart = 0;
  strip.UpdateView();
  EXPECT_EQ(strip.TitlePanel()->Text().toStdString(), "00:00:00");
  Mouse(axis, QEvent::MouseButtonPress, QPoint(100, 5));
  EXPECT_EQ(owner.fMarker, 0);
}

TEST_F(ViewerWidgets, ChannelLabelsSitOnTheirBaselinesAndGuardTheGainMenu) {
  QWidget graph;
  TvlChannelsLabels labels;
  ShowLabels(labels, graph, ChannelBit(chI) | ChannelBit(chII) | ChannelBit(chIII));
  EXPECT_EQ(labels.GetLabels(chII)->Top(), 200);
  EXPECT_EQ(labels.GetLabels(chII)->y() + labels.GetLabels(chII)->height(), 200);
  EXPECT_TRUE(labels.GetLabels(chV1)->isHidden());
  QSignalSpy gains(&labels, &TvlChannelsLabels::OnAmpChanged);
  labels.ChooseGain(2);  // no label recorded: nothing to store
  labels.PopupFor(chV5);  // not shown
  labels.ChooseGain(2);
  EXPECT_EQ(gains.count(), 0);
  labels.PopupFor(chIII);
  labels.ChooseGain(2);
  labels.ChooseGain(7);  // no such item
  ASSERT_EQ(gains.count(), 1);
  EXPECT_EQ(gains.at(0).at(0).toInt(), 3);
  EXPECT_EQ(gains.at(0).at(1).toInt(), 2);
}

TEST_F(ViewerWidgets, RulerCaptionsFollowLengthAndScale) {
  QWidget graph;
  graph.resize(600, 400);
  TvlMeasureList rulers;
  rulers.SetParentClass(&graph);
  rulers.SetAmpScale(28);
  rulers.SetSpeedScale(11.2);
  TvlMeasureObject* amp = rulers.AddMeasure(50, 50, TMeasureMode::mmAmp, Qt::black, false);
  amp->SetRulerLength(36);
  EXPECT_EQ(amp->RulerCaption().toStdString(), "1.008");
  TvlMeasureObject* time = rulers.AddMeasure(50, 150, TMeasureMode::mmTime, Qt::black, false);
  time->SetRulerLength(45);
  EXPECT_EQ(time->RulerCaption().toStdString(), "504");
  EXPECT_EQ(time->width(), 45);
  rulers.SetAmpScale(14);  // 10 -> 20 mm/mV
  EXPECT_EQ(amp->RulerCaption().toStdString(), "0.504");
  EXPECT_EQ(time->RulerCaption().toStdString(), "504");
  rulers.Clear();
  EXPECT_EQ(rulers.Count(), 0);
}

// The voltage scales: shown after each of the first labels' captions when switched on, from the
// array by position among the labels shown; the array and the switch lay the labels out again.
TEST_F(ViewerWidgets, ChannelLabelsShowTheirVoltageScales) {
  QWidget graph;
  TvlChannelsLabels labels;
  ShowLabels(labels, graph, ChannelBit(chI) | ChannelBit(chaVR) | ChannelBit(chResp));
  TyMoveLabel* avr = labels.GetLabels(chaVR);
  const auto captions = [&] {
    return QStringList{labels.GetLabels(chI)->Caption(), avr->Caption(), labels.GetLabels(chResp)->Caption()};
  };
  EXPECT_EQ(captions(), (QStringList{"I", "aVR", "Resp"}));
  EXPECT_EQ(avr->width(), 40);
  labels.SetShowVoltageScale(true);
  EXPECT_EQ(captions(), (QStringList{"I x1", "aVR x1", "Resp x1"}));
  labels.SetVoltageScale(2, 0);  // the second label shown: aVR
  labels.SetVoltageScale(0, 2);  // outside 1 .. 14: nothing
  labels.SetVoltageScale(15, 2);
  EXPECT_EQ(captions(), (QStringList{"I x1", "aVR x0.5", "Resp x1"}));
  EXPECT_GE(avr->width(), avr->fontMetrics().horizontalAdvance("aVR x0.5"));  // wide enough for it
  EXPECT_GT(avr->width(), 40);
  EXPECT_EQ(avr->Top(), 200);  // still on its baseline
  EXPECT_EQ(avr->x(), 0);
  TvlChannelsLabels::TVoltageScaleArray array;
  array.fill(1);
  array[0] = 2;
  labels.SetVoltageScaleArray(array);
  EXPECT_EQ(captions(), (QStringList{"I x2", "aVR x1", "Resp x1"}));
  labels.SetCanChangeAmpCoef(true);
  EXPECT_TRUE(labels.CanChangeAmpCoef());
  EXPECT_EQ(captions(), (QStringList{"I x2", "aVR x1", "Resp x1"}));
  labels.SetShowVoltageScale(false);
  EXPECT_EQ(captions(), (QStringList{"I", "aVR", "Resp"}));
  EXPECT_EQ(avr->width(), 40);
}

// The labels are made by the class given at construction; its labels open the gain menu too.
TEST_F(ViewerWidgets, ChannelLabelsAreMadeByTheirLabelClass) {
  class TCountedLabel : public TyMoveLabel {};
  int made = 0;
  QWidget graph;
  TvlChannelsLabels labels(nullptr, [&made] {
    ++made;
    return new TCountedLabel;
  });
  EXPECT_EQ(made, cDisplayChannelCount);
  EXPECT_NE(dynamic_cast<TCountedLabel*>(labels.GetLabels(chV6)), nullptr);
  EXPECT_TRUE(labels.MoveLabelClass());
  ShowLabels(labels, graph, ChannelBit(chI) | ChannelBit(chII));
  labels.SetChangeVoltageScaleEnable(true);
  QSignalSpy gains(&labels, &TvlChannelsLabels::OnAmpChanged);
  emit labels.GetLabels(chII)->customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(labels.PopupLbInd(), 2);
  labels.PopupMenu()->close();
  labels.ChooseGain(0);
  ASSERT_EQ(gains.count(), 1);
  EXPECT_EQ(gains.at(0).at(0).toInt(), 2);
  TvlChannelsLabels plain;
  EXPECT_NE(dynamic_cast<TyMoveLabel*>(plain.GetLabels(chI)), nullptr);
}

// The strip's picture from an image list: copied into its own bitmap (white made transparent), a
// new index copies again, an index outside the list leaves it clear; drawn centred, so a 12-pixel
// strip shows the 16-pixel picture from x = -2.
TEST_F(ViewerWidgets, PanelExDrawsThePictureOfItsImageListIndex) {
  TImageList images;
  for (const QColor& colour : {QColor(Qt::red), QColor(Qt::blue)})
    images.Add({QSize(16, 16), [colour](QPainter& aPainter) {
                  aPainter.fillRect(QRect(4, 0, 8, 16), colour);  // white left and right of a bar
                }});
  EXPECT_EQ(images.Count(), 2);
  EXPECT_EQ(images.Get(2), nullptr);
  QWidget back;  // green, under the strip
  back.resize(12, 40);
  back.setAutoFillBackground(true);
  QPalette green;
  green.setColor(QPalette::Window, Qt::green);
  back.setPalette(green);
  TPanelEx& panel = *new TPanelEx(&back);
  panel.resize(12, 40);
  panel.SetImageList(&images);
  panel.SetImageIndex(0);
  const auto at = [](const QImage& aImage, int aX, int aY) {
    const qreal r = aImage.devicePixelRatio();
    return aImage.pixelColor(int(aX * r), int(aY * r));
  };
  EXPECT_EQ(at(panel.Bitmap(), 8, 8), QColor(Qt::red));
  EXPECT_EQ(at(panel.Bitmap(), 1, 8).alpha(), 0);  // white is transparent
  panel.SetImageIndex(1);
  EXPECT_EQ(at(panel.Bitmap(), 8, 8), QColor(Qt::blue));
  const QImage shown = back.grab().toImage();
  const auto shownAt = [&](int aX, int aY) { return at(shown, aX, aY); };
  EXPECT_EQ(shownAt(2, 20), QColor(Qt::blue));   // picture x 4 at strip x 2
  EXPECT_EQ(shownAt(9, 20), QColor(Qt::blue));   // picture x 11
  EXPECT_EQ(shownAt(0, 20), QColor(Qt::green));  // white of the picture shows what is under it
  EXPECT_EQ(shownAt(5, 5), QColor(Qt::green));   // above the picture (it starts at y 12)
  panel.SetImageIndex(7);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(at(panel.Bitmap(), x, y).alpha(), 0) << x << "," << y;
}

}  // namespace
