/*
 * Turns raw numbers from a recording into values that readers can act on. Channel counts pass
 * through the reconstruction method and the lead system, item sizes become time counts, and item
 * or cue times are held against a ceiling computed from the file size. UsableOnceGrown rests on
 * UsableCue, that on PlausibleItemTime and that on TimeCountBound, so changing the ceiling changes
 * which cues are accepted. The functions keep no state and need no order of calls.
 */
#include "recordings/formats/FormatRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recordings/formats/AdpcmDecoder.h"

namespace vl {

namespace {
constexpr std::int64_t cTimeCountsPerByte = 64;
// No item of a data block is larger.
constexpr std::int32_t cLargestItem = 10239;
// Added after the multiplication, so even a file size of 0 still allows 1048576 time counts.
constexpr std::int64_t cTimeCountMargin = std::int64_t{1} << 20;
}  // namespace

std::int32_t ButtonTimeMs(std::int64_t aTimeCount, std::int32_t aRate) {
  if (aRate <= 0) return 0;
  // In the default rounding mode halves go to the even neighbour: at a rate of 400, one count is
  // 2.5 ms and gives 2, three counts are 7.5 ms and give 8.
  const double ms = std::nearbyint(static_cast<double>(aTimeCount) * 1000.0 / aRate);
  return static_cast<std::int32_t>(
      std::clamp<double>(ms, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t TimeCountBound(std::int64_t aFileSize) {
  // Clamping the size first keeps the product within 64 bits; the ceiling levels off at 2^31 - 2,
  // from about 33.5 million bytes on.
  const std::int64_t size = std::clamp<std::int64_t>(aFileSize, 0, std::numeric_limits<std::int32_t>::max());
  return std::min<std::int64_t>(size * cTimeCountsPerByte + cTimeCountMargin,
                                std::int64_t{std::numeric_limits<std::int32_t>::max()} - 1);
}

TReconstructionMethod ReconstructionMethodOf(std::int32_t aStored) {
  switch (aStored) {
    case 1: return TReconstructionMethod::rmIiiAvDrop;
    case 2: return TReconstructionMethod::rmIiiAvDropAdpcm;
    default: return TReconstructionMethod::rmDirect;
  }
}

bool DropsLimbLeads(TReconstructionMethod aMethod) {
  return aMethod == TReconstructionMethod::rmIiiAvDrop || aMethod == TReconstructionMethod::rmIiiAvDropAdpcm;
}

bool MonopolarLeadSystem(std::int32_t aStored) { return aStored == 2; }

std::int32_t OfferedEcgChannels(std::int32_t aStored, TReconstructionMethod aMethod, bool aMonopolar) {
  return DropsLimbLeads(aMethod) && aMonopolar ? aStored + cDroppedLimbLeads : aStored;
}

std::int32_t StoredEcgChannels(std::int32_t aOffered, TReconstructionMethod aMethod) {
  return std::max(0, DropsLimbLeads(aMethod) ? aOffered - cDroppedLimbLeads : aOffered);
}

float MillivoltRatio(std::uint32_t aNumerator, std::uint32_t aDenominator) {
  return aDenominator == 0 ? 1.0f : static_cast<float>(static_cast<double>(aNumerator) / aDenominator);
}

std::int32_t ItemTimeLength(std::uint8_t aDataId, std::int32_t aDataSize, std::int32_t aChannels,
                            TReconstructionMethod aMethod) {
  if (aDataSize <= 0) return aDataId == cDataIdButton ? 1 : 0;
  switch (aDataId) {
    case cDataIdEcg:
      if (aChannels <= 0) return 0;
      if (aMethod == TReconstructionMethod::rmIiiAvDropAdpcm)
        return aDataSize <= 4 * aChannels
                   ? 0
                   : static_cast<std::int32_t>(AdpcmItemSampleCount(static_cast<std::size_t>(aDataSize), aChannels));
      // An incomplete last frame is not counted: 100 bytes of 8 channels give 6 frames of 16
      // bytes.
      return aDataSize / (2 * aChannels);
    case cDataIdResp:
    case cDataIdBattery: return aDataSize / 2;
    case cDataIdElQuality:
      if (aChannels <= 0 || aDataSize > cLargestItem) return 0;
      return aDataSize / aChannels;
    case cDataIdButton: return aDataSize / 2 + 1;
    default: return 0;
  }
}

bool PlausibleItemTime(std::int64_t aTime, std::int64_t aLength, std::int64_t aFileSize) {
  return aTime >= 0 && aLength >= 0 && aTime + aLength <= TimeCountBound(aFileSize);
}

bool UsableCue(const TCuePoint& aCue, std::int64_t aFileSize) {
  return aCue.CuePosition >= cDataBlockSize + cDataBlockHeaderSize &&
         aCue.CuePosition <= aFileSize - cDataItemHeaderSize &&
         PlausibleItemTime(aCue.CueTime, aCue.CueTimeLength, aFileSize);
}

bool UsableOnceGrown(const TCuePoint& aCue, std::int64_t aFileSize) {
  // The huge size lifts the position limit and takes the time ceiling to its maximum, so a cue
  // that still fails, such as one with a negative time, gives false.
  return !UsableCue(aCue, aFileSize) && UsableCue(aCue, std::numeric_limits<std::int64_t>::max() / 2);
}

}  // namespace vl
