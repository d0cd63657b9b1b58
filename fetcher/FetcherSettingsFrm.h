#pragma once
// The fetcher's settings window TFetcherSettingsForm: the first mailbox account, Apply (checks the
// required fields, saves the account, creates its folder, tells the station with message 1128 and
// restarts the fetching script), the tray icon with the script's state, the menus, languages 9,
// 19 and 22, autostart, and the log window TLogForm. Closing the window only hides it; the exit
// action ends the program.

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>

#include "fetcher/FetcherWorker.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;

namespace vl {

class TLocl;
class QtUiQueue;

// The autostart entry of the program file aProgram: an XDG desktop entry whose Exec line runs the
// program with "/autostart", quoted by the entry format's rules.
QString AutostartExecLine(const QString& aProgram);
QString AutostartEntryText(const QString& aProgram);
// $XDG_CONFIG_HOME/autostart/VelstrandFetcher.desktop
QString AutostartEntryPath();
// Whether the entry exists and starts exactly aProgram.
bool AutostartIsOn(const QString& aProgram);
// Writes (atomically) or removes the entry; False when that failed.
bool SetAutostart(const QString& aProgram, bool aOn);

class TLogForm : public QWidget {
  Q_OBJECT
 public:
  explicit TLogForm(QWidget* aParent = nullptr);
  void SetLines(const std::deque<std::string>& aLines);
  QPlainTextEdit* Memo() const { return fMemo; }

 private:
  QPlainTextEdit* fMemo;
};

class TFetcherSettingsForm : public QWidget, public IFetcherView {
  Q_OBJECT
 public:
  // aProgram: the program file (for autostart); aScriptDir: the fetching module's folder; aHome:
  // the shared data folder. Builds the window only (no setting is read or written).
  TFetcherSettingsForm(QString aProgram, QString aScriptDir, QString aHome, QWidget* aParent = nullptr);
  ~TFetcherSettingsForm() override;
  // The creation steps of the program: autostart on a first run, the language, the account page,
  // and the first start of the script.
  void Start();

  // Whether the window opens at start (no account configured).
  bool ShowAtStart() const;
  // Message 1025 from a second start: balloon, then the window in front.
  void OnShowRequest();
  void Apply();
  void SetLanguage(int aCode);
  void ExitProgram();

  // Tests: how an information message is shown (a modal dialog by default).
  void SetMessageHook(std::function<void(const QString&)> aHook) { fShowMessage = std::move(aHook); }

  // At exit the script is asked to stop; one still running after half of this is ended by force
  // (SystemExit raised in it), and one still running after all of it ends the process
  // (aTerminate, by default an immediate exit with code 0).
  static constexpr std::chrono::milliseconds cExitWaitLimit{20000};
  // The window's size (fixed; larger only where a language needs it).
  static constexpr int cClientWidth = 490;
  static constexpr int cClientHeight = 262;
  void SetExitWait(std::chrono::milliseconds aLimit, std::function<void()> aTerminate = {}) {
    fExitWaitLimit = aLimit;
    if (aTerminate) fTerminate = std::move(aTerminate);
  }

  TFetcherWorker& Worker() { return *fWorker; }
  TLogForm* LogForm() const { return fLogForm; }
  bool TrayAvailable() const { return fTray != nullptr; }
  const QString& StatusText() const { return fStatusText; }

  // IFetcherView
  void ShowState(TFetcherState aState) override;
  void LogChanged() override;
  void ShowError(const std::string& aText) override;
  void ShowAccountName(const std::string& aName) override;
  void OpenInBrowser(const std::string& aUrl) override;

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

 private:
  void BuildWindow();
  void FillPage();
  void UpdateEnabled();
  void ShowProtocolPage();
  void Changed();
  void ShowLog();
  void ShowAbout();
  void PauseResume();
  // Starts the fetching script; Apply is disabled from the start on.
  void StartScript();
  void FitFixedSize();
  void ShowBalloon(const QString& aTitle, const QString& aText, bool aWarning);
  void BringToFront();
  bool Require(QLineEdit* aEdit, QLabel* aLabel);

  QString fProgram;
  QString fScriptDir;
  QString fHomePath;
  std::unique_ptr<QtUiQueue> fQueue;
  std::unique_ptr<TFetcherWorker> fWorker;
  std::shared_ptr<TLocl> fLocl;
  bool fCanClose = false;
  bool fApplying = false;
  std::function<void(const QString&)> fShowMessage;
  std::chrono::milliseconds fExitWaitLimit = cExitWaitLimit;
  std::function<void()> fTerminate;
  bool fCentred = false;
  QString fStatusText;

 public:  // components, named as the language resources name them
  QMenuBar* MainMenu;
  QAction *ResumeAction, *ViewLogAction, *ExitAction, *AboutAction;
  QAction *EnglishMItem, *RussianMItem, *UkrainianMItem, *SettingsMenuItem;
  QMenu *FileMenu, *ServiceMenu, *LanguageMenu, *HelpMenu, *PopupMenu;
  QGroupBox* SettingsGroupBox;
  QCheckBox* EnableCheckBox;
  QLabel *PathLabel, *ProtocolLabel, *ServerLabel, *PortLabel, *UserLabel, *PassLabel, *AccountLabel, *StatusLabel;
  QLineEdit *PathEdit, *ServerEdit, *PortEdit, *UserEdit, *PassEdit;
  QPushButton *SelectFolderButton, *DisconnectAccountButton, *OkButton, *CancelButton;
  QComboBox* ProtocolComboBox;
  QStackedWidget* ProtocolPageControl;
  QWidget *PassTabSheet, *OAuthTabSheet;
  QCheckBox *UseSslCheckBox, *DeleteAfterFetchCheckBox, *AutoStartCheckBox;
  QSystemTrayIcon* fTray = nullptr;
  TLogForm* fLogForm = nullptr;
};

}  // namespace vl
