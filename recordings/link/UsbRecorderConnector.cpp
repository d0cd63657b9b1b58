#include "recordings/link/UsbRecorderConnector.h"

namespace vl::link {
namespace {

// Until the USB port and its discovery are part of the link, no recorder can be found: every
// connection attempt says so, and nothing is ever sent.
class TNoUsbConnector : public IRecorderConnector {
 public:
  bool Connect(TNRVCommunicator&, std::string& aError) override {
    aError = "No recorder found: this build has no USB port for recorders";
    return false;
  }
  void Disconnect() override {}
};

}  // namespace

std::unique_ptr<IRecorderConnector> MakeUsbRecorderConnector() { return std::make_unique<TNoUsbConnector>(); }

}  // namespace vl::link
