// The control panels as the editor drives them: steps by + and -, the value menu, refused
// factors, the re-entrancy lock, the label text in the locale, the mode panel's modes and pages,
// the bar's filter status, measuring mode, electrode and polarity buttons, the arrow row.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "WidgetTestApp.h"
#include "foundation/RegConst.h"
#include "station/viewer/SigControls.h"
#include "station/viewer/SignalViewButtonPanel.h"

using namespace vl;

namespace {

// Each test starts with an application object, which Qt requires before a widget is made, and with
// the C locale, so that captions do not depend on the machine's settings.
class SigControls : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    QLocale::setDefault(QLocale::c());
  }
  // The default locale belongs to the whole process. Resetting it here also covers a test that
  // changed it and then stopped at a failed ASSERT.
  void TearDown() override { QLocale::setDefault(QLocale::c()); }
  // Both events go through sendEvent, so the button's handlers have run by the time this returns
  // and no event loop is needed. The release lists no held buttons, as Qt reports it once the left
  // one is up.
  static void Click(TyBaseLbBtn* aB) {
    const QPoint c(aB->width() / 2, aB->height() / 2);
    QMouseEvent press(QEvent::MouseButtonPress, c, c, aB->mapToGlobal(c), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(aB, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, c, c, aB->mapToGlobal(c), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(aB, &release);
  }
};

TEST_F(SigControls, AmplitudePanelStepsWithinItsLimits) {
  QWidget parent;
  THV2AmpPanel amp;
  amp.SetParentClass(&parent);
  QSignalSpy changes(&amp, &TvlBaseLbPanel::OnChange);
  // SetValue takes the factor, not the step: 4 is step 3, and 4 x 10 mm/mV gives the 40. One click
  // on + doubles it to 80.
  amp.SetValue(4);  // step 3, 40 mm/mV
  EXPECT_EQ(amp.CheckedMenuItem(), 4);
  Click(amp.IncBt());
  EXPECT_DOUBLE_EQ(amp.Step(), 4);
  EXPECT_EQ(amp.CheckedMenuItem(), -1);  // 80 mm/mV has no menu item
  EXPECT_EQ(amp.Caption().toStdString(), "80 мм/мВ");
  Click(amp.IncBt());
  EXPECT_DOUBLE_EQ(amp.Step(), 5);
  // Clearing the spy makes the next count cover only the click at the upper limit.
  changes.clear();
  Click(amp.IncBt());  // at the top: nothing
  EXPECT_DOUBLE_EQ(amp.Step(), 5);
  EXPECT_EQ(changes.count(), 0);
  amp.ChooseMenuItem(0);
  EXPECT_DOUBLE_EQ(amp.Step(), -1);
  EXPECT_EQ(amp.CheckedMenuItem(), 0);
  ASSERT_FALSE(changes.isEmpty());
  // The signal carries the step (-1), not the factor, which is 0.25 here.
  EXPECT_DOUBLE_EQ(changes.last().at(0).toDouble(), -1);
  // Step -1 is the lower limit, so this click changes nothing.
  Click(amp.DecBt());
  EXPECT_DOUBLE_EQ(amp.Step(), -1);
}

TEST_F(SigControls, FactorOfZeroOrLessLeavesThePanelAsItWas) {
  Thv2SpeedPanel speed;
  // This is set before the spy exists, so the expected count of 0 concerns only the refused
  // factors. Factor 2 is 50 mm/s.
  speed.SetValue(2);
  QSignalSpy changes(&speed, &TvlBaseLbPanel::OnChange);
  for (double f : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) speed.SetValue(f);
  EXPECT_EQ(changes.count(), 0);
  EXPECT_DOUBLE_EQ(speed.Value(), 2);
  EXPECT_EQ(speed.Caption().toStdString(), "50 мм/с");
}

TEST_F(SigControls, ChangesWhileAnnouncingAreIgnored) {
  THV2AmpPanel amp;
  int calls = 0;
  QObject::connect(&amp, &TvlBaseLbPanel::OnChange, &amp, [&] {
    ++calls;
    // Factor 16 is step 5 and within the limits, as is one step up from 2, so only the lock can
    // refuse them. Without it the handler would change the value and be called again from inside
    // itself.
    amp.SetValue(16);  // re-entered from the handler: ignored
    amp.StepBy(true);
  });
  amp.SetValue(2);
  EXPECT_EQ(calls, 1);
  EXPECT_DOUBLE_EQ(amp.Value(), 2);
}

TEST_F(SigControls, LabelUsesTheLocaleDecimalSeparator) {
  // The locale is set before the panels are built, so that captions and menu texts are both made
  // under it. Menu item 0 is factor 0.25: 2.5 mm/mV and 6.25 mm/s, written with a comma.
  QLocale::setDefault(QLocale(QLocale::German));
  THV2AmpPanel amp;
  amp.ChooseMenuItem(0);
  EXPECT_EQ(amp.Caption().toStdString(), "2,5 мм/мВ");
  Thv2SpeedPanel speed;
  speed.ChooseMenuItem(0);
  EXPECT_EQ(speed.Caption().toStdString(), "6,25 мм/с");
  EXPECT_EQ(speed.Popup()->actions().at(0)->text().toStdString(), "6,25 мм/с");
}

TEST_F(SigControls, ModePanelModesAndPages) {
  TModeLbPanel mode;
  QSignalSpy pages(&mode, &TModeLbPanel::OnPageChange);
  mode.SetChannelCount(12);
  mode.ChooseMode(evmSix);
  EXPECT_EQ(mode.VisibleChannelCount(), 6);
  EXPECT_EQ(mode.ViewPages(), 2);
  EXPECT_TRUE(mode.IncBt()->isEnabled());
  mode.NextPage();
  EXPECT_EQ(mode.PageIndex(), 1);
  mode.NextPage();  // the last page wraps to the first
  EXPECT_EQ(mode.PageIndex(), 0);
  mode.PrevPage();
  EXPECT_EQ(mode.PageIndex(), 1);
  // Three page turns give three signals; setting the channel count and choosing the mode have
  // added none.
  EXPECT_EQ(pages.count(), 3);
  // The count comes before the mode because it decides which modes are allowed: evmAll with 3
  // channels ends as evmThree, and the label takes that mode's menu text.
  mode.SetChannelCount(3);
  mode.SetMode(evmAll);
  EXPECT_EQ(mode.Mode(), evmThree);
  EXPECT_EQ(mode.Label()->Caption(), mode.Popup()->actions().at(2)->text());
  EXPECT_FALSE(mode.ModeItemVisible(evmAll));
  EXPECT_FALSE(mode.IncBt()->isEnabled());
  // No channels leaves evmOne as the mode and no page to turn to, so the page button is disabled.
  mode.SetChannelCount(0);
  mode.SetMode(evmAll);
  EXPECT_EQ(mode.Mode(), evmOne);
  EXPECT_FALSE(mode.DecBt()->isEnabled());
}

TEST_F(SigControls, FilterStatusSetsTheButtonsAndAnnouncesOnce) {
  TSignalViewButtonPanel bar;
  QSignalSpy filters(&bar, &TSignalViewButtonPanel::OnFilterChange);
  bar.SetFilterStatus(ftAds | ft50 | ft75);
  // Three filters change in one call and are announced as one set; 13 is the three bits 8 + 4 + 1.
  ASSERT_EQ(filters.count(), 1);
  EXPECT_EQ(filters.at(0).at(0).value<TViewFilterTypeSet>(), 13);
  EXPECT_TRUE(bar.FilterButton(ftAds)->Down());
  EXPECT_FALSE(bar.FilterButton(ft005)->Down());
  EXPECT_EQ(bar.FilterStatus(), 13);
  // A click toggles one filter independently of the others.
  Click(bar.FilterButton(ft50));
  EXPECT_EQ(bar.FilterStatus(), ftAds | ft75);
  EXPECT_EQ(filters.last().at(0).value<TViewFilterTypeSet>(), ftAds | ft75);
  bar.SetFilterSupport(false);
  // The bar is never shown in this test, so isVisible would be false either way; isHidden tells
  // whether the button itself was hidden. The electrode button goes together with the filters.
  EXPECT_TRUE(bar.FilterButton(ftAds)->isHidden());
  EXPECT_TRUE(bar.ElCntrlButton()->isHidden());
}

// Amplitude gives mode 3, and time then replaces it with mode 2 in a single signal, without a 0 in
// between. A second click on the same button releases it and gives 0.
TEST_F(SigControls, MeasuringButtonsGiveOneModeAtATime) {
  TSignalViewButtonPanel bar;
  QSignalSpy modes(&bar, &TSignalViewButtonPanel::OnMeasureModeChange);
  Click(bar.AmpMeasBtn());
  Click(bar.TimeMeasBtn());
  Click(bar.TimeMeasBtn());
  ASSERT_EQ(modes.count(), 3);
  EXPECT_EQ(modes.at(0).at(0).toInt(), 3);
  EXPECT_EQ(modes.at(1).at(0).toInt(), 2);
  EXPECT_FALSE(bar.AmpMeasBtn()->Down());
  EXPECT_EQ(modes.at(2).at(0).toInt(), 0);
}

TEST_F(SigControls, ElectrodeAndPolarityButtons) {
  TSignalViewButtonPanel bar;
  QSignalSpy flips(&bar, &TSignalViewButtonPanel::OnFlip);
  QSignalSpy el(&bar, &TSignalViewButtonPanel::OnElCntrl);
  bar.SetFlip(true);  // no event from the setter
  EXPECT_TRUE(bar.FlipCntrlButton()->Down());
  EXPECT_EQ(flips.count(), 0);
  EXPECT_FALSE(bar.FlipCntrlButton()->isEnabled());
  // Qt does not pass mouse events to a disabled widget, so the button has to be enabled before the
  // click can turn the flip off again.
  bar.SetFlipEnabled(true);
  Click(bar.FlipCntrlButton());
  EXPECT_FALSE(bar.Flip());
  EXPECT_EQ(flips.count(), 1);
  Click(bar.ElCntrlButton());
  EXPECT_TRUE(bar.ElCntrl());
  EXPECT_EQ(el.count(), 1);
}

TEST_F(SigControls, ArrowRowRaisesClicksWithItsArrow) {
  QWidget parent;
  ThvBmpBtnContainer arrows;
  arrows.SetParentClass(&parent);
  arrows.SetLeft(100);
  arrows.SetTop(10);
  auto* next = arrows.Button(TArrowStyle::asNextSec);
  ASSERT_NE(next, nullptr);
  // The arrow is third in the row, and the buttons stand edge to edge from the left position of
  // 100, hence two button widths before it and four in all.
  EXPECT_EQ(next->x(), 100 + 2 * next->width());
  EXPECT_EQ(arrows.Width(), 4 * next->width());
  EXPECT_EQ(next->toolTip().toStdString(), "на 1 сек. вперед");
  QSignalSpy clicks(&arrows, &ThvBmpBtnContainer::OnClick);
  Click(next);
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks.at(0).at(0).value<TArrowStyle>(), TArrowStyle::asNextSec);
  // The buttons are put down first so that the click below has a state to clear.
  arrows.SetAllBtnDown(true);
  EXPECT_TRUE(arrows.Button(TArrowStyle::asPrevPage)->Down());
  // A press that is not a double click raises Down.
  Click(arrows.Button(TArrowStyle::asPrevPage));
  EXPECT_FALSE(arrows.Button(TArrowStyle::asPrevPage)->Down());
}

}  // namespace
