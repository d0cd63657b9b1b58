#include "recordings/formats/KvfcRecordFile.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <random>

#include "foundation/Debug.h"
#include "recordings/Errors.h"
#include "recordings/formats/FormatRules.h"

namespace vl {

namespace {

// A read view of a stream over bytes of it already in memory: aData holds aSize bytes from
// position aStart, which the stream has just read (it stands right after them). The view starts
// at aStart. Positions are the stream's own; reads that leave the bytes in memory, writes and
// seeks from the end go to the stream itself.
class TStreamWindow : public TStream {
 public:
  TStreamWindow(TStream& aBase, std::int64_t aStart, const std::uint8_t* aData, std::int64_t aSize)
      : fBase(aBase), fStart(aStart), fData(aData), fSize(std::max<std::int64_t>(aSize, 0)), fPosition(aStart),
        fBasePosition(aStart + fSize) {}

  std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
    if (aCount > 0 && fPosition >= fStart && fPosition - fStart <= fSize - aCount) {
      std::memcpy(aBuffer, fData + (fPosition - fStart), static_cast<std::size_t>(aCount));
      fPosition += aCount;
      return aCount;
    }
    MoveBase();
    const std::int64_t n = fBase.Read(aBuffer, aCount);
    fPosition += n;
    fBasePosition = fPosition;
    return n;
  }
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override {
    MoveBase();
    fSize = 0;  // the bytes in memory may be stale from here on
    const std::int64_t n = fBase.Write(aBuffer, aCount);
    fPosition += n;
    fBasePosition = fPosition;
    return n;
  }
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override {
    if (aOrigin != TSeekOrigin::soEnd) {
      const std::int64_t to = aOrigin == TSeekOrigin::soBeginning ? aOffset : fPosition + aOffset;
      if (to >= 0) return fPosition = to;
    }
    MoveBase();
    fPosition = fBasePosition = fBase.Seek(aOffset, aOrigin);
    return fPosition;
  }
  std::int64_t GetSize() override { return fBase.Size(); }
  void SetSize(std::int64_t aNewSize) override {
    fSize = 0;
    fBase.SetSize(aNewSize);
  }
  // Leaves the stream itself at this view's position.
  void SyncBase() { MoveBase(); }

 private:
  void MoveBase() {
    if (fBasePosition != fPosition) fBasePosition = fBase.Seek(fPosition, TSeekOrigin::soBeginning);
  }

  TStream& fBase;
  std::int64_t fStart;
  const std::uint8_t* fData;
  std::int64_t fSize;
  std::int64_t fPosition;
  std::int64_t fBasePosition;  // where the stream itself is
};

std::uint16_t RandomRecId() {
  std::mt19937 rng(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                              std::chrono::system_clock::now().time_since_epoch().count()));
  return static_cast<std::uint16_t>(std::uniform_int_distribution<int>(0, 65534)(rng));
}

// Rounds half to even, as the stored millivolt ratio always has been.
std::uint32_t RoundHalfEven(double aValue) {
  if (!(aValue > 0)) return 0;
  if (aValue >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::nearbyint(aValue));
}

// ECG sample as stored: divided by the amplification coefficient (toward zero), saturated to
// the 16-bit range below the two marker values (32767 missing, 32766 read as 0); the missing-
// sample value itself is kept.
std::int16_t ScaleEcgSample(std::int32_t aValue, std::int32_t aAmpCoef) {
  if (aValue == cMissingSample) return static_cast<std::int16_t>(cMissingSample);
  const std::int32_t v = aValue / aAmpCoef;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32765));
}

std::int16_t SaturateSample(std::int32_t aValue) {
  if (aValue == cMissingSample) return static_cast<std::int16_t>(cMissingSample);
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(aValue, -32768, 32765));
}

// A read of aTable that reaches a placeholder asks the locator for the block.
template <typename T>
void HookLocator(TSignalTable<T>& aTable, TBlockLocator& aLocator, TBlockLocator::TSignalKind aSignal) {
  aTable.SetOnLoadBlockTimePos([&aLocator, aSignal](TSignalTable<T>& aHooked, std::int32_t aTimeCount) {
    aLocator.LoadTimePos(aHooked, aTimeCount, aSignal);
  });
}

}  // namespace

// ---- construction ----

template <typename TSelf, typename TVisit>
void TKvfcRecordFile::ForEachTable(TSelf& aSelf, TVisit&& aVisit) {
  aVisit(aSelf.fEcgSignalTable, cDataIdEcg, TBlockLocator::skEcg);
  aVisit(aSelf.fRespSignalTable, cDataIdResp, TBlockLocator::skResp);
  aVisit(aSelf.fBatterySignalTable, cDataIdBattery, TBlockLocator::skBattery);
  aVisit(aSelf.fElQualitySignalTable, cDataIdElQuality, TBlockLocator::skElQuality);
  aVisit(aSelf.fButtonSignalTable, cDataIdButton, TBlockLocator::skButton);
  aVisit(aSelf.fBeatSignalTable, cDataIdBeats, TBlockLocator::skBeats);
}

TKvfcRecordFile::TKvfcRecordFile(const std::string& aFileName, TRecordFileMode aRecordMode) : fFileName(aFileName) {
  TFileMode mode = TFileMode::fmOpenRead;
  if (aRecordMode == TRecordFileMode::rfmWrite) mode = TFileMode::fmCreate;
  if (aRecordMode == TRecordFileMode::rfmUpdate) mode = TFileMode::fmOpenReadWrite;
  auto stream = std::make_unique<TFileStream>(aFileName, mode);
  const int fd = stream->Fd();
  fRecordStream = std::move(stream);
  // An update holds the lock from reading the header to its last write; a reader holds it shared
  // while it reads the header, so it never sees one half written.
  std::unique_ptr<TRecordingLock> readLock;
  if (aRecordMode == TRecordFileMode::rfmUpdate) fUpdateLock = std::make_unique<TRecordingLock>(fd, true);
  if (aRecordMode == TRecordFileMode::rfmRead) readLock = std::make_unique<TRecordingLock>(fd, false);
  Init(aRecordMode);
  if (aRecordMode != TRecordFileMode::rfmWrite && !HeaderLoaded())
    throw ERecordFileError("Recording header incomplete: " + aFileName + " holds " +
                           std::to_string(fRecordStream->Size()) + " bytes");
  if (aRecordMode == TRecordFileMode::rfmRead) fLoadedHeaderArea = HeaderArea();
}

TKvfcRecordFile::TKvfcRecordFile(std::unique_ptr<TStream> aStream, TRecordFileMode aRecordMode, std::string aName)
    : fRecordStream(std::move(aStream)), fDisplayName(std::move(aName)) {
  if (!fRecordStream) throw ERecordFileError("No stream given");
  Init(aRecordMode);
}

