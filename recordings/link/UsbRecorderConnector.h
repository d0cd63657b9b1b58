#pragma once
// The connector the programs use to reach a recorder: one scan of the USB bus for recorders
// (nothing keeps listening afterwards, so no later plug-in starts anything), the first one found
// opened, its received bytes handed to the link and the link's bytes written to it.

#include <memory>

#include "foundation/UiQueue.h"
#include "recordings/link/DeviceSync.h"

namespace vl::link {

// aQueue must outlive the connector.
std::unique_ptr<IRecorderConnector> MakeUsbRecorderConnector(TUiQueue& aQueue);

}  // namespace vl::link
