#pragma once
// Folder monitors: TDirMon watches one folder and calls its handlers for every change, on a
// worker thread of its own; TDirMonList keeps one monitor per folder of a list, all with the same
// handlers and the same on/off state.
//
// Events of one change record (names are the monitor's Path followed by the record's name):
//   added          OnCreated(name), then OnChange(name)
//   removed        OnDeleted(name), then OnChange(name)
//   modified       OnModified(name) only
//   renamed        OnChange(old name), OnRenamed(old name, new name), OnChange(new name)
//   overflow       OnChange(Path): changes were lost, the folder itself changed
// A handler that is not set is skipped; the Boolean results are ignored.
//
// Threads: every handler runs on the monitor's worker thread (never on the window thread);
// several monitors may call the same handler at once. Set the handlers before the monitor starts
// (a handler set while it runs takes effect from the next record). Stopping (Active False, a new
// Path, destruction) signals the worker, wakes a handler that waits on StopToken(), and joins the
// worker; no handler runs once it returns. A handler that throws ends its monitor's watching, and
// a monitor whose folder was deleted or moved away ends too: Active then reads False, and setting
// it True starts again. Changes that pile up while a handler is slow are bounded: past
// cMaxQueuedChanges they fold into one overflow record.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/FolderWatch.h"

namespace vl {

// A folder that exists could not be watched; the text names the folder and the system's reason.
class EDirMonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TWatchFilter { nfFILE_NAME, nfDIR_NAME, nfATTRIBUTES, nfSIZE, nfLAST_WRITE, nfLAST_ACCESS, nfCREATION, nfSECURITY };

class TWatchFilters {
 public:
  TWatchFilters() = default;
  TWatchFilters(std::initializer_list<TWatchFilter> aFilters) {
    for (TWatchFilter f : aFilters) fBits |= 1u << f;
  }
  bool Has(TWatchFilter aFilter) const { return (fBits >> aFilter) & 1u; }
  bool Empty() const { return fBits == 0; }
  // The system's notification flags (file name 0x1 ... security 0x100).
  uint32_t NotifyFilter() const;
  bool operator==(const TWatchFilters&) const = default;

 private:
  uint32_t fBits = 0;
};

class TDirMon;
using TFileChangedEvent = std::function<bool(TDirMon* aSender, const std::string& aFileName)>;
using TFileRenamedEvent =
    std::function<bool(TDirMon* aSender, const std::string& aFromFileName, const std::string& aToFileName)>;

// The handlers of a monitor (a list gives the same to each of its monitors).
struct TDirMonHandlers {
  TFileChangedEvent rOnChange, rOnCreated, rOnDeleted, rOnModified;
  TFileRenamedEvent rOnRenamed;
};

class TDirMon {
 public:
  static constexpr std::size_t cMaxQueuedChanges = 4096;

  // Inactive, no folder, filters at their default (file name, folder name, last write, creation).
  explicit TDirMon(TFolderWatchService& aService = TFolderWatchService::Shared());
  ~TDirMon();  // stops first
  TDirMon(const TDirMon&) = delete;
  TDirMon& operator=(const TDirMon&) = delete;

  const std::string& Path() const { return fPath; }
  // Stores the folder with a trailing "/"; an active monitor stops and starts on the new folder.
  void SetPath(const std::string& aPath);

  // Watching, and the worker has not ended.
  bool Active() const;
  // True starts watching when the filters are not empty and the folder exists (otherwise the
  // monitor stays inactive; a missing folder is logged). An existing folder that cannot be
  // watched raises EDirMonError. False stops. Nothing happens when the state is already the one
  // asked for.
  void SetActive(bool aActive);

  TWatchFilters WatchFilters() const { return fWatchFilters; }
  void SetWatchFilters(TWatchFilters aFilters) { fWatchFilters = aFilters; }  // read at start
  bool WatchSubTree() const { return fWatchSubTree; }
  void SetWatchSubTree(bool aValue) { fWatchSubTree = aValue; }  // read at start

