// The serial task queue: tasks added from several threads run one at a time in the order they
// were added, a task that raises does not stop the ones behind it, and WaitIdle returns only
// when everything has run.

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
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
  }  // the destructor waits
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

}  // namespace
}  // namespace vl::test
