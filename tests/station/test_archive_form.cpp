// The station's start-up and main window, offscreen, for a fresh user each time: the start-up
// order on an empty store, a second start, starts that cannot open their data, the language and
// view-mode tables on the window, the size actions, the restart question, the fetcher's message,
// what closing stores, the start page of the import mode and F1.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "HelpTestPages.h"
#include "StationTestEnv.h"
#include "foundation/ConstList.h"
#include "foundation/IniFile.h"
#include "foundation/RegConst.h"
#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"
#include "foundation/TimerThread.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/platform/SpecialFolders.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/MessageDlg.h"
#include "foundation/widgets/MessageProbe.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "station/ArchiveFrm.h"
#include "station/StationMain.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/HV2StartForm.h"
#include "station/viewer/Palette.h"
#include "station/viewer/SigView.h"
#include "support/TempDir.h"

namespace vl::test {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

TArchiveForm* OpenMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<TArchiveForm*>(w)) return form;
  return nullptr;
}

// Runs aAnswer on the next modal window that opens (once), while the caller's modal loop runs.
class TModalAnswer : public QObject {
 public:
  explicit TModalAnswer(std::function<void(QWidget*)> aAnswer) : fAnswer(std::move(aAnswer)) {
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this, poll] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible()) return;
      poll->stop();
      fSeen = true;
      fAnswer(modal);
    });
    poll->start(5);
  }
  bool Seen() const { return fSeen; }

 private:
  std::function<void(QWidget*)> fAnswer;
  bool fSeen = false;
};

template <typename F>
void PumpUntil(F&& aDone) {
  const QDeadlineTimer deadline(2000);
  while (!aDone() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class ArchiveFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    GlobalArchiveDefList().LoadFromRegistry();
  }
  void TearDown() override { CloseArchiveDatabase(); }

  // Runs the station with a message loop replaced by aRun (the window is open then) and
  // message boxes recorded.
  int Run(std::function<void(TArchiveForm&)> aRun = {}) {
    TStationHooks hooks;
    hooks.rWarning = [this](const QString& aText) { fWarnings << aText; };
    hooks.rError = [this](const QString& aText) { fErrors << aText; };
    hooks.rSplash = [] {};
    hooks.rRun = [aRun] {
      TArchiveForm* form = OpenMainWindow();
      EXPECT_NE(form, nullptr);
      if (!form) return 1;
      if (aRun) aRun(*form);
      form->close();
      return 0;
    };
    return RunStation(*qApp, hooks);
  }

  TStationTestEnv fEnv;
  QStringList fWarnings;
  QStringList fErrors;
};

TEST_F(ArchiveFormTest, FreshStartCreatesTheStoreAndClosingKeepsTheLayout) {
  bool databaseOpen = false;
  QString title;
  EXPECT_EQ(Run([&](TArchiveForm& aForm) {
              databaseOpen = GlobalArchiveClient() != nullptr;
              title = aForm.windowTitle();
              EXPECT_EQ(aForm.ViewMode(), vmStation);
              EXPECT_EQ(aForm.IniFileName(), fEnv.DataFolder() + "config.ini");
            }),
            0);
  EXPECT_TRUE(fErrors.isEmpty()) << fErrors.join('\n').toStdString();
  EXPECT_TRUE(databaseOpen);
  EXPECT_TRUE(QFile::exists(fEnv.DataFolder() + "VlArchive.sqlite"));
  // The language was loaded and stored, and the title is its text.
  const int lang = GetIntParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LangCode", -1);
  EXPECT_EQ(lang, DefaultLangCode());
  EXPECT_EQ(title, Text(45));
  EXPECT_TRUE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSound", false));
  // Closing wrote the layout file with its four sections.
  const TIniFile ini((fEnv.DataFolder() + "config.ini").toStdString());
  for (const char16_t* section : {u"ArchiveForm", u"BottomPanel", u"InvList"}) {
    EXPECT_TRUE(ini.SectionExists(section)) << QString::fromStdU16String(section).toStdString();
  }
  EXPECT_TRUE(ini.ValueExists(u"SignalEditor", u"ShowHrView"));
  // The station is gone: the next start gets the guard again.
  TSingleInstance guard(QString::fromLatin1(cStationChannel));
  EXPECT_EQ(guard.Acquire(), TSingleInstance::TResult::Acquired);
}

