// The conclusion page of the main window: the input box with its draft, which is kept in the
// archive database while the doctor types, the stored conclusion of the recording, the send of a
// numbered conclusion message to the devices of the recording's sender, the history of sent
// messages with their receipts, and the notice of newly arrived records to their senders.
//
// Every write of message rows (draft saves, a send's store and its completion) goes through one
// serial queue, so the rows reach the database in the order of the user's actions.

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/platform/QtUiQueue.h"
#include "foundation/widgets/MessageDlg.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/online/PushMessaging.h"
#include "station/online/SerialTaskQueue.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// A sender the push service refused is tried again after this long.
constexpr qint64 cNoticeRetryAfterSeconds = 15 * 60;

// Line breaks as the box shows them.
QString BoxText(QString aText) {
  aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return aText;
}

// Line breaks as the recording and the messages keep them.
QString StoredText(QString aText) {
  aText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  aText.replace(u'\n', QStringLiteral("\r\n"));
  return aText;
}

QString HistoryTime(const QDateTime& aTime) {
  return QLocale().toString(aTime.date(), QLocale::ShortFormat) + u' ' + aTime.time().toString(QStringLiteral("hh:mm:ss"));
}

// Characters typed into the read-only history go to the input box.
class THistoryKeys : public QObject {
 public:
  THistoryKeys(QObject* aParent, std::function<bool(const QString&)> aTyped) : QObject(aParent), fTyped(std::move(aTyped)) {}

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(aEvent);
      const QString text = key->text();
      const bool command = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
      if (!command && !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); }))
        if (fTyped(text)) return true;
    }
    return QObject::eventFilter(aWatched, aEvent);
  }

 private:
  std::function<bool(const QString&)> fTyped;
};

}  // namespace

// What a send needs after the push: the row, the message and its file.
struct TArchiveForm::TSendJob {
  TID rRecordId = 0;
  std::uint64_t rRecordNo = 0;
  QString rMsgNo;
  QString rMessage;
  QString rAddress;
  QString rMsgFileName;
};

// How a send ended: pushed or not (with the service's error text), and the message file's
// failure when it could not be written.
struct TArchiveForm::TSendOutcome {
  bool rSent = false;
  QString rError;
  QString rWriteError;
};

// What the page's pool tasks reach of the window, shared with them: a task that outlives the
// window (closing waits for the tasks only so long) finds its window calls dropped and its push
// cut off, and touches nothing of the window.
struct TArchiveForm::TConclusionShared {
  explicit TConclusionShared(TUiQueue& aUi) : fUi(&aUi) {}
  // Runs aCall on the window thread and waits for it; False when the window has gone.
  bool InvokeAndWait(TUiCall aCall) {
    const std::shared_lock lock(fMutex);
    return fUi != nullptr && fUi->InvokeAndWait(std::move(aCall));
  }
  // The window goes (its queue is closed already, which releases every waiting task).
  void Detach() {
    const std::unique_lock lock(fMutex);
    fUi = nullptr;
  }

  std::stop_source rStop;         // cuts running pushes off when the window goes
  TNoticeBackOff rNoticeBackOff;  // used by the one running notice only

 private:
  std::shared_mutex fMutex;
  TUiQueue* fUi;
};

void TArchiveForm::CreateConclusionPage() {
  fConclusionShared = std::make_shared<TConclusionShared>(*fUiQueue);
  fMessageWrites = std::make_unique<TSerialTaskQueue>();
  fNoticeTasks = std::make_unique<TSerialTaskQueue>();
  fConclusionNotice = [](const QString& aTitle, const QString& aMessage) {
    MessageDlgTitle(aTitle, aMessage, mtWarning, {Text(35)}, MsgDlgBtn(mbOK));
  };
  connect(ConclusionMemo, &QPlainTextEdit::textChanged, this, [this] {
    if (fFillingConclusion) return;
    ConclusionMemoChange();
  });
  connect(SaveConclusionButton, &QPushButton::clicked, this, &TArchiveForm::SaveConclusionButtonClick);
  connect(SendButton, &QPushButton::clicked, this, &TArchiveForm::SendButtonClick);
  ConslusionsMemo->installEventFilter(new THistoryKeys(ConslusionsMemo, [this](const QString& aText) {
    ConslusionsMemoKeyPress(aText);
    return true;
  }));
  UpdateSaveConclusionButton();
  UpdateSendButton();
}

