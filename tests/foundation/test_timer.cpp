// Timer thread and the manual window-thread queue. The test's own thread plays the window thread:
// it pumps the queue by hand, and a manual clock moves time, so no test depends on real timing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"

namespace {

using namespace vl;
using namespace std::chrono_literals;

// ---- the manual queue -----------------------------------------------------------------------

TEST(ManualUiQueue, PostedAndSynchronisedCallsRunOnTheWindowThread) {
  TManualUiQueue queue;
  const auto windowThread = std::this_thread::get_id();
  std::vector<std::thread::id> ranOn;
  queue.Post([&] { ranOn.push_back(std::this_thread::get_id()); });
  EXPECT_TRUE(ranOn.empty());  // queued, not run at once
  bool result = false;
  std::thread worker([&] {
    EXPECT_FALSE(queue.IsWindowThread());
    result = queue.InvokeAndWait([&] { ranOn.push_back(std::this_thread::get_id()); });
  });
  queue.WaitForPending(2);
  EXPECT_EQ(queue.PumpPending(), 2u);
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(ranOn, (std::vector<std::thread::id>{windowThread, windowThread}));
  // On the window thread a synchronised call runs at once instead of waiting for itself.
  bool direct = false;
  EXPECT_TRUE(queue.InvokeAndWait([&] { direct = true; }));
  EXPECT_TRUE(direct);
}

TEST(ManualUiQueue, CallsOfARevokedGuardAreDroppedAndTheirWaiterReleased) {
  TManualUiQueue queue;
  auto guard = std::make_unique<TUiGuard>();
  int ran = 0;
  queue.Post([&] { ++ran; }, guard.get());
  bool result = true;
  std::thread worker([&] { result = queue.InvokeAndWait([&] { ++ran; }, guard.get()); });
  queue.WaitForPending(2);
  guard.reset();  // the owner goes away with two calls queued
  worker.join();  // released without a pump
  EXPECT_FALSE(result);
  EXPECT_EQ(queue.PumpPending(), 2u);
  EXPECT_EQ(ran, 0);
  // A call made with a guard that is already revoked never runs, not even on the window thread.
  TUiGuard dead;
  dead.Revoke();
  EXPECT_FALSE(queue.InvokeAndWait([&] { ++ran; }, &dead));
  EXPECT_EQ(ran, 0);
}

TEST(ManualUiQueue, ShutdownReleasesWaitersAndDropsLaterCalls) {
  TManualUiQueue queue;
  int ran = 0;
  bool result = true;
  std::thread worker([&] { result = queue.InvokeAndWait([&] { ++ran; }); });
  queue.WaitForPending(1);
  queue.Shutdown();
  worker.join();
  EXPECT_FALSE(result);
  std::thread late([&] { result = queue.InvokeAndWait([&] { ++ran; }); });
  late.join();
  queue.Post([&] { ++ran; });
  EXPECT_FALSE(result);
  EXPECT_EQ(queue.PumpPending(), 0u);
  EXPECT_EQ(ran, 0);
}

// ---- the timer's behaviour as a table of scripted cases -------------------------------------

enum class TOp {
  opInterval,   // SetInterval(Arg)
  opEnable,     // SetEnabled(true)
  opDisable,    // SetEnabled(false)
  opAdvance,    // move time by Arg ms; a step that comes due is run on the window thread
  opAdvanceHold,// move time by Arg ms; the step that comes due stays queued
  opPump,       // run what is queued
  opNoHandler,  // SetOnTimer(nullptr)
  opFinish,     // FinishThread()
};

struct TScriptStep {
  TOp Op;
  uint32_t Arg = 0;
  int Fired = 0;        // handler calls so far, checked after the step
  bool Woke = false;    // for Advance: the wait timed out (the thread handed a step over)
};

enum class THandler { hCount, hSingleShot };

struct TTimerCase {
  const char* Name;
  THandler Handler;
  std::vector<TScriptStep> Steps;
};

class TimerScript {
 public:
  explicit TimerScript(THandler aHandler) : fTimer(std::make_unique<TTimerThread>(fQueue, fClock)) {
    fTimer->SetOnTimer([this, aHandler](TTimerThread* aSender) {
      EXPECT_TRUE(fQueue.IsWindowThread());
      EXPECT_EQ(aSender, fTimer.get());
      ++fFired;
      if (aHandler == THandler::hSingleShot) aSender->SetEnabled(false);
    });
    fClock.AwaitWaits(1);  // the thread runs, disabled, waiting without a deadline
  }