// One damaged byte in the settings file: the station moves the file aside, says in a warning
// which file it was, where the original is kept and that defaults are in use, and runs.
TEST_F(ArchiveFormTest, DamagedSettingsFileIsSetAsideAndTold) {
  ThvArchiveDefList stored;
  stored.AddItem("", "/srv/ecg/clinic/");
  stored.SaveToRegistry();
  const std::string file = TRegistryStore::ForRoot(HKEY_CURRENT_USER).FileName();
  std::string bytes = ReadBytes(file);
  ASSERT_NE(bytes.find("\nkey "), std::string::npos);
  bytes.replace(bytes.find("\nkey ") + 1, 3, "kez");
  WriteBytes(file, bytes);

  vltest::TMessageProbe probe;
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(fErrors.isEmpty()) << fErrors.join('\n').toStdString();
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
    if (entry.path().filename().string().rfind("HKCU.reg.corrupt-", 0) == 0) kept.push_back(entry.path().string());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadBytes(kept[0]), bytes);  // the original, as it was
  ASSERT_EQ(probe.Shown().size(), 1u);
  const vltest::TShownMessage& shown = probe.Shown()[0];
  EXPECT_EQ(shown.Title, Text(3000));
  TRegTree tree;
  std::string why;
  ASSERT_EQ(ParseRegTree(bytes, tree, &why), TRegParseResult::rpCorrupt);
  EXPECT_EQ(shown.Text, RegRecoveryText({file, why, kept[0]}, 472));
  EXPECT_TRUE(shown.Text.contains(QString::fromStdString(kept[0])));
  EXPECT_EQ(shown.Buttons, QStringList{"OK"});
  // The station went on with defaults and a new settings file.
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LangCode", -1), DefaultLangCode());
}

TEST_F(ArchiveFormTest, SecondStartWarnsAndEndsAtOnce) {
  TSingleInstance first(QString::fromLatin1(cStationChannel));
  ASSERT_EQ(first.Acquire(), TSingleInstance::TResult::Acquired);
  bool ran = false;
  EXPECT_EQ(Run([&](TArchiveForm&) { ran = true; }), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(fWarnings, QStringList{"Program has already started"});
  // It touched nothing of the first one's: no data folder, no key.
  EXPECT_FALSE(QFileInfo::exists(fEnv.DataFolder()));
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, cStationRegKey));
}

// Without hooks the second start's warning is the localized message dialog (the built-in texts:
// no language is loaded yet) with one OK button.
TEST_F(ArchiveFormTest, SecondStartWarnsInTheLocalizedDialog) {
  TSingleInstance first(QString::fromLatin1(cStationChannel));
  ASSERT_EQ(first.Acquire(), TSingleInstance::TResult::Acquired);
  vltest::TMessageProbe probe({}, true);
  EXPECT_EQ(RunStation(*qApp), 0);
  ASSERT_EQ(probe.Shown().size(), 1u);
  EXPECT_EQ(probe.Shown()[0].Text, "Program has already started");
  EXPECT_EQ(probe.Shown()[0].Title, QString::fromUtf8("Предупреждение"));
  EXPECT_EQ(probe.Shown()[0].Buttons, QStringList{"OK"});
}

