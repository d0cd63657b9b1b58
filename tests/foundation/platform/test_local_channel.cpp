// The single-instance guard, the messages between the programs and the desktop services' link rule.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "foundation/platform/DesktopServices.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/platform/SpecialFolders.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

namespace {

using namespace vl;
using vl::test::TDebugCapture;
using vl::test::TTempDir;

class LocalChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_local_channel";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  void SetUp() override { ::setenv("VELSTRAND_RUNTIME_DIR", fRuntime.Str().c_str(), 1); }
  void TearDown() override { ::unsetenv("VELSTRAND_RUNTIME_DIR"); }

  // Runs the event loop until aDone() holds or a second has passed.
  template <typename F>
  static void PumpUntil(F&& aDone) {
    const QDeadlineTimer deadline(1000);
    while (!aDone() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // Lets the receiver see everything that is on its way (for "nothing arrives").
  static void PumpAWhile() {
    const QDeadlineTimer deadline(200);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  TTempDir fRuntime{"runtime"};
};

TEST_F(LocalChannelTest, GuardIsHeldByOneInstanceUntilReleased) {
  TSingleInstance first("TArchiveForm");
  TSingleInstance second("TArchiveForm");
  TSingleInstance other("TFetcherSettingsForm");
  EXPECT_EQ(first.Acquire(), TSingleInstance::TResult::Acquired);
  EXPECT_EQ(second.Acquire(), TSingleInstance::TResult::AlreadyRunning);
  EXPECT_EQ(other.Acquire(), TSingleInstance::TResult::Acquired);  // channels are independent
  first.Release();
  EXPECT_EQ(second.Acquire(), TSingleInstance::TResult::Acquired);
  EXPECT_TRUE(std::filesystem::exists(fRuntime.File("velstrand-TArchiveForm.lock")));
}

// Several processes started at the same moment: exactly one holds the guard, even though none of
// them has finished starting when the others try.
TEST_F(LocalChannelTest, SimultaneousStartsLetOnlyOneThrough) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 4; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[1]);
      char c;
      (void)!::read(ready[0], &c, 1);  // all start together when the pipe closes
      TSingleInstance guard("TArchiveForm");
      const auto result = guard.Acquire();
      if (result == TSingleInstance::TResult::Acquired) ::usleep(300 * 1000);  // hold it while the others try
      ::_exit(result == TSingleInstance::TResult::Acquired ? 10 : result == TSingleInstance::TResult::AlreadyRunning ? 20 : 30);
    }
    children.push_back(pid);
  }
  ::close(ready[0]);
  ::close(ready[1]);
  int acquired = 0, refused = 0;
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) ++acquired;
    if (WEXITSTATUS(status) == 20) ++refused;
  }
  EXPECT_EQ(acquired, 1);
  EXPECT_EQ(refused, 3);
}

// A crashed instance leaves its lock file behind; the next start still gets the guard.
TEST_F(LocalChannelTest, LockOfAGoneProcessIsNoObstacle) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static TSingleInstance guard("TArchiveForm");
    ::_exit(guard.Acquire() == TSingleInstance::TResult::Acquired ? 0 : 1);  // no release
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  TSingleInstance guard("TArchiveForm");
  EXPECT_EQ(guard.Acquire(), TSingleInstance::TResult::Acquired);
}

