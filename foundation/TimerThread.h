#pragma once
// TTimerThread: a timer with a thread of its own whose handler runs on the window thread. It works
// in objects without a window, and writing Enabled True again restarts the interval from that
// moment (the station's folder debounce relies on it).
//
// The thread waits on an event with the current wait interval (Interval while enabled, INFINITE
// while disabled). When the wait times out it hands a step to the window thread and blocks until
// that step has run; the step calls OnTimer when the timer is still enabled and a handler is set.
// Any Enabled write or FinishThread signals the event, which ends the wait without a call.
//
// Enabled, Interval and OnTimer may be written from any thread. FinishThread never blocks and
// never deadlocks, also after the window thread's event loop has ended: a step still waiting for
// the window thread is dropped. The destructor finishes the thread and joins it (it only detaches
// when it runs inside the timer's own handler, where joining would wait for itself).
//
// The clock is injectable: TManualTimerClock lets tests move time by hand.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/UiQueue.h"

namespace vl {

// Time source and timed wait of the timer thread.
class TTimerClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~TTimerClock() = default;
  virtual time_point Now() = 0;
  // With aLock held on aCv's mutex: waits until aSignalled() or until aDeadline (time_point::max():
  // no deadline). Returns aSignalled() (False: timed out).
  virtual bool WaitUntil(std::condition_variable& aCv, std::unique_lock<std::mutex>& aLock, time_point aDeadline,
                         const std::function<bool()>& aSignalled) = 0;
  // The process-wide steady clock.
  static TTimerClock& Steady();
};

// A clock that moves only when told. One waiter at a time (one timer thread per clock).
class TManualTimerClock : public TTimerClock {
 public:
  time_point Now() override;
  bool WaitUntil(std::condition_variable& aCv, std::unique_lock<std::mutex>& aLock, time_point aDeadline,
                 const std::function<bool()>& aSignalled) override;

  // Moves time on and blocks until the waiter (if one is waiting) has seen the new time. Returns
  // True when that made the waiter's wait time out.
  bool Advance(std::chrono::milliseconds aStep);
  // Blocks until aCount waits have begun since the clock was made (a wait begins each time the
  // timer thread starts a new wait with a freshly read interval).
  void AwaitWaits(uint64_t aCount);
  uint64_t WaitsBegun();

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  std::chrono::milliseconds fNow{0};
  uint64_t fGeneration = 0;
  uint64_t fWaitsBegun = 0;
  // The waiting thread's condition variable and the generation of time it has last looked at.
  std::condition_variable* fWaiterCv = nullptr;
  std::mutex* fWaiterMutex = nullptr;
  uint64_t fSeenGeneration = 0;
  uint64_t fTimedOutGeneration = 0;  // the time generation at which a wait last timed out
};

class TTimerThread {
 public:
  using TNotifyEvent = std::function<void(TTimerThread* aSender)>;
  static constexpr uint32_t INFINITE = 0xFFFFFFFFu;

  // Starts the thread at once, disabled, with interval 0. aUiQueue (and aClock) must outlive it.
  explicit TTimerThread(TUiQueue& aUiQueue, TTimerClock& aClock = TTimerClock::Steady());
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  bool Enabled() const;
  // Stores the flag, sets the wait to Interval (enabled) or INFINITE, and signals the event so
  // that a new wait starts now.
  void SetEnabled(bool aValue);
  uint32_t Interval() const;
  // Takes effect at the next Enabled write.
  void SetInterval(uint32_t aValue);
  TNotifyEvent OnTimer() const;
  void SetOnTimer(TNotifyEvent aValue);

  // Clears OnTimer, asks the thread to end and signals it. After this returns on the window
  // thread, the handler is never called again. Does not wait for the thread.
  void FinishThread();

 private:
  struct TState;
  static void RunLoop(const std::shared_ptr<TState>& aState);  // the thread's Execute
  static void Step(TState& aState);                            // runs on the window thread

  std::shared_ptr<TState> fState;
  std::thread fThread;
};

}  // namespace vl