TEST_F(ArchiveFormTest, StartThatCannotOpenItsDataNamesPathAndReason) {
  struct TCase {
    const char* rWhat;
    std::function<void()> rBreak;
    QString rNamed;
    const char* rReason;
  };
  const QString data = fEnv.DataFolder();
  const TCase cases[] = {
      {"the data home is a file",
       [&] { WriteBytes(fEnv.Home().File("data"), "x"); },
       data, "Not a directory"},
      {"the database is a folder",
       [&] { std::filesystem::create_directories((data + "VlArchive.sqlite").toStdString()); },
       data + "VlArchive.sqlite", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    std::filesystem::remove_all(fEnv.Home().File("data"));
    fErrors.clear();
    c.rBreak();
    bool ran = false;
    EXPECT_EQ(Run([&](TArchiveForm&) { ran = true; }), 1);
    EXPECT_FALSE(ran);
    ASSERT_EQ(fErrors.size(), 1);
    EXPECT_TRUE(fErrors[0].contains(c.rNamed)) << fErrors[0].toStdString();
    EXPECT_TRUE(fErrors[0].contains(QString::fromUtf8(c.rReason))) << fErrors[0].toStdString();
    // The guard went with the failed start.
    TSingleInstance guard(QString::fromLatin1(cStationChannel));
    EXPECT_EQ(guard.Acquire(), TSingleInstance::TResult::Acquired);
  }
}

TEST_F(ArchiveFormTest, LanguageCodeSelectsResourceAndMenuItem) {
  struct TCase {
    int rCode;
    int rChecked;  // index of the checked language item, -1 none
    const char* rTitle;
    const char* rSearch;
  };
  const TCase cases[] = {
      {9, 0, "VL-station (Light)", "Search"},
      {19, 1, nullptr, "Поиск"},
      {22, 2, nullptr, "Пошук"},
      {34, -1, nullptr, "Поиск"},  // any other code: the Russian texts, no item checked
  };
  TArchiveForm form;
  form.SetViewMode(vmStation);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rCode);
    form.SetLangCode(c.rCode, false);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(form.LangMenuItems[i]->isChecked(), i == c.rChecked) << i;
    EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LangCode", -1), c.rCode);
    EXPECT_EQ(form.windowTitle(), c.rTitle ? QString::fromUtf8(c.rTitle) : Text(45));
    EXPECT_EQ(form.FilterEdit->placeholderText(), QString::fromUtf8(c.rSearch));
    EXPECT_EQ(form.ArchiveComvoBox->itemText(0), Text(26));
  }
}

TEST_F(ArchiveFormTest, ViewModeShowsItsActions) {
  LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
  TArchiveForm form;
  struct TCase {
    TViewMode rMode;
    bool rService, rPrint, rImport, rOpen, rInfo;
    const char* rTitle;
  };
  const TCase cases[] = {
      {vmHV, false, false, true, true, false, "Import study"},
      {vmNrv, false, true, false, true, false, "Import study"},  // the caption stays as it was
      {vmStation, true, true, false, false, true, "VL-station (Light)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rMode));
    form.SetViewMode(c.rMode);
    EXPECT_EQ(form.ServiceMenuItem->menuAction()->isVisible(), c.rService);
    EXPECT_EQ(form.PrintAction->isVisible(), c.rPrint);
    EXPECT_EQ(form.ImportAction->isVisible(), c.rImport);
    EXPECT_EQ(form.OpenAction->isVisible(), c.rOpen);
    for (QAction* a : {form.AboutAction, form.SendEmailAction, form.WebSiteAction, form.CheckForUpdatesAction,
                       form.WebSiteSeparator})
      EXPECT_EQ(a->isVisible(), c.rInfo) << a->objectName().toStdString();
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.rTitle));
  }
  EXPECT_FALSE(form.ShowHrvAction->isVisible());
}

TEST_F(ArchiveFormTest, SizeActionsSetTheBottomPanelFromTheWindowHeight) {
  TArchiveForm form;
  form.resize(1000, 802);
  form.show();
  QCoreApplication::processEvents();
  const int height = form.height();
  const TBottomHeights expected = BottomHeightsFor(height);
  EXPECT_EQ(form.BottomHeights().rDefault, expected.rDefault);
  EXPECT_EQ(form.BottomHeights().rUp, expected.rUp);
  EXPECT_EQ(form.BottomHeights().rDown, expected.rDown);
  const std::pair<QAction*, int> cases[] = {
      {form.SizeUpAction, expected.rUp}, {form.SizeDownAction, expected.rDown}, {form.SizeRestoreAction, expected.rDefault}};
  for (const auto& [action, panel] : cases) {
    action->trigger();
    EXPECT_EQ(form.BottomPanelHeight(), panel) << action->objectName().toStdString();
  }
  // The information pages fold away and come back at their width.
  EXPECT_EQ(form.InfoPagesWidth(), TArchiveForm::cInfoPagesWidth);
  form.ShowInfoAction->trigger();
  EXPECT_EQ(form.InfoPagesWidth(), 0);
  form.ShowInfoAction->trigger();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.InfoPagesWidth(), TArchiveForm::cInfoPagesWidth);
}

