// The signal editor on the offscreen platform, over synthetic recordings: pixel probes of its
// cached picture (a trace where the formula puts it, gaps without ink, faulty seconds in red as
// separate pieces, beat dots and interval texts, the grid alone past the end, a damaged range
// shown as missing), reads only when the picture must change, and the properties and calls the
// station uses.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QWheelEvent>
#include <chrono>
#include <cmath>

#include "ViewTestSignal.h"
#include "WidgetTestApp.h"
#include "foundation/RegConst.h"
#include "station/viewer/Palette.h"
#include "station/viewer/SigView.h"
#include "tests/support/DebugCapture.h"

using namespace vl;
using vl::test::TViewTestSignal;

namespace {

constexpr int cFreq = 500;

class SigViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    LightPalette = true;
    fEditor = std::make_unique<ThvSignalEditor>();
    fEditor->resize(1000, 700);
    fEditor->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override { fEditor.reset(); }

  // One monopolar channel (lead I) at 500 Hz, 1 mV (200 units) everywhere, one minute.
  static std::unique_ptr<TViewTestSignal> OneMv(std::int32_t aChannels = 1) {
    return std::make_unique<TViewTestSignal>(aChannels, 60 * cFreq, cFreq, [](std::int32_t, std::int64_t) { return 200; });
  }
  // The cached picture after a paint.
  const QImage& Picture() {
    fEditor->GraphPanel()->repaint();
    return fEditor->GraphPanel()->Screen();
  }
  int Baseline(Tvl12Channel aChannel = chI) {
    return fEditor->GraphPanel()->ChannelsLabels()->GetLabels(aChannel)->Top();
  }
  static int X(std::int64_t aSample) { return static_cast<int>(std::trunc(aSample * PixelsPerSample(cFreq, 1000))); }
  // Whether any pixel of the colour lies in the rectangle.
  static bool Any(const QImage& aImage, const QRect& aRect, const QColor& aColor) {
    for (int y = std::max(0, aRect.top()); y <= std::min(aImage.height() - 1, aRect.bottom()); ++y)
      for (int x = std::max(0, aRect.left()); x <= std::min(aImage.width() - 1, aRect.right()); ++x)
        if (aImage.pixelColor(x, y) == aColor) return true;
    return false;
  }
  std::unique_ptr<ThvSignalEditor> fEditor;
};

const QColor cRed(255, 0, 0);
const QColor cGrey(0x9C, 0x9C, 0x9C);

TEST_F(SigViewTest, TraceLiesWhereTheFormulaPutsIt) {
  auto s = OneMv();
  fEditor->SetEcgProcessor(s.get());
  const QImage& img = Picture();
  const int y0 = Baseline();
  ASSERT_GT(y0, 100);
  const QColor trace = PaletteQColor(pkTrace);
  EXPECT_EQ(img.pixelColor(X(2000), y0 - 35), trace);  // 1 mV up: 35 pixels at 10 mm/mV
  EXPECT_NE(img.pixelColor(X(2000), y0 - 34), trace);
  EXPECT_NE(img.pixelColor(X(2000), y0 - 36), trace);
  fEditor->SetFlip(true);
  const QImage& flipped = Picture();
  EXPECT_EQ(flipped.pixelColor(X(2000), y0 + 35), trace);
  EXPECT_NE(flipped.pixelColor(X(2000), y0 - 35), trace);
  // Amplitude step 2 (20 mm/mV) doubles the deflection.
  fEditor->SetFlip(false);
  fEditor->ButtonPanel()->ChannelBtn()->StepBy(true);
  EXPECT_EQ(Picture().pixelColor(X(2000), y0 - 71), trace);
  EXPECT_DOUBLE_EQ(fEditor->GraphPanel()->Measures()->AmpScale(), 14);
}

