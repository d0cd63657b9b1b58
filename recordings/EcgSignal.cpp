/*
 * Supplies the shared parts of the abstract recording: empty default buffers for channels a reader
 * does not provide, per-lead contact flags, and conversions between codes, millivolts,
 * milliseconds and sample counts. Flags and conversions read the virtual getters, so results
 * follow the concrete recording's rate, scale and cable.
 */
#include "recordings/EcgSignal.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recordings/ElectrodeMap.h"

namespace vl {

namespace {

// Nearest integer, halves to even (the default rounding mode), saturated to the 32-bit range so
// that an absurd header value cannot overflow.
std::int32_t RoundToInt32(long double aValue) {
  // NaN fails both range comparisons below and would reach the cast, so it is answered first.
  if (std::isnan(aValue)) return 0;
  const long double r = std::nearbyintl(aValue);
  if (r >= static_cast<long double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (r <= static_cast<long double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

}  // namespace

TIntegerArray TEcgSignal::GetEcgChannelBuf(std::int32_t, std::int32_t, std::int32_t) { return {}; }
TIntegerArray TEcgSignal::GetRespChannelBuf(std::int32_t, std::int32_t) { return {}; }
TIntegerArray TEcgSignal::GetBatteryChannelBuf(std::int32_t, std::int32_t) { return {}; }
TIntegerArray TEcgSignal::GetButtonChannelBuf(std::int32_t, std::int32_t) { return {}; }
TBeatArray TEcgSignal::GetBeatChannelBuf(std::int32_t, std::int32_t) { return {}; }
TIntegerArray TEcgSignal::GetElQualityChannelBuf(std::int32_t, std::int32_t, std::int32_t) { return {}; }

TBooleanArray TEcgSignal::GetElQualityChannelBufByEcgChannel(std::int32_t aChannelIndex,
                                                             std::int32_t aTimeCount,
                                                             std::int32_t aTimeLength) {
  if (aTimeLength <= 0) return {};
  TBooleanArray result(static_cast<std::size_t>(aTimeLength), false);
  // Flags accumulate over the lead's electrodes: one positive, non-missing quality value is enough
  // to set a sample. Samples beyond a shorter quality array keep what they had, false at first.
  for (const std::int32_t q : ElQualityChannelsOfEcgChannel(EcgLeadSystem(), CableCode(), aChannelIndex)) {
    const TIntegerArray quality = GetElQualityChannelBuf(q, aTimeCount, aTimeLength);
    const std::size_t n = std::min(quality.size(), result.size());
    for (std::size_t j = 0; j < n; ++j)
      if (quality[j] > 0 && quality[j] != cMissingSample) result[j] = true;
  }
  return result;
}

float TEcgSignal::ConvertCodeTo_mV(std::int32_t, std::int32_t aValue) const {
  // The channel is ignored, since one scale serves the whole recording: at 200 units per
  // millivolt, code 100 gives 0.5.
  return static_cast<float>(static_cast<long double>(aValue) / OneMillivoltValue());
}

std::int32_t TEcgSignal::Convert_msToTimeCount(std::int32_t aValue) const {
  const std::int32_t freq = EcgMeasFreq();
  if (freq <= 0) return 0;
  // At 250 Hz, 7 ms is 1.75 counts and becomes 2; converting 2 back gives 8 ms, so a round trip
  // need not restore the input.
  return RoundToInt32(static_cast<long double>(freq) * (static_cast<long double>(aValue) / 1000.0L));
}

std::int32_t TEcgSignal::ConvertTimeCountToMS(std::int32_t aTimeCount) const {
  const std::int32_t freq = EcgMeasFreq();
  if (freq <= 0) return 0;
  return RoundToInt32(static_cast<long double>(aTimeCount) / static_cast<long double>(freq) * 1000.0L);
}

}  // namespace vl