void TKvfcRecordFile::Init(TRecordFileMode aRecordMode) {
  fRecordMode = aRecordMode;
  fRecId = RandomRecId();
  fMultiDataBlock.SetRecId(fRecId);
  // The tag list keeps this order, which fixes the order the header tags are stored in.
  fEcgInfo = fContainer.BuildTEG<TEcgInfo>();
  fRecorderInfo = fContainer.BuildTEG<TRecorderInfo>();
  fExtendedInfo = fContainer.BuildTEG<TExtendedInfo>();
  fPatientInfo = fContainer.BuildTEG<TPatientInfo>();
  fDataPresence = fContainer.BuildTEG<TDataPresence>();
  fClusters = fContainer.BuildTEG<TClusters>();
  fCueingData = fContainer.BuildTEG<TCueingData>();
  fAdditionalInfo = fContainer.BuildTEG<TAdditionalInfo>();
  if (!fEcgInfo || !fRecorderInfo || !fExtendedInfo || !fPatientInfo || !fDataPresence || !fClusters ||
      !fCueingData || !fAdditionalInfo)
    throw ERecordFileError("Container tag classes are not registered");
  // Every table locates its data on demand in a file without a cue index.
  ForEachTable(*this, [this](auto& aTable, std::uint8_t, TSignalKind aSignal) {
    HookLocator(aTable, fLocator, aSignal);
  });
  SetOutOfSignal(fOutOfSignal);
  SetTablesStream(fRecordStream.get());
  fReadBuff.resize(static_cast<std::size_t>(cStagingCapacity));
  if (fRecordMode == TRecordFileMode::rfmWrite) {
    fReconstructionMethod = 0;
    UpdateChannelCount();
    fContainer.Store(*fRecordStream);
  } else {
    LoadHeader();
  }
}

TBlockLocator::THost TKvfcRecordFile::LocatorHost() {
  return {[this] { return CompleteBlockCount(); }, [this](std::int32_t aIndex) { LoadBlockByIndex(aIndex); },
          [this](std::int32_t aKnown) { ResolvePlaceholders(aKnown); },
          [this] { return EcgLength(); }};
}

TKvfcRecordFile::~TKvfcRecordFile() {
  try {
    Close();
  } catch (const std::exception& e) {
    DebugMsg(std::string("TKvfcRecordFile close error: ") + e.what());
  }
}

void TKvfcRecordFile::Close() {
  if (fClosed) return;
  fClosed = true;
  std::exception_ptr failure;
  try {
    if (fRecordMode != TRecordFileMode::rfmRead) UpdateHeader();
  } catch (...) {
    failure = std::current_exception();
  }
  SetTablesStream(nullptr);
  fUpdateLock.reset();
  fRecordStream.reset();
  if (failure) std::rethrow_exception(failure);
}

std::string TKvfcRecordFile::Describe() const {
  if (!fFileName.empty()) return fFileName;
  return fDisplayName.empty() ? std::string("recording stream") : fDisplayName;
}

std::vector<std::uint8_t> TKvfcRecordFile::HeaderArea() {
  TStream& s = *fRecordStream;
  std::vector<std::uint8_t> area(static_cast<std::size_t>(std::clamp<std::int64_t>(s.Size(), 0, cDataBlockSize)));
  s.SetPosition(0);
  area.resize(static_cast<std::size_t>(s.Read(area.data(), static_cast<std::int64_t>(area.size()))));
  return area;
}

void TKvfcRecordFile::SetTablesStream(TStream* aStream) {
  ForEachTable(*this, [aStream](auto& aTable, std::uint8_t, TSignalKind) { aTable.SetStream(aStream); });
}

void TKvfcRecordFile::UpdateChannelCount() {
  fChannelCount = StoredEcgChannels(fEcgChannelCount, ReconstructionMethod());
}

// ---- header ----

void TKvfcRecordFile::SetupTables() {
  // The ECG takes the recording's channels, electrode quality its nine, every other signal one.
  ForEachTable(*this, [](auto& aTable, std::uint8_t, TSignalKind aSignal) {
    const std::int32_t channels = aSignal == TBlockLocator::skElQuality ? 9 : 1;
    aTable.SetChannelCount(channels);
    aTable.SetDataChannelCount(channels);
  });
  fEcgSignalTable.SetChannelCount(fEcgChannelCount);
  fEcgSignalTable.SetDataChannelCount(fChannelCount);
  fEcgSignalTable.SetReconstructionMethod(fReconstructionMethod);
  fEcgSignalTable.SetLeadSystem(fEcgLeadSystem);
}

void TKvfcRecordFile::LoadHeader() {
  TStream& s = *fRecordStream;
  if (s.Size() < cHeaderMinSize) return;
  fContainer.Load(s);
  fRespPresence = fDataPresence->ReSpPresence();
  fChannelCount = fEcgInfo->ChannelCount();
  fEcgMeasFreq = fEcgInfo->SampleRate();
  fOneMillivoltValue = MillivoltRatio(fEcgInfo->UnitsPermVNumerator(), fEcgInfo->UnitsPermVDenominator());
  const bool monopolar = MonopolarLeadSystem(fEcgInfo->LeadSystem());
  fEcgLeadSystem = monopolar ? TEcgLeadSystem::esMonopolar : TEcgLeadSystem::esBipolar;
  fReconstructionMethod = fEcgInfo->ReconstructionMethod();
  fEcgChannelCount = OfferedEcgChannels(fChannelCount, ReconstructionMethod(), monopolar);
  SetupTables();

  // An index that was read whole and holds cues; an empty, unreadable or partly read one would
  // hide data (a list lost to damage would read as a signal without items).
  fHasCueIndex = false;
  if (fCueingData->Loaded() && fCueingData->Complete())
    for (const auto& [type, cues] : fCueingData->CuesMap())
      if (!cues->CuesList().empty()) fHasCueIndex = true;
  if (fHasCueIndex) {
    ForEachTable(*this, [&](auto& aTable, std::uint8_t aId, TSignalKind) {
      if (!fCueingData->CuesByType(aId)) return;
      TCuePointList storage;
      const TCuePointList& cues = UsableCues(aId, storage);
      if (aTable.ChannelCount() == 0 && !cues.empty())
        throw ERecordFileError(Describe() + ": the ECG information tag (5) at offset " +
                               std::to_string(fEcgInfo->Position()) + " gives no channels (ChannelCount " +
                               std::to_string(fEcgInfo->ChannelCount()) + "), but the cue index at offset " +
                               std::to_string(fCueingData->Position()) + " lists " + std::to_string(cues.size()) +
                               " items of data id " + std::to_string(aId));
      aTable.BuildSignalTable(cues);
    });
  }
  fHeaderSize = cDataBlockSize;
  if (fHasCueIndex) {
    if (fEcgSignalTable.BlockCount() == 0 && fDroppedEcgItems > 0)
      throw ERecordFileError(Describe() + ": every ECG item of the cue index at offset " +
                             std::to_string(fCueingData->Position()) + " claims a time beyond what a file of " +
                             std::to_string(s.Size()) + " bytes can hold (the item at offset " +
                             std::to_string(fFirstDroppedPosition) + " claims time " +
                             std::to_string(fFirstDroppedTime) + ")");
    return;
  }

  // No index (a file just downloaded from a recorder): the last block that holds ECG gives the
  // ECG table its end (the very last block may hold only other signals); the others are read on
  // demand, and the other signals find their ends when they are first read.
  fLocator.Start(CompleteBlockCount());
  fLocator.EnsureTail(TBlockLocator::skEcg, "LoadHeader block");
  if (!fEcgSignalTable.IsConsistent()) throw EAssertionFailed("ECG block list is not consistent");
  fLocator.SetEcgLength(EcgLength());
  if (fEcgSignalTable.BlockCount() == 0 && fDroppedEcgItems > 0)
    throw ERecordFileError(Describe() + ": every ECG item read claims a time beyond what a file of " +
                           std::to_string(s.Size()) + " bytes can hold (the item at offset " +
                           std::to_string(fFirstDroppedPosition) + " claims time " +
                           std::to_string(fFirstDroppedTime) + ")");
}

