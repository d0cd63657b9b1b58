#pragma once
// The abstract view of one recording that every consumer reads through (viewer, strips, HRV,
// exports, filters, converters), with the beat mark and the lead-system type of that model.
//
// Time units: ECG, respiration, battery, button and electrode-quality channels are addressed in
// time counts (sample indexes from the recording's start at the ECG rate). The beat channel takes
// its start and length in milliseconds, and a beat's Time is in milliseconds too.
// The value 32767 (cMissingSample) marks a missing sample in every sample array.

#include <cstdint>
#include <vector>

#include "recordings/Beat.h"

namespace vl {

// A sample value that means "no signal here"; consumers pass it on and skip it.
inline constexpr std::int32_t cMissingSample = 32767;

enum class TEcgLeadSystem : std::uint8_t { esBipolar = 0, esMonopolar = 1 };


using TIntegerArray = std::vector<std::int32_t>;
using TBeatArray = std::vector<TBeat>;
using TBooleanArray = std::vector<bool>;

// Abstract recording. The property getters are const; the buffer reads are not, because readers
// keep fixed staging buffers and caches. A returned array shorter than the requested length means
// the recording ends sooner.
class TEcgSignal {
 public:
  TEcgSignal() = default;
  TEcgSignal(const TEcgSignal&) = delete;
  TEcgSignal& operator=(const TEcgSignal&) = delete;
  virtual ~TEcgSignal() = default;

  virtual std::int32_t EcgChannelCount() const = 0;
  virtual std::int32_t EcgStartTime() const = 0;
  virtual std::int32_t EcgLength() const = 0;
  virtual float OneMillivoltValue() const = 0;
  virtual std::int32_t EcgMeasFreq() const = 0;
  virtual TEcgLeadSystem EcgLeadSystem() const = 0;
  virtual bool RespEnable() const = 0;
  virtual bool Flip() const = 0;
  virtual std::int32_t CableCode() const { return 0; }

  virtual TIntegerArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                         std::int32_t aTimeLength);
  virtual TIntegerArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
  virtual TIntegerArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
  // Button events; the values are event times in milliseconds (32-bit).
  virtual TIntegerArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
  // Start and length in milliseconds.
  virtual TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength);
  virtual TIntegerArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                               std::int32_t aTimeLength);
  // True marks a sample of the lead during which one of its electrodes had a bad contact. Built
  // from GetElQualityChannelBuf through the electrode map; readers do not override it.
  virtual TBooleanArray GetElQualityChannelBufByEcgChannel(std::int32_t aChannelIndex,
                                                           std::int32_t aTimeCount,
                                                           std::int32_t aTimeLength);

  // Unit conversions (not virtual; they read the virtual getters). Rounding is to nearest with
  // halves to the even neighbour, computed in extended precision. A non-positive sampling rate
  // gives 0 for the time conversions (there is no meaningful answer, and no crash).
  float ConvertCodeTo_mV(std::int32_t aChannel, std::int32_t aValue) const;
  std::int32_t Convert_msToTimeCount(std::int32_t aValue) const;
  std::int32_t ConvertTimeCountToMS(std::int32_t aTimeCount) const;
};

}  // namespace vl
