#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Debug.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Points stderr at a new file while it lives, then back.
class TStderrTo {
 public:
  explicit TStderrTo(const std::string& aPath) {
    const int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + aPath);
    fSaved = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~TStderrTo() {
    ::dup2(fSaved, STDERR_FILENO);
    ::close(fSaved);
  }
  TStderrTo(const TStderrTo&) = delete;
  TStderrTo& operator=(const TStderrTo&) = delete;

 private:
  int fSaved = -1;
};

}  // namespace

TEST(DebugMsg, OneEscapedLinePerCall) {
  std::vector<std::string> lines;
  {
    test::TDebugCapture capture;
    DebugMsg("first\nsecond\t\x01");
    DebugMsg(u"Привет");
    DebugMsgF("%s %d%%", "request", 42);
    DebugMsgF("%s|", std::string(300, 'x').c_str());  // longer than the formatting buffer on the stack
    DebugMsg("back\\slash\x7F");
    lines = capture.Lines();
  }
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "first\\nsecond\\t\\x01");
  EXPECT_EQ(lines[1], "Привет");
  EXPECT_EQ(lines[2], "request 42%");
  EXPECT_EQ(lines[3], std::string(300, 'x') + "|");
  EXPECT_EQ(lines[4], "back\\\\slash\\x7F");
}

// Lines go straight to the descriptor: a process that dies right after still left them all.
TEST(DebugMsgDeathTest, EveryLineSentBeforeACrashIsWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DebugMsg("before the crash 1");
        DebugMsgF("before the crash %d", 2);
        std::abort();
      },
      "before the crash 1\nbefore the crash 2\n");
}

// Each line is written to whatever stderr is at that moment: a redirection is followed from the
// next line on, and a capture takes the lines instead of stderr while it lives.
TEST(DebugMsg, FollowsWhereStderrPoints) {
  test::TTempDir dir("debug");
  const std::string first = dir.File("first.txt");
  const std::string second = dir.File("second.txt");
  {
    TStderrTo one(first);
    DebugMsg("one");
    {
      test::TDebugCapture capture;
      DebugMsg("captured");
      EXPECT_EQ(capture.Lines(), std::vector<std::string>{"captured"});
    }
    TStderrTo two(second);
    DebugMsg("two");
    DebugMsg(u"two too");
  }
  EXPECT_EQ(test::ReadBytes(first), "one\n");
  EXPECT_EQ(test::ReadBytes(second), "two\ntwo too\n");
}

TEST(DebugMsg, MirrorsToTheDebugFileUntilItIsCleared) {
  test::TTempDir dir("debug");
  const std::string mirror = dir.File("debug.log");
  const std::string err = dir.File("stderr.txt");
  test::WriteBytes(mirror, "earlier\n");
  {
    TStderrTo file(err);
    SetDebugFile(mirror);
    DebugMsg("one");
    DebugMsgF("two%c", '\r');
    SetDebugFile("");
    DebugMsg("not mirrored");
  }
  EXPECT_EQ(test::ReadBytes(mirror), "earlier\none\ntwo\\r\n");
  EXPECT_EQ(test::ReadBytes(err), "one\ntwo\\r\nnot mirrored\n");
}
