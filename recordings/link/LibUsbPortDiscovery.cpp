/*
 * Finds recorders through libusb, serves each as a bulk port, and watches for devices coming and
 * going. A scan turns each matching device into a closed port that holds only a name and an
 * address; opening it looks the device up again by that address. An open port has a read thread
 * that fills a ring and signals the owner, who takes the bytes out with Read. The discovery runs a
 * second thread that waits on udev or a timer and posts rescans to the UI queue. Enumeration is
 * done under LibUsbEnumLock(), and both threads are joined before the handles they use are closed.
 */
#include "recordings/link/LibUsbPortDiscovery.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recordings/link/LibUsb.h"

namespace vl::link {
namespace {

// Cuts spaces and control characters from both ends, so " 001\n" gives "001". The unsigned cast
// keeps bytes from 0x80 up where char is signed. For blank text the two searches cross and the
// result is empty. aText must not be null.
std::string Trimmed(const char* aText) {
  std::string s(aText);
  const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  const auto first = std::find_if(s.begin(), s.end(), keep);
  const auto last = std::find_if(s.rbegin(), s.rend(), keep).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string Format(const char* aFormat, int aValue) {
  char text[96];
  std::snprintf(text, sizeof text, aFormat, aValue);
  return text;
}

// Nothing after a call to this runs, so Open releases what it holds before calling it.
[[noreturn]] void Fail(const std::string& aText) {
  UsbLog(aText);
  throw EUsbError(aText);
}

}  // namespace

// ---- finding recorders ----

std::vector<struct usb_device*> FindDevices() {
  // The pointers lead into libusb's own lists, which the next enumeration may rebuild; use them
  // only while still holding the lock.
  std::vector<struct usb_device*> found;
  // These routines return the number of changes, so 0 is a normal answer and only a negative value
  // ends the search.
  if (libusb::usb_find_busses() < 0) return found;
  if (libusb::usb_find_devices() < 0) return found;
  for (struct usb_bus* bus = libusb::usb_get_busses(); bus; bus = bus->next) {
    for (struct usb_device* dev = bus->devices; dev; dev = dev->next) {
      char text[48];
      // The ids are logged in decimal: a recorder appears as "dev 6421 21007".
      std::snprintf(text, sizeof text, "dev %d %d", dev->descriptor.idVendor, dev->descriptor.idProduct);
      UsbLog(text);
      if (dev->descriptor.idVendor == cRecorderVendorId && dev->descriptor.idProduct == cRecorderProductId)
        found.push_back(dev);
    }
  }
  return found;
}

// Scan stores this text and Open compares against it, so both must get it from here. A device
// without a bus gives an address that starts with "/".
std::string DeviceAddress(const struct usb_device* aDevice) {
  const std::string bus = aDevice->bus ? Trimmed(aDevice->bus->dirname) : std::string();
  return bus + "/" + Trimmed(aDevice->filename);
}

std::string GetProductName(struct usb_device* aDevice) {
  usb_dev_handle* handle = libusb::usb_open(aDevice);
  if (!handle) return {};
  char buffer[256] = {};
  // A string index of 0 means the device has no product text, so no request is sent. The zeroed
  // buffer and the size less one keep the text terminated.
  const int n = aDevice->descriptor.iProduct == 0
                    ? -1
                    : libusb::usb_get_string_simple(handle, aDevice->descriptor.iProduct, buffer, sizeof buffer - 1);
  libusb::usb_close(handle);
  if (n < 0) return {};
  return Trimmed(buffer);
}

// ---- the port ----

TLibUsbPort::~TLibUsbPort() { Close(); }

std::string TLibUsbPort::GetAddress() const {
  std::lock_guard lock(fMutex);
  return fAddress;
}
void TLibUsbPort::SetAddress(const std::string& aAddress) {
  std::lock_guard lock(fMutex);
  fAddress = aAddress;
}
std::string TLibUsbPort::GetName() const {
  std::lock_guard lock(fMutex);
  return fName;
}
void TLibUsbPort::SetName(const std::string& aName) {
  std::lock_guard lock(fMutex);
  fName = aName;
}

// The copy is a closed port: the handle, the thread and the received bytes stay with the original.
std::unique_ptr<TBasePort> TLibUsbPort::Clone() const {
  auto port = std::make_unique<TLibUsbPort>();
  port->SetAddress(GetAddress());
  port->SetName(GetName());
  return port;
}

void TLibUsbPort::Open() {
  if (fActive) return;
  const std::string address = GetAddress();
  {
    std::lock_guard enumLock(LibUsbEnumLock());
    struct usb_device* dev = nullptr;
    // The device is searched for afresh, since a pointer kept from an earlier scan could be stale
    // by now.
    for (struct usb_device* d : FindDevices())
      if (DeviceAddress(d) == address) {
        dev = d;
        break;
      }
    if (!dev) Fail("Open error Dev = nil");
    // The reason goes with the error: a missing permission, another program holding the recorder.
    usb_dev_handle* handle = libusb::usb_open(dev);
    if (!handle) {
      const char* why = libusb::usb_strerror();
      Fail(why && *why ? std::string("usb_open error: ") + why : std::string("usb_open error"));
    }
    int n = libusb::usb_claim_interface(handle, fInterfaceNumber);
    if (n < 0) {
      libusb::usb_close(handle);
      // libusb 0.1 returns negated errno values on Linux, so -n selects the text: -16 gives
      // "Device or resource busy".
      Fail(Format("usb_claim_interface error %d", n) + " (" + std::strerror(-n) + ")");
    }
    n = libusb::usb_set_altinterface(handle, fAlternateSetting);
    if (n < 0) {
      // Undone in reverse order of acquisition, as Fail throws and fHandle has not been set yet.
      libusb::usb_release_interface(handle, fInterfaceNumber);
      libusb::usb_close(handle);
      Fail(Format("usb_set_altinterface error %d", n));
    }
    libusb::usb_resetep(handle, static_cast<unsigned>(fInEp));
    libusb::usb_resetep(handle, static_cast<unsigned>(fOutEp));
    fHandle = handle;
  }
  {
    std::lock_guard lock(fMutex);
    // Bytes left from an earlier session must not be read as new data.
    fCircularBuf.Clear();
  }
  {
    std::lock_guard lock(fStopMutex);
    // Still true after an earlier Close; the new read thread would return at once.
    fTerminate = false;
  }
  fLost = false;
  fActive = true;
  // Started last, because ReadLoop uses fHandle without a lock and a data handler may call Write,
  // which needs fActive.
  fProcThread = std::thread([this] { ReadLoop(); });
}

void TLibUsbPort::ReadLoop() {
  std::chrono::milliseconds backOff{0};
  for (;;) {
    {
      std::lock_guard lock(fStopMutex);
      if (fTerminate) return;
    }
    // No lock is held here. The time-out bounds how long a stop request goes unnoticed, and so how
    // long Close waits in join.
    const int n = libusb::usb_bulk_read(fHandle, fInEp, fBuff.data(), cReadSize, cReadTimeOutMs);
    if (n > 0) {
      {
        std::lock_guard lock(fMutex);
        fCircularBuf.SetMode(TCircularStreamMode::csWrite);
        fCircularBuf.Write(fBuff.data(), n);
      }
      backOff = std::chrono::milliseconds{0};
      // Called after fMutex is released, so that a handler can call Read, which takes the same
      // non-recursive mutex.
      DoData();
      continue;
    }
    if (n == -ETIMEDOUT) continue;  // nothing arrived within the read time-out
    const char* why = libusb::usb_strerror();
    char text[320];
    std::snprintf(text, sizeof text, "DoRead usb_bulk_read error %d %s", n, why ? why : "");
    UsbLog(text);
    if (n == -ENODEV || n == -ESHUTDOWN) {
      // The device is gone: stop reading and tell the owner, once.
      fLost = true;
      // fLost is already set, so Close does not report the disconnect again. fActive stays true,
      // which lets Close still release the interface and the handle.
      DoDisconnect();
      return;
    }
    // Repeated failures pause 10, 20, 40, 80, 160, 320 and then 500 ms; received data resets this
    // to zero.
    backOff = backOff.count() == 0 ? cBackOffFirst : std::min(backOff * 2, cBackOffMax);
    std::unique_lock lock(fStopMutex);
    // Waiting on the condition instead of sleeping lets Close cut the pause short.
    fStopCv.wait_for(lock, backOff, [this] { return fTerminate; });
  }
}

// Takes what the ring holds now; the wait flag is ignored.
std::int32_t TLibUsbPort::Read(void* aData, std::int32_t aSize, bool) {
  if (aSize <= 0) return 0;
  std::lock_guard lock(fMutex);
  fCircularBuf.SetMode(TCircularStreamMode::csRead);
  // A reader that fell behind StartPos is moved up to it, and the bytes between are skipped
  // without an error.
  if (fCircularBuf.Position() < fCircularBuf.StartPos()) fCircularBuf.Seek(fCircularBuf.StartPos(), TSeekOrigin::soBeginning);
  return static_cast<std::int32_t>(fCircularBuf.Read(aData, aSize));
}

// Returns 0 when the port is not open, else libusb's result, which is negative on failure.
std::int32_t TLibUsbPort::Write(const void* aData, std::int32_t aSize) {
  if (!fActive) return 0;
  const int n = libusb::usb_bulk_write(fHandle, fOutEp, static_cast<const char*>(aData), aSize, cWriteTimeOutMs);
  if (n < 0) UsbLog(Format("usb_bulk_write error %d", n));
  return n;
}

void TLibUsbPort::Close() {
  if (!fActive) return;
  {
    std::lock_guard lock(fStopMutex);
    fTerminate = true;
  }
  fStopCv.notify_all();
  // The join comes before the release and close below, since the read thread may still be inside a
  // transfer on fHandle.
  if (fProcThread.joinable()) fProcThread.join();
  libusb::usb_release_interface(fHandle, fInterfaceNumber);
  libusb::usb_close(fHandle);
  fHandle = nullptr;
  fActive = false;
  if (!fLost) DoDisconnect();
}

// ---- discovery ----

TLibUsbPortDiscovery::TLibUsbPortDiscovery(TUiQueue& aQueue, TWatch aWatch, std::chrono::milliseconds aRescanPeriod)
    : fQueue(aQueue), fWatch(aWatch), fRescanPeriod(aRescanPeriod) {}

TLibUsbPortDiscovery::~TLibUsbPortDiscovery() { CancelDiscovery(); }

void TLibUsbPortDiscovery::Discovery(bool) {
  CancelDiscovery();
  bool udev = fWatch == TWatch::wUdev;
  // Without the udev daemon a monitor would never hear of a change.
  if (fWatch == TWatch::wAuto) udev = ::access("/run/udev/control", F_OK) == 0;
  // CancelDiscovery revoked the previous guard. The new one must exist before the thread starts,
  // as WatchLoop passes it with each rescan it posts.
  fGuard = std::make_unique<TUiGuard>();
  fWakeFd = ::eventfd(0, EFD_CLOEXEC);
  fUsingUdev = udev;
  // The periodic watch compares with what was there when listening began.
  std::vector<std::string> seen = udev ? std::vector<std::string>{} : Addresses();
  fWatchThread = std::thread([this, udev, seen = std::move(seen)]() mutable { WatchLoop(udev, std::move(seen)); });
  Scan(false);
}

// Revoking comes first, so rescans already posted are dropped. The eventfd is closed only after
// the join, because the thread polls it. A repeated call finds no thread and -1, and does nothing
// more.
void TLibUsbPortDiscovery::CancelDiscovery() {
  if (fGuard) fGuard->Revoke();
  if (fWatchThread.joinable()) {
    // An eventfd takes writes of eight bytes.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fWakeFd, &one, sizeof one);
    fWatchThread.join();
  }
  if (fWakeFd >= 0) ::close(fWakeFd);
  fWakeFd = -1;
  fUsingUdev = false;
}

// Returns texts, not device pointers, so the result can be compared after a later enumeration.
std::vector<std::string> TLibUsbPortDiscovery::Addresses() {
  std::lock_guard lock(LibUsbEnumLock());
  std::vector<std::string> addresses;
  for (struct usb_device* dev : FindDevices()) addresses.push_back(DeviceAddress(dev));
  return addresses;
}

void TLibUsbPortDiscovery::WatchLoop(bool aUdev, std::vector<std::string> aSeen) {
  struct udev* udev = nullptr;
  struct udev_monitor* monitor = nullptr;
  if (aUdev) {
    udev = udev_new();
    monitor = udev ? udev_monitor_new_from_netlink(udev, "udev") : nullptr;
    if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", nullptr) < 0 ||
                    udev_monitor_enable_receiving(monitor) < 0)) {
      udev_monitor_unref(monitor);
      monitor = nullptr;
    }
    if (!monitor) UsbLog("no udev monitor: rescanning periodically");
  }
  fUsingUdev = monitor != nullptr;
  const auto rescan = [this] { fQueue.Post([this] { Scan(true); }, fGuard.get()); };
  // If udev was wanted but no monitor came up, aSeen is empty, so the starting list is taken here.
  std::vector<std::string> last = monitor || !aUdev ? std::move(aSeen) : Addresses();
  for (;;) {
    pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0}};
    // With a monitor the wait has no time limit; without one only the wake descriptor is polled,
    // and the time-out paces the rescans.
    const int ready = ::poll(fds, monitor ? 2 : 1, monitor ? -1 : static_cast<int>(fRescanPeriod.count()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (monitor) {
      if (fds[1].revents & POLLIN) {
        // The event must be taken off the socket or poll would return at once again. Its content
        // is not used: a change to any USB device causes a rescan.
        if (struct udev_device* dev = udev_monitor_receive_device(monitor)) udev_device_unref(dev);
        rescan();
      }
    } else if (ready == 0) {
      std::vector<std::string> now = Addresses();
      // A recorder replugged between two looks also counts when its number changed, say from
      // "001/005" to "001/006".
      if (now != last) {
        last = std::move(now);
        rescan();
      }
    }
  }
  if (monitor) udev_monitor_unref(monitor);
  if (udev) udev_unref(udev);
}

void TLibUsbPortDiscovery::Scan(bool aOnlyIfFound) {
  TPortList ports;
  {
    std::lock_guard lock(LibUsbEnumLock());
    int i = 0;
    for (struct usb_device* dev : FindDevices()) {
      auto port = std::make_unique<TLibUsbPort>();
      std::string name = GetProductName(dev);
      // The number counts all recorders in the scan, so an unnamed one after a named one is
      // "Dev1".
      port->SetName(name.empty() ? "Dev" + std::to_string(i) : name);
      port->SetAddress(DeviceAddress(dev));
      ports.push_back(std::move(port));
      ++i;
    }
  }
  // Reported after the enumeration lock is released, since a handler that opens a port needs that
  // lock.
  if (!aOnlyIfFound || !ports.empty()) DoComplete(std::move(ports));
}

}  // namespace vl::link
