// The recorder simulator as a process: the link talks to it over a socket pair and over a
// pseudo-terminal, the way the fake libusb and a serial transport reach it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "tests/recordings/link/LinkSettle.h"
#include "recordings/link/NrvCom.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/sim_process.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the simulator
// inherits the test's environment.
extern char** environ;

namespace vl::link {
namespace {

using namespace std::chrono_literals;

// Reads the stream on a thread of its own and hands every block to the link, as a port's read
// thread does. Joined on destruction.
class TStreamPump {
 public:
  // The link is captured by reference and must outlive the pump. Polling in steps of 20 ms lets
  // the thread notice fStop on a silent stream, where a plain read would block; end of stream or a
  // read error ends the thread by itself.
  TStreamPump(int aFd, TNRVCommunicator& aCom) : fFd(aFd), fThread([this, &aCom] {
    std::vector<std::uint8_t> buffer(4096);
    while (!fStop) {
      pollfd p{fFd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fFd, buffer.data(), buffer.size());
      if (n <= 0) break;
      aCom.RxData(buffer.data(), n);
    }
  }) {}
  ~TStreamPump() {
    // The flag has to be set before the join, or a thread on an open stream would go on polling
    // and the join would not return.
    fStop = true;
    fThread.join();
  }

 private:
  int fFd;
  std::atomic<bool> fStop{false};
  // Declared last because the thread starts during construction and uses fFd and fStop, which must
  // be initialised by then.
  std::thread fThread;
};

std::string SimProgram() { return VL_RECORDER_SIM; }

// Puts a descriptor between link and simulator: OnTxData writes requests to it, and the pump's
// thread reads answers from it into RxData. The test owns the descriptor and must keep it open
// until the pump is gone.
class LinkSimProcess : public ::testing::Test {
 protected:
  void Connect(int aFd) {
    fCom = std::make_unique<TNRVCommunicator>(fQueue, fClock, fPollClock);
    fCom->SetOnTxData([aFd](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      // A partial write counts as a failure and the rest is not sent. The assertion leaves just
      // this handler, not the test.
      ASSERT_EQ(::write(aFd, aData, static_cast<std::size_t>(aSize)), aSize);
    });
    fCom->SetOnFileDataEvent([this](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t, std::int32_t aCount) {
      std::lock_guard lock(fMutex);
      fData.insert(fData.end(), aData, aData + aCount);
    });
    fCom->SetOnFileDataErrorEvent([this](TNRVCommunicator*) { ++fDataErrors; });
    fPump = std::make_unique<TStreamPump>(aFd, *fCom);
  }
  void TearDown() override {
    // The pump goes first because its thread calls into the link. Both resets do nothing on empty
    // pointers, so a test may call TearDown itself before the framework does.
    fPump.reset();
    fCom.reset();
  }
  void Settle() { SettleLink(*fCom, fQueue); }

  TManualTimerClock fClock, fPollClock;
  TManualUiQueue fQueue;
  std::unique_ptr<TNRVCommunicator> fCom;
  std::unique_ptr<TStreamPump> fPump;
  std::mutex fMutex;
  std::vector<std::uint8_t> fData;
  std::atomic<int> fDataErrors{0};
};

TEST_F(LinkSimProcess, ListsDownloadsAndDeletesOverASocketPair) {
  vl::test::TTempDir dir;
  const std::string transcript = dir.File("transcript.txt");
  vl::test::TSimProcess sim(SimProgram(), {"--pattern", "A.KVF=20000", "--pattern", "B.KVF=300", "--delete-delay",
                                           "100", "--transcript", transcript});
  Connect(sim.Fd());
  fCom->GetFileList();
  Settle();
  const auto list = fCom->DevFileList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].rName, u"A.KVF");
  EXPECT_EQ(list[1].rFileSize, 300);

  fCom->GetFilePortion(u"A.KVF", 0, 20000);
  Settle();
  EXPECT_EQ(fData, vl::test::PatternBytes(20000, "A.KVF"));
  EXPECT_EQ(fDataErrors, 0);

  std::vector<bool> outcomes;
  fCom->SetOnDeleteAllFilesEvent([&](TNRVCommunicator*, bool aOk) { outcomes.push_back(aOk); });
  fCom->DeleteAllFiles();
  // Queued right behind the deletion, so the empty list shows that the link finished deleting,
  // with its 100 ms delay, before it asked for the list.
  fCom->GetFileList();
  Settle();
  EXPECT_EQ(outcomes, std::vector<bool>{true});
  EXPECT_TRUE(fCom->DevFileList().empty());

  // Ends the reading thread before Stop ends the stream it reads from. The transcript is read
  // after the process has exited, when it is complete.
  fPump.reset();
  EXPECT_EQ(sim.Stop(), 0);  // the process ends at the end of its input
  EXPECT_EQ(vl::test::ReadBytes(transcript),
            "1A 55\nC8 1\nC8 2\nC6 A.KVF 0 8192\nC6 A.KVF 8192 8192\nC6 A.KVF 16384 3616\n1A 5A\n1A 55\n");
}

TEST_F(LinkSimProcess, AnswersOnAPseudoTerminal) {
  // The process prints the terminal's path on its standard output, here a pipe.
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy made by dup2 as descriptor 1
  // does not inherit the flag and stays open.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  std::string program = SimProgram(), pty = "--pty", pattern = "--pattern", file = "P.KVF=1000";
  char* argv[] = {program.data(), pty.data(), pattern.data(), file.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string path;
  // Reads up to the newline and no further, because the process keeps running and waiting for the
  // end of its output would hang. If it dies early, the closed write end stops the loop.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') path += c;
  ::close(out[0]);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  // A plain if rather than an assertion, so that the process is still stopped and reaped when the
  // terminal cannot be opened.
  if (fd >= 0) {
    // Raw mode is needed for binary frames: the terminal's default handling would echo bytes,
    // translate line ends and hold input back until a newline.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    Connect(fd);
    fCom->GetFilePortion(u"P.KVF", 0, 1000);
    Settle();
    EXPECT_EQ(fData, vl::test::PatternBytes(1000, "P.KVF"));
    // Stops the pump before its descriptor is closed.
    TearDown();
    ::close(fd);
  }
  // The process serves the terminal until it is told to stop.
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Termination by the signal itself would make WIFEXITED false, so the process has to handle
  // SIGTERM and exit with 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RecorderSimProcess, RefusesABadCommandLine) {
  const struct {
    // In turn: an unknown fault word, a pattern without a size, a model that is no number, and an
    // unknown option. Each must exit with code 2.
    std::vector<std::string> Args;
  } cases[] = {{{"--fault", "C6,1,melt"}}, {{"--pattern", "A.KVF"}}, {{"--model", "x"}}, {{"--frobnicate"}}};
  for (const auto& c : cases) {
    vl::test::TSimProcess sim(SimProgram(), c.Args);
    const int status = sim.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.Args[0];
  }
}

}  // namespace
}  // namespace vl::link