TEST_F(SigViewTest, MissingSamplesLeaveAGapAndFaultySecondsArePieces) {
  auto s = OneMv();
  s->fMissingFrom = 1000;  // samples 1000 .. 1499 (second 2) missing
  s->fMissingTo = 1500;
  s->fFaultFrom = 4;  // second 4 faulty
  s->fFaultTo = 5;
  fEditor->SetEcgProcessor(s.get());
  const int y0 = Baseline();
  const QColor trace = PaletteQColor(pkTrace);
  {
    const QImage& img = Picture();
    EXPECT_EQ(img.pixelColor(X(900), y0 - 35), trace);
    EXPECT_FALSE(Any(img, QRect(X(1010), y0 - 40, X(1490) - X(1010), 10), trace));  // no ink in the gap
    EXPECT_EQ(img.pixelColor(X(2200), y0 - 35), cGrey);  // a faulty second, electrode control off
  }
  fEditor->SetElCntrl(true);
  EXPECT_TRUE(fEditor->ButtonPanel()->ElCntrlButton()->Down());
  const QImage& img = Picture();
  EXPECT_EQ(img.pixelColor(X(2200), y0), cRed);  // flattened onto the baseline, in red
  EXPECT_EQ(img.pixelColor(X(1900), y0 - 35), trace);
  // Separate pieces: nothing joins the trace to the flat red second at its edges.
  EXPECT_FALSE(Any(img, QRect(X(2000) - 1, y0 - 30, 3, 25), trace));
  EXPECT_FALSE(Any(img, QRect(X(2000) - 1, y0 - 30, 3, 25), cRed));
}

TEST_F(SigViewTest, BeatDotsAndIntervalTextsOnlyWhereTheyFit) {
  auto s = OneMv();
  s->fBeats = {{1000, 60}, {1800, 60}, {1900, 0}, {2000, 62}};
  fEditor->SetShowBeatMarkers(true);
  fEditor->SetEcgProcessor(s.get());
  const QImage& img = Picture();
  const QColor green(0, 0x80, 0);
  const QColor ink = PaletteQColor(pkInk);
  EXPECT_EQ(img.pixelColor(X(500) - 2, 10), green);
  EXPECT_EQ(img.pixelColor(X(900) - 2, 10), green);
  EXPECT_NE(img.pixelColor(X(950) - 2, 10), green);  // the beat without a rate has no dot
  EXPECT_TRUE(Any(img, QRect(X(500) + 3, 3, X(900) - X(500) - 8, 14), ink));    // "800" between the first two
  EXPECT_FALSE(Any(img, QRect(0, 3, X(500) - 4, 14), ink));                       // none before the first
  EXPECT_FALSE(Any(img, QRect(X(900) + 3, 3, X(1000) - X(900) - 8, 14), ink));  // 200 ms: too narrow
}

TEST_F(SigViewTest, PastTheEndOnlyTheGridIsDrawn) {
  auto s = OneMv();
  s->fBeats = {{1000, 60}, {1800, 60}};
  fEditor->SetShowBeatMarkers(true);
  fEditor->SetEcgProcessor(s.get());
  fEditor->SetMarkerTimeCount(s->EcgLength() + 10);
  const QImage& img = Picture();
  const QRect all(0, 0, img.width(), img.height());
  EXPECT_FALSE(Any(img, all, PaletteQColor(pkTrace)));
  EXPECT_FALSE(Any(img, all, QColor(0, 0x80, 0)));
  EXPECT_EQ(img.pixelColor(MmToPixels(10), 5), PaletteQColor(pkGridLine));   // a 10 mm line
  EXPECT_EQ(img.pixelColor(MmToPixels(1), MmToPixels(1)), PaletteQColor(pkGridDot));
  EXPECT_EQ(img.pixelColor(MmToPixels(1), MmToPixels(2) + 1), PaletteQColor(pkBackground));
}

