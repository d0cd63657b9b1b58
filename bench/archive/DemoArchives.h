#pragma once
// Archives of demo studies for the benchmarks: one per size, filled on first use and opened again
// as the process-wide client when another size was in between.

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDemo.h"

namespace vl::bench {

struct TDemoArchives {
  std::map<int, std::unique_ptr<QTemporaryDir>> Dirs;
  int Current = -1;

  // The data folder of the archive of aCount studies, which is now the open one.
  QString Use(int aCount) {
    auto& dir = Dirs[aCount];
    if (Current != aCount) {
      CloseArchiveDatabase();
      const bool fresh = !dir;
      if (fresh) dir = std::make_unique<QTemporaryDir>();
      OpenArchiveDatabase(dir->path());
      if (fresh) FillArchiveDemo(aCount, dir->path() + "/demo");
      Current = aCount;
    }
    return dir->path();
  }
  ~TDemoArchives() { CloseArchiveDatabase(); }
};

}  // namespace vl::bench
