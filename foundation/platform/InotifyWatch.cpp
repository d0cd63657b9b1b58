/*
 * Turns the kernel's inotify events into change records for each watch and hands them to its
 * callbacks. A reader thread polls the inotify descriptor and an eventfd, then feeds each block of
 * bytes to the decoder, which finds the registrations of the kernel watch and appends a record for
 * each watch that wants it. Folders that have just appeared are registered next, and the output is
 * delivered unless a move still waits for its other half. The decoder has no lock of its own, so
 * the service uses it only with fMutex held. fLifecycle is taken before fMutex and keeps starting
 * and stopping the thread one at a time.
 */
#include "foundation/platform/InotifyWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/Debug.h"

namespace vl {

namespace {

// Events every kernel watch asks for; each watch's filter picks from them.
constexpr uint32_t cWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
// How long a move waits for its other half before it counts as a removal.
constexpr int cMovePairingMs = 10;
// One read must have room for at least a whole record, header plus the longest name, or the kernel
// refuses it.
constexpr std::size_t cReadBufferSize = 64 * 1024;

// ENOSPC from inotify speaks of the watch limit, not of disk space, so the system's own text would
// send the reader the wrong way.
std::string WatchErrorText(const std::string& aFolder, int aErr) {
  switch (aErr) {
    case ENOSPC:
      return "cannot watch " + aFolder + ": inotify watch limit reached (fs.inotify.max_user_watches)";
    case EMFILE:
      return "cannot watch " + aFolder + ": inotify instance limit reached (fs.inotify.max_user_instances)";
    default:
      return ErrnoText("cannot watch", aFolder, aErr);
  }
}

}  // namespace

// ---- TInotifyDecoder ----------------------------------------------------------------------------

void TInotifyDecoder::AddSubscriber(uint64_t aId, uint32_t aNotifyFilter, bool aWatchSubTree, int aRootWd) {
  fSubscribers[aId] = TSubscriber{aNotifyFilter, aWatchSubTree, aRootWd};
}

// The kernel returns the same number for a folder it already watches, so one aWd may serve several
// watches. A watch that comes again under the same aWd only gets its prefix replaced; a second
// entry would double its records.
void TInotifyDecoder::AddRegistration(int aWd, uint64_t aId, const std::string& aPrefix) {
  auto& regs = fRegistrations[aWd];
  for (auto& r : regs)
    if (r.rId == aId) {
      r.rPrefix = aPrefix;
      return;
    }
  regs.push_back(TRegistration{aId, aPrefix});
}

// The decoder makes no system calls, so the caller has to pass the returned numbers to
// inotify_rm_watch. A number that another watch still uses is not among them.
std::vector<int> TInotifyDecoder::RemoveSubscriber(uint64_t aId) {
  std::vector<int> unused;
  fSubscribers.erase(aId);
  fOut.erase(aId);
  // Pending moves hold indexes into fOut, so they must go together with the output erased above.
  for (auto it = fPendingMoves.begin(); it != fPendingMoves.end();)
    it = it->first.second == aId ? fPendingMoves.erase(it) : std::next(it);
  std::erase_if(fNewFolders, [aId](const TNewFolder& f) { return f.rId == aId; });
  for (auto it = fRegistrations.begin(); it != fRegistrations.end();) {
    std::erase_if(it->second, [aId](const TRegistration& r) { return r.rId == aId; });
    if (it->second.empty()) {
      unused.push_back(it->first);
      it = fRegistrations.erase(it);
    } else {
      ++it;
    }
  }
  return unused;
}

std::vector<uint64_t> TInotifyDecoder::SubscriberIds() const {
  std::vector<uint64_t> ids;
  for (const auto& [id, s] : fSubscribers) ids.push_back(id);
  return ids;
}

bool TInotifyDecoder::WantsName(uint64_t aId, bool aFolder) const {
  auto it = fSubscribers.find(aId);
  return it != fSubscribers.end() && (it->second.rFilter & (aFolder ? cNotifyDirName : cNotifyFileName)) != 0;
}

// A record for a watch that has ended is dropped, since Out would otherwise create a fresh output
// list for it.
void TInotifyDecoder::Append(uint64_t aId, uint32_t aAction, const std::string& aRelative) {
  if (fSubscribers.count(aId)) Out(aId).push_back(TFolderChange{aAction, aRelative});
}

void TInotifyDecoder::Decode(const char* aBytes, std::size_t aSize) {
  std::size_t pos = 0;
  // pos never passes aSize, so the unsigned subtraction cannot wrap.
  while (aSize - pos >= sizeof(inotify_event)) {
    inotify_event ev;
    // The header is copied out because a record need not be aligned in a buffer the caller chose.
    std::memcpy(&ev, aBytes + pos, sizeof ev);
    const std::size_t total = sizeof(inotify_event) + ev.len;
    if (total > aSize - pos) break;
    const char* name = aBytes + pos + sizeof(inotify_event);
    // The kernel pads the name with zero bytes and counts them in ev.len: "a.txt" may come with
    // len 16, which makes total 32 while the name stays five characters long.
    DecodeOne(ev.wd, ev.mask, ev.cookie, std::string(name, ::strnlen(name, ev.len)));
    pos += total;
  }
}

void TInotifyDecoder::DecodeOne(int aWd, uint32_t aMask, uint32_t aCookie, const std::string& aName) {
  // An overflow event carries no valid watch number, so it must be handled before the lookup,
  // which would drop it.
  if (aMask & IN_Q_OVERFLOW) {
    for (const auto& [id, s] : fSubscribers) Out(id).push_back(TFolderChange{faOverflow, {}});
    return;
  }
  auto regIt = fRegistrations.find(aWd);
  // Events still queued for a kernel watch that was removed, among them its closing IN_IGNORED,
  // end here.
  if (regIt == fRegistrations.end()) return;
  // A copy: ending a watch below changes the registrations.
  const std::vector<TRegistration> regs = regIt->second;
  const bool folder = (aMask & IN_ISDIR) != 0;
  for (const TRegistration& reg : regs) {
    auto subIt = fSubscribers.find(reg.rId);
    if (subIt == fSubscribers.end()) continue;
    const TSubscriber sub = subIt->second;
    // Only the loss of the root ends a watch; the loss of a folder below it just ends that
    // folder's registration.
    const bool root = aWd == sub.rRootWd && reg.rPrefix.empty();
    if (aName.empty()) {
      // The watched folder itself (or a folder below it with subfolders).
      if (!(aMask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) continue;
      if (root) {
        const char* reason = (aMask & IN_DELETE_SELF) ? "the folder was deleted"
                             : (aMask & IN_MOVE_SELF) ? "the folder was moved"
                             : (aMask & IN_UNMOUNT)   ? "its file system was unmounted"
                                                      : "the system ended the watch";
        EndSubscriber(reg.rId, reason);
      } else if (aMask & IN_IGNORED) {
        // After IN_IGNORED the kernel has dropped the watch itself, so the number does not go to
        // fUnusedWds.
        auto& list = fRegistrations[aWd];
        std::erase_if(list, [&](const TRegistration& r) { return r.rId == reg.rId; });
        if (list.empty()) fRegistrations.erase(aWd);
      }
      continue;
    }
    const std::string rel = reg.rPrefix + aName;
    const bool nameWanted = (sub.rFilter & (folder ? cNotifyDirName : cNotifyFileName)) != 0;
    if (aMask & IN_CREATE) {
      if (nameWanted) Out(reg.rId).push_back(TFolderChange{faAdded, rel});
      // The folder is queued even when the filter leaves out folder names, because changes inside
      // it still have to be seen.
      if (folder && sub.rSubTree) fNewFolders.push_back(TNewFolder{reg.rId, rel});
    } else if (aMask & IN_DELETE) {
      if (nameWanted) Out(reg.rId).push_back(TFolderChange{faRemoved, rel});
    } else if (aMask & IN_MOVED_FROM) {
      // The first half of a move is written as a removal at once. If the second half never comes,
      // the record is already right and stands at its proper place in the order.
      auto& out = Out(reg.rId);
      if (nameWanted) out.push_back(TFolderChange{faRemoved, rel});
      // The key includes the watch id because two watches on one folder each pair their own
      // halves. An index of -1 says that the filter kept no record.
      fPendingMoves[{aCookie, reg.rId}] =
          TPendingMove{nameWanted ? out.size() - 1 : static_cast<std::size_t>(-1), folder, rel};
    } else if (aMask & IN_MOVED_TO) {
      auto pend = fPendingMoves.find({aCookie, reg.rId});
      // No first half is known for this watch, so the entry came from outside and counts as added.
      if (pend == fPendingMoves.end()) {
        if (nameWanted) Out(reg.rId).push_back(TFolderChange{faAdded, rel});
        if (folder && sub.rSubTree) fNewFolders.push_back(TNewFolder{reg.rId, rel});
        continue;
      }
      const TPendingMove move = pend->second;
      fPendingMoves.erase(pend);
      // Kernel watches follow a folder through a rename, so only the prefixes change: after "a"
      // becomes "b", the registration "a/x/" reads "b/x/".
      if (move.rFolder && sub.rSubTree) RenameBelow(reg.rId, move.rRelative + "/", rel + "/");
      // Both halves are of the same kind and meet the same filter, so an unwanted old name means
      // an unwanted new name too.
      if (move.rIndex == static_cast<std::size_t>(-1)) continue;
      auto& out = Out(reg.rId);
      out[move.rIndex].rAction = faRenamedOld;
      // The new name must directly follow the old one, even when other records came between:
      // [removed a, modified c] becomes [old a, new b, modified c].
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(move.rIndex) + 1, TFolderChange{faRenamedNew, rel});
      // The insertion moved later records up by one, so other pending moves of this watch must
      // follow; one that pointed at index 1 behind a move at index 0 now points at 2.
      for (auto& [key, other] : fPendingMoves)
        if (key.second == reg.rId && other.rIndex != static_cast<std::size_t>(-1) && other.rIndex > move.rIndex)
          ++other.rIndex;
    } else if (aMask & IN_MODIFY) {
      // inotify does not tell a size change from a plain write, so a watch that asked for either
      // gets both.
      if (sub.rFilter & (cNotifySize | cNotifyLastWrite)) Out(reg.rId).push_back(TFolderChange{faModified, rel});
    } else if (aMask & IN_ATTRIB) {
      if (sub.rFilter & (cNotifyAttributes | cNotifyLastWrite | cNotifyCreation | cNotifySecurity))
        Out(reg.rId).push_back(TFolderChange{faModified, rel});
    } else if (aMask & IN_ACCESS) {
      if (sub.rFilter & cNotifyLastAccess) Out(reg.rId).push_back(TFolderChange{faModified, rel});
    }
  }
}

// Called while events are decoded; the watch leaves the decoder here, but its callbacks stay until
// Deliver has passed on the last records and the reason.
void TInotifyDecoder::EndSubscriber(uint64_t aId, const std::string& aReason) {
  // What was decoded before the end is still delivered.
  auto out = fOut.find(aId);
  std::vector<TFolderChange> kept;
  // The records are taken out first because RemoveSubscriber erases the watch's output; they are
  // put back afterwards.
  if (out != fOut.end()) kept = std::move(out->second);
  for (int wd : RemoveSubscriber(aId)) fUnusedWds.push_back(wd);
  if (!kept.empty()) fOut[aId] = std::move(kept);
  fEnded.emplace_back(aId, aReason);
}

// aPrefix must end in "/": "sub/" then matches "sub/" and "sub/x/", but not "subway/".
void TInotifyDecoder::DropBelow(uint64_t aId, const std::string& aPrefix) {
  for (auto it = fRegistrations.begin(); it != fRegistrations.end();) {
    std::erase_if(it->second,
                  [&](const TRegistration& r) { return r.rId == aId && r.rPrefix.rfind(aPrefix, 0) == 0; });
    if (it->second.empty()) {
      fUnusedWds.push_back(it->first);
      it = fRegistrations.erase(it);
    } else {
      ++it;
    }
  }
}

void TInotifyDecoder::RenameBelow(uint64_t aId, const std::string& aOldPrefix, const std::string& aNewPrefix) {
  for (auto& [wd, regs] : fRegistrations)
    for (auto& r : regs)
      if (r.rId == aId && r.rPrefix.rfind(aOldPrefix, 0) == 0) r.rPrefix = aNewPrefix + r.rPrefix.substr(aOldPrefix.size());
}

std::vector<TInotifyDecoder::TNewFolder> TInotifyDecoder::TakeNewFolders() { return std::exchange(fNewFolders, {}); }

TInotifyDecoder::TOutput TInotifyDecoder::Take() {
  // A folder moved out of a tree that is watched with subfolders is no longer part of it.
  for (const auto& [key, move] : fPendingMoves) {
    // The kernel goes on watching a folder that has left the tree, and its events would be
    // reported under a path that no longer exists there.
    auto sub = fSubscribers.find(key.second);
    if (move.rFolder && sub != fSubscribers.end() && sub->second.rSubTree) DropBelow(key.second, move.rRelative + "/");
  }
  // The removal records were written when the first halves arrived, so forgetting the moves is
  // enough. It must happen along with clearing fOut, whose positions they hold.
  fPendingMoves.clear();
  TOutput out;
  for (auto& [id, changes] : fOut)
    if (!changes.empty()) out.rChanges.emplace_back(id, std::move(changes));
  fOut.clear();
  out.rEnded = std::exchange(fEnded, {});
  out.rUnusedWds = std::exchange(fUnusedWds, {});
  return out;
}

// ---- TInotifyWatchService -----------------------------------------------------------------------

TInotifyWatchService::~TInotifyWatchService() {
  std::lock_guard life(fLifecycle);
  StopLocked();
}

bool TInotifyWatchService::Running() const {
  std::lock_guard lock(fMutex);
  return fReader.joinable();
}

// The caller holds fLifecycle but not fMutex, which is taken here.
void TInotifyWatchService::StartLocked(const std::string& aFolder) {
  if (fReader.joinable()) return;
  TFd ino(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!ino.Valid()) throw EFolderWatchError(WatchErrorText(aFolder, errno));
  TFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.Valid()) throw EFolderWatchError(ErrnoText("cannot create", "the folder watch's wake-up event", errno));
  {
    std::lock_guard lock(fMutex);
    fInotify = std::move(ino);
    fWake = std::move(wake);
    fWantsAccess = false;
  }
  fReader = std::thread([this] { ReadLoop(); });
}

