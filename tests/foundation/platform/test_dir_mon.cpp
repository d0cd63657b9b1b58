// Folder monitors: the kernel's event records decoded into change records (synthetic buffers),
// the order in which a monitor calls its handlers, and real folders watched through inotify.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/platform/DirMon.h"
#include "foundation/platform/FileFreeProbe.h"
#include "foundation/platform/InotifyWatch.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

namespace {

using namespace vl;
using vl::test::TDebugCapture;
using vl::test::TTempDir;
using vl::test::WriteBytes;
namespace fs = std::filesystem;

// ---- synthetic kernel buffers -------------------------------------------------------------------

struct TRawEvent {
  int rWd;
  uint32_t rMask;
  // Ties the two halves of a rename together; 0 for events that are not moves.
  uint32_t rCookie;
  // Empty for events that concern the watched folder itself or the whole queue; such a record
  // carries no name bytes.
  std::string rName;
};

// Lays the events out one after another as a single read from inotify would return them: a fixed
// header, then len bytes of name.
std::string Buffer(const std::vector<TRawEvent>& aEvents) {
  std::string bytes;
  for (const auto& e : aEvents) {
    inotify_event ev{};
    ev.wd = e.rWd;
    ev.mask = e.rMask;
    ev.cookie = e.rCookie;
    // Names are padded with NULs to a multiple of 16, as the kernel does.
    ev.len = e.rName.empty() ? 0 : static_cast<uint32_t>((e.rName.size() / 16 + 1) * 16);
    bytes.append(reinterpret_cast<const char*>(&ev), sizeof ev);
    std::string name = e.rName;
    // At least one NUL always follows a name: "a.kvf" takes 16 bytes, and a name of exactly 16
    // characters takes 32. With an empty name len is 0 and nothing is added.
    name.resize(ev.len, '\0');
    bytes += name;
  }
  return bytes;
}

// Turns a list into one line that is easy to compare, such as "1:a 4:a 5:b" for an addition
// followed by a rename. The numbers are the raw action values, so renumbering the actions breaks
// the expected texts.
std::string Show(const std::vector<TFolderChange>& aChanges) {
  std::string s;
  for (const auto& c : aChanges) s += (s.empty() ? "" : " ") + std::to_string(c.rAction) + ":" + c.rName;
  return s;
}

// Includes writes as well as names, so a filter case has to name a narrower set of its own.
constexpr uint32_t cAllNames = cNotifyFileName | cNotifyDirName | cNotifyLastWrite | cNotifyCreation;

// One case is one read by a fresh decoder with a single watch, so nothing pending can leak from
// one case into the next.
struct TDecodeCase {
  const char* rTitle;
  uint32_t rFilter;
  std::vector<TRawEvent> rEvents;
  std::string rExpected;  // "action:name ..." for watch 1 (root wd 1)
};

TEST(InotifyDecoder, RecordsOfOneRead) {
  // A rename needs both halves with the same cookie: 7 and 7 give 4 and 5, while 8 and 9 do not
  // match and give a removal and an addition.
  const TDecodeCase cases[] = {
      {"create, write, delete", cAllNames,
       {{1, IN_CREATE, 0, "a.kvf"}, {1, IN_MODIFY, 0, "a.kvf"}, {1, IN_DELETE, 0, "a.kvf"}},
       "1:a.kvf 3:a.kvf 2:a.kvf"},
      {"rename paired by cookie", cAllNames,
       {{1, IN_MOVED_FROM, 7, "a.kvf"}, {1, IN_MOVED_TO, 7, "b.kvf"}},
       "4:a.kvf 5:b.kvf"},
      {"a move out is a removal, a move in an addition", cAllNames,
       {{1, IN_MOVED_FROM, 8, "out.kvf"}, {1, IN_MOVED_TO, 9, "in.kvf"}},
       "2:out.kvf 1:in.kvf"},
      {"overflow: one record with an empty name", cAllNames, {{-1, IN_Q_OVERFLOW, 0, ""}}, "0:"},
      {"folder names need the folder filter", cNotifyFileName,
       {{1, IN_CREATE | IN_ISDIR, 0, "sub"}, {1, IN_CREATE, 0, "f"}},
       "1:f"},
      {"writes need the size or last-write filter", cNotifyFileName | cNotifyDirName,
       {{1, IN_MODIFY, 0, "f"}, {1, IN_ATTRIB, 0, "f"}},
       ""},
      {"attribute changes count as modified", cNotifyAttributes, {{1, IN_ATTRIB, 0, "f"}}, "3:f"},
      {"other watches' events are not ours", cAllNames, {{2, IN_CREATE, 0, "x"}}, ""},
      {"changes of the folder itself have no name and no record", cAllNames, {{1, IN_ATTRIB, 0, ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rTitle);
    TInotifyDecoder d;
    // The subscriber is the watch, with its id, filter, subtree flag and root descriptor. The
    // registration then maps a kernel descriptor to that watch and to the prefix put before its
    // names, which is empty for the root.
    d.AddSubscriber(1, c.rFilter, false, 1);
    d.AddRegistration(1, 1, "");
    const std::string bytes = Buffer(c.rEvents);
    d.Decode(bytes.data(), bytes.size());
    auto out = d.Take();
    // An expected empty text is met both when the watch has no entry at all and when its list is
    // empty.
    EXPECT_EQ(out.rChanges.empty() ? "" : Show(out.rChanges[0].second), c.rExpected);
    EXPECT_TRUE(out.rEnded.empty());
  }
}

TEST(InotifyDecoder, OverflowReachesEveryWatchAndATruncatedTailIsIgnored) {
  TInotifyDecoder d;
  for (uint64_t id : {1u, 2u}) {
    d.AddSubscriber(id, cAllNames, false, int(id));
    d.AddRegistration(int(id), id, "");
  }
  // The overflow record has descriptor -1 and belongs to no single watch, so both receive it.
  // Watch 2 keeps the creation that was read before it.
  std::string bytes = Buffer({{2, IN_CREATE, 0, "x"}, {-1, IN_Q_OVERFLOW, 0, ""}, {1, IN_CREATE, 0, "lost"}});
  // The cut removes three bytes of padding and leaves the name "lost" itself whole. Its header
  // still promises 16 bytes where 13 remain, so the complete record is dropped.
  bytes.resize(bytes.size() - 3);  // the last record is cut
  d.Decode(bytes.data(), bytes.size());
  auto out = d.Take();
  ASSERT_EQ(out.rChanges.size(), 2u);
  // Watch 1 comes first in the result although the first record was for watch 2.
  EXPECT_EQ(Show(out.rChanges[0].second), "0:");
  EXPECT_EQ(Show(out.rChanges[1].second), "1:x 0:");
}

TEST(InotifyDecoder, RenameHalvesInSeparateReadsAndAMoveLeftAlone) {
  TInotifyDecoder d;
  d.AddSubscriber(1, cAllNames, false, 1);
  d.AddRegistration(1, 1, "");
  // This read ends between the two halves of the rename, so the decoder has to remember cookie 5
  // until the next one instead of reporting a removal at once.
  std::string first = Buffer({{1, IN_CREATE, 0, "a"}, {1, IN_MOVED_FROM, 5, "a"}});
  d.Decode(first.data(), first.size());
  EXPECT_TRUE(d.HasPendingMoves());
  // Completes cookie 5 as 4:a 5:b and opens cookie 6, which stays alone. Take settles it as 2:b,
  // so nothing is pending afterwards.
  std::string second = Buffer({{1, IN_MOVED_TO, 5, "b"}, {1, IN_MOVED_FROM, 6, "b"}});
  d.Decode(second.data(), second.size());
  // The second move never finds its other half: taken as a removal.
  EXPECT_EQ(Show(d.Take().rChanges.at(0).second), "1:a 4:a 5:b 2:b");
  EXPECT_FALSE(d.HasPendingMoves());
}

TEST(InotifyDecoder, TheWatchedFolderGoingAwayEndsTheWatchAfterItsRecords) {
  TInotifyDecoder d;
  d.AddSubscriber(1, cAllNames, false, 1);
  d.AddRegistration(1, 1, "");
  // The deletion of "f" comes before the end and must still be delivered. The creation of "g"
  // comes after it and finds no subscriber.
  const std::string bytes =
      Buffer({{1, IN_DELETE, 0, "f"}, {1, IN_DELETE_SELF, 0, ""}, {1, IN_IGNORED, 0, ""}, {1, IN_CREATE, 0, "g"}});
  d.Decode(bytes.data(), bytes.size());
  auto out = d.Take();
  EXPECT_EQ(Show(out.rChanges.at(0).second), "2:f");
  // IN_DELETE_SELF and IN_IGNORED both speak of the end, but the watch may be reported as ended
  // just once.
  ASSERT_EQ(out.rEnded.size(), 1u);
  EXPECT_EQ(out.rEnded[0].second, "the folder was deleted");
  EXPECT_FALSE(d.HasSubscriber(1));
}

TEST(InotifyDecoder, SubfoldersOfATreeCarryTheirPrefixThroughRenames) {
  TInotifyDecoder d;
  d.AddSubscriber(1, cAllNames, true, 1);
  d.AddRegistration(1, 1, "");
  // Descriptor 2 stands for the subfolder, so its events are reported as "sub/" plus the name.
  d.AddRegistration(2, 1, "sub/");
  // An inotify watch follows the folder, not its path, so descriptor 2 stays valid after the
  // rename. The decoder has to change the stored prefix itself: the first "f" becomes sub/f, the
  // last one moved/f.
  std::string bytes = Buffer({{2, IN_CREATE, 0, "f"},
                              {1, IN_CREATE | IN_ISDIR, 0, "new"},
                              {1, IN_MOVED_FROM | IN_ISDIR, 3, "sub"},
                              {1, IN_MOVED_TO | IN_ISDIR, 3, "moved"},
                              {2, IN_DELETE, 0, "f"}});
  d.Decode(bytes.data(), bytes.size());
  // A created subfolder is handed out so that the caller can watch it too. The renamed one is not
  // in the list, because its descriptor is already registered.
  const auto folders = d.TakeNewFolders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].rRelative, "new");
  EXPECT_EQ(Show(d.Take().rChanges.at(0).second), "1:sub/f 1:new 4:sub 5:moved 2:moved/f");
}

// Whether the monitor's worker ends on its own (bounded wait, so a fault fails instead of hanging).
bool BecomesInactive(const TDirMon& aMon) {
  // 4000 rounds of 5 ms give the worker about 20 seconds. The state is read once more after the
  // loop, so an end during the last sleep still counts.
  for (int i = 0; i < 4000 && aMon.Active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !aMon.Active();
}

// ---- handler order, with a service the test drives -----------------------------------------------

class TFakeService : public TFolderWatchService {
 public:
  // Holds the callbacks of the latest Add alone, so a test can drive one watch at a time. A folder
  // whose path contains "refused" fails before anything is stored, and ids start at 1.
  uint64_t Add(const std::string& aFolder, uint32_t aFilter, bool, TSink aSink, TEnded aEnded) override {
    std::lock_guard lock(fMutex);
    if (aFolder.find("refused") != std::string::npos) throw EFolderWatchError("cannot watch " + aFolder + ": refused");
    fSink = std::move(aSink);
    fEnded = std::move(aEnded);
    fFilter = aFilter;
    ++fAdds;
    return fAdds;
  }
  // Ignores the id, as there is one watch at most. With the callbacks cleared, a later Send or End
  // does nothing.
  void Remove(uint64_t) override {
    std::lock_guard lock(fMutex);
    fSink = nullptr;
    fEnded = nullptr;
    ++fRemoves;
  }
  // The sink runs while the lock is held, so once Remove has returned no delivery is still under
  // way. A sink that called back into this service on the same thread would block for good.
  void Send(std::vector<TFolderChange> aChanges) {
    std::lock_guard lock(fMutex);
    if (fSink) fSink(std::move(aChanges));
  }
  // Plays the deletion of the watched folder under the same lock as Send, so the callback must not
  // call Remove directly.
  void End() {
    std::lock_guard lock(fMutex);
    if (fEnded) fEnded("the folder was deleted");
  }
  std::mutex fMutex;
  TSink fSink;
  TEnded fEnded;
  // Remove leaves this value alone; a test compares it with the filter it expects from a monitor.
  uint32_t fFilter = 0;
  int fAdds = 0, fRemoves = 0;
};

// Collects handler calls as lines ("change NAME", "renamed OLD NAME" ...) from any thread.
class TRecorder {
 public:
  // The handlers keep a pointer to this recorder, so it has to outlive the monitor. The tests
  // therefore declare the recorder first.
  void Attach(TDirMon& aMon, bool aModified = true) {
    aMon.SetOnChange([this](TDirMon*, const std::string& f) { return Add("change " + f); });
    aMon.SetOnCreated([this](TDirMon*, const std::string& f) { return Add("created " + f); });
    aMon.SetOnDeleted([this](TDirMon*, const std::string& f) { return Add("deleted " + f); });
    if (aModified) aMon.SetOnModified([this](TDirMon*, const std::string& f) { return Add("modified " + f); });
    aMon.SetOnRenamed(
        [this](TDirMon*, const std::string& a, const std::string& b) { return Add("renamed " + a + " " + b); });
  }
  // Sets no handler for modifications, so tests that use a list see no lines for writes, whose
  // number is not fixed.
  void Attach(TDirMonList& aList) {
    aList.SetOnChange([this](TDirMon*, const std::string& f) { return Add("change " + f); });
    aList.SetOnCreated([this](TDirMon*, const std::string& f) { return Add("created " + f); });
    aList.SetOnDeleted([this](TDirMon*, const std::string& f) { return Add("deleted " + f); });
    aList.SetOnRenamed(
        [this](TDirMon*, const std::string& a, const std::string& b) { return Add("renamed " + a + " " + b); });
  }
  // Returns true so that a handler can pass the result straight on. The lock is released before
  // the notification, so a woken waiter does not run into it.
  bool Add(const std::string& aLine) {
    {
      std::lock_guard lock(fMutex);
      fLines.push_back(aLine);
    }
    fCv.notify_all();
    return true;
  }
  // Waits (bounded, so a fault fails instead of hanging) until aCount lines equal to aLine arrived.
  bool WaitFor(const std::string& aLine, std::size_t aCount = 1) {
    // Lines that arrived before the call count too, and none are removed. Waiting for a line that
    // an earlier event has already produced therefore returns at once; aCount is there to ask for
    // a later one.
    std::unique_lock lock(fMutex);
    return fCv.wait_for(lock, std::chrono::seconds(20),
                        [&] { return std::size_t(std::count(fLines.begin(), fLines.end(), aLine)) >= aCount; });
  }
  // The lines so far, repeated neighbours folded (the kernel folds repeated writes itself, so how
  // many "modified" a write gives is not fixed).
  std::vector<std::string> Folded() {
    // Only equal neighbours are merged, so the same line appearing again after a different one is
    // kept and the order can still be checked.
    std::lock_guard lock(fMutex);
    std::vector<std::string> out;
    for (const auto& l : fLines)
      if (out.empty() || out.back() != l) out.push_back(l);
    return out;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(fMutex);
    return std::exchange(fLines, {});
  }

 private:
  std::mutex fMutex;
  std::condition_variable fCv;
  std::vector<std::string> fLines;
};

TEST(DirMon, EachActionCallsItsHandlersInOrder) {
  struct TCase {
    const char* rTitle;
    std::vector<TFolderChange> rChanges;
    std::vector<std::string> rExpected;
  };
  // "/w/" stands for the temporary folder, whose name is known only at run time. An addition or a
  // removal calls its own handler and then OnChange, a modification has no OnChange, and a rename
  // puts OnChange for the old name first and for the new name last.
  const TCase cases[] = {
      {"added", {{faAdded, "a.kvf"}}, {"created /w/a.kvf", "change /w/a.kvf"}},
      {"removed", {{faRemoved, "a.kvf"}}, {"deleted /w/a.kvf", "change /w/a.kvf"}},
      {"modified", {{faModified, "a.kvf"}}, {"modified /w/a.kvf"}},
      {"renamed", {{faRenamedOld, "a"}, {faRenamedNew, "b"}}, {"change /w/a", "renamed /w/a /w/b", "change /w/b"}},
      {"overflow names the folder", {{faOverflow, ""}}, {"change /w/"}},
      {"an unknown action is a change", {{9, "x"}}, {"change /w/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rTitle);
    TTempDir dir("dirmon");
    TFakeService service;
    TRecorder rec;
    TDirMon mon(service);
    rec.Attach(mon);
    mon.SetPath(dir.Str());  // no trailing delimiter: one is added
    mon.SetActive(true);
    ASSERT_TRUE(mon.Active());
    std::vector<TFolderChange> changes = c.rChanges;
    service.Send(changes);
    // An end marker: handlers run on the monitor's own thread in the order of the records, so once
    // its line has arrived, everything sent before it has been handled.
    service.Send({{faAdded, "end"}});
    ASSERT_TRUE(rec.WaitFor("change " + dir.Str() + "/end"));
    // The monitor is stopped before the lines are read, so no handler can add to them any more.
    mon.SetActive(false);
    std::vector<std::string> expected;
    for (std::string e : c.rExpected) {
      // Repeats until no marker is left, because a rename line holds two paths.
      for (std::size_t p; (p = e.find("/w/")) != std::string::npos;) e.replace(p, 3, dir.Str() + "/");
      expected.push_back(e);
    }
    expected.push_back("created " + dir.Str() + "/end");
    expected.push_back("change " + dir.Str() + "/end");
    EXPECT_EQ(rec.Take(), expected);
  }
}

TEST(DirMon, UnsetHandlersAreSkippedAndFiltersReachTheService) {
  TTempDir dir("dirmon");
  TFakeService service;
  TRecorder rec;
  TDirMon mon(service);
  mon.SetOnChange([&](TDirMon*, const std::string& f) { return rec.Add("change " + f); });
  mon.SetPath(dir.Str() + "/");
  // A delimiter that is already there is not doubled.
  EXPECT_EQ(mon.Path(), dir.Str() + "/");
  mon.SetActive(true);
  // No filter was set on this monitor, so these four bits, 0x53 together, are what it asks for by
  // default.
  EXPECT_EQ(service.fFilter, 0x1u | 0x2u | 0x10u | 0x40u);
  // Four records give three lines: the addition one, the modification none because its handler is
  // unset, and each half of the rename one.
  service.Send({{faAdded, "a"}, {faModified, "a"}, {faRenamedOld, "a"}, {faRenamedNew, "b"}});
  ASSERT_TRUE(rec.WaitFor("change " + dir.File("b")));
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"change " + dir.File("a"), "change " + dir.File("a"),
                                                  "change " + dir.File("b")}));
}

TEST(DirMon, AHandlerThatThrowsEndsTheWatchUntilStartedAgain) {
  TTempDir dir("dirmon");
  TFakeService service;
  TDebugCapture debug;
  std::promise<void> thrown;
  TRecorder rec;
  TDirMon mon(service);
  // The return type is written out because the body only throws. A promise can be set once, so
  // this handler must be replaced before the monitor runs again.
  mon.SetOnCreated([&](TDirMon*, const std::string&) -> bool {
    thrown.set_value();
    throw std::runtime_error("bad handler");
  });
  mon.SetPath(dir.Str());
  mon.SetActive(true);
  service.Send({{faAdded, "a"}});
  // Waits until the handler has really run; the worker ends a little later, which BecomesInactive
  // then waits for.
  thrown.get_future().wait();
  EXPECT_TRUE(BecomesInactive(mon));
  EXPECT_TRUE(debug.Contains("a handler failed: bad handler"));
  // Starting again watches again.
  mon.SetOnCreated([&](TDirMon*, const std::string& f) { return rec.Add(f); });
  mon.SetActive(true);
  EXPECT_TRUE(mon.Active());
  service.Send({{faAdded, "b"}});
  EXPECT_TRUE(rec.WaitFor(dir.File("b")));
}

TEST(DirMon, AHandlerMayStopItsOwnMonitor) {
  TTempDir dir("dirmon");
  TFakeService service;
  std::promise<void> stopped;
  TRecorder rec;
  TDirMon mon(service);
  mon.SetOnCreated([&](TDirMon* aSender, const std::string& f) {
    // The promise is set before the line is recorded, so the main thread may get ahead of rec.Add.
    // The line is certain to be there only after the restart below has joined this worker.
    aSender->SetActive(false);  // cannot wait for itself: the thread is joined later
    stopped.set_value();
    return rec.Add(f);
  });
  mon.SetPath(dir.Str());
  mon.SetActive(true);
  // Both records go in with one call, so "b" is already waiting when the handler for "a" stops the
  // monitor, and it must be thrown away.
  service.Send({{faAdded, "a"}, {faAdded, "b"}});
  stopped.get_future().wait();
  EXPECT_FALSE(mon.Active());
  // Stopping from inside the handler gives up the watch at once, although the thread itself has
  // not been joined yet.
  EXPECT_EQ(service.fRemoves, 1);
  mon.SetActive(true);  // joins the stopped worker, starts a new one
  EXPECT_TRUE(mon.Active());
  mon.SetActive(false);
  EXPECT_EQ(rec.Take(), std::vector<std::string>{dir.File("a")});  // "b" came after the stop
}

TEST(DirMon, AFolderThatGoesAwayMakesTheMonitorInactive) {
  TTempDir dir("dirmon");
  TFakeService service;
  TDirMon mon(service);
  mon.SetPath(dir.Str());
  mon.SetActive(true);
  // No change is sent first, so the end has to wake a worker that is waiting with an empty queue.
  service.End();
  EXPECT_TRUE(BecomesInactive(mon));
}

TEST(DirMon, ChangesPilingUpBehindASlowHandlerFoldIntoOneOverflow) {
  TTempDir dir("dirmon");
  TFakeService service;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TRecorder rec;
  // Needs no lock, because the handler runs on the monitor's single worker thread.
  bool first = true;
  TDirMon mon(service);
  mon.SetOnChange([&](TDirMon*, const std::string& f) {
    if (first) {
      first = false;
      entered.set_value();
      released.wait();
    }
    return rec.Add(f);
  });
  mon.SetPath(dir.Str());
  mon.SetActive(true);
  // The sum is 9, an action the monitor does not know, so OnChange is called exactly once for this
  // record.
  service.Send({{faModified + 6, "first"}});
  // The first record must have left the queue before more are sent; otherwise it would be folded
  // into the overflow along with them.
  entered.get_future().wait();
  // The loop includes its upper bound and so sends one record more than the queue may hold. All of
  // them give way to one overflow, which is reported with the folder's own name. "last" comes
  // after it and is kept.
  for (std::size_t i = 0; i <= TDirMon::cMaxQueuedChanges; ++i) service.Send({{faRemoved, "f" + std::to_string(i)}});
  service.Send({{faAdded, "last"}});
  release.set_value();
  ASSERT_TRUE(rec.WaitFor(dir.File("last")));
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{dir.File("first"), dir.Str() + "/", dir.File("last")}));
}

