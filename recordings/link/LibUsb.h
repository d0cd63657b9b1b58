#pragma once
// The binding to the libusb 0.1 programming interface, loaded by name at run time: Debian's
// "libusb-0.1.so.4" (package libusb-0.1-4), or the file that VL_LIBUSB_PATH names (the tests
// point it at a fake library). The 25 names below are bound with dlsym; each has a routine of
// the same name in vl::link::libusb that forwards to the library, or, while it is not loaded, gives a
// fixed failure value (nullptr for usb_open, usb_strerror, usb_device and usb_get_busses,
// cLibUsbNotLoaded for the others), so the program runs without USB support. A library that is
// missing, or lacks one of the names, counts as "no USB"; LibUsbStatus() says why.
//
// The library is loaded once, on first use (or LoadLibUsb()), and stays for the whole run.
// Enumeration (usb_find_busses, usb_find_devices, usb_get_busses and walking the chains) must
// hold LibUsbEnumLock(): libusb 0.1 rebuilds its device lists in place.

#include <usb.h>

#include <mutex>
#include <string>

namespace vl::link {

inline constexpr int cLibUsbNotLoaded = -4003;

// The bound names, in binding order: X(name, result type, parameters, arguments, failure value).
#define VL_LIBUSB_NAMES(X)                                                                                    \
  X(usb_open, usb_dev_handle*, (struct usb_device * dev), (dev), nullptr)                                     \
  X(usb_close, int, (usb_dev_handle * dev), (dev), cLibUsbNotLoaded)                                          \
  X(usb_get_string, int, (usb_dev_handle * dev, int index, int langid, char* buf, size_t buflen),            \
    (dev, index, langid, buf, buflen), cLibUsbNotLoaded)                                                      \
  X(usb_get_string_simple, int, (usb_dev_handle * dev, int index, char* buf, size_t buflen),                 \
    (dev, index, buf, buflen), cLibUsbNotLoaded)                                                              \
  X(usb_get_descriptor_by_endpoint, int,                                                                      \
    (usb_dev_handle * udev, int ep, unsigned char type, unsigned char index, void* buf, int size),            \
    (udev, ep, type, index, buf, size), cLibUsbNotLoaded)                                                     \
  X(usb_get_descriptor, int, (usb_dev_handle * udev, unsigned char type, unsigned char index, void* buf, int size), \
    (udev, type, index, buf, size), cLibUsbNotLoaded)                                                         \
  X(usb_bulk_write, int, (usb_dev_handle * dev, int ep, const char* bytes, int size, int timeout),           \
    (dev, ep, bytes, size, timeout), cLibUsbNotLoaded)                                                        \
  X(usb_bulk_read, int, (usb_dev_handle * dev, int ep, char* bytes, int size, int timeout),                  \
    (dev, ep, bytes, size, timeout), cLibUsbNotLoaded)                                                        \
  X(usb_interrupt_write, int, (usb_dev_handle * dev, int ep, const char* bytes, int size, int timeout),      \
    (dev, ep, bytes, size, timeout), cLibUsbNotLoaded)                                                        \
  X(usb_interrupt_read, int, (usb_dev_handle * dev, int ep, char* bytes, int size, int timeout),             \
    (dev, ep, bytes, size, timeout), cLibUsbNotLoaded)                                                        \
  X(usb_control_msg, int,                                                                                     \
    (usb_dev_handle * dev, int requesttype, int request, int value, int index, char* bytes, int size,         \
     int timeout),                                                                                            \
    (dev, requesttype, request, value, index, bytes, size, timeout), cLibUsbNotLoaded)                        \
  X(usb_set_configuration, int, (usb_dev_handle * dev, int configuration), (dev, configuration),              \
    cLibUsbNotLoaded)                                                                                         \
  X(usb_claim_interface, int, (usb_dev_handle * dev, int interface), (dev, interface), cLibUsbNotLoaded)      \
  X(usb_release_interface, int, (usb_dev_handle * dev, int interface), (dev, interface), cLibUsbNotLoaded)    \
  X(usb_set_altinterface, int, (usb_dev_handle * dev, int alternate), (dev, alternate), cLibUsbNotLoaded)     \
  X(usb_resetep, int, (usb_dev_handle * dev, unsigned int ep), (dev, ep), cLibUsbNotLoaded)                   \
  X(usb_clear_halt, int, (usb_dev_handle * dev, unsigned int ep), (dev, ep), cLibUsbNotLoaded)                \
  X(usb_reset, int, (usb_dev_handle * dev), (dev), cLibUsbNotLoaded)                                          \
  X(usb_strerror, char*, (void), (), nullptr)                                                                 \
  X(usb_init, void, (void), (), )                                                                             \
  X(usb_set_debug, void, (int level), (level), )                                                              \
  X(usb_find_busses, int, (void), (), cLibUsbNotLoaded)                                                       \
  X(usb_find_devices, int, (void), (), cLibUsbNotLoaded)                                                      \
  X(usb_device, struct usb_device*, (usb_dev_handle * dev), (dev), nullptr)                                   \
  X(usb_get_busses, struct usb_bus*, (void), (), nullptr)

// Qualified calls (libusb::usb_open) keep argument-dependent lookup from finding the library's
// own declarations in <usb.h>.
namespace libusb {
#define VL_LIBUSB_DECLARE(name, result, params, args, failure) result name params;
VL_LIBUSB_NAMES(VL_LIBUSB_DECLARE)
#undef VL_LIBUSB_DECLARE
}  // namespace libusb

// Loads and binds the library unless done before, then calls usb_init once; true when loaded.
// Thread-safe; the first call decides for the whole run.
bool LoadLibUsb();
// Unbinds and closes the library (program exit; the binding stays unloaded afterwards).
void UnloadLibUsb();
bool LibUsbLoaded();
// "loaded from PATH", or "not loaded: REASON".
std::string LibUsbStatus();
// The library file the binding loads: VL_LIBUSB_PATH when set, else "libusb-0.1.so.4".
std::string LibUsbPath();

std::mutex& LibUsbEnumLock();

// USB diagnostics: one line to the debug output, with a "usb: " prefix.
void UsbLog(const std::string& aText);

}  // namespace vl::link
