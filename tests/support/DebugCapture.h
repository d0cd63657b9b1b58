#pragma once
// Collects the debug lines written while it lives, instead of printing them; restores the
// previous hook when it goes. Thread-safe: lines may come from any thread.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Debug.h"

namespace vl::test {

class TDebugCapture {
 public:
  TDebugCapture() {
    fPrevious = SetDebugHook([this](const std::string& aLine) {
      std::lock_guard lock(fMutex);
      fLines.push_back(aLine);
    });
  }
  ~TDebugCapture() { SetDebugHook(fPrevious); }
  TDebugCapture(const TDebugCapture&) = delete;
  TDebugCapture& operator=(const TDebugCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(fMutex);
    return fLines;
  }
  // Whether any captured line contains aPart.
  bool Contains(std::string_view aPart) const {
    std::lock_guard lock(fMutex);
    return std::any_of(fLines.begin(), fLines.end(),
                       [&](const std::string& l) { return l.find(aPart) != std::string::npos; });
  }
  void Clear() {
    std::lock_guard lock(fMutex);
    fLines.clear();
  }

 private:
  mutable std::mutex fMutex;
  std::vector<std::string> fLines;
  TDebugHook fPrevious;
};

}  // namespace vl::test
