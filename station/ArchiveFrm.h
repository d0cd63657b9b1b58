#pragma once
// The station's main window: the study list above, the bottom panel with the signal area and the
// information pages below, tool bars, menus, status bar and tray icon. This file holds the frame:
// creation, view modes, language, palette, layout and its storage in config.ini, the size, help,
// about and link actions, the fetcher action and the reload on the fetcher's message. The
// handlers of the list, the arrivals, the conclusions and the other actions are members too; the
// ones whose work is not built yet exist and do nothing visible.
//
// Object names (the language resources address them, section "ArchiveForm"): the actions listed
// in the header's members, InvListView, ToolBar1, DocToolBar, PathLabel, ArchiveComvoBox,
// FilterEdit, NotificationSoundToolButton, Splitter, BottomPanel, SignalPanel, HidePanel,
// InfoPageControl, InfoTabSheet, ConclusionTabSheet, DoctorInfoPanel, PatientInfoPanel,
// ConslusionsMemo, ConclusionMemo, LeftLabel, SendButton, SaveConclusionButton, StatusBar,
// ProgressBar, MainMenu with FileMenuItem, ServiceMenuItem, LanguageMenuItem, HelpMenuItem and the
// language items EnglishMenuItem, RussianMenuItem, UkrainianMenuItem, and PopupMenu.

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

#include "station/StationStart.h"

namespace vl {
class QtUiQueue;
class TDirMonList;
class TTimerThread;
class TUiQueue;
}  // namespace vl

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTabWidget;
class QToolBar;
class QToolButton;
class QTreeView;

namespace vl {

class TArchiveForm : public QMainWindow {
  Q_OBJECT
 public:
  // Creates the window and runs its creation steps (FormCreate).
  explicit TArchiveForm(QWidget* aParent = nullptr);
  ~TArchiveForm() override;

  // Help context of the window.
  static constexpr int cHelpContext = 8100;
  // Width of the information pages when shown.
  static constexpr int cInfoPagesWidth = 367;

  // Applies a language: checks its menu item, loads it (storing LangCode), localizes the window,
  // sets the help file, refills the list and the archive box, sets the caption and the search
  // placeholder, and with aNeedRestart offers to restart the program.
  void SetLangCode(int aLangCode, bool aNeedRestart);
  void SetPaletteCode(int aPaletteCode);
  TViewMode ViewMode() const { return fViewMode; }
  void SetViewMode(TViewMode aMode);
  // The import start page of vmHV; the station mode does nothing and answers true.
  bool Init();

  // The fetcher's message 1128: reload the archive list, refill the archive box, rebuild the watch.
  void WMArchivesChanged();

  // Hooks of the study list, the folder watch and the update check (their work comes with them).
  void ChangeDirTimerTimer();
  void FillTable();
  void UpdatePathList();
  void CheckForUpdates(bool aSilent);
  void FillArchiveComboBox();

  void FetcherActionExecute();
  void ShowInfoActionExecute();
  void HelpActionExecute();
  // Online update
  // The menu command: CheckForUpdates(false). The check itself (CheckForUpdates) stores
  // LastCheckUpdate, runs on the thread pool and shows its questions, the download dialog and its
  // errors here; a silent check asks only when a newer version exists.
  void CheckForUpdatesActionExecute();
  // Shows an update message (aDlgType a TMsgDlgType; aYesNo: Yes and No buttons, else Ok) and
  // returns the modal result; the message dialog by default (tests answer it themselves).
  using TUpdateMessageProcedure = std::function<int(const QString& aMessage, int aDlgType, bool aYesNo)>;
  void SetUpdateMessage(TUpdateMessageProcedure aShow) { fUpdateMessage = std::move(aShow); }
  struct TUpdateCheck;
  TUpdateMessageProcedure fUpdateMessage;
  std::shared_ptr<TUpdateCheck> fUpdateCheck;  // the queue of the checks' window calls, made at the first check
  void AboutActionExecute();
  void WebSiteActionExecute();
  void SendEmailActionExecute();
  void OpenPrivacyActionExecute();

  // Set when the user accepted a restart after a language change: the program starts itself again
  // once this instance has ended.
  bool RestartRequested() const { return fRestartRequested; }

  // Asks the restart question; the message dialog by default (tests answer it themselves).
  using TAskProcedure = std::function<int(const QString& aTitle, const QString& aMessage)>;
  void SetRestartQuestion(TAskProcedure aAsk) { fAskRestart = std::move(aAsk); }

