// vltool update-check: one online update check as the station runs it, printing each stage.
//   update-check --base URL --ca FILE --pubkey FILE --current V --setup-dir DIR [--yes] [--timeout S]
// Without --yes a newer version is only reported; with it the installer is downloaded, its
// signature checked against --pubkey and started through the setup script beside this tool.
// Exit 0 when the check (and a download asked for) succeeded, 1 with the error otherwise.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "station/online/OnlineUpdate.h"
#include "tools/vltool/Command.h"

namespace {

int UpdateCheck(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--base", "--ca", "--pubkey", "--current", "--setup-dir", "--timeout"}, {"--yes"});
  if (!o.Positional().empty()) throw vltool::EUsageError(vltool::UsageText("update-check"));
  for (const char* required : {"--base", "--pubkey", "--current", "--setup-dir"})
    if (!o.Has(required)) throw vltool::EUsageError(std::string(required) + " is required");
  vl::TUpdateSettings settings;
  settings.rBaseUrl = o.Text("--base");
  settings.rCaFile = o.Text("--ca");
  settings.rPublicKeyFile = o.Text("--pubkey");
  settings.rTimeoutSeconds = static_cast<long>(o.WholeNumber("--timeout", 30, 1, 3600));
  settings.rSetupScript =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / vl::cSetupScriptName).string();
  const bool yes = o.Has("--yes");
  std::string failure;
  int lastPercent = -1;
  vl::TOnlineUpdate::Run(
      settings, o.Text("--current"), o.Text("--setup-dir"),
      [&](int aStage, int aResult, const std::string& aMessage, const std::string& aVersion) {
        switch (aStage) {
          case 0:
            std::printf("stage 0: result %d%s%s\n", aResult, aVersion.empty() ? "" : ", version ", aVersion.c_str());
            if (aResult < 0) failure = aMessage;
            return yes;
          case 1:
            std::printf("stage 1: downloading\n");
            return true;
          default:
            std::printf("stage 2: result %d\n", aResult);
            if (aResult == 0 && failure.empty()) failure = aMessage;
            return true;
        }
      },
      [&](int aPercent, bool aEnd) {
        if (!aEnd && aPercent != lastPercent) std::printf("progress %d%%\n", aPercent);
        if (aEnd) std::printf("progress end\n");
        lastPercent = aPercent;
        std::fflush(stdout);
        return true;
      });
  if (!failure.empty()) throw std::runtime_error(failure);
  return 0;
}

vltool::VlCommand gUpdateCheck("update-check", UpdateCheck);

}  // namespace
