#pragma once
// The window-thread queue of the Qt programs: calls are delivered with
// QMetaObject::invokeMethod on a context object that lives in the main (window) thread.
//
// Create it on the window thread once the QCoreApplication exists, and destroy it there. When the
// application's event loop ends (aboutToQuit), or the application or this queue is destroyed,
// the queue closes: calls still queued are dropped when they come up, threads waiting in
// InvokeAndWait are released with False, and later calls are dropped at once. So a background
// thread that hands over synchronously can always be joined at shut-down.

#include <memory>

#include "foundation/UiQueue.h"

class QObject;
class QThread;

namespace vl {

class QtUiQueue : public TUiQueue {
 public:
  QtUiQueue();
  ~QtUiQueue() override;
  QtUiQueue(const QtUiQueue&) = delete;
  QtUiQueue& operator=(const QtUiQueue&) = delete;

  void Post(TUiCall aCall, const TUiGuard* aGuard = nullptr) override;
  bool InvokeAndWait(TUiCall aCall, const TUiGuard* aGuard = nullptr) override;
  bool IsWindowThread() const override;

  // Closes the queue as at the end of the event loop (also called by aboutToQuit).
  void Close();
  bool IsClosed() const;

 private:
  struct TShared;
  void Deliver(const std::shared_ptr<TUiPendingCall>& aCall);

  std::shared_ptr<TShared> fShared;
  std::unique_ptr<QObject> fContext;
  QThread* fWindowThread = nullptr;
};

}  // namespace vl
