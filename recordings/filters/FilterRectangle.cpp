/*
 * Keeps a ring of running window sums beside the ring of samples, so each new input costs one
 * addition and one subtraction whatever the width.
 */
#include "recordings/filters/FilterRectangle.h"

#include <stdexcept>

namespace vl {

// No argument-less constructor: the class enters a chain only through a creation function.
const TFilterClassInfo TFilterRectangleInt::Class{"TFilterRectangleInt", nullptr, &TFilterRectangleInt::Priority,
                                                  &TFilterRectangleInt::CheckRegistrator};

TFilterRectangleInt::TFilterRectangleInt(std::int32_t aWidth, bool aSubtract) : fWidth(aWidth), fSubtract(aSubtract) {
  if (aWidth < 1) throw std::invalid_argument("moving-mean width must be at least 1");
  InitBuffers();
}

void TFilterRectangleInt::InitBuffers() {
  // One slot more than the width, because Add still reads the sample fWidth places back after
  // storing the new one.
  fSumList.Create(fWidth + 1);
  fCurList.Create(fWidth + 1);
}

void TFilterRectangleInt::Clear() {
  fSumList.Clear();
  fCurList.Clear();
}

std::int32_t TFilterRectangleInt::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  const std::int64_t k = fCurList.Add(aValue);
  std::int64_t window;
  std::int64_t sum;
  if (k < fWidth) {
    window = k + 1;
    sum = (k > 0 ? fSumList.At(k - 1) : 0) + aValue;
  } else {
    window = fWidth;
    sum = fSumList.At(k - 1) + aValue - fCurList.At(k - fWidth);
  }
  fSumList.Add(sum);
  // The mean of the window that ends window/2 samples back.
  const std::int64_t mean = fSumList.At(k - window / 2) / window;
  // With width 3 and k = 5, the sum stored at 4 covers samples 2 to 4; its mean is centred on
  // sample 3, which is k - window + 1.
  aRes = SaturateSample(fSubtract ? fCurList.At(k - window + 1) - mean : mean);
  IsExist = true;
  return aValue;
}

}  // namespace vl
