#include "recordings/filters/EcgSignalFilter.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <thread>

namespace vl {

void TEcgSignalFilter::SetEcgSignal(TEcgSignal* aSignal) {
  fEcgSignal = aSignal;
  fFilters.SetChannelCount(aSignal != nullptr ? aSignal->EcgChannelCount() : 0);
}

std::int32_t TEcgSignalFilter::EcgStartTime() const { return fEcgSignal ? fEcgSignal->EcgStartTime() : 0; }
std::int32_t TEcgSignalFilter::EcgLength() const { return fEcgSignal ? fEcgSignal->EcgLength() : 0; }
float TEcgSignalFilter::OneMillivoltValue() const { return fEcgSignal ? fEcgSignal->OneMillivoltValue() : 1.0f; }
std::int32_t TEcgSignalFilter::EcgMeasFreq() const { return fEcgSignal ? fEcgSignal->EcgMeasFreq() : 1; }
TEcgLeadSystem TEcgSignalFilter::EcgLeadSystem() const {
  return fEcgSignal ? fEcgSignal->EcgLeadSystem() : TEcgLeadSystem::esBipolar;
}
bool TEcgSignalFilter::RespEnable() const { return fEcgSignal ? fEcgSignal->RespEnable() : false; }
bool TEcgSignalFilter::Flip() const { return fEcgSignal ? fEcgSignal->Flip() : false; }
std::int32_t TEcgSignalFilter::CableCode() const { return fEcgSignal ? fEcgSignal->CableCode() : 0; }

TIntegerArray TEcgSignalFilter::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetRespChannelBuf(aTimeCount, aTimeLength) : TIntegerArray{};
}
TIntegerArray TEcgSignalFilter::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetBatteryChannelBuf(aTimeCount, aTimeLength) : TIntegerArray{};
}
TIntegerArray TEcgSignalFilter::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetButtonChannelBuf(aTimeCount, aTimeLength) : TIntegerArray{};
}
TBeatArray TEcgSignalFilter::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetBeatChannelBuf(aTimeCount, aTimeLength) : TBeatArray{};
}
TIntegerArray TEcgSignalFilter::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                       std::int32_t aTimeLength) {
  return fEcgSignal ? fEcgSignal->GetElQualityChannelBuf(aChannelIndex, aTimeCount, aTimeLength) : TIntegerArray{};
}

TIntegerArray TEcgSignalFilter::GetSourceEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                       std::int32_t aLength) {
  return fEcgSignal ? fEcgSignal->GetEcgChannelBuf(aChannelIndex, aTimeCount, aLength) : TIntegerArray{};
}

std::int32_t TEcgSignalFilter::GetSourceEcgChannelCount() const {
  return fEcgSignal ? fEcgSignal->EcgChannelCount() : 0;
}

namespace {

template <typename TStore>
void DropLeastRecentlyUsed(TStore& aStore) {
  const auto oldest = aStore.PointsByUse.begin();
  aStore.Points.erase(oldest->second);
  aStore.PointsByUse.erase(oldest);
}

std::int32_t ClampedCount(std::int64_t aCount) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(aCount, 0, std::numeric_limits<std::int32_t>::max()));
}

// At most this many threads filter side by side (the calling one included): a page has a dozen
// channels, and the machine is shared with the window's own work.
constexpr std::int32_t cMaxThreads = 6;
// Channels run side by side on one thread at most (the notch takes four per processor step).
constexpr std::int32_t cChannelsPerUnit = 4;

}  // namespace

const std::int32_t* TEcgSignalFilter::TPieceStore::Use(std::int64_t aPiece) {
  const auto found = fIndex.find(aPiece);
  if (found == fIndex.end()) return nullptr;
  Unlink(found->second);
  MakeNewest(found->second);
  return fSlots[static_cast<std::size_t>(found->second)]->Values.data();
}

std::int32_t* TEcgSignalFilter::TPieceStore::Add(std::int64_t aPiece) {
  std::int32_t slot;
  if (fSlots.size() < cOutputPieceLimit) {
    slot = static_cast<std::int32_t>(fSlots.size());
    fSlots.push_back(std::make_unique<TSlot>());
  } else {
    slot = fOldest;
    Unlink(slot);
    fIndex.erase(fSlots[static_cast<std::size_t>(slot)]->Piece);
  }
  fSlots[static_cast<std::size_t>(slot)]->Piece = aPiece;
  fIndex.emplace(aPiece, slot);
  MakeNewest(slot);
  return fSlots[static_cast<std::size_t>(slot)]->Values.data();
}

void TEcgSignalFilter::TPieceStore::Unlink(std::int32_t aSlot) {
  TSlot& s = *fSlots[static_cast<std::size_t>(aSlot)];
  (s.Newer >= 0 ? fSlots[static_cast<std::size_t>(s.Newer)]->Older : fNewest) = s.Older;
  (s.Older >= 0 ? fSlots[static_cast<std::size_t>(s.Older)]->Newer : fOldest) = s.Newer;
  s.Newer = s.Older = -1;
}

