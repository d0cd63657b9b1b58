/*
 * Builds and recognises the hidden names of running downloads, and renames files without replacing
 * an existing one.
 */
#include "recordings/link/LinkFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace vl::link {
namespace {

constexpr std::string_view cDownloadSuffix = ".kvf.download";

}  // namespace

std::string DownloadTempName(std::string_view aStem) {
  std::string name = ".";
  name += aStem;
  name += cDownloadSuffix;
  return name;
}

bool IsNumberedDownloadName(std::string_view aName) {
  // The length test demands a stem, because an empty one would pass the digit search below.
  // ".123.kvf.download" leaves "123".
  if (aName.size() <= 1 + cDownloadSuffix.size() || aName.front() != '.' || !aName.ends_with(cDownloadSuffix))
    return false;
  const std::string_view stem = aName.substr(1, aName.size() - 1 - cDownloadSuffix.size());
  return stem.find_first_not_of("0123456789") == std::string_view::npos;
}

bool RenameNoReplace(const std::string& aFrom, const std::string& aTo, int& aErr) {
  if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  aErr = errno;
  // These two codes mean the flag or the call is unsupported; others, such as EEXIST, are final.
  if (aErr != EINVAL && aErr != ENOSYS) return false;
  if (::link(aFrom.c_str(), aTo.c_str()) != 0) {
    aErr = errno;
    return false;
  }
  ::unlink(aFrom.c_str());
  return true;
}

}  // namespace vl::link
