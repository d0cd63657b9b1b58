#pragma once
// A temporary registry folder for one test: VELSTRAND_REGISTRY_DIR points at it while the
// object lives.

#include <stdlib.h>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace vltest {

class TTempRegistry {
 public:
  TTempRegistry() {
    fDir = fBase.Path() / "registry";  // not created: the store creates it on the first write
    const char* old = std::getenv("VELSTRAND_REGISTRY_DIR");
    fHadOld = old != nullptr;
    if (old) fOld = old;
    ::setenv("VELSTRAND_REGISTRY_DIR", fDir.c_str(), 1);
  }
  ~TTempRegistry() {
    if (fHadOld)
      ::setenv("VELSTRAND_REGISTRY_DIR", fOld.c_str(), 1);
    else
      ::unsetenv("VELSTRAND_REGISTRY_DIR");
  }
  const std::filesystem::path& Dir() const { return fDir; }
  const std::filesystem::path& Base() const { return fBase.Path(); }
  std::filesystem::path UserFile() const { return fDir / "HKCU.reg"; }
  std::filesystem::path MachineFile() const { return fDir / "HKLM.reg"; }

 private:
  vl::test::TTempDir fBase{"reg"};
  std::filesystem::path fDir;
  std::string fOld;
  bool fHadOld = false;
};

}  // namespace vltest
