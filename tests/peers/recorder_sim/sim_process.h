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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tests/peers/recorder_sim/sim_launch.h"

namespace vl::test {

// Deterministic bytes of a simulated study, the same for the same size and name.
TRecorderSim::TBytes PatternBytes(std::size_t aSize, std::string_view aName);

// Applies the options above (all but --fd, --pty and --transcript) to aSim; throws
// std::invalid_argument naming the option it refuses.
void ApplySimOptions(TRecorderSim& aSim, const std::vector<std::string>& aArgs);

}  // namespace vl::test
