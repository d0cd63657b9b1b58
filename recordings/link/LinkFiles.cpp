#include "recordings/link/LinkFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace vl::link {

bool RenameNoReplace(const std::string& aFrom, const std::string& aTo, int& aErr) {
  if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return true;
  aErr = errno;
  if (aErr != EINVAL && aErr != ENOSYS) return false;
  if (::link(aFrom.c_str(), aTo.c_str()) != 0) {
    aErr = errno;
    return false;
  }
  ::unlink(aFrom.c_str());
  return true;
}

}  // namespace vl::link
