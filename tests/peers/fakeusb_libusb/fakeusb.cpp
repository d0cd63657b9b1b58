// A fake libusb 0.1 for the tests: built against the system's <usb.h> so its ABI is the real
// one, it exports the 25 names the station binds and presents simulated recorders whose bulk
// transfers reach a recorder simulator process (tests/peers/recorder_sim), one per device,
// started when the device's interface is first claimed and ended when the library unloads.
//
// The devices come from the file VL_FAKEUSB_CONFIG names, read again by every usb_find_devices,
// so a test plugs and unplugs devices by rewriting it. Lines, fields separated by tabs:
//   sim      PROGRAM                                  the simulator program
//   device   BUS  DEV  VID  PID  PRODUCT  [SIMARGS]   a device (ids in hex; PRODUCT may be empty,
//                                                     SIMARGS are blank-separated options)
//   fail     BUS/DEV  open|claim                      usb_open or usb_claim_interface fails
//   fail     BUS/DEV  read-errors  N                  the first N bulk reads fail with -EIO
//   fail     BUS/DEV  unplug-after  N                 after N bytes read, the device is gone:
//                                                     every transfer fails with -ENODEV and
//                                                     it leaves the bus
// A device keeps its simulator (and so its flash) while its line and the file's path stay the
// same. Errors are libusb's Linux ones: negative errno values, -ETIMEDOUT for a read time-out.
//
// fakeusb_open_handles() (not a libusb name) tells the tests how many handles are open.
// Built twice: libfakeusb.so with every name, and libfakeusb_lacking.so without usb_resetep.

#include <poll.h>
#include <unistd.h>
#include <usb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peers/recorder_sim/sim_launch.h"

