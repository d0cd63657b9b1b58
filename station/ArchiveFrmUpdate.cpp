// The main window's side of the online update: the check's questions and notices, the download
// dialog with its cancel, and closing the window once the installer runs.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>

#include "foundation/ConstList.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/RegFunc.h"
#include "foundation/SimpleVersion.h"
#include "foundation/TextCodec.h"
#include "foundation/platform/QtUiQueue.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"
#include "station/ArchiveFrm.h"
#include "station/dialogs/GroupProg.h"
#include "station/online/OnlineUpdate.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// One check's state shared by the window thread and the check's task.
struct TUpdateRun {
  std::atomic<bool> rCanceled{false};  // the user pressed Cancel in the download dialog
  std::atomic<int> rPercent{0};
  std::atomic<bool> rProgressQueued{false};  // a progress call waits in the queue
  // Window thread only.
  bool rChoseUpdate = false;
  QPointer<TProgForm> rProgForm;
};

// "text (detail)", or the text alone when there is no detail.
QString WithDetail(const QString& aText, const std::string& aDetail) {
  return aDetail.empty() ? aText : aText + " (" + QString::fromStdString(aDetail) + ")";
}

}  // namespace

// The queue the checks' tasks hand their window calls to. It outlives the window while a task
// still holds it; closing it with the window drops every later call, so a task never reaches a
// window that is gone. It is freed on the window thread.
struct TArchiveForm::TUpdateCheck {
  std::shared_ptr<QtUiQueue> rQueue{new QtUiQueue, [](QtUiQueue* aQueue) {
                                      aQueue->Close();
                                      if (aQueue->IsWindowThread() || !QCoreApplication::instance())
                                        delete aQueue;
                                      else
                                        QMetaObject::invokeMethod(
                                            QCoreApplication::instance(), [aQueue] { delete aQueue; },
                                            Qt::QueuedConnection);
                                    }};
  ~TUpdateCheck() { rQueue->Close(); }
};

void TArchiveForm::CheckForUpdatesActionExecute() { CheckForUpdates(false); }

void TArchiveForm::CheckForUpdates(bool aSilent) {
  SetFloatParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LastCheckUpdate", Now());
  if (!fUpdateCheck) fUpdateCheck = std::make_shared<TUpdateCheck>();
  if (!fUpdateMessage)
    fUpdateMessage = [](const QString& aMessage, int aDlgType, bool aYesNo) {
      return aYesNo ? MessageDlgTitle(Text(40), aMessage, static_cast<TMsgDlgType>(aDlgType), {Text(21), Text(22)},
                                      mbYesNo)
                    : MessageDlgTitle(Text(40), aMessage, static_cast<TMsgDlgType>(aDlgType), {Text(35)},
                                      MsgDlgBtn(mbOK));
    };
  const std::shared_ptr<QtUiQueue> queue = fUpdateCheck->rQueue;
  auto run = std::make_shared<TUpdateRun>();

  // On the window thread (the queue drops the call once the window has gone).
  auto result = [this, run, aSilent](int aStage, int aResult, const std::string& aMessage,
                                     const std::string& aVersion) -> bool {
    switch (aStage) {
      case 0:
        if (aResult < 0) {
          if (!aSilent) fUpdateMessage(WithDetail(Text(42), aMessage), mtWarning, false);
          return false;
        }
        if (aResult == 0) {
          if (!aSilent) fUpdateMessage(Text(43), mtInformation, false);
          return false;
        }
        {
          QString question = Text(44);
          if (const auto at = question.indexOf(QStringLiteral("%s")); at >= 0)
            question.replace(at, 2, QString::fromStdString(aVersion));
          run->rChoseUpdate = fUpdateMessage(question, mtInformation, true) == mrYes;
        }
        return run->rChoseUpdate;
      case 1: {
        auto* dialog = new TProgForm(this);
        run->rProgForm = dialog;
        LocalizeWithGlobal(dialog);
        dialog->setWindowTitle(Text(41));
        dialog->exec();
        delete dialog;
        return true;
      }
      default:
        if (aResult > 0) {
          close();  // the installer replaces the program
        } else if (run->rChoseUpdate && !run->rCanceled) {
          fUpdateMessage(WithDetail(Text(42), aMessage), mtWarning, false);
        }
        return true;
    }
  };

  // On the task's thread: the dialog's changes go to the window thread, coalesced so a fast
  // transfer queues at most one progress call at a time; the cancel flag comes back from there.
  auto work = [queue, run](int aPercent, bool aEnd) -> bool {
    if (aEnd) {
      queue->Post([run] {
        if (run->rProgForm) run->rProgForm->CloseDialog();
      });
      return true;
    }
    run->rPercent = aPercent;
    if (!run->rProgressQueued.exchange(true))
      queue->Post([run] {
        run->rProgressQueued = false;
        if (!run->rProgForm) return;
        run->rProgForm->SetProgress(run->rPercent);
        if (run->rProgForm->Canceled()) run->rCanceled = true;
      });
    return !run->rCanceled && !queue->IsClosed();
  };

  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const std::string version = Utf16ToUtf8(DetectModuleVersion(program));
  const std::string setup = (fAppDataPath + "setup/").toStdString();
  TOnlineUpdate::CheckForUpdates(queue, ReadUpdateSettings(QCoreApplication::applicationDirPath().toStdString()),
                                 version, setup, std::move(result), std::move(work));
}

}  // namespace vl
