#pragma once
// The Linux folder-change service: one inotify instance for the process, read by one thread that
// turns kernel events into the change records of FolderWatch.h and hands each watch its own.
//
// - A rename inside a watched folder (or, with subfolders, inside the watched tree) is paired by
//   the kernel's cookie into "renamed, old name" and "renamed, new name". A move out of the
//   watched folder is a removal, a move into it an addition. A move whose other half has not
//   arrived within a few milliseconds is taken as a removal.
// - A kernel queue overflow gives every watch one overflow record (empty name).
// - With subfolders, every folder below is watched too; a folder that appears later is watched
//   as it appears, and what it already holds is reported as added.
// - Two watches of the same folder share the kernel's watch; each gets its own records.
// - The reader thread runs while at least one watch exists and is joined when the last one ends.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/PosixFile.h"
#include "foundation/platform/FolderWatch.h"

namespace vl {

// Decoding of the kernel's event records into change records per watch. No system calls: the
// service feeds it the bytes it reads, and tests feed it synthetic buffers.
class TInotifyDecoder {
 public:
  // A folder that appeared below a watch with subfolders and must be watched too.
  struct TNewFolder {
    uint64_t rId;
    std::string rRelative;  // relative to the watched folder, without a trailing "/"
  };

  void AddSubscriber(uint64_t aId, uint32_t aNotifyFilter, bool aWatchSubTree, int aRootWd);
  void AddRegistration(int aWd, uint64_t aId, const std::string& aPrefix);
  // Drops a watch; returns the kernel watches nobody is registered on any more.
  std::vector<int> RemoveSubscriber(uint64_t aId);
  bool HasSubscriber(uint64_t aId) const { return fSubscribers.count(aId) > 0; }
  bool Empty() const { return fSubscribers.empty(); }
  std::vector<uint64_t> SubscriberIds() const;

  // Decodes the whole records in aBytes (a truncated tail is ignored).
  void Decode(const char* aBytes, std::size_t aSize);
  // Appends a record for a watch (the service reports what a new folder already holds).
  void Append(uint64_t aId, uint32_t aAction, const std::string& aRelative);
  // Whether a record of aKind (a file or a folder name) passes the watch's filter.
  bool WantsName(uint64_t aId, bool aFolder) const;
  // A move whose other half may still come.
  bool HasPendingMoves() const { return !fPendingMoves.empty(); }

  struct TOutput {
    std::vector<std::pair<uint64_t, std::vector<TFolderChange>>> rChanges;
    std::vector<std::pair<uint64_t, std::string>> rEnded;  // watch, reason
    std::vector<int> rUnusedWds;                          // kernel watches to remove
  };
  // Folders to watch that appeared since the last call.
  std::vector<TNewFolder> TakeNewFolders();
  // Everything decoded so far; pending moves become removals.
  TOutput Take();

 private:
  struct TRegistration {
    uint64_t rId;
    std::string rPrefix;  // "" for the watched folder, "sub/" below it
  };
  struct TSubscriber {
    uint32_t rFilter;
    bool rSubTree;
    int rRootWd;
  };
  struct TPendingMove {
    std::size_t rIndex;  // of the record in fOut[id]
    bool rFolder;
    std::string rRelative;
  };

  void DecodeOne(int aWd, uint32_t aMask, uint32_t aCookie, const std::string& aName);
  void EndSubscriber(uint64_t aId, const std::string& aReason);
  void DropBelow(uint64_t aId, const std::string& aPrefix);
  void RenameBelow(uint64_t aId, const std::string& aOldPrefix, const std::string& aNewPrefix);
  std::vector<TFolderChange>& Out(uint64_t aId) { return fOut[aId]; }

  std::map<int, std::vector<TRegistration>> fRegistrations;
  std::map<uint64_t, TSubscriber> fSubscribers;
  std::map<uint64_t, std::vector<TFolderChange>> fOut;
  std::map<std::pair<uint32_t, uint64_t>, TPendingMove> fPendingMoves;  // (cookie, id)
  std::vector<TNewFolder> fNewFolders;
  std::vector<std::pair<uint64_t, std::string>> fEnded;
  std::vector<int> fUnusedWds;
};

class TInotifyWatchService : public TFolderWatchService {
 public:
  TInotifyWatchService() = default;
  ~TInotifyWatchService() override;
  TInotifyWatchService(const TInotifyWatchService&) = delete;
  TInotifyWatchService& operator=(const TInotifyWatchService&) = delete;

  uint64_t Add(const std::string& aFolder, uint32_t aNotifyFilter, bool aWatchSubTree, TSink aSink,
               TEnded aEnded) override;
  void Remove(uint64_t aId) override;

  // Whether the reader thread runs (tests: it ends with the last watch).
  bool Running() const;

 private:
  struct TWatchCallbacks {
    TSink rSink;
    TEnded rEnded;
  };

  void StartLocked(const std::string& aFolder);
  void StopLocked();
  void ReadLoop();
  // With fMutex held: watches the folder aRelative below aRoot (unless it is the root itself) and
  // every folder below it; aReport appends what it finds there as added records.
  void WatchBelow(uint64_t aId, const std::string& aRoot, const std::string& aRelative, bool aReport);
  uint32_t WatchMask() const;
  void HandleNewFolders();
  void Deliver();

  std::mutex fLifecycle;  // Add and Remove, one at a time
  mutable std::mutex fMutex;  // the decoder and the callbacks, shared with the reader thread
  TInotifyDecoder fDecoder;
  std::map<uint64_t, TWatchCallbacks> fCallbacks;
  std::map<uint64_t, std::string> fRoots;
  uint64_t fNextId = 1;
  bool fWantsAccess = false;
  TFd fInotify;
  TFd fWake;  // eventfd that ends the reader
  std::thread fReader;
};

}  // namespace vl