namespace {

struct TDevice {
  std::string Key;  // config path and line: a changed line is a new device
  std::string Address;
  std::string Product;
  std::vector<std::string> SimArgs;
  bool FailOpen = false, FailClaim = false;
  long long UnplugAfter = -1;
  int ReadErrors = 0;
  bool Present = false;
  bool Unplugged = false;
  long long BytesRead = 0;
  std::unique_ptr<vl::test::TSimProcess> Sim;
  struct usb_device Dev {};
};

struct THandle {
  TDevice* Device;
  bool Claimed = false;
};

std::mutex gMutex;
// Never shrinks: libusb 0.1 callers may keep device pointers. Its destruction, when the library
// or the program ends, ends the simulators.
std::deque<TDevice> gDevices;
std::deque<struct usb_bus> gBuses;
struct usb_bus* gBusList = nullptr;
std::string gSimProgram;
int gOpenHandles = 0;  // handles not closed yet, for the tests (fakeusb_open_handles)
thread_local std::string gLastError = "no error";

int Fail(int aError) {
  gLastError = std::string("fakeusb: ") + std::strerror(-aError);
  return aError;
}

std::vector<std::string> Split(const std::string& aText, char aSeparator) {
  // Every field counts, also an empty one between or after tabs; blanks separate words.
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const auto at = aText.find(aSeparator, from);
    std::string part = aText.substr(from, at == std::string::npos ? std::string::npos : at - from);
    if (aSeparator != ' ' || !part.empty()) parts.push_back(std::move(part));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

struct usb_bus* BusNamed(const std::string& aName) {
  for (auto& bus : gBuses)
    if (aName == bus.dirname) return &bus;
  gBuses.emplace_back();
  struct usb_bus& bus = gBuses.back();
  std::snprintf(bus.dirname, sizeof bus.dirname, "%s", aName.c_str());
  return &bus;
}

// Reads the configuration and rebuilds the bus and device chains. Caller holds gMutex.
void Rescan() {
  const char* path = std::getenv("VL_FAKEUSB_CONFIG");
  std::vector<std::string> lines;
  if (path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  for (auto& d : gDevices) d.Present = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> fails;
  for (const auto& line : lines) {
    const auto f = Split(line, '\t');
    if (f.size() >= 2 && f[0] == "sim") gSimProgram = f[1];
    if (f.size() >= 3 && f[0] == "fail") fails.push_back({f[1], f});
    if (f.size() < 6 || f[0] != "device") continue;
    const std::string key = std::string(path) + "\n" + line;
    auto it = std::find_if(gDevices.begin(), gDevices.end(), [&](const TDevice& d) { return d.Key == key; });
    if (it == gDevices.end()) {
      gDevices.emplace_back();
      TDevice& d = gDevices.back();
      d.Key = key;
      d.Address = f[1] + "/" + f[2];
      d.Product = f[5];
      if (f.size() > 6) d.SimArgs = Split(f[6], ' ');
      std::snprintf(d.Dev.filename, sizeof d.Dev.filename, "%s", f[2].c_str());
      d.Dev.bus = BusNamed(f[1]);
      d.Dev.descriptor.bLength = USB_DT_DEVICE_SIZE;
      d.Dev.descriptor.bDescriptorType = USB_DT_DEVICE;
      d.Dev.descriptor.idVendor = static_cast<u_int16_t>(std::strtoul(f[3].c_str(), nullptr, 16));
      d.Dev.descriptor.idProduct = static_cast<u_int16_t>(std::strtoul(f[4].c_str(), nullptr, 16));
      d.Dev.descriptor.iProduct = d.Product.empty() ? 0 : 2;
      d.Dev.devnum = static_cast<u_int8_t>(std::atoi(f[2].c_str()));
      it = std::prev(gDevices.end());
    }
    it->Present = !it->Unplugged;
  }
  for (auto& d : gDevices) {
    for (const auto& [address, f] : fails) {
      if (address != d.Address) continue;
      if (f[2] == "open") d.FailOpen = true;
      if (f[2] == "claim") d.FailClaim = true;
      if (f[2] == "unplug-after" && f.size() > 3) d.UnplugAfter = std::atoll(f[3].c_str());
      if (f[2] == "read-errors" && f.size() > 3 && !d.Sim) d.ReadErrors = std::atoi(f[3].c_str());
    }
  }
  // The chains, in configuration order.
  for (auto& bus : gBuses) bus.devices = nullptr, bus.next = bus.prev = nullptr;
  gBusList = nullptr;
  struct usb_bus* lastBus = nullptr;
  for (auto& d : gDevices) {
    d.Dev.next = d.Dev.prev = nullptr;
    if (!d.Present) continue;
    struct usb_bus* bus = d.Dev.bus;
    if (!bus->devices && bus != gBusList && !bus->prev) {
      if (lastBus) lastBus->next = bus, bus->prev = lastBus;
      else gBusList = bus;
      lastBus = bus;
    }
    struct usb_device** tail = &bus->devices;
    struct usb_device* prev = nullptr;
    while (*tail) prev = *tail, tail = &(*tail)->next;
    *tail = &d.Dev;
    d.Dev.prev = prev;
  }
}

TDevice* DeviceOf(struct usb_device* aDev) {
  for (auto& d : gDevices)
    if (&d.Dev == aDev) return &d;
  return nullptr;
}

}  // namespace

extern "C" {

void usb_init(void) {}
void usb_set_debug(int) {}

int usb_find_busses(void) {
  std::lock_guard lock(gMutex);
  Rescan();
  return static_cast<int>(gBuses.size());
}

int usb_find_devices(void) {
  std::lock_guard lock(gMutex);
  Rescan();
  return 0;
}

struct usb_bus* usb_get_busses(void) {
  std::lock_guard lock(gMutex);
  return gBusList;
}

usb_dev_handle* usb_open(struct usb_device* dev) {
  std::lock_guard lock(gMutex);
  TDevice* d = DeviceOf(dev);
  if (!d || !d->Present) return Fail(-ENODEV), nullptr;
  if (d->FailOpen) return Fail(-EACCES), nullptr;
  ++gOpenHandles;
  return reinterpret_cast<usb_dev_handle*>(new THandle{d});
}

int usb_close(usb_dev_handle* dev) {
  std::lock_guard lock(gMutex);
  delete reinterpret_cast<THandle*>(dev);
  --gOpenHandles;
  return 0;
}

// Not a libusb name: how many handles are open.
int fakeusb_open_handles(void) {
  std::lock_guard lock(gMutex);
  return gOpenHandles;
}

struct usb_device* usb_device(usb_dev_handle* dev) { return &reinterpret_cast<THandle*>(dev)->Device->Dev; }

int usb_get_string_simple(usb_dev_handle* dev, int index, char* buf, size_t buflen) {
  std::lock_guard lock(gMutex);
  const TDevice* d = reinterpret_cast<THandle*>(dev)->Device;
  if (index != 2 || d->Product.empty() || buflen == 0) return Fail(-EPIPE);
  const std::size_t n = std::min(buflen - 1, d->Product.size());
  std::memcpy(buf, d->Product.data(), n);
  buf[n] = 0;
  return static_cast<int>(n);
}

int usb_get_string(usb_dev_handle*, int, int, char*, size_t) { return Fail(-ENOSYS); }
int usb_get_descriptor_by_endpoint(usb_dev_handle*, int, unsigned char, unsigned char, void*, int) {
  return Fail(-ENOSYS);
}
int usb_get_descriptor(usb_dev_handle*, unsigned char, unsigned char, void*, int) { return Fail(-ENOSYS); }
int usb_interrupt_write(usb_dev_handle*, int, const char*, int, int) { return Fail(-ENOSYS); }
int usb_interrupt_read(usb_dev_handle*, int, char*, int, int) { return Fail(-ENOSYS); }
int usb_control_msg(usb_dev_handle*, int, int, int, int, char*, int, int) { return Fail(-ENOSYS); }
int usb_set_configuration(usb_dev_handle*, int) { return Fail(-ENOSYS); }
int usb_clear_halt(usb_dev_handle*, unsigned int) { return 0; }
int usb_reset(usb_dev_handle*) { return 0; }
#ifndef VL_FAKEUSB_LACKING
int usb_resetep(usb_dev_handle*, unsigned int) { return 0; }
#endif

int usb_claim_interface(usb_dev_handle* dev, int interface) {
  std::lock_guard lock(gMutex);
  auto* h = reinterpret_cast<THandle*>(dev);
  TDevice* d = h->Device;
  if (d->Unplugged) return Fail(-ENODEV);
  if (interface != 1) return Fail(-EINVAL);
  if (d->FailClaim) return Fail(-EBUSY);
  if (!d->Sim) {
    try {
      d->Sim = std::make_unique<vl::test::TSimProcess>(gSimProgram, d->SimArgs);
    } catch (const std::exception&) {
      return Fail(-EIO);
    }
  }
  h->Claimed = true;
  return 0;
}

int usb_release_interface(usb_dev_handle* dev, int interface) {
  auto* h = reinterpret_cast<THandle*>(dev);
  if (!h->Claimed || interface != 1) return Fail(-EINVAL);
  h->Claimed = false;
  return 0;
}

int usb_set_altinterface(usb_dev_handle* dev, int alternate) {
  auto* h = reinterpret_cast<THandle*>(dev);
  return h->Claimed && alternate == 0 ? 0 : Fail(-EINVAL);
}

int usb_bulk_write(usb_dev_handle* dev, int ep, const char* bytes, int size, int) {
  int fd = -1;
  {
    std::lock_guard lock(gMutex);
    auto* h = reinterpret_cast<THandle*>(dev);
    if (h->Device->Unplugged) return Fail(-ENODEV);
    if (!h->Claimed || ep != 0x01 || size < 0) return Fail(-EINVAL);
    fd = h->Device->Sim->Fd();
  }
  for (int done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(-EIO);
    done += static_cast<int>(n);
  }
  return size;
}

int usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
  int fd = -1;
  TDevice* d = nullptr;
  {
    std::lock_guard lock(gMutex);
    auto* h = reinterpret_cast<THandle*>(dev);
    d = h->Device;
    if (d->Unplugged) return Fail(-ENODEV);
    if (!h->Claimed || ep != 0x81 || size <= 0) return Fail(-EINVAL);
    if (d->ReadErrors > 0) {
      --d->ReadErrors;
      return Fail(-EIO);
    }
    fd = d->Sim->Fd();
  }
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout);
  if (ready == 0) return Fail(-ETIMEDOUT);
  if (ready < 0) return Fail(-errno);
  std::lock_guard lock(gMutex);
  if (d->Unplugged) return Fail(-ENODEV);
  int want = size;
  if (d->UnplugAfter >= 0) want = static_cast<int>(std::min<long long>(size, d->UnplugAfter - d->BytesRead));
  if (want <= 0) {
    d->Unplugged = true;
    d->Present = false;
    return Fail(-ENODEV);
  }
  const ssize_t n = ::read(fd, bytes, static_cast<std::size_t>(want));
  if (n <= 0) return Fail(n == 0 ? -ENODEV : -errno);
  d->BytesRead += n;
  return static_cast<int>(n);
}

char* usb_strerror(void) { return gLastError.data(); }

}  // extern "C"
