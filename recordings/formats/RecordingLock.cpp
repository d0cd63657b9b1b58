/*
 * Waits for a file lock on construction and releases it on destruction; the descriptor stays the
 * caller's to close.
 */
#include "recordings/formats/RecordingLock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/Debug.h"

namespace vl {

TRecordingLock::TRecordingLock(int aFd, bool aExclusive) : fFd(aFd) {
  // Zeroed l_start and l_len cover the whole file however far it grows, and OFD commands require
  // l_pid 0.
  struct flock fl {};
  fl.l_type = static_cast<short>(aExclusive ? F_WRLCK : F_RDLCK);
  fl.l_whence = SEEK_SET;
  while (::fcntl(fFd, F_OFD_SETLKW, &fl) != 0) {
    if (errno == EINTR) continue;
    DebugMsg(std::string("recording lock not available: ") + std::strerror(errno));
    fFd = -1;
    break;
  }
}

TRecordingLock::~TRecordingLock() {
  if (fFd < 0) return;
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  ::fcntl(fFd, F_OFD_SETLK, &fl);
}

}  // namespace vl
