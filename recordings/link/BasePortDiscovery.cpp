/*
 * Delivers a finished port search to whichever handler is set, preferring the one that takes the
 * whole list.
 */
#include "recordings/link/BasePortDiscovery.h"

#include <algorithm>
#include <cctype>

namespace vl::link {

namespace {

// The casts matter: tolower is undefined for negative char values.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void TBasePortDicovery::DoComplete(TPortList aPorts) {
  if (FOnComplete) {
    FOnComplete(this, std::move(aPorts));
    return;
  }
  if (!FOnPortComplete) return;  // the ports go with the list
  for (auto& port : aPorts) {
    if (port && SameIgnoringCase(port->GetAddress(), fPort)) {
      // Taken out of the list first, so clearing it frees just the other ports.
      std::unique_ptr<TBasePort> found = std::move(port);
      aPorts.clear();
      CancelDiscovery();
      FOnPortComplete(this, std::move(found));
      return;
    }
  }
}

}  // namespace vl::link
