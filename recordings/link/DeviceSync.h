#pragma once
// TDeviceSyncer: downloads every study of the connected recorder into one folder in one run. It
// drives its reader control (KvfComReaderControl.h) in recorder mode: finds the recorder, lists
// its studies and downloads them one by one, each under the decimal text of its index. The
// reader control writes a study to a temporary name and checks it (its size is the recorder's,
// it opens as a recording, its blocks read); the syncer's own last step before the rename builds
// the cue index, writes the patient the user picked into a study that names none, and names the
// file after its record id, never over an existing file:
// - a study whose data blocks equal those of a file saved before (also one annotated since)
//   counts as saved, and no second copy is written;
// - a different study under a record id that a saved recording has already is a recording of its
//   own: it gets a record id made from its data (the same on every run) and is named after it;
// - a study that names no patient keeps its temporary name (the archive never lists it) until
//   the patient is known, so no study is ever saved without its patient.
// The recorder's files are deleted only when every study it listed was saved that way and the
// folder was flushed to the disk; otherwise they stay and the run ends with cSyncNotAllSaved.
//
// Threads: the syncer lives on the window thread of its TUiQueue: Sync, Cancel and
// SetPatientInfo are called there, and every event reaches the owner there. Connecting, and the
// end of a run without a recorder, happen before Sync returns. The reader control lists and
// downloads on threads of its own (its last step, and so the syncer's, on the download thread);
// OnEnd is the last event of a run, after the port was closed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/PatInfo.h"
#include "recordings/link/BasePortDiscovery.h"
#include "recordings/link/KvfComReaderControl.h"

namespace vl::link {

enum class TSyncProgressMode { pmConnecting, pmUpdateInvList, pmLoad };

// End codes of a run.
inline constexpr std::int32_t cSyncDone = 0;
// No recorder; LastMessage says why one that is there could not be opened (empty when none is).
inline constexpr std::int32_t cSyncNoRecorder = 1;
inline constexpr std::int32_t cSyncCancelled = 2;
inline constexpr std::int32_t cSyncNoStudies = 3;
inline constexpr std::int32_t cSyncNotAllSaved = 4;
// Every study was saved, but the recorder did not delete its files (LastMessage says why).
inline constexpr std::int32_t cSyncNotEmptied = 5;

class TDeviceSyncer {
 public:
  using TProcessUpdate = std::function<void(TDeviceSyncer* aSender, TSyncProgressMode aMode, std::int32_t aProcess)>;
  using TEndProc = std::function<void(TDeviceSyncer* aSender, std::int32_t aResult, std::int32_t aCount)>;
  using TNotifyEvent = std::function<void(TDeviceSyncer* aSender)>;

  // Names tried for one record id: "<id>.kvf", then "<id>_2.kvf" ... while those names are taken
  // by files that are not recordings of that id.
  static constexpr int cMaxNames = 100;

  // aPath: the target folder. aDiscovery finds the recorders (the libusb discovery in the
  // programs). aUiQueue and aClock (the link's request time-out) must outlive the syncer.
  TDeviceSyncer(std::string aPath, std::unique_ptr<TBasePortDicovery> aDiscovery, TUiQueue& aUiQueue,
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
  // Stops the running copy before its next chunk; the studies that wait for their patient go,
  // and the recorder keeps its files.
  void Cancel();
  // The answer to OnNeedPatientInfo: a patient with a name, or an empty name to cancel (the
  // studies that wait for it are then deleted). A named patient is remembered for later runs.
  void SetPatientInfo(const TPatInfoRec& aPatient);
  bool Canceled() const { return fCanceled; }
  bool Running() const { return fPhase != TPhase::phIdle; }
  const std::string& Path() const { return fPath; }
  // Why the last run did not end with every study saved and the recorder emptied (empty then).
  std::string LastMessage() const;
  // The files that hold the last run's studies, in the recorder's order.
  std::vector<std::string> SavedFiles() const { return fSaved; }
  TKvfComReaderControl& ComReaderControl() { return *fComReaderControl; }

 private:
  enum class TPhase { phIdle, phConnecting, phListing, phLoading, phDeleting };
  // A study that waits for its patient: its download under the temporary name, or a copy saved
  // before that names no patient (Existing: not this run's, so never deleted).
  struct TPending {
    std::string File;
    std::int64_t DataEnd = 0;  // where the study's data blocks end in File
    bool Existing = false;
  };
  // What the last step of a download decided (written on the download thread).
  struct TOutcome {
    TPending Study;  // the file that holds the study
    bool Pending = false;
  };
  // Where a study goes: Name, or the copy saved before (SavedBefore).
  struct TPlace {
    std::string Name;
    bool SavedBefore = false;
  };

  void HDeviceListUpdated();
  void HInvListUpdated();
  void HProgress(TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled);
  void HDeleteDone(bool aOk);
  void DownloadNext();
  void AfterDownload(bool aSaved);
  void TryEnd();
  void End(std::int32_t aResult, std::int32_t aCount);
  // Download thread: the syncer's last step on a checked download (see the top of this file).
  std::string FinishDownload(TKvfcRecordFile& aFile);
  TPlace Locate(TKvfcRecordFile& aFile, std::int64_t aDataEnd);
  // Writes aPatient into the waiting study and saves it: the file that holds it, or none when
  // it could not be saved (LastMessage says why).
  std::optional<std::string> SavePending(const TPending& aPending, const TPatInfoRec& aPatient);
  void DropPending();
  void RemoveLeftovers();
  // Flushes the target folder's entries to the disk; False (with the reason) when it cannot.
  bool SyncFolder();
  void Progress(TSyncProgressMode aMode, std::int32_t aProcess);
  void Post(std::function<void()> aCall);
  void Fail(const std::string& aMessage);
  TPatInfoRec Remembered() const;

  const std::string fPath;
  TUiQueue& fUiQueue;
  TUiGuard fGuard;
  TProcessUpdate fOnProcessUpdate;
  TEndProc fOnEnd;
  TNotifyEvent fOnNeedPatientInfo;
  TBasePortDicovery* fDiscovery;   // owned by the reader control
  ThvArchiveDefList fArchiveDefs;  // the reader control's, never used: the syncer reads no archive

  // Window thread.
  TPhase fPhase = TPhase::phIdle;
  bool fCanceled = false;
  bool fDownloading = false;
  bool fAllSaved = true;
  bool fListComplete = true;
  bool fQuestionOpen = false;
  std::int32_t fSelectedInvInd = 0;
  std::int32_t fListingErrors = 0;  // the reader control's link errors when the listing began
  std::vector<TPending> fPatientNotSetFileList;
  std::vector<std::string> fSaved;

  // Shared with the download thread.
  mutable std::mutex fMutex;
  TPatInfoRec fPatientInfo;  // the remembered patient
  TOutcome fOutcome;
  std::string fMessage;

  std::unique_ptr<TKvfComReaderControl> fComReaderControl;  // last: its threads end first
};

}  // namespace vl::link