// The caller holds fLifecycle and must not hold fMutex: the reader may be waiting for that mutex,
// and the join would then never end.
void TInotifyWatchService::StopLocked() {
  if (!fReader.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fWake.Get(), &one, sizeof one);
  fReader.join();
  std::lock_guard lock(fMutex);
  // The descriptors are closed only after the join, since the reader polls its own copies of their
  // numbers.
  fInotify.Reset();
  fWake.Reset();
}

void TInotifyWatchService::WatchBelow(uint64_t aId, const std::string& aRoot, const std::string& aRelative,
                                      bool aReport) {
  const std::string folder = aRelative.empty() ? aRoot : aRoot + "/" + aRelative;
  if (!aRelative.empty()) {
    // The watch is set before the folder is listed. In the opposite order, an entry created
    // between the two steps would be missed; this way it may turn up both in the listing and as an
    // event.
    const int wd = ::inotify_add_watch(fInotify.Get(), folder.c_str(), WatchMask());
    if (wd < 0) {
      // One folder that cannot be watched costs only its own branch; the rest of the tree stays
      // watched.
      DebugMsg("not watched: " + WatchErrorText(folder, errno));
      return;
    }
    fDecoder.AddRegistration(wd, aId, aRelative + "/");
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = ::readdir(dir)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    bool isFolder = e->d_type == DT_DIR;
    // Some file systems do not give the type in the listing. A link to a folder does not count as
    // a folder, which keeps the walk inside the tree and free of loops.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      isFolder = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(e->d_name, isFolder);
  }
  ::closedir(dir);
  // The listing is complete and closed before going deeper, so only one folder is open at a time
  // at any depth. Sorting gives the records a fixed order.
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, isFolder] : entries) {
    const std::string rel = aRelative.empty() ? name : aRelative + "/" + name;
    // A folder is reported before its contents: "new", then "new/a.txt".
    if (aReport && fDecoder.WantsName(aId, isFolder)) fDecoder.Append(aId, faAdded, rel);
    if (isFolder) WatchBelow(aId, aRoot, rel, aReport);
  }
}

