// The fetcher's settings window, offscreen: first run, the enabled rules, Apply's checks, the
// folder and the notice to the station, languages, closing, and the autostart entry's quoting.

#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <chrono>
#include <thread>

#include "fetcher/FetcherSettingsFrm.h"
#include "fetcher/TempUserEnv.h"
#include "foundation/ConstList.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/widgets/MessageProbe.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Handed to the form as its script folder, so the worker runs the fake script kept with the tests.
// VL_SOURCE_DIR must be set in the environment of the test run.
std::string FakeScriptDir() { return std::string(std::getenv("VL_SOURCE_DIR")) + "/tests/fetcher/fake_script"; }

// QApplication keeps references to argc and argv, so they are static and outlive it. A process may
// have only one application object; it is made at the first call and shared by the tests.
QApplication& App() {
  static int argc = 1;
  static char name[] = "tests_fetcher";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop by hand until aDone holds, since timers and queued signals get nowhere while
// a test just sleeps. The condition is tried before the deadline, and false means that time ran
// out. With a condition that never holds it serves as a delay that still handles events.
bool PumpUntil(const std::function<bool()>& aDone,
               std::chrono::milliseconds aLimit = std::chrono::milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + aLimit;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Gives each test its own user, home and script data folder, with the form under test built only
// by Open(). That leaves a test room to store an account or listen as the station first. fForm is
// declared last, so it would also be destroyed before the folders and the receiver it may still
// use.
class FetcherForm : public ::testing::Test {
 protected:
  FetcherForm() : fHomeDir("fhome") {
    App();
    // Copied into a string, because the pointer from getenv may no longer hold after the setenv
    // that follows.
    fOldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", fUser.Dir().Str().c_str(), 1);
    ::setenv("VL_FAKE_FETCHER_MODE", "poll", 1);
    // The spaces and quotes in the path make the autostart tests go through the quoting rules as
    // well.
    fProgram = QString::fromStdString(fUser.Dir().File("Program Files/VL \"1\"/VelstrandFetcher"));
  }
  ~FetcherForm() override {
    // The form goes first: its destructor stops the worker, which should still see the test's HOME
    // and script mode.
    fForm.reset();
    ::setenv("HOME", fOldHome.c_str(), 1);
    ::unsetenv("VL_FAKE_FETCHER_MODE");
  }
  // The hook is set before Start(), so messages given during the start are collected too.
  // Assigning builds the new form before the old one is destroyed; a test that opens twice resets
  // fForm in between.
  TFetcherSettingsForm& Open() {
    fForm = std::make_unique<TFetcherSettingsForm>(fProgram, QString::fromStdString(FakeScriptDir()),
                                                   QString::fromStdString(fHomeDir.Str()));
    fForm->SetMessageHook([this](const QString& aText) { fMessages << aText; });
    fForm->Start();
    return *fForm;
  }
  // Replaces the stored list with this one account. The tests call it before Open(), so the form
  // starts from it.
  void StoreAccount(const TFetchSettings& aAccount) {
    TFetchSettingsList list;
    list.Add(aAccount);
    list.SaveToRegistry();
  }
  // Receives the station's messages, as the station would.
  void ListenAsStation() {
    // The station's instance is acquired before the receiver starts on the same channel. An ASSERT
    // in here only leaves this helper, not the test that called it.
    fStation = std::make_unique<TSingleInstance>(cStationChannel);
    ASSERT_EQ(fStation->Acquire(), TSingleInstance::TResult::Acquired);
    fReceiver = std::make_unique<TLocalMessageReceiver>(cStationChannel, std::vector<int>{cMsgArchivesChanged},
                                                        [this](int aMessage) { fReceived.push_back(aMessage); });
    ASSERT_TRUE(fReceiver->Start());
  }
  // A copy of the worker's log, so that a test can compare it whole with the expected order of
  // events. Needs an open form.
  std::vector<std::string> Log() {
    return std::vector<std::string>(fForm->Worker().LogLines().begin(), fForm->Worker().LogLines().end());
  }
  // An enabled account with all required fields filled, so the form starts its script at once and
  // Apply has nothing to complain of.
  static TFetchSettings Imap(const std::string& aFolder) {
    return TFetchSettings{.Enable = true, .Path = Utf8ToUtf16(aFolder), .Protocol = fpImap4,
                          .Server = u"mail.example.org", .Port = u"993", .User = u"doctor", .Pass = u"pw",
                          .UseSsl = true, .DeleteAfterFetch = false};
  }

  vl::test::TTempUserEnv fUser;
  vl::test::TTempDir fHomeDir;
  std::string fOldHome;
  QString fProgram;
  QStringList fMessages;
  std::vector<int> fReceived;
  std::unique_ptr<TSingleInstance> fStation;
  std::unique_ptr<TLocalMessageReceiver> fReceiver;
  std::unique_ptr<TFetcherSettingsForm> fForm;
};

// A desktop entry needs two layers of escaping. Quoting the argument puts a backslash before a
// quote, dollar, backtick or backslash; then the string value doubles each backslash. So a quote
// becomes \" and then \\", and a single backslash becomes two and then four. A percent sign is
// doubled because it starts a field code. The switch stays outside the quotes as its own argument.
TEST(FetcherAutostart, ExecLineQuotesThePath) {
  struct {
    const char* rProgram;
    const char* rExec;
  } const cases[] = {
      {"/opt/vl/VelstrandFetcher", R"("/opt/vl/VelstrandFetcher" /autostart)"},
      {"/opt/V L/Fetcher", R"("/opt/V L/Fetcher" /autostart)"},
      {R"(/opt/a"b/F)", R"("/opt/a\\"b/F" /autostart)"},
      {"/opt/$HOME/`x`/F", R"("/opt/\\$HOME/\\`x\\`/F" /autostart)"},
      {R"(/opt/back\slash/F)", R"("/opt/back\\\\slash/F" /autostart)"},
      {"/opt/100%/F", R"("/opt/100%%/F" /autostart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rProgram);
    EXPECT_EQ(AutostartExecLine(QString::fromUtf8(c.rProgram)).toStdString(), c.rExec);
  }
}

// Nothing is stored yet, so what the window shows are its defaults. The default folder lies under
// HOME, which is why the fixture moves HOME into the temporary folder.
TEST_F(FetcherForm, FirstRunTurnsAutostartOnWithDefaults) {
  TFetcherSettingsForm& form = Open();
  EXPECT_TRUE(QFile::exists(AutostartEntryPath()));
  EXPECT_TRUE(AutostartIsOn(fProgram));
  EXPECT_TRUE(form.AutoStartCheckBox->isChecked());
  EXPECT_EQ(form.ProtocolComboBox->currentIndex(), 0);
  EXPECT_EQ(form.ProtocolPageControl->currentWidget(), form.OAuthTabSheet);
  EXPECT_EQ(form.PathEdit->text(), QString::fromStdString(fUser.Dir().File("Documents/Velstrand/")));
  EXPECT_TRUE(form.ShowAtStart());
  EXPECT_FALSE(form.Worker().Running()) << "a disabled account starts nothing";
  // Moving the program: the entry no longer names it.
  EXPECT_FALSE(AutostartIsOn(fProgram + "2"));
  // Unchecking removes the entry.
  form.AutoStartCheckBox->click();
  EXPECT_FALSE(QFile::exists(AutostartEntryPath()));
}

TEST_F(FetcherForm, EnableDecidesWhichControlsWork) {
  TFetcherSettingsForm& form = Open();
  // The controls that belong to the account follow the Enable box; those in the second list must
  // work even while the account is off. isEnabled() is also false when a parent is disabled, so
  // the password page may be switched as a whole.
  const std::vector<QWidget*> ruled = {form.ProtocolLabel, form.ProtocolComboBox, form.ServerEdit, form.PortEdit,
                                       form.UserEdit,      form.PassEdit,         form.UseSslCheckBox,
                                       form.DeleteAfterFetchCheckBox, form.PassTabSheet};
  const std::vector<QWidget*> free = {form.PathEdit, form.SelectFolderButton, form.AutoStartCheckBox};
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    // click() acts as the user would and sends clicked(), which setChecked() does not. The new
    // account is off, so each round makes a real change and Apply has a reason to be enabled.
    if (form.EnableCheckBox->isChecked() != on) form.EnableCheckBox->click();
    for (QWidget* w : ruled) EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
    for (QWidget* w : free) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(form.OkButton->isEnabled()) << "a change enables Apply";
  }
}

TEST_F(FetcherForm, ApplyChecksTheRequiredFields) {
  // Only the first missing field is told, in the order path, port, server, user. In "port before
  // server" all three of the latter are empty and the message names the port; in "server" the user
  // is empty too, but the server is named.
  struct {
    const char* rCase;
    bool rEnable;
    int rProtocol;
    const char *rPath, *rServer, *rPort, *rUser;
    const char* rMissing;  // the label named in the message, or nullptr: saved
  } const cases[] = {
      {"no path", true, 1, "", "s", "1", "u", "PathLabel"},
      {"port before server", true, 1, "p", "", "", "", "PortLabel"},
      {"server", true, 2, "p", "", "1", "", "ServerLabel"},
      {"user", true, 1, "p", "s", "1", "", "UserLabel"},
      {"all there", true, 1, "p", "s", "1", "u", nullptr},
      {"disabled needs only the path", false, 1, "p", "", "", "", nullptr},
      {"OAuth needs no server", true, 0, "p", "", "", "", nullptr},
  };
  TFetcherSettingsForm& form = Open();
  form.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rCase);
    fMessages.clear();
    // The form is shared by the cases, so the stored list is cleared to show what this Apply alone
    // has saved.
    DeleteKey(HKEY_CURRENT_USER, cFetcherDefsKey);
    if (form.EnableCheckBox->isChecked() != c.rEnable) form.EnableCheckBox->click();
    form.ProtocolComboBox->setCurrentIndex(c.rProtocol);
    // A folder of its own for each case, so that finding it afterwards proves this Apply made it.
    const QString path = *c.rPath ? QString::fromStdString(fHomeDir.File(std::string("archive-") + c.rCase)) : "";
    form.PathEdit->setText(path);
    form.ServerEdit->setText(c.rServer);
    form.PortEdit->setText(c.rPort);
    form.UserEdit->setText(c.rUser);
    form.Apply();
    std::vector<std::u16string> stored;
    ReadKeySection(HKEY_CURRENT_USER, cFetcherDefsKey, stored);
    if (c.rMissing) {
      // Found by object name and compared by its current text, so the check holds in whatever
      // language the form shows.
      auto* label = form.findChild<QLabel*>(c.rMissing);
      ASSERT_EQ(fMessages.size(), 1);
      EXPECT_TRUE(fMessages[0].contains("\"" + label->text() + "\"")) << fMessages[0].toStdString();
      EXPECT_TRUE(stored.empty()) << "nothing is saved";
    } else {
      EXPECT_TRUE(fMessages.isEmpty()) << fMessages.join('|').toStdString();
      ASSERT_EQ(stored.size(), 1u);
      // Read back from the store, since the form's own fields would show these values even if
      // nothing had been saved.
      TFetchSettingsList list;
      list.LoadFromRegistry();
      EXPECT_EQ(list.GetItem(0).Enable, c.rEnable);
      EXPECT_EQ(list.GetItem(0).Protocol, c.rProtocol);
      EXPECT_TRUE(QDir(path).exists()) << "Apply creates the folder";
    }
  }
}

