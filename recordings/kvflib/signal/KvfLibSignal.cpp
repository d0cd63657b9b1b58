/*
 * Opens a recording through the function table, checks and caches its header and conclusion, and
 * then serves signals and beats by copying them out of fixed staging buffers. Samples, battery
 * values and electrode quality share one paging loop, while buttons and beats have their own
 * because their answers don't map one to one onto the time axis. Times and ends are computed in 64
 * bits and narrowed just before a library call. The setters update the cached copy first and then
 * pass it to the library.
 */
#include "recordings/kvflib/signal/KvfLibSignal.h"

#include <algorithm>
#include <array>
#include <limits>

#include "foundation/TextCodec.h"

namespace vl {

namespace {

constexpr std::int64_t cInt32Max = std::numeric_limits<std::int32_t>::max();

std::int32_t ClampToInt32(std::int64_t aValue) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(aValue, std::numeric_limits<std::int32_t>::min(), cInt32Max));
}

}  // namespace

// The buffers are allocated before the file is opened, so running out of memory there leaves no
// handle behind.
TKvfLibSignal::TKvfLibSignal(TKvfLibApi& aLib, const std::u16string& aFileName)
    : fLib(aLib),
      fBuff(cSampleCapacity),
      fButtonBuff(cSampleCapacity),
      fBeatBuff(cBeatCapacity) {
  // The library takes a NUL-terminated name; u16string::c_str() provides one.
  fKvfFileHandle = fLib.OpenKvfFile(aFileName.c_str());
  if (fKvfFileHandle == 0)
    throw EKvfLibError("Cannot open recording \"" + Utf16ToUtf8(aFileName) + "\"");

  // The result code is not looked at: the buffer starts zeroed, and the check of the decoded
  // fields below decides whether the header is usable.
  std::array<std::uint8_t, cFileInfoRecSize> bytes{};
  fLib.GetFileInfo(fKvfFileHandle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  const TFileInfoRec rec = TFileInfoRec::FromBytes(bytes.data());
  // A reader with no sampling rate would divide by zero in every time conversion downstream.
  if (rec.rEcgMeasFreq <= 0 || rec.rEcgChannelCount < 0 || rec.rEcgLength < 0) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // closed here.
    fLib.CloseKvfFile(fKvfFileHandle);
    throw EKvfLibError("Recording \"" + Utf16ToUtf8(aFileName) + "\" has no valid header");
  }

  // The first call passes no buffer and just asks for the size in bytes; the second fetches the
  // text. The second answer is clamped to 0..needed so that the decoding stays inside the buffer,
  // and halved because a UTF-16 unit takes two bytes: 7 bytes give 3 units. A size of zero or less
  // leaves the conclusion empty.
  const std::int32_t needed = fLib.GetConclusion(fKvfFileHandle, nullptr, 0);
  if (needed > 0) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(needed));
    const std::int32_t got = std::clamp(fLib.GetConclusion(fKvfFileHandle, buffer.data(), needed), 0, needed);
    fConclusion = ReadUtf16Field(buffer.data(), static_cast<std::size_t>(got) / 2, /*aBigEndian=*/false);
  }

  fInfo = std::make_unique<TFileInfo>(rec);
}

TKvfLibSignal::~TKvfLibSignal() { fLib.CloseKvfFile(fKvfFileHandle); }

void TKvfLibSignal::SetConclusion(const std::u16string& aValue) {
  // The library takes the length in bytes as a 32-bit number. The longest text let through,
  // 1,073,741,823 units, makes 2,147,483,646 bytes, which still fits. Checking first keeps the old
  // conclusion when the new one is refused.
  if (aValue.size() > static_cast<std::size_t>(cInt32Max / 2))
    throw EKvfLibError("Conclusion too long");
  fConclusion = aValue;
  fLib.SetConclusion(fKvfFileHandle, fConclusion.c_str(), static_cast<std::int32_t>(2 * fConclusion.size()));
}

