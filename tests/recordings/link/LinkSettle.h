#pragma once
// Waiting for a link in tests: until its worker has run everything queued, then the events it
// queued for the window thread are run.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/UiQueue.h"
#include "recordings/link/NrvBaseCom.h"

namespace vl::link {

inline void SettleLink(const TBaseCommunicator& aLink, TManualUiQueue& aQueue) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!aLink.Idle()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the link never became idle";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  aQueue.PumpPending();
}

}  // namespace vl::link