TEST_F(FetcherForm, ApplyTellsTheStationAndRestartsTheScript) {
  const std::string folder = fHomeDir.File("mail/new folder");
  StoreAccount(Imap(folder));
  ListenAsStation();
  TFetcherSettingsForm& form = Open();
  EXPECT_FALSE(form.ShowAtStart()) << "a configured account starts in the tray";
  // Apply has to meet a running script; otherwise the log below would lack the first start and the
  // stop.
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted; }));
  form.Apply();
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists());
  ASSERT_TRUE(PumpUntil([&] { return !fReceived.empty(); }));
  EXPECT_EQ(fReceived, std::vector<int>{cMsgArchivesChanged});
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted; }));
  // The whole order matters: the old script has confirmed its stop before the new one starts, so
  // two never fetch the same account at once.
  EXPECT_EQ(Log(), (std::vector<std::string>{"started 1", "stop_all", "stopped", "started 1"}));
  EXPECT_EQ(form.ResumeAction->text(), QString::fromStdU16String(ConstText(802)));
  if (!form.TrayAvailable()) {
    EXPECT_FALSE(form.StatusLabel->text().isEmpty()) << "without a tray the window shows the state";
  }
  // Closing only hides: the script keeps running.
  form.show();
  // Cancel acts on the window alone, so the worker has to be checked apart from visibility.
  form.CancelButton->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(form.Worker().Running());
  EXPECT_EQ(form.Worker().State(), fsStarted);
}

