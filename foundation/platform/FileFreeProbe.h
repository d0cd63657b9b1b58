#pragma once
// "Is the file free?": a file that arrives in a watched folder is read only once no one has it
// open any more (the writer has finished and closed it).
//
// The probe asks for a write lease on the file (fcntl F_SETLEASE, F_WRLCK), which the kernel
// grants only while no other descriptor, of any process, has the file open; the lease is given
// back at once. Where leases are not available (a file system without them, a file of another
// user without the right to lease it) the probe falls back to the file's times: the file is free
// once its size and modification time stayed the same between two looks, or it was last changed
// at least cQuietTime ago. A file that does not exist, or is not a regular file, counts as free;
// so does one that cannot be opened at all (the reader reports that error, nothing is gained by
// waiting for it).

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

namespace vl {

class TFileFreeProbe {
 public:
  static constexpr std::chrono::milliseconds cQuietTime{2000};

  // aTryLease False uses only the fallback (tests; file systems known not to lease).
  explicit TFileFreeProbe(std::string aFileName, bool aTryLease = true);

  // One look: whether the file is free now.
  bool IsFree();
  // Whether the last look could use a lease.
  bool LeaseUsed() const { return fLeaseUsed; }

 private:
  bool FreeByTimes(int aFd);

  std::string fFileName;
  bool fTryLease;
  bool fLeaseUsed = false;
  bool fHaveLast = false;
  int64_t fLastSize = -1;
  int64_t fLastMtimeNs = -1;
};

// One look: True when the file exists and someone has it open.
bool FileIsLocked(const std::string& aFileName);

// Looks every aRetry until the file is free (writing the debug line "<<<< Used !!!!" and the
// name after each look that finds it in use). True when it is free (or gone); False when aStop
// was requested first, which ends the wait at once.
bool WaitUntilFileFree(const std::string& aFileName, std::stop_token aStop,
                       std::chrono::milliseconds aRetry = std::chrono::milliseconds(100));

}  // namespace vl