  void SetOnChange(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnChange, std::move(aHandler)); }
  void SetOnCreated(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnCreated, std::move(aHandler)); }
  void SetOnDeleted(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnDeleted, std::move(aHandler)); }
  void SetOnModified(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnModified, std::move(aHandler)); }
  void SetOnRenamed(TFileRenamedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnRenamed, std::move(aHandler)); }
  template <class THandler>
  void SetHandler(THandler TDirMonHandlers::*aField, THandler aHandler) {
    std::lock_guard lock(fHandlerMutex);
    fHandlers.*aField = std::move(aHandler);
  }
  void SetHandlers(const TDirMonHandlers& aHandlers) {
    std::lock_guard lock(fHandlerMutex);
    fHandlers = aHandlers;
  }

  // Requested when watching stops. A handler that waits (for a file to become free) passes it on
  // so the wait ends with the watch.
  std::stop_token StopToken() const;

 private:
  void Start();
  void Stop();
  void Push(std::vector<TFolderChange>&& aChanges);
  void SourceEnded(const std::string& aReason);
  void WorkerLoop(std::stop_token aStop);
  void Walk(const std::vector<TFolderChange>& aChanges, std::stop_token aStop);
  TDirMonHandlers Handlers() const;

  TFolderWatchService& fService;
  std::string fPath;
  TWatchFilters fWatchFilters{nfFILE_NAME, nfDIR_NAME, nfLAST_WRITE, nfCREATION};
  bool fWatchSubTree = false;
  bool fActive = false;
  uint64_t fWatchId = 0;

  mutable std::mutex fHandlerMutex;
  TDirMonHandlers fHandlers;

  std::mutex fQueueMutex;
  std::condition_variable_any fQueueCv;
  std::deque<TFolderChange> fQueue;
  bool fSourceEnded = false;
  std::atomic<bool> fWorkerEnded{false};
  std::string fRenamedFrom;  // worker only: the old name of a rename in progress
  // Made before the worker starts and replaced only once it has been joined, so the worker and its
  // handlers read it without a lock.
  std::stop_source fStopSource;
  std::thread fWorker;
  std::thread fRetired;  // a worker stopped from inside its own handler, joined later
};

class TDirMonList {
 public:
  explicit TDirMonList(TFolderWatchService& aService = TFolderWatchService::Shared());
  ~TDirMonList();  // stops and frees every monitor
  TDirMonList(const TDirMonList&) = delete;
  TDirMonList& operator=(const TDirMonList&) = delete;

  // Frees every monitor (stopping it), then makes one per folder, in order, with the list's
  // handlers, and sets each to the list's state. A folder that cannot be watched is logged with
  // the reason and left inactive; the other folders are still watched.
  void SetPathList(const std::vector<std::string>& aPathList);
  const std::vector<std::string>& PathList() const { return fPathList; }

  bool Active() const { return fActive; }
  // Stores the state and sets every monitor to it (failures logged as above).
  void SetActive(bool aActive);

  std::size_t Count() const { return fList.size(); }
  TDirMon& Item(std::size_t aIndex) { return *fList.at(aIndex); }

  // Stored in the list and in every monitor.
  void SetOnChange(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnChange, aHandler); }
  void SetOnCreated(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnCreated, aHandler); }
  void SetOnDeleted(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnDeleted, aHandler); }
  void SetOnModified(TFileChangedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnModified, aHandler); }
  void SetOnRenamed(TFileRenamedEvent aHandler) { SetHandler(&TDirMonHandlers::rOnRenamed, aHandler); }
  template <class THandler>
  void SetHandler(THandler TDirMonHandlers::*aField, const THandler& aHandler) {
    fHandlers.*aField = aHandler;
    for (auto& mon : fList) mon->SetHandler(aField, aHandler);
  }

 private:
  static void SetActiveLogged(TDirMon& aMon, bool aActive);

  TFolderWatchService& fService;
  std::vector<std::unique_ptr<TDirMon>> fList;
  std::vector<std::string> fPathList;
  bool fActive = false;
  TDirMonHandlers fHandlers;
};

}  // namespace vl