TEST_F(FetcherForm, ApplyIsNotReenteredWhileTheScriptStops) {
  ::setenv("VL_FAKE_FETCHER_MODE", "slowstop", 1);
  StoreAccount(Imap(fHomeDir.File("mail")));
  ListenAsStation();
  TFetcherSettingsForm& form = Open();
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted; }));
  // A second Apply arrives while the first waits for the old script to stop.
  int nested = 0;
  // Fires from the event loop that the first Apply runs while it waits, so the second call lands
  // inside the first. The slow stop keeps that wait open beyond the 50 ms.
  QTimer::singleShot(50, &form, [&] {
    ++nested;
    form.Apply();
  });
  form.Apply();
  // Checked right after Apply returns: 1 proves that the second call really came during the first
  // and not after it.
  EXPECT_EQ(nested, 1);
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted && !fReceived.empty(); }));
  // The condition never holds, so this just gives a surplus notice or restart 300 ms to turn up
  // before the counts are checked.
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(fReceived.size(), 1u);
  EXPECT_EQ(Log(), (std::vector<std::string>{"started 1", "stop_all", "stopped", "started 1"}));
}

TEST_F(FetcherForm, LanguageItemsFollowTheCode) {
  TFetcherSettingsForm& form = Open();
  // Code 25 belongs to none of the three items, so rChecked is null and all of them must be
  // unchecked, yet the code is still stored. Only the English caption is compared.
  struct {
    int rCode;
    QAction* rChecked;
    const char* rApply;
  } const cases[] = {{9, form.EnglishMItem, "Apply"}, {22, form.UkrainianMItem, nullptr},
                     {19, form.RussianMItem, nullptr}, {25, nullptr, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rCode);
    form.SetLanguage(c.rCode);
    for (QAction* item : {form.EnglishMItem, form.RussianMItem, form.UkrainianMItem})
      EXPECT_EQ(item->isChecked(), item == c.rChecked) << item->objectName().toStdString();
    // The fallback of -1 matches none of the codes, so a value that was not written cannot pass.
    EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cFetcherProgramKey, u"LangCode", -1), c.rCode);
    if (c.rApply) {
      EXPECT_EQ(form.OkButton->text(), c.rApply);
    }
  }
}

