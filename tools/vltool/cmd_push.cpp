// vltool push: one key lookup and send to a push service, as the station does it.
//   push --endpoint URL --key-file FILE --sender NUMBER --to ADDRESS --data JSON [--ca FILE] [--timeout S]
// The server key is read from a file (never from the command line, where other users see it).
// Prints "sent" and exits 0 when the service accepted the message; the service's error or the
// failure otherwise, with exit status 1.

#include <cstdio>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/PosixFile.h"
#include "station/online/PushMessaging.h"
#include "tools/vltool/Command.h"

namespace {

int Push(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--endpoint", "--key-file", "--sender", "--to", "--data", "--ca", "--timeout"}, {});
  if (!o.Positional().empty()) throw vltool::EUsageError(vltool::UsageText("push"));
  for (const char* required : {"--endpoint", "--key-file", "--sender", "--to", "--data"})
    if (!o.Has(required)) throw vltool::EUsageError(std::string(required) + " is required");
  vl::TPushSettings settings;
  settings.rEndpoint = o.Text("--endpoint");
  settings.rSenderId = o.Text("--sender");
  settings.rCaFile = o.Text("--ca");
  settings.rTimeoutSeconds = static_cast<long>(o.WholeNumber("--timeout", 30, 1, 3600));
  const std::string keyFile = o.Text("--key-file");
  std::string key, error;
  if (vl::ReadWholeFile(keyFile, key, error, 4096) != vl::TReadFileResult::rfOk)
    throw std::runtime_error("--key-file: " + (error.empty() ? "no such file: " + keyFile : error));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  settings.rServerKey = key;
  const auto data = nlohmann::json::parse(o.Text("--data"), nullptr, false);
  if (!data.is_object()) throw vltool::EUsageError("--data: not a JSON object");
  std::string serviceError;
  try {
    if (!vl::SendPushMessageWithKey(settings, o.Text("--to"), data, serviceError))
      throw std::runtime_error("the service refused: " + serviceError);
  } catch (const vl::EPushError& e) {
    throw std::runtime_error(e.what());
  }
  std::printf("sent\n");
  return 0;
}

vltool::VlCommand gPush("push", Push);

}  // namespace
