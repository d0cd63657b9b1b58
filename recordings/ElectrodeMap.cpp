/*
 * Maps an ECG channel to its electrode-quality channels by fixed tables, chosen by lead system
 * first and by cable code only when the recording is not monopolar.
 */
#include "recordings/ElectrodeMap.h"

namespace vl {

std::vector<std::int32_t> ElQualityChannelsOfEcgChannel(TEcgLeadSystem aLeadSystem,
                                                        std::int32_t aCableCode,
                                                        std::int32_t aChannelIndex) {
  if (aLeadSystem == TEcgLeadSystem::esMonopolar) {
    switch (aChannelIndex) {
      case 0: return {0, 1};
      case 1: return {1, 2};
      case 2: case 3: case 4: case 5: return {0, 1, 2};
      // Channels 6 to 11 add one electrode to the common three, numbered channel minus 3: channel
      // 8 adds 5.
      case 6: return {0, 1, 2, 3};
      case 7: return {0, 1, 2, 4};
      case 8: return {0, 1, 2, 5};
      case 9: return {0, 1, 2, 6};
      case 10: return {0, 1, 2, 7};
      case 11: return {0, 1, 2, 8};
      default: return {};
    }
  }
  if (aCableCode == 22 || aCableCode == 23) {
    switch (aChannelIndex) {
      case 0: return {1, 2};
      case 1: return {1, 3};
      case 2: return {0, 1};
      default: return {};
    }
  }
  // Cable codes other than 22 and 23, including the default 0, use this two-channel map.
  switch (aChannelIndex) {
    case 0: return {1, 2};
    case 1: return {0, 3};
    default: return {};
  }
}

}  // namespace vl
