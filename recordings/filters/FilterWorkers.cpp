#include "recordings/filters/FilterWorkers.h"

namespace vl {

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
  while (fNext < fJobs) {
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
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    fWake.wait(lock, [&] { return fStop || (fCall != seen && fNext < fJobs); });
    if (fStop) return;
    seen = fCall;
    TakeJobs(lock);
  }
}

void TFilterWorkers::Run(std::int32_t aJobs, const std::function<void(std::int32_t)>& aJob,
                         const std::function<void()>* aFirst) {
  if (aJobs <= 0) return;
  std::unique_lock<std::mutex> lock(fMutex);
  fJob = &aJob;
  fJobs = aJobs;
  fNext = 0;
  fRunning = 0;
  fError = nullptr;
  ++fCall;
  if (!fThreads.empty() && (aJobs > 1 || aFirst != nullptr)) fWake.notify_all();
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
  }
  TakeJobs(lock);
  fDone.wait(lock, [&] { return fRunning == 0; });
  fJob = nullptr;
  fJobs = 0;
  std::exception_ptr error = fError;
  fError = nullptr;
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

}  // namespace vl
