#pragma once
// TDeviceSyncer: downloads every study of the connected recorder into one folder in one run. Each
// study is copied in portions to a temporary name, checked (its size is the recorder's, it opens
// as a recording and its blocks read), given its cue index and, when it names no patient, the
// patient the user picked, and only then renamed after its record id; an existing file of that
// name is never replaced. The recorder's files are deleted only when every listed study was
// saved that way; otherwise they stay and the run ends with cSyncNotAllSaved.
//
// The owner calls Sync on its window thread: connecting and the end of a run without a recorder
// happen before Sync returns; the listing and the downloads run on a thread of the syncer's own
// (joined by the next Sync and by destruction). Every event reaches the owner through the
// TUiQueue; OnEnd is the last event of a run, after the port was closed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/PatInfo.h"
#include "recordings/link/NrvCom.h"

namespace vl::link {

enum class TSyncProgressMode { pmConnecting, pmUpdateInvList, pmLoad };

// End codes of a run.
inline constexpr std::int32_t cSyncDone = 0;
inline constexpr std::int32_t cSyncNoRecorder = 1;
inline constexpr std::int32_t cSyncCancelled = 2;
inline constexpr std::int32_t cSyncNoStudies = 3;
inline constexpr std::int32_t cSyncNotAllSaved = 4;

// Finds a recorder and wires a link to it (its transmit and receive sides): the USB binding in
// the programs, the simulated recorder in tests.
class IRecorderConnector {
 public:
  virtual ~IRecorderConnector() = default;
  // False, with the reason in aError, when no recorder was found or its port did not open.
  virtual bool Connect(TNRVCommunicator& aCom, std::string& aError) = 0;
  // Stops looking and closes the port; the link is no longer wired. Idempotent.
  virtual void Disconnect() = 0;
};

class TDeviceSyncer {
 public:
  using TProcessUpdate = std::function<void(TDeviceSyncer* aSender, TSyncProgressMode aMode, std::int32_t aProcess)>;
  using TEndProc = std::function<void(TDeviceSyncer* aSender, std::int32_t aResult, std::int32_t aCount)>;
  using TNotifyEvent = std::function<void(TDeviceSyncer* aSender)>;

  // The copy writes and reports progress per chunk, and asks the recorder for portions of
  // sixteen chunks, so the link fetches on while a chunk is written.
  static constexpr std::int64_t cChunkSize = 61440;
  static constexpr std::int64_t cPortionSize = 16 * cChunkSize;

  // aPath: the target folder. aConnector, aUiQueue and aClock (the link's request time-out)
  // must outlive the syncer.
  TDeviceSyncer(std::string aPath, IRecorderConnector& aConnector, TUiQueue& aUiQueue,
                TTimerClock& aClock = TTimerClock::Steady());
  ~TDeviceSyncer();
  TDeviceSyncer(const TDeviceSyncer&) = delete;
  TDeviceSyncer& operator=(const TDeviceSyncer&) = delete;

  // Bind before Sync.
  void SetOnProcessUpdate(TProcessUpdate aProc) { fOnProcessUpdate = std::move(aProc); }
  void SetOnEnd(TEndProc aProc) { fOnEnd = std::move(aProc); }
  void SetOnNeedPatientInfo(TNotifyEvent aProc) { fOnNeedPatientInfo = std::move(aProc); }

  // Starts a run; does nothing while one runs.
  void Sync();
  // Stops the running copy before its next portion; the recorder keeps its files.
  void Cancel();
  // The answer to OnNeedPatientInfo: a patient with a name, or an empty name to cancel (the
  // waiting downloads are then deleted). A named patient is remembered for later runs.
  void SetPatientInfo(const TPatInfoRec& aPatient);
  bool Canceled() const { return fCanceled.load(); }
  bool Running() const { return fRunning.load(); }
  const std::string& Path() const { return fPath; }
  // Why the last run ended without saving everything (empty otherwise).
  std::string LastMessage() const;
  // The files the last run saved, in the recorder's order.
  std::vector<std::string> SavedFiles() const;

 private:
  struct TStudy;
  void Run();
  bool Download(std::int32_t aIndex, std::int32_t aCount, const TFileInfo& aInfo, const std::string& aTemp);
  bool FinishFile(const std::string& aTemp, const TFileInfo& aInfo, std::string& aFinal);
  bool WriteRememberedPatient(const std::string& aFile);
  // Flushes the target folder's entries to the disk; False (with the reason) when it cannot.
  bool SyncFolder();
  void ApplyPatientAnswer(bool aWait);
  void WaitIdle();
  void Progress(TSyncProgressMode aMode, std::int32_t aProcess);
  void End(std::int32_t aResult, std::int32_t aCount);
  void Post(std::function<void()> aCall);
  void Fail(const std::string& aMessage);

  const std::string fPath;
  IRecorderConnector& fConnector;
  TUiQueue& fUiQueue;
  TTimerClock& fClock;
  TUiGuard fGuard;
  TProcessUpdate fOnProcessUpdate;
  TEndProc fOnEnd;
  TNotifyEvent fOnNeedPatientInfo;

  std::unique_ptr<TNRVCommunicator> fCom;  // the link of the running run
  std::thread fWorker;
  std::atomic<bool> fCanceled{false};
  std::atomic<bool> fRunning{false};
  std::atomic<bool> fQuit{false};

  // The patient question and the portion in flight, guarded by fMutex.
  mutable std::mutex fMutex;
  std::condition_variable fCv;
  TPatInfoRec fPatientInfo;             // the remembered patient
  bool fAnswered = false;               // an answer arrived that the run has not applied yet
  TPatInfoRec fAnswer;
  std::vector<std::string> fPatientNotSetFileList;
  std::vector<std::string> fSaved;
  std::string fMessage;
  TBytes fPortion;
  std::int64_t fPortionPos = 0;  // file position of fPortion's first byte
  std::int64_t fPortionEnd = 0;  // file position the running portion ends at
  bool fPortionFailed = false;
};

}  // namespace vl::link