uint32_t TInotifyWatchService::WatchMask() const { return cWatchMask | (fWantsAccess ? IN_ACCESS : 0u); }

uint64_t TInotifyWatchService::Add(const std::string& aFolder, uint32_t aNotifyFilter, bool aWatchSubTree,
                                   TSink aSink, TEnded aEnded) {
  std::lock_guard life(fLifecycle);
  StartLocked(aFolder);
  std::string root = aFolder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Held until the callbacks are stored, so the reader cannot decode an event of the new kernel
  // watch before the decoder knows it.
  std::unique_lock lock(fMutex);
  // Access events are many: the kernel watches ask for them only once some watch wants them.
  if (aNotifyFilter & cNotifyLastAccess) fWantsAccess = true;
  const int wd = ::inotify_add_watch(fInotify.Get(), root.c_str(), WatchMask());
  if (wd < 0) {
    // errno is saved before later calls can change it.
    const int err = errno;
    const bool unused = fDecoder.Empty();
    // StopLocked joins the reader, so fMutex must be released first. It runs when no watch
    // remains, as when the thread was started just for this one.
    lock.unlock();
    if (unused) StopLocked();
    throw EFolderWatchError(WatchErrorText(root, err));
  }
  const uint64_t id = fNextId++;
  fDecoder.AddSubscriber(id, aNotifyFilter, aWatchSubTree, wd);
  fDecoder.AddRegistration(wd, id, {});
  // What the folder holds at the start is no change, so it is watched but not reported.
  if (aWatchSubTree) WatchBelow(id, root, {}, false);
  fCallbacks[id] = TWatchCallbacks{std::move(aSink), std::move(aEnded)};
  fRoots[id] = root;
  return id;
}

