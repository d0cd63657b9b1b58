#include "recordings/filters/FilterWorkers.h"

#include <algorithm>

namespace vl {

void SpinPause(std::int32_t aSpins) {
  // A short busy wait first, then the processor is offered to other threads on each turn.
  if (aSpins < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

TFilterWorkers::TFilterWorkers(std::int32_t aHelpers) {
  for (std::int32_t i = 0; i < aHelpers; ++i) fThreads.emplace_back([this] { Work(); });
}

TFilterWorkers::~TFilterWorkers() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fStop = true;
  }
  fWake.notify_all();
  for (std::thread& t : fThreads) t.join();
}

void TFilterWorkers::TakeJobs(std::unique_lock<std::mutex>& aLock) {
  while (fNext < fReleased) {
    const std::int32_t job = fNext++;
    ++fRunning;
    const std::function<void(std::int32_t)>& run = *fJob;
    aLock.unlock();
    std::exception_ptr error;
    try {
      run(job);
    } catch (...) {
      error = std::current_exception();
    }
    aLock.lock();
    if (error && !fError) fError = error;
    if (--fRunning == 0 && fNext >= fJobs) fDone.notify_all();
  }
}

void TFilterWorkers::Work() {
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    fWake.wait(lock, [&] { return fStop || fNext < fReleased || fReleased < fJobs; });
    if (fStop) return;
    if (fNext < fReleased) {
      TakeJobs(lock);
      continue;
    }
    // Jobs of this call are still to be released: they come within moments, so the helper
    // waits awake. A sleeping thread can take milliseconds to run again on a busy or virtual
    // machine, and waking it would cost the releasing thread a system call per job.
    const std::int32_t next = fNext;
    lock.unlock();
    for (std::int32_t spins = 0;
         fHeldNow.load(std::memory_order_acquire) && fReleasedNow.load(std::memory_order_acquire) <= next; ++spins)
      SpinPause(spins);
    lock.lock();
  }
}

void TFilterWorkers::Release(std::int32_t aJobs) {
  std::lock_guard<std::mutex> lock(fMutex);
  if (aJobs <= fReleased) return;
  fReleased = std::min(aJobs, fJobs);
  fReleasedNow.store(fReleased, std::memory_order_release);
  if (fReleased == fJobs) fHeldNow.store(false, std::memory_order_release);  // nothing more to wait for awake
}

void TFilterWorkers::Run(std::int32_t aJobs, const std::function<void(std::int32_t)>& aJob,
                         const std::function<void()>* aFirst) {
  if (aJobs <= 0) return;
  std::unique_lock<std::mutex> lock(fMutex);
  fJob = &aJob;
  fJobs = aJobs;
  fReleased = aFirst != nullptr ? 0 : aJobs;
  fReleasedNow.store(fReleased, std::memory_order_release);
  fHeldNow.store(fReleased < fJobs, std::memory_order_release);
  fNext = 0;
  fRunning = 0;
  fError = nullptr;
  if (!fThreads.empty() && (fReleased < fJobs || fReleased > 1)) fWake.notify_all();
  if (aFirst != nullptr) {
    lock.unlock();
    std::exception_ptr error;
    try {
      (*aFirst)();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !fError) fError = error;
    fReleased = fJobs;
    fReleasedNow.store(fReleased, std::memory_order_release);
    fHeldNow.store(false, std::memory_order_release);
    if (!fThreads.empty() && fJobs - fNext > 1) fWake.notify_all();
  }
  TakeJobs(lock);
  fDone.wait(lock, [&] { return fRunning == 0; });
  fJob = nullptr;
  fJobs = 0;
  fReleased = 0;
  fNext = 0;
  std::exception_ptr error = fError;
  fError = nullptr;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

}  // namespace vl
