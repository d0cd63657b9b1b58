#pragma once
// The simulated recorder on a simulated bus: a discovery that reports one port per recorder on
// the bus, and ports that hand what the link writes to the simulator and its answers back
// through OnData, as the USB port's read thread does.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recordings/link/BasePortDiscovery.h"
#include "tests/peers/recorder_sim/recorder_sim.h"

namespace vl::link {

class TSimPort;

class TSimBus {
 public:
  TSimBus() : Sim([this](const std::uint8_t* aData, std::size_t aSize) { Deliver(aData, aSize); }) {
    Sim.Crc320 = true;
  }
  void Attach(TSimPort* aPort) {
    std::lock_guard lock(fMutex);
    fOpen = aPort;
  }
  void Detach(TSimPort* aPort) {
    std::lock_guard lock(fMutex);
    if (fOpen == aPort) fOpen = nullptr;
  }
  void Deliver(const std::uint8_t* aData, std::size_t aSize);

  // Whether a port is open (receives the simulator's answers).
  bool PortOpen() {
    std::lock_guard lock(fMutex);
    return fOpen != nullptr;
  }

  vl::test::TRecorderSim Sim;
  int Recorders = 1;      // ports the discovery reports
  std::string OpenError;  // not empty: opening a port fails with this reason (EUsbError)

 private:
  std::mutex fMutex;  // held while a port is handed data, so a closed port gets none
  TSimPort* fOpen = nullptr;
};

class TSimPort : public TBasePort {
 public:
  TSimPort(TSimBus& aBus, std::string aAddress, std::string aName)
      : fBus(aBus), fAddress(std::move(aAddress)), fName(std::move(aName)) {}
  ~TSimPort() override { Close(); }

  std::string GetAddress() const override { return fAddress; }
  std::string GetName() const override { return fName; }
  bool GetActive() const override { return fActive; }
  void Open() override {
    if (!fBus.OpenError.empty()) throw EUsbError(fBus.OpenError);
    fActive = true;
    fBus.Attach(this);
  }
  void Close() override {
    fBus.Detach(this);
    fActive = false;
  }
  std::int32_t Read(void* aData, std::int32_t aSize, bool) override {
    std::lock_guard lock(fMutex);
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(aSize), fIn.size() - fHead);
    std::copy_n(fIn.begin() + static_cast<std::ptrdiff_t>(fHead), n, static_cast<std::uint8_t*>(aData));
    fHead += n;
    if (fHead == fIn.size()) fIn.clear(), fHead = 0;
    return static_cast<std::int32_t>(n);
  }
  std::int32_t Write(const void* aData, std::int32_t aSize) override {
    if (!fActive) return 0;
    fBus.Sim.Receive(static_cast<const std::uint8_t*>(aData), static_cast<std::size_t>(aSize));
    return aSize;
  }
  std::unique_ptr<TBasePort> Clone() const override { return std::make_unique<TSimPort>(fBus, fAddress, fName); }
  void Push(const std::uint8_t* aData, std::size_t aSize) {
    {
      std::lock_guard lock(fMutex);
      fIn.insert(fIn.end(), aData, aData + aSize);
    }
    DoData();
  }

 private:
  TSimBus& fBus;
  const std::string fAddress, fName;
  std::atomic<bool> fActive{false};
  std::mutex fMutex;
  std::vector<std::uint8_t> fIn;  // received bytes, read from fHead on
  std::size_t fHead = 0;
};

inline void TSimBus::Deliver(const std::uint8_t* aData, std::size_t aSize) {
  std::lock_guard lock(fMutex);
  if (fOpen) fOpen->Push(aData, aSize);
}

class TSimDiscovery : public TBasePortDicovery {
 public:
  explicit TSimDiscovery(TSimBus& aBus) : fBus(aBus) {}
  // Reports at once, as the USB discovery's first scan does.
  void Discovery(bool) override {
    TPortList ports;
    for (int i = 0; i < fBus.Recorders; ++i)
      ports.push_back(std::make_unique<TSimPort>(fBus, "sim/" + std::to_string(i), "VL-3 Holter"));
    DoComplete(std::move(ports));
  }

 private:
  TSimBus& fBus;
};

}  // namespace vl::link