void TInotifyWatchService::Remove(uint64_t aId) {
  std::lock_guard life(fLifecycle);
  bool empty = false;
  {
    std::lock_guard lock(fMutex);
    // Callbacks run with fMutex held, so getting the mutex here means none is running, and after
    // the erase none can start.
    fCallbacks.erase(aId);
    fRoots.erase(aId);
    if (fDecoder.HasSubscriber(aId))
      for (int wd : fDecoder.RemoveSubscriber(aId)) ::inotify_rm_watch(fInotify.Get(), wd);
    // A watch that ended on its own leaves the decoder first and its callbacks later; checking
    // both keeps the reader alive until the end is delivered.
    empty = fDecoder.Empty() && fCallbacks.empty();
  }
  if (empty) StopLocked();
}

// Runs after Decode and before Deliver, so the contents follow the record of the folder itself.
// Append adds at the end and leaves the indexes of pending moves valid.
void TInotifyWatchService::HandleNewFolders() {
  for (const auto& f : fDecoder.TakeNewFolders()) {
    auto root = fRoots.find(f.rId);
    if (root != fRoots.end() && fDecoder.HasSubscriber(f.rId)) WatchBelow(f.rId, root->second, f.rRelative, true);
  }
}

// Needs fMutex held. Changes go out before the endings, and the callbacks are erased after an
// ending, so nothing can follow it.
void TInotifyWatchService::Deliver() {
  TInotifyDecoder::TOutput out = fDecoder.Take();
  for (int wd : out.rUnusedWds) ::inotify_rm_watch(fInotify.Get(), wd);
  for (auto& [id, changes] : out.rChanges) {
    auto cb = fCallbacks.find(id);
    if (cb != fCallbacks.end() && cb->second.rSink) cb->second.rSink(std::move(changes));
  }
  for (const auto& [id, reason] : out.rEnded) {
    auto cb = fCallbacks.find(id);
    if (cb == fCallbacks.end()) continue;
    if (cb->second.rEnded) cb->second.rEnded(reason);
    fCallbacks.erase(id);
    fRoots.erase(id);
  }
}

