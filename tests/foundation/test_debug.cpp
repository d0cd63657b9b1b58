#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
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
    DebugMsgInt("received\t", -9223372036854775807ll - 1);
    DebugMsg(std::string(600, '\x01'));  // escaped, longer than a line on the stack
    lines = capture.Lines();
  }
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "first\\nsecond\\t\\x01");
  EXPECT_EQ(lines[1], "Привет");
  EXPECT_EQ(lines[2], "request 42%");
  EXPECT_EQ(lines[3], std::string(300, 'x') + "|");
  EXPECT_EQ(lines[4], "back\\\\slash\\x7F");
  EXPECT_EQ(lines[5], "received\\t-9223372036854775808");
  std::string escaped;
  for (int i = 0; i < 600; ++i) escaped += "\\x01";
  EXPECT_EQ(lines[6], escaped);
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

// Lines take no lock on their way out: each is one write, so lines from several threads never
// interleave, in stderr or in the mirror. Numbers are formatted as printf would.
TEST(DebugMsg, LinesFromSeveralThreadsStayWhole) {
  test::TTempDir dir("debug");
  const std::string mirror = dir.File("debug.log");
  const std::string err = dir.File("stderr.txt");
  constexpr int cThreads = 4, cLines = 300;
  {
    TStderrTo file(err);
    SetDebugFile(mirror);
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t)
      threads.emplace_back([t] {
        const std::string text = "thread " + std::string(1, static_cast<char>('a' + t)) + std::string(40 + t, '.') + " ";
        for (int i = 0; i < cLines; ++i) DebugMsgInt(text, i * 1000003ll - 7);
      });
    for (auto& thread : threads) thread.join();
    SetDebugFile("");
  }
  for (const std::string& path : {err, mirror}) {
    const std::string all = test::ReadBytes(path);
    std::vector<std::vector<int>> seen(cThreads);
    std::size_t from = 0;
    for (std::size_t end; (end = all.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string line = all.substr(from, end - from);
      ASSERT_GT(line.size(), 8u) << path;
      const int t = line[7] - 'a';
      ASSERT_TRUE(t >= 0 && t < cThreads) << line;
      const std::string head = "thread " + std::string(1, line[7]) + std::string(40 + t, '.') + " ";
      ASSERT_EQ(line.substr(0, head.size()), head) << line;
      const long long value = std::stoll(line.substr(head.size()));
      EXPECT_EQ(value, static_cast<long long>(seen[t].size()) * 1000003ll - 7) << line;
      seen[t].push_back(0);
    }
    EXPECT_EQ(from, all.size()) << path;
    for (const auto& lines : seen) EXPECT_EQ(lines.size(), static_cast<std::size_t>(cLines)) << path;
  }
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