TEST_F(SigViewTest, AnUnchangedWindowRepaintsWithoutReading) {
  auto s = OneMv(3);
  fEditor->SetEcgProcessor(s.get());
  Picture();
  const int reads = s->fEcgReads;
  EXPECT_EQ(reads, 3);  // one read per channel
  const int rebuilds = fEditor->GraphPanel()->Rebuilds();
  Picture();
  fEditor->GraphPanel()->grab();
  EXPECT_EQ(s->fEcgReads, reads);
  EXPECT_EQ(fEditor->GraphPanel()->Rebuilds(), rebuilds);
  fEditor->SetMarkerTimeCount(1000);
  Picture();
  EXPECT_EQ(s->fEcgReads, reads + 3);
  fEditor->UpdateView();  // a filter change
  Picture();
  EXPECT_EQ(s->fEcgReads, reads + 6);
}

TEST_F(SigViewTest, ADamagedRangeIsShownAsMissingAndTheRestDrawn) {
  auto s = OneMv();
  s->fFailFrom = 1200;  // a read touching samples 1200 .. 1299 fails
  s->fFailTo = 1300;
  vl::test::TDebugCapture capture;
  fEditor->SetEcgProcessor(s.get());
  const QImage& img = Picture();
  const int y0 = Baseline();
  const QColor trace = PaletteQColor(pkTrace);
  EXPECT_EQ(img.pixelColor(X(900), y0 - 35), trace);
  EXPECT_EQ(img.pixelColor(X(1600), y0 - 35), trace);
  EXPECT_FALSE(Any(img, QRect(X(1010), y0 - 40, X(1490) - X(1010), 10), trace));  // its second is a gap
  EXPECT_TRUE(capture.Contains("damaged block"));
}

TEST_F(SigViewTest, ChannelsWithoutAScaleAreSkipped) {
  auto s = OneMv();
  for (float mv : {0.0f, -200.0f, std::nanf("")}) {
    s->fMv = mv;
    fEditor->SetEcgProcessor(s.get());
    const QImage& img = Picture();
    EXPECT_FALSE(Any(img, QRect(100, 0, img.width() - 100, img.height()), PaletteQColor(pkTrace))) << mv;
  }
}

TEST_F(SigViewTest, MarkerWheelArrowsAndTheirEvents) {
  auto s = OneMv();
  fEditor->SetEcgProcessor(s.get());
  QSignalSpy moves(fEditor.get(), &ThvSignalEditor::OnSetMarkerTimeCount);
  const std::int64_t line = fEditor->LineLengthInTimeCount();
  EXPECT_EQ(line, 5600);  // 1000 px at 500 Hz: 11.2 s
  fEditor->SetMarkerTimeCount(-100);
  EXPECT_EQ(fEditor->MarkerTimeCount(), 0);
  EXPECT_EQ(moves.count(), 0);  // unchanged
  QWheelEvent down(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(fEditor->GraphPanel(), &down);
  EXPECT_EQ(fEditor->MarkerTimeCount(), line / 2);
  EXPECT_EQ(fEditor->HrView()->PositionTime(), line / 2 * 1000 / cFreq);
  EXPECT_EQ(fEditor->SignalControl()->TitlePanel()->Text().toStdString(), "00:00:05");
  ThvBmpBtnContainer* arrows = fEditor->GraphPanel()->MoveBtnContainer();
  emit arrows->OnMouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0, TArrowStyle::asNextSec);
  EXPECT_EQ(fEditor->MarkerTimeCount(), line / 2 + cFreq);
  emit arrows->OnMouseDown(Qt::LeftButton, Qt::NoModifier, 0, 0, TArrowStyle::asPrevPage);
  EXPECT_EQ(fEditor->MarkerTimeCount(), 0);  // clamped at the start
  EXPECT_EQ(moves.count(), 3);
  fEditor->SetFTMode(true);
  fEditor->SetMarkerTimeCount(-100);
  EXPECT_EQ(fEditor->MarkerTimeCount(), -100);
  // The trend moves the window to its time in samples.
  emit fEditor->HrView()->OnTimePositionChange(3001);
  EXPECT_EQ(fEditor->MarkerTimeCount(), 1500);
  EXPECT_EQ(fEditor->SecondAlignedTimeCount(), 1500);
}

