// The serial task queue: tasks added from several threads run one at a time in the order they
// were added, a task that raises does not stop the ones behind it, WaitIdle returns only when
// everything has run, WaitIdleFor gives up after its time, and a queue that goes while a task
// runs leaves that task and the ones behind it to run to their end.

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "station/online/SerialTaskQueue.h"
#include "support/DebugCapture.h"

namespace vl::test {
namespace {

TEST(SerialTaskQueue, RunsOneAtATimeInOrderOnThePool) {
  std::vector<int> order;  // written by the tasks only: they never overlap
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    TSerialTaskQueue queue;
    for (int i = 0; i < 50; ++i)
      queue.Add([&, i] {
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        order.push_back(i);
        running.fetch_sub(1);
      });
    queue.WaitIdle();
    EXPECT_TRUE(queue.Idle());
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialTaskQueue, TasksFromSeveralThreadsKeepEachThreadsOrder) {
  std::mutex mutex;
  std::vector<std::vector<int>> seen(4);
  {
    TSerialTaskQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i)
          queue.Add([&, t, i] {
            const std::lock_guard lock(mutex);
            seen[t].push_back(i);
          });
      });
    for (auto& th : threads) th.join();
    queue.WaitIdle();
  }
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST(SerialTaskQueue, RaisingTaskIsLoggedAndTheNextRuns) {
  TDebugCapture capture;
  bool ran = false;
  {
    TSerialTaskQueue queue;
    queue.Add([] { throw std::runtime_error("disk gone"); });
    queue.Add([&] { ran = true; });
    queue.WaitIdle();
  }
  EXPECT_TRUE(ran);
  EXPECT_TRUE(capture.Contains("disk gone"));
}

TEST(SerialTaskQueue, WaitIdleForGivesUpAndTheQueueMayGoWhileATaskRuns) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> ran{0};
  {
    TSerialTaskQueue queue;
    queue.Add([&] {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return release; });
      ++ran;
    });
    queue.Add([&] { ++ran; });
    EXPECT_FALSE(queue.WaitIdleFor(std::chrono::milliseconds(50)));
    EXPECT_FALSE(queue.Idle());
  }  // gone while its first task waits
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(StationTaskPool().waitForDone(10000));
  EXPECT_EQ(ran, 2);

  TSerialTaskQueue queue;
  queue.Add([] {});
  EXPECT_TRUE(queue.WaitIdleFor(std::chrono::milliseconds(10000)));
}

}  // namespace
}  // namespace vl::test
