// The main window's arrivals: the watched-folder list of the archive selection, the folder
// handlers, the 1,500 ms debounce of recording changes, the announcement of new records (sound,
// flash, balloon, at most once in cAnnounceGap), the start of a folder scan and its events, and
// the notification-sound settings.
//
// Threads: the folder handlers run on the wait thread of their folder's monitor. The waiting for
// a file to be free and the database work run there; whatever touches the window is posted to the
// window thread (in order per wait thread). A handler never lets an exception out, so one bad file
// never ends a folder's watching.

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolButton>

#include <exception>
#include <stop_token>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/LocalFileName.h"
#include "foundation/RegFunc.h"
#include "foundation/TimerThread.h"
#include "foundation/platform/DesktopServices.h"
#include "foundation/platform/DirMon.h"
#include "foundation/platform/FileFreeProbe.h"
#include "foundation/platform/QtUiQueue.h"
#include "foundation/platform/SpecialFolders.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveDefList.h"
#include "station/archive/ArchiveImporter.h"
#include "station/archive/UpdateInvList.h"

static void InitArrivalSoundResource() { Q_INIT_RESOURCE(ArrivalSound); }

namespace vl {
namespace {

constexpr int cBalloonStatusMs = 10000;

// The name as the folder scan lists it (UTF-8, else the ANSI code page), so an event finds its row.
QString FileNameOf(const std::string& aName) { return QString::fromStdU16String(LocalNameText(aName)); }

// The extension from the last dot on, lower-cased ("" when there is none).
QString LowerExtension(const QString& aFileName) {
  const QString base = QFileInfo(aFileName).fileName();
  const qsizetype dot = base.lastIndexOf(u'.');
  return dot < 0 ? QString() : base.mid(dot).toLower();
}

bool IsRecordingName(const QString& aFileName) { return LowerExtension(aFileName) == u".kvf"; }
bool IsReceiptName(const QString& aFileName) { return LowerExtension(aFileName).contains(u".smsg"); }

std::stop_token StopTokenOf(TDirMon* aSender) { return aSender ? aSender->StopToken() : std::stop_token(); }

// Runs a handler's work and logs what it throws: an error never ends the folder's watching.
template <class F>
void Guarded(const char* aWhat, const std::string& aFileName, F&& aWork) {
  try {
    aWork();
  } catch (const std::exception& e) {
    DebugMsg(std::string(aWhat) + " " + aFileName + ": " + e.what());
  } catch (...) {
    DebugMsg(std::string(aWhat) + " " + aFileName + ": unknown error");
  }
}

// Calls aOnRelease when the right mouse button is released over the watched widget.
class TRightReleaseFilter : public QObject {
 public:
  TRightReleaseFilter(QObject* aParent, std::function<void()> aOnRelease)
      : QObject(aParent), fOnRelease(std::move(aOnRelease)) {}

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(aEvent)->button() == Qt::RightButton) {
      fOnRelease();
      return true;
    }
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  std::function<void()> fOnRelease;
};

}  // namespace

const QString& TArchiveForm::BuiltInNotificationSound() {
  static const QString name = [] {
    InitArrivalSoundResource();
    return QStringLiteral(":/station/IDW_NOTIFICATION.wav");
  }();
  return name;
}

void TArchiveForm::ConnectArrivals() {
  fArrivalClock = &TTimerClock::Steady();
  fDirMonList->SetOnChange([this](TDirMon* s, const std::string& f) { return HDirChange(s, f); });
  fDirMonList->SetOnCreated([this](TDirMon* s, const std::string& f) { return HDirCreated(s, f); });
  fDirMonList->SetOnDeleted([this](TDirMon* s, const std::string& f) { return HDirDeleted(s, f); });
  fDirMonList->SetOnRenamed(
      [this](TDirMon* s, const std::string& aOld, const std::string& aNew) { return HDirRenamed(s, aOld, aNew); });
  if (NotificationSoundToolButton)
    NotificationSoundToolButton->installEventFilter(
        new TRightReleaseFilter(NotificationSoundToolButton, [this] { ChooseNotificationSoundFile(); }));
}

void TArchiveForm::EndArrivals() {
  // The folder watch has stopped already; a running scan is terminated and joined (its events
  // still queued are dropped).
  fUpdateInvListThread.reset();
}

