// vltool sync --target FOLDER [--data DIR] [--patient NAME]: one synchronisation with the recorder
// the USB binding finds, as the station runs it: every study is saved into FOLDER under its record
// id before the recorder is emptied; then, however the run ended, FOLDER is scanned into the
// archive database of the data folder DIR (default: the station's), as the station rescans after
// every synchronisation (so what an earlier, cut-off run saved is taken in too). --patient answers
// the question for studies that name no patient; without it that question is cancelled (those
// downloads are deleted, and the recorder keeps its files). Prints the progress, the saved files
// and "end CODE COUNT"; exits 1 unless the run ended with code 0.

#include <cstdio>
#include <stdexcept>
#include <string>

#include <QDir>

#include "foundation/UiQueue.h"
#include "foundation/platform/SpecialFolders.h"
#include "recordings/link/DeviceSync.h"
#include "recordings/link/LibUsbPortDiscovery.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/UpdateInvList.h"
#include "tools/vltool/Command.h"

namespace vltool {
namespace {

using namespace vl;
using vl::link::TDeviceSyncer;
using vl::link::TSyncProgressMode;

const char* SyncModeText(TSyncProgressMode aMode) {
  switch (aMode) {
    case TSyncProgressMode::pmConnecting: return "connecting";
    case TSyncProgressMode::pmUpdateInvList: return "listing";
    case TSyncProgressMode::pmLoad: return "loading";
  }
  return "?";
}

// The station's rescan after a synchronisation: the folder's new recordings join the archive.
void ImportFolder(const QString& aData, const std::string& aFolder) {
  if (!QDir().mkpath(aData)) throw std::runtime_error("cannot create the data folder " + aData.toStdString());
  OpenArchiveDatabase(aData);
  struct TCloser {
    ~TCloser() { CloseArchiveDatabase(); }
  } closer;
  TManualUiQueue queue;
  bool ended = false;
  {
    TUpdateInvListThread scan(queue, QStringList{QString::fromStdString(aFolder)}, aData, QString());
    scan.SetOnEnd([&](TUpdateInvListThread*) { ended = true; });
    scan.Start();
    while (!ended) {
      queue.WaitForPending(1);
      queue.PumpPending();
    }
  }
  std::printf("archive: %zu records\n", TArchiveClientDB::RetrieveAll<TRecord>().size());
}

int Sync(const Args& aArgs) {
  const TOptions o(aArgs, {"--data", "--target", "--patient"}, {});
  if (!o.Positional().empty()) throw EUsageError("unexpected argument '" + o.Positional()[0] + "'");
  const std::string target = o.Text("--target");
  if (target.empty()) throw EUsageError(UsageText("sync"));
  QString data = QString::fromStdString(o.Text("--data"));
  if (o.Has("--data") && data.isEmpty()) throw EUsageError("--data: empty folder name");
  if (data.isEmpty()) data = GetRoamingUserAppDataPath(true);
  if (data.isEmpty()) throw std::runtime_error("no data folder: pass --data DIR");
  if (!data.endsWith(u'/')) data += u'/';

  TManualUiQueue queue;
  TDeviceSyncer syncer(target, std::make_unique<vl::link::TLibUsbPortDiscovery>(queue), queue);
  int lastPercent = -1;
  std::int32_t code = -1, count = 0;
  syncer.SetOnProcessUpdate([&](TDeviceSyncer*, TSyncProgressMode aMode, std::int32_t aValue) {
    if (aMode == TSyncProgressMode::pmLoad && aValue == lastPercent) return;
    lastPercent = aValue;
    std::printf("%s %d\n", SyncModeText(aMode), aValue);
    std::fflush(stdout);
  });
  syncer.SetOnNeedPatientInfo([&](TDeviceSyncer* aSender) {
    TPatInfoRec patient;
    patient.Name = QString::fromStdString(o.Text("--patient")).toStdU16String();
    std::printf("patient: %s\n", patient.Name.empty() ? "(none: cancelled)" : o.Text("--patient").c_str());
    aSender->SetPatientInfo(patient);
  });
  syncer.SetOnEnd([&](TDeviceSyncer*, std::int32_t aCode, std::int32_t aCount) {
    code = aCode;
    count = aCount;
  });
  syncer.Sync();
  // Every step of a run hands this thread a call, the last one its end.
  while (code < 0) {
    queue.WaitForPending(1);
    queue.PumpPending();
  }
  for (const auto& f : syncer.SavedFiles()) std::printf("saved %s\n", f.c_str());
  std::printf("end %d %d\n", code, count);
  std::fflush(stdout);
  if (QDir(QString::fromStdString(syncer.Path())).exists()) ImportFolder(data, syncer.Path());
  const std::string why = syncer.LastMessage();
  const std::string because = why.empty() ? std::string() : ": " + why;
  switch (code) {
    case vl::link::cSyncDone: return 0;
    case vl::link::cSyncNoRecorder: throw std::runtime_error(why.empty() ? "No recorder found" : why);
    case vl::link::cSyncCancelled: throw std::runtime_error("cancelled; the recorder keeps its files");
    case vl::link::cSyncNoStudies: throw std::runtime_error("no studies on the recorder");
    case vl::link::cSyncNotEmptied:
      throw std::runtime_error("every study was saved, but the recorder keeps its files" + because);
    default: throw std::runtime_error("not all studies saved; the recorder keeps its files" + because);
  }
}

VlCommand gSync("sync", Sync);

}  // namespace
}  // namespace vltool