TEST_F(SigViewTest, BarSettingsReachTheEditor) {
  auto s = OneMv(12);
  s->fLeadSystem = TEcgLeadSystem::esMonopolar;
  fEditor->SetEcgProcessor(s.get());
  EXPECT_EQ(fEditor->GraphPanel()->SelChannels(), cStandardLeads);
  TSignalViewButtonPanel* bar = fEditor->ButtonPanel();
  bar->ModeCtr()->ChooseMode(evmSix);
  EXPECT_EQ(fEditor->GraphPanel()->SelChannels(), Tvl12Channels{(1u << 6) - 1});
  bar->ModeCtr()->NextPage();
  EXPECT_EQ(fEditor->GraphPanel()->SelChannels(), Tvl12Channels{((1u << 6) - 1) << 6});
  QSignalSpy lines(fEditor.get(), &ThvSignalEditor::OnLineLengthInTimeCountChange);
  bar->SpeedCtr()->StepBy(true);  // 50 mm/s
  EXPECT_EQ(fEditor->LineTimeLength(), 500);
  EXPECT_EQ(fEditor->LineLengthInTimeCount(), 2800);
  EXPECT_DOUBLE_EQ(fEditor->GraphPanel()->Measures()->SpeedScale(), 5.6);
  EXPECT_EQ(lines.count(), 1);
  QSignalSpy filters(fEditor.get(), &ThvSignalEditor::OnFilterChange);
  fEditor->SetFilterStatus(ftAds | ft50 | ft75);
  ASSERT_EQ(filters.count(), 1);
  EXPECT_EQ(fEditor->FilterStatus(), 13);
  QSignalSpy flips(fEditor.get(), &ThvSignalEditor::OnFlipChangeRequest);
  fEditor->SetFlipEnabled(true);
  fEditor->SetFlip(true);
  fEditor->SetFlip(true);
  EXPECT_EQ(flips.count(), 1);
  EXPECT_TRUE(bar->FlipCntrlButton()->Down());
  // Rulers: dropped in a measuring mode, gone with UpdateView.
  fEditor->GraphPanel()->Measures()->AddMeasure(100, 100, TMeasureMode::mmAmp, Qt::black, false);
  fEditor->UpdateView();
  EXPECT_EQ(fEditor->GraphPanel()->Measures()->Count(), 0);
  // The trend hides and shows through its strip.
  fEditor->HideHrView();
  EXPECT_FALSE(fEditor->ShowHrView());
  EXPECT_TRUE(fEditor->HrView()->isHidden());
  // Without a signal: only the grid, no channels.
  fEditor->SetEcgProcessor(nullptr);
  EXPECT_EQ(fEditor->GraphPanel()->SelChannels(), 0u);
  EXPECT_EQ(fEditor->RangeTimeCount(), 0);
  Picture();
}

TEST_F(SigViewTest, GainMenuChoiceIsStoredWithinItsArray) {
  auto s = OneMv(3);
  fEditor->SetEcgProcessor(s.get());
  QSignalSpy requests(fEditor.get(), &ThvSignalEditor::OnSetAmpRequest);
  TvlChannelsLabels* labels = fEditor->GraphPanel()->ChannelsLabels();
  labels->PopupFor(chIII);
  labels->ChooseGain(2);
  ASSERT_EQ(requests.count(), 1);
  EXPECT_EQ(fEditor->ChannelGain(3), 2.0f);
  fEditor->SetChannelGain(0, 5);
  fEditor->SetChannelGain(15, 5);
  EXPECT_EQ(fEditor->ChannelGain(0), 1.0f);
  EXPECT_EQ(fEditor->ChannelGain(15), 1.0f);
}