  // What the layout and the frame hold (read by tests and the start-up).
  const QString& AppDataPath() const { return fAppDataPath; }
  const QString& IniFileName() const { return fIniFileName; }
  const QString& FetcherPath() const { return fFetcherPath; }
  const QString& HelpFile() const { return fHelpFile; }
  const QString& HvProgramDataPath() const { return fHvProgramDataPath; }
  TBottomHeights BottomHeights() const { return fHeights; }
  int BottomPanelHeight() const;
  int InfoPagesWidth() const;
  bool ShowHrView() const { return fShowHrView; }
  void SetShowHrView(bool aValue) { fShowHrView = aValue; }
  bool NotificationSound() const { return fNotificationSound; }
  int PaletteCode() const { return fPaletteCode; }
  // The window thread's queue of this window (closed when the window goes, so calls still
  // queued for it are dropped), the 1,500 ms debounce timer of folder changes (disabled until a
  // change arrives) and the folder watch, one monitor per watched folder.
  TUiQueue& UiQueue();
  TTimerThread& ChangeDirTimer() { return *fChangeDirTimer; }
  TDirMonList& DirMonList() { return *fDirMonList; }
  static constexpr uint32_t cChangeDirInterval = 1500;

  // Actions (named as in the language resources).
  QAction* OpenAction;
  QAction* PathAction;
  QAction* DeleteAction;
  QAction* ImportAction;
  QAction* UpdateAction;
  QAction* CloseAction;
  QAction* ShowInfoAction;
  QAction* PatientsAction;
  QAction* NotificationSoundAction;
  QAction* ReportAction;
  QAction* HelpAction;
  QAction* AboutAction;
  QAction* SizeUpAction;
  QAction* SizeRestoreAction;
  QAction* SizeDownAction;
  QAction* CheckForUpdatesAction;
  QAction* SendEmailAction;
  QAction* WebSiteAction;
  QAction* OpenPrivacyAction;
  QAction* PrintAction;
  QAction* MarkReadAction;
  QAction* MarkUnReadAction;
  QAction* MarkImportantAction;
  QAction* MarkNotImportantAction;
  QAction* FetcherAction;
  QAction* SyncDeviceAction;
  QAction* ExportRrAction;
  QAction* ShowHrvAction;

  QMenu* ServiceMenuItem = nullptr;
  QAction* WebSiteSeparator = nullptr;
  QAction* LangMenuItems[3] = {};
  QComboBox* ArchiveComvoBox = nullptr;
  QLineEdit* FilterEdit = nullptr;
  QTreeView* InvListView = nullptr;
  QWidget* BottomPanel = nullptr;
  QTabWidget* InfoPageControl = nullptr;

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

 private:
  void FormCreate();
  void CreateControls();
  void CreateActions();
  void CreateMenus();
  void RestoreState();
  void FormClose();
  void FormResize();
  void SetBottomPanelHeight(int aHeight);
  void ArchiveComvoBoxChange(int aIndex);
  void PathActionExecute();
  void LanguageItemClick(int aLangCode);
  void UpdateNotificationSoundButton();

  QToolBar* ToolBar1 = nullptr;
  QToolBar* DocToolBar = nullptr;
  QLabel* PathLabel = nullptr;
  QToolButton* NotificationSoundToolButton = nullptr;
  QSplitter* Splitter = nullptr;
  QWidget* SignalPanel = nullptr;
  QToolButton* fHidePanel = nullptr;
  QPlainTextEdit* ConslusionsMemo = nullptr;
  QPlainTextEdit* ConclusionMemo = nullptr;
  QLabel* LeftLabel = nullptr;
  QPushButton* SendButton = nullptr;
  QPushButton* SaveConclusionButton = nullptr;
  QProgressBar* ProgressBar = nullptr;
  QSystemTrayIcon* TrayIcon = nullptr;
  QMenu* PopupMenu = nullptr;

  TViewMode fViewMode = vmStation;
  QString fAppDataPath;
  QString fIniFileName;
  QString fHvProgramDataPath;
  QString fFetcherPath;
  QString fHelpFile;
  TBottomHeights fHeights{};
  bool fNotificationSound = true;
  bool fShowHrView = true;
  bool fFillingArchiveBox = false;
  bool fShown = false;
  bool fRestartRequested = false;
  int fSortedColumn = -1;
  int fPaletteCode = 0;
  TAskProcedure fAskRestart;
  std::unique_ptr<QtUiQueue> fUiQueue;
  std::unique_ptr<TTimerThread> fChangeDirTimer;
  std::unique_ptr<TDirMonList> fDirMonList;
};

}  // namespace vl
