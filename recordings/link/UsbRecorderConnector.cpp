#include "recordings/link/UsbRecorderConnector.h"

#include <stdexcept>

#include "recordings/link/LibUsbPortDiscovery.h"

namespace vl::link {
namespace {

class TUsbConnector : public IRecorderConnector {
 public:
  explicit TUsbConnector(TUiQueue& aQueue) : fQueue(aQueue) {}
  ~TUsbConnector() override { Disconnect(); }

  bool Connect(TNRVCommunicator& aCom, std::string& aError) override {
    Disconnect();
    TPortList ports;
    {
      TLibUsbPortDiscovery discovery(fQueue);
      discovery.SetOnComplete([&](TBasePortDicovery*, TPortList aPorts) { ports = std::move(aPorts); });
      discovery.Scan(false);
    }
    if (ports.empty()) {
      aError = "No recorder found";
      return false;
    }
    std::unique_ptr<TBasePort> port = std::move(ports.front());
    port->SetOnData([&aCom](TBasePort* aPort) {
      std::uint8_t block[32768];
      for (std::int32_t n; (n = aPort->Read(block, sizeof block, false)) > 0;) aCom.RxData(block, n);
    });
    try {
      port->Open();
    } catch (const std::exception& e) {
      port->SetOnData(nullptr);
      aError = "The recorder " + port->GetAddress() + " could not be opened: " + e.what();
      return false;
    }
    TBasePort* raw = port.get();
    aCom.SetOnTxData([raw](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      if (raw->Write(aData, aSize) != aSize) throw std::runtime_error("the recorder took not every byte");
    });
    fPort = std::move(port);
    fCom = &aCom;
    return true;
  }

  void Disconnect() override {
    if (fCom) fCom->SetOnTxData(nullptr);
    fCom = nullptr;
    if (fPort) {
      fPort->SetOnData(nullptr);
      fPort->Close();
      fPort.reset();
    }
  }

 private:
  TUiQueue& fQueue;
  std::unique_ptr<TBasePort> fPort;
  TNRVCommunicator* fCom = nullptr;
};

}  // namespace

std::unique_ptr<IRecorderConnector> MakeUsbRecorderConnector(TUiQueue& aQueue) {
  return std::make_unique<TUsbConnector>(aQueue);
}

}  // namespace vl::link
