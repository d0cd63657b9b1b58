#pragma once
// A fresh user for a station test: private temporary folders for the data home, the registry and
// the runtime folder, set in the environment for the test's life, and a desktop that records.

#include <stdlib.h>
#include <sys/stat.h>

#include <QString>

#include <string>

#include "foundation/platform/DesktopServices.h"
#include "support/TempDir.h"

namespace vl::test {

class TStationTestEnv {
 public:
  TStationTestEnv() {
    fRuntime = fHome.File("runtime");
    ::mkdir(fRuntime.c_str(), 0700);
    ::setenv("HOME", fHome.Str().c_str(), 1);
    ::setenv("XDG_DATA_HOME", fHome.File("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", fHome.File("config").c_str(), 1);
    ::setenv("VELSTRAND_REGISTRY_DIR", fHome.File("registry").c_str(), 1);
    ::setenv("VELSTRAND_RUNTIME_DIR", fRuntime.c_str(), 1);
  }
  ~TStationTestEnv() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "VELSTRAND_REGISTRY_DIR", "VELSTRAND_RUNTIME_DIR"})
      ::unsetenv(name);
  }
  TStationTestEnv(const TStationTestEnv&) = delete;
  TStationTestEnv& operator=(const TStationTestEnv&) = delete;

  // The station's data folder (ending with '/').
  QString DataFolder() const { return QString::fromStdString(fHome.File("data")) + "/Velstrand/"; }
  const TTempDir& Home() const { return fHome; }

  TDesktopRecorder fDesktop;

 private:
  TTempDir fHome{"station"};
  std::string fRuntime;
  TDesktopScope fScope{fDesktop};
};

}  // namespace vl::test
