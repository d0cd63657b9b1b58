#pragma once
// A recording whose ECG channels come out through per-channel filter chains; everything else is
// the wrapped recording's, unchanged. The wrapped recording is not owned.

#include <cstdint>

#include "recordings/EcgSignal.h"
#include "recordings/filters/Filters.h"

namespace vl {

class TEcgSignalFilter : public TEcgSignal {
 public:
  TEcgSignalFilter() = default;
  ~TEcgSignalFilter() override = default;

  TEcgSignal* EcgSignal() const { return fEcgSignal; }
  // Keeps aSignal (the caller keeps ownership) and rebuilds one chain per ECG channel.
  void SetEcgSignal(TEcgSignal* aSignal);

  std::int32_t IncludeFilter(TFilterClass aFilterClass) { return fFilters.IncludeFilter(aFilterClass); }
  std::int32_t IncludeFilter(std::intptr_t aFilterId, TFilterCreateProc aProc, std::int32_t aPriority) {
    return fFilters.IncludeFilter(aFilterId, std::move(aProc), aPriority);
  }
  std::int32_t ExcludeFilter(TFilterClass aFilterClass) { return fFilters.ExcludeFilter(aFilterClass); }
  std::int32_t ExcludeFilter(std::intptr_t aFilterId) { return fFilters.ExcludeFilter(aFilterId); }
  const TFilters& Filters() const { return fFilters; }

  std::int32_t EcgChannelCount() const override { return GetSourceEcgChannelCount(); }
  std::int32_t EcgStartTime() const override;
  std::int32_t EcgLength() const override;
  float OneMillivoltValue() const override;
  std::int32_t EcgMeasFreq() const override;
  TEcgLeadSystem EcgLeadSystem() const override;
  bool RespEnable() const override;
  bool Flip() const override;
  std::int32_t CableCode() const override;

  // The filtered samples of [aTimeCount, aTimeCount + aLength), lined up with the source. A
  // missing sample (32767) comes out at its own position; across it the chain is fed the last
  // valid value (the first valid one while the fetched samples start inside a gap). A channel
  // outside the chains raises std::out_of_range; a negative start or a length below 1 gives
  // nothing.
  TIntegerArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                 std::int32_t aLength) override;
  TIntegerArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                       std::int32_t aTimeLength) override;

  virtual TIntegerArray GetSourceEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                               std::int32_t aLength);
  virtual std::int32_t GetSourceEcgChannelCount() const;

 private:
  TFilters fFilters;
  TEcgSignal* fEcgSignal = nullptr;
};

// Runs aChain over source samples. aSource holds the samples from aSourceStart on (fewer when the
// recording ends); the result covers [aTimeCount, aTimeCount + aLength) as far as the source
// reaches. aSourceStart must be aTimeCount minus the chain's pre-roll (WarmUp - Delay), or 0 when
// that would be negative: then the chain is first primed with WarmUp zeros, the same number
// whatever aTimeCount, so requests near the start agree with each other. The chain is cleared
// first. A source starting after aTimeCount gives an empty result.
TIntegerArray FilterSamples(TFilter& aChain, const TIntegerArray& aSource, std::int64_t aSourceStart,
                            std::int64_t aTimeCount, std::int64_t aLength);

}  // namespace vl
