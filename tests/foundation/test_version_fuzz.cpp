// Fuzz entry: the ELF version reader over arbitrary bytes.
#include <cstdint>
#include <cstring>

#include "foundation/SimpleVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const auto read = [&](uint64_t aOffset, std::size_t aLen, void* aBuffer) {
    if (aOffset > aSize || aLen > aSize - aOffset) return false;
    if (aLen) std::memcpy(aBuffer, aData + aOffset, aLen);
    return true;
  };
  (void)vl::ReadElfVersionString(read, aSize);
  return 0;
}
