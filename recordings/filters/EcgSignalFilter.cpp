#include "recordings/filters/EcgSignalFilter.h"

#include <algorithm>
#include <exception>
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

// Drops the least recently used quarter at once: a full store then pays one pass over its
// entries per many insertions instead of one per insertion. Use stamps are unique.
template <typename TPieces>
void DropOldestQuarter(TPieces& aPieces) {
  std::vector<std::uint64_t> uses;
  uses.reserve(aPieces.size());
  for (const auto& entry : aPieces) uses.push_back(entry.second.LastUse);
  const std::size_t drop = std::max<std::size_t>(1, uses.size() / 4);
  std::nth_element(uses.begin(), uses.begin() + static_cast<std::ptrdiff_t>(drop - 1), uses.end());
  const std::uint64_t cutoff = uses[drop - 1];
  for (auto it = aPieces.begin(); it != aPieces.end();) it = it->second.LastUse <= cutoff ? aPieces.erase(it) : std::next(it);
}

std::int32_t ClampedCount(std::int64_t aCount) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(aCount, 0, std::numeric_limits<std::int32_t>::max()));
}

// At most this many threads filter side by side (the calling one included): a page has a dozen
// channels, and the machine is shared with the window's own work.
constexpr std::int32_t cMaxThreads = 6;

}  // namespace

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

// Feeds source samples [aFrom, aTo) (aSource starting at aSourceStart; past its end the last
// valid value) through aChain; a 32767 is replaced by the last valid value, which moves on with
// every valid sample. Output i of the block goes to aOut[i], its existence to aExists[i].
void FeedSamples(TFilter& aChain, const std::int32_t* aSource, std::size_t aSourceSize, std::int64_t aSourceStart,
                 std::int64_t aFrom, std::int64_t aTo, std::int32_t& aLastValid, std::vector<std::int32_t>& aOut,
                 std::vector<std::uint8_t>& aExists) {
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(aTo - aFrom, 0));
  aOut.resize(count);
  aExists.resize(count);
  const auto available = static_cast<std::int64_t>(aSourceSize);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t at = aFrom + static_cast<std::int64_t>(i) - aSourceStart;
    std::int32_t v = at < available ? aSource[static_cast<std::size_t>(at)] : aLastValid;
    if (v == cMissingSample)
      v = aLastValid;
    else
      aLastValid = v;
    aOut[i] = v;
  }
  aChain.Process(aOut.data(), aOut.data(), aExists.data(), static_cast<std::int32_t>(count));
}

}  // namespace

