#pragma once
// The connector the programs use to reach a recorder: the USB binding finds it and wires its
// port to a link. Tools and the station's synchronisation take it from here.

#include <memory>

#include "recordings/link/DeviceSync.h"

namespace vl::link {

std::unique_ptr<IRecorderConnector> MakeUsbRecorderConnector();

}  // namespace vl::link
