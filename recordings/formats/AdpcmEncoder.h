#pragma once
// Standard IMA (DVI) ADPCM encoder producing the block and item layouts that AdpcmDecoder reads.
// The encoder tracks the decoder's state exactly, so decoding its output reproduces its own
// reconstruction bit for bit.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recordings/formats/AdpcmDecoder.h"

namespace vl {

class TAdpcmEncoder {
 public:
  // The state written into the header of the next block. A writer usually starts a channel with
  // its first sample as the predictor.
  explicit TAdpcmEncoder(int aPredictor = 0, int aStepIndex = 0);

  const TAdpcmState& State() const { return fState; }
  void SetState(const TAdpcmState& aState);

  // Chooses the code for one sample and advances the state as the decoder will; aReconstructed
  // receives the decoder's output for that code.
  unsigned EncodeSample(std::int16_t aSample, std::int16_t* aReconstructed = nullptr);

  // Encodes one contiguous channel block: a header holding the current state, then the codes,
  // high nibble first. An odd number of samples is padded by repeating the last one, so the block
  // always decodes to 2 * ((n + 1) / 2) samples. aReconstruction (optional) receives exactly what
  // the decoder will output.
  std::vector<std::uint8_t> EncodeBlock(std::span<const std::int16_t> aSamples,
                                        std::vector<std::int16_t>* aReconstruction = nullptr);

 private:
  TAdpcmState fState;
};

// Size in bytes of a multi-channel item carrying aSamplesPerChannel (even) samples of
// aChannelCount channels.
std::size_t AdpcmItemSize(std::size_t aSamplesPerChannel, int aChannelCount);

// Largest even number of samples per channel whose item fits in aMaxItemSize bytes.
std::size_t AdpcmSamplesFittingIn(std::size_t aMaxItemSize, int aChannelCount);

// Encodes a multi-channel item (headers first, then the data bytes interleaved one byte per
// channel) from aChannels, which must all hold the same number of samples; aEncoders holds one
// encoder per channel and carries the state from item to item. An odd sample count is padded as
// in EncodeBlock. aReconstruction (optional) receives each channel's decoded output.
std::vector<std::uint8_t> AdpcmEncodeItem(std::span<TAdpcmEncoder> aEncoders,
                                          std::span<const std::span<const std::int16_t>> aChannels,
                                          std::vector<std::vector<std::int16_t>>* aReconstruction = nullptr);

}  // namespace vl