const TCuePointList& TKvfcRecordFile::UsableCues(std::uint8_t aDataId, TCuePointList& aStorage) {
  // Only cues that point at an item header inside the data area of this stream, with times the
  // file can hold: anything else cannot be read and would only disturb the tables. An index that
  // holds only such cues (the usual case) is taken as it is.
  aStorage.clear();
  const TCues* c = fCueingData->CuesByType(aDataId);
  if (!c) return aStorage;
  const TCuePointList& all = c->CuesList();
  const std::int64_t size = fRecordStream->Size();
  const auto usable = [size](const TCuePoint& aCue) { return UsableCue(aCue, size); };
  const auto firstUnusable = std::find_if_not(all.begin(), all.end(), usable);
  if (firstUnusable == all.end()) return all;
  aStorage.reserve(all.size());
  aStorage.assign(all.begin(), firstUnusable);
  for (auto it = firstUnusable; it != all.end(); ++it) {
    const TCuePoint& cue = *it;
    if (usable(cue)) {
      aStorage.push_back(cue);
    } else if (aDataId == cDataIdEcg && !PlausibleItemTime(cue.CueTime, cue.CueTimeLength, size)) {
      if (fDroppedEcgItems++ == 0) {
        fFirstDroppedPosition = cue.CuePosition;
        fFirstDroppedTime = cue.CueTime;
      }
    }
  }
  return aStorage;
}

