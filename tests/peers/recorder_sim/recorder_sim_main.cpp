// recorder_sim: the recorder simulator as a process, serving one byte stream (sim_process.h has
// the command line).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tests/peers/recorder_sim/sim_process.h"

namespace {

// Signal handlers may touch little more than a volatile sig_atomic_t, so they only raise these
// flags and the main loop does the work. The loop looks at them between polls, which wait at most
// 100 ms.
volatile sig_atomic_t gDeliverLate = 0;
volatile sig_atomic_t gStop = 0;

// Writes the whole block, going on after a partial write from where it stopped. A full descriptor
// in non-blocking mode is waited for in steps of up to 100 ms and tried again without a limit, so
// a peer that stops reading holds the caller here.
void WriteAll(int aFd, const std::uint8_t* aData, std::size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::write(aFd, aData, aSize);
    if (n > 0) {
      aData += n;
      aSize -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{aFd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the peer is gone; its end of input stops the loop
    }
  }
}

// A pseudo-terminal in raw mode; its path goes to the standard output. The simulator keeps the
// terminal side open itself, so a client may come and go.
int OpenPty(int& aKeepOpen) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const char* name = ::ptsname(master);
  if (!name) throw std::runtime_error("no pseudo-terminal name");
  // Without a descriptor of its own on the terminal side, reading the master on Linux fails with
  // EIO once the last client closes, and the main loop would end on that error.
  aKeepOpen = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (aKeepOpen < 0) throw std::runtime_error(std::string("cannot open ") + name);
  termios t{};
  ::tcgetattr(aKeepOpen, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(aKeepOpen, TCSANOW, &t);
  // The path is printed only after raw mode is set, so a client that opens it at once meets no
  // echo or line editing. The flush matters when the output is a pipe, where the line would stay
  // in the buffer.
  std::printf("%s\n", name);
  std::fflush(stdout);
  return master;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int fd = -1, keepOpen = -1;
  bool pty = false;
  std::string transcriptPath;
  std::vector<std::string> simArgs;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--fd" && i + 1 < args.size()) {
        fd = std::atoi(args[++i].c_str());
      } else if (args[i] == "--pty") {
        pty = true;
      } else if (args[i] == "--transcript" && i + 1 < args.size()) {
        transcriptPath = args[++i];
      } else {
        simArgs.push_back(args[i]);
      }
    }
    // Exactly one of the two must be given: with neither, both sides are true, and with both, both
    // sides are false, so each of these cases throws.
    if ((fd < 0) == !pty) throw std::invalid_argument("give either --fd N or --pty");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recorder_sim: %s\n", e.what());
    return 2;
  }

  ::signal(SIGPIPE, SIG_IGN);
  // The zeroed flags leave SA_RESTART off, so a signal interrupts a waiting call with EINTR and
  // the loop gets back to its flags.
  struct sigaction late{};
  late.sa_handler = [](int) { gDeliverLate = 1; };
  ::sigaction(SIGUSR1, &late, nullptr);
  struct sigaction stop{};
  stop.sa_handler = [](int) { gStop = 1; };
  ::sigaction(SIGTERM, &stop, nullptr);

  // The delivery callback reads this by reference, possibly on the simulator's delay thread, hence
  // the atomic. With --pty it stays -1 until the terminal is open.
  std::atomic<int> outFd{fd};
  vl::test::TRecorderSim sim([&](const std::uint8_t* aData, std::size_t aSize) { WriteAll(outFd, aData, aSize); });
  try {
    vl::test::ApplySimOptions(sim, simArgs);
    // The options go first, so a bad one ends the process before a terminal path has been
    // announced.
    if (pty) outFd = fd = OpenPty(keepOpen);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recorder_sim: %s\n", e.what());
    return 2;
  }
  FILE* transcript = transcriptPath.empty() ? nullptr : std::fopen(transcriptPath.c_str(), "a");
  std::size_t written = 0;

  std::vector<std::uint8_t> buffer(65536);
  while (!gStop) {
    if (gDeliverLate) {
      gDeliverLate = 0;
      sim.DeliverLate();
    }
    // The timeout bounds the delay of a signal that arrives after the flags were checked but
    // before poll starts waiting.
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // End of input is the normal way to stop: the peer has closed its end of the stream.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    sim.Receive(buffer.data(), static_cast<std::size_t>(n));
    if (transcript) {
      // Transcript() returns the whole list each time, and written counts the lines already in the
      // file. This holds because the list only grows here. The flush lets a reader follow the file
      // while the process runs.
      const auto lines = sim.Transcript();
      for (; written < lines.size(); ++written) std::fprintf(transcript, "%s\n", lines[written].c_str());
      std::fflush(transcript);
    }
  }
  if (transcript) std::fclose(transcript);
  if (keepOpen >= 0) ::close(keepOpen);
  ::close(fd);
  return 0;
}