void TArchiveForm::StopConclusionTasks() {
  // The window queue is closed by now: tasks waiting for the window thread go on without it. A
  // send that went out is stored as sent by its own task. One that is still held by the service
  // after the wait is cut off and leaves its row the record's draft (the service may have the
  // message or not). What still runs then goes on without the window.
  if (!fConclusionShared) return;
  fConclusionShared->Detach();
  const auto idleWithin = [this](std::chrono::milliseconds aWait) {
    const auto deadline = std::chrono::steady_clock::now() + aWait;
    const auto left = [&] {
      return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        deadline - std::chrono::steady_clock::now()));
    };
    return fMessageWrites->WaitIdleFor(left()) && fNoticeTasks->WaitIdleFor(left());
  };
  if (idleWithin(cConclusionWait)) return;
  DebugMsg("Closing cuts the running push off");
  fConclusionShared->rStop.request_stop();
  if (!idleWithin(cConclusionStopWait)) DebugMsg("Conclusion tasks still run at close; they end on their own");
}

bool TArchiveForm::ConclusionIdle() const {
  return !fSendTaskProc && fUpdateTaskProc == 0 && !fNewRecNotifyTaskProc && fMessageWrites->Idle() &&
         fNoticeTasks->Idle();
}

QString TArchiveForm::ConclusionSenderAddress() const {
  if (!fConclusionRecording) return {};
  return QString::fromStdU16String(fConclusionRecording->Info().SenderAddress());
}

void TArchiveForm::FillConclusionMemo(const QString& aText) {
  fFillingConclusion = true;
  ConclusionMemo->setPlainText(BoxText(aText));
  fFillingConclusion = false;
  QTextCursor cursor = ConclusionMemo->textCursor();
  cursor.movePosition(QTextCursor::End);
  ConclusionMemo->setTextCursor(cursor);
  UpdateSaveConclusionButton();
  UpdateSendButton();
}

void TArchiveForm::LoadConclusion(const TFileItem* aItem, TKvfLibSignal* aRecording) {
  fConclusionItem.reset();
  if (aItem) fConclusionItem = *aItem;
  fConclusionRecording = aItem ? aRecording : nullptr;
  const bool hasDraft = FillMessageHistory();
  if (!fConclusionRecording)
    FillConclusionMemo({});
  else if (!hasDraft)
    FillConclusionMemo(QString::fromStdU16String(fConclusionRecording->Conclusion()));
  UpdateSaveConclusionButton();
  UpdateSendButton();
}

void TArchiveForm::ShowMessageHistory() { FillMessageHistory(); }

bool TArchiveForm::FillMessageHistory() {
  ConslusionsMemo->clear();
  if (!fConclusionItem) {
    FillConclusionMemo({});
    return false;
  }
  std::vector<TMessageRec> rows;
  try {
    rows = TArchiveClientDB::GetMessages(fConclusionItem->RecordId);
  } catch (const std::exception& e) {
    DebugMsg(std::string("Message history not read: ") + e.what());
    return false;
  }
  QStringList lines;
  bool hasDraft = false;
  for (const TMessageRec& row : rows) {
    const QString text = BoxText(ExtractConclusion(row.Text));
    if (row.Draft) {
      FillConclusionMemo(text);
      hasDraft = true;
      continue;
    }
    lines << Text(29).replace(QLatin1String("%s"), HistoryTime(row.Time));
    if (row.Received) lines << Text(36).replace(QLatin1String("%s"), HistoryTime(row.ReceivedTime));
    lines << QString(42, u'-') << text << QString(31, u'=');
  }
  ConslusionsMemo->setPlainText(lines.join(u'\n'));
  return hasDraft;
}

void TArchiveForm::UpdateSendButton() {
  const qsizetype length = ConclusionMemo->toPlainText().size();
  const qsizetype left = cConclusionMaxLength - length;
  LeftLabel->setText(QString::number(left));
  QPalette palette = LeftLabel->palette();
  palette.setColor(QPalette::WindowText, left < 0 ? QColor(Qt::red) : QColor(Qt::black));
  LeftLabel->setPalette(palette);
  const QString address = ConclusionSenderAddress();
  SendButton->setEnabled(fConclusionRecording && fConclusionItem && !address.isEmpty() &&
                         address.size() <= cSenderAddressMaxLength && length >= 1 && length <= cConclusionMaxLength &&
                         !fSendTaskProc);
}

