#pragma once
// A recorder connector over the in-process simulated recorder: Connect wires the link's transmit
// side to the simulator, Deliver hands the simulator's answers to the wired link.

#include <atomic>
#include <string>

#include "recordings/link/DeviceSync.h"
#include "tests/peers/recorder_sim.h"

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

}  // namespace vl::link
