#pragma once
// An open archive plus a tree of generated recordings for the folder scan, and a helper that runs
// one scan to its end with the test thread as the window thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "foundation/UiQueue.h"
#include "station/archive/UpdateInvList.h"
#include "support/TempDir.h"
#include "tests/station/archive/ArchiveFixture.h"
#include "tools/vltool/GenRecording.h"

namespace vl::test {

class ScanFixture : public ArchiveFixture {
 public:
  using TMode = TUpdateInvListThread::TProgressEventMode;
  struct TEvent {
    TMode Mode;
    int Value;
    bool operator==(const TEvent&) const = default;
  };
  struct TRun {
    std::vector<TEvent> Events;
    bool Ended = false;
  };

  // A short recording at aRelPath below the tree (folders made as needed) with record number
  // 0x5600000000000000 | aSeed; patient and birth date as given.
  std::string Gen(const std::string& aRelPath, std::uint64_t aSeed, const std::u16string& aName = u"Петренко Іван",
                  TDateTime aBirth = 0) {
    const std::filesystem::path p = fTree.Path() / aRelPath;
    std::filesystem::create_directories(p.parent_path());
    vltool::TGenOptions o;
    o.Seconds = 2;
    o.Seed = aSeed;
    o.Name = aName;
    o.Birth = aBirth;
    o.KeepSamples = false;
    vltool::GenerateRecording(o, p.string());
    return p.string();
  }
  static std::uint64_t RecN(std::uint64_t aSeed) { return 0x5600000000000000ULL | aSeed; }

  QString Tree() const { return QString::fromStdString(fTree.Str()); }
  QString TreeFile(const std::string& aRel) const { return QString::fromStdString(fTree.File(aRel)); }

  // Runs one scan of aFolders to its end and returns the events the window thread received.
  TRun Scan(const QStringList& aFolders, const QString& aSample = {}) {
    TManualUiQueue queue;
    TRun run;
    TUpdateInvListThread scan(queue, aFolders, DataPath(), aSample);
    scan.SetOnProgress([&](TUpdateInvListThread*, TMode aMode, int aValue, bool&) {
      run.Events.push_back({aMode, aValue});
    });
    scan.SetOnEnd([&](TUpdateInvListThread*) { run.Ended = true; });
    scan.Start();
    while (!run.Ended) {
      queue.WaitForPending(1);
      queue.PumpPending();
    }
    scan.WaitFor();
    EXPECT_FALSE(scan.Working());
    return run;
  }
  TRun ScanTree() { return Scan({Tree()}); }

  static std::vector<QString> RecordFiles() {
    std::vector<QString> out;
    for (const auto& r : Db::RetrieveAll<TRecord>()) out.push_back(r.FileName);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Integrity() const {
    const auto rows = Query("PRAGMA integrity_check");
    return rows.empty() ? "<none>" : rows[0];
  }

  TTempDir fTree{"scan_tree"};
};

}  // namespace vl::test
