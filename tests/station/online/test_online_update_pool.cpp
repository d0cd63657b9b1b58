// The update check on the shared thread pool: its result procedure runs on the window thread
// (here the test's, through a hand-pumped queue), stage 2 always comes, and a call the queue
// drops answers False so the task ends without a window.

#include <gtest/gtest.h>

#include <QThreadPool>

#include <memory>
#include <thread>
#include <vector>

#include "foundation/UiQueue.h"
#include "station/online/OnlineUpdate.h"
#include "station/online/SerialTaskQueue.h"
#include "support/TempDir.h"

namespace vl {
namespace {

TUpdateSettings Unreachable() {
  TUpdateSettings s;
  s.rBaseUrl = "https://127.0.0.1:1";  // nothing listens there
  s.rTimeoutSeconds = 5;
  return s;
}

TEST(OnlineUpdatePool, StagesRunOnTheWindowThreadAndStageTwoAlwaysComes) {
  test::TTempDir data("update_pool");
  auto queue = std::make_shared<TManualUiQueue>();
  const std::thread::id window = std::this_thread::get_id();
  std::vector<int> stages;
  std::vector<int> results;
  bool onWindow = true;
  TOnlineUpdate::CheckForUpdates(
      queue, Unreachable(), "1.0", data.File("setup"),
      [&](int aStage, int aResult, const std::string&, const std::string&) {
        onWindow = onWindow && std::this_thread::get_id() == window;
        stages.push_back(aStage);
        results.push_back(aResult);
        return true;
      },
      nullptr);
  while (stages.size() < 2) {
    queue->WaitForPending();
    queue->PumpPending();
  }
  EXPECT_TRUE(StationTaskPool().waitForDone(10000));
  EXPECT_TRUE(onWindow);
  EXPECT_EQ(stages, (std::vector<int>{0, 2}));
  EXPECT_EQ(results, (std::vector<int>{-1, 0}));
}

TEST(OnlineUpdatePool, TaskEndsWhenTheWindowQueueHasShutDown) {
  test::TTempDir data("update_pool");
  auto queue = std::make_shared<TManualUiQueue>();
  queue->Shutdown();
  int calls = 0;
  TOnlineUpdate::CheckForUpdates(
      queue, Unreachable(), "1.0", data.File("setup"),
      [&](int, int, const std::string&, const std::string&) {
        ++calls;
        return true;
      },
      nullptr);
  EXPECT_TRUE(StationTaskPool().waitForDone(10000));
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace vl
