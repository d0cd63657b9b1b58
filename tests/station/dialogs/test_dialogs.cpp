// The station's small dialogs on the offscreen platform: the progress dialog's cancel flag and
// bar, the date interval dialog, and the start page with its archive list.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <thread>

#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/RegFunc.h"
#include "foundation/widgets/MessageDlg.h"
#include "foundation/widgets/MessageProbe.h"
#include "station/dialogs/GroupProg.h"
#include "station/dialogs/HV2StartForm.h"
#include "station/dialogs/SelectTimeInterval.h"
#include "support/TempDir.h"

namespace {

using namespace vl;

QApplication& App() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  static int argc = 1;
  static char name[] = "test_station_dialogs";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    InstallBuiltInTexts(TVlProgram::Station);
    ::setenv("VELSTRAND_REGISTRY_DIR", fRegistry.File("registry").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("VELSTRAND_REGISTRY_DIR"); }

  // Runs aStep once the modal loop of aDialog is running, then returns the loop's result.
  static int ExecWith(QDialog& aDialog, std::function<void()> aStep) {
    QTimer::singleShot(0, &aDialog, std::move(aStep));
    return aDialog.exec();
  }

  vl::test::TTempDir fRegistry{"dialogs_reg"};
};

template <typename T>
T* Child(QWidget& aWindow, const char* aName) {
  T* child = aWindow.findChild<T*>(aName);
  EXPECT_NE(child, nullptr) << aName;
  return child;
}

// ---- TProgForm ------------------------------------------------------------------------------------

TEST_F(DialogsTest, ProgressCancelRaisesTheSharedFlagAndLeavesTheDialogOpen) {
  TProgForm form;
  EXPECT_TRUE(form.windowFlags().testFlag(Qt::Tool));  // no task-bar button of its own
  EXPECT_FALSE(form.Canceled());
  // The worker reads the flag on its own thread until the window thread raises it.
  auto flag = form.CancelFlag();
  std::thread worker([flag] {
    while (!flag->load()) std::this_thread::yield();
  });
  const int result = ExecWith(form, [&] {
    auto* cancel = Child<QPushButton>(form, "CancelProcButton");
    QTest::mouseClick(cancel, Qt::LeftButton);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(form.Canceled());
    // Escape and the window's close button cancel too; none of them closes the dialog.
    QTest::keyClick(&form, Qt::Key_Escape);
    form.close();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Canceled());
    form.CloseDialog();  // the caller's end of the work
  });
  worker.join();
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.Canceled());
}

TEST_F(DialogsTest, ProgressBarPositionAndStyle) {
  TProgForm form;
  auto* bar = Child<QProgressBar>(form, "ProgressBar");
  const struct {
    int rIn, rOut;
  } cases[] = {{0, 0}, {57, 57}, {100, 100}, {150, 100}, {-5, 0}};
  for (const auto& c : cases) {
    form.SetProgress(c.rIn);
    EXPECT_EQ(form.Progress(), c.rOut) << c.rIn;
    EXPECT_EQ(bar->value(), c.rOut) << c.rIn;
  }
  form.SetProgress(30);
  form.SetStyle(TProgForm::pbstMarquee);
  EXPECT_EQ(form.Style(), TProgForm::pbstMarquee);
  EXPECT_EQ(bar->maximum(), 0);  // running without a total
  form.SetProgress(70);
  EXPECT_EQ(form.Progress(), 70);
  form.SetStyle(TProgForm::pbstNormal);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 70);
}

// ---- TSelectTimeIntervalForm --------------------------------------------------------------------------

TEST_F(DialogsTest, IntervalReturnsDatesWithoutTimesAndUnchecked) {
  TSelectTimeIntervalForm form;
  form.SetIntervalFrom(QDateTime(QDate(2026, 5, 20), QTime(15, 30, 12)));
  form.SetIntervalTo(QDateTime(QDate(2026, 5, 2), QTime(23, 59, 59)));  // before From: kept as chosen
  const int result = ExecWith(form, [&] { QTest::mouseClick(Child<QPushButton>(form, "OkButton"), Qt::LeftButton); });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(form.IntervalFrom(), QDateTime(QDate(2026, 5, 20), QTime(0, 0)));
  EXPECT_EQ(form.IntervalTo(), QDateTime(QDate(2026, 5, 2), QTime(0, 0)));
}

TEST_F(DialogsTest, IntervalClosesWithItsResults) {
  const struct {
    const char* rTitle;
    std::function<void(TSelectTimeIntervalForm&)> rDo;
    int rResult;
  } cases[] = {
      {"Ok", [](auto& f) { QTest::mouseClick(Child<QPushButton>(f, "OkButton"), Qt::LeftButton); }, QDialog::Accepted},
      {"Cancel", [](auto& f) { QTest::mouseClick(Child<QPushButton>(f, "CancelButton"), Qt::LeftButton); },
       QDialog::Rejected},
      {"Escape", [](auto& f) { QTest::keyClick(&f, Qt::Key_Escape); }, QDialog::Rejected},
      {"CloseAction", [](auto& f) { Child<QAction>(f, "CloseAction")->trigger(); }, QDialog::Rejected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rTitle);
    TSelectTimeIntervalForm form;
    EXPECT_EQ(ExecWith(form, [&] { c.rDo(form); }), c.rResult);
  }
}

// ---- TStartForm -------------------------------------------------------------------------------------

