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
// InfoPageControl, InfoTabSheet, ConclusionTabSheet, DoctorInfoPanel and PatientInfoPanel with a
// caption and a box for each field (OrganizationLabel / OrganizationEdit, DoctorLabel,
// OrgAddressLabel, OrgPhoneLabel, OrgEmailLabel, OrgWebLabel; PatNameLabel, BirthDateLabel,
// GenderLabel, HeightLabel, WeightLabel, IdCodeLabel, PatAddressLabel, PatPhoneLabel,
// PatEmailLabel, NoteLabel, CommentLabel with CommentMemo),
// ConslusionsMemo, ConclusionMemo, LeftLabel, SendButton, SaveConclusionButton, StatusBar,
// ProgressBar, MainMenu with FileMenuItem, ServiceMenuItem, LanguageMenuItem, HelpMenuItem and the
// language items EnglishMenuItem, RussianMenuItem, UkrainianMenuItem, and PopupMenu.

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QDate>

#include "foundation/widgets/MessageDlg.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/formats/KvfExport.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/FileItem.h"
#include "station/online/ConclusionMessage.h"
#include "station/online/SerialTaskQueue.h"
#include "station/viewer/ImgPanel.h"
#include "station/viewer/PanelMath.h"

namespace vl {
class QtUiQueue;
class TDirMon;
class TStudyListModel;
class ThvSignalEditor;
class TDirMonList;
class TTimerClock;
class TKvfLibSignal;
class TTimerThread;
class TUiQueue;
class TUpdateInvListThread;
}  // namespace vl

