#pragma once
// Tasks that must reach their target one after another, in the order they were added, while
// running on a shared pool: each task starts only when the one before has ended. The window's
// writes of message rows go through one queue, so a draft save made before a send can never land
// after the send has turned the draft into a sent message.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vl {

class TSerialTaskQueue {
 public:
  using TTask = std::function<void()>;
  // Hands a runner to the thread that runs it; the shared thread pool by default.
  using TStartProcedure = std::function<void(TTask aRunner)>;

  explicit TSerialTaskQueue(TStartProcedure aStart = {});
  // Waits until every added task has run.
  ~TSerialTaskQueue();
  TSerialTaskQueue(const TSerialTaskQueue&) = delete;
  TSerialTaskQueue& operator=(const TSerialTaskQueue&) = delete;

  // Queues aTask behind the others. A task that raises is logged and the next one runs.
  void Add(TTask aTask);
  // Blocks until the queue is empty and no task runs.
  void WaitIdle();
  bool Idle() const;

 private:
  void Drain();

  TStartProcedure fStart;
  mutable std::mutex fMutex;
  std::condition_variable fIdle;
  std::deque<TTask> fTasks;
  bool fRunning = false;
};

}  // namespace vl