std::int64_t TEcgSignalFilter::FilterSection(TSourceReader& aReader, TMultiFilter& aChain, std::int64_t aSection,
                                             std::int64_t aFrom, std::int64_t aTo, std::int32_t* aOut,
                                             std::uint8_t* aExists, std::int64_t& aFinalEnd) {
  aFinalEnd = aFrom;
  const std::int64_t delay = aChain.Delay();
  const std::int64_t preRoll = std::max<std::int64_t>(0, aChain.WarmUp() - delay);
  const std::int64_t sectionStart = aSection * cSectionLength;
  const std::int64_t sectionEnd = sectionStart + cSectionLength;
  const std::int64_t feedEnd = aTo + delay;  // fed until the output for aTo - 1 is out
  TChannelStore& store = fStores[static_cast<std::size_t>(aReader.Channel)];
  std::vector<std::int32_t> values;
  std::vector<std::uint8_t> exists;

  // The latest kept state of this section at or before aFrom.
  auto kept = store.Points.upper_bound(aFrom);
  const bool resume = kept != store.Points.begin() && std::prev(kept)->first >= sectionStart;
  std::unique_ptr<TFilter> copy;
  TFilter* work = &aChain;
  std::int64_t position;
  std::int32_t lastValid = 0;
  TIntegerArray holder;
  TSourceSpan source;
  std::int64_t sourceStart;
  bool final = true;  // the start state and the stand-in value were built from samples all there
  if (resume) {
    TResumePoint& point = std::prev(kept)->second;
    position = std::prev(kept)->first;
    sourceStart = position;
    source = ReadSource(aReader, sourceStart, feedEnd - position, holder);
    if (aReader.Missed) return 0;
    store.PointsByUse.erase(point.LastUse);
    point.LastUse = ++store.UseClock;
    store.PointsByUse.emplace(point.LastUse, position);
    copy = point.State->Clone();
    work = copy.get();
    lastValid = point.LastValid;
  } else {
    // The checkpoint: cleared, then the pre-roll before the section (zeros first near the start).
    const bool primed = sectionStart < preRoll;
    sourceStart = primed ? 0 : sectionStart - preRoll;
    const std::int32_t wanted = ClampedCount(feedEnd - sourceStart);
    source = ReadSource(aReader, sourceStart, wanted, holder);
    if (aReader.Missed) return 0;
    // The first valid value from the pre-roll's start to the section's end stands in until the
    // chain meets one, so a request starting inside a gap meets the signal at its own level.
    bool settled = false;
    for (std::size_t i = 0; i < source.second; ++i)
      if (source.first[i] != cMissingSample) {
        lastValid = source.first[i];
        settled = true;
        break;
      }
    if (!settled && static_cast<std::int64_t>(source.second) == wanted && feedEnd < sectionEnd + delay) {
      TIntegerArray restHolder;
      const TSourceSpan rest = ReadSource(aReader, feedEnd, sectionEnd + delay - feedEnd, restHolder);
      if (aReader.Missed) return 0;
      for (std::size_t i = 0; i < rest.second; ++i)
        if (rest.first[i] != cMissingSample) {
          lastValid = rest.first[i];
          break;
        }
      settled = static_cast<std::int64_t>(rest.second) == sectionEnd + delay - feedEnd;
    } else if (!settled) {
      settled = static_cast<std::int64_t>(source.second) == wanted;
    }
    aChain.Clear();
    if (primed) {
      values.assign(static_cast<std::size_t>(aChain.WarmUp()), 0);
      exists.resize(values.size());
      aChain.Process(values.data(), values.data(), exists.data(), static_cast<std::int32_t>(values.size()));
    }
    FeedSamples(aChain, source.first, source.second, sourceStart, sourceStart, sectionStart, lastValid, values, exists);
    position = sectionStart;
    const bool complete = static_cast<std::int64_t>(source.second) >= sectionStart - sourceStart;
    final = complete && settled;
    if (final) Keep(store, sectionStart, aChain, lastValid);
  }
  const std::int64_t sourceEnd = sourceStart + static_cast<std::int64_t>(source.second);

  // On to the end, in steps that end at the resume spacing so the states there can be kept.
  while (position < feedEnd) {
    const std::int64_t boundary = sectionStart + ((position - sectionStart) / cResumeSpacing + 1) * cResumeSpacing;
    const std::int64_t stepEnd = std::min(boundary, feedEnd);
    FeedSamples(*work, source.first, source.second, sourceStart, position, stepEnd, lastValid, values, exists);
    // Output i belongs to position i - delay; those inside [aFrom, aTo) are taken.
    const std::int64_t takeFrom = std::max(position, aFrom + delay);
    const std::int64_t takeTo = std::min(stepEnd, aTo + delay);
    if (takeTo > takeFrom) {
      std::copy(values.begin() + (takeFrom - position), values.begin() + (takeTo - position),
                aOut + (takeFrom - delay - aFrom));
      std::copy(exists.begin() + (takeFrom - position), exists.begin() + (takeTo - position),
                aExists + (takeFrom - delay - aFrom));
    }
    position = stepEnd;
    if (final && position == boundary && boundary < sectionEnd && boundary <= sourceEnd)
      Keep(store, boundary, *work, lastValid);
  }

  // A value is final when every sample its output waited for (delay samples on) was there.
  aFinalEnd = final ? std::clamp(sourceEnd - delay, aFrom, aTo) : aFrom;
  const std::int64_t reached = std::max<std::int64_t>(0, std::min(aTo, sourceEnd) - aFrom);
  for (std::int64_t j = 0; j < reached; ++j) {
    const std::int32_t sourceValue = source.first[static_cast<std::size_t>(aFrom + j - sourceStart)];
    if (sourceValue == cMissingSample)
      aOut[j] = cMissingSample;
    else if (!aExists[j])
      aOut[j] = sourceValue;  // a chain that never answered: show the source
    else if (aOut[j] == cMissingSample)
      aOut[j] = cMissingSample - 1;  // 32767 is reserved for gaps
  }
  return reached;
}

std::int64_t TEcgSignalFilter::FilterRange(TSourceReader& aReader, TMultiFilter& aChain, std::int64_t aFrom,
                                           std::int64_t aTo, std::int32_t* aOut, std::uint8_t* aExists,
                                           std::int64_t& aFinalEnd) {
  std::int64_t done = 0;
  bool finalSoFar = true;
  aFinalEnd = aFrom;
  for (std::int64_t from = aFrom; from < aTo;) {
    const std::int64_t section = from / cSectionLength;
    const std::int64_t to = std::min(aTo, (section + 1) * cSectionLength);
    std::int64_t sectionFinal = from;
    const std::int64_t got =
        FilterSection(aReader, aChain, section, from, to, aOut + (from - aFrom), aExists + (from - aFrom), sectionFinal);
    if (finalSoFar) {
      aFinalEnd = sectionFinal;
      finalSoFar = sectionFinal == to;
    }
    done += got;
    if (got < to - from) break;
    from = to;
  }
  return done;
}

bool TEcgSignalFilter::MissingPieces(std::int32_t aChannel, std::int64_t aStart, std::int64_t aEnd,
                                     std::int64_t& aFirst, std::int64_t& aLast) const {
  const auto& pieces = fStores[static_cast<std::size_t>(aChannel)].Pieces;
  aFirst = -1;
  aLast = -1;
  for (std::int64_t piece = aStart / cResumeSpacing; piece * cResumeSpacing < aEnd; ++piece)
    if (pieces.count(piece) == 0) {
      if (aFirst < 0) aFirst = piece;
      aLast = piece;
    }
  return aFirst >= 0;
}