void TEcgSignalFilter::TPieceStore::MakeNewest(std::int32_t aSlot) {
  TSlot& s = *fSlots[static_cast<std::size_t>(aSlot)];
  s.Older = fNewest;
  s.Newer = -1;
  if (fNewest >= 0) fSlots[static_cast<std::size_t>(fNewest)]->Newer = aSlot;
  fNewest = aSlot;
  if (fOldest < 0) fOldest = aSlot;
}

void TEcgSignalFilter::SetResumePointLimit(std::size_t aLimit) {
  fResumePointLimit = std::max<std::size_t>(aLimit, 1);
  for (auto& store : fStores)
    while (store.Points.size() > fResumePointLimit) DropLeastRecentlyUsed(store);
}

void TEcgSignalFilter::DropResumePoints() {
  fStores.clear();
}

void TEcgSignalFilter::SetHelperThreadCount(std::int32_t aCount) {
  aCount = std::max<std::int32_t>(aCount, 0);
  if (aCount == fHelperThreadCount) return;
  fHelperThreadCount = aCount;
  fWorkers.reset();
}

void TEcgSignalFilter::SyncResumePoints() {
  const auto channels = static_cast<std::size_t>(fFilters.ChannelCount());
  if (fResumeGeneration != fFilters.Generation() || fStores.size() != channels) {
    fStores.clear();
    fStores.resize(channels);
    fResumeGeneration = fFilters.Generation();
  }
}

void TEcgSignalFilter::Keep(TChannelStore& aStore, std::int64_t aPosition, const TFilter& aChain,
                            std::int32_t aLastValid) {
  if (aStore.Points.count(aPosition) != 0) return;
  std::unique_ptr<TFilter> state = aChain.Clone();
  if (!state) return;
  if (aStore.Points.size() >= fResumePointLimit) DropLeastRecentlyUsed(aStore);
  const std::uint64_t use = ++aStore.UseClock;
  aStore.Points.emplace(aPosition, TResumePoint{std::move(state), aLastValid, use});
  aStore.PointsByUse.emplace(use, aPosition);
}

TEcgSignalFilter::TSourceSpan TEcgSignalFilter::ReadSource(TSourceReader& aReader, std::int64_t aFrom,
                                                          std::int64_t aLength, TIntegerArray& aHolder) {
  if (aReader.Ahead == nullptr) {
    aHolder = GetSourceEcgChannelBuf(aReader.Channel, static_cast<std::int32_t>(aFrom), ClampedCount(aLength));
    return {aHolder.data(), aHolder.size()};
  }
  // The stretch answers a read inside what it was asked for; once it came back short (the
  // recording ends there), any read from its start on.
  const TIntegerArray& ahead = *aReader.Ahead;
  const std::int64_t got = static_cast<std::int64_t>(ahead.size());
  const bool ended = got < aReader.AheadAsked;
  const std::int64_t length = ClampedCount(aLength);
  if (aFrom < aReader.AheadStart || (!ended && aFrom + length > aReader.AheadStart + got)) {
    aReader.Missed = true;
    return {nullptr, 0};
  }
  const std::int64_t from = std::min(aFrom - aReader.AheadStart, got);
  const std::int64_t to = std::min(from + length, got);
  return {ahead.data() + from, static_cast<std::size_t>(to - from)};
}

namespace {

// Source samples [aFrom, aTo) (aSource starting at aSourceStart; past its end the last valid
// value) as a chain is fed them: a 32767 is replaced by the last valid value, which moves on with
// every valid sample. aExists is sized for the chain's answer.
void FeedValues(const std::int32_t* aSource, std::size_t aSourceSize, std::int64_t aSourceStart, std::int64_t aFrom,
                std::int64_t aTo, std::int32_t& aLastValid, std::vector<std::int32_t>& aValues,
                std::vector<std::uint8_t>& aExists) {
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(aTo - aFrom, 0));
  aValues.resize(count);
  aExists.resize(count);
  const auto available = static_cast<std::int64_t>(aSourceSize);
  // Where the source holds no gap, a copy (the last valid value is then its last one).
  const std::int64_t inSource = std::clamp<std::int64_t>(available - (aFrom - aSourceStart), 0, static_cast<std::int64_t>(count));
  const std::int32_t* from = aSource + (aFrom - aSourceStart);
  bool gap = false;
  for (std::int64_t i = 0; i < inSource; ++i) gap |= from[i] == cMissingSample;
  if (!gap) {
    std::copy(from, from + inSource, aValues.begin());
    if (inSource > 0) aLastValid = from[inSource - 1];
    std::fill(aValues.begin() + inSource, aValues.end(), aLastValid);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t at = aFrom + static_cast<std::int64_t>(i) - aSourceStart;
    std::int32_t v = at < available ? aSource[static_cast<std::size_t>(at)] : aLastValid;
    if (v == cMissingSample)
      v = aLastValid;
    else
      aLastValid = v;
    aValues[i] = v;
  }
}

