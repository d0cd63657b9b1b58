// IMA ADPCM: decoder against reference vectors produced by an independent IMA implementation,
// the encoder's bit-exact agreement with the decoder, and the multi-channel item layout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "recordings/formats/AdpcmDecoder.h"
#include "recordings/formats/AdpcmEncoder.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;

// Checks the ADPCM block and item functions against fixed vectors and against each other. A block
// is a four-byte header, with the predictor high byte first, then the step index and a reserved
// byte, followed by two 4-bit codes per byte. Header and Cat assemble such blocks by hand, so the
// expected bytes do not come from the encoder under test. The item tests then take the block
// decoder as their reference: each channel of an item must decode like a block of its own.
Bytes Header(std::int16_t aPredictor, std::uint8_t aIndex) {
  const auto p = static_cast<std::uint16_t>(aPredictor);
  return {static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p & 0xFF), aIndex, 0};
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Reference signal with steps that drive the predictor into both clamps.
const Samples cRefSignal = {
    -237,   -829,   -921,   -488,   -1290,  -2042,  -1261,  -1064,  -1772,  -1924,  30000,  30000,
    -32000, -31707, -32489, -32350, -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768,
    -32540, -32571, -32768, -31975, -31717, -32364, 32767,  32324,  32715,  32767,  32767,  31993,
    32274,  32573,  32485,  31686,  31238,  30433,  30673,  31531,  30903,  30596,  30554,  29949};
const Bytes cRefCodes = {255, 255, 255, 129, 216, 119, 255, 176, 136, 8,   128, 136,
                         8,   128, 8,   119, 113, 8,   0,   128, 136, 0,   128, 136};
// These are reconstructed values, not the input. The step starts at 7, so the first code can move
// the predictor by 11 at most: -237 comes back as -11, and the next sample reaches only -41.
const Samples cRefDecoded = {
    -11,    -41,    -104,   -240,   -533,   -1164,  -1254,  -1008,  -1829,  -1938,  -446,   2753,
    -4109,  -18817, -32768, -30857, -32594, -32768, -31333, -32638, -32768, -31690, -32670, -32768,
    -31958, -32694, -32768, -32160, -31607, -32110, -25248, -10540, 20993,  32767,  32767,  29382,
    32459,  32767,  30224,  32536,  30434,  28523,  30260,  31839,  30404,  31709,  30523,  29445};
// Mixes the largest moves up (7) and down (F) with the smallest ones (0 and 8), so the step index
// both grows and shrinks within twelve samples.
const Bytes cMixedCodes = {0x70, 0x07, 0x77, 0x00, 0xF8, 0x8F};

struct DecodeCase {
  const char* name;
  Bytes block;
  Samples expected;
  // False only for a step index above 88. Blocks too short to hold a header still count as valid.
  bool validHeader;
};

