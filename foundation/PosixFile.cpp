/*
 * Helpers over POSIX calls that report failure through return values and error texts. TFd holds
 * one descriptor and passes it on by move. OpenRegularFile opens and checks a file, and
 * ReadWholeFile reads through it up to a size limit. A separate group of functions splits paths
 * and tells whether an input and an output are the same file, so that a caller can refuse before
 * writing.
 */
#include "foundation/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
  // Resetting to the descriptor already held must not close it, or fFd would keep a closed number.
  if (fFd >= 0 && fFd != aFd) ::close(fFd);
  fFd = aFd;
}

std::string ErrnoText(const std::string& aWhat, const std::string& aPath, int aErr) {
  return aWhat + " " + aPath + ": " + std::strerror(aErr);
}

std::string FolderOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : aPath.substr(0, slash);
}

std::string BaseNameOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

std::size_t MaxNameBytes(const std::string& aFolder) {
  const long limit = ::pathconf(aFolder.empty() ? "." : aFolder.c_str(), _PC_NAME_MAX);
  // pathconf returns -1 both on failure and when there is no limit; 255 is used for either.
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

namespace {

// aPath with its folder resolved (symbolic links, "." and ".."), the last part as given; the
// path itself when the folder cannot be resolved.
std::string ResolvedPath(const std::string& aPath) {
  // Succeeds only for a path that exists. For an output not yet created, the folder is resolved
  // instead and the last part appended.
  char* whole = ::realpath(aPath.c_str(), nullptr);
  if (whole) {
    std::string out(whole);
    std::free(whole);
    return out;
  }
  char* folder = ::realpath(FolderOf(aPath).c_str(), nullptr);
  if (!folder) return aPath;
  std::string out(folder);
  std::free(folder);
  return (out == "/" ? out : out + "/") + BaseNameOf(aPath);
}

}  // namespace

std::string NamingFile(const std::string& aPath, const std::string& aText) {
  if (aPath.empty() || aText.find(aPath) != std::string::npos) return aText;
  return aPath + ": " + aText;
}

bool IsSameFile(const std::string& aInput, const std::string& aOutput) {
  if (aInput.empty() || aOutput.empty()) return false;
  struct stat in {
  }, out{};
  const bool inExists = ::stat(aInput.c_str(), &in) == 0;
  const bool outExists = ::stat(aOutput.c_str(), &out) == 0;
  // Device and inode together identify a file, so hard links and symbolic links to the input are
  // recognised too. Resolved paths are compared only when either stat fails.
  if (inExists && outExists) return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  return ResolvedPath(aInput) == ResolvedPath(aOutput);
}

std::string OutputIsInputError(const std::string& aInput, const std::string& aOutput) {
  // An empty result means the files differ and writing may go ahead.
  if (!IsSameFile(aInput, aOutput)) return {};
  return "the output " + aOutput + " is the input file " + aInput + "; nothing was written";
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
  // Examines the opened descriptor, not the path, so the answer holds even if the name is pointed
  // elsewhere meanwhile.
  if (::fstat(fd.Get(), &st) != 0) return fail(errno, ErrnoText("cannot examine", aPath, errno));
  if (!S_ISREG(st.st_mode)) return fail(EINVAL, "not a regular file: " + aPath);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  // The flag was needed only for the open; callers get a descriptor in blocking mode.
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
    // A missing file is no error: the text is cleared and aData keeps its former content.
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
      // A signal interrupted the read before any data arrived, so it is repeated.
      if (errno == EINTR) continue;
      aError = ErrnoText("cannot read", aPath, errno);
      return TReadFileResult::rfUnreadable;
    }
    if (n == 0) break;
    // Tested before appending, so aData never exceeds the limit; a file of exactly aMaxSize bytes
    // is accepted.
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
