// The table kinds: direct 16-bit frames, ECG with its reconstruction methods, electrode quality,
// buttons and beats.

#include <algorithm>
#include <exception>
#include <limits>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "recordings/formats/AdpcmDecoder.h"
#include "recordings/formats/FormatRules.h"
#include "recordings/formats/SignalTable.h"

namespace vl {

namespace {

constexpr std::int16_t cStoredZeroMark = 32766;  // a direct frame's stand-in for 0

// Saturates instead of wrapping, because a sum or difference of two 16-bit leads can leave the
// 16-bit range: 20000 - (-20000) = 40000 is stored as 32767, not as a negative value.
std::int16_t Clamp16(std::int32_t aValue) {
  return static_cast<std::int16_t>(std::clamp(aValue, -32768, 32767));
}

// Event times are summed in 64 bits and only then narrowed here, so a stored offset that carries
// the sum past the 32-bit range ends at the limit and does not flip sign.
std::int32_t ClampTime(std::int64_t aTime) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(aTime, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::string ShortItemText(std::int64_t aHave, std::int64_t aWant) {
  return "item holds " + std::to_string(aHave) + " of " + std::to_string(aWant) +
         " time counts; the rest reads as missing";
}

}  // namespace

// ---- TSignalTableD ----

std::int32_t TSignalTableD::GetTimeLength(const TCuePoint& aCuePoint) {
  return TSignalTable<std::int16_t>::GetTimeLength(aCuePoint);
}

// Reads interleaved frames and splits them into one vector per stored channel, without the frames
// before the block's data offset. On failure it has already called FailLoad, so callers just
// return. With 8 channels of 2 bytes a frame is 16 bytes; at offset 10 and length 100 it asks for
// 110 frames. If only 1000 bytes arrive, that is 62 whole frames (the half frame is dropped), and
// 52 remain per channel.
bool TSignalTableD::ReadFrames(TBlock& aBlock, std::vector<std::vector<std::int16_t>>& aStored,
                               int aBytesPerValue) {
  // This is the number of channels in a stored frame. It can differ from ChannelCount(), which
  // LoadBlock uses to size the offered list.
  const std::int32_t stride = FrameChannels();
  if (stride <= 0) {
    FailLoad(aBlock, "no channels");
    return false;
  }
  const std::int64_t frameBytes = std::int64_t{stride} * aBytesPerValue;
  const std::int64_t offset = aBlock.DataOffset();
  const std::int64_t want = offset + aBlock.TimeLength();
  std::int32_t dataSize = 0;
  std::string error;
  if (!ReadItem(aBlock, want * frameBytes, fReadBuffer, dataSize, error)) {
    FailLoad(aBlock, error);
    return false;
  }
  const std::int64_t frames = static_cast<std::int64_t>(fReadBuffer.size()) / frameBytes;
  // An item that ends before the data offset gives 0 rather than a negative count, which would
  // turn into a huge size in the resize below.
  const std::int64_t n = std::max<std::int64_t>(frames - offset, 0);
  aStored.resize(static_cast<std::size_t>(stride));
  const std::uint8_t* frame = n > 0 ? fReadBuffer.data() + offset * frameBytes : nullptr;
  for (std::int32_t c = 0; c < stride; ++c) {
    auto& channel = aStored[static_cast<std::size_t>(c)];
    channel.resize(static_cast<std::size_t>(n));
    if (n == 0) continue;
    std::int16_t* out = channel.data();
    const std::uint8_t* p = frame + std::int64_t{c} * aBytesPerValue;
    // Two-byte values are signed little-endian; any other width takes one unsigned byte per value,
    // so 200 stays 200 and does not become -56.
    if (aBytesPerValue == 2)
      for (std::int64_t j = 0; j < n; ++j, p += frameBytes) out[j] = GetLE<std::int16_t>(p);
    else
      for (std::int64_t j = 0; j < n; ++j, p += frameBytes) out[j] = static_cast<std::int16_t>(*p);
  }
  if (frames < want) DebugBlock(aBlock, ShortItemText(frames - offset, want - offset));
  return true;
}

void TSignalTableD::LoadBlock(TBlock& aSignalBlock) {
  if (!BeginLoad(aSignalBlock)) return;
  std::vector<std::vector<std::int16_t>> stored;
  if (!ReadFrames(aSignalBlock, stored, 2)) return;
  auto& out = aSignalBlock.ChannelList();
  // Offered channels that have no stored counterpart stay empty here and go to FinishLoad that
  // way.
  out.assign(static_cast<std::size_t>(std::max(ChannelCount(), 0)), {});
  for (std::size_t c = 0; c < out.size() && c < stored.size(); ++c) {
    // Turns the mark back into a real zero before the samples reach the block: 5, 32766, -3
    // becomes 5, 0, -3.
    for (auto& v : stored[c])
      if (v == cStoredZeroMark) v = 0;
    out[c] = std::move(stored[c]);
  }
  FinishLoad(aSignalBlock, OutOfSignal());
}

// Fills a caller's array through the pointer overload, using the member fArray as scratch space,
// so calls on one table share that buffer. An exception derived from std::exception does not reach
// the caller from the read: the result is then aTimeLength samples of OutOfSignal(), as if the
// whole range were missing. A negative count from the inner call gives an empty array.
std::int32_t TSignalTableD::GetChannelBuf(TIntegerArray& aBuffer, std::int32_t aChannel,
                                          std::int32_t aStartTimeCount, std::int32_t aTimeLength) {
  aBuffer.clear();
  if (aTimeLength <= 0) return 0;
  try {
    fArray.resize(static_cast<std::size_t>(aTimeLength));
    const std::int32_t n = GetChannelBuf(aChannel, aStartTimeCount, aTimeLength, fArray.data(), aTimeLength);
    aBuffer.assign(fArray.begin(), fArray.begin() + std::max(n, 0));
    return static_cast<std::int32_t>(aBuffer.size());
  } catch (const std::exception& e) {
    DebugMsg(std::string("GetChannelBuf Exception ") + e.what());
    aBuffer.assign(static_cast<std::size_t>(aTimeLength), OutOfSignal());
    return aTimeLength;
  }
}

// ---- rebuilt limb leads ----

std::int16_t RebuildLimbLead(int aOfferedChannel, std::int16_t aS0, std::int16_t aS1) {
  const std::int32_t s0 = aS0;
  const std::int32_t s1 = aS1;
  if (aOfferedChannel == 0) return aS0;
  if (aOfferedChannel == 1) return aS1;
  // The derived leads need both inputs, so one missing input makes the result missing. Channels 0
  // and 1 returned above, so each of them keeps its own value even when the other is missing.
  if (s0 == cMissingSample || s1 == cMissingSample) return static_cast<std::int16_t>(cMissingSample);
  // With s0 = 100 and s1 = 250 the cases give 150, -175, -25 and 200. Integer division drops the
  // half toward zero, so s1 = 251 still gives -175 for channel 3.
  switch (aOfferedChannel) {
    case 2: return Clamp16(s1 - s0);
    case 3: return Clamp16(-(s0 + s1) / 2);
    case 4: return Clamp16((2 * s0 - s1) / 2);
    case 5: return Clamp16((2 * s1 - s0) / 2);
    default: return static_cast<std::int16_t>(cMissingSample);
  }
}

// ---- TEcgSignalTable ----

std::int32_t TEcgSignalTable::GetTimeLength(const TCuePoint& aCuePoint) {
  // The method matters because the same number of bytes holds a different number of time counts
  // when the samples are packed two to a byte behind channel headers.
  return ItemTimeLength(cDataIdEcg, aCuePoint.DataSize, FrameChannels(), ReconstructionMethodOf(fReconstructionMethod));
}

// Both conditions are needed: the storage method must leave the limb leads out, and the lead
// system must be monopolar. In the other cases the stored channels are offered one to one.
bool TEcgSignalTable::RebuildsLimbLeads() const {
  return DropsLimbLeads(ReconstructionMethodOf(fReconstructionMethod)) && fLeadSystem == TEcgLeadSystem::esMonopolar;
}

// Decodes a packed item into one vector per stored channel. Decoding has to begin at the item's
// start, because each ADPCM sample builds on the one before it; the samples ahead of the data
// offset are therefore decoded too and cut off at the end.
bool TEcgSignalTable::DecodeAdpcm(TBlock& aBlock, std::vector<std::vector<std::int16_t>>& aStored) {
  const std::int32_t c = FrameChannels();
  if (c <= 0) {
    FailLoad(aBlock, "no channels");
    return false;
  }
  const std::int64_t offset = aBlock.DataOffset();
  const std::int64_t want = offset + aBlock.TimeLength();
  // One byte holds two samples, so an odd count is rounded up: 101 samples take 51 data bytes per
  // channel, on top of that channel's header.
  const std::int64_t maxBytes = std::int64_t{c} * static_cast<std::int64_t>(cAdpcmHeaderSize) + std::int64_t{c} * ((want + 1) / 2);
  std::int32_t dataSize = 0;
  std::string error;
  if (!ReadItem(aBlock, maxBytes, fReadBuffer, dataSize, error)) {
    FailLoad(aBlock, error);
    return false;
  }
  // Without a complete set of headers no channel has a starting state, and the count below would
  // be computed from a negative number of data bytes.
  if (fReadBuffer.size() < cAdpcmHeaderSize * static_cast<std::size_t>(c)) {
    FailLoad(aBlock, "item too short for its ADPCM channel headers");
    return false;
  }
  // Every channel gets `count` samples; the ones the item cannot supply come out missing.
  const std::int64_t count = std::min<std::int64_t>(
      want, 2 * ((static_cast<std::int64_t>(fReadBuffer.size()) - std::int64_t{c} * 4 + c - 1) / c));
  aStored.assign(static_cast<std::size_t>(c), std::vector<std::int16_t>(static_cast<std::size_t>(std::max<std::int64_t>(count, 0))));
  std::vector<std::int16_t*> out;
  // The raw pointers stay valid only while the channel vectors keep their size, so nothing may
  // resize aStored until the decoder has returned.
  for (auto& ch : aStored) out.push_back(ch.data());
  const auto r = AdpcmDecodeItemInto(fReadBuffer, c, out.data(), static_cast<std::size_t>(std::max<std::int64_t>(count, 0)),
                                     OutOfSignal());
  // A bad header spoils only its own channel. That one is overwritten as missing from end to end,
  // and the others keep their decoded samples.
  for (int bad : r.InvalidChannels) {
    auto& ch = aStored[static_cast<std::size_t>(bad)];
    std::fill(ch.begin(), ch.end(), OutOfSignal());
    DebugBlock(aBlock, "ADPCM step index of channel " + std::to_string(bad) + " out of range; channel reads as missing");
  }
  if (static_cast<std::int64_t>(r.Count) < want)
    DebugBlock(aBlock, ShortItemText(static_cast<std::int64_t>(r.Count) - offset, want - offset));
  // The min keeps the erase inside the vector when fewer samples were decoded than the offset
  // skips; the channel is then left empty.
  if (offset > 0)
    for (auto& ch : aStored) ch.erase(ch.begin(), ch.begin() + std::min<std::int64_t>(offset, static_cast<std::int64_t>(ch.size())));
  return true;
}

// Works in two stages: fetch the stored channels by the method's own reader, then map them to the
// offered channels, rebuilding the limb leads if they were not stored.
void TEcgSignalTable::LoadBlock(TBlock& aSignalBlock) {
  if (!BeginLoad(aSignalBlock)) return;
  std::vector<std::vector<std::int16_t>> stored;
  if (ReconstructionMethodOf(fReconstructionMethod) == TReconstructionMethod::rmIiiAvDropAdpcm) {
    if (!DecodeAdpcm(aSignalBlock, stored)) return;
  } else {
    if (!ReadFrames(aSignalBlock, stored, 2)) return;
    // Only frames stored directly mark a zero as 32766 (an unknown method byte keeps the value).
    if (fReconstructionMethod == static_cast<std::int32_t>(TReconstructionMethod::rmDirect))
      for (auto& ch : stored)
        for (auto& v : ch)
          if (v == cStoredZeroMark) v = 0;
  }

  auto& out = aSignalBlock.ChannelList();
  const auto channels = static_cast<std::size_t>(std::max(ChannelCount(), 0));
  out.assign(channels, {});
  if (!RebuildsLimbLeads()) {
    for (std::size_t c = 0; c < channels && c < stored.size(); ++c) out[c] = std::move(stored[c]);
    FinishLoad(aSignalBlock, OutOfSignal());
    return;
  }

  // Stored I, II, V1..V6 -> offered I, II, III, aVR, aVL, aVF, V1..V6.
  const std::size_t n = stored.empty() ? 0 : stored[0].size();
  // Stands in for the second input if only one channel was stored, so that every rebuilt lead
  // reads as missing instead of indexing past the list.
  const std::vector<std::int16_t> missing(n, OutOfSignal());
  const std::vector<std::int16_t>& s0 = stored.size() > 0 ? stored[0] : missing;
  const std::vector<std::int16_t>& s1 = stored.size() > 1 ? stored[1] : missing;
  for (std::size_t c = 0; c < channels; ++c) {
    auto& dst = out[c];
    if (c < 2) {
      // These two are copied, not moved: s0 and s1 refer to the stored vectors, and channels 2 to
      // 5 still have to read them.
      dst = c == 0 ? s0 : s1;
    } else if (c < 6) {
      dst.resize(n);
      for (std::size_t j = 0; j < n; ++j) dst[j] = RebuildLimbLead(static_cast<int>(c), s0[j], s1[j]);
    } else if (c - 4 < stored.size()) {
      dst = std::move(stored[c - 4]);
    }
  }
  FinishLoad(aSignalBlock, OutOfSignal());
}

// ---- TElQualitySignalTable ----

std::int32_t TElQualitySignalTable::GetTimeLength(const TCuePoint& aCuePoint) {
  return ItemTimeLength(cDataIdElQuality, aCuePoint.DataSize, FrameChannels(), TReconstructionMethod::rmDirect);
}

// Values are single bytes, at most 255, so the 32766 zero mark cannot occur and no replacement
// step is needed.
void TElQualitySignalTable::LoadBlock(TBlock& aSignalBlock) {
  if (!BeginLoad(aSignalBlock)) return;
  std::vector<std::vector<std::int16_t>> stored;
  if (!ReadFrames(aSignalBlock, stored, 1)) return;
  auto& out = aSignalBlock.ChannelList();
  out.assign(static_cast<std::size_t>(std::max(ChannelCount(), 0)), {});
  for (std::size_t c = 0; c < out.size() && c < stored.size(); ++c) out[c] = std::move(stored[c]);
  FinishLoad(aSignalBlock, OutOfSignal());
}

// ---- TButtonTable ----

std::int32_t TButtonTable::GetTimeLength(const TCuePoint& aCuePoint) {
  return ItemTimeLength(cDataIdButton, aCuePoint.DataSize, 0, TReconstructionMethod::rmDirect);
}

void TButtonTable::LoadBlock(TBlock& aSignalBlock) {
  // Each event holds one 2-byte time per channel. A negative result ends the load here; otherwise
  // the loops below rely on the buffer holding count * channels * 2 bytes.
  const std::int32_t count = ReadEventItem(aSignalBlock, cMaxItemSize, 2, "button");
  if (count < 0) return;
  const std::int32_t c = ChannelCount();
  auto& out = aSignalBlock.ChannelList();
  out.resize(static_cast<std::size_t>(c));
  for (auto& events : out) events.resize(static_cast<std::size_t>(count));
  const std::int64_t base = aSignalBlock.ItemTimeCount();
  // Stored times are unsigned offsets from the item's start and become absolute by adding base.
  // With 2 channels, event 3 of channel 1 lies at byte (3 * 2 + 1) * 2 = 14.
  for (std::int32_t j = 0; j < count; ++j)
    for (std::int32_t ch = 0; ch < c; ++ch)
      out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(j)] = ClampTime(
          base + GetLE<std::uint16_t>(fReadBuffer.data() + (static_cast<std::size_t>(j) * c + ch) * 2));
  aSignalBlock.SetCount(count);
  FinishLoad(aSignalBlock, 0);
}

std::int32_t TButtonTable::GetChannelBuf(std::int32_t aChannel, std::int32_t aStartTimeCount, std::int32_t aTimeLength,
                                         std::int32_t* aBuffer, std::int32_t aBufferLength) {
  // The range must be loaded first, since ReadEvents is then asked for the same range.
  LoadEventRange(aStartTimeCount, aTimeLength);
  return ReadEvents(aChannel, aStartTimeCount, aTimeLength, aBuffer, aBufferLength);
}

// ---- TBeatTable ----

std::int32_t TBeatTable::GetTimeLength(const TCuePoint& aCuePoint) {
  return TSignalTable<TBeat>::GetTimeLength(aCuePoint);
}

void TBeatTable::LoadBlock(TBlock& aSignalBlock) {
  const std::int32_t count = ReadEventItem(aSignalBlock, cMaxItemSize, 6, "beat");
  if (count < 0) return;
  const std::int32_t c = ChannelCount();
  auto& out = aSignalBlock.ChannelList();
  out.resize(static_cast<std::size_t>(c));
  for (auto& beats : out) beats.resize(static_cast<std::size_t>(count));
  const std::int64_t base = aSignalBlock.ItemTimeCount();
  for (std::int32_t j = 0; j < count; ++j) {
    for (std::int32_t ch = 0; ch < c; ++ch) {
      // A record is 6 bytes: a 4-byte time, then a 2-byte value. With 3 channels, beat 2 of
      // channel 1 starts at byte (2 * 3 + 1) * 6 = 42, and its value is at 46.
      const std::uint8_t* p = fReadBuffer.data() + (static_cast<std::size_t>(j) * c + ch) * 6;
      // Unlike the button times, this offset is signed, so a beat can lie before the item's start.
      const std::int64_t time = base + GetLE<std::int32_t>(p);
      out[static_cast<std::size_t>(ch)][static_cast<std::size_t>(j)] =
          TBeat::Create(ClampTime(time), GetLE<std::uint16_t>(p + 4));
    }
  }
  aSignalBlock.SetCount(count);
  FinishLoad(aSignalBlock, TBeat{});
}

std::int32_t TBeatTable::GetChannelBuf(std::int32_t aChannel, std::int32_t aStartTimeCount, std::int32_t aTimeLength,
                                       TBeat* aBuffer, std::int32_t aBufferLength) {
  // Same order as for buttons: load the range, then copy from it.
  LoadEventRange(aStartTimeCount, aTimeLength);
  return ReadEvents(aChannel, aStartTimeCount, aTimeLength, aBuffer, aBufferLength);
}

}  // namespace vl
