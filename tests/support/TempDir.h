#pragma once
// A fresh private folder (0700) under the system's temporary folder, removed with everything in
// it when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vl::test {

class TTempDir {
 public:
  explicit TTempDir(const std::string& aTag = "test") {
    std::string pattern = (std::filesystem::temp_directory_path() / ("vl_" + aTag + "_XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder for " + aTag);
    fPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::permissions(fPath, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(fPath, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return fPath; }
  // The folder's path, and a name inside it.
  std::string Str() const { return fPath.string(); }
  std::string File(const std::string& aName) const { return (fPath / aName).string(); }

 private:
  std::filesystem::path fPath;
};

// A file's bytes, and writing them back (for damaging a copy of a recording in a test).
inline std::string ReadBytes(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteBytes(const std::string& aPath, const std::string& aBytes) {
  std::ofstream out(aPath, std::ios::binary | std::ios::trunc);
  out.write(aBytes.data(), static_cast<std::streamsize>(aBytes.size()));
}

}  // namespace vl::test
