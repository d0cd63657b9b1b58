/*
 * Carries calls from other threads to one window thread through a queue that is pumped by hand.
 * Each closure is wrapped in a TUiPendingCall whose state goes from pending to running to ran, or
 * from pending to dropped; whoever changes it first under the call's mutex decides whether the
 * closure runs. A guard tracks its calls so that revoking it drops those not yet started, and
 * Shutdown does the same for everything queued. Closures are run and dropped with the queue's
 * mutex released.
 */
#include "foundation/UiQueue.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace vl {

// ---- guard ----------------------------------------------------------------------------------

struct TUiGuard::TState {
  std::atomic<bool> Alive{true};
  // Covers Calls and the change of Alive together, so Make and Revoke cannot miss each other: a
  // call is either in the list Revoke takes or sees Alive false.
  std::mutex Mutex;
  std::vector<std::weak_ptr<TUiPendingCall>> Calls;  // calls still to be released on revoke
};

TUiGuard::TUiGuard() : fState(std::make_shared<TState>()) {}

TUiGuard::~TUiGuard() { Revoke(); }

void TUiGuard::Revoke() noexcept {
  std::vector<std::weak_ptr<TUiPendingCall>> calls;
  {
    std::lock_guard lock(fState->Mutex);
    fState->Alive.store(false);
    // The list is taken out so that Drop runs without the guard's mutex, since destroying a
    // closure may lead back to this guard.
    calls.swap(fState->Calls);
  }
  for (auto& weak : calls)
    if (auto call = weak.lock()) call->Drop();
}

bool TUiGuard::Alive() const noexcept { return fState->Alive.load(); }

// ---- pending call ---------------------------------------------------------------------------

TUiPendingCall::TUiPendingCall(TUiCall aCall) : fCall(std::move(aCall)) {}

TUiPendingCall::~TUiPendingCall() = default;

std::shared_ptr<TUiPendingCall> TUiPendingCall::Make(TUiCall aCall, const TUiGuard* aGuard) {
  auto call = std::make_shared<TUiPendingCall>(std::move(aCall));
  if (!aGuard) return call;
  auto& state = aGuard->State();
  call->fGuard = state;
  std::lock_guard lock(state->Mutex);
  // The call comes back already dropped: Run does nothing and Wait returns false at once. Its own
  // mutex is not needed, as no other thread has the call yet.
  if (!state->Alive.load()) {
    call->fPendState = TPendState::psDropped;
    call->fCall = nullptr;
    return call;
  }
  // Forget calls that are gone so a long-lived guard does not collect them.
  auto& list = state->Calls;
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  list.push_back(call);
  return call;
}

void TUiPendingCall::Run() {
  TUiCall call;
  {
    std::lock_guard lock(fMutex);
    if (fPendState != TPendState::psPending) return;
    // Revoke clears Alive before it reaches the single calls, so this stops a call that is pumped
    // in between.
    if (fGuard && !fGuard->Alive.load()) {
      fPendState = TPendState::psDropped;
      fCall = nullptr;
      fCv.notify_all();
      return;
    }
    fPendState = TPendState::psRunning;
    call = std::move(fCall);
    fCall = nullptr;
  }
  // Whatever the call does (even throw), the waiter is released.
  struct TDone {
    TUiPendingCall* Self;
    // Runs during unwinding too; the exception itself still passes on to the code that pumped the
    // call.
    ~TDone() {
      std::lock_guard lock(Self->fMutex);
      Self->fPendState = TPendState::psRan;
      Self->fCv.notify_all();
    }
  } done{this};
  if (call) call();
}

// Has no effect on a call that is running or finished, so it may be repeated and does not wait for
// a handler in progress.
void TUiPendingCall::Drop() {
  TUiCall call;
  {
    std::lock_guard lock(fMutex);
    if (fPendState != TPendState::psPending) return;
    fPendState = TPendState::psDropped;
    call = std::move(fCall);
    fCall = nullptr;
    fCv.notify_all();
  }
  // The closure is destroyed outside the lock: its captures may do anything.
}