// Starting the script disables Apply, whoever starts it: here the resume action, after a change
// typed while the script was paused.
TEST_F(FetcherForm, ResumeDisablesApply) {
  StoreAccount(Imap(fHomeDir.File("mail")));
  TFetcherSettingsForm& form = Open();
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted; }));
  EXPECT_FALSE(form.OkButton->isEnabled());
  form.ResumeAction->trigger();  // pause
  // Waits for both, because the state alone does not prove that the worker has finished.
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsNone && !form.Worker().Running(); }));
  form.ServerEdit->setText("mail2.example.org");
  // setText() does not send textEdited(), which Qt keeps for typing by the user, so the signal is
  // sent by hand to make this count as an edit.
  emit form.ServerEdit->textEdited(form.ServerEdit->text());
  EXPECT_TRUE(form.OkButton->isEnabled());
  form.ResumeAction->trigger();  // resume
  // Checked before waiting for the script, so the button must go off with the start itself and not
  // when the script reports back.
  EXPECT_FALSE(form.OkButton->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted; }));
}

// At exit a script that ignores the stop request and the SystemExit raised in it ends the
// program once the wait is over (here 300 ms instead of about 20 s); one that stops in time does
// not.
TEST_F(FetcherForm, ExitEndsTheProgramWhenTheScriptWillNotStop) {
  struct TCase {
    const char* rMode;
    bool rTerminated;
  };
  // The deaf script comes first, so the second round also shows that nothing of the forced end
  // carries over to a normal one.
  for (const TCase& c : {TCase{"deaf", true}, TCase{"poll", false}}) {
    SCOPED_TRACE(c.rMode);
    ::setenv("VL_FAKE_FETCHER_MODE", c.rMode, 1);
    StoreAccount(Imap(fHomeDir.File("mail")));
    TFetcherSettingsForm& form = Open();
    ASSERT_TRUE(PumpUntil([&] { return form.Worker().State() == fsStarted; }));
    int terminated = 0;
    // Must be set before the form is destroyed, as the wait happens there. The callback takes the
    // place of ending the program and only counts, then writes the "release" file that lets the
    // fake script go.
    form.SetExitWait(std::chrono::milliseconds(300), [&] {
      ++terminated;
      // The test goes on: the script is let go so the worker can be joined.
      QFile release(QString::fromStdString(fHomeDir.File("release")));
      ASSERT_TRUE(release.open(QIODevice::WriteOnly));
    });
    vl::test::TDebugCapture debug;
    // Destroying the form is the exit under test; it returns once the worker is joined.
    fForm.reset();
    EXPECT_EQ(terminated, c.rTerminated ? 1 : 0);
    EXPECT_EQ(debug.Contains("Application.Terminate()"), c.rTerminated);
    // Left in place, the file could let the script of a later round go before its time.
    QFile::remove(QString::fromStdString(fHomeDir.File("release")));
  }
}

