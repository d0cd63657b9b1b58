#pragma once
// A recorder connector over the in-process simulated recorder: Connect wires the link's transmit
// side to the simulator, Deliver hands the simulator's answers to the wired link.

#include <atomic>
#include <string>

#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/link/DeviceSync.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tools/vltool/GenRecording.h"

namespace vl::link {

class TSimConnector : public IRecorderConnector {
 public:
  explicit TSimConnector(vl::test::TRecorderSim& aSim) : fSim(aSim) {}
  bool Connect(TNRVCommunicator& aCom, std::string& aError) override {
    if (!Present) {
      aError = "No recorder found";
      return false;
    }
    aCom.SetOnTxData([this](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      fSim.Receive(aData, static_cast<std::size_t>(aSize));
    });
    fCom = &aCom;
    return true;
  }
  void Disconnect() override {
    if (TNRVCommunicator* com = fCom.exchange(nullptr)) com->SetOnTxData(nullptr);
    ++Disconnects;
  }
  void Deliver(const std::uint8_t* aData, std::size_t aSize) {
    if (TNRVCommunicator* com = fCom.load()) com->RxData(aData, static_cast<std::int64_t>(aSize));
  }

  bool Present = true;
  std::atomic<int> Disconnects{0};

 private:
  vl::test::TRecorderSim& fSim;
  std::atomic<TNRVCommunicator*> fCom{nullptr};
};

// A study as a recorder holds it (no cue index), made in aDir and named aName on the recorder;
// aPatient empty: it names no patient. aRecordId receives the study's record id.
inline vl::test::TRecorderSim::TFile RecorderStudy(const vl::test::TTempDir& aDir, const std::string& aName,
                                                   std::uint64_t aSeed, const std::u16string& aPatient,
                                                   std::uint64_t& aRecordId) {
  vltool::TGenOptions o;
  o.Layout = "bip3-adpcm";
  o.Seconds = 30;  // 30720 bytes: a download of four portions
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
