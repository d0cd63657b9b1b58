#pragma once
// The simulated recorder's bootloader: the commands around a firmware transfer (1A 71, 73, 76,
// 77, 79) and the firmware blocks (AC). Blocks are taken only while the main or the ECG-module
// bootloader is entered; the first block of an ECG-module image carries the image size with bit
// 31 set in place of its position. RefuseBlocks refuses that many blocks (result 0x05) before it
// takes one again.
// Transcript lines: "AC <position field> <count>".

#include <algorithm>

#include "tests/peers/recorder_sim/sim_bytes.h"

namespace vl::test::sim {

class TSimBootloader {
 public:
  static constexpr std::uint8_t cOk = 0x11;

  std::uint8_t EnterResult = cOk;  // the answer to 1A 73 and 1A 79
  std::uint8_t AcceptResult = cOk; // the answer to 1A 71
  int RefuseBlocks = 0;
  bool InBootloader = false;       // the main bootloader runs (1A 73 .. 1A 77 or 76)
  bool InEcgBootloader = false;    // the ECG module takes blocks (after 1A 79)
  bool Accepted = false;           // 1A 71 found a whole image
  int Starts = 0;                  // start-firmware commands received
  TBytes Image;                    // the main image as received
  TBytes EcgImage;                 // the ECG-module image as received
  std::uint32_t EcgImageSize = 0;  // announced by the first ECG-module block

  TBytes Command(unsigned aCode) {
    switch (aCode) {
      case 0x73:
        if (EnterResult == cOk) {
          InBootloader = true;
          Image.clear();
          Accepted = false;
        }
        return {0xB3, EnterResult};
      case 0x79:
        if (EnterResult == cOk) {
          InEcgBootloader = true;
          EcgImage.clear();
          EcgImageSize = 0;
        }
        return {0xB3, EnterResult};
      case 0x71:
        Accepted = InBootloader && !Image.empty() && AcceptResult == cOk;
        return {0xB3, InBootloader ? AcceptResult : std::uint8_t{0x02}};
      default:  // 0x76, 0x77: leave the bootloader and start the firmware
        ++Starts;
        InBootloader = false;
        return {0xB3, cOk};
    }
  }

  TBytes Block(const TBytes& aPayload, std::string& aText) {
    const std::uint32_t field = Get32(aPayload, 1), count = Get32(aPayload, 5);
    aText = "AC " + std::to_string(field) + " " + std::to_string(count);
    if (!InBootloader && !InEcgBootloader) return {0xB3, 0x02};
    if (aPayload.size() != 9 + std::size_t{count} || count > 1024) return {0xB3, 0x03};
    if (RefuseBlocks > 0) {
      --RefuseBlocks;
      return {0xB3, 0x05};
    }
    const bool ecg = InEcgBootloader && !InBootloader;
    TBytes& image = ecg ? EcgImage : Image;
    std::uint32_t pos = field;
    if (ecg && (field & 0x80000000u)) {
      EcgImageSize = field & 0x7FFFFFFFu;
      pos = 0;
    }
    if (image.size() < std::size_t{pos} + count) image.resize(std::size_t{pos} + count);
    std::copy(aPayload.begin() + 9, aPayload.end(), image.begin() + pos);
    return {0xB3, cOk};
  }
};

}  // namespace vl::test::sim
