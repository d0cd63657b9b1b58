#pragma once
// Integer FIR filters over a sample history, and the two-section 50 Hz notch for 250 Hz
// sampling.

#include <array>
#include <cstdint>
#include <vector>

#include "recordings/Rings.h"
#include "recordings/filters/Filters.h"

namespace vl {

// A tap table: rWidth taps (at most 16) spaced rSelection samples apart, the sum divided by
// rWeight (truncating toward zero).
struct ThvFilterRec {
  std::int16_t rWidth;
  std::int16_t rWeight;
  std::int16_t rSelection;
  std::array<std::int16_t, 16> rData;
};

// The output after input n is the filtered value centred on input n - Delay(). While the history
// fills, the centre sample is passed through unfiltered (reported once more than half of the
// history is there). A 32767 (missing sample) under any tap gives 32767. The sum is taken in 64
// bits; a result beyond the 32-bit range saturates.
class TFIRFilter : public TFilter {
 public:
  std::int32_t Delay() const override;
  // Inputs before the first full window.
  std::int32_t WarmUp() const override;
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
  void Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount) override;
  std::unique_ptr<TFilter> Clone() const override { return std::unique_ptr<TFilter>(new TFIRFilter(*this)); }
  // Forgets the history.
  void Clear() override { fBuff.Clear(); }

  const ThvFilterRec* FilterRec() const { return fFilterRec; }
  static std::int32_t Priority() { return 0; }
  static bool CheckRegistrator(std::int32_t) { return false; }

 protected:
  // aFilterRec must outlive the filter; an invalid table (width outside 1..16, weight 0,
  // selection below 1) raises std::invalid_argument.
  explicit TFIRFilter(const ThvFilterRec* aFilterRec);
  // For Clone: the history, not the block scratch.
  TFIRFilter(const TFIRFilter& aOther) : TFilter(aOther), fBuff(aOther.fBuff), fFilterRec(aOther.fFilterRec) {}

 private:
  std::int32_t HistorySize() const;

  TCircBuffer<std::int32_t> fBuff;
  const ThvFilterRec* fFilterRec;
  std::vector<std::int32_t> fWindow;  // block scratch: the history followed by the block
};

// 13-tap low-pass for 250 Hz sampling with unit gain at zero frequency; lag 6.
class TFilter250 : public TFIRFilter {
 public:
  static const TFilterClassInfo Class;
  static const ThvFilterRec cFilterRec;
  TFilter250();
  std::unique_ptr<TFilter> Clone() const override { return std::unique_ptr<TFilter>(new TFilter250(*this)); }
  static std::int32_t Priority() { return 80; }
};

// Two identical integer resonator sections in series that notch out 50 Hz at 250 Hz sampling.
// No lag; settles within a few hundred samples. Both sections compute in 64 bits; only the output
// is brought to 32 bits (saturating), since a step near the ends of the range overshoots them.
class TFilter50f250 : public TFilter {
 public:
  static const TFilterClassInfo Class;
  static constexpr std::int32_t cSettle = 400;

  TFilter50f250();
  std::int32_t WarmUp() const override { return cSettle; }
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
  void Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount) override;
  // Four channels per processor step in 32-bit lanes while every value stays well inside that
  // range (where the lanes compute exactly what the 64-bit form does); a stretch where one
  // would not is run in the 64-bit form instead.
  void ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount, const std::int32_t* const* aIn,
                         std::int32_t* const* aOut, std::uint8_t* const* aExists, std::int32_t aCount) override;
  std::unique_ptr<TFilter> Clone() const override { return std::unique_ptr<TFilter>(new TFilter50f250(*this)); }
  // Zeroes both sections' history.
  void Clear() override;
  static std::int32_t Priority() { return 55; }
  static bool CheckRegistrator(std::int32_t) { return false; }

  // One section's history: its inputs s(n-1), s(n-2) and resonator values r(n-1), r(n-2).
  struct TSection {
    std::int64_t s1 = 0, s2 = 0, r1 = 0, r2 = 0;
  };

 private:
  TSection fFirst, fSecond;
};

// The notch over one channel in aLanes 32-bit lanes (4, 8 or 16; fewer where the processor has
// no such vectors), cut in time: lane 0 goes on from the given state, each later lane takes its own
// stretch of the block and starts aSpeculation samples before it from a cleared state. A lane's
// outputs count only when its whole state at its stretch's start equals the state the lane
// before it ended with, and every value stayed where the lanes compute exactly what the 64-bit
// form does (below 2^22). Returns how many samples from the start were done (0 when none), their
// outputs in aOut (which may be aIn), and the state after them in aFirst and aSecond; the rest
// is the caller's. Process runs long blocks this way.
std::int32_t NotchCutInTime(TFilter50f250::TSection& aFirst, TFilter50f250::TSection& aSecond, const std::int32_t* aIn,
                            std::int32_t* aOut, std::int32_t aCount, int aLanes, std::int32_t aSpeculation);
// The most lanes NotchCutInTime runs on this processor.
int NotchWidestLanes();

}  // namespace vl
