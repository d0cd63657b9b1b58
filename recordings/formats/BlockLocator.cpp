#include "recordings/formats/BlockLocator.h"

#include <algorithm>
#include <exception>
#include <new>
#include <set>
#include <string>

#include "foundation/Debug.h"
#include "recordings/Beat.h"

namespace vl {

bool TBlockLocator::BlockRead(std::int32_t aBlockIndex) const {
  return aBlockIndex >= 0 && static_cast<std::size_t>(aBlockIndex) < fBlockState.size() &&
         (fBlockState[static_cast<std::size_t>(aBlockIndex)] & cBlockRead) != 0;
}

bool TBlockLocator::AllRead(std::int32_t aFirst, std::int32_t aLast) const {
  for (std::int32_t i = std::max(aFirst, fFirstUnread); i <= aLast; ++i)
    if (!BlockRead(i)) return false;
  return true;
}

void TBlockLocator::MarkBlockRead(std::int32_t aBlockIndex, std::uint8_t aSignals) {
  const auto i = static_cast<std::size_t>(aBlockIndex);
  if (i >= fBlockState.size()) fBlockState.resize(i + 1, 0);
  fBlockState[i] = static_cast<std::uint8_t>(cBlockRead | aSignals);
  while (BlockRead(fFirstUnread)) ++fFirstUnread;
}

void TBlockLocator::TryLoadBlock(std::int32_t aBlockIndex, const char* aErrorContext) {
  try {
    fHost.LoadBlock(aBlockIndex);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    DebugMsg(std::string(aErrorContext) + " error: " + e.what());
    // A complete block that cannot be read stays unreadable: it is not tried again.
    if (!BlockRead(aBlockIndex)) MarkBlockRead(aBlockIndex, 0);
  }
}

void TBlockLocator::EnsureTail(TSignalKind aSignal, const char* aErrorContext) {
  if (!fOnDemand) return;
  const std::int32_t n = fHost.CompleteBlockCount();
  const std::int32_t known = fTailBlockCount[aSignal];
  if (known >= n) return;
  const auto bit = static_cast<std::uint8_t>(1u << aSignal);
  // Most signals have items in the last blocks. Blocks below `known` were searched before;
  // what they hold is in the table already.
  bool found = false;
  const std::int32_t stop = std::max(known, n - cTailSearchBlocks);
  for (std::int32_t i = n - 1; i >= stop && !found; --i) {
    if (!BlockRead(i)) TryLoadBlock(i, aErrorContext);
    found = BlockRead(i) && (fBlockState[static_cast<std::size_t>(i)] & bit);
  }
  if (!found && stop > known) {
    // A signal that is rare or absent: only every block can tell. They are read front to back
    // (each block then lands at the end of what is indexed, which keeps the pass linear), and
    // afterwards every table reaches its last item.
    for (std::int32_t i = 0; i < n; ++i)
      if (!BlockRead(i)) TryLoadBlock(i, aErrorContext);
    EveryBlockRead(n);
  }
  fTailBlockCount[aSignal] = n;
  // Estimates of the on-demand loader follow a grown file.
  fBlockCount = std::max(fBlockCount, n);
  if (aSignal == skEcg) fEcgLength = std::max(fEcgLength, fHost.EcgLength());
}

void TBlockLocator::EveryBlockRead(std::int32_t aBlockCount) {
  ResolvePlaceholders();
  for (std::int32_t& known : fTailBlockCount) known = std::max(known, aBlockCount);
}

void TBlockLocator::Grown(std::int32_t aBlockCount) {
  fBlockCount = std::max(fBlockCount, aBlockCount);
  fEcgLength = std::max(fEcgLength, fHost.EcgLength());
}

template <typename T>
void TBlockLocator::LoadTimePos(TSignalTable<T>& aTable, std::int32_t aStartTimeCount, TSignalKind aSignal) {
  static const char* const cTrace[skCount] = {"HLoadEcgBlockTimePos ",     "HLoadRespBlockTimePos ",
                                              "HLoadBatteryBlockTimePos ", "HLoadElQualityBlockTimePos ",
                                              "HLoadButtonBlockTimePos ",  "HLoadBeatBlockTimePos "};
  // Each attempt reads a block not read before, so the search ends; a range whose data cannot
  // be found becomes a hole instead of being asked for again and again.
  std::set<std::int32_t> tried;
  const std::int32_t blocks = std::max(fBlockCount, fHost.CompleteBlockCount());
  // The time counts the table spans, for the proportional estimate (the ECG's own length for
  // the ECG; each other signal has its own rate, and beats count milliseconds).
  const std::int64_t span = aSignal == skEcg ? fEcgLength : std::int64_t{aTable.FinishTimeCount()} + 1;
  auto untried = [&](std::int32_t aIndex) { return !tried.count(aIndex) && !BlockRead(aIndex); };
  for (;;) {
    TSignalBlock<T>* entry = aTable.SearchBlockByTimeCount(aStartTimeCount);
    if (!entry || entry->Defined()) break;
    const std::int32_t first = std::max(0, entry->StartBlockIndex());
    const std::int32_t last = std::min(entry->EndBlockIndex(), blocks - 1);
    const std::int64_t estimate = span > 0 ? std::int64_t{aStartTimeCount} * blocks / span : first;
    std::int32_t index = static_cast<std::int32_t>(std::clamp<std::int64_t>(estimate, first, std::max(first, last)));
    if (first > last || !untried(index)) {
      // The estimate was read already: take the nearest unread block of the range.
      std::int32_t pick = -1;
      for (std::int32_t d = 1; pick < 0 && first <= last && (index - d >= first || index + d <= last); ++d) {
        if (index + d <= last && untried(index + d)) pick = index + d;
        else if (index - d >= first && untried(index - d)) pick = index - d;
      }
      if (pick < 0) {
        entry->SetDefined(true);
        entry->SetFilePosition(0);
        DebugMsg(std::string(cTrace[aSignal]) + "hole " + std::to_string(entry->StartTimeCount()) + ".." +
                 std::to_string(entry->FinishTimeCount()));
        break;
      }
      index = pick;
    }
    tried.insert(index);
    DebugMsg(cTrace[aSignal] + std::to_string(index));
    TryLoadBlock(index, cTrace[aSignal]);
  }
}

template <typename T>
void TBlockLocator::ResolvePlaceholders(TSignalTable<T>& aTable, std::int32_t aKnown) const {
  aTable.ResolvePlaceholders([&](const TSignalBlock<T>& aBlock) {
    // A block that may still hold it has not arrived or not been read.
    return aBlock.EndBlockIndex() < aKnown && AllRead(std::max(0, aBlock.StartBlockIndex()), aBlock.EndBlockIndex());
  });
}

void TBlockLocator::ResolvePlaceholders() {
  fHost.ResolvePlaceholders(
      std::min<std::int32_t>(fHost.CompleteBlockCount(), static_cast<std::int32_t>(fBlockState.size())));
}

template void TBlockLocator::LoadTimePos(TSignalTable<std::int16_t>&, std::int32_t, TSignalKind);
template void TBlockLocator::LoadTimePos(TSignalTable<std::int32_t>&, std::int32_t, TSignalKind);
template void TBlockLocator::LoadTimePos(TSignalTable<TBeat>&, std::int32_t, TSignalKind);
template void TBlockLocator::ResolvePlaceholders(TSignalTable<std::int16_t>&, std::int32_t) const;
template void TBlockLocator::ResolvePlaceholders(TSignalTable<std::int32_t>&, std::int32_t) const;
template void TBlockLocator::ResolvePlaceholders(TSignalTable<TBeat>&, std::int32_t) const;

}  // namespace vl