std::int32_t TKvfcRecordFile::CompleteBlockCount() {
  if (!fRecordStream || fHeaderSize <= 0) return 0;
  const std::int64_t n = (fRecordStream->Size() - fHeaderSize) / cDataBlockSize;
  if (n <= 0) return 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

// ---- blocks ----

void TKvfcRecordFile::HDataRead(TStream& aStream, TCuePoint& aCuePoint) {
  const std::int32_t size = aCuePoint.DataSize;
  std::int32_t length = 0;
  switch (aCuePoint.DataType) {
    case cDataIdBeats:
      // The last entry's time (relative to the item) plus one; an item too short for one entry
      // covers nothing.
      if (size >= 6) {
        aStream.SetPosition(aCuePoint.CuePosition + cDataItemHeaderSize + size - 6);
        std::uint8_t e[6];
        aStream.ReadBuffer(e, 6);
        const std::int64_t t = GetLE<std::int32_t>(e);
        length = t >= 0 && t < std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(t + 1) : 0;
      }
      break;
    default:
      length = ItemTimeLength(static_cast<std::uint8_t>(aCuePoint.DataType), size,
                              aCuePoint.DataType == cDataIdElQuality ? cElQualityChannels : fChannelCount,
                              ReconstructionMethod());
      break;
  }
  aCuePoint.CueTimeLength = std::max(length, 0);
}

void TKvfcRecordFile::ReadBlockAt(std::int32_t aBlockIndex) {
  TStream& s = *fRecordStream;
  const std::int64_t start = fHeaderSize + std::int64_t{aBlockIndex} * cDataBlockSize;
  // The block is fetched with one read and parsed from memory: its items are small, and a
  // system call per item header made reading a whole recording slow.
  fBlockBytes.resize(static_cast<std::size_t>(cDataBlockSize));
  s.SetPosition(start);
  const std::int64_t got = s.Read(fBlockBytes.data(), cDataBlockSize);
  TStreamWindow window(s, start, fBlockBytes.data(), got);
  fMultiDataBlock.SetOnDataRead([this](TStream& aStream, TCuePoint& aCue) { HDataRead(aStream, aCue); });
  try {
    fMultiDataBlock.ReadExternal(window);
  } catch (...) {
    fMultiDataBlock.SetOnDataRead(nullptr);
    throw;
  }
  fMultiDataBlock.SetOnDataRead(nullptr);
  // The file is left where the parse ended, as when it was read item by item.
  window.SyncBase();
}

void TKvfcRecordFile::LoadBlockByIndex(std::int32_t aBlockIndex) {
  if (fHeaderSize <= 0 || aBlockIndex < 0) return;
  ReadBlockAt(aBlockIndex);
  MergeBlock(aBlockIndex);
}

void TKvfcRecordFile::MergeBlock(std::int32_t aBlockIndex) {
  fCueingBlockData.Clear();
  // Items whose times lie beyond what the file can hold are left out: placed on the time axis they
  // would make readers produce gigabytes of filler.
  TCuePointList cues;
  const std::int64_t size = fRecordStream->Size();
  for (const TCuePoint& cue : fMultiDataBlock.GetCueList()) {
    if (PlausibleItemTime(cue.CueTime, cue.CueTimeLength, size)) {
      cues.push_back(cue);
    } else if (cue.DataType == cDataIdEcg && fDroppedEcgItems++ == 0) {
      fFirstDroppedPosition = cue.CuePosition;
      fFirstDroppedTime = cue.CueTime;
    }
  }
  fCueingBlockData.AddCues(cues);
  const TCuePointList none;
  auto cuesOf = [&](std::uint8_t aId) -> const TCuePointList& {
    const TCues* c = fCueingBlockData.CuesByType(aId);
    return c ? c->CuesList() : none;
  };
  std::uint8_t signals = 0;
  // Every table learns what the block holds of its signal, also nothing: a placeholder that
  // begins or ends at this block then shrinks past it. One table's failure does not keep the
  // block's items from the others.
  std::exception_ptr failure;
  ForEachTable(*this, [&](auto& aTable, std::uint8_t aId, TSignalKind aSignal) {
    const TCuePointList& list = cuesOf(aId);
    if (!list.empty()) signals = static_cast<std::uint8_t>(signals | (1u << aSignal));
    if (list.empty() && aTable.DataChannelCount() == 0) return;
    if (aTable.DataChannelCount() == 0) {
      if (!failure)
        failure = std::make_exception_ptr(ERecordFileError(
            Describe() + ": data block " + std::to_string(aBlockIndex) + " at offset " +
            std::to_string(fHeaderSize + std::int64_t{aBlockIndex} * cDataBlockSize) + " holds items of data id " +
            std::to_string(aId) + ", but " +
            (fEcgInfo->Loaded() ? "the ECG information tag (5) at offset " + std::to_string(fEcgInfo->Position())
                                : std::string("the ECG information tag (5), missing from the index,")) +
            " gives no channels (ChannelCount 0)"));
      return;
    }
    try {
      aTable.UpdateSignalTable(list, aBlockIndex);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
    // The ECG list must stay contiguous. Only the blocks around the new items can have changed,
    // so only they are checked: a check of the whole list per data block would make reading a
    // file block by block quadratic.
    if (aSignal == TBlockLocator::skEcg && !failure && !EcgContiguousAround(list))
      failure = std::make_exception_ptr(EAssertionFailed("ECG block list is not consistent"));
  });
  fLocator.MarkBlockRead(aBlockIndex, signals);
  if (failure) std::rethrow_exception(failure);
}

bool TKvfcRecordFile::EcgContiguousAround(const TCuePointList& aCues) const {
  const TEcgSignalTable& t = fEcgSignalTable;
  // The table's own rule, for one pair of neighbours.
  auto contiguous = [&](std::int32_t j) { return TEcgSignalTable::Contiguous(*t.Blocks(j - 1), *t.Blocks(j)); };
  for (const TCuePoint& cue : aCues) {
    const std::int32_t idx = t.IndexOfTimeCount(cue.CueTime);
    if (idx < 0) continue;
    // An item replaces one block by at most a hole or placeholder, itself and a placeholder.
    for (std::int32_t j = std::max(1, idx - 1); j <= std::min(t.BlockCount() - 1, idx + 3); ++j)
      if (!contiguous(j)) return false;
  }
  return true;
}

bool TKvfcRecordFile::TablesConsistent() const {
  bool consistent = true;
  ForEachTable(*this, [&](const auto& aTable, std::uint8_t, TSignalKind) {
    consistent = consistent && aTable.IsConsistent();
  });
  return consistent;
}

void TKvfcRecordFile::ResolvePlaceholders(std::int32_t aKnown) {
  ForEachTable(*this, [&](auto& aTable, std::uint8_t, TSignalKind) { fLocator.ResolvePlaceholders(aTable, aKnown); });
}

void TKvfcRecordFile::StreamUpdated() {
  if (!fRecordStream) return;
  if (fHeaderSize <= 0) LoadHeader();
  if (fHeaderSize <= 0) return;
  const std::int32_t n = CompleteBlockCount();
  // Blocks the on-demand loader read already are in the tables; the others are read in order.
  for (; fCurrentStreamBlockIndex < n; ++fCurrentStreamBlockIndex)
    if (!fLocator.BlockRead(fCurrentStreamBlockIndex)) fLocator.TryLoadBlock(fCurrentStreamBlockIndex, "StreamUpdated");
  // Every block below n was read: each table reaches its last item.
  if (fLocator.OnDemand()) fLocator.EveryBlockRead(n);
  // Estimates of the on-demand loader follow the grown file.
  fLocator.Grown(n);
}

void TKvfcRecordFile::BuildCueingData() {
  if (!fRecordStream) return;
  if (fHeaderSize <= 0) LoadHeader();
  if (fHeaderSize <= 0) return;
  // Always the whole data area: an index of only the blocks after some point would hide the
  // rest of the recording.
  fCueingData->Clear();
  fIndexRebuilt = true;
  fIndexInOrderSize = -1;
  const std::int32_t n = CompleteBlockCount();
  // A file read block by block (no trusted index) has its signal tables fill in the same pass:
  // each block is read once, for the index and for the tables that an update checks the index
  // against, as StreamUpdated would merge it.
  const bool merge = fLocator.OnDemand();
  // The index alone first: when every block reads and each signal's items follow one another in
  // time, readers going block by block and readers of the index see the same signals, so neither
  // the merge nor the update's comparison is needed. Otherwise the blocks are read again below.
  if (merge && IndexFromEveryBlock(n)) return;
  for (std::int32_t i = 0; i < n; ++i) {
    const bool mergeThis = merge && !fLocator.BlockRead(i);
    try {
      ReadBlockAt(i);
      fCueingData->AddCues(fMultiDataBlock.GetCueList());
      if (mergeThis) MergeBlock(i);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      DebugMsg(std::string("StreamUpdated error: ") + e.what());
      // A block that does not read, or whose items the tables refuse, is not tried again.
      if (mergeThis && !fLocator.BlockRead(i)) fLocator.MarkBlockRead(i, 0);
    }
  }
  fMultiDataBlock.Clear();
  if (merge) StreamUpdated();
}

bool TKvfcRecordFile::IndexFromEveryBlock(std::int32_t aBlockCount) {
  for (std::int32_t i = 0; i < aBlockCount; ++i) {
    try {
      ReadBlockAt(i);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      fCueingData->Clear();
      fMultiDataBlock.Clear();
      return false;
    }
    fCueingData->AddCues(fMultiDataBlock.GetCueList());
  }
  fMultiDataBlock.Clear();
  const std::int64_t size = fRecordStream->Size();
  bool inOrder = fCueingData->CuesMap().size() <= 255;  // every list is written back
  for (const auto& [type, cues] : fCueingData->CuesMap())
    for (const TCuePoint& cue : cues->CuesList()) inOrder = inOrder && !UsableOnceGrown(cue, size);
  // Every item of a signal usable, of some length, and starting where the one before ended or
  // later; its table takes items.
  ForEachTable(*this, [&](const auto& aTable, std::uint8_t aId, TSignalKind) {
    const TCues* c = fCueingData->CuesByType(aId);
    if (!inOrder || !c || c->CuesList().empty()) return;
    inOrder = aTable.ChannelCount() > 0 && aTable.DataChannelCount() > 0;
    std::int64_t finish = 0;
    for (const TCuePoint& cue : c->CuesList()) {
      inOrder = inOrder && UsableCue(cue, size) && cue.CueTimeLength > 0 && cue.CueTime >= finish;
      finish = std::int64_t{cue.CueTime} + cue.CueTimeLength;
    }
  });
  if (!inOrder) {
    fCueingData->Clear();
    return false;
  }
  fIndexInOrderSize = size;
  return true;
}

// ---- header update ----

namespace {

const char* TagName(std::uint8_t aTagId) {
  switch (aTagId) {
    case cTagEcgInfo: return "ECG information";
    case cTagRecorderInfo: return "recorder information";
    case cTagExtendedInfo: return "extended information";
    case cTagPatientInfo: return "patient information";
    case cTagDataPresence: return "data presence";
    case cTagClusters: return "cluster";
    case cTagCueingData: return "cue index";
    case cTagAdditionalInfo: return "conclusion";
    default: return "unknown";
  }
}

std::string TagText(std::uint8_t aTagId) {
  return std::string("tag ") + std::to_string(aTagId) + " (" + TagName(aTagId) + ")";
}

// The ranges a table gives readers: start, finish and file position of every range (holes have
// position 0; neighbouring holes are one range). nullopt when a range is still unlocated.
template <typename T>
std::optional<std::vector<std::array<std::int64_t, 3>>> RangesOf(const TSignalTable<T>& aTable) {
  std::vector<std::array<std::int64_t, 3>> out;
  for (std::int32_t i = 0; i < aTable.BlockCount(); ++i) {
    const TSignalBlock<T>& b = *aTable.Blocks(i);
    if (!b.Defined()) return std::nullopt;
    const std::int64_t start = b.StartTimeCount(), finish = b.FinishTimeCount(), at = b.FilePosition();
    if (at == 0 && !out.empty() && out.back()[2] == 0 && out.back()[1] + 1 == start)
      out.back()[1] = finish;
    else
      out.push_back({start, finish, at});
  }
  return out;
}

// What decides the events a table gives readers: every range with the item it is read from
// (file position and the item's own start time) and the part of the item it shows. Two tables
// over one file with equal layouts give equal events.
template <typename T>
std::optional<std::vector<std::array<std::int64_t, 4>>> EventLayoutOf(const TSignalTable<T>& aTable) {
  std::vector<std::array<std::int64_t, 4>> out;
  out.reserve(static_cast<std::size_t>(aTable.BlockCount()));
  for (std::int32_t i = 0; i < aTable.BlockCount(); ++i) {
    const TSignalBlock<T>& b = *aTable.Blocks(i);
    if (!b.Defined()) return std::nullopt;
    const std::int64_t start = b.StartTimeCount(), finish = b.FinishTimeCount(), at = b.FilePosition();
    if (at == 0 && !out.empty() && out.back()[2] == 0 && out.back()[1] + 1 == start)
      out.back()[1] = finish;  // neighbouring holes are one range
    else
      out.push_back({start, finish, at, at == 0 ? 0 : std::int64_t{b.ItemTimeCount()}});
  }
  return out;
}

std::int64_t EventTime(std::int32_t aTime) { return aTime; }
std::int64_t EventTime(const TBeat& aBeat) { return aBeat.Time; }

// Every event an event table gives readers, read in portions from its start to its end.
template <typename T>
std::vector<T> EventsOf(TSignalTable<T>& aTable) {
  std::vector<T> out;
  if (aTable.BlockCount() == 0) return out;
  constexpr std::int32_t cPortion = 4096;
  std::vector<T> buf(cPortion);
  std::int64_t from = aTable.StartTimeCount();
  const std::int64_t end = std::int64_t{aTable.FinishTimeCount()} + 1;
  while (from < end) {
    const std::int32_t n = aTable.GetChannelBuf(0, static_cast<std::int32_t>(from), static_cast<std::int32_t>(end - from),
                                                buf.data(), cPortion);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (n < cPortion) break;
    from = EventTime(buf[static_cast<std::size_t>(n) - 1]) + 1;
  }
  return out;
}

}  // namespace

void TKvfcRecordFile::CheckUpdatable() {
  const std::string file = Describe();
  TStream& s = *fRecordStream;
  const std::int64_t size = s.Size();
  if (fHeaderSize <= 0)
    throw ERecordFileError(file + ": recording header incomplete (" + std::to_string(size) + " bytes); not updated");
  auto refuse = [&](std::uint8_t aTagId, const std::string& aWhy) {
    const std::int64_t at = fContainer.MetaSeek().Offset(aTagId);
    throw ERecordFileError(file + ": " + TagText(aTagId) + (at != 0 ? " at offset " + std::to_string(at) : "") + " " +
                           aWhy + "; not updated");
  };
  // Every header tag is rewritten whole: each the file holds must have been read whole. A tag
  // the index does not name reads as blank and is written anew, except the ECG information,
  // without which nothing of the signal can be read.
  if (fContainer.MetaSeek().Offset(cTagEcgInfo) <= 0) refuse(cTagEcgInfo, "is missing from the index");
  const TTag* const header[] = {fEcgInfo, fRecorderInfo, fExtendedInfo, fPatientInfo, fDataPresence, fClusters};
  for (const TTag* t : header) {
    const std::uint8_t id = t->TagId();
    if (fContainer.MetaSeek().Offset(id) == 0) continue;
    if (const TTagLoadFault* fault = fContainer.LoadFault(id)) refuse(id, "is damaged: " + fault->Reason);
    if (!t->Loaded()) refuse(id, "was not read");
    if (t->HeaderRec().Tag != id) refuse(id, "holds the header of tag " + std::to_string(t->HeaderRec().Tag));
    if (static_cast<std::int64_t>(t->HeaderRec().Size) < t->GetSize() && !t->IsClusters())
      refuse(id, "holds " + std::to_string(t->HeaderRec().Size) + " of its " + std::to_string(t->GetSize()) + " bytes");
  }
  if (fEcgInfo->ChannelCount() == 0) refuse(cTagEcgInfo, "gives no ECG channels (ChannelCount 0)");
  // The conclusion is written anew from what was read: a damaged one would lose its rest. (A cue
  // index that readers do not trust is rebuilt from the blocks and checked against them.)
  if (fContainer.MetaSeek().Offset(cTagAdditionalInfo) != 0)
    if (const TTagLoadFault* fault = fContainer.LoadFault(cTagAdditionalInfo))
      refuse(cTagAdditionalInfo, "is damaged: " + fault->Reason);
  // The index written back must not start to show items readers leave out now.
  if (fHasCueIndex && !fIndexRebuilt)
    for (const auto& [type, cues] : fCueingData->CuesMap())
      for (const TCuePoint& cue : cues->CuesList())
        if (UsableOnceGrown(cue, size))
          refuse(cTagCueingData, "lists an item of data id " + std::to_string(type) + " at position " +
                                     std::to_string(cue.CuePosition) + " (time " + std::to_string(cue.CueTime) +
                                     ") that readers skip in a file of " + std::to_string(size) + " bytes");
}

void TKvfcRecordFile::CheckIndexKeepsSignals() {
  const std::string file = Describe();
  const std::int64_t size = fRecordStream->Size();
  // Built from every block of this very file with each signal's items in time order (see
  // IndexFromEveryBlock): readers see through it what they see block by block.
  if (fIndexInOrderSize == size) return;
  auto refuse = [&](const std::string& aWhy) {
    throw ERecordFileError(file + ": the cue index built from the data blocks " + aWhy + "; not updated");
  };
  // The index as readers will get it back from the file.
  TMemoryStream bytes;
  fCueingData->WriteExternal(bytes);
  bytes.SetPosition(0);
  TCueingData written;
  written.ReadExternal(bytes);
  bool any = false;
  for (const auto& [type, cues] : written.CuesMap()) {
    for (const TCuePoint& cue : cues->CuesList())
      if (UsableOnceGrown(cue, size))
        refuse("lists an item of data id " + std::to_string(type) + " at position " + std::to_string(cue.CuePosition) +
               " that readers skip now");
    any = any || !cues->CuesList().empty();
  }
  // An empty index leaves readers reading the blocks, as they do without one.
  if (!any && fLocator.OnDemand()) return;
  // Readers that locate items block by block see blocks out of time order differently depending
  // on which they read first: no index can stand for that.
  if (fLocator.OnDemand())
    for (const auto& [type, cues] : written.CuesMap()) {
      std::int64_t finish = std::numeric_limits<std::int64_t>::min();
      for (const TCuePoint& cue : cues->CuesList()) {
        if (!UsableCue(cue, size)) continue;
        if (cue.CueTime < finish)
          refuse("finds items of data id " + std::to_string(type) + " out of time order (the item at offset " +
                 std::to_string(cue.CuePosition) + " starts at " + std::to_string(cue.CueTime) + ", before " +
                 std::to_string(finish) + ")");
        finish = std::int64_t{cue.CueTime} + cue.CueTimeLength;
      }
    }
  if (!any) refuse("is empty, while the stored index lists items");
  // What readers see now: the whole file read block by block, or the stored index.
  if (fLocator.OnDemand()) StreamUpdated();
  // A fresh table of the signal, built as readers will build it from the written index.
  auto buildFresh = [&](auto& aNow, auto& aFresh, std::uint8_t aId, const char* aSignal) {
    aFresh.SetChannelCount(aNow.ChannelCount());
    aFresh.SetDataChannelCount(aNow.DataChannelCount());
    aFresh.SetStream(fRecordStream.get());
    TCuePointList cues;
    if (const TCues* c = written.CuesByType(aId))
      for (const TCuePoint& cue : c->CuesList())
        if (UsableCue(cue, size)) cues.push_back(cue);
    try {
      if (written.CuesByType(aId)) aFresh.BuildSignalTable(cues);
    } catch (const std::exception& e) {
      refuse(std::string("cannot be read back for the ") + aSignal + ": " + e.what());
    }
  };
  // Samples: the same ranges at the same file positions.
  auto same = [&](auto& aNow, auto& aFresh, std::uint8_t aId, const char* aSignal) {
    buildFresh(aNow, aFresh, aId, aSignal);
    const auto now = RangesOf(aNow), fresh = RangesOf(aFresh);
    if (!now || !fresh || *now != *fresh)
      refuse(std::string("would change what readers see of the ") + aSignal + " (" +
             std::to_string(now ? now->size() : 0) + " ranges now, " + std::to_string(fresh ? fresh->size() : 0) +
             " through the index)");
  };
  // Events: the same events, whatever ranges hold them.
  auto sameEvents = [&](auto& aNow, auto& aFresh, std::uint8_t aId, const char* aSignal) {
    buildFresh(aNow, aFresh, aId, aSignal);
    // The same items shown over the same ranges give the same events without reading them.
    const auto layout = EventLayoutOf(aNow);
    if (layout && layout == EventLayoutOf(aFresh)) return;
    bool equal = false;
    try {
      equal = RangesOf(aNow) && EventsOf(aNow) == EventsOf(aFresh);
    } catch (const std::exception& e) {
      refuse(std::string("cannot be read back for the ") + aSignal + ": " + e.what());
    }
    if (!equal) refuse(std::string("would change the ") + aSignal + " readers see");
  };
  TEcgSignalTable ecg;
  ecg.SetReconstructionMethod(fReconstructionMethod);
  ecg.SetLeadSystem(fEcgLeadSystem);
  same(fEcgSignalTable, ecg, cDataIdEcg, "ECG");
  TSignalTableD resp, battery;
  same(fRespSignalTable, resp, cDataIdResp, "respiration");
  same(fBatterySignalTable, battery, cDataIdBattery, "battery");
  TElQualitySignalTable quality;
  same(fElQualitySignalTable, quality, cDataIdElQuality, "electrode quality");
  TButtonTable buttons;
  sameEvents(fButtonSignalTable, buttons, cDataIdButton, "buttons");
  TBeatTable beats;
  sameEvents(fBeatSignalTable, beats, cDataIdBeats, "beats");
}

void TKvfcRecordFile::UpdateHeader() {
  if (!fRecordStream) return;
  const bool newFile = fRecordMode == TRecordFileMode::rfmWrite;
  if (fRecordMode == TRecordFileMode::rfmRead && fFileName.empty()) return;
  const bool reopen = fRecordMode == TRecordFileMode::rfmRead;
  std::unique_ptr<TRecordingLock> lock;
  if (reopen) {
    // Writable, under the lock, and only when nobody updated the file since its header was read.
    auto stream = std::make_unique<TFileStream>(fFileName, TFileMode::fmOpenReadWrite);
    lock = std::make_unique<TRecordingLock>(stream->Fd(), true);
    SetTablesStream(nullptr);
    fRecordStream = std::move(stream);
    SetTablesStream(fRecordStream.get());
  }
  struct Reopen {
    TKvfcRecordFile* self;
    std::unique_ptr<TRecordingLock>* lock;
    bool active;
    ~Reopen() {
      if (!active) return;
      try {
        lock->reset();
        self->SetTablesStream(nullptr);
        self->fRecordStream.reset();
        self->fRecordStream = std::make_unique<TFileStream>(self->fFileName, TFileMode::fmOpenRead);
        self->SetTablesStream(self->fRecordStream.get());
      } catch (const std::exception& e) {
        DebugMsg(std::string("UpdateHeader reopen error: ") + e.what());
      }
    }
  } reopenAfter{this, &lock, reopen};
  if (reopen && HeaderArea() != fLoadedHeaderArea)
    throw ERecordFileError(fFileName + ": the recording was updated by another writer since it was read; not updated");

  if (!newFile) {
    CheckUpdatable();
    // A file that came without an index gets one before the header is stored, so the stored
    // index never hides data.
    if (!fHasCueIndex && !fIndexRebuilt) BuildCueingData();
    if (fIndexRebuilt) CheckIndexKeepsSignals();
  }
  FlushStaged();

  fDataPresence->SetECGPresence(true);
  fDataPresence->SetReSpPresence(fRespPresence);
  fEcgInfo->SetSampleRate(static_cast<std::uint16_t>(fEcgMeasFreq));
  fEcgInfo->SetChannelCount(static_cast<std::uint8_t>(fChannelCount));
  if (newFile)
    for (int i = 0; i < TEcgInfo::MaxChannelCount; ++i) fEcgInfo->SetChannelAmplification(i, 1.0f);
  // A loaded ratio is kept as stored unless a new value was set: recomputing it from the float
  // would change files that were only opened to update a patient.
  if (newFile || fMillivoltChanged) {
    fEcgInfo->SetUnitsPermVNumerator(RoundHalfEven(static_cast<double>(fOneMillivoltValue) * 10000.0));
    fEcgInfo->SetUnitsPermVDenominator(10000);
  }
  // The stored lead-system byte stays unless its meaning changed (readers take 2 as monopolar and
  // anything else as bipolar).
  const bool monopolar = fEcgLeadSystem == TEcgLeadSystem::esMonopolar;
  if (newFile || (fEcgInfo->LeadSystem() == 2) != monopolar) fEcgInfo->SetLeadSystem(monopolar ? 2 : 1);
  fEcgInfo->SetReconstructionMethod(static_cast<std::uint8_t>(fReconstructionMethod));
  fContainer.StoreAdditional(*fRecordStream);
  if (auto* f = dynamic_cast<TFileStream*>(fRecordStream.get())) f->Flush();
  fHasCueIndex = fHasCueIndex || fIndexRebuilt;
  if (reopen) fLoadedHeaderArea = HeaderArea();
}

// ---- writing ----

std::int64_t TKvfcRecordFile::StagedBytes() {
  fEcgCircularBuffer.SetMode(TCircularStreamMode::csRead);
  fRespCircularBuffer.SetMode(TCircularStreamMode::csRead);
  return fEcgCircularBuffer.Available() + fRespCircularBuffer.Available() + 6 * fBeatsCircularBuffer.Available();
}

void TKvfcRecordFile::CheckStoreData() {
  // Every full block's worth is stored, so the staging never overruns what was not stored yet.
  while (StagedBytes() > cDataBlockSize) StoreData();
}

void TKvfcRecordFile::FlushStaged() {
  while (StagedBytes() > 0) StoreData();
}

void TKvfcRecordFile::WriteRing(ThvCircularStreamEx& aRing, const std::uint8_t* aData, std::int64_t aSize,
                                std::int64_t aFrameSize) {
  // In pieces of whole frames, storing blocks in between, so a large chunk fits the ring.
  const std::int64_t piece = std::max<std::int64_t>(aFrameSize, (cDataBlockSize / aFrameSize) * aFrameSize);
  std::int64_t done = 0;
  while (done < aSize) {
    const std::int64_t n = std::min(piece, aSize - done);
    aRing.SetMode(TCircularStreamMode::csWrite);
    aRing.WriteBuffer(aData + done, n);
    done += n;
    CheckStoreData();
  }
}

void TKvfcRecordFile::AddEcgChannelData(const std::vector<TIntegerArray>& aDataList, std::int32_t, std::int32_t aLength) {
  if (static_cast<std::int32_t>(aDataList.size()) != fEcgChannelCount || fEcgChannelCount <= 0)
    throw ERecordFileError("ECG data for " + std::to_string(aDataList.size()) + " channels, the recording has " +
                           std::to_string(fEcgChannelCount));
  const TReconstructionMethod method = ReconstructionMethod();
  if (method == TReconstructionMethod::rmIiiAvDropAdpcm) throw ERecordFileError("ADPCM-coded ECG cannot be written");
  if (method == TReconstructionMethod::rmIiiAvDrop && fEcgLeadSystem == TEcgLeadSystem::esBipolar)
    throw ERecordFileError("Limb leads can be dropped only from monopolar recordings");
  if (aLength <= 0) return;
  for (const auto& a : aDataList)
    if (static_cast<std::int32_t>(a.size()) < aLength) throw ERecordFileError("ECG channel array shorter than the length");
  std::vector<const TIntegerArray*> kept;
  for (std::size_t i = 0; i < aDataList.size(); ++i) {
    if (method == TReconstructionMethod::rmIiiAvDrop && i >= 2 && i < 2 + cDroppedLimbLeads) continue;
    kept.push_back(&aDataList[i]);
  }
  const std::size_t cols = kept.size();
  std::vector<std::uint8_t> frames(static_cast<std::size_t>(aLength) * cols * 2);
  for (std::int32_t k = 0; k < aLength; ++k)
    for (std::size_t c = 0; c < cols; ++c)
      PutLE<std::int16_t>(&frames[(static_cast<std::size_t>(k) * cols + c) * 2],
                          ScaleEcgSample((*kept[c])[static_cast<std::size_t>(k)], fAmpCoef));
  WriteRing(fEcgCircularBuffer, frames.data(), static_cast<std::int64_t>(frames.size()), static_cast<std::int64_t>(cols * 2));
}

void TKvfcRecordFile::AddRespChannelData(const TIntegerArray& aData, std::int32_t, std::int32_t aLength) {
  fRespPresence = true;
  if (aLength <= 0) return;
  if (static_cast<std::int32_t>(aData.size()) < aLength) throw ERecordFileError("Respiration array shorter than the length");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(aLength) * 2);
  for (std::int32_t k = 0; k < aLength; ++k)
    PutLE<std::int16_t>(&bytes[static_cast<std::size_t>(k) * 2], SaturateSample(aData[static_cast<std::size_t>(k)]));
  WriteRing(fRespCircularBuffer, bytes.data(), static_cast<std::int64_t>(bytes.size()), 2);
}

void TKvfcRecordFile::AddBeatsData(const TBeat* aData, std::int32_t aLength) {
  for (std::int32_t i = 0; i < aLength; ++i) {
    // A full staging ring is stored first: the ring would otherwise drop unstored beats.
    if (fBeatsCircularBuffer.Available() >= cBeatStagingCapacity) StoreData();
    fBeatsCircularBuffer.Add(aData[i]);
  }
}

void TKvfcRecordFile::AddBeatsBlockData() {
  const std::int64_t room = std::max(0, fMultiDataBlock.GetAvailable()) / 6;
  const std::int64_t n = std::min<std::int64_t>(fBeatsCircularBuffer.Available(), room);
  if (n <= 0) return;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(n) * 6);
  TBeat beat;
  std::int32_t first = 0, last = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    fBeatsCircularBuffer.Get(beat);
    if (i == 0) first = beat.Time;
    last = static_cast<std::int32_t>(static_cast<std::int64_t>(beat.Time) - first);
    PutLE<std::int32_t>(&data[static_cast<std::size_t>(i) * 6], last);
    PutLE<std::uint16_t>(&data[static_cast<std::size_t>(i) * 6 + 4], static_cast<std::uint16_t>(beat.Hr));
  }
  fMultiDataBlock.AddData(cDataIdBeats, first, last + 1, data.data(), static_cast<std::int32_t>(data.size()));
}

