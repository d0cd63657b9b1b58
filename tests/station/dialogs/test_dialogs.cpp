// The station's small dialogs on the offscreen platform: the progress dialog's cancel flag and
// bar, the date interval dialog, the start page with its archive list (a scripted one, and the
// station's own list edited the archive manager's way), and F1 in each window.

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
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "../HelpTestPages.h"

#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/RegFunc.h"
#include "foundation/platform/DesktopServices.h"
#include "foundation/widgets/MessageDlg.h"
#include "foundation/widgets/MessageProbe.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/ArchiveSelectFrm.h"
#include "station/dialogs/GroupProg.h"
#include "station/dialogs/HV2StartForm.h"
#include "station/dialogs/SelectTimeInterval.h"
#include "station/dialogs/StationHelp.h"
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

// The start page over the station's own archive list: what it lists, New and Edit through the
// folder picker with the page's own refusal text, Delete after the question, a fetcher's folder
// never edited and only taken out of the list, every change stored, and Next choosing the focused archive of the list.
TEST_F(DialogsTest, StartPageEditsTheArchiveListAsTheArchiveManagerDoes) {
  vl::test::TTempDir dir{"start_archives"};
  const QString root = QString::fromStdString(dir.Str());
  QDir().mkpath(root + "/a");
  ThvArchiveDefList list;
  list.AddItem("", root + "/a/");
  list.AddItem(QString::fromUtf16(cFetcherTitle), root + "/mail/");
  TArchiveListStartPage archives(list);
  QStringList picks;
  QStringList shown;
  archives.Editor().SetFolderPicker(
      [&](QWidget*, const QString&, const QString&) { return picks.isEmpty() ? QString() : picks.takeFirst(); });
  archives.Editor().SetMessageProc(
      [&](const QString& aTitle, const QString& aMsg, TMsgDlgType, const QStringList&, TMsgDlgButtons) {
        shown << aTitle + "|" + aMsg;
        return int(mrYes);
      });
  TStartForm form(archives);
  form.setProperty("DuplicateText", "Already listed: %s");
  EXPECT_EQ(Rows(form), (QStringList{root + "/a/", root + "/mail/"}));
  auto* view = Child<QTreeWidget>(form, "ArchiveListView");
  view->topLevelItem(1)->setSelected(true);
  EXPECT_FALSE(Child<QAction>(form, "actArchEdit")->isEnabled());  // the fetcher's folder
  EXPECT_TRUE(Child<QAction>(form, "actArchDel")->isEnabled());
  form.ArchEditExecute();
  EXPECT_TRUE(shown.isEmpty());
  EXPECT_EQ(list.Count(), 2);
  // New: a folder that does not exist yet is created, listed, focused and stored.
  picks << root + "/new";
  form.ArchNewExecute();
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("new")));
  EXPECT_EQ(Rows(form), (QStringList{root + "/a/", root + "/mail/", root + "/new/"}));
  EXPECT_EQ(form.FocusedRow(), 2);
  ThvArchiveDefList stored;
  stored.LoadFromRegistry();
  ASSERT_EQ(stored.Count(), 2);  // the station's own archives; the fetcher's folder is never stored
  EXPECT_EQ(stored.GetItem(1)->Path(), root + "/new/");
  // A folder already listed is refused with the page's text; nothing changes.
  picks << root + "/a";
  form.ArchEditExecute();
  EXPECT_EQ(shown, QStringList{"|Already listed: " + root + "/a/"});
  EXPECT_EQ(Rows(form).last(), root + "/new/");
  // Delete asks first; the folder stays on the disk.
  view->clearSelection();
  view->topLevelItem(0)->setSelected(true);
  form.ArchDelExecute();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[1].startsWith(QString::fromStdU16String(ConstText(20)) + "|"));
  EXPECT_EQ(Rows(form), (QStringList{root + "/mail/", root + "/new/"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a")));
  stored.LoadFromRegistry();
  EXPECT_EQ(stored.Count(), 1);
  // The fetcher's folder leaves the list until it is next loaded; the station's stored archives
  // stay as they were.
  view->clearSelection();
  view->topLevelItem(0)->setSelected(true);
  form.ArchDelExecute();
  EXPECT_EQ(Rows(form), QStringList{root + "/new/"});
  stored.LoadFromRegistry();
  EXPECT_EQ(stored.Count(), 1);
  // Next chooses the focused row's archive in the list itself.
  view->clearSelection();
  view->topLevelItem(0)->setSelected(true);
  EXPECT_EQ(ExecWith(form, [&] { form.NextBtnClick(); }), QDialog::Accepted);
  ASSERT_NE(list.Selected(), nullptr);
  EXPECT_EQ(list.Selected()->Path(), root + "/new/");
}

// The help folder of a language is the one text 100 names, else the fallback, else the one in
// force stays.
TEST_F(DialogsTest, HelpFolderIsTheLanguagesOwnOrTheFallback) {
  vl::test::TTempDir dir{"help_folders"};
  const QString program = QString::fromStdString(dir.Str()) + "/";
  QDir().mkpath(program + "language/velstrand_help_en");
  struct TCase {
    const char* rName;
    bool rFallback;  // the fallback folder is there
    QString rExpected;
  };
  const TCase cases[] = {
      {"velstrand_help_en", false, program + "language/velstrand_help_en"},
      {"velstrand_help_en", true, program + "language/velstrand_help_en"},
      {"hv_help_ru.chm", true, program + "language/velstrand_help_ru"},
      {"velstrand_help_uk", false, "/kept/"},
      {"../language/velstrand_help_en", false, "/kept/"},  // a name, never a path
      {"", true, program + "language/velstrand_help_ru"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rName);
    if (c.rFallback)
      QDir().mkpath(program + "language/velstrand_help_ru");
    else
      QDir(program + "language/velstrand_help_ru").removeRecursively();
    EXPECT_EQ(ResolveHelpFile(program, QString::fromUtf8(c.rName), "/kept/"), c.rExpected);
  }
}

// F1 in each window asks the desktop for the page of the window's help context; without a help
// folder nothing is asked.
TEST_F(DialogsTest, F1OpensTheHelpPageOfTheWindow) {
  TDesktopRecorder desktop;
  TDesktopScope scope(desktop);
  ThvArchiveDefList list;
  TFixedStartPageArchives archives({"/a/"});
  struct TCase {
    const char* rWindow;
    std::function<std::unique_ptr<QDialog>()> rMake;
    int rContext;
  };
  const TCase cases[] = {
      {"start page", [&] { return std::make_unique<TStartForm>(archives); }, 8200},
      {"archive manager", [&] { return std::make_unique<TArchiveSelectForm>(list); }, 8300},
      {"progress", [] { return std::make_unique<TProgForm>(); }, 8400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWindow);
    std::unique_ptr<QDialog> window = c.rMake();
    window->show();
    QApplication::setActiveWindow(window.get());
    {
      vl::test::THelpTestPages help;
      desktop.fUrls.clear();
      QTest::keyClick(window.get(), Qt::Key_F1);
      ASSERT_EQ(desktop.fUrls.size(), 1u);
      EXPECT_EQ(desktop.fUrls[0], help.Page(c.rContext));
      EXPECT_TRUE(QFile::exists(desktop.fUrls[0].toLocalFile()));
    }
    if (!HelpFile().isEmpty()) continue;
    desktop.fUrls.clear();
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_TRUE(desktop.fUrls.empty());
  }
}

}  // namespace
