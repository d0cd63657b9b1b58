/*
 * Turns folder change notifications into handler calls on a worker thread per monitor. The watch
 * service calls Push, which queues records under a mutex; WorkerLoop takes them out in batches and
 * Walk calls the handlers for each record with no lock held. A stop request, the end of the source
 * or a throwing handler ends the loop. The active flag belongs to the controlling side and stays
 * set when a worker ends by itself, so a later Stop still removes the watch and joins the thread.
 * The list applies one state and one handler set to its monitors.
 */
#include "foundation/platform/DirMon.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"

namespace vl {

// The table is indexed by the enumerator's value, so its order must match TWatchFilter. With
// nfFILE_NAME and nfSIZE set, entries 0 and 3 are combined.
uint32_t TWatchFilters::NotifyFilter() const {
  static constexpr uint32_t cFlags[] = {cNotifyFileName,  cNotifyDirName,    cNotifyAttributes, cNotifySize,
                                        cNotifyLastWrite, cNotifyLastAccess, cNotifyCreation,   cNotifySecurity};
  uint32_t flags = 0;
  for (int f = nfFILE_NAME; f <= nfSECURITY; ++f)
    if (Has(static_cast<TWatchFilter>(f))) flags |= cFlags[f];
  return flags;
}

// ---- TDirMon --------------------------------------------------------------------------------------

TDirMon::TDirMon(TFolderWatchService& aService) : fService(aService) {}

TDirMon::~TDirMon() {
  Stop();
  if (fRetired.joinable()) {
    if (fRetired.get_id() == std::this_thread::get_id())
      fRetired.detach();  // destroyed by its own handler: the thread returns from there
    else
      fRetired.join();
  }
}

void TDirMon::SetPath(const std::string& aPath) {
  // Reads the raw flag rather than Active(), so a monitor whose worker ended by itself is also
  // started on the new folder.
  const bool wasActive = fActive;
  if (wasActive) Stop();
  fPath = aPath;
  if (fPath.empty() || fPath.back() != '/') fPath += '/';
  if (wasActive) Start();
}

bool TDirMon::Active() const { return fActive && !fWorkerEnded.load(); }

void TDirMon::SetActive(bool aActive) {
  if (aActive) {
    if (fActive && !fWorkerEnded.load()) return;
    Stop();  // a worker that ended on its own
    Start();
  } else {
    Stop();
  }
}

// Returns a copy so that handlers run without the mutex; one that sets a handler on its own
// monitor would otherwise deadlock.
TDirMonHandlers TDirMon::Handlers() const {
  std::lock_guard lock(fHandlerMutex);
  return fHandlers;
}

std::stop_token TDirMon::StopToken() const { return fStopSource.get_token(); }

void TDirMon::Start() {
  const uint32_t filter = fWatchFilters.NotifyFilter();
  if (filter == 0) return;
  struct stat st;
  if (::stat(fPath.c_str(), &st) != 0) {
    DebugMsg("not watched: " + ErrnoText("folder", fPath, errno));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    DebugMsg("not watched: " + ErrnoText("folder", fPath, ENOTDIR));
    return;
  }
  // After a restart from inside a handler the retired thread is this one, and joining it here
  // would deadlock.
  if (fRetired.joinable() && fRetired.get_id() != std::this_thread::get_id()) fRetired.join();
  {
    std::lock_guard lock(fQueueMutex);
    fQueue.clear();
    fSourceEnded = false;
  }
  fWorkerEnded = false;
  fRenamedFrom.clear();
  try {
    // The watch is registered before the thread exists: if Add throws, there is no worker to undo,
    // and records that arrive early wait in the queue.
    fWatchId = fService.Add(
        fPath, filter, fWatchSubTree, [this](std::vector<TFolderChange>&& aChanges) { Push(std::move(aChanges)); },
        [this](const std::string& aReason) { SourceEnded(aReason); });
  } catch (const std::exception& e) {
    throw EDirMonError(e.what());
  }
  // A stop source cannot be reset once stop was requested, so each run needs a fresh one.
  fStopSource = std::stop_source();
  fWorker = std::thread([this, stop = fStopSource.get_token()] { WorkerLoop(stop); });
  fActive = true;
}

void TDirMon::Stop() {
  if (!fActive) return;
  // Must come before the join, which would otherwise wait forever for a worker sleeping on an
  // empty queue.
  fStopSource.request_stop();
  fService.Remove(fWatchId);
  fWatchId = 0;
  if (fWorker.get_id() == std::this_thread::get_id()) {
    // Stopped from its own handler: the thread ends when the handler returns.
    if (fRetired.joinable()) fRetired.join();  // an earlier worker, never this thread
    fRetired = std::move(fWorker);
  } else if (fWorker.joinable()) {
    fWorker.join();
  }
  fActive = false;
}

void TDirMon::Push(std::vector<TFolderChange>&& aChanges) {
  {
    std::lock_guard lock(fQueueMutex);
    // With 4090 records waiting, 6 more still fit, but 10 more would make 4100 and leave a single
    // overflow record.
    if (fQueue.size() + aChanges.size() > cMaxQueuedChanges) {
      // The handlers cannot keep up: what waits is folded into one overflow, like a full buffer.
      fQueue.clear();
      fQueue.push_back(TFolderChange{faOverflow, {}});
    } else {
      for (auto& c : aChanges) fQueue.push_back(std::move(c));
    }
  }
  fQueueCv.notify_one();
}

void TDirMon::SourceEnded(const std::string& aReason) {
  DebugMsg("folder watch of " + fPath + " ends: " + aReason);
  {
    std::lock_guard lock(fQueueMutex);
    fSourceEnded = true;
  }
  fQueueCv.notify_one();
}

void TDirMon::WorkerLoop(std::stop_token aStop) {
  for (;;) {
    std::vector<TFolderChange> batch;
    {
      std::unique_lock lock(fQueueMutex);
      fQueueCv.wait(lock, aStop, [this] { return !fQueue.empty() || fSourceEnded; });
      if (aStop.stop_requested()) return;
      // Reached with an empty queue only after the source ended, so records queued before that are
      // still delivered.
      if (fQueue.empty()) break;  // the folder went away
      batch.assign(std::make_move_iterator(fQueue.begin()), std::make_move_iterator(fQueue.end()));
      fQueue.clear();
    }
    try {
      Walk(batch, aStop);
    } catch (const std::exception& e) {
      DebugMsg("folder watch of " + fPath + " ends: a handler failed: " + e.what());
      break;
    } catch (...) {
      DebugMsg("folder watch of " + fPath + " ends: a handler failed");
      break;
    }
  }
  // A requested stop returns above without setting this, because a handler may already have
  // restarted the monitor and the flag then belongs to the new worker.
  fWorkerEnded = true;
}

void TDirMon::Walk(const std::vector<TFolderChange>& aChanges, std::stop_token aStop) {
  for (const TFolderChange& c : aChanges) {
    if (aStop.stop_requested()) return;
    const TDirMonHandlers h = Handlers();
    const std::string name = fPath + c.rName;
    switch (c.rAction) {
      case faAdded:
        if (h.rOnCreated) h.rOnCreated(this, name);
        if (h.rOnChange) h.rOnChange(this, name);
        break;
      case faRemoved:
        if (h.rOnDeleted) h.rOnDeleted(this, name);
        if (h.rOnChange) h.rOnChange(this, name);
        break;
      case faModified:
        if (h.rOnModified) h.rOnModified(this, name);
        break;
      case faRenamedOld:
        // Kept in a member because the new name comes as a separate record, possibly in a later
        // batch.
        fRenamedFrom = name;
        if (h.rOnChange) h.rOnChange(this, name);
        break;
      case faRenamedNew:
        if (h.rOnRenamed) h.rOnRenamed(this, fRenamedFrom, name);
        if (h.rOnChange) h.rOnChange(this, name);
        break;
      default:  // an overflow names the folder itself
        if (h.rOnChange) h.rOnChange(this, name);
        break;
    }
  }
}

// ---- TDirMonList ----------------------------------------------------------------------------------

TDirMonList::TDirMonList(TFolderWatchService& aService) : fService(aService) {}

// Clearing here joins the workers while the list's other members still exist.
TDirMonList::~TDirMonList() { fList.clear(); }

void TDirMonList::SetActiveLogged(TDirMon& aMon, bool aActive) {
  try {
    aMon.SetActive(aActive);
  } catch (const std::exception& e) {
    DebugMsg(std::string("not watched: ") + e.what());
  }
}

void TDirMonList::SetPathList(const std::vector<std::string>& aPathList) {
  fList.clear();
  fPathList = aPathList;
  for (const std::string& path : fPathList) {
    auto mon = std::make_unique<TDirMon>(fService);
    mon->SetPath(path);
    // The handlers go in before the monitor starts, so no change is missed in between.
    mon->SetHandlers(fHandlers);
    SetActiveLogged(*mon, fActive);
    fList.push_back(std::move(mon));
  }
}

void TDirMonList::SetActive(bool aActive) {
  fActive = aActive;
  // Setting True again also retries monitors that ended or could not start; running ones are left
  // alone.
  for (auto& mon : fList) SetActiveLogged(*mon, aActive);
}

}  // namespace vl
