#pragma once
// A few threads of the filtering decorator's own that run the jobs of one call side by side. The
// calling thread takes jobs too, and Run returns once every job of the call is done, so the
// results are the same whichever thread ran which job. Jobs must touch only their own data. The
// threads wait between calls and are joined when the workers are destroyed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vl {

// One turn of a thread waiting awake for another: a pause at first, then a yield.
void SpinPause(std::int32_t aSpins);

class TFilterWorkers {
 public:
  // aHelpers threads besides the calling one (0: every job runs on the calling thread).
  explicit TFilterWorkers(std::int32_t aHelpers);
  ~TFilterWorkers();
  TFilterWorkers(const TFilterWorkers&) = delete;
  TFilterWorkers& operator=(const TFilterWorkers&) = delete;

  std::int32_t Helpers() const { return static_cast<std::int32_t>(fThreads.size()); }
  // Runs aJob(0) ... aJob(aJobs - 1), each once. An exception leaving a job is raised here once
  // every job has ended (the first one caught). With aFirst the calling thread runs it before
  // taking jobs (for work only the calling thread may do, which jobs need done first): while it
  // runs, the helpers take only the jobs it has released (Release); once it ends, however, every
  // job is. An exception leaving it is raised the same way.
  void Run(std::int32_t aJobs, const std::function<void(std::int32_t)>& aJob,
           const std::function<void()>* aFirst = nullptr);
  // From inside aFirst: jobs 0 ... aJobs - 1 may be taken now. Until every job is released,
  // helpers wait awake for the next, so this makes no system call.
  void Release(std::int32_t aJobs);

 private:
  void Work();
  // Takes jobs of the current call until none is left; returns with the lock held.
  void TakeJobs(std::unique_lock<std::mutex>& aLock);

  std::mutex fMutex;
  std::condition_variable fWake;  // a new call, or the end
  std::condition_variable fDone;  // the last job of a call ended
  const std::function<void(std::int32_t)>* fJob = nullptr;
  std::int32_t fJobs = 0;
  std::int32_t fReleased = 0;  // the jobs before it may be taken
  // Read without the lock by a helper waiting awake for the next job: fReleased, and whether
  // jobs of the call are still held back (fReleased < fJobs).
  std::atomic<std::int32_t> fReleasedNow{0};
  std::atomic<bool> fHeldNow{false};
  std::int32_t fNext = 0;      // the next job to take
  std::int32_t fRunning = 0;   // jobs taken and not ended
  std::exception_ptr fError;
  bool fStop = false;
  std::vector<std::thread> fThreads;
};

}  // namespace vl