TEST_F(ArchiveFormTest, EnlargedSignalAreaComesBackAfterARestart) {
  // "Increase the view window" on a large window, closed; the next start shows the same height.
  int enlarged = 0;
  EXPECT_EQ(Run([&](TArchiveForm& aForm) {
              aForm.resize(1280, 960);
              QCoreApplication::processEvents();
              aForm.SizeDownAction->trigger();
              enlarged = aForm.BottomPanelHeight();
            }),
            0);
  ASSERT_EQ(enlarged, BottomHeightsFor(960).rDown);
  int restored = 0;
  EXPECT_EQ(Run([&](TArchiveForm& aForm) {
              for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
              restored = aForm.BottomPanelHeight();
            }),
            0);
  EXPECT_EQ(restored, enlarged);
}

TEST_F(ArchiveFormTest, LanguageChangeOffersRestart) {
  for (const int answer : {int(mrNo), int(mrYes)}) {
    SCOPED_TRACE(answer);
    TArchiveForm form;
    form.SetViewMode(vmStation);
    form.show();
    QStringList asked;
    form.SetRestartQuestion([&](const QString& aTitle, const QString& aMessage) {
      asked << aTitle << aMessage;
      return answer;
    });
    form.LangMenuItems[0]->trigger();  // English
    // The texts change at once, whatever the answer.
    EXPECT_EQ(form.windowTitle(), "VL-station (Light)");
    EXPECT_EQ(asked, (QStringList{"Confirmation", "You must restart the application for changes to take effect. Restart?"}));
    EXPECT_EQ(form.RestartRequested(), answer == mrYes);
    EXPECT_EQ(form.isVisible(), answer != mrYes);
  }
}

TEST_F(ArchiveFormTest, FetcherMessageReloadsTheArchives) {
  EXPECT_EQ(Run([&](TArchiveForm& aForm) {
              EXPECT_EQ(aForm.ArchiveComvoBox->count(), 1);  // "All archives" only
              // Another program stores an archive and tells the station.
              ThvArchiveDefList stored;
              stored.AddItem("", "/srv/ecg/clinic/");
              stored.SaveToRegistry();
              EXPECT_TRUE(SendLocalMessage(QString::fromLatin1(cStationChannel), cMsgArchivesChanged));
              PumpUntil([&] { return aForm.ArchiveComvoBox->count() == 2; });
              EXPECT_EQ(aForm.ArchiveComvoBox->count(), 2);
              EXPECT_EQ(aForm.ArchiveComvoBox->itemText(1), "/srv/ecg/clinic/");
            }),
            0);
}

TEST_F(ArchiveFormTest, LinksGoToTheDesktop) {
  LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
  const TAboutLinks saved = AboutLinks();
  {
    // Nothing set for this installation: the language's privacy address and the built-in links.
    TArchiveForm form;
    form.OpenPrivacyAction->trigger();
    form.SendEmailAction->trigger();
    form.WebSiteAction->trigger();
    ASSERT_EQ(fEnv.fDesktop.fUrls.size(), 3u);
    EXPECT_EQ(fEnv.fDesktop.fUrls[0].toString(), Text(48));
    EXPECT_EQ(fEnv.fDesktop.fUrls[1], AboutMailUrl(saved.Email));
    EXPECT_EQ(fEnv.fDesktop.fUrls[2], AboutSiteUrl(saved.BrandSite));
  }
  // The installation's own addresses, read when the window is made.
  for (const auto& [name, value] :
       {std::pair{u"PrivacyPolicyUrl", u"https://clinic.example/privacy"},
        std::pair{u"MakerEmail", u"help@clinic.example"}, std::pair{u"BrandWebSite", u"telemed.example"}})
    ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, name, value));
  fEnv.fDesktop.fUrls.clear();
  TArchiveForm form;
  form.OpenPrivacyAction->trigger();
  form.SendEmailAction->trigger();
  form.WebSiteAction->trigger();
  SetAboutLinks(saved);
  ASSERT_EQ(fEnv.fDesktop.fUrls.size(), 3u);
  EXPECT_EQ(fEnv.fDesktop.fUrls[0].toString(), "https://clinic.example/privacy");
  EXPECT_EQ(fEnv.fDesktop.fUrls[1].toString(), "mailto:help@clinic.example");
  EXPECT_EQ(fEnv.fDesktop.fUrls[2].toString(), "https://telemed.example");
  // Without the fetcher beside the program, its action is hidden and starts nothing.
  if (!QFileInfo(form.FetcherPath()).exists()) {
    EXPECT_FALSE(form.FetcherAction->isVisible());
    form.FetcherActionExecute();
    EXPECT_TRUE(fEnv.fDesktop.fStarts.empty());
  }
}

