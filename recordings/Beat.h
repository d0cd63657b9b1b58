#pragma once
// The beat mark of the signal model.

#include <cstdint>

namespace vl {

// One beat mark: time in milliseconds from the start of the recording and the heart rate there.
// Two 32-bit fields in this order; the layout is what the recording library exchanges.
struct TBeat {
  std::int32_t Time = 0;
  std::int32_t Hr = 0;

  static constexpr TBeat Create(std::int32_t aTime, std::int32_t aHr) { return TBeat{aTime, aHr}; }
  friend constexpr bool operator==(const TBeat&, const TBeat&) = default;
};
static_assert(sizeof(TBeat) == 8);

}  // namespace vl
