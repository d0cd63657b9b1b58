#pragma once
// What the main window keeps for synchronising with a recorder (ArchiveFrmSync.cpp).

#include <functional>
#include <memory>

#include "recordings/PatInfo.h"
#include "recordings/link/BasePortDiscovery.h"
#include "recordings/link/DeviceSync.h"
#include "station/ArchiveFrm.h"

namespace vl {

class TProgForm;

struct TArchiveForm::TSyncState {
  // Finds the recorders: the libusb discovery unless a test set another before the first
  // synchronisation (the syncer takes it).
  std::unique_ptr<link::TBasePortDicovery> Discovery;
  std::unique_ptr<link::TDeviceSyncer> Syncer;
  TProgForm* ProgForm = nullptr;
  // Tests answer the patient question without the list window.
  std::function<TPatInfoRec()> PickPatient;
};

}  // namespace vl
