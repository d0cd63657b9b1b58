#pragma once
// A synthetic recording for the viewer tests: any length without storing samples (each sample is
// a function of channel and time), beats, electrode faults, missing ranges and a failing range;
// it counts the sample reads so tests can tell a repaint that read nothing.

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "recordings/EcgSignal.h"

namespace vl::test {

class TViewTestSignal : public TEcgSignal {
 public:
  using TSampleFn = std::function<std::int32_t(std::int32_t aChannel, std::int64_t aTime)>;

  TViewTestSignal(std::int32_t aChannels, std::int32_t aLength, std::int32_t aFreq, TSampleFn aSample = {})
      : fChannels(aChannels), fLength(aLength), fFreq(aFreq), fSample(std::move(aSample)) {}

  std::int32_t EcgChannelCount() const override { return fChannels; }
  std::int32_t EcgStartTime() const override { return 0; }
  std::int32_t EcgLength() const override { return fLength; }
  float OneMillivoltValue() const override { return fMv; }
  std::int32_t EcgMeasFreq() const override { return fFreq; }
  TEcgLeadSystem EcgLeadSystem() const override { return fLeadSystem; }
  bool RespEnable() const override { return false; }
  bool Flip() const override { return false; }

  TIntegerArray GetEcgChannelBuf(std::int32_t aChannel, std::int32_t aTime, std::int32_t aLength) override {
    ++fEcgReads;
    TIntegerArray out;
    if (aChannel < 0 || aChannel >= fChannels || aTime < 0 || aLength <= 0) return out;
    const std::int64_t end = std::min<std::int64_t>(std::int64_t{aTime} + aLength, fLength);
    for (std::int64_t t = aTime; t < end; ++t) {
      if (t >= fFailFrom && t < fFailTo) throw std::runtime_error("damaged block");
      const bool missing = t >= fMissingFrom && t < fMissingTo;
      out.push_back(missing ? cMissingSample : (fSample ? fSample(aChannel, t) : 0));
    }
    return out;
  }
  TBeatArray GetBeatChannelBuf(std::int32_t aStartMs, std::int32_t aLengthMs) override {
    ++fBeatReads;
    TBeatArray out;
    for (const TBeat& b : fBeats)
      if (b.Time >= aStartMs && std::int64_t{b.Time} < std::int64_t{aStartMs} + aLengthMs) out.push_back(b);
    return out;
  }
  TBooleanArray GetElQualityChannelBufByEcgChannel(std::int32_t, std::int32_t aTime, std::int32_t aLength) override {
    TBooleanArray out(static_cast<std::size_t>(std::max(aLength, 0)), false);
    for (std::int32_t i = 0; i < aLength; ++i) {
      const std::int64_t t = std::int64_t{aTime} + i;
      out[i] = t >= fFaultFrom && t < fFaultTo;
    }
    return out;
  }

  std::vector<TBeat> fBeats;
  float fMv = 200;
  TEcgLeadSystem fLeadSystem = TEcgLeadSystem::esMonopolar;
  std::int64_t fMissingFrom = -1, fMissingTo = -1;
  std::int64_t fFaultFrom = -1, fFaultTo = -1;  // seconds (quality comes one flag per second)
  std::int64_t fFailFrom = -1, fFailTo = -1;
  int fEcgReads = 0;
  int fBeatReads = 0;

 private:
  std::int32_t fChannels, fLength, fFreq;
  TSampleFn fSample;
};

}  // namespace vl::test
