#include "foundation/platform/FileFreeProbe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"

namespace vl {

namespace {

int64_t Nanoseconds(const timespec& aTime) { return int64_t(aTime.tv_sec) * 1000000000 + aTime.tv_nsec; }

}  // namespace

TFileFreeProbe::TFileFreeProbe(std::string aFileName, bool aTryLease)
    : fFileName(std::move(aFileName)), fTryLease(aTryLease) {}

bool TFileFreeProbe::IsFree() {
  fLeaseUsed = false;
  std::string error;
  int err = 0;
  // Non-blocking: an open that would have to wait for another holder's lease fails at once.
  TFd fd = OpenRegularFile(fFileName, O_RDONLY | O_NONBLOCK, error, &err);
  if (!fd.Valid()) return err != EWOULDBLOCK && err != EAGAIN;  // gone, not a file, unreadable
  if (fTryLease) {
    // A lease break is announced by a signal; SIGURG is ignored unless a handler is installed, so
    // an opener that comes between the two calls below can never stop the process.
    ::fcntl(fd.Get(), F_SETSIG, SIGURG);
    if (::fcntl(fd.Get(), F_SETLEASE, F_WRLCK) == 0) {
      ::fcntl(fd.Get(), F_SETLEASE, F_UNLCK);
      fLeaseUsed = true;
      return true;
    }
    if (errno == EAGAIN || errno == EBUSY) {
      fLeaseUsed = true;
      return false;
    }
    // EINVAL, EACCES, ENOLCK ...: no lease here; judge by the file's times.
  }
  return FreeByTimes(fd.Get());
}

bool TFileFreeProbe::FreeByTimes(int aFd) {
  struct stat st;
  if (::fstat(aFd, &st) != 0) return true;
  const int64_t mtime = Nanoseconds(st.st_mtim);
  const bool unchanged = fHaveLast && st.st_size == fLastSize && mtime == fLastMtimeNs;
  fHaveLast = true;
  fLastSize = st.st_size;
  fLastMtimeNs = mtime;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t quiet = std::chrono::duration_cast<std::chrono::nanoseconds>(cQuietTime).count();
  return unchanged || Nanoseconds(now) - std::max(mtime, Nanoseconds(st.st_ctim)) >= quiet;
}

bool FileIsLocked(const std::string& aFileName) { return !TFileFreeProbe(aFileName).IsFree(); }

bool WaitUntilFileFree(const std::string& aFileName, std::stop_token aStop, std::chrono::milliseconds aRetry) {
  TFileFreeProbe probe(aFileName);
  std::mutex mutex;
  std::condition_variable_any cv;
  for (;;) {
    if (aStop.stop_requested()) return false;
    if (probe.IsFree()) return true;
    DebugMsg("<<<< Used !!!!" + aFileName);
    std::unique_lock lock(mutex);
    if (cv.wait_for(lock, aStop, aRetry, [] { return false; }) || aStop.stop_requested()) return false;
  }
}

}  // namespace vl
