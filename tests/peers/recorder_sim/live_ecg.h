#pragma once
// The simulated recorder's live-ECG answers (payload type B1): the setup, start and stop records
// and the data records, each with its record CRC. Data records carry SamplesPerRecord samples
// from the sample asked for, as 16-bit values of a slow saw; with the cable off the start is
// answered with status 3 and the data records carry no samples.
// Transcript lines: "B1 SETUP", "B1 START", "B1 STOP", "B1 DATA <first sample>"; fault keys
// "B1 01" (setup), "B1 02" (start and stop), "B1 03" (data).

#include <functional>

#include "tests/peers/recorder_sim/sim_bytes.h"

namespace vl::test::sim {

class TSimLiveEcg {
 public:
  using TCrc = std::function<std::uint32_t(const std::uint8_t*, std::size_t)>;

  bool CableConnected = true;
  std::uint8_t SetupStatus = 0;       // the status of SET_CONFIGURATION_RSP
  std::uint16_t SamplesPerRecord = 50;
  std::uint16_t HeartRate = 72;
  int Setups = 0;                     // setup records received
  TBytes LastSetup;                   // the last setup record, CRC included
  bool Streaming = false;

  // aPayload: the whole B1 request. aKey and aText get the fault key and the transcript line.
  TBytes Answer(const TBytes& aPayload, bool aCrc320, const TCrc& aCrc, std::string& aKey, std::string& aText) {
    const TBytes record(aPayload.begin() + std::min<std::size_t>(7, aPayload.size()), aPayload.end());
    const std::uint8_t kind = record.empty() ? 0 : record[0];
    aKey = "B1 " + Hex2(kind);
    aText = "B1 ?";
    if (record.size() < 5) return {};
    const std::uint32_t crc = Get32(record, record.size() - 4);
    if (crc != (aCrc320 ? 0 : aCrc(record.data(), record.size() - 4))) return {};
    TBytes rec;
    switch (kind) {
      case 1:
        aText = "B1 SETUP";
        ++Setups;
        LastSetup = record;
        rec = {0x81, SetupStatus, 0, 0};
        break;
      case 2: {
        const bool start = record.size() > 1 && record[1] == 1;
        aText = start ? "B1 START" : "B1 STOP";
        Streaming = start;
        rec = {0x82, static_cast<std::uint8_t>(start && !CableConnected ? 3 : 0), 0, 0};
        break;
      }
      case 3: {
        const std::uint32_t first = Get32(record, 1);
        aText = "B1 DATA " + std::to_string(first);
        const std::uint16_t count = Streaming && CableConnected ? SamplesPerRecord : 0;
        rec = {0x83};
        Put32(rec, first);
        Put16(rec, 1);  // leads
        Put16(rec, HeartRate);
        rec.insert(rec.end(), {0, 0, 0, 0, 0});
        Put16(rec, count);
        rec.insert(rec.end(), {0, 0});
        for (std::uint32_t i = 0; i < count && rec.size() + 2 <= 2392; ++i) Put16(rec, (first + i) % 1000);
        rec.resize(2392, 0);
        break;
      }
      default: return {};
    }
    Put32(rec, aCrc320 ? 0 : aCrc(rec.data(), rec.size()));
    TBytes answer = {0xB1, 0x02, 0x00};
    answer.insert(answer.end(), rec.begin(), rec.end());
    return answer;
  }
};

}  // namespace vl::test::sim