class QAction;
class QComboBox;
class QEventLoop;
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
class QTimer;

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
  // vmHV: shows the import start page over the archive list modally when ShowKvfReaderStartWindow
  // is True (the default) or there is no archive, and answers false when the page was cancelled.
  // The other modes show nothing and answer true (the station ignores the answer).
  bool Init();
  // The chooser modes (a modal caller; the station has none): Init, then the window shown modally
  // until a study is chosen or the window is closed. Answers the modal result: the chosen row's
  // record number (low 32 bits) in vmHV, mrOk in the other modes, mrCancel when the window was
  // closed; 0 when Init answered false.
  int Show();
  int ModalResult() const { return fModalResult; }
  // Ends a modal use of the window (Show) with a non-zero result; outside one it is only stored.
  void SetModalResult(int aResult);
  bool IsModalUse() const { return fModalLoop != nullptr; }
  // Choose (OpenAction, Enter on the list, a double click on a row) on the first selected row: in
  // vmHV a row not yet imported is imported first (fOpenAfterLoad) and chosen once its import
  // has loaded it; otherwise the row's file becomes SelectedFileName and the modal result is set.
  // In station mode the window is not modal and choosing shows nothing.
  void ChooseRecord();
  const QString& SelectedFileName() const { return fSelectedFileName; }
  bool OpenAfterLoad() const { return fOpenAfterLoad; }

  // The fetcher's message 1128: reload the archive list, refill the archive box, rebuild the watch.
  void WMArchivesChanged();

  // Synchronisation with a recorder
  void SyncDeviceActionExecute();
  void HSyncerProcessUpdate(int aMode, int aProcess);
  void HSyncerEnd(int aResult, int aCount);
  void HSyncerNeedPatientInfo();
  struct TSyncState;
  // The syncer (made at the first synchronisation, kept until the window goes), the connector it
  // reaches the recorder through (USB unless a test set another), and the progress dialog of the
  // running synchronisation.
  std::shared_ptr<TSyncState> fSync;
  TSyncState& SyncState();

  // Hooks of the study list, the folder watch and the update check (their work comes with them).
  void ChangeDirTimerTimer();
  void FillTable();
  void UpdatePathList();
  void CheckForUpdates(bool aSilent);
  // Arrivals and folder watching
  // Starts one folder scan unless updates are paused; while a scan runs, one more scan is left
  // pending and starts when it ends. The list is refilled at once and when the scan ends.
  void StartInvListUpdate();
  bool ScanRunning() const { return fUpdateInvListThread != nullptr; }
  // Scans started since the window was made (status and tests).
  uint64_t ScansStarted() const { return fScansStarted; }
  // The watched folders of the current archive selection: each archive folder and its
  // immediate subfolders.
  const QStringList& PathList() const { return fPathList; }
  // Set during a device synchronisation: bursts of folder changes are dropped and no scan starts
  // (the synchronisation rescans at its end).
  void SetPauseUpdate(bool aPause) { fPauseUpdate = aPause; }
  bool PauseUpdate() const { return fPauseUpdate; }
  // The folder changes of the next cAnnounceGap are not announced (the delete action and the end
  // of a device synchronisation cause them); the rescan still runs.
  void SuppressAnnouncement();
  // The tray balloon (the status bar where there is no tray).
  void ShowBalloon(const QString& aTitle, const QString& aText);
  void NotificationSoundActionExecute();
  // The right-button release on the sound button: a chosen .wav file is stored at once.
  void ChooseNotificationSoundFile();
  using TChooseFileProcedure = std::function<QString()>;
  void SetSoundFileChooser(TChooseFileProcedure aChoose) { fChooseSoundFile = std::move(aChoose); }
  // The clock of the debounce timer and of the announcement gap (tests move it by hand); must
  // outlive the window.
  void SetArrivalClock(TTimerClock& aClock);
  // Folder handlers: they run on the watched folder's wait thread and hand window work over.
  bool HDirChange(TDirMon* aSender, const std::string& aFileName);
  bool HDirCreated(TDirMon* aSender, const std::string& aFileName);
  bool HDirDeleted(TDirMon* aSender, const std::string& aFileName);
  bool HDirRenamed(TDirMon* aSender, const std::string& aOldName, const std::string& aNewName);
  static constexpr std::chrono::milliseconds cAnnounceGap{5000};
  // The built-in arrival sound (a resource).
  static const QString& BuiltInNotificationSound();

 private:
  void ConnectArrivals();
  void EndArrivals();
  // A new recording under aFileName (created, moved in, or renamed to a recording name): once the
  // writer has let it go, the burst counts as an arrival (wait thread).
  void AwaitArrival(TDirMon* aSender, const std::string& aFileName);
  void RestartChangeDirTimer();
  void Announce();
  void HScanProgress(int aMode, int aValue, bool& aCanceled);
  void HScanEnd();

  QStringList fPathList;
  std::unique_ptr<TUpdateInvListThread> fUpdateInvListThread;
  TTimerClock* fArrivalClock = nullptr;
  std::optional<std::chrono::steady_clock::time_point> fPrevPlayTime;
  TChooseFileProcedure fChooseSoundFile;
  uint64_t fScansStarted = 0;
  bool fPauseUpdate = false;
  bool fRescanPending = false;
  bool fArrived = false;  // the burst brought a new recording

 public:
  void FillArchiveComboBox();
  // The study list and the open study
  // The rows of the list are rebuilt by a FillTable that finds the archive, the folder, the search
  // or the sort changed: an item pointer is good until such a refill. The open study stays open
  // across refills (by its file name) while its row is listed.
  std::vector<TFileItem*> SelectedItems() const;        // the selected rows' items, in list order
  TFileItem* CurrentItem() const;                       // the focused row's item, or null
  TFileItem* OpenedItem() const;                        // the row of the study open in the editor
  void OpenRecord(TFileItem* aItem);                    // opens a row's study (null: none)
  void CloseRecord();                                   // editor emptied, file released
  void SortTable();
  void InvListViewColumnClick(int aColumn);
  void ShowHrvActionExecute();
  void StopNewTimer();
  TStudyListModel* StudyList() const { return fStudyList; }
  ThvSignalEditor* SignalEditor() const { return fSignalEditor; }
  TKvfLibSignal* OpenedRecording() const { return fKvfLibSignal.get(); }
  TEcgSignalFilter* FilterSignal() const { return fFilterSignal.get(); }
  const QString& SelectedFile() const { return fSelectedFile; }
  int SortedColumn() const { return fSortedColumn; }
  bool Ascending() const { return fAscending; }
  TViewFilterTypeSet ViewFilterTypeSet() const { return fViewFilterTypeSet; }
  // The filter classes behind a set of the editor's view-filter switches.
  static std::vector<TFilterClass> ViewFilterClasses(TViewFilterTypeSet aFilters);
  bool NewTimerActive() const;
  // The search text of the list (empty while the box shows its placeholder).
  QString SearchText() const;

 private:
  void CreateStudyList();
  void CreateSignalEditor();
  void InvListViewChange();
  void InvListViewSelectionChanged();
  void InvListViewSelectAll();
  void NewTimerTimer();
  void HFilterChange(TViewFilterTypeSet aFilters);
  void HFlipChangeRequest();
  void ShowPatientInfo(const TFileInfo* aHeader);
  void ShowOpenError(const QString& aText);
  void SetStatusText(const QString& aText);
  // Reads the rows from the archive into the list, sorts them and selects the open study's row.
  void Refill(const QString& aFolder);
  // Chooses aItem's study: its file becomes SelectedFileName and the modal result is set.
  void ChooseItem(const TFileItem& aItem);
  // Selects the open study's row alone (aOpen, an item of the list; null: clears the selection).
  void SelectOpenStudy(const TFileItem* aOpen);
  void FreeOpenRecord();  // the editor lets go of the recording, which is closed

  bool flock = false;
  bool fAscending = true;
  QString fSelectedFile;                // file name of the open study
  TViewFilterTypeSet fViewFilterTypeSet = 0;
  TStudyListModel* fStudyList = nullptr;
  // What the list's rows were last read with: a refill with the same finds the same rows, and
  // keeps them.
  struct TListSource {
    TArchiveClientDB::TDataVersion Version;
    QString Folder;
    QString Search;
    int Column = -1;
    bool Ascending = true;
    bool operator==(const TListSource&) const = default;
  };
  std::optional<TListSource> fListSource;
  ThvSignalEditor* fSignalEditor = nullptr;
  QTimer* fNewTimer = nullptr;
  std::unique_ptr<TKvfLibSignal> fKvfLibSignal;
  std::unique_ptr<TEcgSignalFilter> fFilterSignal;

 public:

  void FetcherActionExecute();
  // Actions of the menus and tool bars
  // The dialogs the actions ask through; tests answer them instead of a user. One left empty is
  // the window's own dialog.
  struct TActionDialogs {
    // The report's interval (both dates included); False: cancelled.
    std::function<bool(QDate& aFrom, QDate& aTo)> rInterval;
    // The report's file name, or the export's folder (ending with '/'); empty: cancelled.
    std::function<QString()> rReportFile;
    std::function<QString()> rExportFolder;
    // A message box: its modal result.
    std::function<int(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                      const QStringList& aButtonCaptions, TMsgDlgButtons aButtons)>
        rMessage;
  };
  TActionDialogs& ActionDialogs() { return fActionDialogs; }
  void ExportRrActionExecute();
  void ReportActionExecute();
  void DeleteActionExecute();
  void MarkRecordsRead(bool aRead);
  void MarkRecordsImportant(bool aValue);
  void PatientsActionExecute();
  void PrintActionExecute();
  void ImportActionExecute();
  // The work behind them, on the rows collected from the list before it starts.
  // Writes the .nn (first ten minutes), .imp and .rr files of each recording into aFolder (ending
  // with '/'), one recording after the other; answers the recordings that could not be exported,
  // each with the reason (the others are exported all the same).
  // Names and .imp times follow aFormats (the station passes UserExportFormats()).
  static QStringList ExportBeatIntervals(const QStringList& aFiles, const QString& aFolder,
                                         const TExportFormats& aFormats);
  // The user's short date format and time format (the current locale's), as the exports take them.
  static TExportFormats UserExportFormats();
  // Sets the read mark (New := !aValue) or the important mark of the records of aItems in one
  // transaction, writing only the records whose flag differs; aProgress gets the percent done.
  // Answers the number of records written.
  enum TRecordMark { rmRead, rmImportant };
  static int MarkRecords(const std::vector<const TFileItem*>& aItems, TRecordMark aMark, bool aValue,
                         const std::function<void(int aPercent)>& aProgress = {});
  // Deletes each study file and its archive row; a file that cannot be deleted keeps its row.
  // Answers the files not deleted, each with the reason.
  static QStringList DeleteStudies(const QStringList& aFiles);
  // The row to select after deleting aSelected (list rows, ascending) of aCount rows: the row
  // after the last selected one, else the one before the first; -1 when there is none.
  static int RowAfterDelete(const std::vector<int>& aSelected, int aCount);

 private:
  // The dialogs, with the window's own for those not set.
  const TActionDialogs& Dialogs();
  // Names the files an action could not handle (none: no message).
  void ShowActionFailures(int aText, const QStringList& aFailures);
  // Marks the selected rows' records, with the status bar's progress, and refills the list.
  void MarkSelected(TRecordMark aMark, bool aValue);
  TActionDialogs fActionDialogs;

 public:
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

  // Conclusions and the message history
  // Fills the conclusion page for the opened study: its history, and the box with the record's
  // draft when it has one, otherwise with the recording's stored conclusion. aItem is the study's
  // row, aRecording the open recording (either null: none); both stay in use until the next call.
  // Filling the box this way never saves a draft: only the user's edits do.
  void LoadConclusion(const TFileItem* aItem, TKvfLibSignal* aRecording);
  // Refills the history of the opened study (after a send, or when a receipt arrives).
  void ShowMessageHistory();
  // Remaining-characters label and send button.
  void UpdateSendButton();
  // Stores the box's text as the open recording's conclusion.
  void SaveConclusion();
  void SaveConclusionButtonClick();
  void SendButtonClick();
  // Starts the notice of new records to their senders unless one runs (after every list refill).
  void NotifyNewRec();
  // Pushes aMessage (a JSON object's text) on the calling pool thread: whether it was sent, with
  // the service's error text (empty when the push failed otherwise, or was cut off by aStop).
  static bool NotifyUser(const QString& aAddress, const QString& aMessage, std::stop_token aStop, QString& aError);
  // Shows a failure of the conclusion page; the message dialog by default (tests record it).
  using TNoticeProcedure = std::function<void(const QString& aTitle, const QString& aMessage)>;
  void SetConclusionNotice(TNoticeProcedure aNotice) { fConclusionNotice = std::move(aNotice); }
  // No draft save, send or notice is pending.
  bool ConclusionIdle() const;
  static constexpr int cConclusionMaxLength = 1990;
  // Closing waits this long for the draft saves, sends and notices, then cuts a running push off
  // and waits for that at most cConclusionStopWait.
  static constexpr std::chrono::milliseconds cConclusionWait{5000};
  static constexpr std::chrono::milliseconds cConclusionStopWait{3000};
  static constexpr int cSenderAddressMaxLength = 100;

 private:
  void ConclusionMemoChange();
  void ConslusionsMemoKeyPress(const QString& aText);
  void CreateConclusionPage();
  void FillConclusionMemo(const QString& aText);
  // The history of the opened study; puts its draft into the box and answers whether it has one.
  bool FillMessageHistory();
  void UpdateSaveConclusionButton();
  QString ConclusionSenderAddress() const;
  struct TSendJob;
  struct TSendOutcome;
  struct TConclusionShared;
  // The send's pool work: the draft row, the push, and once it went out the message file and the
  // sent row.
  static TSendOutcome RunSend(const TSendJob& aJob, std::stop_token aStop);
  void SendDone(const TSendOutcome& aOutcome, const TSendJob& aJob);
  // The window is going: waits for the draft saves, sends and notices, cutting a push off that
  // holds them too long.
  void StopConclusionTasks();

  std::optional<TFileItem> fConclusionItem;
  TKvfLibSignal* fConclusionRecording = nullptr;
  bool fFillingConclusion = false;
  bool fSendTaskProc = false;          // a send runs
  int fUpdateTaskProc = 0;             // draft saves not finished yet
  bool fNewRecNotifyTaskProc = false;  // a notice runs
  std::shared_ptr<TConclusionShared> fConclusionShared;
  TNoticeProcedure fConclusionNotice;
  std::unique_ptr<TSerialTaskQueue> fMessageWrites;
  std::unique_ptr<TSerialTaskQueue> fNoticeTasks;

 public:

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
  // The help folder in force (StationHelp.h); SetLangCode sets it.
  static const QString& HelpFile();
  const QString& HvProgramDataPath() const { return fHvProgramDataPath; }
  TBottomHeights BottomHeights() const { return fHeights; }
  int BottomPanelHeight() const;
  int InfoPagesWidth() const;
  // The strip beside the information pages (a click shows or hides them) and the window's pictures.
  TPanelEx* HidePanel() const { return fHidePanel; }
  const TImageList& Images() const { return fImages; }
  // Whether the signal editor shows its heart-rate trend (its own toggle changes it too); closing
  // stores it.
  bool ShowHrView() const;
  void SetShowHrView(bool aValue);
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
  QWidget* CreateInfoPage();
  void CreateActions();
  void CreateMenus();
  void RestoreState();
  // The bottom panel's saved height (half the window's when none), once the window is shown.
  void RestoreBottomPanel();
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
  TPanelEx* fHidePanel = nullptr;
  TImageList fImages;  // the window's pictures by index (5, 6 the sound button; 8, 9 the strip)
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
  QString fSelectedFileName;    // the chosen file of the chooser modes
  bool fOpenAfterLoad = false;  // vmHV: choose the chosen row once its import has loaded it
  int fModalResult = 0;
  QEventLoop* fModalLoop = nullptr;  // the loop of a modal use (Show)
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
