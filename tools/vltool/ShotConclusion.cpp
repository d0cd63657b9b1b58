// The main window's conclusion page for vltool shot: a throw-away archive with one record whose
// history holds a delivered and a sent message, and a draft in the box.

#include <QDateTime>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>
#include <string>

#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/online/ConclusionMessage.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {
namespace {
// The open recording, closed with the window (before the recording library goes at exit).
struct TRecordingHolder : QObject {
  TRecordingHolder(QObject* aParent, std::unique_ptr<vl::TKvfLibSignal> aRecording)
      : QObject(aParent), Recording(std::move(aRecording)) {}
  // The holder is the only owner; the form gets just a raw pointer through LoadConclusion.
  std::unique_ptr<vl::TKvfLibSignal> Recording;
};
}  // namespace

// Builds the data first and the form last, and hands the form to the caller, whose unique_ptr
// deletes it through QWidget.
std::unique_ptr<QWidget> ShotConclusionPage() {
  using namespace vl;
  // QTemporaryDir deletes its folder when destroyed. Being static, it outlasts this call, so the
  // files stay in place while the returned window still has the recording open.
  static QTemporaryDir dir;
  const std::string path = dir.filePath(QStringLiteral("bip3_1.kvf")).toStdString();
  TGenOptions o;
  o.Seconds = 10;
  GenerateRecording(o, path);
  OpenArchiveDatabase(dir.path());
  TRecord r;
  r.FileName = QString::fromStdString(path);
  r.RecN = 4242;
  r.SenderAddress = QStringLiteral("+380501234567");
  TArchiveClientDB::Add(r);
  const QDateTime sent(QDate(2026, 3, 4), QTime(10, 5, 6));
  TArchiveClientDB::UpdateMessage(r.ID, r.RecN, "1",
                                  CreateConclusionMessage(r.RecN, "1", "bip3_1.msg1",
                                                          QString::fromUtf8("Синусовий ритм, ЧСС 72/хв.\nПаузи відсутні."), sent),
                                  {}, r.SenderAddress, false);
  // Only message "1" gets a receipt time, so message "2" stays in the history as sent but not
  // delivered.
  TArchiveClientDB::UpdateMessageReceived(r.RecN, "1", QDateTime::currentDateTime());
  TArchiveClientDB::UpdateMessage(r.ID, r.RecN, "2",
                                  CreateConclusionMessage(r.RecN, "2", "bip3_1.msg2", "Repeat the recording in a week.", sent),
                                  {}, r.SenderAddress, false);
  // The draft differs from the two sent messages by its empty message id and file name and by the
  // final true.
  TArchiveClientDB::UpdateMessage(r.ID, r.RecN, {},
                                  CreateConclusionMessage(r.RecN, {}, {}, QString::fromUtf8("Чернетка висновку"), sent),
                                  {}, r.SenderAddress, true);
  auto f = std::make_unique<TArchiveForm>();
  // As a child of the form, the holder is deleted in the QObject base destructor, after the form's
  // own destructor has run, so the recording is still open during the latter.
  auto* holder = new TRecordingHolder(
      f.get(), std::make_unique<TKvfLibSignal>(QString::fromStdString(path).toStdU16String()));
  f->SetViewMode(vmStation);
  f->resize(1180, 720);
  TFileItem item;
  item.FileName = r.FileName;
  item.RecordNo = r.RecN;
  item.RecordId = static_cast<std::uint32_t>(r.ID);
  f->LoadConclusion(&item, holder->Recording.get());
  f->InfoPageControl->setCurrentIndex(1);
  return f;
}

}  // namespace vltool
