#pragma once
// The live-ECG data record as the recorder sends it, and the rules a firmware image must meet
// before its first block goes out.

#include <cstdint>
#include <string>

#include "recordings/link/NrvProtocol.h"

namespace vl::link {

// The fixed fields of a live-ECG data record (TEcgDataCmdRsp, 2,396 bytes). The Data area from
// offset 18 holds samples and events in the recorder's own layout; the link passes it on as is.
struct TEcgDataHeader {
  static constexpr std::size_t cDataOffset = 18;
  static constexpr std::size_t cCrcOffset = 2392;
  std::uint8_t T = 0;
  std::uint32_t StartSample = 0;
  std::uint16_t Leads = 0;
  std::uint16_t HeartRate = 0;
  std::uint8_t HR_Events_Offset = 0;
  std::uint8_t HR_Events_Cnt = 0;
  std::uint8_t PM_Events_Offset = 0;
  std::uint8_t PM_Events_Cnt = 0;
  std::uint8_t ECG_Data_Offset = 0;
  std::uint16_t ECG_Data_Cnt = 0;
  std::uint8_t Base_Offset = 0;
  std::uint8_t Base_Cnt = 0;
  // Reads the fields of a record; missing bytes read as 0.
  static TEcgDataHeader Read(TByteView aRecord);
};

// The largest image the wire can address: positions are 32-bit and the first block of an
// ECG-module image carries the size with bit 31 set.
inline constexpr std::int64_t cMaxFirmwareSize = 0x7FFFFFFF;

// Empty when an image of aSize bytes, of which aRead could be read, may be sent; otherwise the
// reason it may not.
std::string CheckFirmwareImage(std::int64_t aSize, std::int64_t aRead);

}  // namespace vl::link
