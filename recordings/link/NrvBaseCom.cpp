/*
 * Runs communication modes one after another on a worker thread and gives them a blocking read
 * over bytes delivered from elsewhere. AddMode queues a mode, WorkerLoop runs it through SetMode,
 * and FinishMode clears the timer and abort flag for the next. RxData appends to a ring under
 * fMutex and wakes DoRead once enough has arrived. Errors and log lines go to the owner through
 * the UI queue, while data to transmit is handed over directly on the calling thread.
 */
#include "recordings/link/NrvBaseCom.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "recordings/Errors.h"

namespace vl::link {

TBaseCommunicator::TBaseCommunicator(TUiQueue& aUiQueue, TTimerClock& aClock) : fUiQueue(aUiQueue), fClock(aClock) {
  fProcThread = std::thread([this] { WorkerLoop(); });
}

TBaseCommunicator::~TBaseCommunicator() { StopWorker(); }

// Both flags are set under the mutex of the wait they end, so a thread about to sleep cannot miss
// the wake-up. Modes still queued are not run.
void TBaseCommunicator::StopWorker() {
  // Events still queued, or queued while the running mode unwinds, never reach the owner.
  fGuard.Revoke();
  fAbort = true;
  {
    std::lock_guard lock(fQueueMutex);
    fTerminate = true;
  }
  fWorkCv.notify_all();
  {
    std::lock_guard lock(fMutex);
    fFinishing = true;
  }
  fDataCv.notify_all();
  // A thread cannot join itself, so a call from the worker only sets the flags.
  if (fProcThread.joinable() && fProcThread.get_id() != std::this_thread::get_id()) fProcThread.join();
}

void TBaseCommunicator::WorkerLoop() {
  for (;;) {
    std::int32_t mode = 0;
    {
      std::unique_lock lock(fQueueMutex);
      fWorkCv.wait(lock, [&] { return fTerminate || !fModesList.empty(); });
      if (fTerminate) return;
      mode = fModesList.front().Mode;
      fModeParams = std::move(fModesList.front().Params);
      fModesList.pop_front();
      // Set under the same lock as the removal from the list, so Idle() cannot see an empty queue
      // before the mode shows as running.
      fMode = mode;
    }
    try {
      SetMode(mode);
    } catch (const std::exception& e) {
      // An exception leaving the thread function would end the program, so a failed mode becomes
      // an error report and the loop goes on.
      ReportError(nrvErrorUnknown, true, "Mode " + std::to_string(mode) + " failed: " + e.what());
    } catch (...) {
      ReportError(nrvErrorUnknown, true, "Mode " + std::to_string(mode) + " failed");
    }
    fModeParams.reset();
    FinishMode();
  }
}

void TBaseCommunicator::AddMode(std::int32_t aMode, std::any aParams) {
  {
    std::lock_guard lock(fQueueMutex);
    fModesList.push_back({aMode, std::move(aParams)});
  }
  fWorkCv.notify_all();
}

bool TBaseCommunicator::Idle() const {
  std::lock_guard lock(fQueueMutex);
  return fMode.load() == 0 && fModesList.empty();
}

void TBaseCommunicator::SetMode(std::int32_t) {}

void TBaseCommunicator::FinishMode() {
  StopTimer();
  // An abort ends only the mode it was raised in; left set, it would cut short the next mode's
  // reads.
  fAbort = false;
  std::lock_guard lock(fQueueMutex);  // Idle() sees the mode end and the queue together
  fMode = 0;
}

// ---- handlers ----

void TBaseCommunicator::SetOnTxData(TDataProc aProc) { SetHandler(fOnTxData, std::move(aProc)); }
void TBaseCommunicator::SetOnRecvPacket(TDataProc aProc) { SetHandler(FOnRecvPacket, std::move(aProc)); }
void TBaseCommunicator::SetOnError(TErrorProc aProc) { SetHandler(fOnError, std::move(aProc)); }
void TBaseCommunicator::SetOnLog(TLogProc aProc) { SetHandler(fOnLog, std::move(aProc)); }

// Runs the call in place on the window thread; from other threads it is posted with fGuard, which
// StopWorker revokes.
void TBaseCommunicator::QueueProc(TUiCall aCall) {
  if (fUiQueue.IsWindowThread()) {
    aCall();
    return;
  }
  fUiQueue.Post(std::move(aCall), &fGuard);
}

// ---- receiving ----

void TBaseCommunicator::RxData(const void* aData, std::int64_t aSize) {
  if (fLogLevel.load() >= 2) LogMessage(2, "RxData " + std::to_string(aSize));
  if (aSize <= 0) return;
  bool enough = false;
  {
    std::lock_guard lock(fMutex);
    // DoRead leaves the shared stream position at the read point, so each delivery first goes back
    // to the end.
    fCircularStream.Seek(0, TSeekOrigin::soEnd);
    // Only the newest capacity bytes can be held; a larger delivery keeps its tail.
    const auto* bytes = static_cast<const std::uint8_t*>(aData);
    if (aSize > cRingCapacity) {
      // Moving past the dropped bytes still counts them in the stream. With a capacity of 100, a
      // delivery of 130 skips 30 and writes the last 100.
      fCircularStream.Seek(aSize - cRingCapacity, TSeekOrigin::soCurrent);
      bytes += aSize - cRingCapacity;
      aSize = cRingCapacity;
    }
    fCircularStream.Write(bytes, aSize);
    // Wakes the reader only when its whole request can be met, not for every fragment.
    enough = fCircularStream.GetSize() - fCurrenPos >= fBytesToRead;
  }
  if (enough) fDataCv.notify_all();
}

// Blocks until aCount bytes are unread, then copies them out. Returns 0 when the worker is
// finishing or the mode was aborted during the wait, so callers must check the result.
std::int64_t TBaseCommunicator::DoRead(std::uint8_t* aData, std::int64_t aCount) {
  std::unique_lock lock(fMutex);
  const auto available = [&] { return fCircularStream.GetSize() - fCurrenPos; };
  if (fLogLevel >= 2) {
    const std::string line = "DoRead1 " + std::to_string(available()) + " " + std::to_string(aCount);
    // Logging is done without fMutex, so that RxData is not held up by it.
    lock.unlock();
    LogMessage(2, line);
    lock.lock();
  }
  // Set under the lock before waiting, since RxData compares against it to decide on a wake-up.
  fBytesToRead = aCount;
  bool waited = false;
  while (available() < aCount) {
    if (fFinishing) return 0;
    if (waited && fAbort) {
      lock.unlock();
      LogMessage(1, "DoRead fAbort");
      return 0;
    }
    if (fTimerArmed && fClock.Now() >= fDeadline) {
      // Disarmed first, so one deadline reports one time-out. DoTimeout sets fAbort, and the next
      // pass then returns 0.
      fTimerArmed = false;
      lock.unlock();
      DoTimeout();
      lock.lock();
      waited = true;
      continue;
    }
    fClock.WaitUntil(fDataCv, lock, fTimerArmed ? fDeadline : TTimerClock::time_point::max(),
                     [&] { return available() >= aCount || fFinishing; });
    waited = true;
  }
  if (fCircularStream.GetSize() - fCurrenPos > cRingCapacity) {
    // The unread bytes were overwritten before they could be read: drop them and fail the mode.
    fCurrenPos = fCircularStream.GetSize();
    throw ECircularStreamError::Overrun();
  }
  // RxData leaves the position at the end of the stream, so the read point is restored before each
  // read.
  fCircularStream.Seek(fCurrenPos, TSeekOrigin::soBeginning);
  const std::int64_t got = fCircularStream.Read(aData, aCount);
  fCurrenPos += got;
  lock.unlock();
  if (fLogLevel >= 2) LogMessage(2, "DoRead2");
  if (fLogLevel >= 3) {
    LogMessage(3, ">");
    HexDump(3, aData, static_cast<std::size_t>(got));
  }
  return got;
}

void TBaseCommunicator::Skip(std::int64_t aCount) {
  std::lock_guard lock(fMutex);
  fCurrenPos += aCount;
}

void TBaseCommunicator::ClearRxBuffer() {
  std::lock_guard lock(fMutex);
  // Unread bytes are dropped by moving the read position to the end; the stream itself is not
  // changed.
  fCurrenPos = fCircularStream.GetSize();
}

// ---- time-out ----

// The deadline belongs to the worker: only its reads wait on it, so arming and stopping it take
// no lock and wake nobody.
void TBaseCommunicator::StartTimer(std::uint32_t aInterval) {
  // A fixed point in time shared by the reads that follow: with 500 ms set, a first read that
  // takes 300 leaves 200 for the next.
  fDeadline = fClock.Now() + std::chrono::milliseconds(aInterval);
  fTimerArmed = true;
}

void TBaseCommunicator::StopTimer() { fTimerArmed = false; }

void TBaseCommunicator::DoTimeout() { ReportError(nrvErrorTimeout, true, "ErrorTimeout"); }

// ---- errors, log, transmission ----

void TBaseCommunicator::ReportError(TNrvComError aError, bool aAbort, const std::string& aMessage) {
  if (aAbort) fAbort = true;
  DoError(aError, aMessage);
}

void TBaseCommunicator::DoError(TNrvComError aError, const std::string& aMessage) {
  LogMessage(1, aMessage);
  QueueProc([this, aError, aMessage] {
    // The handler is looked up when the call runs, not when it is queued, so a handler changed in
    // between takes effect.
    const TErrorProc proc = Handler(fOnError);
    if (proc) proc(this, aError, aMessage);
  });
}

std::string TBaseCommunicator::LogTimePrefix() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&secs, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms));
  return text;
}