TEST_F(LocalChannelTest, RuntimeFolderOthersCanEnterIsRefused) {
  struct TCase {
    const char* rWhat;
    std::function<std::string(const TTempDir&)> rMake;
    const char* rReason;
  };
  const TCase cases[] = {
      {"open to the group and others",
       [](const TTempDir& d) {
         ::chmod(d.Str().c_str(), 0755);
         return d.Str();
       },
       "open to other users"},
      {"a file", [](const TTempDir& d) { vl::test::WriteBytes(d.File("f"), "x"); return d.File("f"); }, "not a folder"},
      {"a link to a private folder",
       [](const TTempDir& d) {
         ::mkdir(d.File("real").c_str(), 0700);
         std::filesystem::create_directory_symlink(d.File("real"), d.File("link"));
         return d.File("link");
       },
       "not a folder"},
      {"missing", [](const TTempDir& d) { return d.File("none"); }, "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    TTempDir dir("rt_bad");
    const std::string path = c.rMake(dir);
    ::setenv("VELSTRAND_RUNTIME_DIR", path.c_str(), 1);
    TSingleInstance guard("TArchiveForm");
    EXPECT_EQ(guard.Acquire(), TSingleInstance::TResult::Failed);
    EXPECT_TRUE(guard.ErrorText().contains(QString::fromStdString(path))) << guard.ErrorText().toStdString();
    EXPECT_TRUE(guard.ErrorText().contains(QString::fromUtf8(c.rReason))) << guard.ErrorText().toStdString();
    TLocalMessageReceiver receiver("TArchiveForm", {1128}, nullptr);
    EXPECT_FALSE(receiver.Start());
    EXPECT_FALSE(SendLocalMessage("TArchiveForm", 1128));
  }
}

TEST_F(LocalChannelTest, OnlyTheExactCommandIsAMessage) {
  const std::vector<int> accepted{1128};
  struct TCase {
    QByteArray rBytes;
    int rExpected;
  };
  const TCase cases[] = {
      {"1128\n", 1128},   {"1128", -1},       {"1128\n\n", -1},     {" 1128\n", -1},   {"01128\n", -1},
      {"+1128\n", -1},    {"1128\r\n", -1},   {"1025\n", -1},       {"\n", -1},        {"", -1},
      {"99999999999999999999\n", -1},         {QByteArray(40, '1') + '\n', -1},      {"1128\0\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rBytes.toStdString());
    EXPECT_EQ(ParseLocalMessage(c.rBytes, accepted), c.rExpected);
  }
  EXPECT_EQ(ParseLocalMessage("1025\n", {1128, 1025}), 1025);
}

TEST_F(LocalChannelTest, MessageFromThisUserReachesTheHandler) {
  std::vector<int> received;
  TLocalMessageReceiver receiver("TArchiveForm", {1128}, [&](int aMessage) { received.push_back(aMessage); });
  QString error;
  ASSERT_TRUE(receiver.Start(&error)) << error.toStdString();
  ASSERT_TRUE(SendLocalMessage("TArchiveForm", 1128, &error)) << error.toStdString();
  PumpUntil([&] { return !received.empty(); });
  EXPECT_EQ(received, std::vector<int>{1128});
  const auto mode = std::filesystem::status(fRuntime.File("velstrand-TArchiveForm.sock")).permissions();
  EXPECT_EQ(mode & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none);
}

TEST_F(LocalChannelTest, OtherWordsAndOtherUsersAreRefused) {
  std::vector<int> received;
  TLocalMessageReceiver receiver("TArchiveForm", {1128}, [&](int aMessage) { received.push_back(aMessage); });
  ASSERT_TRUE(receiver.Start());
  TDebugCapture capture;
  // Not the exact command, written by hand over the socket.
  for (const QByteArray& bytes : {QByteArray("1128 please\n"), QByteArray("1025\n"), QByteArray(100, '7')}) {
    QLocalSocket socket;
    socket.connectToServer(ChannelSocketPath("TArchiveForm"));
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
  }
  // The right command from a uid the receiver does not accept.
  receiver.SetAllowedUid(::geteuid() + 1);
  ASSERT_TRUE(SendLocalMessage("TArchiveForm", 1128));
  PumpAWhile();
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(capture.Contains("another user"));
  // And the receiver still works afterwards.
  receiver.SetAllowedUid(::geteuid());
  ASSERT_TRUE(SendLocalMessage("TArchiveForm", 1128));
  PumpUntil([&] { return !received.empty(); });
  EXPECT_EQ(received, std::vector<int>{1128});
}

TEST_F(LocalChannelTest, SendingWithNobodyListeningFails) {
  QString error;
  EXPECT_FALSE(SendLocalMessage("TArchiveForm", 1128, &error, 200));
  EXPECT_TRUE(error.contains(u"velstrand-TArchiveForm.sock")) << error.toStdString();
  // A receiver that stopped no longer takes messages.
  TLocalMessageReceiver receiver("TArchiveForm", {1128}, nullptr);
  ASSERT_TRUE(receiver.Start());
  receiver.Stop();
  EXPECT_FALSE(SendLocalMessage("TArchiveForm", 1128, nullptr, 200));
}

TEST(DesktopServicesTest, OnlyWebAndMailLinksOpen) {
  struct TCase {
    const char* rUrl;
    bool rOpens;
  };
  const TCase cases[] = {
      {"https://example.org/privacy", true}, {"http://example.org", true},  {"mailto:support@example.org", true},
      {"HTTPS://example.org", true},         {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"ftp://example.org", false},          {"", false},                   {"/usr/bin/xterm", false},
  };
  TDesktopRecorder recorder;
  TDesktopScope scope(recorder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rUrl);
    EXPECT_EQ(Desktop().OpenUrl(QUrl(QString::fromUtf8(c.rUrl))), c.rOpens);
  }
  EXPECT_EQ(recorder.fUrls.size(), 4u);
  // Local files: only the program's help pages, .html files below its folder's "language/".
  static int argc = 1;
  static char name[] = "test_local_channel";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  const QString language = GetProgramFolder() + "language/";
  const std::pair<QUrl, bool> files[] = {
      {QUrl::fromLocalFile(language + "velstrand_help_en/8100.html"), true},
      {QUrl::fromLocalFile(language + "help.html"), true},
      {QUrl::fromLocalFile(language + "velstrand_help_en/../../config.html"), false},
      {QUrl::fromLocalFile(language + "velstrand_help_en/8100.sh"), false},
      {QUrl::fromLocalFile(GetProgramFolder() + "language.html"), false},
      {QUrl::fromLocalFile(GetProgramFolder() + "languages/8100.html"), false},
      {QUrl("file://host" + language + "a.html"), false},
      {QUrl(QUrl::fromLocalFile(language + "a.html").toString() + "?x=1"), false},
  };
  for (const auto& [url, opens] : files) {
    SCOPED_TRACE(url.toString().toStdString());
    EXPECT_EQ(Desktop().OpenUrl(url), opens);
  }
  EXPECT_EQ(recorder.fUrls.size(), 6u);
}

}  // namespace
