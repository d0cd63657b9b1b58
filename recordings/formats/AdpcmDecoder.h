#pragma once
// IMA (DVI) ADPCM decoding of ECG items.
//
// One channel block is a 4-byte header (predictor as signed 16-bit big-endian, step index, one
// reserved byte) followed by data bytes holding two 4-bit codes each, high nibble first. The
// header state is not itself a sample: a block of b bytes yields 2 * (b - 4) samples.
//
// A multi-channel ECG item of B bytes with C channels stores the C headers first (channel i's at
// byte 4i), then the data bytes interleaved one byte per channel: data byte k of channel i is at
// 4C + k*C + i.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vl {

// The standard 89-entry step table and the 8-entry step index adjustment (by the code's low
// three bits).
extern const std::array<std::int16_t, 89> cAdpcmStepTable;
extern const std::array<std::int8_t, 8> cAdpcmIndexTable;

constexpr int cAdpcmMaxStepIndex = 88;
constexpr std::size_t cAdpcmHeaderSize = 4;

// Decoder state of one channel.
struct TAdpcmState {
  int Predictor = 0;  // -32768 .. 32767
  int StepIndex = 0;  // 0 .. 88

  // Applies one 4-bit code, returns the new predictor (the output sample).
  std::int16_t Step(unsigned aCode) {
    const int step = cAdpcmStepTable[static_cast<std::size_t>(StepIndex)];
    int diff = step >> 3;
    if (aCode & 1) diff += step >> 2;
    if (aCode & 2) diff += step >> 1;
    if (aCode & 4) diff += step;
    if (aCode & 8) diff = -diff;
    int p = Predictor + diff;
    if (p > 32767) p = 32767;
    if (p < -32768) p = -32768;
    Predictor = p;
    int idx = StepIndex + cAdpcmIndexTable[aCode & 7];
    if (idx < 0) idx = 0;
    if (idx > cAdpcmMaxStepIndex) idx = cAdpcmMaxStepIndex;
    StepIndex = idx;
    return static_cast<std::int16_t>(p);
  }
};

// Reads a 4-byte channel header. Returns false when its step index lies outside 0..88.
bool AdpcmReadHeader(const std::uint8_t* aHeader, TAdpcmState& aState);
// Writes a 4-byte channel header (reserved byte 0).
void AdpcmWriteHeader(std::uint8_t* aHeader, const TAdpcmState& aState);

struct TAdpcmChannelResult {
  std::size_t Count = 0;       // samples written to the output
  bool ValidHeader = true;     // false: step index out of range, every sample decoded as 0
};

// Decodes one channel whose header is at aHeader and whose aDataBytes data bytes lie aStride
// bytes apart starting at aData. Writes at most aOutCapacity samples (2 per data byte).
TAdpcmChannelResult AdpcmDecodeChannel(const std::uint8_t* aHeader, const std::uint8_t* aData,
                                       std::size_t aDataBytes, std::size_t aStride,
                                       std::int16_t* aOut, std::size_t aOutCapacity);

// Decodes one contiguous channel block (header then data). A block of fewer than 5 bytes yields
// nothing; an invalid header step index yields 2 * (size - 4) zeros.
std::vector<std::int16_t> AdpcmDecodeBlock(std::span<const std::uint8_t> aBlock,
                                           bool* aValidHeader = nullptr);

// Samples per channel of a multi-channel item of aItemSize bytes: 2 * (B - 4C) div C, 0 when the
// item cannot hold the headers.
std::size_t AdpcmItemSampleCount(std::size_t aItemSize, int aChannelCount);

struct TAdpcmItemResult {
  std::size_t Count = 0;             // samples per channel decoded from codes
  std::vector<int> InvalidChannels;  // channels whose header step index was out of range
};

// Decodes aCount samples of each of aChannelCount channels of a multi-channel item into aOut[c]
// (each holding aCount samples). Samples that the item's data cannot supply (a short item, or
// data that does not divide evenly among the channels) are set to aMissing; Count tells how many
// samples every channel got from codes.
TAdpcmItemResult AdpcmDecodeItemInto(std::span<const std::uint8_t> aItem, int aChannelCount,
                                     std::int16_t* const* aOut, std::size_t aCount,
                                     std::int16_t aMissing = 32767);

// Decodes a multi-channel item into aChannels (resized to aChannelCount arrays of
// AdpcmItemSampleCount samples), as AdpcmDecodeItemInto.
TAdpcmItemResult AdpcmDecodeItem(std::span<const std::uint8_t> aItem, int aChannelCount,
                                 std::vector<std::vector<std::int16_t>>& aChannels,
                                 std::int16_t aMissing = 32767);

}  // namespace vl
