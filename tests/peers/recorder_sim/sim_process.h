#pragma once
// The recorder simulator as a process of its own, reached through a byte stream: one end of a
// socket pair (--fd N) or a pseudo-terminal (--pty, whose device path it prints as the first line
// of its output). TSimProcess starts it on a socket pair for the tests and the fake libusb.
//
// Command line of the process (recorder_sim_main.cpp), every option optional:
//   --fd N | --pty                     the stream to serve (one of them is required)
//   --model N  --model-name TEXT  --serial N  --clock-offset SECONDS  --crc0
//   --file NAME=PATH                   a study on the flash with the bytes of a local file
//   --pattern NAME=SIZE                a study of SIZE bytes of PatternBytes(SIZE, NAME)
//   --delete-delay MS  --delete-result HEX
//   --fault KEY,ORDINAL,KIND[,SHORT]   KIND: noanswer late garbage badcrc badheader wrongtype
//                                      wrongclass short split merged unplug
//   --transcript PATH                  every request appended to PATH as it arrives
// The process ends at the end of its input (the peer closed the stream) or on SIGTERM; SIGUSR1
// delivers the answers held back by "late".

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/peers/recorder_sim/recorder_sim.h"

namespace vl::test {

// Deterministic bytes of a simulated study, the same for the same size and name.
TRecorderSim::TBytes PatternBytes(std::size_t aSize, std::string_view aName);

// Applies the options above (all but --fd, --pty and --transcript) to aSim; throws
// std::invalid_argument naming the option it refuses.
void ApplySimOptions(TRecorderSim& aSim, const std::vector<std::string>& aArgs);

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
