/*
 * Integers are built and taken apart byte by byte with shifts, so the result depends neither on
 * the byte order of the host nor on the alignment of the pointer. Floating-point values take the
 * same path: their bit pattern is copied to or from an unsigned integer of equal size, which the
 * integer helpers then load or store. Nothing checks bounds, so the caller must provide sizeof(T)
 * accessible bytes.
 */
#pragma once
// Little- and big-endian field access at fixed offsets. Files are read and written field by
// field through these, never by copying packed structures.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vl {

template <typename T>
inline T GetLE(const void* aPtr) {
  static_assert(std::is_integral_v<T>);
  const auto* p = static_cast<const unsigned char*>(aPtr);
  std::make_unsigned_t<T> v = 0;
  // Widening the byte before the shift matters for 64-bit fields, where shifting a plain int by 32
  // or more would be undefined. Bytes 34 12 give 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::make_unsigned_t<T>>(p[i]) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
inline T GetBE(const void* aPtr) {
  static_assert(std::is_integral_v<T>);
  const auto* p = static_cast<const unsigned char*>(aPtr);
  std::make_unsigned_t<T> v = 0;
  // Earlier bytes move up as later ones arrive: 12 34 gives 0x12, then 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<std::make_unsigned_t<T>>((v << 8) | p[i]);
  return static_cast<T>(v);
}

template <typename T>
inline void PutLE(void* aPtr, T aValue) {
  static_assert(std::is_integral_v<T>);
  auto* p = static_cast<unsigned char*>(aPtr);
  auto v = static_cast<std::make_unsigned_t<T>>(aValue);
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <typename T>
inline void PutBE(void* aPtr, T aValue) {
  static_assert(std::is_integral_v<T>);
  auto* p = static_cast<unsigned char*>(aPtr);
  auto v = static_cast<std::make_unsigned_t<T>>(aValue);
  // The lowest byte goes last: 0x1234 is stored as 12 34.
  for (std::size_t i = 0; i < sizeof(T); ++i) p[sizeof(T) - 1 - i] = static_cast<unsigned char>(v >> (8 * i));
}

inline double GetDoubleLE(const void* aPtr) {
  const std::uint64_t bits = GetLE<std::uint64_t>(aPtr);
  double d;
  // memcpy carries the bits over without breaking the aliasing rules a pointer cast would violate.
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

inline void PutDoubleLE(void* aPtr, double aValue) {
  std::uint64_t bits;
  std::memcpy(&bits, &aValue, sizeof bits);
  PutLE<std::uint64_t>(aPtr, bits);
}

inline float GetFloatLE(const void* aPtr) {
  const std::uint32_t bits = GetLE<std::uint32_t>(aPtr);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline void PutFloatLE(void* aPtr, float aValue) {
  std::uint32_t bits;
  std::memcpy(&bits, &aValue, sizeof bits);
  PutLE<std::uint32_t>(aPtr, bits);
}

}  // namespace vl
