// Fuzz target for the signal tables: cue points and item bytes as a damaged or hostile file
// would give them. Every table kind indexes the cues (as a complete index or block by block),
// then reads every channel around every cue; the index must stay consistent and no read may
// touch memory outside its buffers.
//
// Input: byte 0 ECG reconstruction method (low bits mod 3) and lead system (bit 7); byte 1
// stored channel count (1..12); byte 2 cue count (mod 32) and whether the cues arrive block by
// block (bit 7); then 10 bytes per cue (time int32, length int16, offset uint16 into the data
// area, data block index uint8, data size uint8 * 8); the rest is the data area at 10240.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "recordings/Errors.h"
#include "recordings/formats/SignalTable.h"

namespace {

using namespace vl;

template <typename TTable, typename T>
void Exercise(TTable& aTable, const std::vector<TCuePoint>& aCues, bool aByBlock, int aChannels, TStream& aStream,
              bool aEvents) {
  aTable.SetStream(&aStream);
  aTable.SetOnLoadBlockTimePos([](TSignalTable<T>& aT, std::int32_t aTime) {
    // Stands in for the owner: "reads" the first data block the placeholder names, which holds
    // nothing of this signal.
    if (auto* b = aT.SearchBlockByTimeCount(aTime)) aT.UpdateSignalTable({}, b->StartBlockIndex());
  });
  try {
    if (aByBlock) {
      for (const auto& c : aCues) aTable.UpdateSignalTable({c}, static_cast<std::int32_t>(c.CuePosition / 10240 - 1));
    } else {
      aTable.BuildSignalTable(aCues);
    }
  } catch (const ERecordingError&) {
    return;
  }
  if (!aTable.IsConsistent()) std::abort();
  std::vector<T> buf(64);
  for (const auto& c : aCues) {
    for (std::int64_t at : {std::int64_t{c.CueTime} - 10, std::int64_t{c.CueTime},
                            std::int64_t{c.CueTime} + c.CueTimeLength - 5}) {
      const auto start = static_cast<std::int32_t>(std::clamp<std::int64_t>(at, INT32_MIN, INT32_MAX));
      for (int ch = -1; ch <= aChannels; ++ch) {
        const std::int32_t n = aTable.GetChannelBuf(ch, start, 64, buf.data(), aEvents ? 8 : 64);
        if (n < 0 || n > 64) std::abort();
      }
    }
  }
  if (!aTable.IsConsistent()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  static const bool quiet = [] {
    SetDebugHook([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (aSize < 3) return 0;
  const int method = aData[0] % 3;
  const auto leads = (aData[0] & 0x80) ? TEcgLeadSystem::esMonopolar : TEcgLeadSystem::esBipolar;
  const int stored = 1 + aData[1] % 12;
  const bool byBlock = (aData[2] & 0x80) != 0;
  std::size_t count = aData[2] % 32;
  std::size_t pos = 3;
  std::vector<TCuePoint> cues;
  for (; count > 0 && pos + 10 <= aSize; --count, pos += 10) {
    TCuePoint c;
    c.DataType = 32;
    c.CueTime = GetLE<std::int32_t>(aData + pos);
    c.CueTimeLength = GetLE<std::int16_t>(aData + pos + 4);
    c.CuePosition = 10240 + std::int64_t{aData[pos + 8]} * 10240 + GetLE<std::uint16_t>(aData + pos + 6) % 10240;
    c.DataSize = aData[pos + 9] * 8;
    cues.push_back(c);
  }
  std::vector<std::uint8_t> file(10240, 0);
  file.insert(file.end(), aData + pos, aData + aSize);
  TMemoryStream stream(file);

  const bool rebuild = method != 0 && leads == TEcgLeadSystem::esMonopolar;
  TEcgSignalTable ecg;
  ecg.SetReconstructionMethod(method);
  ecg.SetLeadSystem(leads);
  ecg.SetChannelCount(rebuild ? stored + 4 : stored);
  ecg.SetDataChannelCount(stored);
  ecg.SetOutOfSignal(32767);
  Exercise<TEcgSignalTable, std::int16_t>(ecg, cues, byBlock, ecg.ChannelCount(), stream, false);

  TElQualitySignalTable quality;
  quality.SetChannelCount(9);
  quality.SetDataChannelCount(9);
  Exercise<TElQualitySignalTable, std::int16_t>(quality, cues, byBlock, 9, stream, false);

  TButtonTable buttons;
  buttons.SetChannelCount(1);
  buttons.SetDataChannelCount(1);
  Exercise<TButtonTable, std::int32_t>(buttons, cues, byBlock, 1, stream, true);

  TBeatTable beats;
  beats.SetChannelCount(1);
  beats.SetDataChannelCount(1);
  Exercise<TBeatTable, TBeat>(beats, cues, byBlock, 1, stream, true);
  return 0;
}
