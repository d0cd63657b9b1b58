#pragma once
// The position a seek of the link's streams moves to; aSize() is asked only for soEnd.

#include <cstdint>

#include "recordings/Stream.h"

namespace vl::link {

template <typename TSize>
std::int64_t SeekTarget(std::int64_t aCurrent, std::int64_t aOffset, TSeekOrigin aOrigin, TSize aSize) {
  switch (aOrigin) {
    case TSeekOrigin::soBeginning: return aOffset;
    case TSeekOrigin::soCurrent: return aCurrent + aOffset;
    case TSeekOrigin::soEnd: return aSize() + aOffset;
  }
  return aCurrent;
}

}  // namespace vl::link
