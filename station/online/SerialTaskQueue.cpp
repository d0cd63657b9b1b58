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
  // Held while a runner works, so the state outlives a queue that goes meanwhile. The runner
  // itself carries only the state's address: it is handed to the pool thread inside Qt, where a
  // sanitizer cannot see the hand-over, and everything it reaches is reached under Mutex.
  std::shared_ptr<TState> Keep;
};

TSerialTaskQueue::TSerialTaskQueue(TStartProcedure aStart)
    : fStart(std::move(aStart)), fState(std::make_shared<TState>()) {
  if (!fStart) fStart = [](TTask aRunner) { StationTaskPool().start(std::move(aRunner)); };
}

TSerialTaskQueue::~TSerialTaskQueue() = default;

void TSerialTaskQueue::Add(TTask aTask) {
  TState* const state = fState.get();
  {
    const std::lock_guard lock(state->Mutex);
    state->Tasks.push_back(std::move(aTask));
    if (state->Running) return;
    state->Running = true;
    state->Keep = fState;
  }
  fStart([state] { Drain(state); });
}

void TSerialTaskQueue::Drain(TState* aState) {
  std::shared_ptr<TState> keep;  // let go of last, once the lock is released
  for (;;) {
    TTask task;
    {
      const std::lock_guard lock(aState->Mutex);
      if (aState->Tasks.empty()) {
        aState->Running = false;
        keep = std::move(aState->Keep);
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
