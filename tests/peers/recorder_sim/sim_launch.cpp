/*
 * Starts the simulator as a child that talks over descriptor 3 and ends it by closing the parent's
 * end of the socket pair. The constructor either leaves both the descriptor and the process id set
 * or throws with neither kept. Stop() resets each once it is released, so the destructor may call
 * it again.
 */
#include "tests/peers/recorder_sim/sim_launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vl::test {

TSimProcess::TSimProcess(const std::string& aProgram, const std::vector<std::string>& aArgs) {
  int fds[2];
  // Close-on-exec keeps the parent's end out of the child, which would otherwise hold its own
  // stream open and never see it end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  std::vector<std::string> args = {aProgram, "--fd", "3"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const int rc = ::posix_spawn(&fPid, aProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    fPid = -1;
    // posix_spawn returns its error code instead of setting errno.
    throw std::runtime_error("cannot start " + aProgram + ": " + std::strerror(rc));
  }
  fFd = fds[0];
}

TSimProcess::~TSimProcess() { Stop(); }

int TSimProcess::Stop() {
  if (fFd >= 0) {
    ::close(fFd);
    fFd = -1;
  }
  if (fPid > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    pid_t done = 0;
    while ((done = ::waitpid(fPid, &fStatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      ::kill(fPid, SIGKILL);
      ::waitpid(fPid, &fStatus, 0);
    }
    fPid = -1;
  }
  return fStatus;
}

}  // namespace vl::test
