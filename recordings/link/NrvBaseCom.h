#pragma once
// TBaseCommunicator: the base of the packet link to a recorder. It sits between a transport that
// delivers raw bytes from its own thread (RxData) and the protocol subclass (NrvCom.h), and holds:
// - a 16 KB receive ring and a blocking read of an exact byte count for the protocol code;
// - a queue of numbered operations ("modes") that one worker thread of its own runs one at a
//   time, strictly in the order queued;
// - the request time-out, kept by the link itself against an injectable clock, so it fires also
//   while the window thread is the one waiting for the link;
// - error, log and transmit events: errors and log lines reach the owner on the window thread
//   through TUiQueue; transmission and received packets are called on the worker thread;
// - a log with three levels, an "hh:nn:ss.zzz" time prefix and hex dumps of every frame.
//
// The worker thread is owned and joined: destruction sets the abort flag, makes every read that
// would have to wait return 0 at once, joins the worker once the running mode has unwound, and
// drops the events still queued for the window thread. A subclass calls StopWorker() first in
// its own destructor, so no mode of it runs while its members are destroyed. Handlers must not
// destroy the link from inside a worker-thread callback.

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/StreamCircular.h"
#include "recordings/link/FrameReceiver.h"
#include "recordings/link/LinkTypes.h"

namespace vl::link {

class TBaseCommunicator : public IFrameLink {
 public:
  using TDataProc = std::function<void(TBaseCommunicator* aSender, const std::uint8_t* aData, std::int32_t aSize)>;
  using TErrorProc = std::function<void(TBaseCommunicator* aSender, TNrvComError aError, const std::string& aMessage)>;
  using TLogProc = std::function<void(TBaseCommunicator* aSender, const std::string& aMessage)>;

  static constexpr std::int64_t cRingCapacity = 0x4000;

  // aUiQueue and aClock must outlive the link. The worker starts at once, idle.
  explicit TBaseCommunicator(TUiQueue& aUiQueue, TTimerClock& aClock = TTimerClock::Steady());
  ~TBaseCommunicator() override;
  TBaseCommunicator(const TBaseCommunicator&) = delete;
  TBaseCommunicator& operator=(const TBaseCommunicator&) = delete;

  // The transport's entry point for received bytes (its read thread). Only the newest 16 KB
  // are held: unread bytes older than that are lost and their read raises the ring's overrun.
  void RxData(const void* aData, std::int64_t aSize);

  // Any thread: appends a mode to the queue; the worker runs it after those queued before it.
  // aParams travel with this one request (ModeParams() while it runs).
  void AddMode(std::int32_t aMode, std::any aParams = {});
  // The running mode, 0 when idle.
  std::int32_t Mode() const { return fMode.load(); }
  // True while no mode runs and none waits in the queue.
  bool Idle() const;

  std::int32_t LogLevel() const { return fLogLevel.load(); }
  void SetLogLevel(std::int32_t aLevel) { fLogLevel = aLevel; }

  // Handlers may be set from any thread. OnTxData must write the bytes to the transport (worker
  // thread); OnRecvPacket gets each accepted payload (worker thread); OnError and OnLog run on
  // the window thread.
  void SetOnTxData(TDataProc aProc);
  void SetOnRecvPacket(TDataProc aProc);
  void SetOnError(TErrorProc aProc);
  void SetOnLog(TLogProc aProc);

  // "0000: 10 01 ..." with CR LF and the next offset after every 16th byte.
  static std::string HexDumpText(const std::uint8_t* aData, std::size_t aSize);
  // "hh:nn:ss.zzz" of the local time now.
  static std::string LogTimePrefix();

  // ---- for the protocol code (worker thread unless noted) ----
  std::int64_t DoRead(std::uint8_t* aData, std::int64_t aCount) override;
  void Skip(std::int64_t aCount) override;
  // Drops every unread received byte.
  virtual void ClearRxBuffer();
  // aAbort marks the running mode as failed: reads that then miss their bytes end at once.
  void ReportError(TNrvComError aError, bool aAbort, const std::string& aMessage) override;
  // Any thread.
  void LogMessage(int aLevel, const std::string& aMessage) override;
  void HexDump(int aLevel, const std::uint8_t* aData, std::size_t aSize);

 protected:
  virtual void DoError(TNrvComError aError, const std::string& aMessage);
  // Logs and hands the bytes to OnTxData; a handler's exception becomes an error with abort.
  virtual void TxData(const std::uint8_t* aData, std::size_t aSize);
  virtual void DoRecvPacket(const std::uint8_t* aData, std::size_t aSize);
  // Runs one mode to its end on the worker thread; the base runs nothing. An exception is
  // reported as an nrvErrorUnknown error; FinishMode follows in every case.
  virtual void SetMode(std::int32_t aMode);
  // The request time-out: a read that still misses its bytes when aInterval ms have passed
  // (by the link's clock) reports nrvErrorTimeout and returns 0. Restarted by each call.
  // Worker thread only, as the reads that wait on it.
  void StartTimer(std::uint32_t aInterval);
  void StopTimer();
  virtual void DoTimeout();
  // Stops the timer, clears the abort flag and marks the link idle.
  void FinishMode();
  virtual void SendPacket(const std::uint8_t* aData, std::size_t aSize);

  // Hands aCall to the window thread (runs at once when called there); dropped once the link is
  // destroyed.
  void QueueProc(TUiCall aCall);
  // Ends the worker: the running mode unwinds (its reads return 0 at once) and the thread is
  // joined. Idempotent; every destructor of the hierarchy calls it first.
  void StopWorker();

  bool Aborted() const { return fAbort.load(); }
  // The parameters queued with the running mode (worker thread).
  const std::any& ModeParams() const { return fModeParams; }
  TTimerClock& Clock() { return fClock; }

 private:
  void WorkerLoop();
  template <typename TProc>
  void SetHandler(TProc& aSlot, TProc aProc) {
    std::lock_guard lock(fHandlerMutex);
    aSlot = std::move(aProc);
  }
  template <typename TProc>
  TProc Handler(const TProc& aSlot) const {
    std::lock_guard lock(fHandlerMutex);
    return aSlot;
  }

  TUiQueue& fUiQueue;
  TTimerClock& fClock;
  TUiGuard fGuard;

  // Receive side: the ring, the read position and the awaited count, guarded by fMutex.
  mutable std::mutex fMutex;
  std::condition_variable fDataCv;
  ThvCircularStreamEx fCircularStream{cRingCapacity};
  std::int64_t fCurrenPos = 0;
  std::int64_t fBytesToRead = 0;
  bool fFinishing = false;
  // The request time-out: worker only.
  bool fTimerArmed = false;
  TTimerClock::time_point fDeadline{};

  // Mode queue, guarded by fQueueMutex.
  mutable std::mutex fQueueMutex;
  std::condition_variable fWorkCv;
  struct TQueuedMode {
    std::int32_t Mode;
    std::any Params;
  };
  std::deque<TQueuedMode> fModesList;
  std::any fModeParams;  // worker only
  bool fTerminate = false;

  std::atomic<std::int32_t> fMode{0};
  std::atomic<bool> fAbort{false};
  std::atomic<std::int32_t> fLogLevel{0};

  mutable std::mutex fHandlerMutex;
  TDataProc fOnTxData;
  TDataProc FOnRecvPacket;
  TErrorProc fOnError;
  TLogProc fOnLog;

  std::thread fProcThread;
};

}  // namespace vl::link
