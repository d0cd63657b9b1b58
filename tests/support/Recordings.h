#pragma once
// Generated recordings for tests: a seeded synthetic recording written into a test's folder,
// with the values a reader must find in it. Link the recording generator library.

#include <cstdint>
#include <string>

#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace vl::test {

struct TGeneratedRecording {
  std::string Path;
  vltool::TGenExpected Expected;
};

// Writes "<layout>_<seed>[_noidx].kvf" into aDir. Layouts: bip3, bip3-adpcm, mono12-m1,
// mono12-adpcm.
inline TGeneratedRecording GenerateRecordingIn(const TTempDir& aDir, const std::string& aLayout, int aSeconds,
                                               std::uint64_t aSeed = 1, bool aCueIndex = true) {
  vltool::TGenOptions o;
  o.Layout = aLayout;
  o.Seconds = aSeconds;
  o.Seed = aSeed;
  o.CueIndex = aCueIndex;
  TGeneratedRecording g;
  g.Path = aDir.File(aLayout + "_" + std::to_string(aSeed) + (aCueIndex ? "" : "_noidx") + ".kvf");
  g.Expected = vltool::GenerateRecording(o, g.Path);
  return g;
}

}  // namespace vl::test
