/*
 * Turns IMA ADPCM bytes into 16-bit samples. The block and item functions work out where a
 * channel's header and data bytes lie and pass them to AdpcmDecodeChannel, which loads the header
 * into a TAdpcmState and runs Step once per nibble. Each code acts on the state left by the one
 * before, so a channel must be decoded in order from its header; channels share no state.
 */
#include "recordings/formats/AdpcmDecoder.h"

#include <algorithm>

namespace vl {

const std::array<std::int16_t, 89> cAdpcmStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Codes with magnitude 0..3 lower the step index by one, larger ones raise it by 2 to 8, so the
// step shrinks on quiet signal and grows quickly on steep slopes.
const std::array<std::int8_t, 8> cAdpcmIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8};

bool AdpcmReadHeader(const std::uint8_t* aHeader, TAdpcmState& aState) {
  // The cast to 16 bits restores the sign: bytes FF 38 give 0xFF38, which is -200.
  aState.Predictor = static_cast<std::int16_t>((aHeader[0] << 8) | aHeader[1]);
  aState.StepIndex = aHeader[2];
  // The index comes from an unsigned byte, so only the upper bound needs a test. On false the
  // state still holds the bad index and Step must not be called on it.
  return aState.StepIndex <= cAdpcmMaxStepIndex;
}

void AdpcmWriteHeader(std::uint8_t* aHeader, const TAdpcmState& aState) {
  const auto p = static_cast<std::uint16_t>(static_cast<std::int16_t>(aState.Predictor));
  aHeader[0] = static_cast<std::uint8_t>(p >> 8);
  aHeader[1] = static_cast<std::uint8_t>(p & 0xFF);
  aHeader[2] = static_cast<std::uint8_t>(aState.StepIndex);
  aHeader[3] = 0;
}

TAdpcmChannelResult AdpcmDecodeChannel(const std::uint8_t* aHeader, const std::uint8_t* aData,
                                       std::size_t aDataBytes, std::size_t aStride,
                                       std::int16_t* aOut, std::size_t aOutCapacity) {
  TAdpcmChannelResult r;
  TAdpcmState state;
  r.ValidHeader = AdpcmReadHeader(aHeader, state);
  const std::size_t count = std::min(aDataBytes * 2, aOutCapacity);
  r.Count = count;
  if (!r.ValidHeader) {
    // The step table cannot be indexed: the block carries no usable signal.
    std::fill(aOut, aOut + count, std::int16_t{0});
    return r;
  }
  std::size_t out = 0;
  const std::uint8_t* p = aData;
  // Written as out + 1 < count because count is unsigned and may be 0, where count - 1 would wrap.
  while (out + 1 < count) {
    const unsigned byte = *p;
    p += aStride;
    aOut[out++] = state.Step(byte >> 4);
    aOut[out++] = state.Step(byte & 0x0F);
  }
  // An odd count arises only from aOutCapacity; the last byte then gives its high nibble and the
  // low one is dropped.
  if (out < count) aOut[out] = state.Step(*p >> 4);
  return r;
}

std::vector<std::int16_t> AdpcmDecodeBlock(std::span<const std::uint8_t> aBlock,
                                           bool* aValidHeader) {
  std::vector<std::int16_t> out;
  if (aValidHeader) *aValidHeader = true;
  if (aBlock.size() <= cAdpcmHeaderSize) return out;
  const std::size_t dataBytes = aBlock.size() - cAdpcmHeaderSize;
  out.resize(dataBytes * 2);
  const auto r = AdpcmDecodeChannel(aBlock.data(), aBlock.data() + cAdpcmHeaderSize, dataBytes,
                                    1, out.data(), out.size());
  if (aValidHeader) *aValidHeader = r.ValidHeader;
  return out;
}

std::size_t AdpcmItemSampleCount(std::size_t aItemSize, int aChannelCount) {
  if (aChannelCount <= 0) return 0;
  const auto c = static_cast<std::size_t>(aChannelCount);
  if (aItemSize <= cAdpcmHeaderSize * c) return 0;
  // Doubling before dividing counts a partly filled last round: 5 data bytes for 2 channels give 5
  // samples, though channel 1 owns only 2 bytes.
  return 2 * (aItemSize - cAdpcmHeaderSize * c) / c;
}

TAdpcmItemResult AdpcmDecodeItemInto(std::span<const std::uint8_t> aItem, int aChannelCount,
                                     std::int16_t* const* aOut, std::size_t aCount,
                                     std::int16_t aMissing) {
  TAdpcmItemResult r;
  if (aChannelCount <= 0) return r;
  const auto c = static_cast<std::size_t>(aChannelCount);
  const std::size_t headers = cAdpcmHeaderSize * c;
  if (aItem.size() < headers) {
    for (std::size_t i = 0; i < c; ++i) std::fill(aOut[i], aOut[i] + aCount, aMissing);
    return r;
  }
  const std::size_t dataBytes = aItem.size() - headers;
  r.Count = aCount;
  for (std::size_t i = 0; i < c; ++i) {
    // Channel i owns data bytes i, i + C, i + 2C, ... of the data area.
    const std::size_t own = dataBytes > i ? (dataBytes - i + c - 1) / c : 0;
    const auto res = AdpcmDecodeChannel(aItem.data() + cAdpcmHeaderSize * i,
                                        aItem.data() + headers + i, own, c, aOut[i], aCount);
    if (!res.ValidHeader) r.InvalidChannels.push_back(static_cast<int>(i));
    // Continuing that case with aCount 5, channel 1 decodes 4 samples, its fifth becomes aMissing
    // and Count drops to 4. A channel with a bad header is filled with zeros instead and does not
    // lower Count.
    if (res.Count < aCount) std::fill(aOut[i] + res.Count, aOut[i] + aCount, aMissing);
    r.Count = std::min(r.Count, res.Count);
  }
  return r;
}

TAdpcmItemResult AdpcmDecodeItem(std::span<const std::uint8_t> aItem, int aChannelCount,
                                 std::vector<std::vector<std::int16_t>>& aChannels,
                                 std::int16_t aMissing) {
  aChannels.clear();
  if (aChannelCount <= 0) return {};
  const std::size_t n = AdpcmItemSampleCount(aItem.size(), aChannelCount);
  aChannels.assign(static_cast<std::size_t>(aChannelCount), std::vector<std::int16_t>(n));
  std::vector<std::int16_t*> out;
  for (auto& ch : aChannels) out.push_back(ch.data());
  return AdpcmDecodeItemInto(aItem, aChannelCount, out.data(), n, aMissing);
}

}  // namespace vl