// An archive list whose editing steps the test scripts.
class TScriptedArchives : public TFixedStartPageArchives {
 public:
  using TFixedStartPageArchives::TFixedStartPageArchives;
  std::optional<int> NewArchive(QWidget*) override {
    fPaths.append("/new/");
    return int(fPaths.size()) - 1;
  }
  std::optional<int> EditArchive(QWidget*, int aIndex) override {
    fPaths[aIndex] = "/edited/";
    return aIndex;
  }
  std::optional<int> DeleteArchive(QWidget*, int aIndex) override {
    fPaths.removeAt(aIndex);
    return std::min(aIndex, int(fPaths.size()) - 1);
  }
  int Count() const override { return int(fPaths.size()); }
  QString Path(int aIndex) const override { return fPaths.value(aIndex); }
  QStringList fPaths;
};

QStringList Rows(TStartForm& aForm) {
  QStringList rows;
  auto* view = Child<QTreeWidget>(aForm, "ArchiveListView");
  for (int i = 0; i < view->topLevelItemCount(); ++i) rows << view->topLevelItem(i)->text(0);
  return rows;
}

TEST_F(DialogsTest, StartPageWithNoArchiveRefusesNextUntilOneIsAdded) {
  TScriptedArchives archives;
  TStartForm form(archives);
  // The refusal is a modal notice with one OK button captioned text 35: read it and press it,
  // then add a folder and go on.
  vltest::TMessageProbe probe("OK");
  const int result = ExecWith(form, [&] {
    form.NextBtnClick();
    EXPECT_TRUE(form.isVisible());
    form.ArchNewExecute();
    EXPECT_EQ(Rows(form), QStringList{"/new/"});
    EXPECT_EQ(form.FocusedRow(), 0);
    form.NextBtnClick();
  });
  ASSERT_EQ(probe.Shown().size(), 1u);
  EXPECT_EQ(probe.Shown()[0].Title, QString::fromStdU16String(ConstText(20)));
  EXPECT_EQ(probe.Shown()[0].Text, QString::fromStdU16String(ConstText(25)));
  EXPECT_EQ(probe.Shown()[0].Buttons, QStringList{"OK"});
  EXPECT_EQ(probe.Shown()[0].Captions, QStringList{QString::fromStdU16String(ConstText(35))});
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(archives.SelectedIndex(), 0);
}

TEST_F(DialogsTest, StartPageFocusesTheSelectedArchiveAndEditsTheList) {
  TScriptedArchives archives({}, 1);
  archives.fPaths = {"/a/", "/b/", "/c/"};
  TStartForm form(archives);
  EXPECT_EQ(Rows(form), (QStringList{"/a/", "/b/", "/c/"}));
  EXPECT_EQ(form.FocusedRow(), 1);
  form.ArchEditExecute();
  EXPECT_EQ(Rows(form), (QStringList{"/a/", "/edited/", "/c/"}));
  EXPECT_EQ(form.FocusedRow(), 1);
  form.ArchDelExecute();
  EXPECT_EQ(Rows(form), (QStringList{"/a/", "/c/"}));
  EXPECT_EQ(form.FocusedRow(), 1);
  form.ArchDelExecute();
  EXPECT_EQ(form.FocusedRow(), 0);  // the deleted last row's focus moves to the new last row
  Child<QTreeWidget>(form, "ArchiveListView")->topLevelItem(0)->setSelected(true);
  EXPECT_EQ(ExecWith(form, [&] { QTest::mouseClick(Child<QPushButton>(form, "NextBtn"), Qt::LeftButton); }),
            QDialog::Accepted);
  EXPECT_EQ(archives.SelectedIndex(), 0);
}

TEST_F(DialogsTest, StartPageWithAllArchivesInUseHasNoRowAndNextKeepsTheChoice) {
  TScriptedArchives archives({}, -1);
  archives.fPaths = {"/a/", "/b/"};
  TStartForm form(archives);
  EXPECT_EQ(form.FocusedRow(), -1);
  EXPECT_FALSE(Child<QAction>(form, "actArchEdit")->isEnabled());
  EXPECT_FALSE(Child<QAction>(form, "actArchDel")->isEnabled());
  form.ArchDelExecute();  // nothing focused: nothing deleted
  EXPECT_EQ(archives.Count(), 2);
  EXPECT_EQ(ExecWith(form, [&] { form.NextBtnClick(); }), QDialog::Accepted);
  EXPECT_EQ(archives.SelectedIndex(), -1);
}

TEST_F(DialogsTest, StartPageCheckBoxIsTheOppositeOfTheStoredSetting) {
  TScriptedArchives archives;
  {
    TStartForm form(archives);
    auto* box = Child<QCheckBox>(form, "DontShowStartWindowCheckBox");
    EXPECT_FALSE(box->isChecked());  // not stored: shown by default
    box->setChecked(true);
    form.DontShowStartWindowCheckBoxClick();
    EXPECT_FALSE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationKey, cShowKvfReaderStartWindow, true));
  }
  TStartForm again(archives);
  EXPECT_TRUE(Child<QCheckBox>(again, "DontShowStartWindowCheckBox")->isChecked());
  EXPECT_EQ(ExecWith(again, [&] { QTest::mouseClick(Child<QPushButton>(again, "CancelBtn"), Qt::LeftButton); }),
            QDialog::Rejected);
}

}  // namespace