TEST(DirMonList, AFolderThatCannotBeWatchedIsLoggedAndTheOthersAreWatched) {
  TTempDir dir("dirmon");
  // This folder exists, so it is the service that refuses it. The missing one fails with the
  // system's own message, which leads to two different log texts.
  fs::create_directory(dir.File("refused"));
  fs::create_directory(dir.File("ok"));
  TFakeService service;
  TDebugCapture debug;
  TDirMonList list(service);
  // The list is active before it has any folders, so setting the paths has to start the new
  // monitors by itself.
  list.SetActive(true);
  list.SetPathList({dir.File("missing"), dir.File("refused"), dir.File("ok")});
  // Folders that failed keep their place, so the indexes still match the list of paths.
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_FALSE(list.Item(0).Active());
  EXPECT_FALSE(list.Item(1).Active());
  EXPECT_TRUE(list.Item(2).Active());
  EXPECT_TRUE(debug.Contains("not watched: folder " + dir.File("missing") + "/: No such file or directory"));
  EXPECT_TRUE(debug.Contains("not watched: cannot watch " + dir.File("refused") + "/: refused"));
  list.SetActive(false);
  EXPECT_FALSE(list.Item(2).Active());
}

// ---- real folders ----------------------------------------------------------------------------------

void WriteFile(const std::string& aPath, const std::string& aText, int aFlags = O_CREAT | O_TRUNC) {
  // The default flags empty an existing file before writing, which can raise a modification event
  // of its own. A failed ASSERT leaves this helper only; the calling test goes on.
  const int fd = ::open(aPath.c_str(), O_WRONLY | aFlags, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, aText.data(), aText.size()), ssize_t(aText.size()));
  ::close(fd);
}