// The high half of each byte is decoded first. For 0x70 from predictor 0 and index 0, code 7 adds
// 7 + 3 + 1 = 11 and raises the index to 8; code 0 then adds 16 / 8 = 2, giving 13.
TEST(AdpcmDecodeBlock, ReferenceVectors) {
  const std::vector<DecodeCase> cases = {
      {"reference signal from 0", Cat(Header(0, 0), cRefCodes), cRefDecoded, true},
      {"predictor -32768 header", Cat({0x80, 0x00, 0, 0}, cMixedCodes),
       {-32757, -32755, -32754, -32731, -32679, -32567, -32551, -32537, -32736, -32764, -32768, -32768},
       true},
      {"predictor 32767, last step index", Cat(Header(32767, 88), cMixedCodes),
       {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, -18018, -22113, -25837, -32768},
       true},
      {"predictor 1234, step index 40", Cat(Header(1234, 40), cMixedCodes),
       {1865, 1955, 2037, 3157, 5560, 10713, 11449, 12118, 2987, 1682, 496, -15684}, true},
      {"step index 89 decodes to zeros", Cat(Header(1000, 89), cMixedCodes), Samples(12, 0), false},
      {"step index 255 decodes to zeros", Cat(Header(-5, 255), {0x12}), Samples(2, 0), false},
      {"reserved byte is ignored", {0x00, 0x00, 0x00, 0xAB, 0x70}, {11, 13}, true},
      {"five bytes give two samples", Cat(Header(0, 0), {0x70}), {11, 13}, true},
      {"header only gives nothing", Header(100, 3), {}, true},
      {"three bytes give nothing", {0x01, 0x02, 0x03}, {}, true},
      {"empty block gives nothing", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to the opposite of the expected value, so a decoder that leaves the flag unwritten
    // fails the case.
    bool valid = !c.validHeader;
    EXPECT_EQ(AdpcmDecodeBlock(c.block, &valid), c.expected);
    EXPECT_EQ(valid, c.validHeader);
  }
}

TEST(AdpcmEncoder, MatchesReferenceEncoding) {
  TAdpcmEncoder enc(0, 0);
  Samples rec;
  const Bytes block = enc.EncodeBlock(cRefSignal, &rec);
  EXPECT_EQ(block, Cat(Header(0, 0), cRefCodes));
  EXPECT_EQ(rec, cRefDecoded);
  // The state ends on the last reconstructed sample, not on the last input 29949, because the
  // decoder can only follow the former.
  EXPECT_EQ(enc.State().Predictor, 29445);
  EXPECT_EQ(enc.State().StepIndex, 73);
}

// decode(encode(x)) equals the encoder's own reconstruction, for varied signals, lengths and
// starting states; consecutive blocks carry the state through their headers.
TEST(AdpcmEncoder, DecoderReproducesReconstruction) {
  // The fixed seed repeats the same signals on every run with a given standard library.
  std::mt19937 rng(20261217);
  struct Shape {
    int amplitude;
    int length;
    int predictor;
    int index;
  };
  // Amplitude 40000 pushes the walk into the 16-bit limits, lengths 333 and 1 leave half a byte
  // unused, and index 88 starts from the largest step.
  const std::vector<Shape> shapes = {
      {50, 2548, 0, 0}, {3000, 1000, -200, 10}, {40000, 333, 32767, 88}, {40000, 1, -32768, 0},
      {1, 64, 0, 88},   {20000, 0, 5, 5},       {700, 2, 0, 0}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(testing::Message() << "amplitude " << s.amplitude << " length " << s.length);
    std::uniform_int_distribution<int> step(-s.amplitude, s.amplitude);
    TAdpcmEncoder enc(s.predictor, s.index);
    int v = s.predictor;
    for (int block = 0; block < 3; ++block) {
      Samples x;
      for (int i = 0; i < s.length; ++i) {
        v = std::clamp(v + step(rng), -32768, 32767);
        x.push_back(static_cast<std::int16_t>(v));
      }
      // Taken before encoding, since EncodeBlock advances the state while the header must hold the
      // one the block started from.
      const TAdpcmState before = enc.State();
      Samples rec;
      const Bytes bytes = enc.EncodeBlock(x, &rec);
      // Two samples share a byte, rounded up: 333 samples need 4 + 167 = 171 bytes.
      ASSERT_EQ(bytes.size(), 4 + (x.size() + 1) / 2);
      TAdpcmState header;
      ASSERT_TRUE(AdpcmReadHeader(bytes.data(), header));
      EXPECT_EQ(header.Predictor, before.Predictor);
      EXPECT_EQ(header.StepIndex, before.StepIndex);
      EXPECT_EQ(AdpcmDecodeBlock(bytes), rec);
      // An odd input is reconstructed to an even length, so 333 samples give 334.
      ASSERT_EQ(rec.size(), (x.size() + 1) / 2 * 2);
    }
  }
}

TEST(AdpcmEncoder, TracksSlowSignalClosely) {
  // An ECG-like slow wave must come back within a few units once the step has adapted.
  TAdpcmEncoder enc(0, 0);
  Samples x;
  for (int i = 0; i < 1000; ++i) x.push_back(static_cast<std::int16_t>(400.0 * std::sin(i / 20.0)));
  Samples rec;
  enc.EncodeBlock(x, &rec);
  // The first 100 samples are left out because the step has to grow from its smallest value. The
  // wave itself moves by at most 400 / 20 = 20 units per sample.
  for (std::size_t i = 100; i < x.size(); ++i) EXPECT_NEAR(rec[i], x[i], 40) << i;
}

// Two channels interleaved byte by byte after both headers.
TEST(AdpcmItem, TwoInterleavedChannels) {
  const Bytes a = {0x70, 0x07, 0x77};
  const Bytes b = {0xF8, 0x8F, 0x12};
  Bytes item = Cat(Header(-32768, 0), Header(1234, 40));
  for (std::size_t k = 0; k < a.size(); ++k) {
    item.push_back(a[k]);
    item.push_back(b[k]);
  }
  std::vector<Samples> out;
  const auto r = AdpcmDecodeItem(item, 2, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(r.Count, 6u);
  EXPECT_TRUE(r.InvalidChannels.empty());
  EXPECT_EQ(out[0], AdpcmDecodeBlock(Cat(Header(-32768, 0), a)));
  EXPECT_EQ(out[1], AdpcmDecodeBlock(Cat(Header(1234, 40), b)));
  // A literal value, -32768 + 11, so the test does not rest only on two decoders agreeing.
  EXPECT_EQ(out[0][0], -32757);
}

struct ItemCase {
  const char* name;
  std::size_t itemSize;
  int channels;
  std::size_t expectedCount;  // 2 * (B - 4C) div C
};

// The division comes last and rounds down: 13 bytes for 2 channels leave 5 data bytes, and 2 * 5 /
// 2 = 5 samples each. Zero channels must give 0 instead of dividing by zero.
TEST(AdpcmItem, SampleCountsAndShortItems) {
  const std::vector<ItemCase> cases = {
      {"8 channels in a full block item", 10240 - 16, 8, 2 * (10224 - 32) / 8},
      {"headers only", 8, 2, 0},
      {"shorter than the headers", 5, 2, 0},
      {"one data byte short of even", 8 + 5, 2, 5},
      {"single channel", 9, 1, 10},
      {"no channels", 100, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AdpcmItemSampleCount(c.itemSize, c.channels), c.expectedCount);
  }
}

TEST(AdpcmItem, UnevenDataLeavesMissingSamples) {
  // 5 data bytes for 2 channels: channel 0 owns 3 bytes, channel 1 only 2, yet each channel is
  // due 5 samples; the one channel 1 cannot supply is a missing sample, not stale memory.
  Bytes item = Cat(Header(0, 0), Header(0, 0));
  for (std::uint8_t v : {0x70, 0x70, 0x07, 0x07, 0x77}) item.push_back(v);
  std::vector<Samples> out;
  const auto r = AdpcmDecodeItem(item, 2, out);
  ASSERT_EQ(out.size(), 2u);
  // Count reports the 4 samples that both channels really have, while each output vector is 5
  // long.
  EXPECT_EQ(r.Count, 4u);
  Samples ch0 = AdpcmDecodeBlock(Cat(Header(0, 0), {0x70, 0x07, 0x77}));
  // Three bytes decode to 6 samples, one more than the channel is due, so the last is cut off.
  ch0.resize(5);
  Samples ch1 = AdpcmDecodeBlock(Cat(Header(0, 0), {0x70, 0x07}));
  // Two bytes decode to 4 samples; 32767 marks the missing fifth.
  ch1.push_back(32767);
  EXPECT_EQ(out[0], ch0);
  EXPECT_EQ(out[1], ch1);
}

// A bad step index costs only its own channel. Channel 0 still decodes to 10 + 11 = 21 and 23, and
// channel 1 gets zeros of the same length.
TEST(AdpcmItem, InvalidHeaderOnOneChannel) {
  Bytes item = Cat(Header(10, 0), Header(10, 89));
  for (std::uint8_t v : {0x70, 0x70}) item.push_back(v);
  std::vector<Samples> out;
  const auto r = AdpcmDecodeItem(item, 2, out);
  EXPECT_EQ(r.InvalidChannels, std::vector<int>{1});
  EXPECT_EQ(out[0], (Samples{21, 23}));
  EXPECT_EQ(out[1], (Samples{0, 0}));
}

TEST(AdpcmItem, EncodeItemRoundTripTwelveLeadLayout) {
  // Eight stored channels as a 12-lead recording with dropped limb leads writes them.
  constexpr int cChannels = 8;
  // The block header with its record id takes 9 bytes and the item header 7, leaving 10224. Minus
  // 8 * 4 header bytes that is 1274 bytes per channel, or 2548 samples.
  const std::size_t n = AdpcmSamplesFittingIn(10240 - 9 - 7, cChannels);
  ASSERT_EQ(n, 2548u);
  ASSERT_LE(AdpcmItemSize(n, cChannels), 10240u - 9 - 7);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> d(-300, 300);
  std::vector<Samples> x(cChannels);
  for (int c = 0; c < cChannels; ++c) {
    int v = c * 1000 - 4000;
    for (std::size_t i = 0; i < n; ++i) x[c].push_back(static_cast<std::int16_t>(v += d(rng)));
  }
  std::vector<TAdpcmEncoder> enc;
  // Starting each predictor at its channel's first sample spares the encoder a climb from 0 to the
  // channel's level.
  for (int c = 0; c < cChannels; ++c) enc.emplace_back(x[c][0], 0);
  std::vector<std::span<const std::int16_t>> spans(x.begin(), x.end());
  std::vector<Samples> rec;
  // The second round starts from the state the first one left in the encoders, so its headers must
  // carry that state.
  for (int round = 0; round < 2; ++round) {
    const Bytes item = AdpcmEncodeItem(enc, spans, &rec);
    EXPECT_EQ(item.size(), AdpcmItemSize(n, cChannels));
    std::vector<Samples> out;
    const auto r = AdpcmDecodeItem(item, cChannels, out);
    EXPECT_EQ(r.Count, n);
    EXPECT_EQ(out, rec);
  }
}

}  // namespace
}  // namespace vl
