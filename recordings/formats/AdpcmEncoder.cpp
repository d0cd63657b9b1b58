/*
 * Compresses 16-bit samples into IMA ADPCM blocks and multi-channel items. Each encoder holds the
 * state the decoder will have, advanced by the decoder's own Step, so quantisation error feeds
 * into the next difference instead of piling up. A block's header records the state before its
 * first code, and the state then carries over to the next block, so blocks of a channel are
 * encoded in recording order.
 */
#include "recordings/formats/AdpcmEncoder.h"

#include <algorithm>
#include <stdexcept>

namespace vl {

namespace {

int ClampIndex(int aIndex) { return std::clamp(aIndex, 0, cAdpcmMaxStepIndex); }

}  // namespace

TAdpcmEncoder::TAdpcmEncoder(int aPredictor, int aStepIndex) {
  SetState({std::clamp(aPredictor, -32768, 32767), aStepIndex});
}

void TAdpcmEncoder::SetState(const TAdpcmState& aState) {
  fState.Predictor = std::clamp(aState.Predictor, -32768, 32767);
  // Keeps the table lookup in EncodeSample in range and the header's step index acceptable to
  // AdpcmReadHeader.
  fState.StepIndex = ClampIndex(aState.StepIndex);
}

unsigned TAdpcmEncoder::EncodeSample(std::int16_t aSample, std::int16_t* aReconstructed) {
  // Successive approximation of the difference by step, step/2 and step/4, as in the standard
  // encoder; the reconstruction is left to the decoder's own step so both stay in lock-step.
  int diff = aSample - fState.Predictor;
  unsigned code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // For example, from predictor 0 and index 0 the step is 7: sample 5 is below 7, takes 3 (bit 2)
  // leaving 2, then takes 1 (bit 1), so the code is 3 and Step rebuilds 0 + 1 + 3 = 4.
  int step = cAdpcmStepTable[static_cast<std::size_t>(fState.StepIndex)];
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
  }
  step >>= 1;
  if (diff >= step) code |= 1;
  const std::int16_t out = fState.Step(code);
  if (aReconstructed) *aReconstructed = out;
  return code;
}

std::vector<std::uint8_t> TAdpcmEncoder::EncodeBlock(std::span<const std::int16_t> aSamples,
                                                     std::vector<std::int16_t>* aReconstruction) {
  const std::size_t n = aSamples.size();
  const std::size_t dataBytes = (n + 1) / 2;
  std::vector<std::uint8_t> out(cAdpcmHeaderSize + dataBytes);
  // Must precede the loop, since EncodeSample changes fState.
  AdpcmWriteHeader(out.data(), fState);
  if (aReconstruction) aReconstruction->assign(dataBytes * 2, 0);
  for (std::size_t k = 0; k < dataBytes * 2; ++k) {
    // With 3 samples k runs to 3 and index 2 is read twice. With none the loop does not run, so n
    // - 1 is never evaluated.
    const std::int16_t s = aSamples[std::min(k, n - 1)];
    std::int16_t rec = 0;
    const unsigned code = EncodeSample(s, &rec);
    if (aReconstruction) (*aReconstruction)[k] = rec;
    auto& b = out[cAdpcmHeaderSize + k / 2];
    b = static_cast<std::uint8_t>((k % 2 == 0) ? (code << 4) : (b | code));
  }
  return out;
}

std::size_t AdpcmItemSize(std::size_t aSamplesPerChannel, int aChannelCount) {
  const auto c = static_cast<std::size_t>(std::max(aChannelCount, 0));
  return c * (cAdpcmHeaderSize + (aSamplesPerChannel + 1) / 2);
}

std::size_t AdpcmSamplesFittingIn(std::size_t aMaxItemSize, int aChannelCount) {
  if (aChannelCount <= 0) return 0;
  const auto c = static_cast<std::size_t>(aChannelCount);
  if (aMaxItemSize <= cAdpcmHeaderSize * c) return 0;
  // Dividing before doubling counts only whole bytes per channel: 13 bytes for 2 channels leave 5
  // data bytes, 2 each, so 4 samples.
  return 2 * ((aMaxItemSize - cAdpcmHeaderSize * c) / c);
}

std::vector<std::uint8_t> AdpcmEncodeItem(std::span<TAdpcmEncoder> aEncoders,
                                          std::span<const std::span<const std::int16_t>> aChannels,
                                          std::vector<std::vector<std::int16_t>>* aReconstruction) {
  const std::size_t c = aChannels.size();
  // All checks come before any encoding, so a throw here or below leaves the encoders' states
  // unchanged.
  if (aEncoders.size() != c) throw std::invalid_argument("AdpcmEncodeItem: one encoder per channel");
  if (c == 0) return {};
  const std::size_t n = aChannels[0].size();
  for (const auto& ch : aChannels)
    if (ch.size() != n) throw std::invalid_argument("AdpcmEncodeItem: channels differ in length");
  const std::size_t dataBytes = (n + 1) / 2;
  std::vector<std::uint8_t> out(c * (cAdpcmHeaderSize + dataBytes));
  if (aReconstruction) aReconstruction->assign(c, {});
  for (std::size_t i = 0; i < c; ++i) {
    std::vector<std::int16_t>* rec = aReconstruction ? &(*aReconstruction)[i] : nullptr;
    const auto block = aEncoders[i].EncodeBlock(aChannels[i], rec);
    std::copy_n(block.begin(), cAdpcmHeaderSize, out.begin() + static_cast<std::ptrdiff_t>(cAdpcmHeaderSize * i));
    for (std::size_t k = 0; k < dataBytes; ++k)
      out[cAdpcmHeaderSize * c + k * c + i] = block[cAdpcmHeaderSize + k];
  }
  return out;
}

}  // namespace vl