// aClosed is evaluated with this call's mutex held, and InvokeAndWait's version locks the queue.
// The lock order is therefore call, then queue: queue code must release its own mutex before it
// calls Run or Drop.
bool TUiPendingCall::Wait(const std::function<bool()>& aClosed) {
  TUiCall abandoned;
  std::unique_lock lock(fMutex);
  for (;;) {
    if (fPendState == TPendState::psRan) return true;
    if (fPendState == TPendState::psDropped) return false;
    // A call that has started on the window thread is always waited for: it will finish.
    if (fPendState == TPendState::psPending && aClosed()) {
      fPendState = TPendState::psDropped;
      abandoned = std::move(fCall);
      fCall = nullptr;
      lock.unlock();
      return false;
    }
    fCv.wait(lock);
  }
}

void TUiPendingCall::Notify() {
  std::lock_guard lock(fMutex);
  fCv.notify_all();
}

// ---- manual queue ---------------------------------------------------------------------------

TManualUiQueue::TManualUiQueue() : fWindowThread(std::this_thread::get_id()) {}

TManualUiQueue::~TManualUiQueue() { Shutdown(); }

void TManualUiQueue::Post(TUiCall aCall, const TUiGuard* aGuard) {
  auto call = TUiPendingCall::Make(std::move(aCall), aGuard);
  std::unique_lock lock(fMutex);
  if (fShutDown) {
    lock.unlock();
    call->Drop();
    return;
  }
  fCalls.push_back(std::move(call));
  fCv.notify_all();
}

bool TManualUiQueue::InvokeAndWait(TUiCall aCall, const TUiGuard* aGuard) {
  auto call = TUiPendingCall::Make(std::move(aCall), aGuard);
  // Queueing here would make the window thread wait for itself. The direct run overtakes calls
  // already queued and also works after Shutdown.
  if (IsWindowThread()) {
    call->Run();
    return call->Wait([] { return true; });
  }
  {
    std::unique_lock lock(fMutex);
    if (fShutDown) {
      lock.unlock();
      call->Drop();
      return false;
    }
    // Copied, not moved, because this thread still needs the call to wait on it.
    fCalls.push_back(call);
    fCv.notify_all();
  }
  // Shutdown drops every queued call, which releases this wait; a call already taken by the
  // pumping thread runs to its end.
  return call->Wait([this] { return IsShutDown(); });
}

bool TManualUiQueue::IsWindowThread() const {
  std::lock_guard lock(fMutex);
  return std::this_thread::get_id() == fWindowThread;
}

void TManualUiQueue::SetWindowThread(std::thread::id aId) {
  std::lock_guard lock(fMutex);
  fWindowThread = aId;
}

std::size_t TManualUiQueue::PumpPending() {
  std::size_t count;
  {
    std::lock_guard lock(fMutex);
    // The count is fixed beforehand, so calls posted by the calls being run stay for the next
    // pump. With two queued and the first posting a third, this returns 2 and leaves one.
    count = fCalls.size();
  }
  std::size_t done = 0;
  while (done < count && PumpOne()) ++done;
  return done;
}

bool TManualUiQueue::PumpOne() {
  std::shared_ptr<TUiPendingCall> call;
  {
    std::lock_guard lock(fMutex);
    if (fCalls.empty()) return false;
    call = std::move(fCalls.front());
    fCalls.pop_front();
  }
  call->Run();
  return true;
}

std::size_t TManualUiQueue::PendingCount() const {
  std::lock_guard lock(fMutex);
  return fCalls.size();
}

std::size_t TManualUiQueue::WaitForPending(std::size_t aCount) {
  std::unique_lock lock(fMutex);
  // Shutdown also ends the wait, so the returned count can be below aCount.
  fCv.wait(lock, [&] { return fCalls.size() >= aCount || fShutDown; });
  return fCalls.size();
}

void TManualUiQueue::Shutdown() {
  std::deque<std::shared_ptr<TUiPendingCall>> calls;
  {
    std::lock_guard lock(fMutex);
    fShutDown = true;
    // Setting the flag and emptying the queue under one lock leaves no gap in which a later call
    // could be queued and its waiter left hanging.
    calls.swap(fCalls);
    fCv.notify_all();
  }
  for (auto& call : calls) call->Drop();
}

bool TManualUiQueue::IsShutDown() const {
  std::lock_guard lock(fMutex);
  return fShutDown;
}

}  // namespace vl
