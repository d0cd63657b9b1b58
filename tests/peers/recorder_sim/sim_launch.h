#pragma once
// Starts the recorder simulator process (sim_process.h has its command line) on a socket pair.
// Plain POSIX, so the fake libusb can link it without the simulator itself.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vl::test {

// The simulator process on one end of a socket pair; the other end is Fd(). Owned: the
// destructor closes the stream, which ends the process, and reaps it.
class TSimProcess {
 public:
  // Throws std::runtime_error when the process cannot be started.
  TSimProcess(const std::string& aProgram, const std::vector<std::string>& aArgs);
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  int Fd() const { return fFd; }
  pid_t Pid() const { return fPid; }
  // Closes the stream and waits for the process (killing it when it has not ended in 2 s).
  // Returns its wait status; idempotent.
  int Stop();

 private:
  int fFd = -1;
  pid_t fPid = -1;
  int fStatus = 0;
};

}  // namespace vl::test