void TArchiveForm::UpdateSaveConclusionButton() {
  SaveConclusionButton->setEnabled(fConclusionRecording &&
                                   BoxText(QString::fromStdU16String(fConclusionRecording->Conclusion())) !=
                                       ConclusionMemo->toPlainText());
}

void TArchiveForm::ConclusionMemoChange() {
  UpdateSaveConclusionButton();
  UpdateSendButton();
  if (!fConclusionRecording || !fConclusionItem || fSendTaskProc) return;
  const QString address = ConclusionSenderAddress();
  if (address.isEmpty()) return;
  const TID record = fConclusionItem->RecordId;
  const std::uint64_t recordNo = fConclusionItem->RecordNo;
  const QString text = ConclusionMemo->toPlainText();
  const QString draft =
      text.isEmpty() ? QString() : CreateConclusionMessage(recordNo, {}, {}, text, QDateTime::currentDateTime());
  ++fUpdateTaskProc;
  fMessageWrites->Add([this, shared = fConclusionShared, record, recordNo, draft, address] {
    bool listChanged = false;
    try {
      listChanged = draft.isEmpty() ? TArchiveClientDB::DeleteMessage(record)
                                    : TArchiveClientDB::UpdateMessage(record, recordNo, {}, draft, {}, address, true);
    } catch (const std::exception& e) {
      DebugMsg(std::string("Draft not saved: ") + e.what());
    }
    shared->InvokeAndWait([this, listChanged] {
      --fUpdateTaskProc;
      if (listChanged) FillTable();
      UpdateSendButton();
    });
  });
}

void TArchiveForm::ConslusionsMemoKeyPress(const QString& aText) {
  if (!ConclusionMemo->isEnabled()) return;
  ConclusionMemo->setFocus();
  QTextCursor cursor = ConclusionMemo->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(aText);
  ConclusionMemo->setTextCursor(cursor);
}

void TArchiveForm::SaveConclusion() {
  if (!fConclusionRecording) return;
  try {
    fConclusionRecording->SetConclusion(StoredText(ConclusionMemo->toPlainText()).toStdU16String());
  } catch (const std::exception& e) {
    const std::string file = fConclusionItem ? fConclusionItem->FileName.toStdString() : std::string();
    fConclusionNotice(Text(20), QString::fromStdString(NamingFile(file, e.what())));
  }
  UpdateSaveConclusionButton();
}

void TArchiveForm::SaveConclusionButtonClick() {
  SaveConclusion();
  ConclusionMemoChange();
}

void TArchiveForm::SendButtonClick() {
  SaveConclusion();
  const QString text = ConclusionMemo->toPlainText();
  if (!fConclusionRecording || !fConclusionItem || text.isEmpty() || text.size() > cConclusionMaxLength ||
      fSendTaskProc)
    return;
  const QString address = ConclusionSenderAddress();
  if (address.isEmpty() || address.size() > cSenderAddressMaxLength) return;
  TSendJob job;
  job.rRecordId = fConclusionItem->RecordId;
  job.rRecordNo = fConclusionItem->RecordNo;
  job.rAddress = address;
  // The number follows the message files and the messages the database knows as sent, so a
  // message whose file could not be written keeps its number.
  int highestSent = 0;
  try {
    for (const TMessageRec& row : TArchiveClientDB::GetMessages(job.rRecordId))
      if (!row.Draft) highestSent = std::max(highestSent, row.MessageNo.toInt());
  } catch (const std::exception& e) {
    fConclusionNotice(Text(20), Text(34) + QStringLiteral(" (") + QString::fromUtf8(e.what()) + u')');
    return;
  }
  const int msgNo = NextMessageNo(fConclusionItem->FileName, highestSent);
  job.rMsgNo = QString::number(msgNo);
  job.rMsgFileName = MessageFileName(fConclusionItem->FileName, msgNo);
  job.rMessage = CreateConclusionMessage(job.rRecordNo, job.rMsgNo, QFileInfo(job.rMsgFileName).fileName(), text,
                                         QDateTime::currentDateTime());
  ConclusionMemo->setEnabled(false);
  fSendTaskProc = true;
  UpdateSendButton();
  fMessageWrites->Add([this, shared = fConclusionShared, job] {
    const TSendOutcome outcome = RunSend(job, shared->rStop.get_token());
    shared->InvokeAndWait([this, job, outcome] { SendDone(outcome, job); });
  });
}