TEST(DirMonInotify, CopyRewriteRenameDeleteGiveTheirEventsInOrder) {
  TTempDir dir("dirmon");
  TRecorder rec;
  // Built without a service argument, so the events come from the kernel and not from the fake.
  TDirMon mon;
  rec.Attach(mon);
  mon.SetPath(dir.Str());
  mon.SetActive(true);
  ASSERT_TRUE(mon.Active());
  const std::string a = dir.File("a.kvf"), b = dir.File("b.kvf");
  WriteFile(a, "first");
  ASSERT_TRUE(rec.WaitFor("modified " + a));
  WriteFile(a, "second, longer");
  fs::rename(a, b);
  fs::remove(b);
  ASSERT_TRUE(rec.WaitFor("deleted " + b));
  ASSERT_TRUE(rec.WaitFor("change " + b));
  mon.SetActive(false);
  // Both writes fold into one "modified". The "change" of the old name after it belongs to the
  // rename, as writes give none.
  const std::vector<std::string> expected = {"created " + a,        "change " + a, "modified " + a,
                                             "change " + a,         "renamed " + a + " " + b,
                                             "change " + b,         "deleted " + b, "change " + b};
  EXPECT_EQ(rec.Folded(), expected);
}

TEST(DirMonInotify, SubfoldersOnlyWhenAskedAndMovesAcrossFolders) {
  TTempDir dir("dirmon");
  fs::create_directory(dir.File("sub"));
  fs::create_directory(dir.File("other"));
  TRecorder rec;
  TDirMonList list;
  rec.Attach(list);
  // One path is given without and one with a trailing delimiter; both must lead to the same form
  // of file name.
  list.SetPathList({dir.Str(), dir.File("other") + "/"});
  list.SetActive(true);
  ASSERT_TRUE(list.Item(0).Active() && list.Item(1).Active());
  WriteFile(dir.File("sub/inner.kvf"), "x");       // below the watched folder: nothing
  // The source folder is not watched, so no first half of the move is seen and it counts as an
  // addition.
  fs::rename(dir.File("sub/inner.kvf"), dir.File("top.kvf"));  // moved in
  // The halves share a cookie but belong to different watches. That makes a removal in one and an
  // addition in the other, not a rename.
  fs::rename(dir.File("top.kvf"), dir.File("other/top.kvf"));  // from one watched folder to another
  ASSERT_TRUE(rec.WaitFor("change " + dir.File("other/top.kvf")));
  // The first of the two lines comes from the move in, the second from the move out.
  ASSERT_TRUE(rec.WaitFor("change " + dir.File("top.kvf"), 2));
  list.SetActive(false);
  const auto lines = rec.Take();
  // The two monitors do not share a worker, so the order between their lines is not fixed. The
  // lines of the first folder are picked out and compared exactly; for the second it is enough
  // that its line exists.
  const std::vector<std::string> mine = [&] {
    std::vector<std::string> v;
    for (const auto& l : lines)
      if (l.find("/other/") == std::string::npos) v.push_back(l);
    return v;
  }();
  EXPECT_EQ(mine, (std::vector<std::string>{"created " + dir.File("top.kvf"), "change " + dir.File("top.kvf"),
                                            "deleted " + dir.File("top.kvf"), "change " + dir.File("top.kvf")}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "created " + dir.File("other/top.kvf")), lines.end());

  // With subfolders: the file below is reported with its relative name, also in a folder made later.
  TRecorder treeRec;  // outlives the monitor that calls it
  TDirMon tree;
  treeRec.Attach(tree);
  // Set before the monitor starts, so that the existing subfolder is covered from the beginning.
  tree.SetWatchSubTree(true);
  tree.SetPath(dir.Str());
  tree.SetActive(true);
  WriteFile(dir.File("sub/deep.kvf"), "x");
  ASSERT_TRUE(treeRec.WaitFor("created " + dir.File("sub/deep.kvf")));
  fs::create_directory(dir.File("later"));
  // The file is written after the new folder has been reported, so its event has to come through
  // the watch added for that folder.
  ASSERT_TRUE(treeRec.WaitFor("created " + dir.File("later")));
  WriteFile(dir.File("later/f.kvf"), "x");
  EXPECT_TRUE(treeRec.WaitFor("created " + dir.File("later/f.kvf")));
}

