/*
 * Serves ECG samples from arrays held in memory, cutting a requested range down to what the
 * channel holds. The constructor takes the arrays over and records the longest as the recording's
 * length.
 */
#include "recordings/EcgSignalMemory.h"

#include <algorithm>

namespace vl {

TEcgSignalMemory::TEcgSignalMemory(std::vector<TIntegerArray> aChannels, std::int32_t aMeasFreq,
                                   float aOneMillivoltValue)
    : fChannels(std::move(aChannels)), fMeasFreq(aMeasFreq), fOneMillivoltValue(aOneMillivoltValue) {
  for (const auto& c : fChannels) fLength = std::max(fLength, static_cast<std::int32_t>(c.size()));
}

TIntegerArray TEcgSignalMemory::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                 std::int32_t aTimeLength) {
  if (aChannelIndex < 0 || aChannelIndex >= EcgChannelCount() || aTimeCount < 0 || aTimeLength <= 0) return {};
  const TIntegerArray& c = fChannels[static_cast<std::size_t>(aChannelIndex)];
  if (static_cast<std::size_t>(aTimeCount) >= c.size()) return {};
  // The start is already known to lie inside the channel, so the subtraction cannot wrap. With
  // 1000 samples, start 900 and length 200 return 100.
  const std::size_t n = std::min(c.size() - static_cast<std::size_t>(aTimeCount), static_cast<std::size_t>(aTimeLength));
  return TIntegerArray(c.begin() + aTimeCount, c.begin() + aTimeCount + static_cast<std::ptrdiff_t>(n));
}

}  // namespace vl
