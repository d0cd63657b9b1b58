#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"

namespace vl {

namespace {

// The temporary name beside aFileName: its name, ".tmp-", the process id and a counter. A name
// near the folder's limit is cut (on a character boundary) so the temporary name fits wherever
// the target's own name does.
std::string TemporaryName(const std::string& aFileName, const std::string& aSuffix) {
  const std::size_t slash = aFileName.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = aFileName.substr(0, nameStart);
  const std::size_t maxName = MaxNameBytes(folder);
  return folder + CutUtf8(aFileName.substr(nameStart), maxName > aSuffix.size() ? maxName - aSuffix.size() : 0) +
         aSuffix;
}

}  // namespace

void WriteFileAtomically(const std::string& aFileName, std::string_view aData, int aMode) {
  static std::atomic<unsigned> counter{0};
  // A writer that died before its rename leaves its temporary file behind, and a later process
  // may get the same id: a name that is taken is skipped, never reused.
  std::string tmp;
  TFd fd;
  for (;;) {
    tmp = TemporaryName(aFileName, ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fd.Reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aMode >= 0 ? aMode : 0644));
    if (fd.Valid()) break;
    if (errno != EEXIST)
      throw EAtomicWriteError(ErrnoText("cannot create the temporary file " + tmp + " for", aFileName, errno));
  }

  // The temporary file goes with a failure; the descriptor closes with fd.
  auto fail = [&](const char* aWhat, int aErr) {
    fd.Reset();
    ::unlink(tmp.c_str());
    throw EAtomicWriteError(ErrnoText(aWhat, aFileName, aErr));
  };

  struct stat st {};
  if (aMode >= 0) {
    if (::fchmod(fd.Get(), static_cast<mode_t>(aMode)) != 0) fail("cannot set the mode of", errno);
  } else if (::stat(aFileName.c_str(), &st) == 0) {
    if (::fchmod(fd.Get(), st.st_mode & 07777) != 0) fail("cannot set the mode of", errno);
  }
  std::size_t done = 0;
  while (done < aData.size()) {
    const ssize_t n = ::write(fd.Get(), aData.data() + done, aData.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write", errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.Get()) != 0) fail("cannot flush", errno);
  // Closed here rather than by the guard: a failing close can mean lost data.
  if (::close(fd.Release()) != 0) fail("cannot close", errno);
  if (::rename(tmp.c_str(), aFileName.c_str()) != 0) fail("cannot replace", errno);

  // Make the rename itself durable.
  const TFd folder(::open(FolderOf(aFileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) ::fsync(folder.Get());
}

}  // namespace vl