TEST(DirMonInotify, TheWatchedFolderDeletedEndsItsMonitor) {
  TTempDir dir("dirmon");
  fs::create_directory(dir.File("gone"));
  TDirMon mon;
  mon.SetPath(dir.File("gone"));
  mon.SetActive(true);
  ASSERT_TRUE(mon.Active());
  // The folder is empty, so the kernel reports nothing but the folder's own removal.
  fs::remove(dir.File("gone"));
  EXPECT_TRUE(BecomesInactive(mon));
}

TEST(DirMonInotify, TheServiceThreadEndsWithTheLastWatch) {
  TTempDir dir("dirmon");
  TInotifyWatchService service;
  {
    // Both monitors watch the same folder through one service. For the same folder the kernel
    // returns the same descriptor, so stopping the first must not take the watch away from the
    // second.
    TDirMon one(service), two(service);
    one.SetPath(dir.Str());
    two.SetPath(dir.Str());
    one.SetActive(true);
    two.SetActive(true);
    EXPECT_TRUE(service.Running());
    one.SetActive(false);
    EXPECT_TRUE(service.Running());
  }
  // The second monitor was still active at the end of the block; its destructor gave up the last
  // watch and with it the thread.
  EXPECT_FALSE(service.Running());
  // A refused Add must not leave a thread running without a watch. The callbacks can be null
  // because no event will come.
  EXPECT_THROW(service.Add(dir.File("none"), cNotifyFileName, false, nullptr, nullptr), EFolderWatchError);
  EXPECT_FALSE(service.Running());
}

