#include "foundation/TimerThread.h"

namespace vl {

// ---- clocks ---------------------------------------------------------------------------------

namespace {

class TSteadyClock : public TTimerClock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::condition_variable& aCv, std::unique_lock<std::mutex>& aLock, time_point aDeadline,
                 const std::function<bool()>& aSignalled) override {
    if (aDeadline == time_point::max()) {
      aCv.wait(aLock, aSignalled);
      return true;
    }
    return aCv.wait_until(aLock, aDeadline, aSignalled);
  }
};

}  // namespace

TTimerClock& TTimerClock::Steady() {
  static TSteadyClock clock;
  return clock;
}

TTimerClock::time_point TManualTimerClock::Now() {
  std::lock_guard lock(fMutex);
  return time_point(fNow);
}

bool TManualTimerClock::WaitUntil(std::condition_variable& aCv, std::unique_lock<std::mutex>& aLock,
                                  time_point aDeadline, const std::function<bool()>& aSignalled) {
  {
    std::lock_guard lock(fMutex);
    ++fWaitsBegun;
    fWaiterCv = &aCv;
    fWaiterMutex = aLock.mutex();
    fChanged.notify_all();
  }
  bool result;
  for (;;) {
    if (aSignalled()) {
      result = true;
      break;
    }
    std::unique_lock clock(fMutex);
    fSeenGeneration = fGeneration;
    const bool timedOut = aDeadline != time_point::max() && time_point(fNow) >= aDeadline;
    // Kept per generation: the next wait may look at the same time before Advance reads this.
    if (timedOut) fTimedOutGeneration = fGeneration;
    fChanged.notify_all();
    if (timedOut) {
      result = false;
      break;
    }
    clock.unlock();
    // Advance notifies aCv holding aLock's mutex, so no step of time is missed between the check
    // above and this wait.
    aCv.wait(aLock);
  }
  std::lock_guard lock(fMutex);
  fWaiterCv = nullptr;
  fWaiterMutex = nullptr;
  fChanged.notify_all();
  return result;
}

bool TManualTimerClock::Advance(std::chrono::milliseconds aStep) {
  std::condition_variable* cv;
  std::mutex* mutex;
  uint64_t generation;
  {
    std::lock_guard lock(fMutex);
    fNow += aStep;
    generation = ++fGeneration;
    cv = fWaiterCv;
    mutex = fWaiterMutex;
  }
  if (!cv) return false;
  {
    std::lock_guard lock(*mutex);
    cv->notify_all();
  }
  std::unique_lock lock(fMutex);
  fChanged.wait(lock, [&] { return fWaiterCv != cv || fSeenGeneration >= generation; });
  return fTimedOutGeneration == generation;
}

void TManualTimerClock::AwaitWaits(uint64_t aCount) {
  std::unique_lock lock(fMutex);
  fChanged.wait(lock, [&] { return fWaitsBegun >= aCount; });
}

uint64_t TManualTimerClock::WaitsBegun() {
  std::lock_guard lock(fMutex);
  return fWaitsBegun;
}

// ---- timer thread ---------------------------------------------------------------------------

struct TTimerThread::TState {
  TState(TUiQueue& aUiQueue, TTimerClock& aClock) : UiQueue(aUiQueue), Clock(aClock) {}

  TUiQueue& UiQueue;
  TTimerClock& Clock;
  std::mutex Mutex;
  std::condition_variable EventCv;
  bool fEvent = false;  // manual-reset event
  bool FEnabled = false;
  TNotifyEvent FOnTimer;
  uint32_t FInterval = 0;
  uint32_t FWaitInterval = INFINITE;
  // Where the running interval counts from: the last change of the settings or the last tick, so
  // a thread that gets to run late still fires on time.
  TTimerClock::time_point FStart{};
  bool Terminated = false;
  TTimerThread* Owner = nullptr;          // the sender; null once the owner object is gone
  std::thread::id HandlerThread;          // set while the handler runs
  TUiGuard Guard;                         // drops a step that the window thread has not started

  void Signal() {
    FStart = Clock.Now();
    fEvent = true;
    EventCv.notify_all();
  }
};