void TKvfcRecordFile::AddStreamBlockData(ThvCircularStreamEx& aRing, std::uint8_t aDataId, std::int32_t aFrameSize) {
  if (aFrameSize <= 0) return;
  aRing.SetMode(TCircularStreamMode::csRead);
  const std::int64_t room = (std::max(0, fMultiDataBlock.GetAvailable()) / aFrameSize) * aFrameSize;
  const std::int64_t size = std::min<std::int64_t>(aRing.Available(), room);
  if (size <= 0) return;
  const auto time = static_cast<std::int32_t>(aRing.Position() / aFrameSize);
  aRing.ReadBuffer(fReadBuff.data(), size);
  fMultiDataBlock.AddData(aDataId, time, static_cast<std::int32_t>(size / aFrameSize), fReadBuff.data(),
                          static_cast<std::int32_t>(size));
}

void TKvfcRecordFile::StoreData() {
  TStream& s = *fRecordStream;
  // Blocks go behind everything in the stream, padded to the block grid: nothing written before
  // (the header tags in particular) is ever overwritten by padding.
  const std::int64_t end = s.Seek(0, TSeekOrigin::soEnd);
  const std::int64_t pad = (cDataBlockSize - end % cDataBlockSize) % cDataBlockSize;
  if (pad > 0) {
    s.WriteZeros(pad);
    fClusters->ExtendSize(pad);
  }
  fMultiDataBlock.Clear();
  fMultiDataBlock.SetRecId(fRecId);
  AddBeatsBlockData();
  AddStreamBlockData(fRespCircularBuffer, cDataIdResp, 2);
  AddStreamBlockData(fEcgCircularBuffer, cDataIdEcg, 2 * fChannelCount);
  fMultiDataBlock.WriteExternal(s);
  fClusters->ExtendSize(cDataBlockSize);
  fCueingData->AddCues(fMultiDataBlock.GetCueList());
  fMultiDataBlock.Clear();
}

