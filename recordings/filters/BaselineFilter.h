#pragma once
// Baseline-wander filter: a first-order high-pass y(n) = x(n) - x(n-1) + T*y(n-1) with T = 0.999
// (a single-precision constant), switching to the faster T = 0.92 for the step after the output
// went beyond a threshold, where the value entering the delay line is clamped to +-threshold.
// Its output comes through a 22-item delay line, i.e. 21 samples late.
//
// The state stays in floating point and only the output is rounded (half to even), so small
// offsets decay all the way to 0 instead of sticking where rounding would undo the decay.

#include <array>
#include <cstdint>

#include "recordings/filters/Filters.h"

namespace vl {

class TBaselineFilter : public TFilter {
 public:
  static const TFilterClassInfo Class;
  static constexpr std::int32_t cLineLength = 22;
  // Steps after which a difference in starting state has shrunk below one unit. A request may
  // start anywhere, so right after Clear the state can be off by as much as a 16-bit sample and
  // a settled output together (below 2^17): 0.999^11800 * 2^17 < 1.
  static constexpr std::int32_t cSettle = 11800;
  static constexpr std::int32_t cClearThreshold = 6000;

  TBaselineFilter() : TBaselineFilter(cClearThreshold) {}
  ~TBaselineFilter() override = default;

  // The output after input n belongs to input n - 21.
  std::int32_t Delay() const override { return cLineLength - 1; }
  // 21 inputs are skipped after Clear, the delay line fills with 22, then the state settles.
  std::int32_t WarmUp() const override { return 2 * (cLineLength - 1) + cSettle; }
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
  void Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount) override;
  // Filters past their start in pairs, their recurrences interleaved.
  void ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount, const std::int32_t* const* aIn,
                         std::int32_t* const* aOut, std::uint8_t* const* aExists, std::int32_t aCount) override;
  std::unique_ptr<TFilter> Clone() const override { return std::unique_ptr<TFilter>(new TBaselineFilter(*this)); }
  // Back to the starting state with the threshold 6000, in every class of the family: a variant's
  // own threshold holds only from its creation to its first Clear (and the signal decorator
  // clears the chain for every request).
  void Clear() override;

  std::int32_t Threshold() const { return fThreshold; }
  float DecayFactor() const { return fT; }
  static std::int32_t Priority() { return 100; }
  static bool CheckRegistrator(std::int32_t) { return false; }

 protected:
  explicit TBaselineFilter(std::int32_t aThreshold);
  TBaselineFilter(const TBaselineFilter&) = default;

 private:
  // One step once the start is skipped: the recurrence, the clamp and the delay line.
  std::int32_t Step(std::int32_t aValue);

  float fT = 0.999f;
  std::int32_t fA = 0;     // previous input
  long double fB = 0;      // previous output before the delay line, unrounded
  std::int32_t fThreshold = cClearThreshold;
  std::int32_t fInd = 0;   // inputs seen since Clear
  // The delay line: fLineCount values held, the next one goes to fLineNext; while it fills the
  // oldest is in slot 0, once full in the slot written next.
  std::array<std::int32_t, cLineLength> fLine{};
  std::int32_t fLineNext = 0;
  std::int32_t fLineCount = 0;
  std::int32_t fDelay = cLineLength;
};

// The variant for recorder model word 25617: clamps at 3000 until its first Clear.
class TBaselineFilter3000 : public TBaselineFilter {
 public:
  static const TFilterClassInfo Class;
  TBaselineFilter3000() : TBaselineFilter(3000) {}
  std::unique_ptr<TFilter> Clone() const override {
    return std::unique_ptr<TFilter>(new TBaselineFilter3000(*this));
  }
  static bool CheckRegistrator(std::int32_t aModel) { return aModel == 25617; }
};

// The variant for recorder model words 26129, 26385 and 27153: clamps at 42000 until its first Clear.
class TBaselineFilter42000 : public TBaselineFilter {
 public:
  static const TFilterClassInfo Class;
  TBaselineFilter42000() : TBaselineFilter(42000) {}
  std::unique_ptr<TFilter> Clone() const override {
    return std::unique_ptr<TFilter>(new TBaselineFilter42000(*this));
  }
  static bool CheckRegistrator(std::int32_t aModel) { return aModel == 26129 || aModel == 26385 || aModel == 27153; }
};

// The model-word registry of the baseline family: TBaselineFilter3000 and TBaselineFilter42000
// for their words, TBaselineFilter for any other.
ThvFilterFactory& BaselineFilterFactory();

}  // namespace vl
