#include "station/online/SerialTaskQueue.h"

#include <QThreadPool>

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

TSerialTaskQueue::TSerialTaskQueue(TStartProcedure aStart) : fStart(std::move(aStart)) {
  if (!fStart) fStart = [](TTask aRunner) { StationTaskPool().start(std::move(aRunner)); };
}

TSerialTaskQueue::~TSerialTaskQueue() { WaitIdle(); }

void TSerialTaskQueue::Add(TTask aTask) {
  {
    const std::lock_guard lock(fMutex);
    fTasks.push_back(std::move(aTask));
    if (fRunning) return;
    fRunning = true;
  }
  fStart([this] { Drain(); });
}

void TSerialTaskQueue::Drain() {
  for (;;) {
    TTask task;
    {
      const std::lock_guard lock(fMutex);
      if (fTasks.empty()) {
        fRunning = false;
        fIdle.notify_all();
        return;
      }
      task = std::move(fTasks.front());
      fTasks.pop_front();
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
  std::unique_lock lock(fMutex);
  fIdle.wait(lock, [this] { return !fRunning; });
}

bool TSerialTaskQueue::Idle() const {
  const std::lock_guard lock(fMutex);
  return !fRunning;
}

}  // namespace vl