void TKvfLibSignal::SetFlip(bool aValue) {
  fInfo->SetFlip(aValue);
  // The whole record is sent, not just the flip bytes, so it carries the other header fields as
  // cached in fInfo.
  const auto bytes = fInfo->FileInfoRec().ToBytes();
  fLib.SetFileInfo(fKvfFileHandle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t TKvfLibSignal::EcgChannelCount() const { return fInfo->FileInfoRec().rEcgChannelCount; }
std::int32_t TKvfLibSignal::EcgStartTime() const { return 0; }
std::int32_t TKvfLibSignal::EcgLength() const { return fInfo->FileInfoRec().rEcgLength; }
float TKvfLibSignal::OneMillivoltValue() const { return fInfo->FileInfoRec().rOneMillivoltValue; }
std::int32_t TKvfLibSignal::EcgMeasFreq() const { return fInfo->FileInfoRec().rEcgMeasFreq; }
TEcgLeadSystem TKvfLibSignal::EcgLeadSystem() const {
  return static_cast<TEcgLeadSystem>(fInfo->FileInfoRec().rEcgLeadSystem & 0xFF);
}
bool TKvfLibSignal::RespEnable() const { return false; }
bool TKvfLibSignal::Flip() const { return fInfo->Flip(); }

// aRead must fill the same buffer that is passed as aBuffer and return the number of values
// written. If the capacity were 1000, a request for 2500 would be asked as 1000, 1000 and 500; an
// answer of 400 to the second would end the loop with 1400 values.
template <typename TSample, typename TRead>
TIntegerArray TKvfLibSignal::ReadPortions(std::int32_t aTimeCount, std::int32_t aTimeLength, TSample* aBuffer,
                                          TRead aRead) {
  TIntegerArray result;
  if (aTimeLength <= 0) return result;
  // Reserves one portion at most, so a huge requested length costs no memory before data arrives.
  result.reserve(static_cast<std::size_t>(std::min(aTimeLength, cSampleCapacity)));
  std::int64_t from = aTimeCount;
  std::int64_t remaining = aTimeLength;
  while (remaining > 0 && from <= cInt32Max) {
    const auto portion = static_cast<std::int32_t>(std::min<std::int64_t>(remaining, cSampleCapacity));
    // More than asked for would be a library fault; never read past what it was allowed to write.
    const std::int32_t n = std::min(aRead(static_cast<std::int32_t>(from), portion), portion);
    if (n <= 0) break;
    result.insert(result.end(), aBuffer, aBuffer + n);
    from += n;
    remaining -= n;
    if (n < portion) break;
  }
  return result;
}

TIntegerArray TKvfLibSignal::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                              std::int32_t aTimeLength) {
  return ReadPortions(aTimeCount, aTimeLength, fBuff.data(), [&](std::int32_t aFrom, std::int32_t aLen) {
    return fLib.GetChannelBuf(fKvfFileHandle, aChannelIndex, aFrom, aLen, fBuff.data(), cSampleCapacity);
  });
}

TIntegerArray TKvfLibSignal::GetRespChannelBuf(std::int32_t, std::int32_t) { return {}; }

TIntegerArray TKvfLibSignal::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return ReadPortions(aTimeCount, aTimeLength, fBuff.data(), [&](std::int32_t aFrom, std::int32_t aLen) {
    return fLib.GetBatteryBuf(fKvfFileHandle, aFrom, aLen, fBuff.data(), cSampleCapacity);
  });
}

TIntegerArray TKvfLibSignal::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  // Button data are events, not samples: a portion of the time axis normally yields far fewer
  // values than it has time counts, so a short answer is no end here. Every portion of the
  // range is asked in turn.
  TIntegerArray result;
  // A negative length counts as zero and gives an empty result.
  const std::int64_t end = static_cast<std::int64_t>(aTimeCount) + std::max(aTimeLength, 0);
  for (std::int64_t from = aTimeCount; from < end && from <= cInt32Max;) {
    const auto portion = static_cast<std::int32_t>(std::min<std::int64_t>(end - from, cSampleCapacity));
    const std::int32_t n = std::min(
        fLib.GetButtonBuf(fKvfFileHandle, static_cast<std::int32_t>(from), portion, fButtonBuff.data(), cSampleCapacity),
        cSampleCapacity);
    if (n > 0) result.insert(result.end(), fButtonBuff.data(), fButtonBuff.data() + n);
    // Advances by the time asked for, not by the number of events, so an empty or failed portion
    // does not hide later ones.
    from += portion;
  }
  return result;
}

TIntegerArray TKvfLibSignal::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                    std::int32_t aTimeLength) {
  return ReadPortions(aTimeCount, aTimeLength, fBuff.data(), [&](std::int32_t aFrom, std::int32_t aLen) {
    return fLib.GetGetElQualityBuf(fKvfFileHandle, aChannelIndex, aFrom, aLen, fBuff.data(), cSampleCapacity);
  });
}

// Pages through the beats by time. With a capacity of 4, a full page at 10, 20, 30, 30 makes the
// next one start at 30; if that returns 30, 30, 30, 40, the first two are skipped as already taken
// and 30 and 40 are added.
TBeatArray TKvfLibSignal::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  TBeatArray result;
  const std::int64_t end = static_cast<std::int64_t>(aTimeCount) + aTimeLength;
  std::int64_t from = aTimeCount;
  while (end - from > 0) {
    const std::int32_t n = std::min(
        fLib.GetBeatBuf(fKvfFileHandle, static_cast<std::int32_t>(from), ClampToInt32(end - from),
                        fBeatBuff.data(), cBeatCapacity),
        cBeatCapacity);
    if (n <= 0) break;
    // A further page starts at the last beat's time, so it repeats the beats of that time that
    // were already taken: skip as many of them as the result already ends with.
    std::size_t already = 0;
    for (auto it = result.rbegin(); it != result.rend() && it->Time == from; ++it) ++already;
    std::size_t appended = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      const TKvfBeat& b = fBeatBuff[static_cast<std::size_t>(i)];
      if (b.Time < from) continue;
      if (b.Time == from && already > 0) {
        --already;
        continue;
      }
      result.push_back(TBeat::Create(b.Time, b.Hr));
      ++appended;
    }
    // A page that is not full means the range holds no further beats.
    if (n < cBeatCapacity) break;
    if (appended == 0) break;  // the library made no progress; stop rather than loop
    // Restarts at the last beat's time rather than one past it, since the page may have been cut
    // between beats of equal time. This relies on the library returning beats in time order.
    from = fBeatBuff[static_cast<std::size_t>(n) - 1].Time;
  }
  return result;
}

}  // namespace vl