// ---- signal interface ----

std::int32_t TKvfcRecordFile::EcgStartTime() const { return fEcgSignalTable.StartTimeCount(); }

std::int32_t TKvfcRecordFile::EcgLength() const {
  if (fEcgSignalTable.BlockCount() == 0) return 0;
  return fEcgSignalTable.FinishTimeCount() + 1;
}

bool TKvfcRecordFile::Flip() const { return fExtendedInfo->Flip(); }
std::int32_t TKvfcRecordFile::CableCode() const { return fEcgInfo->CableCode(); }

// The sample channels share one read: nothing for an empty range, the signal's tail located
// first (a file without a cue index finds its end on the first read), then the table's read.
template <typename TTable>
TIntegerArray TKvfcRecordFile::ReadSamples(TTable& aTable, TSignalKind aSignal, const char* aContext,
                                           std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                           std::int32_t aTimeLength) {
  TIntegerArray out;
  if (aTimeLength <= 0) return out;
  fLocator.EnsureTail(aSignal, aContext);
  // Clipped to the recording: past the table's end a read yields out-of-signal values, at most
  // one library buffer's worth of them, never gigabytes for a length taken from elsewhere.
  const std::int64_t end = aTable.BlockCount() == 0 ? 0 : std::int64_t{aTable.FinishTimeCount()} + 1;
  const std::int64_t length =
      std::min<std::int64_t>(aTimeLength, std::max<std::int64_t>(end - aTimeCount, 0) + cButtonBuffSize);
  aTable.GetChannelBuf(out, aChannelIndex, aTimeCount, static_cast<std::int32_t>(length));
  return out;
}

