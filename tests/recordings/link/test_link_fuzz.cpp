// Fuzz target over receiving and decoding: the first byte chooses the CRC rule (bit 0: CRC
// switched off, so mutated frames pass it), the rest is the received byte stream. Every frame
// found is decoded by each answer decoder and described as the developer tool does.

#include <cstddef>
#include <cstdint>

#include "recordings/link/FrameReceiver.h"
#include "recordings/link/NrvProtocol.h"

using namespace vl::link;

namespace {

void DecodeAll(TByteView aPayload) {
  TRecInfoRec info;
  DecodeRecord(aPayload, cRecInfoRecType, info);
  TConfigurationRec config;
  DecodeRecord(aPayload, cTypeConfiguration, config);
  TBatteryRec battery;
  DecodeRecord(aPayload, cTypeBatteryInfo, battery);
  TFileSystemInfoRec fs;
  DecodeRecord(aPayload, cTypeFileSystemInfo, fs);
  TEcgParamsRec ecg;
  DecodeRecord(aPayload, cTypeEcgParams, ecg);
  FiltersFromCode(ecg.rFilterCode);
  THolterParamsRec holter;
  DecodeRecord(aPayload, cTypeHolterParams, holter);
  TRecordingState state;
  DecodeRecord(aPayload, cTypeRecordingState, state);
  TFileEntry entry;
  if (DecodeRecord(aPayload, cTypeFileInfo, entry)) FileInfoFromEntry(entry);
  TPatientInfoRec patient;
  if (DecodePatient(aPayload, patient)) PatientPayload(patient);
  DescribePayload(aPayload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  TFrameRules rules;
  rules.Crc320 = (aData[0] & 1) != 0;
  const TByteView stream(aData + 1, aSize - 1);
  TMemoryFrameLink link(stream);
  TBytes buffer, payload;
  while (link.Remaining() > 0) {
    const std::int64_t before = link.Position();
    const bool ok = ExecRecvFrame(link, rules, buffer, payload);
    if (ok) DecodeAll(payload);
    else if (link.Position() == before) break;
    if (link.Position() < 0 || link.Position() <= before) __builtin_trap();  // every call moves on
  }
  DecodeAll(stream);
  return 0;
}