// The settings window has a fixed border (490 x 262 unless a language needs more) and opens in
// the middle of the screen.
TEST_F(FetcherForm, SettingsWindowIsFixedAndCentred) {
  TFetcherSettingsForm& form = Open();
  for (int code : {9, 19, 22}) {
    form.SetLanguage(code);
    // Equal minimum and maximum sizes are what keep the user from resizing the window, in each
    // language.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << code;
    EXPECT_GE(form.width(), TFetcherSettingsForm::cClientWidth) << code;
    EXPECT_GE(form.height(), TFetcherSettingsForm::cClientHeight) << code;
  }
  EXPECT_TRUE(form.windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  // Put in the corner first, so that a centred position can only come from showing the window.
  form.move(0, 0);
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return form.isVisible(); }));
  const QPoint screenCentre = form.screen()->availableGeometry().center();
  const QPoint centre = form.frameGeometry().center();
  // Centres are whole pixels, so odd and even sizes can differ slightly. The limit is on the sum
  // of both offsets: 1 across and 1 down still passes.
  EXPECT_LE((centre - screenCentre).manhattanLength(), 2) << centre.x() << "," << centre.y();
}

// One damaged byte in the settings file the fetcher shares with the station: the fetcher moves
// it aside and says so, naming the file and where the original is kept.
TEST_F(FetcherForm, DamagedSettingsFileIsSetAsideAndTold) {
  StoreAccount(Imap(fHomeDir.File("mail")));
  std::string bytes = vl::test::ReadBytes(fUser.RegistryFile());
  // Without this check a missing match would give npos, and npos + 1 wraps to 0, so the
  // replacement below would hit the start of the file.
  ASSERT_NE(bytes.find("\nkey "), std::string::npos);
  // The + 1 steps over the newline. "key" and "kez" have the same length, so just one byte changes
  // and the rest of the file keeps its place.
  bytes.replace(bytes.find("\nkey ") + 1, 3, "kez");
  vl::test::WriteBytes(fUser.RegistryFile(), bytes);
  // Set up before Open(), because the message appears while the form is starting.
  vltest::TMessageProbe probe;
  TFetcherSettingsForm& form = Open();
  ASSERT_EQ(probe.Shown().size(), 1u);
  const vltest::TShownMessage& shown = probe.Shown()[0];
  // The closing quote belongs to the check: the name of the copy starts with the same path and
  // goes on with ".corrupt-", so without the quote that name alone would satisfy this line.
  EXPECT_TRUE(shown.Text.contains(QString::fromStdString(fUser.RegistryFile()) + "\"")) << shown.Text.toStdString();
  EXPECT_TRUE(shown.Text.contains(QString::fromStdString(fUser.RegistryFile()) + ".corrupt-"))
      << shown.Text.toStdString();
  EXPECT_EQ(shown.Buttons, QStringList{"OK"});
  EXPECT_EQ(shown.Title, QString::fromStdU16String(ConstText(3000)));
  EXPECT_TRUE(form.ShowAtStart()) << "the account is gone: the window opens";
}

}  // namespace