// What one member of a side-by-side run holds while its section is filtered.
struct TSectionRun {
  std::unique_ptr<TFilter> Copy;  // the kept state resumed from, copied
  TFilter* Work = nullptr;        // the chain being fed
  bool Resume = false;
  std::int64_t Position = 0;      // where feeding starts: the kept state's position or the section start
  std::int64_t SourceStart = 0;
  TIntegerArray Holder;
  std::pair<const std::int32_t*, std::size_t> Source{nullptr, 0};
  std::int32_t LastValid = 0;
  bool Final = true;  // the start state and the stand-in value were built from samples all there
  bool Active = true;
  std::vector<std::int32_t> Values;
  std::vector<std::uint8_t> Exists;
};

// Runs the active members' chains side by side over their Values (in place, Exists set). The
// pointer lists are kept from step to step.
class TSideBySide {
 public:
  void Run(std::vector<TSectionRun>& aRuns) {
    fFilters.clear();
    fIn.clear();
    fOut.clear();
    fExists.clear();
    std::int32_t count = 0;
    for (TSectionRun& run : aRuns) {
      if (!run.Active) continue;
      fFilters.push_back(run.Work);
      fIn.push_back(run.Values.data());
      fOut.push_back(run.Values.data());
      fExists.push_back(run.Exists.data());
      count = static_cast<std::int32_t>(run.Values.size());
    }
    if (fFilters.size() == 1)
      fFilters[0]->Process(fIn[0], fOut[0], fExists[0], count);
    else if (!fFilters.empty())
      fFilters[0]->ProcessSideBySide(fFilters.data(), static_cast<std::int32_t>(fFilters.size()), fIn.data(),
                                     fOut.data(), fExists.data(), count);
  }

 private:
  std::vector<TFilter*> fFilters;
  std::vector<const std::int32_t*> fIn;
  std::vector<std::int32_t*> fOut;
  std::vector<std::uint8_t*> fExists;
};

}  // namespace

