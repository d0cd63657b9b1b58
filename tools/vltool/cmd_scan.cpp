// vltool scan: one run of the station's folder scan over the archive database of a data folder.
//   scan [--data DIR] [--program DIR] FOLDER...
// Prints each progress and end event as the window thread would receive it: "start 0",
// "progress N", "end 0" (once for the recordings, once for the receipts), then "finished" and the
// number of Record rows. --program names the folder whose Example/sample_rec.kvf joins the scan
// (default: the folder of vltool itself, where the build puts the sample recording).

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "foundation/UiQueue.h"
#include "foundation/platform/SpecialFolders.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/UpdateInvList.h"
#include "tools/vltool/Command.h"

namespace vltool {
namespace {

using namespace vl;

const char* ModeText(TUpdateInvListThread::TProgressEventMode aMode) {
  switch (aMode) {
    case TUpdateInvListThread::TProgressEventMode::pmStart: return "start";
    case TUpdateInvListThread::TProgressEventMode::pmProgress: return "progress";
    case TUpdateInvListThread::TProgressEventMode::pmEnd: return "end";
  }
  return "?";
}

int Scan(const Args& aArgs) {
  const TOptions o(aArgs, {"--data", "--program"}, {});
  if (o.Positional().empty()) throw EUsageError(UsageText("scan"));
  QString data = QString::fromStdString(o.Text("--data"));
  if (o.Has("--data") && data.isEmpty()) throw EUsageError("--data: empty folder name");
  if (data.isEmpty()) data = GetRoamingUserAppDataPath(true);
  if (data.isEmpty()) throw std::runtime_error("no data folder: pass --data DIR");
  if (!data.endsWith(u'/')) data += u'/';
  std::string program = o.Text("--program");
  if (!o.Has("--program")) program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();

  QStringList folders;
  for (const auto& f : o.Positional()) folders.push_back(QString::fromStdString(f));

  OpenArchiveDatabase(data);
  struct TCloser {
    ~TCloser() { CloseArchiveDatabase(); }
  } closer;

  TManualUiQueue queue;
  bool ended = false;
  {
    TUpdateInvListThread scan(queue, folders, data,
                              TUpdateInvListThread::SampleRecordingPath(QString::fromStdString(program)));
    scan.SetOnProgress([](TUpdateInvListThread*, TUpdateInvListThread::TProgressEventMode aMode, int aValue, bool&) {
      std::printf("%s %d\n", ModeText(aMode), aValue);
      std::fflush(stdout);
    });
    scan.SetOnEnd([&](TUpdateInvListThread*) { ended = true; });
    scan.Start();
    while (!ended) {
      queue.WaitForPending(1);
      queue.PumpPending();
    }
  }
  std::printf("finished: %zu records\n", TArchiveClientDB::RetrieveAll<TRecord>().size());
  return 0;
}

VlCommand gScan("scan", Scan);

}  // namespace
}  // namespace vltool
