#include "recordings/filters/BaselineFilter.h"

#include <cmath>

namespace vl {

const TFilterClassInfo TBaselineFilter::Class{"TBaselineFilter", &CreateFilterOf<TBaselineFilter>,
                                              &TBaselineFilter::Priority, &TBaselineFilter::CheckRegistrator};
const TFilterClassInfo TBaselineFilter3000::Class{"TBaselineFilter3000", &CreateFilterOf<TBaselineFilter3000>,
                                                  &TBaselineFilter::Priority, &TBaselineFilter3000::CheckRegistrator};
const TFilterClassInfo TBaselineFilter42000::Class{"TBaselineFilter42000", &CreateFilterOf<TBaselineFilter42000>,
                                                   &TBaselineFilter::Priority,
                                                   &TBaselineFilter42000::CheckRegistrator};

TBaselineFilter::TBaselineFilter(std::int32_t aThreshold) : fThreshold(aThreshold), fOwnThreshold(aThreshold) {
  Clear();
}

void TBaselineFilter::Clear() {
  fInd = 0;
  fDelay = cLineLength;
  fT = 0.999f;
  fThreshold = fOwnThreshold;
  fA = 0;
  fB = 0;
  fRes.Clear();
}

std::int32_t TBaselineFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  ++fInd;
  if (fInd < fDelay) {
    IsExist = false;
    return aValue;
  }
  fInd = fDelay;  // stays "past the start" without ever overflowing
  IsExist = true;
  // Extended precision with the single-precision factor, as the stored coefficient is 0.999f.
  const long double y = static_cast<long double>(static_cast<std::int64_t>(aValue) - fA) +
                        fB * static_cast<long double>(fT);
  fB = y;
  const long double rounded = std::nearbyintl(y);  // halves to even
  std::int32_t entering;
  if (std::fabs(rounded) > fThreshold) {
    fT = 0.92f;
    entering = rounded > 0 ? fThreshold : -fThreshold;
  } else {
    fT = 0.999f;
    entering = static_cast<std::int32_t>(rounded);
  }
  fRes.Add(entering);
  // The oldest item: the one added 21 steps ago once the line is full.
  aRes = fRes.GetItem(fRes.GetCurLenth() - 1);
  fA = aValue;
  return aValue;
}

ThvFilterFactory& BaselineFilterFactory() {
  static ThvFilterFactory factory = [] {
    ThvFilterFactory f;
    f.SetDefaultFilter(&TBaselineFilter::Class);
    f.AddFilter(&TBaselineFilter3000::Class);
    f.AddFilter(&TBaselineFilter42000::Class);
    return f;
  }();
  return factory;
}

}  // namespace vl