// The debounce timer starts disabled at 1,500 ms; when the window goes, its thread is finished
// and joined and calls still queued for the window are dropped.
TEST_F(ArchiveFormTest, WindowEndsItsTimerAndDropsQueuedCalls) {
  auto form = std::make_unique<TArchiveForm>();
  EXPECT_FALSE(form->ChangeDirTimer().Enabled());
  EXPECT_EQ(form->ChangeDirTimer().Interval(), TArchiveForm::cChangeDirInterval);
  int fired = 0;
  form->ChangeDirTimer().SetInterval(1);
  form->ChangeDirTimer().SetOnTimer([&](TTimerThread*) { ++fired; });
  form->ChangeDirTimer().SetEnabled(true);
  PumpUntil([&] { return fired > 0; });
  ASSERT_GT(fired, 0);
  bool ran = false;
  form->UiQueue().Post([&] { ran = true; });
  form.reset();  // with the timer still running
  const int atEnd = fired;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(ran);
  EXPECT_EQ(fired, atEnd);
}

// The trend's strip in the editor hides and shows the trend; closing stores what the editor shows,
// and the next start shows the trend that way.
TEST_F(ArchiveFormTest, ClosingStoresTheTrendAsTheEditorShowsIt) {
  std::vector<bool> shownAtStart, stored;
  for (int start = 0; start < 3; ++start) {
    EXPECT_EQ(Run([&](TArchiveForm& aForm) {
                ThvSignalEditor* editor = aForm.SignalEditor();
                ASSERT_NE(editor, nullptr);
                shownAtStart.push_back(editor->ShowHrView());
                EXPECT_EQ(editor->HrView()->isVisibleTo(editor), editor->ShowHrView());
                TPanelEx* strip = editor->GraphPanel()->HidePanel();
                QTest::mouseClick(strip, Qt::LeftButton, {}, strip->rect().center());
                EXPECT_EQ(editor->ShowHrView(), !shownAtStart.back());
              }),
              0);
    const TIniFile ini((fEnv.DataFolder() + "config.ini").toStdString());
    stored.push_back(ini.ReadBool(u"SignalEditor", u"ShowHrView", true));
  }
  EXPECT_EQ(shownAtStart, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(stored, (std::vector<bool>{false, true, false}));
}

// The palette code picks the signal display's palette (0 light, any other dark), and the editor is
// redrawn with it at once: its grid's background is the palette's.
TEST_F(ArchiveFormTest, PaletteCodeRedrawsTheEditorAtOnce) {
  TArchiveForm form;
  form.resize(1000, 700);
  form.show();
  ThvSignalGraphPanel* graph = form.SignalEditor()->GraphPanel();
  const auto background = [&] {
    QCoreApplication::processEvents();
    const QImage image = graph->grab().toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) ++counts[image.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  };
  ASSERT_FALSE(graph->size().isEmpty());
  for (int code : {1, 0, 2, 0}) {
    form.SetPaletteCode(code);
    EXPECT_EQ(LightPalette, code == 0) << code;
    EXPECT_EQ(QColor(background()), PaletteQColor(pkBackground)) << code;
  }
}

// vmHV's start page: shown over the station's archive list when ShowKvfReaderStartWindow is True
// (the default) or there is no archive, localized; Next goes on (its choice reaches the archive
// box), Cancel makes Init answer false. The other modes show nothing and answer true.
TEST_F(ArchiveFormTest, InitShowsTheStartPageInTheImportModeOnly) {
  LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
  struct TCase {
    TViewMode rMode;
    int rShowSetting;  // -1: not stored
    bool rArchive;
    const char* rPress;  // the page's button; null: no page expected
    bool rResult;
  };
  const TCase cases[] = {
      {vmStation, -1, false, nullptr, true}, {vmNrv, -1, false, nullptr, true},
      {vmHV, -1, true, "NextBtn", true},     {vmHV, -1, true, "CancelBtn", false},
      {vmHV, 0, true, nullptr, true},        {vmHV, 0, false, "CancelBtn", false},  // no archive: shown anyway
      {vmStation, 1, false, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rMode) + " " + std::to_string(c.rShowSetting) + " " + (c.rPress ? c.rPress : "-"));
    if (c.rShowSetting < 0)
      DeleteValueFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"ShowKvfReaderStartWindow");
    else
      SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"ShowKvfReaderStartWindow", c.rShowSetting != 0);
    ThvArchiveDefList& archives = GlobalArchiveDefList();
    archives.Clear();
    archives.SetSelected(nullptr);
    if (c.rArchive) archives.AddItem("", "/srv/ecg/one/"), archives.AddItem("", "/srv/ecg/two/");
    TArchiveForm form;
    form.SetViewMode(c.rMode);
    QString title;
    QStringList rows;
    TModalAnswer answer([&](QWidget* aModal) {
      title = aModal->windowTitle();
      auto* list = aModal->findChild<QTreeWidget*>("ArchiveListView");
      for (int i = 0; list && i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
      if (list && list->topLevelItemCount() > 1) list->topLevelItem(1)->setSelected(true);
      EXPECT_EQ(StartForm(), aModal);
      if (auto* button = aModal->findChild<QPushButton*>(c.rPress ? c.rPress : "CancelBtn")) button->click();
    });
    EXPECT_EQ(form.Init(), c.rResult);
    EXPECT_EQ(answer.Seen(), c.rPress != nullptr);
    EXPECT_EQ(StartForm(), nullptr);
    if (!c.rPress) continue;
    EXPECT_EQ(title, "Read the study");
    EXPECT_EQ(rows, c.rArchive ? QStringList({"/srv/ecg/one/", "/srv/ecg/two/"}) : QStringList());
    if (c.rResult) {
      EXPECT_EQ(form.ArchiveComvoBox->currentText(), "/srv/ecg/two/");
    }
  }
  GlobalArchiveDefList().Clear();
}

