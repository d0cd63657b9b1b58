#pragma once
// The abstract byte port to a recorder (TBasePort) and the abstract port finder
// (TBasePortDicovery). The USB implementation is in LibUsbPortDiscovery.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recordings/Errors.h"

namespace vl::link {

// A port that cannot be opened, with the reason as its text.
class EUsbError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};

class TBasePort {
 public:
  using TNotifyEvent = std::function<void(TBasePort* aSender)>;
  using TLogProc = std::function<void(TBasePort* aSender, const std::string& aMessage)>;

  TBasePort() = default;
  virtual ~TBasePort() = default;
  TBasePort(const TBasePort&) = delete;
  TBasePort& operator=(const TBasePort&) = delete;

  virtual std::string GetAddress() const { return {}; }
  virtual bool GetActive() const { return true; }
  virtual void SetAddress(const std::string&) {}
  virtual std::string GetName() const { return {}; }
  virtual void SetName(const std::string&) {}
  virtual void Close() {}
  // Raises EUsbError (or another ERecordingError) when the port cannot be opened.
  virtual void Open() {}
  virtual void Configure() {}
  // At most aSize bytes of what has been received; never waits (aWaitForData is not used).
  virtual std::int32_t Read(void* aData, std::int32_t aSize, bool aWaitForData) = 0;
  // The count written, or a negative error.
  virtual std::int32_t Write(const void* aData, std::int32_t aSize) = 0;
  // A new, closed port with the same address and name.
  virtual std::unique_ptr<TBasePort> Clone() const = 0;
  virtual void Abort() {}

  // Handlers may be set from any thread. A handler is bound and unbound under the lock that is
  // held while it runs: once its setter returns, the handler it replaced has finished and is not
  // called again. OnData and OnDisconnect run on the port's read thread.
  void SetOnData(TNotifyEvent aProc) { SetHandler(fOnData, std::move(aProc)); }
  void SetOnDisconnect(TNotifyEvent aProc) { SetHandler(fOnDisconnect, std::move(aProc)); }
  void SetOnConnect(TNotifyEvent aProc) { SetHandler(fOnConnect, std::move(aProc)); }
  void SetOnLogEvent(TLogProc aProc) {
    std::lock_guard lock(fHandlerMutex);
    fOnLogEvent = std::move(aProc);
  }

 protected:
  void DoData() { Call(fOnData); }
  void DoDisconnect() { Call(fOnDisconnect); }

 private:
  void SetHandler(TNotifyEvent& aSlot, TNotifyEvent aProc) {
    std::lock_guard lock(fHandlerMutex);
    aSlot = std::move(aProc);
  }
  void Call(const TNotifyEvent& aSlot) {
    std::lock_guard lock(fHandlerMutex);
    if (aSlot) aSlot(this);
  }

  // Recursive: a handler may rebind handlers of its own port.
  std::recursive_mutex fHandlerMutex;
  TLogProc fOnLogEvent;
  TNotifyEvent fOnConnect, fOnDisconnect, fOnData;
};

using TPortList = std::vector<std::unique_ptr<TBasePort>>;

class TBasePortDicovery {
 public:
  // The handler owns the list and its ports.
  using TPortDiscoveryComplete = std::function<void(TBasePortDicovery* aSender, TPortList aPorts)>;
  // The handler owns the port.
  using TPortComplete = std::function<void(TBasePortDicovery* aSender, std::unique_ptr<TBasePort> aPort)>;

  TBasePortDicovery() = default;
  virtual ~TBasePortDicovery() = default;
  TBasePortDicovery(const TBasePortDicovery&) = delete;
  TBasePortDicovery& operator=(const TBasePortDicovery&) = delete;

  virtual void Discovery(bool aFast) = 0;
  virtual void CancelDiscovery() {}
  // Looks for the port with address aPort (letter case ignored): OnPortComplete gets it.
  void Discovery(const std::string& aPort, bool aFast) {
    fPort = aPort;
    Discovery(aFast);
  }

  // Set on the thread that calls Discovery, before calling it.
  void SetOnComplete(TPortDiscoveryComplete aProc) { FOnComplete = std::move(aProc); }
  void SetOnPortComplete(TPortComplete aProc) { FOnPortComplete = std::move(aProc); }

 protected:
  // OnComplete with the whole list; else OnPortComplete with the port whose address is fPort
  // (after CancelDiscovery), the others freed; else everything freed.
  void DoComplete(TPortList aPorts);

  std::string fPort;

 private:
  TPortComplete FOnPortComplete;
  TPortDiscoveryComplete FOnComplete;
};

}  // namespace vl::link