TIntegerArray TEcgSignalFilter::Request(TSourceReader& aReader, std::int64_t aStart, std::int64_t aLength) {
  const std::int32_t channel = aReader.Channel;
  TMultiFilter& chain = fFilters.Chain(channel);
  TChannelStore& store = fStores[static_cast<std::size_t>(channel)];
  auto& pieces = store.Pieces;
  const std::int64_t start = aStart;
  const std::int64_t end = start + aLength;
  TIntegerArray result(static_cast<std::size_t>(aLength));

  // The kept pieces are copied first (later keeping may drop them); the span from the first to
  // the last piece not kept is filtered.
  std::int64_t firstMissing = -1;
  std::int64_t lastMissing = -1;
  MissingPieces(channel, start, end, firstMissing, lastMissing);
  for (std::int64_t piece = start / cResumeSpacing; piece * cResumeSpacing < end; ++piece) {
    const auto kept = pieces.find(piece);
    if (kept == pieces.end()) continue;
    kept->second.LastUse = ++store.UseClock;
    const std::int64_t pieceStart = piece * cResumeSpacing;
    const std::int64_t from = std::max(start, pieceStart);
    const std::int64_t to = std::min(end, pieceStart + cResumeSpacing);
    std::copy(kept->second.Values.begin() + (from - pieceStart), kept->second.Values.begin() + (to - pieceStart),
              result.begin() + (from - start));
  }
  if (firstMissing < 0) return result;

  const std::int64_t spanFrom = firstMissing * cResumeSpacing;
  const std::int64_t spanTo = (lastMissing + 1) * cResumeSpacing;
  std::vector<std::int32_t> values(static_cast<std::size_t>(spanTo - spanFrom));
  std::vector<std::uint8_t> exists(values.size(), 0);
  std::int64_t finalEnd = spanFrom;
  const std::int64_t reachedEnd =
      spanFrom + FilterRange(aReader, chain, spanFrom, spanTo, values.data(), exists.data(), finalEnd);
  if (aReader.Missed) return {};
  const std::int64_t copyFrom = std::max(start, spanFrom);
  const std::int64_t copyTo = std::min(end, reachedEnd);
  if (copyTo > copyFrom)
    std::copy(values.begin() + (copyFrom - spanFrom), values.begin() + (copyTo - spanFrom),
              result.begin() + (copyFrom - start));
  for (std::int64_t piece = firstMissing; (piece + 1) * cResumeSpacing <= std::min(finalEnd, reachedEnd); ++piece) {
    if (pieces.count(piece) != 0) continue;
    if (pieces.size() >= cOutputPieceLimit) DropOldestQuarter(pieces);
    TOutputPiece& kept = pieces[piece];
    std::copy_n(values.begin() + (piece * cResumeSpacing - spanFrom), cResumeSpacing, kept.Values.begin());
    kept.LastUse = ++store.UseClock;
  }
  // The recording ends inside the span: so does the result.
  if (reachedEnd < std::min(end, spanTo)) result.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, reachedEnd - start)));
  return result;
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
  return Request(reader, aTimeCount, aLength);
}

void TEcgSignalFilter::PrepareEcgChannels(const std::vector<std::int32_t>& aChannels, std::int32_t aTimeCount,
                                          std::int32_t aLength) {
  if (fEcgSignal == nullptr || aLength <= 0 || aTimeCount < 0) return;
  SyncResumePoints();
  const std::int64_t start = aTimeCount;
  const std::int64_t end = start + aLength;
  // Each channel once, with the stretch of source samples its run reads: from the kept state it
  // resumes from (or its first section's pre-roll) to the chain's delay past the last piece.
  struct TJob {
    TSourceReader Reader;
    TIntegerArray Ahead;
  };
  std::vector<TJob> jobs;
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
    try {
      job.Ahead = GetSourceEcgChannelBuf(channel, static_cast<std::int32_t>(from),
                                         static_cast<std::int32_t>(job.Reader.AheadAsked));
    } catch (const std::exception&) {
      continue;  // GetEcgChannelBuf meets the error itself
    }
    jobs.push_back(std::move(job));
  }
  if (jobs.empty()) return;
  for (TJob& job : jobs) job.Reader.Ahead = &job.Ahead;

  if (!fWorkers) {
    std::int32_t helpers = fHelperThreadCount;
    if (helpers < 0)
      helpers = std::clamp<std::int32_t>(static_cast<std::int32_t>(std::thread::hardware_concurrency()), 1,
                                         cMaxThreads) - 1;
    fWorkers = std::make_unique<TFilterWorkers>(helpers);
  }
  // A run that fails or needs samples outside its stretch keeps only what it finished; the
  // channel's own request filters the rest.
  fWorkers->Run(static_cast<std::int32_t>(jobs.size()), [&](std::int32_t aJob) {
    try {
      Request(jobs[static_cast<std::size_t>(aJob)].Reader, start, aLength);
    } catch (const std::exception&) {
    }
  });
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
