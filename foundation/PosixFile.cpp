#include "foundation/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vl {

TFd& TFd::operator=(TFd&& aOther) noexcept {
  if (this != &aOther) Reset(aOther.Release());
  return *this;
}

int TFd::Release() {
  const int fd = fFd;
  fFd = -1;
  return fd;
}

void TFd::Reset(int aFd) {
  if (fFd >= 0 && fFd != aFd) ::close(fFd);
  fFd = aFd;
}

std::string ErrnoText(const std::string& aWhat, const std::string& aPath, int aErr) {
  return aWhat + " " + aPath + ": " + std::strerror(aErr);
}

std::string FolderOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : aPath.substr(0, slash);
}

std::string BaseNameOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

TFd OpenRegularFile(const std::string& aPath, int aFlags, std::string& aError, int* aErrno, int aMode) {
  auto fail = [&](int aErr, std::string aText) {
    if (aErrno) *aErrno = aErr;
    aError = std::move(aText);
    return TFd();
  };
  // O_NONBLOCK keeps a FIFO or a device from holding the open; regular files ignore it.
  TFd fd(::open(aPath.c_str(), aFlags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, aMode));
  if (!fd.Valid()) return fail(errno, ErrnoText("cannot open", aPath, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return fail(errno, ErrnoText("cannot examine", aPath, errno));
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, "not a regular file: " + aPath);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  if (aErrno) *aErrno = 0;
  aError.clear();
  return fd;
}

TReadFileResult ReadWholeFile(const std::string& aPath, std::string& aData, std::string& aError,
                              std::size_t aMaxSize) {
  int err = 0;
  TFd fd = OpenRegularFile(aPath, O_RDONLY, aError, &err);
  if (!fd.Valid()) {
    if (err == ENOENT) {
      aError.clear();
      return TReadFileResult::rfMissing;
    }
    return TReadFileResult::rfUnreadable;
  }
  aData.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      aError = ErrnoText("cannot read", aPath, errno);
      return TReadFileResult::rfUnreadable;
    }
    if (n == 0) break;
    if (aData.size() + static_cast<std::size_t>(n) > aMaxSize) {
      aError = "file larger than " + std::to_string(aMaxSize) + " bytes: " + aPath;
      aData.clear();
      return TReadFileResult::rfUnreadable;
    }
    aData.append(buf, static_cast<std::size_t>(n));
  }
  return TReadFileResult::rfOk;
}

}  // namespace vl
