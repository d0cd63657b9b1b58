#pragma once
// Studies as a recorder holds them, for the simulated recorder.

#include <string>

#include "recordings/formats/KvfcRecordFile.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tools/vltool/GenRecording.h"

namespace vl::link {

// A study as a recorder holds it (no cue index), made in aDir and named aName on the recorder;
// aPatient empty: it names no patient. aRecordId receives the study's record id.
inline vl::test::TRecorderSim::TFile RecorderStudy(const vl::test::TTempDir& aDir, const std::string& aName,
                                                   std::uint64_t aSeed, const std::u16string& aPatient,
                                                   std::uint64_t& aRecordId, int aSeconds = 30) {
  vltool::TGenOptions o;
  o.Layout = "bip3-adpcm";
  o.Seconds = aSeconds;  // 30 s: 30720 bytes, a download of four portions
  o.Seed = aSeed;
  o.CueIndex = false;
  o.Name = aPatient;
  const std::string path = aDir.File("gen_" + std::to_string(aSeed) + ".kvf");
  vltool::GenerateRecording(o, path);
  aRecordId = TKvfcRecordFile(path, TRecordFileMode::rfmRead).RecordId();
  vl::test::TRecorderSim::TFile f;
  f.Name = aName;
  const auto bytes = vl::test::ReadBytes(path);
  f.Data.assign(bytes.begin(), bytes.end());
  return f;
}

}  // namespace vl::link