TTimerThread::TTimerThread(TUiQueue& aUiQueue, TTimerClock& aClock)
    : fState(std::make_shared<TState>(aUiQueue, aClock)) {
  fState->Owner = this;
  fThread = std::thread([state = fState] {
    // The thread keeps its own reference: it may outlive the owner object (see the destructor).
    TTimerThread::RunLoop(state);
  });
}

TTimerThread::~TTimerThread() {
  FinishThread();
  bool insideHandler;
  {
    std::lock_guard lock(fState->Mutex);
    fState->Owner = nullptr;
    insideHandler = fState->HandlerThread == std::this_thread::get_id();
  }
  if (!fThread.joinable()) return;
  // From inside the handler the thread is blocked until the handler returns, so it cannot be
  // joined here; it ends by itself right after, touching only the shared state.
  if (insideHandler)
    fThread.detach();
  else
    fThread.join();
}

bool TTimerThread::Enabled() const {
  std::lock_guard lock(fState->Mutex);
  return fState->FEnabled;
}

void TTimerThread::SetEnabled(bool aValue) {
  std::lock_guard lock(fState->Mutex);
  fState->FEnabled = aValue;
  fState->FWaitInterval = aValue ? fState->FInterval : INFINITE;
  fState->Signal();
}

uint32_t TTimerThread::Interval() const {
  std::lock_guard lock(fState->Mutex);
  return fState->FInterval;
}

void TTimerThread::SetInterval(uint32_t aValue) {
  std::lock_guard lock(fState->Mutex);
  fState->FInterval = aValue;
}

TTimerThread::TNotifyEvent TTimerThread::OnTimer() const {
  std::lock_guard lock(fState->Mutex);
  return fState->FOnTimer;
}

void TTimerThread::SetOnTimer(TNotifyEvent aValue) {
  TNotifyEvent old;
  std::lock_guard lock(fState->Mutex);
  old.swap(fState->FOnTimer);
  fState->FOnTimer = std::move(aValue);
}

void TTimerThread::FinishThread() {
  TNotifyEvent old;
  {
    std::lock_guard lock(fState->Mutex);
    old.swap(fState->FOnTimer);
    fState->Terminated = true;
    fState->Signal();
  }
  // A step queued for the window thread is dropped and the thread waiting for it released.
  fState->Guard.Revoke();
}

void TTimerThread::RunLoop(const std::shared_ptr<TState>& aState) {
  TState& s = *aState;
  std::unique_lock lock(s.Mutex);
  bool stalled = false;
  while (!s.Terminated) {
    // The interval is read afresh for every wait, so a write made while the handler ran applies.
    const uint32_t wait = stalled ? INFINITE : s.FWaitInterval;
    const auto deadline =
        wait == INFINITE ? TTimerClock::time_point::max() : s.FStart + std::chrono::milliseconds(wait);
    const bool signalled = s.Clock.WaitUntil(s.EventCv, lock, deadline, [&] { return s.fEvent; });
    if (!signalled && !s.Terminated) {
      lock.unlock();
      const bool ran = s.UiQueue.InvokeAndWait([aState] { Step(*aState); }, &s.Guard);
      lock.lock();
      // A finished timer may have lost its clock (destroyed from its own handler): no more reads.
      if (!s.Terminated) s.FStart = s.Clock.Now();
      // Not run and not finished: the window thread's loop has ended. Wait for the next signal
      // instead of turning round without a pause.
      stalled = !ran;
    } else {
      stalled = false;
    }
    s.fEvent = false;
  }
}

void TTimerThread::Step(TState& aState) {
  TNotifyEvent handler;
  TTimerThread* sender;
  {
    std::lock_guard lock(aState.Mutex);
    if (aState.Terminated || !aState.FEnabled || !aState.FOnTimer) return;
    handler = aState.FOnTimer;
    sender = aState.Owner;
    aState.HandlerThread = std::this_thread::get_id();
  }
  struct TClear {
    TState& S;
    ~TClear() {
      std::lock_guard lock(S.Mutex);
      S.HandlerThread = {};
    }
  } clear{aState};
  handler(sender);
}

}  // namespace vl