// FTMode switches the labels' voltage scales on: each label reads its caption and its gain and is
// drawn wider, with ink where the plain label had none; a gain chosen in the labels' menu is the
// scale its label shows.
TEST_F(SigViewTest, FTModeShowsTheLabelsVoltageScales) {
  auto s = OneMv(3);
  s->fLeadSystem = TEcgLeadSystem::esMonopolar;
  fEditor->SetEcgProcessor(s.get());
  TvlChannelsLabels* labels = fEditor->GraphPanel()->ChannelsLabels();
  TyMoveLabel* second = labels->GetLabels(chII);
  // Dark pixels (the caption's ink) of the label's place in the rendered graph.
  const auto ink = [&] {
    QCoreApplication::processEvents();
    const QImage graph = fEditor->GraphPanel()->grab().toImage();
    const qreal r = graph.devicePixelRatio();
    const QRect label = second->geometry();
    int dark = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
      for (int x = label.left(); x <= label.right(); ++x)
        if (qGray(graph.pixel(int(x * r), int(y * r))) < 140) ++dark;
    return dark;
  };
  EXPECT_EQ(second->Caption(), "II");
  EXPECT_EQ(second->width(), 40);
  const int plain = ink();
  EXPECT_GT(plain, 0);
  fEditor->SetFTMode(true);
  EXPECT_TRUE(labels->ShowVoltageScale());
  EXPECT_EQ(second->Caption(), "II x1");
  EXPECT_GT(ink(), plain * 3 / 2);  // "x1" is drawn beside the caption
  labels->PopupFor(chII);
  labels->ChooseGain(2);
  EXPECT_EQ(fEditor->ChannelGain(2), 2.0f);
  EXPECT_EQ(second->Caption(), "II x2");
  EXPECT_EQ(labels->GetLabels(chI)->Caption(), "I x1");
  fEditor->SetFTMode(false);
  EXPECT_EQ(second->Caption(), "II");
  EXPECT_EQ(second->width(), 40);
  EXPECT_EQ(fEditor->EcgChannelCount(), 14);  // stored only
}

// The drawing-speed diagnostic: the calls of each 5 s become calls per second, written at (10, 10)
// on the graph's picture; nothing is written before the first 5 s have passed.
TEST_F(SigViewTest, DrawSignalBitmapWritesItsCallRateEveryFiveSeconds) {
  using namespace std::chrono_literals;
  auto s = OneMv();
  fEditor->SetEcgProcessor(s.get());
  const QImage plain = Picture().copy();
  const std::chrono::steady_clock::time_point t0{};
  for (int i = 0; i < 40; ++i) fEditor->DrawSignalBitmap(t0 + i * 100ms);
  EXPECT_TRUE(fEditor->DrawRateText().isEmpty());
  EXPECT_EQ(fEditor->GraphPanel()->Screen(), plain);
  fEditor->DrawSignalBitmap(t0 + 5000ms);  // 41 calls in 5 s
  EXPECT_EQ(fEditor->DrawRateText(), "8");
  const QImage& written = fEditor->GraphPanel()->Screen();
  const QColor ink = PaletteQColor(pkInk);
  EXPECT_TRUE(Any(written, QRect(10, 10, 20, 20), ink));
  EXPECT_FALSE(Any(written, QRect(0, 0, 10, 10), ink));
  for (int i = 1; i <= 12; ++i) fEditor->DrawSignalBitmap(t0 + 5000ms + i * 500ms);  // 12 calls in 6 s
  EXPECT_EQ(fEditor->DrawRateText(), "2");
}

TEST_F(SigViewTest, SweepModeWrapsTheTrace) {
  auto s = OneMv();
  fEditor->SetEcgProcessor(s.get());
  fEditor->SetSecondAlignedMode(TvlSignalMode::smStarted);
  fEditor->SetMarkerTimeCount(cFreq * 3);
  const QImage& img = Picture();
  // The sweep origin is 0: sample 1500 lies at x = Trunc(p x 1500) + W mod W.
  const int w = fEditor->GraphPanel()->width();
  const int x = (static_cast<int>(std::trunc(PixelsPerSample(cFreq, 1000) * 1500)) + w) % w;
  EXPECT_EQ(img.pixelColor(x + 1, Baseline() - 35), PaletteQColor(pkTrace));
}

}  // namespace
