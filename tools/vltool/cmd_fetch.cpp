// vltool fetch --home DIR --account N [--script-dir DIR]
//     runs one fetching pass of the N-th stored account (as `accounts list` numbers them) through
//     the fetcher's embedded worker and prints the script's log as it comes. The deployment
//     settings (sender address, CA file, OAuth endpoints) are read from the fetcher's key as the
//     fetcher reads them. The script folder defaults to VLFetcher/python beside this tool. Exits
//     1 when the account cannot start or the pass fails.

#if __has_include(<QString>)

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fetcher/FetcherWorker.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

class TPrintingView : public IFetcherView {
 public:
  explicit TPrintingView(const TFetcherWorker& aWorker) : fWorker(aWorker) {}
  void ShowState(TFetcherState) override {}
  void LogChanged() override {
    if (!fWorker.LogLines().empty()) std::printf("%s\n", fWorker.LogLines().back().c_str());
    std::fflush(stdout);
  }
  void ShowError(const std::string&) override {}
  void ShowAccountName(const std::string& aName) override { std::printf("account name: %s\n", aName.c_str()); }
  void OpenInBrowser(const std::string&) override {}

 private:
  const TFetcherWorker& fWorker;
};

std::string ToolFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

int Fetch(const vltool::Args& aArgs) {
  const vltool::TOptions options(aArgs, {"--home", "--account", "--script-dir"}, {});
  const std::string home = options.Text("--home");
  if (home.empty()) throw vltool::EUsageError("fetch needs --home DIR");
  if (!std::filesystem::is_directory(home)) throw std::runtime_error("--home: no folder " + home);
  const int index = static_cast<int>(options.WholeNumber("--account", 1, 1, 99999)) - 1;
  const std::string scriptDir = options.Text("--script-dir", ToolFolder() + "/VLFetcher/python");

  TFetchSettingsList accounts;
  accounts.LoadFromRegistry();
  if (index >= accounts.GetCount()) throw std::runtime_error("no account " + std::to_string(index + 1));
  const TFetcherDeployment deployment = LoadFetcherDeployment();
  std::string why;
  if (!FetchArgsFor(accounts.GetItem(index), index, deployment, &why))
    throw std::runtime_error("account " + std::to_string(index + 1) + " does not start: " + why);

  TManualUiQueue queue;
  TFetcherWorker worker(queue, home, scriptDir, [&] { queue.PumpPending(); });
  TPrintingView view(worker);
  worker.SetView(&view);
  worker.SetDeployment(deployment);
  if (!worker.StartFetcher(index, 0.0)) throw std::runtime_error("the fetching script did not start");
  while (worker.Running()) {
    if (queue.PumpPending() == 0) ::usleep(2000);
  }
  worker.SetView(nullptr);
  if (!worker.LastError().empty()) throw std::runtime_error(worker.LastError());
  return 0;
}

const vltool::VlCommand cFetch("fetch", Fetch);

}  // namespace

#endif