TIntegerArray TKvfcRecordFile::GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                std::int32_t aTimeLength) {
  return ReadSamples(fEcgSignalTable, TBlockLocator::skEcg, "GetEcgChannelBuf", aChannelIndex, aTimeCount, aTimeLength);
}

TIntegerArray TKvfcRecordFile::GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return ReadSamples(fRespSignalTable, TBlockLocator::skResp, "GetRespChannelBuf", 0, aTimeCount, aTimeLength);
}

TIntegerArray TKvfcRecordFile::GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  return ReadSamples(fBatterySignalTable, TBlockLocator::skBattery, "GetBatteryChannelBuf", 0, aTimeCount, aTimeLength);
}

TIntegerArray TKvfcRecordFile::GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                                      std::int32_t aTimeLength) {
  return ReadSamples(fElQualitySignalTable, TBlockLocator::skElQuality, "GetElQualityChannelBuf", aChannelIndex, aTimeCount,
                     aTimeLength);
}

TIntegerArray TKvfcRecordFile::GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  if (fButtonBuff.empty()) fButtonBuff.resize(cButtonBuffSize);
  const std::int32_t n = GetButtonBuf(aTimeCount, aTimeLength, fButtonBuff.data(), cButtonBuffSize);
  // The table holds time counts; the signal interface gives button events in milliseconds.
  TIntegerArray out(fButtonBuff.begin(), fButtonBuff.begin() + std::max(n, 0));
  for (std::int32_t& v : out) v = ButtonTimeMs(v, fEcgMeasFreq);
  return out;
}