void TEcgSignalFilter::FilterSection(std::vector<TMember>& aMembers, std::int64_t aSection, std::int64_t aFrom,
                                     std::int64_t aTo) {
  const std::size_t n = aMembers.size();
  if (n == 0) return;
  const std::int64_t delay = aMembers[0].Chain->Delay();
  const std::int64_t preRoll = std::max<std::int64_t>(0, aMembers[0].Chain->WarmUp() - delay);
  const std::int64_t sectionStart = aSection * cSectionLength;
  const std::int64_t sectionEnd = sectionStart + cSectionLength;
  const std::int64_t feedEnd = aTo + delay;  // fed until the output for aTo - 1 is out
  std::vector<TSectionRun> runs(n);
  TSideBySide sideBySide;

  // Where each run starts (the latest kept state of this section at or before aFrom, else the
  // checkpoint) and its source samples.
  for (std::size_t k = 0; k < n; ++k) {
    TMember& m = aMembers[k];
    TSectionRun& run = runs[k];
    m.Reached = 0;
    m.FinalEnd = aFrom;
    const TChannelStore& store = fStores[static_cast<std::size_t>(m.Reader->Channel)];
    const auto kept = store.Points.upper_bound(aFrom);
    run.Resume = kept != store.Points.begin() && std::prev(kept)->first >= sectionStart;
    if (run.Resume) {
      run.Position = std::prev(kept)->first;
      run.SourceStart = run.Position;
    } else {
      run.Position = sectionStart;
      run.SourceStart = sectionStart < preRoll ? 0 : sectionStart - preRoll;
    }
    run.Source = ReadSource(*m.Reader, run.SourceStart, feedEnd - run.SourceStart, run.Holder);
    run.Active = !m.Reader->Missed;
  }
  // Side by side only when every run starts from the same place with as many samples, and the
  // chains agree in lag and warm-up; otherwise one after the other.
  if (n > 1) {
    bool alike = true;
    for (std::size_t k = 0; k < n && alike; ++k)
      alike = runs[k].Active && runs[k].Resume == runs[0].Resume && runs[k].Position == runs[0].Position &&
              runs[k].Source.second == runs[0].Source.second && aMembers[k].Chain->Delay() == delay &&
              aMembers[k].Chain->WarmUp() == aMembers[0].Chain->WarmUp();
    if (!alike) {
      for (TMember& m : aMembers) {
        std::vector<TMember> one{m};
        FilterSection(one, aSection, aFrom, aTo);
        m = one[0];
      }
      return;
    }
  }
  if (!runs[0].Active) return;
  const bool primed = !runs[0].Resume && sectionStart < preRoll;
  for (std::size_t k = 0; k < n; ++k) {
    TMember& m = aMembers[k];
    TSectionRun& run = runs[k];
    TChannelStore& store = fStores[static_cast<std::size_t>(m.Reader->Channel)];
    if (run.Resume) {
      TResumePoint& point = store.Points.find(run.Position)->second;
      store.PointsByUse.erase(point.LastUse);
      point.LastUse = ++store.UseClock;
      store.PointsByUse.emplace(point.LastUse, run.Position);
      run.Copy = point.State->Clone();
      run.Work = run.Copy.get();
      run.LastValid = point.LastValid;
      continue;
    }
    // The first valid value from the pre-roll's start to the section's end stands in until the
    // chain meets one, so a request starting inside a gap meets the signal at its own level.
    const std::int32_t wanted = ClampedCount(feedEnd - run.SourceStart);
    bool settled = false;
    for (std::size_t i = 0; i < run.Source.second; ++i)
      if (run.Source.first[i] != cMissingSample) {
        run.LastValid = run.Source.first[i];
        settled = true;
        break;
      }
    if (!settled && static_cast<std::int64_t>(run.Source.second) == wanted && feedEnd < sectionEnd + delay) {
      TIntegerArray restHolder;
      const TSourceSpan rest = ReadSource(*m.Reader, feedEnd, sectionEnd + delay - feedEnd, restHolder);
      if (m.Reader->Missed) {
        run.Active = false;
        continue;
      }
      for (std::size_t i = 0; i < rest.second; ++i)
        if (rest.first[i] != cMissingSample) {
          run.LastValid = rest.first[i];
          break;
        }
      settled = static_cast<std::int64_t>(rest.second) == sectionEnd + delay - feedEnd;
    } else if (!settled) {
      settled = static_cast<std::int64_t>(run.Source.second) == wanted;
    }
    run.Work = m.Chain;
    run.Work->Clear();
    const bool complete = static_cast<std::int64_t>(run.Source.second) >= sectionStart - run.SourceStart;
    run.Final = complete && settled;
  }
  // The checkpoint: cleared, then the pre-roll before the section (zeros first near the start).
  if (!runs[0].Resume) {
    if (primed) {
      for (TSectionRun& run : runs) {
        run.Values.assign(static_cast<std::size_t>(aMembers[0].Chain->WarmUp()), 0);
        run.Exists.resize(run.Values.size());
      }
      sideBySide.Run(runs);
    }
    for (TSectionRun& run : runs)
      FeedValues(run.Source.first, run.Source.second, run.SourceStart, run.SourceStart, sectionStart, run.LastValid,
                 run.Values, run.Exists);
    sideBySide.Run(runs);
    for (std::size_t k = 0; k < n; ++k)
      if (runs[k].Active && runs[k].Final)
        Keep(fStores[static_cast<std::size_t>(aMembers[k].Reader->Channel)], sectionStart, *runs[k].Work,
             runs[k].LastValid);
  }
  const std::int64_t sourceEnd = runs[0].SourceStart + static_cast<std::int64_t>(runs[0].Source.second);

  // On to the end, in long steps (the filters run long blocks fastest) that end where a state is
  // kept: every cKeepSpacing samples of the section, and at the last resume boundary the run
  // reaches, where a scroll onwards resumes.
  const std::int64_t lastBoundary = sectionStart + (feedEnd - sectionStart) / cResumeSpacing * cResumeSpacing;
  for (std::int64_t position = runs[0].Position; position < feedEnd;) {
    std::int64_t boundary = sectionStart + ((position - sectionStart) / cKeepSpacing + 1) * cKeepSpacing;
    if (lastBoundary > position && lastBoundary < boundary) boundary = lastBoundary;
    const std::int64_t stepEnd = std::min(boundary, feedEnd);
    for (TSectionRun& run : runs)
      if (run.Active)
        FeedValues(run.Source.first, run.Source.second, run.SourceStart, position, stepEnd, run.LastValid, run.Values,
                   run.Exists);
    sideBySide.Run(runs);
    // Output i belongs to position i - delay; those inside [aFrom, aTo) are taken.
    const std::int64_t takeFrom = std::max(position, aFrom + delay);
    const std::int64_t takeTo = std::min(stepEnd, aTo + delay);
    for (std::size_t k = 0; k < n; ++k) {
      TSectionRun& run = runs[k];
      if (!run.Active) continue;
      if (takeTo > takeFrom) {
        std::copy(run.Values.begin() + (takeFrom - position), run.Values.begin() + (takeTo - position),
                  aMembers[k].Out + (takeFrom - delay - aFrom));
        std::copy(run.Exists.begin() + (takeFrom - position), run.Exists.begin() + (takeTo - position),
                  aMembers[k].Exists + (takeFrom - delay - aFrom));
      }
      if (run.Final && stepEnd == boundary && boundary < sectionEnd && boundary <= sourceEnd)
        Keep(fStores[static_cast<std::size_t>(aMembers[k].Reader->Channel)], boundary, *run.Work, run.LastValid);
    }
    position = stepEnd;
  }

  for (std::size_t k = 0; k < n; ++k) {
    TMember& m = aMembers[k];
    const TSectionRun& run = runs[k];
    if (!run.Active) continue;
    // A value is final when every sample its output waited for (delay samples on) was there.
    m.FinalEnd = run.Final ? std::clamp(sourceEnd - delay, aFrom, aTo) : aFrom;
    m.Reached = std::max<std::int64_t>(0, std::min(aTo, sourceEnd) - aFrom);
    // A gap in the source stays a gap; where the chain never answered, the source shows; a
    // computed 32767 (reserved for gaps) becomes 32766. Without branches, so it runs in vectors.
    const std::int32_t* source = run.Source.first + (aFrom - run.SourceStart);
    for (std::int64_t j = 0; j < m.Reached; ++j) {
      const std::int32_t sourceValue = source[j];
      std::int32_t v = m.Out[j];
      v = v == cMissingSample ? cMissingSample - 1 : v;
      v = m.Exists[j] ? v : sourceValue;
      m.Out[j] = sourceValue == cMissingSample ? cMissingSample : v;
    }
  }
}

