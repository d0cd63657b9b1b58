#pragma once
// A recording whose ECG channels come out through per-channel filter chains; everything else is
// the wrapped recording's, unchanged. The wrapped recording is not owned.
//
// Screen requests resume from kept chain states instead of warming up each time. The recording
// is cut into sections of cSectionLength samples; the chain state at a section's start (its
// checkpoint) is reached the same way whatever is asked: cleared, then the chain's pre-roll of
// samples before that start (primed with zeros near the recording start). Every position is
// filtered from the checkpoint of its own section, so its value depends on the position alone,
// never on earlier requests or on what was kept. Along a section the states every
// cResumeSpacing samples are kept too (per channel, at most ResumePointLimit of them, the least
// recently used dropped first), so a request resumes close to its start and a scroll by one
// screen filters about one screen. The filtered values themselves are kept too, in aligned
// pieces of cResumeSpacing samples (per channel, at most cOutputPieceLimit, the least recently
// used dropped first): a window asked again, or overlapping one asked before, is copied from
// them, and only the span between its first and its last piece not kept is filtered. Kept states
// and pieces are dropped whenever the chains are rebuilt or the wrapped recording changes; either
// is kept only when the samples it was built from were all there (the end of a growing recording
// is filtered afresh each time). Chains holding a filter that cannot be copied are filtered from
// the checkpoint each time, with the same values.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/filters/Filters.h"

namespace vl {

class TEcgSignalFilter : public TEcgSignal {
 public:
  TEcgSignalFilter() = default;
  ~TEcgSignalFilter() override = default;

  TEcgSignal* EcgSignal() const { return fEcgSignal; }
  // Keeps aSignal (the caller keeps ownership) and rebuilds one chain per ECG channel.
  void SetEcgSignal(TEcgSignal* aSignal);

  static constexpr std::int32_t cSectionLength = 16384;
  static constexpr std::int32_t cResumeSpacing = 256;
  static constexpr std::size_t cOutputPieceLimit = 512;

  std::int32_t IncludeFilter(TFilterClass aFilterClass) { return fFilters.IncludeFilter(aFilterClass); }
  std::int32_t IncludeFilter(std::intptr_t aFilterId, TFilterCreateProc aProc, std::int32_t aPriority) {
    return fFilters.IncludeFilter(aFilterId, std::move(aProc), aPriority);
  }
  std::int32_t ExcludeFilter(TFilterClass aFilterClass) { return fFilters.ExcludeFilter(aFilterClass); }
  std::int32_t ExcludeFilter(std::intptr_t aFilterId) { return fFilters.ExcludeFilter(aFilterId); }
  const TFilters& Filters() const { return fFilters; }

  std::int32_t EcgChannelCount() const override { return GetSourceEcgChannelCount(); }
  std::int32_t EcgStartTime() const override;
  std::int32_t EcgLength() const override;
  float OneMillivoltValue() const override;
  std::int32_t EcgMeasFreq() const override;
  TEcgLeadSystem EcgLeadSystem() const override;
  bool RespEnable() const override;
  bool Flip() const override;
  std::int32_t CableCode() const override;

  // The filtered samples of [aTimeCount, aTimeCount + aLength), lined up with the source. A
  // missing sample (32767) comes out at its own position; across it the chain is fed the last
  // valid value (the first valid one while the fetched samples start inside a gap). A channel
  // outside the chains raises std::out_of_range; a negative start or a length below 1 gives
  // nothing.
  TIntegerArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                 std::int32_t aLength) override;
  TIntegerArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                       std::int32_t aTimeLength) override;

  virtual TIntegerArray GetSourceEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                               std::int32_t aLength);
  virtual std::int32_t GetSourceEcgChannelCount() const;

  // How many chain states each channel keeps (at least 1; 1024 unless set).
  std::size_t ResumePointLimit() const { return fResumePointLimit; }
  void SetResumePointLimit(std::size_t aLimit);
  // Forgets every kept state and filtered piece (the values of later requests stay the same).
  void DropResumePoints();

 private:
  struct TResumePoint {
    std::unique_ptr<TFilter> State;  // the chain after the samples before the point
    std::int32_t LastValid = 0;      // what the chain is fed across a gap from there on
    std::uint64_t LastUse = 0;
  };
  // The kept states of one channel by position, and their positions by last use (the least
  // recently used first, so dropping one is not a search).
  struct TResumePoints {
    std::map<std::int64_t, TResumePoint> ByPosition;
    std::map<std::uint64_t, std::int64_t> ByUse;
  };
  struct TOutputPiece {
    std::array<std::int32_t, cResumeSpacing> Values;  // the filtered values of the piece
    std::uint64_t LastUse = 0;
  };
  using TOutputPieces = std::unordered_map<std::int64_t, TOutputPiece>;  // by piece index

  // Filters positions [aFrom, aTo) of one section into aOut (aExists: whether the chain gave
  // them); returns how many positions the source reached (fewer at the recording end). The
  // values before aFinalEnd were built from samples that were all there.
  std::int64_t FilterSection(std::int32_t aChannel, TMultiFilter& aChain, std::int64_t aSection, std::int64_t aFrom,
                             std::int64_t aTo, std::int32_t* aOut, std::uint8_t* aExists, std::int64_t& aFinalEnd);
  // The same over any range, section by section.
  std::int64_t FilterRange(std::int32_t aChannel, TMultiFilter& aChain, std::int64_t aFrom, std::int64_t aTo,
                           std::int32_t* aOut, std::uint8_t* aExists, std::int64_t& aFinalEnd);
  void Keep(TResumePoints& aPoints, std::int64_t aPosition, const TFilter& aChain, std::int32_t aLastValid);
  void SyncResumePoints();

  TFilters fFilters;
  TEcgSignal* fEcgSignal = nullptr;
  std::vector<TResumePoints> fResumePoints;  // per channel, by position
  std::vector<TOutputPieces> fOutputPieces;  // per channel
  std::uint64_t fResumeGeneration = 0;       // the chains' generation the kept states belong to
  std::uint64_t fUseClock = 0;
  std::size_t fResumePointLimit = 1024;
};

// Runs aChain over source samples. aSource holds the samples from aSourceStart on (fewer when the
// recording ends); the result covers [aTimeCount, aTimeCount + aLength) as far as the source
// reaches. aSourceStart must be aTimeCount minus the chain's pre-roll (WarmUp - Delay), or 0 when
// that would be negative: then the chain is first primed with WarmUp zeros, the same number
// whatever aTimeCount, so requests near the start agree with each other. The chain is cleared
// first. A source starting after aTimeCount gives an empty result.
TIntegerArray FilterSamples(TFilter& aChain, const TIntegerArray& aSource, std::int64_t aSourceStart,
                            std::int64_t aTimeCount, std::int64_t aLength);

}  // namespace vl
