#pragma once
// Hand-over to the window thread for code below the window layer (timer thread, link events,
// scan thread). The window layer provides the real queue (QtUiQueue in foundation/platform);
// tests use TManualUiQueue and pump calls by hand on the thread that plays the window thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vl {

using TUiCall = std::function<void()>;

// An owner that can disappear while calls for it wait in the queue holds a TUiGuard and passes
// it with its calls. A call whose guard was revoked (or destroyed) before it started is dropped:
// it never runs, and a thread waiting for it in InvokeAndWait is released at once.
// Revoking on the window thread is exact (the check and the call run there); revoking on another
// thread cannot stop a call that has already started.
class TUiGuard {
 public:
  TUiGuard();
  ~TUiGuard();  // revokes
  TUiGuard(const TUiGuard&) = delete;
  TUiGuard& operator=(const TUiGuard&) = delete;

  void Revoke() noexcept;
  bool Alive() const noexcept;

  struct TState;
  const std::shared_ptr<TState>& State() const { return fState; }

 private:
  std::shared_ptr<TState> fState;
};

class TUiQueue {
 public:
  virtual ~TUiQueue() = default;

  // Queued call: runs later on the window thread (also when posted from the window thread).
  // Dropped when aGuard is revoked first or the queue has shut down.
  virtual void Post(TUiCall aCall, const TUiGuard* aGuard = nullptr) = 0;

  // Synchronised call: runs aCall on the window thread and waits for it. On the window thread it
  // runs at once. Returns True when the call ran; False when it was dropped: its guard was
  // revoked before it started, or the window thread's event loop has ended (shut-down), in which
  // case the caller is released instead of waiting for ever.
  virtual bool InvokeAndWait(TUiCall aCall, const TUiGuard* aGuard = nullptr) = 0;

  virtual bool IsWindowThread() const = 0;
};

// Shared machinery of queue implementations: one queued call with its waiting state.
// Implementations hand Run() to their window thread and call Drop() when the call is discarded.
class TUiPendingCall {
 public:
  // A call that its guard can drop (aGuard may be null).
  static std::shared_ptr<TUiPendingCall> Make(TUiCall aCall, const TUiGuard* aGuard);
  explicit TUiPendingCall(TUiCall aCall);
  ~TUiPendingCall();

  // On the window thread: runs the call unless it was dropped or its guard is gone.
  void Run();
  // The call will never run (queue shut down, or the waiter gave up).
  void Drop();
  // For InvokeAndWait: blocks until the call ran or was dropped, or aClosed() turns true (checked
  // whenever Notify() is called). Returns whether it ran. Once the wait ends the call can no
  // longer start.
  bool Wait(const std::function<bool()>& aClosed);
  // Wakes a waiter so it re-checks its closed condition.
  void Notify();

 private:
  enum class TPendState { psPending, psRunning, psRan, psDropped };
  std::mutex fMutex;
  std::condition_variable fCv;
  TPendState fPendState = TPendState::psPending;
  TUiCall fCall;
  std::shared_ptr<TUiGuard::TState> fGuard;
};

// Test queue: calls wait in a list until the test pumps them on its own thread, which is the
// window thread of this queue (the thread that created it, or the one given to
// SetWindowThread).
class TManualUiQueue : public TUiQueue {
 public:
  TManualUiQueue();
  ~TManualUiQueue() override;  // shuts down

  void Post(TUiCall aCall, const TUiGuard* aGuard = nullptr) override;
  bool InvokeAndWait(TUiCall aCall, const TUiGuard* aGuard = nullptr) override;
  bool IsWindowThread() const override;

  void SetWindowThread(std::thread::id aId);
  // Runs the queued calls that are there now (not those they post); returns how many ran or
  // were dropped.
  std::size_t PumpPending();
  // Runs the first queued call, if any; returns whether there was one.
  bool PumpOne();
  std::size_t PendingCount() const;
  // Blocks until at least aCount calls are queued or the queue shut down; returns PendingCount().
  std::size_t WaitForPending(std::size_t aCount = 1);
  // Plays the end of the event loop: drops what is queued and releases every waiter; later calls
  // are dropped at once.
  void Shutdown();
  bool IsShutDown() const;

 private:
  mutable std::mutex fMutex;
  std::condition_variable fCv;
  std::deque<std::shared_ptr<TUiPendingCall>> fCalls;
  std::thread::id fWindowThread;
  bool fShutDown = false;
};

}  // namespace vl