void TEcgSignalFilter::FilterRange(std::vector<TMember>& aMembers, std::int64_t aFrom, std::int64_t aTo) {
  const std::size_t n = aMembers.size();
  std::vector<bool> finalSoFar(n, true), active(n, true);
  for (TMember& m : aMembers) {
    m.Reached = 0;
    m.FinalEnd = aFrom;
  }
  for (std::int64_t from = aFrom; from < aTo;) {
    const std::int64_t section = from / cSectionLength;
    const std::int64_t to = std::min(aTo, (section + 1) * cSectionLength);
    std::vector<TMember> group;
    std::vector<std::size_t> of;
    for (std::size_t k = 0; k < n; ++k)
      if (active[k]) {
        TMember m = aMembers[k];
        m.Out += from - aFrom;
        m.Exists += from - aFrom;
        group.push_back(m);
        of.push_back(k);
      }
    if (group.empty()) break;
    FilterSection(group, section, from, to);
    for (std::size_t j = 0; j < group.size(); ++j) {
      TMember& m = aMembers[of[j]];
      if (finalSoFar[of[j]]) {
        m.FinalEnd = group[j].FinalEnd;
        finalSoFar[of[j]] = group[j].FinalEnd == to;
      }
      m.Reached += group[j].Reached;
      active[of[j]] = group[j].Reached == to - from;  // the source ended (or failed) in this section
    }
    from = to;
  }
}

bool TEcgSignalFilter::MissingPieces(std::int32_t aChannel, std::int64_t aStart, std::int64_t aEnd,
                                     std::int64_t& aFirst, std::int64_t& aLast) const {
  const TPieceStore& pieces = fStores[static_cast<std::size_t>(aChannel)].Pieces;
  aFirst = -1;
  aLast = -1;
  for (std::int64_t piece = aStart / cResumeSpacing; piece * cResumeSpacing < aEnd; ++piece)
    if (!pieces.Has(piece)) {
      if (aFirst < 0) aFirst = piece;
      aLast = piece;
    }
  return aFirst >= 0;
}

