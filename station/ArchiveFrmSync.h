#pragma once
// What the main window keeps for synchronising with a recorder (ArchiveFrmSync.cpp).

#include <functional>
#include <memory>

#include "recordings/PatInfo.h"
#include "recordings/link/DeviceSync.h"
#include "recordings/link/UsbRecorderConnector.h"
#include "station/ArchiveFrm.h"

namespace vl {

class TProgForm;

struct TArchiveForm::TSyncState {
  std::unique_ptr<link::IRecorderConnector> Connector;  // USB unless a test set another
  std::unique_ptr<link::TDeviceSyncer> Syncer;
  TProgForm* ProgForm = nullptr;
  // Tests answer the patient question without the list window.
  std::function<TPatInfoRec()> PickPatient;
};

}  // namespace vl