void TInotifyWatchService::ReadLoop() {
  std::vector<char> buffer(cReadBufferSize);
  int ino = -1, wake = -1;
  {
    std::lock_guard lock(fMutex);
    ino = fInotify.Get();
    wake = fWake.Get();
  }
  bool pending = false;
  for (;;) {
    pollfd fds[2] = {{ino, POLLIN, 0}, {wake, POLLIN, 0}};
    // Without a pending move the thread sleeps until something happens; with one it wakes after
    // cMovePairingMs at the latest.
    const int ready = ::poll(fds, 2, pending ? cMovePairingMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      DebugMsg(ErrnoText("folder watch stopped:", "poll", errno));
      break;
    }
    if (fds[1].revents) break;
    // Only a pending move sets a timeout, so this means its other half did not come in time and
    // Take lets it stand as a removal.
    if (ready == 0) {
      std::lock_guard lock(fMutex);
      Deliver();
      pending = false;
      continue;
    }
    const ssize_t n = ::read(ino, buffer.data(), buffer.size());
    if (n <= 0) {
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      DebugMsg(ErrnoText("folder watch stopped:", "read", errno));
      break;
    }
    std::lock_guard lock(fMutex);
    fDecoder.Decode(buffer.data(), static_cast<std::size_t>(n));
    HandleNewFolders();
    pending = fDecoder.HasPendingMoves();
    // The two halves of a move can fall into different reads, so the output of every watch is held
    // back until they are paired or the poll times out.
    if (!pending) Deliver();
  }
}

TFolderWatchService& TFolderWatchService::Shared() {
  // Created at the first call, and destroyed at program exit, where the destructor joins the
  // reader.
  static TInotifyWatchService service;
  return service;
}

}  // namespace vl
