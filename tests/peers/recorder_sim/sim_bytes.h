/*
 * Builds and reads little-endian integers in byte vectors and formats a byte as two upper-case hex
 * digits, keeping no state.
 */
#pragma once
// Little-endian helpers shared by the simulated recorder's answer units.

#include <cstdint>
#include <string>
#include <vector>

namespace vl::test::sim {

using TBytes = std::vector<std::uint8_t>;

// Appends the low byte first and drops bits above 16: 0x1234 becomes 34 12.
inline void Put16(TBytes& aOut, unsigned aValue) {
  aOut.push_back(static_cast<std::uint8_t>(aValue));
  aOut.push_back(static_cast<std::uint8_t>(aValue >> 8));
}
inline void Put32(TBytes& aOut, std::uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aOut.push_back(static_cast<std::uint8_t>(aValue >> (8 * i)));
}
// Missing bytes read as 0.
inline std::uint32_t Get32(const TBytes& aIn, std::size_t aAt) {
  std::uint32_t v = 0;
  // With only 34 12 left at aAt, the result is 0x1234.
  for (std::size_t i = 0; i < 4; ++i)
    if (aAt + i < aIn.size()) v |= static_cast<std::uint32_t>(aIn[aAt + i]) << (8 * i);
  return v;
}
inline std::string Hex2(unsigned aValue) {
  static const char cDigits[] = "0123456789ABCDEF";
  return {cDigits[(aValue >> 4) & 15], cDigits[aValue & 15]};
}

}  // namespace vl::test::sim
