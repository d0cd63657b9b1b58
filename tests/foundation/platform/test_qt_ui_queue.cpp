// The Qt window-thread queue: delivery on the main thread, guards, and release of waiting
// threads once the event loop has ended, also for the timer thread.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include "foundation/TimerThread.h"
#include "foundation/platform/QtUiQueue.h"

namespace {

using namespace vl;

class QtUiQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_qt_ui_queue";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  // Runs the event loop until aDone is called (from any thread).
  template <typename F>
  void RunLoopUntil(F&& aStart) {
    QEventLoop loop;
    auto quit = [&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); };
    aStart(quit);
    loop.exec();
  }
};

TEST_F(QtUiQueueTest, CallsFromAWorkerRunOnTheMainThread) {
  QtUiQueue queue;
  EXPECT_TRUE(queue.IsWindowThread());
  QThread* const main = QThread::currentThread();
  QThread* postedOn = nullptr;
  QThread* invokedOn = nullptr;
  bool invoked = false;
  std::thread worker;
  RunLoopUntil([&](auto aDone) {
    worker = std::thread([&, aDone] {
      EXPECT_FALSE(queue.IsWindowThread());
      queue.Post([&] { postedOn = QThread::currentThread(); });
      invoked = queue.InvokeAndWait([&] { invokedOn = QThread::currentThread(); });
      aDone();
    });
  });
  worker.join();
  EXPECT_TRUE(invoked);
  EXPECT_EQ(postedOn, main);  // queued calls keep their order
  EXPECT_EQ(invokedOn, main);
  // On the main thread a synchronised call runs at once.
  bool direct = false;
  EXPECT_TRUE(queue.InvokeAndWait([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

TEST_F(QtUiQueueTest, RevokedGuardDropsQueuedCalls) {
  QtUiQueue queue;
  int ran = 0;
  {
    TUiGuard guard;
    queue.Post([&] { ++ran; }, &guard);
  }
  queue.Post([&] { ++ran; });
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, 1);
}

TEST_F(QtUiQueueTest, WaiterIsReleasedWhenTheLoopEnds) {
  QtUiQueue queue;
  std::atomic<int> ran{0};
  std::latch started(1);
  bool result = true;
  std::thread worker([&] {
    started.count_down();
    result = queue.InvokeAndWait([&] { ++ran; });
  });
  started.wait();
  // The main thread does not serve its queue; the application shuts its loop instead.
  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  worker.join();  // returns: the waiter was released (or the call ran before the loop ended)
  EXPECT_TRUE(queue.IsClosed());
  if (!result) {
    QCoreApplication::processEvents();  // a call given up on never runs later
    EXPECT_EQ(ran.load(), 0);
  }
  // Later hand-overs are dropped at once instead of waiting for a loop that is gone.
  std::thread late([&] { result = queue.InvokeAndWait([&] { ++ran; }); });
  late.join();
  EXPECT_FALSE(result);
}

TEST_F(QtUiQueueTest, DestroyingTheQueueReleasesItsWaiter) {
  auto queue = std::make_unique<QtUiQueue>();
  std::latch started(1);
  bool result = true;
  int ran = 0;
  std::thread worker([&] {
    started.count_down();
    result = queue->InvokeAndWait([&] { ++ran; });
  });
  started.wait();
  queue->Close();  // as the destructor does first
  worker.join();
  queue.reset();
  QCoreApplication::processEvents();
  EXPECT_FALSE(result);
  EXPECT_EQ(ran, 0);
}

TEST_F(QtUiQueueTest, TimerHandlerRunsOnTheMainThreadAndTheTimerEndsAfterTheLoop) {
  QtUiQueue queue;
  auto timer = std::make_unique<TTimerThread>(queue);
  QThread* const main = QThread::currentThread();
  int fired = 0;
  timer->SetOnTimer([&](TTimerThread*) {
    EXPECT_EQ(QThread::currentThread(), main);
    if (++fired == 3) QCoreApplication::quit();
  });
  timer->SetInterval(1);
  timer->SetEnabled(true);
  QCoreApplication::exec();
  EXPECT_GE(fired, 3);
  // The loop has ended while the timer is still enabled: finishing and joining must not hang.
  timer->FinishThread();
  timer.reset();
}

}  // namespace
