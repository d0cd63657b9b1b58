#include "recordings/formats/FormatRules.h"

#include <algorithm>
#include <limits>

namespace vl {

namespace {
constexpr std::int64_t cTimeCountsPerByte = 64;
constexpr std::int64_t cTimeCountMargin = std::int64_t{1} << 20;
}  // namespace

std::int64_t TimeCountBound(std::int64_t aFileSize) {
  const std::int64_t size = std::clamp<std::int64_t>(aFileSize, 0, std::numeric_limits<std::int32_t>::max());
  return std::min<std::int64_t>(size * cTimeCountsPerByte + cTimeCountMargin,
                                std::int64_t{std::numeric_limits<std::int32_t>::max()} - 1);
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
  return !UsableCue(aCue, aFileSize) && UsableCue(aCue, std::numeric_limits<std::int64_t>::max() / 2);
}

}  // namespace vl