// F1 (and the Help command) asks the desktop for the main window's page; the strip beside the
// information pages shows the window's pictures 9 (shown) and 8 (hidden).
TEST_F(ArchiveFormTest, HelpOpensTheMainWindowsPageAndTheStripShowsItsPicture) {
  TArchiveForm form;
  form.show();
  QApplication::setActiveWindow(&form);
  {
    THelpTestPages help;
    QTest::keyClick(&form, Qt::Key_F1);
    form.HelpAction->trigger();
    ASSERT_EQ(fEnv.fDesktop.fUrls.size(), 2u);
    EXPECT_EQ(fEnv.fDesktop.fUrls[0], help.Page(8100));
    EXPECT_EQ(fEnv.fDesktop.fUrls[1], help.Page(8100));
  }
  TPanelEx* strip = form.HidePanel();
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->ImageList(), &form.Images());
  EXPECT_EQ(strip->width(), 12);
  const QImage shown = strip->Bitmap();
  EXPECT_EQ(strip->ImageIndex(), 9);
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->rect().center());
  EXPECT_EQ(form.InfoPagesWidth(), 0);
  EXPECT_EQ(strip->ImageIndex(), 8);
  EXPECT_NE(strip->Bitmap(), shown);
  QTest::mouseClick(strip, Qt::LeftButton, {}, strip->rect().center());
  EXPECT_EQ(strip->ImageIndex(), 9);
  EXPECT_EQ(strip->Bitmap(), shown);
}

}  // namespace
}  // namespace vl::test