void TBaseCommunicator::LogMessage(int aLevel, const std::string& aMessage) {
  if (aLevel > fLogLevel.load()) return;
  std::string text = LogTimePrefix() + " " + aMessage;
  QueueProc([this, text = std::move(text)] {
    const TLogProc proc = Handler(fOnLog);
    if (proc) proc(this, text);
  });
}

std::string TBaseCommunicator::HexDumpText(const std::uint8_t* aData, std::size_t aSize) {
  static const char cDigits[] = "0123456789ABCDEF";
  std::string text = "0000:";
  // Five characters for the first offset, three per byte and seven per line break with its offset:
  // 20 bytes need 5 + 60 + 7 = 72.
  text.reserve(5 + aSize * 3 + (aSize / 16) * 7);
  for (std::size_t i = 0; i < aSize; ++i) {
    text += ' ';
    text += cDigits[aData[i] >> 4];
    text += cDigits[aData[i] & 15];
    if ((i + 1) % 16 == 0) {
      char offset[8];
      // The mask keeps the offset at four digits, so it starts again at 0000 after 65536 bytes. A
      // dump of exactly 16 bytes ends with a bare "0010:".
      std::snprintf(offset, sizeof offset, "%04zX:", (i + 1) & 0xFFFF);
      text += "\r\n";
      text += offset;
    }
  }
  return text;
}

void TBaseCommunicator::HexDump(int aLevel, const std::uint8_t* aData, std::size_t aSize) {
  if (aLevel > fLogLevel.load()) return;
  LogMessage(aLevel, HexDumpText(aData, aSize));
}

void TBaseCommunicator::TxData(const std::uint8_t* aData, std::size_t aSize) {
  LogMessage(3, "<");
  HexDump(3, aData, aSize);
  const TDataProc proc = Handler(fOnTxData);
  if (!proc) return;
  try {
    proc(this, aData, static_cast<std::int32_t>(aSize));
  } catch (const std::exception& e) {
    // A transmit handler that throws aborts the running mode, as the recorder may not have
    // received the request.
    ReportError(nrvErrorUnknown, true, std::string("ErrorOnTxData :") + e.what());
  }
}

void TBaseCommunicator::DoRecvPacket(const std::uint8_t* aData, std::size_t aSize) {
  const TDataProc proc = Handler(FOnRecvPacket);
  if (proc) proc(this, aData, static_cast<std::int32_t>(aSize));
}

void TBaseCommunicator::SendPacket(const std::uint8_t*, std::size_t) {}

}  // namespace vl::link
