#pragma once
// A recording held in memory: ECG channels as sample arrays, the other properties settable.
// Used by the developer tool to filter samples read from a pipe, and by tests and benchmarks.

#include <cstdint>
#include <vector>

#include "recordings/EcgSignal.h"

namespace vl {

class TEcgSignalMemory : public TEcgSignal {
 public:
  // All channels should have the same length; EcgLength is the longest.
  explicit TEcgSignalMemory(std::vector<TIntegerArray> aChannels, std::int32_t aMeasFreq = 250,
                            float aOneMillivoltValue = 200.0f);

  std::int32_t EcgChannelCount() const override { return static_cast<std::int32_t>(fChannels.size()); }
  std::int32_t EcgStartTime() const override { return 0; }
  std::int32_t EcgLength() const override { return fLength; }
  float OneMillivoltValue() const override { return fOneMillivoltValue; }
  std::int32_t EcgMeasFreq() const override { return fMeasFreq; }
  TEcgLeadSystem EcgLeadSystem() const override { return fLeadSystem; }
  bool RespEnable() const override { return false; }
  bool Flip() const override { return false; }
  std::int32_t CableCode() const override { return fCableCode; }
  // The samples of the range that exist; an unknown channel or a negative start gives nothing.
  TIntegerArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                 std::int32_t aTimeLength) override;

  void SetLeadSystem(TEcgLeadSystem aValue) { fLeadSystem = aValue; }
  void SetCableCode(std::int32_t aValue) { fCableCode = aValue; }

 private:
  std::vector<TIntegerArray> fChannels;
  std::int32_t fMeasFreq;
  float fOneMillivoltValue;
  std::int32_t fLength = 0;
  TEcgLeadSystem fLeadSystem = TEcgLeadSystem::esBipolar;
  std::int32_t fCableCode = 0;
};

}  // namespace vl
