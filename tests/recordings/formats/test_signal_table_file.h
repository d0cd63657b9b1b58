#pragma once
// Test and benchmark helper: a memory stream laid out like a recording's data area (data block k
// at cDataBlockSize * (k + 1), items packed from byte 9 of the block), with the cue point of
// every item written.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "foundation/ByteOrder.h"
#include "recordings/Stream.h"
#include "recordings/formats/ContainerTypes.h"

namespace vl::test {

class TSignalItemFile {
 public:
  // Writes an item with the given data into data block aBlock and returns its cue point.
  TCuePoint Add(std::int32_t aBlock, std::uint8_t aDataId, std::int32_t aTime, std::int32_t aTimeLength,
                const std::vector<std::uint8_t>& aData) {
    std::int64_t& used = fUsed[aBlock];
    if (used == 0) used = cDataBlockHeaderSize;
    if (used + cDataItemHeaderSize + static_cast<std::int64_t>(aData.size()) > cDataBlockSize)
      throw std::logic_error("item does not fit its data block");
    const std::int64_t pos = cDataBlockSize * (aBlock + 1) + used;
    std::uint8_t header[cDataItemHeaderSize];
    header[0] = aDataId;
    PutLE<std::uint32_t>(header + 1, static_cast<std::uint32_t>(aTime));
    PutLE<std::uint16_t>(header + 5, static_cast<std::uint16_t>(aData.size()));
    const std::int64_t end = cDataBlockSize * (aBlock + 2);
    if (fStream.Size() < end) fStream.SetSize(end);
    fStream.SetPosition(pos);
    fStream.WriteBuffer(header, cDataItemHeaderSize);
    if (!aData.empty()) fStream.WriteBuffer(aData.data(), static_cast<std::int64_t>(aData.size()));
    used += cDataItemHeaderSize + static_cast<std::int64_t>(aData.size());
    TCuePoint cue;
    cue.DataType = aDataId;
    cue.CueTime = aTime;
    cue.CueTimeLength = aTimeLength;
    cue.CuePosition = pos;
    cue.DataSize = static_cast<std::int32_t>(aData.size());
    return cue;
  }

  TMemoryStream& Stream() { return fStream; }

 private:
  TMemoryStream fStream;
  std::map<std::int32_t, std::int64_t> fUsed;
};

// Interleaved 16-bit little-endian frames from per-channel samples.
inline std::vector<std::uint8_t> Frames16(const std::vector<std::vector<std::int16_t>>& aChannels) {
  std::vector<std::uint8_t> out;
  const std::size_t n = aChannels.empty() ? 0 : aChannels[0].size();
  out.resize(n * aChannels.size() * 2);
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j)
    for (const auto& ch : aChannels) {
      PutLE<std::int16_t>(out.data() + k, ch[j]);
      k += 2;
    }
  return out;
}

}  // namespace vl::test
