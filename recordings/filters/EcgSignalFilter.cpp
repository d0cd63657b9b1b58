#include "recordings/filters/EcgSignalFilter.h"

#include <algorithm>
#include <limits>

namespace vl {

void TEcgSignalFilter::SetEcgSignal(TEcgSignal* aSignal) {
  fEcgSignal = aSignal;
  fFilters.SetChannelCount(aSignal != nullptr ? aSignal->EcgChannelCount() : 0);
}

std::int32_t TEcgSignalFilter::EcgStartTime() const { return fEcgSignal ? fEcgSignal->EcgStartTime() : 0; }
std::int32_t TEcgSignalFilter::EcgLength() const { return fEcgSignal ? fEcgSignal->EcgLength() : 0; }
float TEcgSignalFilter::OneMillivoltValue() const { return fEcgSignal ? fEcgSignal->OneMillivoltValue() : 1.0f; }
std::int32_t TEcgSignalFilter::EcgMeasFreq() const { return fEcgSignal ? fEcgSignal->EcgMeasFreq() : 1; }
TEcgLeadSystem TEcgSignalFilter::EcgLeadSystem() const {
  return fEcgSignal ? fEcgSignal->EcgLeadSystem() : TEcgLeadSystem::esBipolar;
}
bool TEcgSignalFilter::RespEnable() const { return fEcgSignal ? fEcgSignal->RespEnable() : false; }
bool TEcgSignalFilter::Flip() const { return fEcgSignal ? fEcgSignal->Flip() : false; }
std::int32_t TEcgSignalFilter::CableCode() const { return fEcgSignal ? fEcgSignal->CableCode() : 0; }

TIntegerArray TEcgSignalFilter::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetRespChannelBuf(aTimeCount, aTimeLength) : TIntegerArray{};
}
TIntegerArray TEcgSignalFilter::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetBatteryChannelBuf(aTimeCount, aTimeLength) : TIntegerArray{};
}
TIntegerArray TEcgSignalFilter::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetButtonChannelBuf(aTimeCount, aTimeLength) : TIntegerArray{};
}
TBeatArray TEcgSignalFilter::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetBeatChannelBuf(aTimeCount, aTimeLength) : TBeatArray{};
}
TIntegerArray TEcgSignalFilter::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                       std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetElQualityChannelBuf(aChannelIndex, aTimeCount, aTimeLength) : TIntegerArray{};
}

TIntegerArray TEcgSignalFilter::GetSourceEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                       std::int32_t aLength) {
  return fEcgSignal ? fEcgSignal->GetEcgChannelBuf(aChannelIndex, aTimeCount, aLength) : TIntegerArray{};
}

std::int32_t TEcgSignalFilter::GetSourceEcgChannelCount() const {
  return fEcgSignal ? fEcgSignal->EcgChannelCount() : 0;
}

TIntegerArray TEcgSignalFilter::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                 std::int32_t aLength) {
  if (fEcgSignal == nullptr) return {};
  TMultiFilter& chain = fFilters.Chain(aChannelIndex);
  if (aLength <= 0 || aTimeCount < 0) return {};
  const std::int64_t delay = chain.Delay();
  const std::int64_t preRoll = std::max<std::int64_t>(0, chain.WarmUp() - delay);
  const std::int64_t from = std::max<std::int64_t>(0, aTimeCount - preRoll);
  const std::int64_t count = std::min<std::int64_t>(aTimeCount - from + aLength + delay,
                                                    std::numeric_limits<std::int32_t>::max());
  const TIntegerArray src = GetSourceEcgChannelBuf(aChannelIndex, static_cast<std::int32_t>(from),
                                                   static_cast<std::int32_t>(count));
  return FilterSamples(chain, src, from, aTimeCount, aLength);
}

TIntegerArray FilterSamples(TFilter& aChain, const TIntegerArray& aSource, std::int64_t aSourceStart,
                            std::int64_t aTimeCount, std::int64_t aLength) {
  const auto available = static_cast<std::int64_t>(aSource.size());
  const std::int64_t length = std::min(aLength, aSourceStart + available - aTimeCount);
  if (length <= 0) return {};
  aChain.Clear();
  const std::int64_t delay = aChain.Delay();
  const std::int64_t skip = aTimeCount - aSourceStart;  // source samples before the first wanted
  if (skip < 0) return {};  // the source must start at or before the first wanted sample

  TIntegerArray result(static_cast<std::size_t>(length));
  std::vector<bool> filled(static_cast<std::size_t>(length), false);
  std::int32_t res = 0;
  bool exists = false;
  if (skip < aChain.WarmUp() - delay) {
    // Not enough recording before the request: start from a settled all-zero state.
    for (std::int32_t i = 0; i < aChain.WarmUp(); ++i) aChain.Add(0, res, exists);
  }
  // Across a gap the chain sees the last valid value. When the fetched samples start inside a
  // gap there is none within reach; the first valid value stands in, so the chain meets the
  // signal at its own level instead of a step from 0 that would ring for seconds and make this
  // request disagree with one that started before the gap.
  std::int32_t lastValid = 0;
  for (std::int32_t v : aSource)
    if (v != cMissingSample) {
      lastValid = v;
      break;
    }
  const std::int64_t end = skip + length + delay;  // feed until the last wanted output is out
  for (std::int64_t i = 0; i < end; ++i) {
    std::int32_t v = i < available ? aSource[static_cast<std::size_t>(i)] : lastValid;
    if (v == cMissingSample)
      v = lastValid;  // across a gap the chain sees the last valid value
    else
      lastValid = v;
    aChain.Add(v, res, exists);
    const std::int64_t j = i - delay - skip;  // the result position this output belongs to
    if (exists && j >= 0 && j < length) {
      // 32767 is reserved for gaps; a computed value that happens to hit it is kept just below.
      result[static_cast<std::size_t>(j)] = res == cMissingSample ? cMissingSample - 1 : res;
      filled[static_cast<std::size_t>(j)] = true;
    }
  }
  for (std::int64_t j = 0; j < length; ++j) {
    const std::int32_t sourceValue = aSource[static_cast<std::size_t>(skip + j)];
    if (sourceValue == cMissingSample)
      result[static_cast<std::size_t>(j)] = cMissingSample;
    else if (!filled[static_cast<std::size_t>(j)])
      result[static_cast<std::size_t>(j)] = sourceValue;  // a chain that never answered: show the source
  }
  return result;
}

}  // namespace vl