std::vector<TIntegerArray> TEcgSignalFilter::Request(const std::vector<TSourceReader*>& aReaders, std::int64_t aStart,
                                                     std::int64_t aLength) {
  const std::size_t n = aReaders.size();
  const std::int64_t start = aStart;
  const std::int64_t end = start + aLength;
  std::vector<TIntegerArray> results(n);
  // Side by side only when every window misses the same pieces.
  std::vector<std::int64_t> firstMissing(n, -1), lastMissing(n, -1);
  for (std::size_t k = 0; k < n; ++k) MissingPieces(aReaders[k]->Channel, start, end, firstMissing[k], lastMissing[k]);
  if (n > 1 && (std::count(firstMissing.begin(), firstMissing.end(), firstMissing[0]) != static_cast<std::ptrdiff_t>(n) ||
                std::count(lastMissing.begin(), lastMissing.end(), lastMissing[0]) != static_cast<std::ptrdiff_t>(n))) {
    for (std::size_t k = 0; k < n; ++k) results[k] = std::move(Request({aReaders[k]}, aStart, aLength)[0]);
    return results;
  }

  // The kept pieces are copied first (later keeping may drop them); the span from the first to
  // the last piece not kept is filtered.
  for (std::size_t k = 0; k < n; ++k) {
    TChannelStore& store = fStores[static_cast<std::size_t>(aReaders[k]->Channel)];
    results[k].resize(static_cast<std::size_t>(aLength));
    for (std::int64_t piece = start / cResumeSpacing; piece * cResumeSpacing < end; ++piece) {
      const std::int32_t* kept = store.Pieces.Use(piece);
      if (kept == nullptr) continue;
      const std::int64_t pieceStart = piece * cResumeSpacing;
      const std::int64_t from = std::max(start, pieceStart);
      const std::int64_t to = std::min(end, pieceStart + cResumeSpacing);
      std::copy(kept + (from - pieceStart), kept + (to - pieceStart), results[k].begin() + (from - start));
    }
  }
  if (firstMissing[0] < 0) return results;

  const std::int64_t spanFrom = firstMissing[0] * cResumeSpacing;
  const std::int64_t spanTo = (lastMissing[0] + 1) * cResumeSpacing;
  std::vector<std::vector<std::int32_t>> values(n, std::vector<std::int32_t>(static_cast<std::size_t>(spanTo - spanFrom)));
  std::vector<std::vector<std::uint8_t>> exists(n, std::vector<std::uint8_t>(values[0].size(), 0));
  std::vector<TMember> members(n);
  for (std::size_t k = 0; k < n; ++k) {
    members[k].Reader = aReaders[k];
    members[k].Chain = &fFilters.Chain(aReaders[k]->Channel);
    members[k].Out = values[k].data();
    members[k].Exists = exists[k].data();
  }
  FilterRange(members, spanFrom, spanTo);
  for (std::size_t k = 0; k < n; ++k) {
    TIntegerArray& result = results[k];
    if (aReaders[k]->Missed) {
      result.clear();
      continue;
    }
    TPieceStore& pieces = fStores[static_cast<std::size_t>(aReaders[k]->Channel)].Pieces;
    const std::int64_t reachedEnd = spanFrom + members[k].Reached;
    const std::int64_t finalEnd = members[k].FinalEnd;
    const std::int64_t copyFrom = std::max(start, spanFrom);
    const std::int64_t copyTo = std::min(end, reachedEnd);
    if (copyTo > copyFrom)
      std::copy(values[k].begin() + (copyFrom - spanFrom), values[k].begin() + (copyTo - spanFrom),
                result.begin() + (copyFrom - start));
    for (std::int64_t piece = firstMissing[0]; (piece + 1) * cResumeSpacing <= std::min(finalEnd, reachedEnd); ++piece) {
      if (pieces.Has(piece)) continue;
      std::copy_n(values[k].begin() + (piece * cResumeSpacing - spanFrom), cResumeSpacing, pieces.Add(piece));
    }
    // The recording ends inside the span: so does the result.
    if (reachedEnd < std::min(end, spanTo))
      result.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, reachedEnd - start)));
  }
  return results;
}

TIntegerArray TEcgSignalFilter::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                 std::int32_t aLength) {
  if (fEcgSignal == nullptr) return {};
  TMultiFilter& chain = fFilters.Chain(aChannelIndex);
  if (aLength <= 0 || aTimeCount < 0) return {};
  if (chain.FilterCount() == 0) return GetSourceEcgChannelBuf(aChannelIndex, aTimeCount, aLength);
  SyncResumePoints();
  TSourceReader reader;
  reader.Channel = aChannelIndex;
  return std::move(Request({&reader}, aTimeCount, aLength)[0]);
}

void TEcgSignalFilter::PrepareEcgChannels(const std::vector<std::int32_t>& aChannels, std::int32_t aTimeCount,
                                          std::int32_t aLength) {
  PrepareEcgChannels(aChannels, aTimeCount, aLength, {}, {});
}

