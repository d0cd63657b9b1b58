// vltool sync --target FOLDER [--data DIR] [--patient NAME]: one synchronisation with the recorder
// the USB binding finds, as the station runs it: every study is saved into FOLDER under its record
// id before the recorder is emptied; then FOLDER is scanned into the archive database of the data
// folder DIR (default: the station's). --patient answers the question for studies that name no
// patient; without it that question is cancelled (those downloads are deleted, and the recorder
// keeps its files). Prints the progress, the saved files and "end CODE COUNT"; exits 1 unless the
// run ended with code 0.

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <QDir>

#include "foundation/UiQueue.h"
#include "foundation/platform/SpecialFolders.h"
#include "recordings/link/UsbRecorderConnector.h"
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
  auto connector = vl::link::MakeUsbRecorderConnector(queue);
  TDeviceSyncer syncer(target, *connector, queue);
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
  while (code < 0) {
    queue.PumpPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (const auto& f : syncer.SavedFiles()) std::printf("saved %s\n", f.c_str());
  std::printf("end %d %d\n", code, count);
  if (!syncer.SavedFiles().empty()) ImportFolder(data, syncer.Path());
  if (code != vl::link::cSyncDone) {
    const std::string why = syncer.LastMessage();
    throw std::runtime_error(code == vl::link::cSyncCancelled ? "cancelled; the recorder keeps its files"
                             : code == vl::link::cSyncNoStudies ? "no studies on the recorder"
                             : code == vl::link::cSyncNotAllSaved ? "not all studies saved; the recorder keeps its files" +
                                                                        (why.empty() ? "" : ": " + why)
                                                                  : why);
  }
  return 0;
}

VlCommand gSync("sync", Sync);

}  // namespace
}  // namespace vltool
