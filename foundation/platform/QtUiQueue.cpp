/*
 * Hands calls from other threads to the window thread by queuing a functor on a context object
 * that lives there, and can block the caller until its call has run or been dropped. A call
 * travels as a shared pending call that delivery ends with Run and closing ends with Drop. The
 * closed flag and the list of waiters sit in a separately shared block, so a waiting thread can
 * still read them while the queue object goes away.
 */
#include "foundation/platform/QtUiQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace vl {

struct QtUiQueue::TShared {
  std::atomic<bool> Closed{false};
  std::mutex Mutex;
  std::vector<std::weak_ptr<TUiPendingCall>> Waiters;

  void Close() {
    std::vector<std::weak_ptr<TUiPendingCall>> waiters;
    {
      // Flag and list change under one lock: a waiter either registers earlier and is notified
      // below, or finds the queue closed and does not register.
      std::lock_guard lock(Mutex);
      Closed.store(true);
      waiters.swap(Waiters);
    }
    for (auto& weak : waiters)
      if (auto call = weak.lock()) call->Notify();
  }
};

namespace {

// Carried by the queued functor: when Qt discards the event unrun (its receiver was deleted, or
// the application went away), the call is dropped so that nobody waits for it.
struct TDelivery {
  explicit TDelivery(std::shared_ptr<TUiPendingCall> aCall) : Call(std::move(aCall)) {}
  TDelivery(const TDelivery&) = delete;
  TDelivery& operator=(const TDelivery&) = delete;
  ~TDelivery() { Call->Drop(); }  // after Run this changes nothing
  const std::shared_ptr<TUiPendingCall> Call;
};

}  // namespace

QtUiQueue::QtUiQueue() : fShared(std::make_shared<TShared>()), fContext(std::make_unique<QObject>()) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // Without an application the queue starts closed and fWindowThread stays null, so no thread
    // counts as the window thread.
    fShared->Closed.store(true);
    return;
  }
  fWindowThread = app->thread();
  if (fContext->thread() != fWindowThread) fContext->moveToThread(fWindowThread);
  std::weak_ptr<TShared> weak = fShared;
  const auto close = [weak] {
    if (auto shared = weak.lock()) shared->Close();
  };
  // Direct, because a queued close would wait for an event loop that is ending.
  QObject::connect(app, &QCoreApplication::aboutToQuit, fContext.get(), close, Qt::DirectConnection);
  QObject::connect(app, &QObject::destroyed, fContext.get(), close, Qt::DirectConnection);
}

QtUiQueue::~QtUiQueue() {
  Close();
  fContext.reset();
}

void QtUiQueue::Close() { fShared->Close(); }

bool QtUiQueue::IsClosed() const { return fShared->Closed.load(); }

bool QtUiQueue::IsWindowThread() const { return fWindowThread && QThread::currentThread() == fWindowThread; }

void QtUiQueue::Deliver(const std::shared_ptr<TUiPendingCall>& aCall) {
  // The functor must be copyable and TDelivery is not, so copies share one; the last copy
  // destroyed triggers the drop.
  auto delivery = std::make_shared<TDelivery>(aCall);
  const bool queued = QMetaObject::invokeMethod(
      fContext.get(), [delivery] { delivery->Call->Run(); }, Qt::QueuedConnection);
  if (!queued) aCall->Drop();
}

void QtUiQueue::Post(TUiCall aCall, const TUiGuard* aGuard) {
  auto call = TUiPendingCall::Make(std::move(aCall), aGuard);
  if (IsClosed()) {
    call->Drop();
    return;
  }
  Deliver(call);
}

bool QtUiQueue::InvokeAndWait(TUiCall aCall, const TUiGuard* aGuard) {
  auto call = TUiPendingCall::Make(std::move(aCall), aGuard);
  if (IsWindowThread()) {
    // A blocking hand-over to the own thread would wait for ever: run it here.
    call->Run();
    return call->Wait([] { return true; });
  }
  {
    std::lock_guard lock(fShared->Mutex);
    if (!fShared->Closed.load()) {
      auto& list = fShared->Waiters;
      // Entries of finished calls have expired; pruning them here keeps the list from growing with
      // each call.
      list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
      list.push_back(call);
    }
  }
  if (IsClosed()) {
    call->Drop();
    return false;
  }
  Deliver(call);
  std::shared_ptr<TShared> shared = fShared;
  return call->Wait([shared] { return shared->Closed.load(); });
}

}  // namespace vl