bool TArchiveForm::NotifyUser(const QString& aAddress, const QString& aMessage, std::stop_token aStop,
                              QString& aError) {
  std::string error;
  try {
    const bool sent =
        SendPushMessage(aAddress.toStdString(), nlohmann::json::parse(aMessage.toStdString()), error, std::move(aStop));
    aError = QString::fromStdString(error);
    return sent;
  } catch (const std::exception& e) {
    DebugMsg(std::string("Push failed: ") + e.what());
    aError.clear();
    return false;
  }
}

TArchiveForm::TSendOutcome TArchiveForm::RunSend(const TSendJob& aJob, std::stop_token aStop) {
  // The message's row: the record's draft before the push, a sent message after it.
  const auto store = [&aJob](bool aDraft, const char* aFailure) {
    try {
      TArchiveClientDB::UpdateMessage(aJob.rRecordId, aJob.rRecordNo, aJob.rMsgNo, aJob.rMessage, {}, aJob.rAddress,
                                      aDraft);
      return true;
    } catch (const std::exception& e) {
      DebugMsg(std::string(aFailure) + e.what());
      return false;
    }
  };
  TSendOutcome outcome;
  if (!store(true, "Message not stored before its send: ")) return outcome;
  outcome.rSent = NotifyUser(aJob.rAddress, aJob.rMessage, std::move(aStop), outcome.rError);
  // Not sent: the row stays the record's draft with its number. Sent: the row becomes a sent
  // message even when its file cannot be written (the history shows it, its receipt finds it and
  // its number is not given again), here and not on the window thread, so that it is stored
  // also when the window has gone meanwhile.
  if (!outcome.rSent) return outcome;
  try {
    WriteTextFile(aJob.rMsgFileName, aJob.rMessage);
  } catch (const std::exception& e) {
    outcome.rWriteError = QString::fromUtf8(e.what());
    DebugMsg(std::string("Message file not written: ") + e.what());
  }
  store(false, "Sent message not stored: ");
  return outcome;
}

void TArchiveForm::SendDone(const TSendOutcome& aOutcome, const TSendJob& aJob) {
  fSendTaskProc = false;
  ConclusionMemo->setEnabled(true);
  UpdateSendButton();
  if (!aOutcome.rSent) {
    // The box keeps the text.
    const QString& error = aOutcome.rError;
    fConclusionNotice(Text(20), error.isEmpty() ? Text(34) : Text(34) + QStringLiteral(" (") + error + u')');
    return;
  }
  if (fConclusionItem && fConclusionItem->RecordId == aJob.rRecordId) ShowMessageHistory();
  FillTable();
  if (!aOutcome.rWriteError.isEmpty()) fConclusionNotice(Text(20), aOutcome.rWriteError);
}

void TArchiveForm::NotifyNewRec() {
  if (fNewRecNotifyTaskProc) return;
  fNewRecNotifyTaskProc = true;
  fNoticeTasks->Add([this, shared = fConclusionShared] {
    try {
      std::vector<TNotifyRecord> records;
      for (const TRecord& r : TArchiveClientDB::GetNotNotifiedRecord())
        records.push_back({QString::number(r.RecN), r.SenderAddress});
      const std::stop_token stop = shared->rStop.get_token();
      RunNewRecordsNotice(
          records,
          [&stop](const QString& aAddress, const QStringList& aRecordNos) {
            std::string error;
            return SendPushMessage(aAddress.toStdString(), nlohmann::json::parse(NewRecordsMessage(aRecordNos)), error,
                                   stop);
          },
          [](const QString& aRecordNo) { TArchiveClientDB::SetRecordNotified(aRecordNo); }, shared->rNoticeBackOff,
          QDateTime::currentDateTime(), cNoticeRetryAfterSeconds);
    } catch (const std::exception& e) {
      DebugMsg(std::string("Error NotifyReceivedNewFile ") + e.what());
    }
    shared->InvokeAndWait([this] { fNewRecNotifyTaskProc = false; });
  });
}

}  // namespace vl