void TArchiveForm::SetArrivalClock(TTimerClock& aClock) {
  fArrivalClock = &aClock;
  if (fChangeDirTimer) fChangeDirTimer->FinishThread();
  fChangeDirTimer = std::make_unique<TTimerThread>(*fUiQueue, aClock);
  fChangeDirTimer->SetInterval(cChangeDirInterval);
  fChangeDirTimer->SetOnTimer([this](TTimerThread*) { ChangeDirTimerTimer(); });
}

// ---- The watched folders and the scan ---------------------------------------------------------

void TArchiveForm::UpdatePathList() {
  fPathList.clear();
  const ThvArchiveDefList& list = GlobalArchiveDefList();
  if (const ThvArchiveDefObject* selected = list.Selected()) {
    FindFilesByExt(selected->Path(), fPathList, QString(), true, false);
  } else {
    for (int i = 0; i < list.Count(); ++i) FindFilesByExt(list.GetItem(i)->Path(), fPathList, QString(), true, false);
  }
  std::vector<std::string> folders;
  folders.reserve(static_cast<std::size_t>(fPathList.size()));
  for (const QString& f : fPathList) folders.push_back(LocalPathBytes(f.toStdU16String()));
  fDirMonList->SetPathList(folders);
  fDirMonList->SetActive(true);
  StartInvListUpdate();
}

void TArchiveForm::StartInvListUpdate() {
  if (fPauseUpdate) return;
  if (fUpdateInvListThread) {
    // The running scan works on the folders and files it listed at its start: what changed since
    // is imported by one more scan when it ends.
    fRescanPending = true;
    return;
  }
  fRescanPending = false;
  auto scan = std::make_unique<TUpdateInvListThread>(*fUiQueue, fPathList, fHvProgramDataPath,
                                                     TUpdateInvListThread::SampleRecordingPath(GetProgramFolder()));
  scan->SetOnProgress([this](TUpdateInvListThread*, TUpdateInvListThread::TProgressEventMode aMode, int aValue,
                             bool& aCanceled) { HScanProgress(static_cast<int>(aMode), aValue, aCanceled); });
  scan->SetOnEnd([this](TUpdateInvListThread*) { HScanEnd(); });
  fUpdateInvListThread = std::move(scan);
  fUpdateInvListThread->Start();
  ++fScansStarted;
  FillTable();
}

void TArchiveForm::HScanProgress(int aMode, int aValue, bool& aCanceled) {
  using TMode = TUpdateInvListThread::TProgressEventMode;
  aCanceled = false;
  switch (static_cast<TMode>(aMode)) {
    case TMode::pmStart:
      ProgressBar->setValue(0);
      ProgressBar->setVisible(true);
      break;
    case TMode::pmProgress: ProgressBar->setValue(aValue); break;
    case TMode::pmEnd: ProgressBar->setVisible(false); break;
  }
}

void TArchiveForm::HScanEnd() {
  // The end event is the scan's last call: the thread is joined and freed here.
  fUpdateInvListThread.reset();
  FillTable();
  if (fRescanPending) StartInvListUpdate();
}

// ---- Folder handlers (wait threads) -----------------------------------------------------------

bool TArchiveForm::HDirChange(TDirMon* aSender, const std::string& aFileName) {
  if (aSender && aFileName == aSender->Path()) {
    // Changes were lost (the watch overflowed): rescan the folders.
    fUiQueue->Post([this] { StartInvListUpdate(); });
    return true;
  }
  if (IsRecordingName(FileNameOf(aFileName))) fUiQueue->Post([this] { RestartChangeDirTimer(); });
  return true;
}

bool TArchiveForm::HDirCreated(TDirMon* aSender, const std::string& aFileName) {
  const QString name = FileNameOf(aFileName);
  if (IsReceiptName(name)) {
    Guarded("Receipt not read:", aFileName, [&] {
      if (!WaitUntilFileFree(aFileName, StopTokenOf(aSender))) return;
      // A receipt the scan has read first is gone already: nothing is left to do.
      if (::access(aFileName.c_str(), F_OK) != 0) return;
      if (!TUpdateInvListThread::ProcMsgFile(name)) return;
      fUiQueue->Post([this] {
        ShowBalloon(QString(), QString::fromStdU16String(ConstText(37)));
        // The opened study's history shows the delivery (the receipt may be for another record:
        // refilling costs one query).
        if (fConclusionItem) ShowMessageHistory();
      });
    });
  } else if (IsRecordingName(name)) {
    // The change event that follows restarts the debounce, so the timer runs only once the writer
    // has let the file go.
    AwaitArrival(aSender, aFileName);
  }
  return true;
}