  void Run(const TScriptStep& aStep) {
    const uint64_t waits = fClock.WaitsBegun();
    switch (aStep.Op) {
      case TOp::opInterval: fTimer->SetInterval(aStep.Arg); break;
      case TOp::opEnable:
      case TOp::opDisable:
        fTimer->SetEnabled(aStep.Op == TOp::opEnable);
        // The write ended the wait and a new one began (with a step held in the queue, the
        // thread starts its next wait only once the step has been pumped).
        if (!fHeld) fClock.AwaitWaits(waits + 1);
        break;
      case TOp::opAdvance:
      case TOp::opAdvanceHold: {
        const bool woke = fClock.Advance(std::chrono::milliseconds(aStep.Arg));
        EXPECT_EQ(woke, aStep.Woke);
        if (woke) {
          EXPECT_EQ(fQueue.WaitForPending(1), 1u);
          if (aStep.Op == TOp::opAdvance) {
            fQueue.PumpOne();
            fClock.AwaitWaits(waits + 1);
          } else {
            fHeld = true;
          }
        }
        break;
      }
      case TOp::opPump:
        fQueue.PumpPending();
        if (fHeld && !fFinished) fClock.AwaitWaits(waits + 1);
        fHeld = false;
        break;
      case TOp::opNoHandler: fTimer->SetOnTimer(nullptr); break;
      case TOp::opFinish:
        fTimer->FinishThread();
        fFinished = true;
        break;
    }
    EXPECT_EQ(fFired, aStep.Fired);
    fExpected = aStep.Fired;
  }

  ~TimerScript() {
    fTimer.reset();  // joins: must not hang whatever the script did
    fQueue.PumpPending();  // a step still queued for the window thread calls nothing
    EXPECT_EQ(fFired, fExpected);
  }

 private:
  TManualTimerClock fClock;
  TManualUiQueue fQueue;
  int fFired = 0;
  int fExpected = 0;
  bool fHeld = false;      // a step is waiting in the queue
  bool fFinished = false;
  std::unique_ptr<TTimerThread> fTimer;
};

TEST(TimerThread, EdgeCases) {
  using enum TOp;
  const TTimerCase cases[] = {
      {"fires every interval while enabled", THandler::hCount,
       {{opInterval, 100}, {opEnable}, {opAdvance, 99, 0}, {opAdvance, 1, 1, true}, {opAdvance, 100, 2, true},
        {opAdvance, 100, 3, true}}},
      {"created disabled: never fires", THandler::hCount,
       {{opInterval, 100}, {opAdvance, 100}, {opAdvance, 100000}}},
      {"Enabled every 500 ms with Interval 1500 never fires; fires 1500 ms after the last write",
       THandler::hCount,
       {{opInterval, 1500}, {opEnable}, {opAdvance, 500}, {opEnable}, {opAdvance, 500}, {opEnable},
        {opAdvance, 500}, {opEnable}, {opAdvance, 500}, {opEnable}, {opAdvance, 1499}, {opAdvance, 1, 1, true}}},
      {"Interval changed while enabled: the old one holds until Enabled is written", THandler::hCount,
       {{opInterval, 1000}, {opEnable}, {opInterval, 300}, {opAdvance, 300}, {opAdvance, 700, 1, true},
        {opAdvance, 300, 1}, {opAdvance, 700, 2, true}, {opEnable, 0, 2}, {opAdvance, 300, 3, true}}},
      {"disabled during a wait: no call", THandler::hCount,
       {{opInterval, 1000}, {opEnable}, {opAdvance, 600}, {opDisable}, {opAdvance, 1000}, {opAdvance, 100000}}},
      {"disabled after the wait timed out, before the step ran: no call", THandler::hCount,
       {{opInterval, 100}, {opEnable}, {opAdvanceHold, 100, 0, true}, {opDisable}, {opPump, 0, 0},
        {opAdvance, 100000}}},
      {"enabled without a handler: wakes every interval and calls nothing", THandler::hCount,
       {{opNoHandler}, {opInterval, 50}, {opEnable}, {opAdvance, 50, 0, true}, {opAdvance, 50, 0, true}}},
      {"a single-shot handler disables itself", THandler::hSingleShot,
       {{opInterval, 200}, {opEnable}, {opAdvance, 200, 1, true}, {opAdvance, 200, 1}, {opAdvance, 100000, 1},
        {opEnable, 0, 1}, {opAdvance, 200, 2, true}}},
      {"FinishThread after the wait timed out: the queued step never calls the handler", THandler::hCount,
       {{opInterval, 100}, {opEnable}, {opAdvanceHold, 100, 0, true}, {opFinish}, {opPump, 0, 0}}},
      {"destroyed on the window thread while its step waits there: no call, no hang", THandler::hCount,
       {{opInterval, 100}, {opEnable}, {opAdvanceHold, 100, 0, true}}},
      {"FinishThread while waiting: no call ever", THandler::hCount,
       {{opInterval, 100}, {opEnable}, {opAdvance, 50}, {opFinish}, {opAdvance, 100000}, {opPump}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TimerScript script(c.Handler);
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      script.Run(c.Steps[i]);
    }
  }
}

// ---- finishing never deadlocks --------------------------------------------------------------

TEST(TimerThread, DestroyedAfterTheEventLoopEndedWhileAStepWaits) {
  TManualTimerClock clock;
  TManualUiQueue queue;
  int fired = 0;
  auto timer = std::make_unique<TTimerThread>(queue, clock);
  timer->SetOnTimer([&](TTimerThread*) { ++fired; });
  timer->SetInterval(10);
  clock.AwaitWaits(1);
  timer->SetEnabled(true);
  clock.AwaitWaits(2);
  ASSERT_TRUE(clock.Advance(10ms));
  queue.WaitForPending(1);  // the thread now waits for the window thread
  queue.Shutdown();         // ... whose loop ends
  clock.AwaitWaits(3);      // released: it waits for the next signal, not turning round idly
  EXPECT_FALSE(clock.Advance(1000ms));
  timer->SetEnabled(true);  // still accepted; its steps are dropped
  clock.AwaitWaits(4);
  EXPECT_TRUE(clock.Advance(10ms));
  clock.AwaitWaits(5);
  timer.reset();  // joins
  EXPECT_EQ(fired, 0);
}

TEST(TimerThread, DestroyedFromItsOwnHandler) {
  TManualTimerClock clock;
  TManualUiQueue queue;
  std::unique_ptr<TTimerThread> timer = std::make_unique<TTimerThread>(queue, clock);
  int fired = 0;
  timer->SetOnTimer([&](TTimerThread*) {
    ++fired;
    timer.reset();  // the owner drops the timer inside the handler: no self-join
  });
  timer->SetInterval(5);
  clock.AwaitWaits(1);
  timer->SetEnabled(true);
  clock.AwaitWaits(2);
  ASSERT_TRUE(clock.Advance(5ms));
  queue.WaitForPending(1);
  queue.PumpOne();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer, nullptr);
  EXPECT_FALSE(clock.Advance(1000ms));  // the thread has left its wait for good
  EXPECT_EQ(queue.PendingCount(), 0u);
}

TEST(TimerThread, FinishThreadFromItsOwnHandlerStopsFurtherCalls) {
  TManualTimerClock clock;
  TManualUiQueue queue;
  TTimerThread timer(queue, clock);
  int fired = 0;
  timer.SetOnTimer([&](TTimerThread* aSender) {
    ++fired;
    aSender->FinishThread();
    EXPECT_FALSE(aSender->OnTimer());
  });
  timer.SetInterval(5);
  clock.AwaitWaits(1);
  timer.SetEnabled(true);
  clock.AwaitWaits(2);
  ASSERT_TRUE(clock.Advance(5ms));
  queue.WaitForPending(1);
  queue.PumpOne();
  EXPECT_EQ(fired, 1);
}

// ---- writes from other threads, on the real clock -------------------------------------------

TEST(TimerThread, WritesFromOtherThreadsWithTheRealClock) {
  TManualUiQueue queue;
  std::atomic<int> fired{0};
  auto timer = std::make_unique<TTimerThread>(queue);
  timer->SetOnTimer([&](TTimerThread*) {
    EXPECT_TRUE(queue.IsWindowThread());
    fired.fetch_add(1);
  });
  timer->SetInterval(1);
  timer->SetEnabled(true);

  // Other threads rewrite the settings while the window thread serves the steps.
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; i < 2000; ++i) {
        timer->SetInterval(1 + (i + w) % 3);
        timer->SetEnabled(true);
        (void)timer->Enabled();
        (void)timer->Interval();
      }
    });
  }
  while (fired.load() < 20) {
    queue.WaitForPending(1);
    queue.PumpPending();
  }
  for (auto& t : writers) t.join();
  // The last write wins and is seen by the thread: disabled means no more calls.
  timer->SetEnabled(false);
  queue.PumpPending();  // a step that came due before the write runs without calling
  const int before = fired.load();
  queue.PumpPending();
  EXPECT_EQ(fired.load(), before);
  timer.reset();
}


