/*
 * Binds libusb-0.1 at run time through dlopen, so a missing library makes the wrappers return
 * their failure values instead of stopping the program from starting. The list VL_LIBUSB_NAMES
 * generates the pointers, their lookup, their clearing and the wrappers, which keeps the four in
 * step. The first wrapper call or status query makes the single load attempt, and its outcome
 * stays in one shared TBinding.
 */
#include "recordings/link/LibUsb.h"

#include <dlfcn.h>

#include <cstdlib>

#include "foundation/Debug.h"

namespace vl::link {
namespace {

constexpr const char* cDefaultLibrary = "libusb-0.1.so.4";

struct TBinding {
  std::mutex Mutex;
  bool Tried = false;
  void* Handle = nullptr;
  std::string Status = "not loaded: not tried yet";
#define VL_LIBUSB_POINTER(name, result, params, args, failure) result(*name) params = nullptr;
  VL_LIBUSB_NAMES(VL_LIBUSB_POINTER)
#undef VL_LIBUSB_POINTER
};

TBinding& Binding() {
  static TBinding binding;
  return binding;
}

// The bound pointers are written once under the mutex before LoadLibUsb returns, and read
// afterwards; every routine loads the library first.
TBinding& Loaded() {
  LoadLibUsb();
  return Binding();
}

}  // namespace

std::string LibUsbPath() {
  const char* path = std::getenv("VL_LIBUSB_PATH");
  // An empty variable counts as unset.
  return path && *path ? path : cDefaultLibrary;
}

bool LoadLibUsb() {
  TBinding& b = Binding();
  std::lock_guard lock(b.Mutex);
  // A failed attempt is remembered too, so later calls return false without another dlopen.
  if (b.Tried) return b.Handle != nullptr;
  b.Tried = true;
  const std::string path = LibUsbPath();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    b.Status = "not loaded: " + std::string(why ? why : path + " cannot be opened");
    UsbLog(b.Status);
    return false;
  }
  // Binding is all or nothing: if the third name is absent, the later lookups are skipped and the
  // two pointers already set are cleared before dlclose.
  std::string missing;
#define VL_LIBUSB_BIND(name, result, params, args, failure)                 \
  if (missing.empty()) {                                                    \
    b.name = reinterpret_cast<result(*) params>(::dlsym(handle, #name));    \
    if (!b.name) missing = #name;                                           \
  }
  VL_LIBUSB_NAMES(VL_LIBUSB_BIND)
#undef VL_LIBUSB_BIND
  if (!missing.empty()) {
#define VL_LIBUSB_CLEAR(name, result, params, args, failure) b.name = nullptr;
    VL_LIBUSB_NAMES(VL_LIBUSB_CLEAR)
#undef VL_LIBUSB_CLEAR
    ::dlclose(handle);
    b.Status = "not loaded: " + path + " lacks " + missing;
    UsbLog(b.Status);
    return false;
  }
  b.Handle = handle;
  b.Status = "loaded from " + path;
  // Called through the pointer because the wrapper would lock Mutex again and deadlock.
  b.usb_init();
  return true;
}

void UnloadLibUsb() {
  TBinding& b = Binding();
  std::lock_guard lock(b.Mutex);
  // Set even if nothing was loaded, so no later call loads the library again.
  b.Tried = true;
  if (!b.Handle) return;
#define VL_LIBUSB_CLEAR(name, result, params, args, failure) b.name = nullptr;
  VL_LIBUSB_NAMES(VL_LIBUSB_CLEAR)
#undef VL_LIBUSB_CLEAR
  ::dlclose(b.Handle);
  b.Handle = nullptr;
  b.Status = "not loaded: unloaded";
}

bool LibUsbLoaded() {
  // Must precede the lock, since LoadLibUsb takes the same non-recursive mutex.
  LoadLibUsb();
  TBinding& b = Binding();
  std::lock_guard lock(b.Mutex);
  return b.Handle != nullptr;
}

std::string LibUsbStatus() {
  LoadLibUsb();
  TBinding& b = Binding();
  std::lock_guard lock(b.Mutex);
  return b.Status;
}

// Separate from the binding's mutex, so its holder can still call the wrappers.
std::mutex& LibUsbEnumLock() {
  static std::mutex lock;
  return lock;
}

void UsbLog(const std::string& aText) { DebugMsg("usb: " + aText); }

#define VL_LIBUSB_DEFINE(name, result, params, args, failure) \
  result libusb::name params {                                      \
    TBinding& b = Loaded();                                   \
    if (!b.name) return failure;                              \
    return b.name args;                                       \
  }
VL_LIBUSB_NAMES(VL_LIBUSB_DEFINE)
#undef VL_LIBUSB_DEFINE

}  // namespace vl::link
