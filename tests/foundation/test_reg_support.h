#pragma once
// A temporary registry folder for one test: VELSTRAND_REGISTRY_DIR points at it while the
// object lives.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace vltest {

class TTempRegistry {
 public:
  TTempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vlreg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    fBase = pattern;
    fDir = fBase / "registry";  // not created: the store creates it on the first write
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
    std::error_code ec;
    std::filesystem::remove_all(fBase, ec);
  }
  const std::filesystem::path& Dir() const { return fDir; }
  const std::filesystem::path& Base() const { return fBase; }
  std::filesystem::path UserFile() const { return fDir / "HKCU.reg"; }
  std::filesystem::path MachineFile() const { return fDir / "HKLM.reg"; }

 private:
  std::filesystem::path fBase, fDir;
  std::string fOld;
  bool fHadOld = false;
};

}  // namespace vltest
