#pragma once
// Waits (bounded, 20 s) until a link's worker has run everything queued, then runs the events it
// queued for the window thread.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/UiQueue.h"
#include "recordings/link/NrvBaseCom.h"

namespace vl::link {

inline void SettleLink(const TBaseCommunicator& aCom, TManualUiQueue& aQueue) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!aCom.Idle()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the link never became idle";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  aQueue.PumpPending();
}

}  // namespace vl::link
