#pragma once
// Recorders on the USB buses through the libusb 0.1 binding (LibUsb.h): TLibUsbPortDiscovery
// finds them by vendor and product id and rescans when a device comes or goes; TLibUsbPort is
// the bulk port of one recorder, with a read thread that fills a receive ring.
//
// Addresses are "BUS/DEVICE" as libusb 0.1 names them on Linux ("001/005"). A user of the seat
// may open the recorder without root through the udev rule installed with the program
// (70-velstrand-recorder.rules).
//
// Device changes: a libudev monitor on subsystem "usb" when udev runs; otherwise (no udev
// daemon, as in containers) a periodic rescan that counts as a change when the recorders found
// differ from the last rescan. Either way the change runs Scan(true) on the thread that called
// Discovery, through the TUiQueue given at creation.

#include <usb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UiQueue.h"
#include "recordings/StreamCircular.h"
#include "recordings/link/BasePortDiscovery.h"

namespace vl::link {

inline constexpr int cRecorderVendorId = 0x1915;
inline constexpr int cRecorderProductId = 0x520F;

// The recorders on the buses, in bus order; the caller holds LibUsbEnumLock(). Empty when the
// library is not loaded or a find routine fails.
std::vector<struct usb_device*> FindDevices();
// "BUS/DEVICE" of a device found by FindDevices.
std::string DeviceAddress(const struct usb_device* aDevice);
// The device's product text, "" when it has none or cannot be read.
std::string GetProductName(struct usb_device* aDevice);

class TLibUsbPort : public TBasePort {
 public:
  static constexpr std::int64_t cRingCapacity = 10240;
  static constexpr int cReadSize = 1024;
  static constexpr int cReadTimeOutMs = 500;
  static constexpr int cWriteTimeOutMs = 1000;
  // The read thread's pause after a failed read: doubles from the first to the last value.
  static constexpr std::chrono::milliseconds cBackOffFirst{10}, cBackOffMax{500};

  TLibUsbPort() = default;
  ~TLibUsbPort() override;

  std::string GetAddress() const override;
  void SetAddress(const std::string& aAddress) override;
  std::string GetName() const override;
  void SetName(const std::string& aName) override;
  bool GetActive() const override { return fActive.load(); }
  // True once the device has gone away while open (the read thread has ended); Close still
  // releases it.
  bool Lost() const { return fLost.load(); }

  // Raises EUsbError: "Open error Dev = nil", "usb_open error: <libusb's reason>",
  // "usb_claim_interface error %d (<the error's text>)", "usb_set_altinterface error %d"; a failed
  // Open leaves nothing open and no thread.
  void Open() override;
  // Ends the read thread (at most one read time-out), releases the interface and closes the
  // device, then OnDisconnect. Must not be called from OnData.
  void Close() override;
  std::int32_t Read(void* aData, std::int32_t aSize, bool aWaitForData) override;
  std::int32_t Write(const void* aData, std::int32_t aSize) override;
  std::unique_ptr<TBasePort> Clone() const override;

 private:
  void ReadLoop();

  mutable std::mutex fMutex;  // the ring, the address and the name
  std::string fAddress;
  std::string fName;
  std::atomic<bool> fActive{false};
  std::atomic<bool> fLost{false};
  std::thread fProcThread;
  std::array<char, cReadSize> fBuff{};
  ThvCircularStreamEx fCircularBuf{cRingCapacity};
  usb_dev_handle* fHandle = nullptr;
  int fInterfaceNumber = 1;
  int fAlternateSetting = 0;
  int fInEp = 0x81;
  int fOutEp = 0x01;
  // The read thread's stop request, and the wait of its back-off.
  std::mutex fStopMutex;
  std::condition_variable fStopCv;
  bool fTerminate = false;
};

class TLibUsbPortDiscovery : public TBasePortDicovery {
 public:
  enum class TWatch { wAuto, wUdev, wPeriodic };

  // aQueue must outlive the discovery; its window thread is the one that calls Discovery.
  explicit TLibUsbPortDiscovery(TUiQueue& aQueue, TWatch aWatch = TWatch::wAuto,
                                std::chrono::milliseconds aRescanPeriod = std::chrono::seconds(2));
  ~TLibUsbPortDiscovery() override;

  using TBasePortDicovery::Discovery;
  // Scans at once (reporting even an empty list), then listens for device changes.
  void Discovery(bool aFast) override;
  // Stops listening; no more rescans.
  void CancelDiscovery() override;
  // Finds the recorders; reports them unless aOnlyIfFound and none was found.
  void Scan(bool aOnlyIfFound);
  // Whether the running watch uses udev (false: periodic rescans or not listening).
  bool WatchesUdev() const { return fUsingUdev.load(); }

 private:
  // aSeen: the recorders found when listening began.
  void WatchLoop(bool aUdev, std::vector<std::string> aSeen);
  std::vector<std::string> Addresses();

  TUiQueue& fQueue;
  TWatch fWatch;
  std::chrono::milliseconds fRescanPeriod;
  std::unique_ptr<TUiGuard> fGuard;
  std::thread fWatchThread;
  int fWakeFd = -1;  // eventfd that ends the watch
  std::atomic<bool> fUsingUdev{false};
};

}  // namespace vl::link