// ---- the free-file probe ---------------------------------------------------------------------------

TEST(FileFreeProbe, AFileOpenForWritingIsNotFreeUntilClosed) {
  TTempDir dir("probe");
  const std::string f = dir.File("a.kvf");
  // A file that does not exist counts as not locked, so nobody waits for it.
  EXPECT_FALSE(FileIsLocked(dir.File("missing.kvf")));
  const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(FileIsLocked(f));
  TFileFreeProbe probe(f);
  EXPECT_FALSE(probe.IsFree());
  // Shows that the answer came from a file lease and not from comparing size and time. On a file
  // system without leases this check would fail.
  EXPECT_TRUE(probe.LeaseUsed());
  ::close(fd);
  // The same probe is asked again, so an earlier "not free" must not stick.
  EXPECT_TRUE(probe.IsFree());
  EXPECT_FALSE(FileIsLocked(f));
  EXPECT_FALSE(FileIsLocked(dir.Str()));  // not a regular file: nothing to wait for
}

TEST(FileFreeProbe, WithoutLeasesAFileIsFreeOnceItStopsChanging) {
  TTempDir dir("probe");
  const std::string f = dir.File("a.kvf");
  WriteBytes(f, "just written");
  // The second argument switches leases off and leaves the comparison of two looks as the only
  // method.
  TFileFreeProbe probe(f, false);
  EXPECT_FALSE(probe.IsFree());  // changed just now, first look
  EXPECT_TRUE(probe.IsFree());   // the same size and time at the second look
  WriteBytes(f, "written again, longer");
  // The new text is longer, 21 bytes after 12, so the size gives the change away even if the time
  // stamp is too coarse to show it.
  EXPECT_FALSE(probe.IsFree());
}

TEST(FileFreeProbe, StoppingAWaitingHandlerReturnsAtOnce) {
  TTempDir dir("probe");
  const std::string held = dir.File("held.kvf");
  TDebugCapture debug;
  TDirMon mon;
  std::promise<bool> result;
  // This handler blocks the monitor's worker until the file is free or the monitor's stop token is
  // set.
  mon.SetOnCreated([&](TDirMon* aSender, const std::string& aName) {
    result.set_value(WaitUntilFileFree(aName, aSender->StopToken()));
    return true;
  });
  mon.SetPath(dir.Str());
  mon.SetActive(true);
  // The writer never closes while the folder is watched: without the stop the wait has no end.
  const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The debug line proves that the wait has begun. Stopping earlier could end the monitor before
  // its handler was called, and the result would never be set.
  for (int i = 0; i < 4000 && !debug.Contains("<<<< Used !!!!" + held); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(debug.Contains("<<<< Used !!!!" + held));
  mon.SetActive(false);  // returns only once the handler has returned
  EXPECT_FALSE(mon.Active());
  // False means the wait was broken off by the stop: the file is still open for writing at this
  // point.
  EXPECT_FALSE(result.get_future().get());
  ::close(fd);
}

}  // namespace
