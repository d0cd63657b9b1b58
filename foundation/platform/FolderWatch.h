#pragma once
// The folder-change source behind TDirMon: the operating system's notification, reduced to the
// records the monitor walks. Callers never see which system serves them; the Linux service is
// the inotify one (InotifyWatch.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl {

// Action codes of one change record.
enum TFolderAction : uint32_t {
  faOverflow = 0,    // changes were lost; the name is empty (the folder itself changed)
  faAdded = 1,       // created, or moved in from outside the watched folder
  faRemoved = 2,     // deleted, or moved out of the watched folder
  faModified = 3,    // contents, size, times or attributes changed
  faRenamedOld = 4,  // renamed inside the watched folder: the old name
  faRenamedNew = 5,  // ... the new name, always right after its old name
};

struct TFolderChange {
  uint32_t rAction = faOverflow;
  std::string rName;  // relative to the watched folder ("sub/a.kvf" below a subfolder)
};

// Which changes a watch reports: the system flags of the original notification filter
// (file name 0x1, folder name 0x2, attributes 0x4, size 0x8, last write 0x10, last access 0x20,
// creation 0x40, security 0x100).
inline constexpr uint32_t cNotifyFileName = 0x1;
inline constexpr uint32_t cNotifyDirName = 0x2;
inline constexpr uint32_t cNotifyAttributes = 0x4;
inline constexpr uint32_t cNotifySize = 0x8;
inline constexpr uint32_t cNotifyLastWrite = 0x10;
inline constexpr uint32_t cNotifyLastAccess = 0x20;
inline constexpr uint32_t cNotifyCreation = 0x40;
inline constexpr uint32_t cNotifySecurity = 0x100;

// A watch that could not be set up: the text names the folder and the system's reason.
class EFolderWatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TFolderWatchService {
 public:
  // Receives the records of one read, in order. Called on the service's thread; must be quick and
  // must not call back into the service.
  using TSink = std::function<void(std::vector<TFolderChange>&& aChanges)>;
  // The watch ended on its own (the folder was deleted, moved or unmounted); aReason says which.
  // Called on the service's thread, at most once, and no record follows it.
  using TEnded = std::function<void(const std::string& aReason)>;

  virtual ~TFolderWatchService() = default;

  // Starts watching aFolder (an existing folder) and returns the watch's id. Throws
  // EFolderWatchError when the folder cannot be watched (missing, no permission, system limits).
  virtual uint64_t Add(const std::string& aFolder, uint32_t aNotifyFilter, bool aWatchSubTree, TSink aSink,
                       TEnded aEnded) = 0;
  // Ends a watch. Once it returns, neither callback of that watch runs or will run.
  virtual void Remove(uint64_t aId) = 0;

  // The process-wide service of this platform.
  static TFolderWatchService& Shared();
};

}  // namespace vl