std::int32_t TEcgSignalFilter::ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The processors this process may run on (a machine's count says nothing of a pinned process).
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

void TEcgSignalFilter::PrepareEcgChannels(const std::vector<std::int32_t>& aChannels, std::int32_t aTimeCount,
                                          std::int32_t aLength, const std::function<void()>& aMeanwhile,
                                          const std::function<void(std::size_t)>& aReady) {
  const auto handOverAll = [&] {
    if (aMeanwhile) aMeanwhile();
    if (aReady)
      for (std::size_t k = 0; k < aChannels.size(); ++k) aReady(k);
  };
  if (fEcgSignal == nullptr || aLength <= 0 || aTimeCount < 0) {
    handOverAll();
    return;
  }
  SyncResumePoints();
  const std::int64_t start = aTimeCount;
  const std::int64_t end = start + aLength;
  // Each channel once, with the stretch of source samples its run reads: from the kept state it
  // resumes from (or its first section's pre-roll) to the chain's delay past the last piece.
  struct TJob {
    TSourceReader Reader;
    TIntegerArray Ahead;
    bool Read = false;  // the stretch came (a failed read leaves the channel to its own request)
  };
  std::vector<TJob> jobs;
  std::vector<std::int32_t> jobOf(fStores.size(), -1);
  std::vector<bool> taken(fStores.size(), false);
  for (const std::int32_t channel : aChannels) {
    if (channel < 0 || channel >= fFilters.ChannelCount() || taken[static_cast<std::size_t>(channel)]) continue;
    taken[static_cast<std::size_t>(channel)] = true;
    const TMultiFilter& chain = fFilters.Chain(channel);
    std::int64_t first = 0, last = 0;
    if (chain.FilterCount() == 0 || !MissingPieces(channel, start, end, first, last)) continue;
    const std::int64_t spanFrom = first * cResumeSpacing;
    const std::int64_t spanTo = (last + 1) * cResumeSpacing;
    const std::int64_t delay = chain.Delay();
    const std::int64_t sectionStart = spanFrom / cSectionLength * cSectionLength;
    const std::int64_t preRoll = std::max<std::int64_t>(0, chain.WarmUp() - delay);
    const auto& points = fStores[static_cast<std::size_t>(channel)].Points;
    const auto kept = points.upper_bound(spanFrom);
    std::int64_t from = std::max<std::int64_t>(0, sectionStart - preRoll);
    if (kept != points.begin() && std::prev(kept)->first >= sectionStart) from = std::prev(kept)->first;
    // A later section starts from its own checkpoint, whose pre-roll may begin earlier.
    if (spanTo > sectionStart + cSectionLength)
      from = std::min(from, std::max<std::int64_t>(0, sectionStart + cSectionLength - preRoll));
    TJob job;
    job.Reader.Channel = channel;
    job.Reader.AheadStart = from;
    job.Reader.AheadAsked = ClampedCount(spanTo + delay - from);
    jobOf[static_cast<std::size_t>(channel)] = static_cast<std::int32_t>(jobs.size());
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) {
    handOverAll();
    return;
  }

  if (!fWorkers) {
    std::int32_t helpers = fHelperThreadCount;
    if (helpers < 0) helpers = std::min(ProcessorCount(), cMaxThreads) - 1;
    fWorkers = std::make_unique<TFilterWorkers>(helpers);
  }
  // Channels go side by side in units of up to four, as many units as there are threads to run
  // them (fewer channels per unit when threads would otherwise wait). The calling thread reads
  // the units' stretches in order first, and each unit is released to the helpers as soon as its
  // own are read, so the reading of later units overlaps the filtering of earlier ones. When the
  // calling thread hands channels over, each channel is a unit of its own: the first channels
  // are then done soonest, and the helpers filter the rest while the caller works on those. A
  // run that fails or needs samples outside its stretch keeps only what it finished; the
  // channel's own request filters the rest.
  const auto jobCount = static_cast<std::int32_t>(jobs.size());
  const std::int32_t threads = fWorkers->Helpers() + 1;
  const std::int32_t perUnit =
      aReady && fWorkers->Helpers() > 0
          ? 1
          : std::clamp<std::int32_t>((jobCount + threads - 1) / threads, 1, cChannelsPerUnit);
  const std::int32_t units = (jobCount + perUnit - 1) / perUnit;
  // A unit is free, taken (by a helper, or by the calling thread when it needs the unit's
  // channels before any helper took it) or done.
  enum : std::uint8_t { usFree, usTaken, usDone };
  std::vector<std::atomic<std::uint8_t>> unitState(static_cast<std::size_t>(units));
  const auto claim = [](std::atomic<std::uint8_t>& aState) {
    std::uint8_t free = usFree;
    return aState.compare_exchange_strong(free, usTaken);
  };
  const auto runUnit = [&](std::int32_t aUnit) {
    struct TDone {  // however the unit ends, whoever waits for it is told
      std::atomic<std::uint8_t>& State;
      ~TDone() { State.store(usDone, std::memory_order_release); }
    } done{unitState[static_cast<std::size_t>(aUnit)]};
    std::vector<TSourceReader*> readers;
    for (std::int32_t j = aUnit * perUnit; j < std::min(jobCount, (aUnit + 1) * perUnit); ++j)
      if (jobs[static_cast<std::size_t>(j)].Read) readers.push_back(&jobs[static_cast<std::size_t>(j)].Reader);
    try {
      if (!readers.empty()) Request(readers, start, aLength);
    } catch (const std::exception&) {
    }
  };
  const std::function<void(std::int32_t)> job = [&](std::int32_t aUnit) {
    if (claim(unitState[static_cast<std::size_t>(aUnit)])) runUnit(aUnit);
  };
  const std::function<void()> first = [&] {
    for (std::int32_t unit = 0; unit < units; ++unit) {
      for (std::int32_t j = unit * perUnit; j < std::min(jobCount, (unit + 1) * perUnit); ++j) {
        TJob& job = jobs[static_cast<std::size_t>(j)];
        try {
          job.Ahead = GetSourceEcgChannelBuf(job.Reader.Channel, static_cast<std::int32_t>(job.Reader.AheadStart),
                                             static_cast<std::int32_t>(job.Reader.AheadAsked));
          job.Reader.Ahead = &job.Ahead;
          job.Read = true;
        } catch (const std::exception&) {
          // GetEcgChannelBuf meets the error itself
        }
      }
      fWorkers->Release(unit + 1);
    }
    if (aMeanwhile) aMeanwhile();
    if (!aReady) return;
    for (std::size_t k = 0; k < aChannels.size(); ++k) {
      const std::int32_t channel = aChannels[k];
      const std::int32_t j =
          channel >= 0 && static_cast<std::size_t>(channel) < jobOf.size() ? jobOf[static_cast<std::size_t>(channel)] : -1;
      if (j >= 0) {
        const std::int32_t unit = j / perUnit;
        std::atomic<std::uint8_t>& state = unitState[static_cast<std::size_t>(unit)];
        if (claim(state)) {
          runUnit(unit);
        } else {
          // A unit takes about a millisecond: the caller waits awake and goes on at once. While
          // many units are still free for a few helpers, it filters the last of them meanwhile.
          std::int32_t back = units - 1;
          for (std::int32_t spins = 0; state.load(std::memory_order_acquire) != usDone; ++spins) {
            std::int32_t free = 0;
            for (std::int32_t u = unit + 1; u < units; ++u)
              free += unitState[static_cast<std::size_t>(u)].load(std::memory_order_relaxed) == usFree;
            for (; back > unit && free >= 2 * fWorkers->Helpers(); --back)
              if (claim(unitState[static_cast<std::size_t>(back)])) {
                runUnit(back);
                spins = 0;
                break;
              }
            SpinPause(spins);
          }
        }
      }
      aReady(k);
    }
  };
  fWorkers->Run(units, job, &first);
}

TIntegerArray FilterSamples(TFilter& aChain, const TIntegerArray& aSource, std::int64_t aSourceStart,
                            std::int64_t aTimeCount, std::int64_t aLength) {
  const auto available = static_cast<std::int64_t>(aSource.size());
  const std::int64_t length = std::min(aLength, aSourceStart + available - aTimeCount);
  if (length <= 0) return {};
  aChain.Clear();
  const std::int64_t delay = aChain.Delay();
  const std::int64_t skip = aTimeCount - aSourceStart;  // source samples before the first wanted
  if (skip < 0) return {};  // the source must start at or before the first wanted sample

  TIntegerArray result(static_cast<std::size_t>(length));
  std::vector<bool> filled(static_cast<std::size_t>(length), false);
  std::int32_t res = 0;
  bool exists = false;
  if (skip < aChain.WarmUp() - delay) {
    // Not enough recording before the request: start from a settled all-zero state.
    for (std::int32_t i = 0; i < aChain.WarmUp(); ++i) aChain.Add(0, res, exists);
  }
  // Across a gap the chain sees the last valid value. When the fetched samples start inside a
  // gap there is none within reach; the first valid value stands in, so the chain meets the
  // signal at its own level instead of a step from 0 that would ring for seconds and make this
  // request disagree with one that started before the gap.
  std::int32_t lastValid = 0;
  for (std::int32_t v : aSource)
    if (v != cMissingSample) {
      lastValid = v;
      break;
    }
  const std::int64_t end = skip + length + delay;  // feed until the last wanted output is out
  for (std::int64_t i = 0; i < end; ++i) {
    std::int32_t v = i < available ? aSource[static_cast<std::size_t>(i)] : lastValid;
    if (v == cMissingSample)
      v = lastValid;  // across a gap the chain sees the last valid value
    else
      lastValid = v;
    aChain.Add(v, res, exists);
    const std::int64_t j = i - delay - skip;  // the result position this output belongs to
    if (exists && j >= 0 && j < length) {
      // 32767 is reserved for gaps; a computed value that happens to hit it is kept just below.
      result[static_cast<std::size_t>(j)] = res == cMissingSample ? cMissingSample - 1 : res;
      filled[static_cast<std::size_t>(j)] = true;
    }
  }
  for (std::int64_t j = 0; j < length; ++j) {
    const std::int32_t sourceValue = aSource[static_cast<std::size_t>(skip + j)];
    if (sourceValue == cMissingSample)
      result[static_cast<std::size_t>(j)] = cMissingSample;
    else if (!filled[static_cast<std::size_t>(j)])
      result[static_cast<std::size_t>(j)] = sourceValue;  // a chain that never answered: show the source
  }
  return result;
}

}  // namespace vl
