#pragma once
// Which electrode-quality channels feed which ECG lead. A lead is "bad" at a sample when any of
// the electrodes it is built from had a bad contact there.

#include <cstdint>
#include <vector>

#include "recordings/EcgSignal.h"

namespace vl {

// The electrode-quality channels of ECG channel aChannelIndex, ascending. Monopolar recordings use
// the 12-lead map; bipolar ones depend on the patient cable (codes 22 and 23 are the three-lead
// cable with a shared electrode). An unknown channel has no electrodes (empty set).
std::vector<std::int32_t> ElQualityChannelsOfEcgChannel(TEcgLeadSystem aLeadSystem,
                                                        std::int32_t aCableCode,
                                                        std::int32_t aChannelIndex);

}  // namespace vl
