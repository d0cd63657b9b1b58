// The main window's synchronisation with a recorder: every study of the connected recorder is
// saved into the first folder of the archive selection (fixed at the first synchronisation),
// with the progress dialog while it runs and the patient list when a study names no patient.
// Folder events pause meanwhile; the archive is rescanned afterwards.

#include <QDir>

#include "foundation/ConstList.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"
#include "recordings/link/DeviceSync.h"
#include "recordings/link/LibUsbPortDiscovery.h"
#include "station/ArchiveFrmSync.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/GroupProg.h"
#include "station/dialogs/PatientsFrm.h"

namespace vl {


TArchiveForm::TSyncState& TArchiveForm::SyncState() {
  if (!fSync) fSync = std::make_shared<TSyncState>();
  return *fSync;
}

namespace {

// The first folder of the archive selection: the selected archive's, or the first archive's.
QString SyncTargetFolder() {
  ThvArchiveDefList& list = GlobalArchiveDefList();
  if (const ThvArchiveDefObject* selected = list.Selected()) return selected->Path();
  return list.Count() > 0 ? list.GetItem(0)->Path() : QString();
}

QString ConstQ(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

}  // namespace

void TArchiveForm::SyncDeviceActionExecute() {
  TSyncState& sync = SyncState();
  if (sync.Syncer && sync.Syncer->Running()) return;
  // The window's own pause: the files the download writes raise folder events, which start no
  // scan, refill and announcement while it runs.
  SetPauseUpdate(true);
  struct TResume {
    TArchiveForm& rForm;
    ~TResume() { rForm.SetPauseUpdate(false); }
  } resume{*this};
  const QString target = SyncTargetFolder();
  if (!sync.Syncer && target.isEmpty()) {
    MessageDEx(QStringLiteral("Path not found"), mtWarning, MsgDlgBtn(mbOK));
  } else {
    TProgForm progress(this);
    LocalizeWithGlobal(&progress);
    sync.ProgForm = &progress;
    if (!sync.Syncer) {
      if (!sync.Discovery) sync.Discovery = std::make_unique<link::TLibUsbPortDiscovery>(UiQueue());
      sync.Syncer = std::make_unique<link::TDeviceSyncer>(QDir::cleanPath(target).toStdString(),
                                                          std::move(sync.Discovery), UiQueue());
      sync.Syncer->SetOnProcessUpdate([this](link::TDeviceSyncer*, link::TSyncProgressMode aMode, std::int32_t aValue) {
        HSyncerProcessUpdate(static_cast<int>(aMode), aValue);
      });
      sync.Syncer->SetOnEnd([this](link::TDeviceSyncer*, std::int32_t aResult, std::int32_t aCount) {
        HSyncerEnd(aResult, aCount);
      });
      sync.Syncer->SetOnNeedPatientInfo([this](link::TDeviceSyncer*) { HSyncerNeedPatientInfo(); });
    }
    sync.Syncer->Sync();
    // A run without a recorder has already ended (and said so) inside Sync.
    if (sync.Syncer->Running()) progress.exec();
    sync.ProgForm = nullptr;
  }
  SetPauseUpdate(false);
  // The folder changes of the download are not announced as arrivals; the rescan takes them in.
  SuppressAnnouncement();
  // The watch is rebuilt too (the run may have created the target folder), then the archive is
  // rescanned and the list refilled, so the new studies show.
  UpdatePathList();
}

void TArchiveForm::HSyncerProcessUpdate(int aMode, int aProcess) {
  TSyncState& sync = SyncState();
  if (!sync.ProgForm) return;
  sync.ProgForm->SetStyle(static_cast<link::TSyncProgressMode>(aMode) == link::TSyncProgressMode::pmLoad
                              ? TProgForm::pbstNormal
                              : TProgForm::pbstMarquee);
  sync.ProgForm->SetProgress(aProcess);
  if (sync.ProgForm->Canceled() && sync.Syncer) sync.Syncer->Cancel();
}

void TArchiveForm::HSyncerEnd(int aResult, int aCount) {
  (void)aCount;
  TSyncState& sync = SyncState();
  if (sync.ProgForm) sync.ProgForm->CloseDialog();
  // The reason below the message, when there is one: what the user or an administrator can act on
  // (a recorder that is there but cannot be opened, a recorder that would not delete its files).
  const std::string why = sync.Syncer ? sync.Syncer->LastMessage() : std::string();
  const auto withReason = [&](int aText) {
    return why.empty() ? ConstQ(aText) : ConstQ(aText) + QStringLiteral("\n") + QString::fromStdString(why);
  };
  switch (aResult) {
    case link::cSyncNoRecorder: MessageDEx(withReason(71), mtInformation, MsgDlgBtn(mbOK)); break;
    case link::cSyncNoStudies: MessageDEx(ConstQ(74), mtInformation, MsgDlgBtn(mbOK)); break;
    case link::cSyncNotAllSaved: MessageDEx(withReason(90), mtWarning, MsgDlgBtn(mbOK)); break;
    case link::cSyncNotEmptied: MessageDEx(withReason(91), mtWarning, MsgDlgBtn(mbOK)); break;
    default: break;  // done or cancelled: the list shows what arrived
  }
}

void TArchiveForm::HSyncerNeedPatientInfo() {
  TSyncState& sync = SyncState();
  TPatInfoRec patient;
  if (sync.PickPatient) {
    patient = sync.PickPatient();
  } else {
    TPatientsForm form(this);
    LocalizeWithGlobal(&form);
    form.setWindowTitle(ConstQ(73));
    for (;;) {
      if (form.exec() == QDialog::Accepted) {
        patient = form.PatientInfo();
        break;
      }
      if (MessageDEx(ConstQ(72), mtWarning, mbYes | mbNo) == mrYes) break;
    }
  }
  if (sync.Syncer) sync.Syncer->SetPatientInfo(patient);
}

}  // namespace vl
