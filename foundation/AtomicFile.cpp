#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vl {
namespace {

std::string Reason(const char* aWhat, const std::string& aFile, int aErr) {
  return std::string(aWhat) + " " + aFile + ": " + std::strerror(aErr);
}

std::string FolderOf(const std::string& aFileName) {
  const std::size_t slash = aFileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : aFileName.substr(0, slash);
}

}  // namespace

void WriteFileAtomically(const std::string& aFileName, std::string_view aData, int aMode) {
  static std::atomic<unsigned> counter{0};
  // A writer that died before its rename leaves its temporary file behind, and a later process
  // may get the same id: a name that is taken is skipped, never reused.
  std::string tmp;
  int fd = -1;
  for (;;) {
    tmp = aFileName + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aMode >= 0 ? aMode : 0644);
    if (fd >= 0) break;
    if (errno != EEXIST) throw EAtomicWriteError(Reason("cannot create", tmp, errno));
  }

  auto fail = [&](const char* aWhat, int aErr, bool aOpen) {
    if (aOpen) ::close(fd);
    ::unlink(tmp.c_str());
    throw EAtomicWriteError(Reason(aWhat, aFileName, aErr));
  };

  struct stat st {};
  if (aMode >= 0) {
    if (::fchmod(fd, static_cast<mode_t>(aMode)) != 0) fail("cannot set the mode of", errno, true);
  } else if (::stat(aFileName.c_str(), &st) == 0) {
    if (::fchmod(fd, st.st_mode & 07777) != 0) fail("cannot set the mode of", errno, true);
  }
  std::size_t done = 0;
  while (done < aData.size()) {
    const ssize_t n = ::write(fd, aData.data() + done, aData.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno, true);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("cannot flush", errno, true);
  if (::close(fd) != 0) fail("cannot close", errno, false);
  if (::rename(tmp.c_str(), aFileName.c_str()) != 0) fail("cannot replace", errno, false);

  // Make the rename itself durable.
  const int dfd = ::open(FolderOf(aFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace vl