// A clock whose waits start only when the test lets them, as when the timer's thread is not
// scheduled for a while after a write.
class TLateWaitClock : public TTimerClock {
 public:
  time_point Now() override { return Inner.Now(); }
  bool WaitUntil(std::condition_variable& aCv, std::unique_lock<std::mutex>& aLock, time_point aDeadline,
                 const std::function<bool()>& aSignalled) override {
    Arrived.count_down();
    aLock.unlock();  // like a wait on a condition variable, the held thread lets writers in
    Gate.wait();
    aLock.lock();
    return Inner.WaitUntil(aCv, aLock, aDeadline, aSignalled);
  }
  TManualTimerClock Inner;
  std::latch Arrived{1};
  std::latch Gate{1};
};

TEST(TimerThread, TheIntervalCountsFromTheWriteNotFromWhenTheThreadGetsToWait) {
  TLateWaitClock clock;
  TManualUiQueue queue;
  int fired = 0;
  TTimerThread timer(queue, clock);
  timer.SetOnTimer([&](TTimerThread*) { ++fired; });
  clock.Arrived.wait();  // the thread's first wait is held at the gate
  timer.SetInterval(100);
  timer.SetEnabled(true);  // at 0 ms
  EXPECT_FALSE(clock.Inner.Advance(60ms));  // nobody waits yet
  clock.Gate.count_down();
  clock.Inner.AwaitWaits(2);  // the first wait saw the write; the second has the deadline
  EXPECT_TRUE(clock.Inner.Advance(40ms));  // 100 ms after the write, not after the late wait
  EXPECT_EQ(queue.WaitForPending(1), 1u);
  queue.PumpOne();
  EXPECT_EQ(fired, 1);
  timer.FinishThread();
}

}  // namespace
