#pragma once
// A throw-away user for tests of settings: while it lives, the registry store, the config folder
// (where the password key file goes) and the runtime folder point into a fresh temporary folder,
// and no session bus is named, so the Secret Service is never asked. Restores the environment
// when it goes.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "support/TempDir.h"

namespace vl::test {

class TTempUserEnv {
 public:
  TTempUserEnv() : fDir("user") {
    Set("VELSTRAND_REGISTRY_DIR", fDir.File("registry"));
    Set("XDG_CONFIG_HOME", fDir.File("config"));
    Set("XDG_RUNTIME_DIR", fDir.Str());
    Set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  }
  ~TTempUserEnv() {
    for (const auto& [name, value] : fSaved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  TTempUserEnv(const TTempUserEnv&) = delete;
  TTempUserEnv& operator=(const TTempUserEnv&) = delete;

  const TTempDir& Dir() const { return fDir; }
  std::string RegistryFile() const { return fDir.File("registry/HKCU.reg"); }
  std::string KeyFile() const { return fDir.File("config/Velstrand/fetcher-password.key"); }

 private:
  void Set(const std::string& aName, const std::optional<std::string>& aValue) {
    const char* old = std::getenv(aName.c_str());
    fSaved.emplace(aName, old ? std::optional<std::string>(old) : std::nullopt);
    if (aValue)
      ::setenv(aName.c_str(), aValue->c_str(), 1);
    else
      ::unsetenv(aName.c_str());
  }

  TTempDir fDir;
  std::map<std::string, std::optional<std::string>> fSaved;
};

}  // namespace vl::test
