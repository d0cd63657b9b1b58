#pragma once
// Tasks that must reach their target one after another, in the order they were added, while
// running on a shared pool: each task starts only when the one before has ended. The window's
// writes of message rows go through one queue, so a draft save made before a send can never land
// after the send has turned the draft into a sent message.

#include <chrono>
#include <functional>
#include <memory>

class QThreadPool;

namespace vl {

// The pool of the station's own background tasks (message-row writes, push notices, the update
// check). These tasks wait for the window thread, so they must not take the threads of Qt's global
// pool: Qt's painting waits for that pool, and a window thread painting while a task holding a
// pool thread waits for it would never go on.
QThreadPool& StationTaskPool();

class TSerialTaskQueue {
 public:
  using TTask = std::function<void()>;
  // Hands a runner to the thread that runs it; the station's task pool by default.
  using TStartProcedure = std::function<void(TTask aRunner)>;

  explicit TSerialTaskQueue(TStartProcedure aStart = {});
  // Does not wait: tasks still queued or running when the queue goes run to their end on their
  // thread (the runner keeps what it needs), so a task must not reach the queue's owner unless
  // the owner waited for it first (WaitIdle, WaitIdleFor).
  ~TSerialTaskQueue();
  TSerialTaskQueue(const TSerialTaskQueue&) = delete;
  TSerialTaskQueue& operator=(const TSerialTaskQueue&) = delete;

  // Queues aTask behind the others. A task that raises is logged and the next one runs.
  void Add(TTask aTask);
  // Blocks until the queue is empty and no task runs.
  void WaitIdle();
  // The same for at most aTimeout; whether the queue is idle.
  bool WaitIdleFor(std::chrono::milliseconds aTimeout);
  bool Idle() const;

 private:
  struct TState;
  static void Drain(TState* aState);

  TStartProcedure fStart;
  std::shared_ptr<TState> fState;
};

}  // namespace vl
