// vltool watch: watches folders the way the station does and prints each change as it arrives,
// until interrupted (Ctrl+C or SIGTERM).
//   watch DIR... [--subtree] [--wait-free]
// One line per handler call: "created PATH", "deleted PATH", "modified PATH", "change PATH",
// "renamed OLD -> NEW". With --wait-free a created file is also waited for until no one has it
// open, then "free PATH" is printed. Folders that cannot be watched are reported on stderr.

#include <signal.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/platform/DirMon.h"
#include "foundation/platform/FileFreeProbe.h"
#include "tools/vltool/Command.h"

namespace vltool {
namespace {

using namespace vl;

std::mutex gOutMutex;

bool Print(const std::string& aLine) {
  std::lock_guard lock(gOutMutex);
  std::fputs((aLine + "\n").c_str(), stdout);
  std::fflush(stdout);
  return true;
}

int Watch(const Args& aArgs) {
  const TOptions o(aArgs, {}, {"--subtree", "--wait-free"});
  const auto& folders = o.Positional();
  if (folders.empty()) throw EUsageError(UsageText("watch"));
  const bool waitFree = o.Has("--wait-free");

  // The monitors' threads inherit a mask that leaves the stop signals to sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::vector<std::unique_ptr<TDirMon>> monitors;
  for (const auto& folder : folders) {
    auto mon = std::make_unique<TDirMon>();
    mon->SetPath(folder);
    mon->SetWatchSubTree(o.Has("--subtree"));
    mon->SetOnChange([](TDirMon*, const std::string& f) { return Print("change " + f); });
    mon->SetOnCreated([waitFree](TDirMon* aSender, const std::string& f) {
      Print("created " + f);
      if (waitFree && WaitUntilFileFree(f, aSender->StopToken())) Print("free " + f);
      return true;
    });
    mon->SetOnDeleted([](TDirMon*, const std::string& f) { return Print("deleted " + f); });
    mon->SetOnModified([](TDirMon*, const std::string& f) { return Print("modified " + f); });
    mon->SetOnRenamed(
        [](TDirMon*, const std::string& a, const std::string& b) { return Print("renamed " + a + " -> " + b); });
    try {
      mon->SetActive(true);
    } catch (const EDirMonError& e) {
      std::fprintf(stderr, "vltool watch: %s\n", e.what());
    }
    if (mon->Active()) {
      Print("watching " + mon->Path());
    } else {
      std::fprintf(stderr, "vltool watch: not watching %s\n", mon->Path().c_str());
    }
    monitors.push_back(std::move(mon));
  }
  bool any = false;
  for (const auto& m : monitors) any = any || m->Active();
  if (!any) throw std::runtime_error("no folder could be watched");

  int signal = 0;
  sigwait(&stopSignals, &signal);
  monitors.clear();  // stops every monitor and joins its thread
  return 0;
}

VlCommand gWatch("watch", Watch);

}  // namespace
}  // namespace vltool
