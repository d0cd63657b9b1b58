#include "station/online/SerialTaskQueue.h"

#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <mutex>

#include <exception>
#include <string>

#include "foundation/Debug.h"

namespace vl {

QThreadPool& StationTaskPool() {
  static QThreadPool* const pool = [] {
    auto* p = new QThreadPool;
    // Its tasks mostly wait (for the network or the window thread), not compute.
    p->setMaxThreadCount(8);
    return p;
  }();
  return *pool;
}

struct TSerialTaskQueue::TState {
  std::mutex Mutex;
  std::condition_variable IdleCv;
  std::deque<TTask> Tasks;
  bool Running = false;
};

TSerialTaskQueue::TSerialTaskQueue(TStartProcedure aStart)
    : fStart(std::move(aStart)), fState(std::make_shared<TState>()) {
  if (!fStart) fStart = [](TTask aRunner) { StationTaskPool().start(std::move(aRunner)); };
}

TSerialTaskQueue::~TSerialTaskQueue() = default;

void TSerialTaskQueue::Add(TTask aTask) {
  {
    const std::lock_guard lock(fState->Mutex);
    fState->Tasks.push_back(std::move(aTask));
    if (fState->Running) return;
    fState->Running = true;
  }
  fStart([state = fState] { Drain(state); });
}

void TSerialTaskQueue::Drain(const std::shared_ptr<TState>& aState) {
  for (;;) {
    TTask task;
    {
      const std::lock_guard lock(aState->Mutex);
      if (aState->Tasks.empty()) {
        aState->Running = false;
        aState->IdleCv.notify_all();
        return;
      }
      task = std::move(aState->Tasks.front());
      aState->Tasks.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      DebugMsg(std::string("Queued task failed: ") + e.what());
    } catch (...) {
      DebugMsg("Queued task failed");
    }
  }
}

void TSerialTaskQueue::WaitIdle() {
  std::unique_lock lock(fState->Mutex);
  fState->IdleCv.wait(lock, [this] { return !fState->Running; });
}

bool TSerialTaskQueue::WaitIdleFor(std::chrono::milliseconds aTimeout) {
  std::unique_lock lock(fState->Mutex);
  return fState->IdleCv.wait_for(lock, aTimeout, [this] { return !fState->Running; });
}

bool TSerialTaskQueue::Idle() const {
  const std::lock_guard lock(fState->Mutex);
  return !fState->Running;
}

}  // namespace vl