void TArchiveForm::AwaitArrival(TDirMon* aSender, const std::string& aFileName) {
  Guarded("Recording not awaited:", aFileName, [&] {
    if (WaitUntilFileFree(aFileName, StopTokenOf(aSender))) fUiQueue->Post([this] { fArrived = true; });
  });
}

bool TArchiveForm::HDirDeleted(TDirMon*, const std::string& aFileName) {
  Guarded("Record not removed:", aFileName, [&] { DeleteRecordByFileName(FileNameOf(aFileName)); });
  return true;
}

bool TArchiveForm::HDirRenamed(TDirMon* aSender, const std::string& aOldName, const std::string& aNewName) {
  Guarded("Record not renamed:", aOldName, [&] { RenameRecordFile(FileNameOf(aOldName), FileNameOf(aNewName)); });
  // Browsers, rsync and mail programs save under a temporary name and then give the file its own:
  // a recording that gets its name this way has arrived. A recording renamed to another recording
  // name is the same study, and one renamed away has left.
  if (IsRecordingName(FileNameOf(aNewName)) && !IsRecordingName(FileNameOf(aOldName)))
    AwaitArrival(aSender, aNewName);
  return true;
}

// ---- Debounce and announcement (window thread) ------------------------------------------------

void TArchiveForm::RestartChangeDirTimer() {
  fChangeDirTimer->SetEnabled(false);
  fChangeDirTimer->SetEnabled(true);
}

void TArchiveForm::ChangeDirTimerTimer() {
  fChangeDirTimer->SetEnabled(false);
  const bool arrived = fArrived;
  fArrived = false;
  if (fPauseUpdate) return;
  // Only a burst that brought a new recording is announced: deletions and renames of recordings
  // rescan quietly.
  const auto now = fArrivalClock->Now();
  if (arrived && (!fPrevPlayTime || now - *fPrevPlayTime > cAnnounceGap)) {
    fPrevPlayTime.emplace(now.time_since_epoch());
    Announce();
  }
  StartInvListUpdate();
  FillTable();
}

void TArchiveForm::SuppressAnnouncement() { fPrevPlayTime = fArrivalClock->Now(); }

void TArchiveForm::Announce() {
  QString sound;
  if (fNotificationSound) {
    const QString file = QString::fromStdU16String(
        GetStrParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSoundFile", u""));
    sound = !file.isEmpty() && QFileInfo(file).isFile() ? file : BuiltInNotificationSound();
    Desktop().PlaySound(sound);
  }
  DebugMsg("New records announced" + (sound.isEmpty() ? std::string() : ", sound " + sound.toStdString()));
  Desktop().Alert(this);
  ShowBalloon(QString(), QString::fromStdU16String(ConstText(38)));
}

void TArchiveForm::ShowBalloon(const QString& aTitle, const QString& aText) {
  if (TrayIcon->isVisible() && QSystemTrayIcon::supportsMessages()) {
    TrayIcon->showMessage(aTitle, aText, QSystemTrayIcon::Information);
    return;
  }
  statusBar()->showMessage(aTitle.isEmpty() ? aText : aTitle + QStringLiteral(": ") + aText, cBalloonStatusMs);
}

// ---- Notification sound settings --------------------------------------------------------------

void TArchiveForm::NotificationSoundActionExecute() {
  fNotificationSound = !fNotificationSound;
  UpdateNotificationSoundButton();
}

void TArchiveForm::ChooseNotificationSoundFile() {
  const QString file = fChooseSoundFile ? fChooseSoundFile()
                                        : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                                       QStringLiteral("*.wav (*.wav)"));
  if (file.isEmpty()) return;
  try {
    SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSoundFile", file.toStdU16String());
  } catch (const std::exception& e) {
    DebugMsg(std::string("NotificationSoundFile not stored: ") + e.what());
  }
}

}  // namespace vl
