#pragma once
// Types shared by the recorder link: its error kinds, the small date and time records the
// recorder sends, the filter-module set, and the range error raised while a request is built
// from values the wire cannot carry.

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace vl::link {

// Error kinds reported through OnError; the numbers are the ones the link has always used.
enum TNrvComError : std::int32_t {
  nrvErrorCrcHeader = 0,   // a frame header that fails its sum or its length checks
  nrvWarningSeekHead = 1,  // bytes skipped before a frame header was found
  nrvErrorCrc = 2,         // a frame or live-ECG record whose CRC does not match
  nrvErrorClassMode = 3,   // a frame of another class mode
  nrvErrorTimeout = 4,     // no answer within the request time-out
  nrvErrorUnknown = 5,     // everything else
};

const char* NrvComErrorName(TNrvComError aError);

// A value that does not fit its field on the wire (an operation mode above 255, a payload too
// long for a frame). Raised while a request is built; it ends the running mode.
class ERangeError : public std::out_of_range {
 public:
  ERangeError() : std::out_of_range("Range check error") {}
  explicit ERangeError(const std::string& aWhat) : std::out_of_range("Range check error: " + aWhat) {}
};

struct TDateRec {
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;
  void SetDate(std::uint16_t y, std::uint8_t m, std::uint8_t d) {
    year = y;
    month = m;
    day = d;
  }
  bool operator==(const TDateRec&) const = default;
};

struct TTimeRec {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  void SetTime(std::uint8_t h, std::uint8_t m, std::uint8_t s) {
    hour = h;
    minute = m;
    second = s;
  }
  bool operator==(const TTimeRec&) const = default;
};

struct TDateTimeRec {
  std::uint8_t day = 0;
  std::uint8_t month = 0;
  std::uint16_t year = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  bool operator==(const TDateTimeRec&) const = default;
};

// Filter modules, element n at bit n of the two-byte set.
enum TFilterModule : std::uint8_t {
  ftADS, ftAC50, ftAC60, ftHF01, ftHF005, ftHF001, ftHF0005, ftLF, ftFinger, ftF25, ftF35, ftFQRS
};
inline constexpr int cFilterModuleCount = 12;

class TFiltersModule {
 public:
  constexpr TFiltersModule() = default;
  constexpr TFiltersModule(std::initializer_list<TFilterModule> aItems) {
    for (auto m : aItems) Include(m);
  }
  constexpr bool Has(TFilterModule aItem) const { return (fBits >> aItem) & 1u; }
  constexpr void Include(TFilterModule aItem) { fBits = static_cast<std::uint16_t>(fBits | (1u << aItem)); }
  constexpr void Exclude(TFilterModule aItem) { fBits = static_cast<std::uint16_t>(fBits & ~(1u << aItem)); }
  constexpr std::uint16_t Bits() const { return fBits; }
  constexpr bool Empty() const { return fBits == 0; }
  constexpr bool operator==(const TFiltersModule&) const = default;

 private:
  std::uint16_t fBits = 0;
};

}  // namespace vl::link
