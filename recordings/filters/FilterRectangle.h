#pragma once
// Moving mean over a window of fWidth samples, optionally subtracted from the sample at the
// window's start (a high-pass for odd widths, centred on that sample). Integer arithmetic with
// 64-bit running sums; a difference beyond the 32-bit range saturates.

#include <cstdint>

#include "recordings/Rings.h"
#include "recordings/filters/Filters.h"

namespace vl {

class TFilterRectangleInt : public TFilter {
 public:
  static const TFilterClassInfo Class;

  // aWidth must be at least 1 (std::invalid_argument otherwise).
  TFilterRectangleInt(std::int32_t aWidth, bool aSubtract);

  // The output after input k belongs to input k - (width - 1).
  std::int32_t Delay() const override { return fWidth - 1; }
  // Inputs before the first output built from full windows.
  std::int32_t WarmUp() const override { return fWidth + fWidth / 2 - 1; }
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
  std::unique_ptr<TFilter> Clone() const override { return std::unique_ptr<TFilter>(new TFilterRectangleInt(*this)); }
  // Empties both rings.
  void Clear() override;

  std::int32_t Width() const { return fWidth; }
  bool Subtract() const { return fSubtract; }
  void SetSubtract(bool aValue) { fSubtract = aValue; }
  static std::int32_t Priority() { return 0; }
  static bool CheckRegistrator(std::int32_t) { return false; }

 private:
  void InitBuffers();

  std::int32_t fWidth;
  TCircBuffer<std::int64_t> fSumList;  // running window sums, width + 1 of them
  TCircBuffer<std::int32_t> fCurList;  // the samples, width + 1 of them
  bool fSubtract;
};

}  // namespace vl
