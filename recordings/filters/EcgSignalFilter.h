#pragma once
// A recording whose ECG channels come out through per-channel filter chains; everything else is
// the wrapped recording's, unchanged. The wrapped recording is not owned.
//
// Screen requests resume from kept chain states instead of warming up each time. The recording
// is cut into sections of cSectionLength samples; the chain state at a section's start (its
// checkpoint) is reached the same way whatever is asked: cleared, then the chain's pre-roll of
// samples before that start (primed with zeros near the recording start). Every position is
// filtered from the checkpoint of its own section, so its value depends on the position alone,
// never on earlier requests or on what was kept. Along a section the states every cKeepSpacing
// samples, and at the last cResumeSpacing boundary a run reaches, are kept too (per channel, at
// most ResumePointLimit of them, the least recently used dropped first), so a request resumes
// close to its start and a scroll by one screen filters about one screen; the chains run in
// steps between those places, long blocks being what the filters run fastest. The filtered values themselves are kept too, in aligned
// pieces of cResumeSpacing samples (per channel, at most cOutputPieceLimit, the least recently
// used dropped first): a window asked again, or overlapping one asked before, is copied from
// them, and only the span between its first and its last piece not kept is filtered. Kept states
// and pieces are dropped whenever the chains are rebuilt or the wrapped recording changes; either
// is kept only when the samples it was built from were all there (the end of a growing recording
// is filtered afresh each time). Chains holding a filter that cannot be copied are filtered from
// the checkpoint each time, with the same values.
//
// A caller about to read several channels of one window (the signal editor's page) names them
// first (PrepareEcgChannels): their runs then go side by side on a few threads the decorator
// owns, each channel's run and kept data touched by one thread, the wrapped recording read only
// by the calling thread beforehand. The caller may also take each channel over as soon as it is
// done and read it while the rest are filtered. Otherwise the decorator is used by one thread at
// a time.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/filters/FilterWorkers.h"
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
  static constexpr std::int32_t cKeepSpacing = 4096;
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

  // Filters the windows [aTimeCount, aTimeCount + aLength) of the given ECG channels side by side
  // on the decorator's own threads and keeps their values, so that GetEcgChannelBuf of each
  // window then copies them: a caller about to read several channels of one window says so
  // first. Only the calling thread reads the wrapped recording (all the samples a channel needs,
  // before the threads start). No value any request gives changes. A channel outside the chains,
  // one whose samples cannot be read and the part of a window the recording does not hold yet
  // are left to GetEcgChannelBuf.
  void PrepareEcgChannels(const std::vector<std::int32_t>& aChannels, std::int32_t aTimeCount, std::int32_t aLength);
  // The same, with the calling thread's own work done while the threads filter: once every
  // stretch is read, aMeanwhile (when set) runs; then aReady(k) (when set) runs for each k in
  // order as soon as channel aChannels[k] is done (at once when it has nothing to wait for). Inside them the caller may ask the
  // decorator for the ECG windows of the channels handed over so far and for anything it passes
  // on from the wrapped recording, and nothing else. The call returns once everything is done.
  void PrepareEcgChannels(const std::vector<std::int32_t>& aChannels, std::int32_t aTimeCount, std::int32_t aLength,
                          const std::function<void()>& aMeanwhile, const std::function<void(std::size_t)>& aReady);
  // How many threads PrepareEcgChannels uses besides the calling one (from the processors this
  // process may run on unless set; 0 runs every channel on the calling thread).
  std::int32_t HelperThreadCount() const { return fHelperThreadCount; }
  void SetHelperThreadCount(std::int32_t aCount);

 private:
  struct TResumePoint {
    std::unique_ptr<TFilter> State;  // the chain after the samples before the point
    std::int32_t LastValid = 0;      // what the chain is fed across a gap from there on
    std::uint64_t LastUse = 0;
  };
  // One channel's filtered pieces by piece index, at most cOutputPieceLimit: their values in slots
  // that are reused, the least recently used first (a list through the slots keeps the order),
  // so keeping a piece allocates nothing once the slots are there.
  class TPieceStore {
   public:
    bool Has(std::int64_t aPiece) const { return fIndex.count(aPiece) != 0; }
    // The piece's values, now the most recently used; null when it is not kept.
    const std::int32_t* Use(std::int64_t aPiece);
    // Where a new piece's values go (it must not be kept yet), dropping the least recently used
    // piece when the store is full.
    std::int32_t* Add(std::int64_t aPiece);

   private:
    struct TSlot {
      std::array<std::int32_t, cResumeSpacing> Values;
      std::int64_t Piece = 0;
      std::int32_t Newer = -1, Older = -1;
    };
    void Unlink(std::int32_t aSlot);
    void MakeNewest(std::int32_t aSlot);

    std::vector<std::unique_ptr<TSlot>> fSlots;  // each on its own, so growing moves no values
    std::unordered_map<std::int64_t, std::int32_t> fIndex;
    std::int32_t fNewest = -1, fOldest = -1;
  };
  // What one channel keeps: its chain states by position and their positions by last use (the
  // least recently used first, so dropping one is not a search), and its filtered pieces. Each
  // channel's store is touched by one thread at a time.
  struct TChannelStore {
    std::map<std::int64_t, TResumePoint> Points;
    std::map<std::uint64_t, std::int64_t> PointsByUse;
    TPieceStore Pieces;
    std::uint64_t UseClock = 0;
  };
  // Where a run reads the wrapped recording's samples of its channel: on demand, or cut from a
  // stretch read beforehand (a helper thread, which must not call the wrapped recording). A read
  // the stretch cannot answer sets Missed, and the run gives up.
  struct TSourceReader {
    std::int32_t Channel = 0;
    const TIntegerArray* Ahead = nullptr;
    std::int64_t AheadStart = 0;
    std::int64_t AheadAsked = 0;  // the samples asked for (fewer came when the recording ends)
    bool Missed = false;
  };
  using TSourceSpan = std::pair<const std::int32_t*, std::size_t>;

  // One channel of a run that filters several side by side: where its source samples come from,
  // its chain, where its values go and what became of them.
  struct TMember {
    TSourceReader* Reader = nullptr;
    TMultiFilter* Chain = nullptr;
    std::int32_t* Out = nullptr;     // the values of [aFrom, aTo) of the range asked
    std::uint8_t* Exists = nullptr;  // whether the chain gave them
    std::int64_t FinalEnd = 0;       // the values before it were built from samples all there
    std::int64_t Reached = 0;        // how many positions the source reached
  };

  // Source samples [aFrom, aFrom + aLength) of the reader's channel; aHolder keeps them when
  // they are read on demand.
  TSourceSpan ReadSource(TSourceReader& aReader, std::int64_t aFrom, std::int64_t aLength, TIntegerArray& aHolder);
  // The filtered windows [aStart, aStart + aLength) of the readers' channels, from kept pieces
  // where they can; channels whose windows need the same span filtered go side by side.
  std::vector<TIntegerArray> Request(const std::vector<TSourceReader*>& aReaders, std::int64_t aStart,
                                     std::int64_t aLength);
  // The first and last piece of a window not kept (false when every piece is).
  bool MissingPieces(std::int32_t aChannel, std::int64_t aStart, std::int64_t aEnd, std::int64_t& aFirst,
                     std::int64_t& aLast) const;
  // Filters positions [aFrom, aTo) of one section for each member (Reached, FinalEnd); members
  // whose runs start from the same place with the same samples go side by side, the others one
  // after the other.
  void FilterSection(std::vector<TMember>& aMembers, std::int64_t aSection, std::int64_t aFrom, std::int64_t aTo);
  // The same over any range, section by section (Reached counts from aFrom).
  void FilterRange(std::vector<TMember>& aMembers, std::int64_t aFrom, std::int64_t aTo);
  void Keep(TChannelStore& aStore, std::int64_t aPosition, const TFilter& aChain, std::int32_t aLastValid);
  void SyncResumePoints();
  static std::int32_t ProcessorCount();

  TFilters fFilters;
  TEcgSignal* fEcgSignal = nullptr;
  std::vector<TChannelStore> fStores;  // per channel
  std::uint64_t fResumeGeneration = 0;  // the chains' generation the kept states belong to
  std::size_t fResumePointLimit = 1024;
  std::int32_t fHelperThreadCount = -1;  // -1: from the processor count
  std::unique_ptr<TFilterWorkers> fWorkers;  // made on first use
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