TBeatArray TKvfcRecordFile::GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) {
  TBeatArray out;
  if (fBeatBuff.empty()) fBeatBuff.resize(cBeatBuffSize);
  const std::int64_t end = std::int64_t{aTimeCount} + aTimeLength;
  std::int64_t from = aTimeCount;
  while (end - from >= 0 && from <= std::numeric_limits<std::int32_t>::max()) {
    const std::int32_t n = GetBeatBuf(static_cast<std::int32_t>(from), static_cast<std::int32_t>(end - from),
                                      fBeatBuff.data(), cBeatBuffSize);
    if (n <= 0) break;
    out.insert(out.end(), fBeatBuff.begin(), fBeatBuff.begin() + n);
    if (n < cBeatBuffSize) break;
    // The next portion starts after the last beat delivered: a beat is never delivered twice,
    // and a run of beats at one time cannot hold the read in place.
    from = std::int64_t{fBeatBuff[static_cast<std::size_t>(n) - 1].Time} + 1;
  }
  return out;
}

template <typename TTable>
std::int32_t TKvfcRecordFile::ReadTableSamples(TTable& aTable, int aKind, const char* aCaller,
                                               std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                               std::int32_t aTimeLength, std::int16_t* aBuffer,
                                               std::int32_t aBufferLength) {
  if (aTimeLength <= 0 || aBufferLength < aTimeLength) return 0;
  fLocator.EnsureTail(static_cast<TBlockLocator::TSignalKind>(aKind), aCaller);
  return aTable.GetChannelBuf(aChannelIndex, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TKvfcRecordFile::GetChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                            std::int32_t aTimeLength, std::int16_t* aBuffer,
                                            std::int32_t aBufferLength) {
  return ReadTableSamples(fEcgSignalTable, TBlockLocator::skEcg, "GetChannelBuf", aChannelIndex, aTimeCount,
                          aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TKvfcRecordFile::GetBatteryBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int16_t* aBuffer,
                                            std::int32_t aBufferLength) {
  return ReadTableSamples(fBatterySignalTable, TBlockLocator::skBattery, "GetBatteryBuf", 0, aTimeCount, aTimeLength,
                          aBuffer, aBufferLength);
}

std::int32_t TKvfcRecordFile::GetElQualityBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                              std::int32_t aTimeLength, std::int16_t* aBuffer,
                                              std::int32_t aBufferLength) {
  return ReadTableSamples(fElQualitySignalTable, TBlockLocator::skElQuality, "GetElQualityBuf", aChannelIndex,
                          aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TKvfcRecordFile::GetButtonBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int32_t* aBuffer,
                                           std::int32_t aBufferLength) {
  if (aTimeLength < 0 || aBufferLength <= 0) return 0;
  fLocator.EnsureTail(TBlockLocator::skButton, "GetButtonBuf");
  return fButtonSignalTable.GetChannelBuf(0, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

std::int32_t TKvfcRecordFile::GetBeatBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, TBeat* aBuffer,
                                         std::int32_t aBufferLength) {
  if (aTimeLength < 0 || aBufferLength <= 0) return 0;
  fLocator.EnsureTail(TBlockLocator::skBeats, "GetBeatBuf");
  return fBeatSignalTable.GetChannelBuf(0, aTimeCount, aTimeLength, aBuffer, aBufferLength);
}

// ---- properties ----

void TKvfcRecordFile::SetEcgChannelCount(std::int32_t aValue) {
  fEcgChannelCount = aValue;
  UpdateChannelCount();
}

void TKvfcRecordFile::SetReconstructionMethod(TReconstructionMethod aValue) {
  fReconstructionMethod = static_cast<std::int32_t>(aValue);
  UpdateChannelCount();
}

void TKvfcRecordFile::SetOneMillivoltValue(float aValue) {
  fOneMillivoltValue = static_cast<float>(static_cast<double>(aValue) / fAmpCoef);
  fMillivoltChanged = true;
}

void TKvfcRecordFile::SetCableCode(std::int32_t aValue) { fEcgInfo->SetCableCode(static_cast<std::uint8_t>(aValue)); }

void TKvfcRecordFile::SetOutOfSignal(std::int32_t aValue) {
  fOutOfSignal = aValue;
  const auto v = static_cast<std::int16_t>(aValue);
  fEcgSignalTable.SetOutOfSignal(v);
  fRespSignalTable.SetOutOfSignal(v);
  fBatterySignalTable.SetOutOfSignal(v);
  fElQualitySignalTable.SetOutOfSignal(v);
}

TDateTime TKvfcRecordFile::StartRecordTime() const { return fExtendedInfo->StartDateTime(); }
bool TKvfcRecordFile::StartRecordTimeValid() const { return fExtendedInfo->StartDateTimeValid(); }
void TKvfcRecordFile::SetStartRecordTime(TDateTime aValue) { fExtendedInfo->SetStartDateTime(aValue); }
std::uint64_t TKvfcRecordFile::RecordId() const { return fExtendedInfo->RecordId(); }
void TKvfcRecordFile::SetRecordId(std::uint64_t aValue) { fExtendedInfo->SetRecordId(aValue); }
std::u16string TKvfcRecordFile::Comment() const { return fExtendedInfo->Comment(); }
void TKvfcRecordFile::SetComment(const std::u16string& aValue) { fExtendedInfo->SetComment(aValue); }
std::int32_t TKvfcRecordFile::RecordPriority() const { return fExtendedInfo->RecordPriority(); }
void TKvfcRecordFile::SetRecordPriority(std::int32_t aValue) {
  fExtendedInfo->SetRecordPriority(static_cast<std::uint8_t>(aValue));
}
std::u16string TKvfcRecordFile::SenderAddress() const { return fExtendedInfo->SenderAddress(); }
void TKvfcRecordFile::SetSenderAddress(const std::u16string& aValue) { fExtendedInfo->SetSenderAddress(aValue); }
TLocation TKvfcRecordFile::Location() const { return fExtendedInfo->Location(); }
void TKvfcRecordFile::SetLocation(const TLocation& aValue) { fExtendedInfo->SetLocation(aValue); }
std::int32_t TKvfcRecordFile::StartCode() const { return fExtendedInfo->StartCode(); }
void TKvfcRecordFile::SetStartCode(std::int32_t aValue) { fExtendedInfo->SetStartCode(static_cast<std::uint8_t>(aValue)); }
void TKvfcRecordFile::SetFlip(bool aValue) { fExtendedInfo->SetFlip(aValue); }
std::int32_t TKvfcRecordFile::StopStatus() const { return fExtendedInfo->StopStatus(); }
std::int32_t TKvfcRecordFile::SpecifiedDuration() const { return fExtendedInfo->SpecifiedDuration(); }
std::u16string TKvfcRecordFile::RecorderModel() const { return fRecorderInfo->Model(); }
void TKvfcRecordFile::SetRecorderModel(const std::u16string& aValue) { fRecorderInfo->SetModel(aValue); }
std::u16string TKvfcRecordFile::RecorderSerialNo() const { return fRecorderInfo->SerialNo(); }
void TKvfcRecordFile::SetRecorderSerialNo(const std::u16string& aValue) { fRecorderInfo->SetSerialNo(aValue); }
std::int64_t TKvfcRecordFile::RecorderFwVersionCode() const { return fRecorderInfo->FirmwareVersion(); }
void TKvfcRecordFile::SetRecorderFwVersionCode(std::int64_t aValue) { fRecorderInfo->SetFirmwareVersion(aValue); }
const std::u16string& TKvfcRecordFile::Conclusion() const { return fAdditionalInfo->Conclusion(); }
void TKvfcRecordFile::SetConclusion(const std::u16string& aValue) { fAdditionalInfo->SetConclusion(aValue); }

}  // namespace vl
