#pragma once
// TKvfcRecordFile: the recording object over one tagged container file. It reads the ECG,
// respiration, battery, electrode-quality, button and beat signals through the signal tables,
// exposes the header tags as properties, rebuilds the cue index, follows a file that is still
// growing, rewrites the header of an existing file in place, and writes new recordings from
// chunks of samples. One object is used by one thread at a time.
//
// Time units: ECG, respiration, battery, quality and button reads take time counts; beats take
// milliseconds. EcgLength is the number of samples (the ECG table's finish plus one).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/FileInfo.h"
#include "recordings/Rings.h"
#include "recordings/Stream.h"
#include "recordings/StreamCircular.h"
#include "recordings/formats/BlockLocator.h"
#include "recordings/formats/Container.h"
#include "recordings/formats/FormatRules.h"
#include "recordings/formats/RecordingLock.h"
#include "recordings/formats/SignalTable.h"

namespace vl {

enum class TRecordFileMode { rfmRead, rfmWrite, rfmUpdate };

class TKvfcRecordFile : public TEcgSignal {
 public:
  static constexpr std::int64_t cStagingCapacity = 160960;  // bytes per staging ring
  static constexpr std::int32_t cBeatStagingCapacity = 300;
  static constexpr std::int32_t cAmpCoef = 50;
  static constexpr std::int32_t cHeaderMinSize = 4096;
  static constexpr std::int32_t cButtonBuffSize = 102401;
  static constexpr std::int32_t cBeatBuffSize = 10241;
  // Files without a cue index: the blocks at the end searched for a signal's last item before
  // every block is read.
  static constexpr std::int32_t cTailSearchBlocks = TBlockLocator::cTailSearchBlocks;

  // Opens a file (aFileName UTF-8): rfmRead read only, rfmWrite created or truncated, rfmUpdate
  // read and write. Raises EFOpenError (also for anything but a regular file), EFileSignCorrupted
  // for a foreign file, or ERecordFileError for a file too short to hold a header (rfmRead and
  // rfmUpdate). rfmUpdate holds the recording's cross-process lock (TRecordingLock) exclusively
  // until Close, so updates from any number of processes and the recording library serialise;
  // rfmRead holds it shared while the header is read.
  TKvfcRecordFile(const std::string& aFileName, TRecordFileMode aRecordMode);
  // Takes ownership of the stream. aName, when given, names the recording in error texts.
  TKvfcRecordFile(std::unique_ptr<TStream> aStream, TRecordFileMode aRecordMode, std::string aName = {});
  // Closes (see Close); an error there is written to the debug output.
  ~TKvfcRecordFile() override;

  // In rfmWrite and rfmUpdate: flushes staged data and runs UpdateHeader; errors propagate (an
  // update that is refused leaves the file as it was). The object then holds no stream and no
  // lock; a second Close does nothing.
  void Close();

  // ---- TEcgSignal ----
  std::int32_t EcgChannelCount() const override { return fEcgChannelCount; }
  std::int32_t EcgStartTime() const override;
  std::int32_t EcgLength() const override;
  float OneMillivoltValue() const override { return fOneMillivoltValue; }
  std::int32_t EcgMeasFreq() const override { return fEcgMeasFreq; }
  TEcgLeadSystem EcgLeadSystem() const override { return fEcgLeadSystem; }
  bool RespEnable() const override { return fRespPresence; }
  bool Flip() const override;
  std::int32_t CableCode() const override;
  TIntegerArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                 std::int32_t aTimeLength) override;
  TIntegerArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                       std::int32_t aTimeLength) override;

  // ---- buffer readers (the caller's buffer; result = items delivered) ----
  std::int32_t GetChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount, std::int32_t aTimeLength,
                             std::int16_t* aBuffer, std::int32_t aBufferLength);
  std::int32_t GetBatteryBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int16_t* aBuffer,
                             std::int32_t aBufferLength);
  std::int32_t GetElQualityBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount, std::int32_t aTimeLength,
                               std::int16_t* aBuffer, std::int32_t aBufferLength);
  std::int32_t GetButtonBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, std::int32_t* aBuffer,
                            std::int32_t aBufferLength);
  std::int32_t GetBeatBuf(std::int32_t aTimeCount, std::int32_t aTimeLength, TBeat* aBuffer,
                          std::int32_t aBufferLength);

  // ---- properties ----
  void SetEcgMeasFreq(std::int32_t aValue) { fEcgMeasFreq = aValue; }
  void SetEcgChannelCount(std::int32_t aValue);
  // Channels stored in a frame (EcgChannelCount less the four rebuilt leads for methods 1, 2).
  std::int32_t DataChannelCount() const { return fChannelCount; }
  TReconstructionMethod ReconstructionMethod() const { return ReconstructionMethodOf(fReconstructionMethod); }
  void SetReconstructionMethod(TReconstructionMethod aValue);
  // The writer's value per millivolt; stored divided by the amplification coefficient 50.
  void SetOneMillivoltValue(float aValue);
  void SetEcgLeadSystem(TEcgLeadSystem aValue) { fEcgLeadSystem = aValue; }
  void SetCableCode(std::int32_t aValue);
  void SetRespEnable(bool aValue) { fRespPresence = aValue; }
  std::int32_t OutOfSignal() const { return fOutOfSignal; }
  void SetOutOfSignal(std::int32_t aValue);

  // Extended information. A corrupt start date reads as 0 with StartRecordTimeValid false.
  TDateTime StartRecordTime() const;
  bool StartRecordTimeValid() const;
  void SetStartRecordTime(TDateTime aValue);
  std::uint64_t RecordId() const;
  void SetRecordId(std::uint64_t aValue);
  std::u16string Comment() const;
  void SetComment(const std::u16string& aValue);
  std::int32_t RecordPriority() const;
  void SetRecordPriority(std::int32_t aValue);
  std::u16string SenderAddress() const;
  void SetSenderAddress(const std::u16string& aValue);
  TLocation Location() const;
  void SetLocation(const TLocation& aValue);
  std::int32_t StartCode() const;
  void SetStartCode(std::int32_t aValue);
  void SetFlip(bool aValue);
  std::int32_t StopStatus() const;
  std::int32_t SpecifiedDuration() const;
  // Recorder information.
  std::u16string RecorderModel() const;
  void SetRecorderModel(const std::u16string& aValue);
  std::u16string RecorderSerialNo() const;
  void SetRecorderSerialNo(const std::u16string& aValue);
  std::int64_t RecorderFwVersionCode() const;
  void SetRecorderFwVersionCode(std::int64_t aValue);
  // The patient-information tag itself: callers read and set its fields directly.
  TPatientInfo& PatientInfo() { return *fPatientInfo; }
  const TPatientInfo& PatientInfo() const { return *fPatientInfo; }
  const std::u16string& Conclusion() const;
  void SetConclusion(const std::u16string& aValue);

  // ---- operations ----
  // Reads the blocks that arrived since the last call (a download in progress); loads the
  // header first when it is not loaded yet. Only complete blocks are read; a failing block is
  // logged ("StreamUpdated error: ...") and skipped.
  void StreamUpdated();
  // Rebuilds the cue index from every complete data block (reaches the file with UpdateHeader).
  // A file without a trusted index merges each block into its signal tables in the same pass,
  // as StreamUpdated does.
  void BuildCueingData();
  // Reads data block aBlockIndex and merges its items into the signal tables; raises
  // EAssertionFailed when the ECG block list is no longer contiguous around its items (the
  // other signals' items are merged all the same).
  void LoadBlockByIndex(std::int32_t aBlockIndex);
  // Stores the header tags in place, and the cue index and conclusion at the end of the file.
  // An update of an existing recording first proves it can write back everything it read: every
  // header tag the file holds read whole, the ECG information present and giving channels, the
  // conclusion read whole, no cue written back that readers skip now but would take once the
  // file has grown, and an index it builds (asked for, or for a file without a trusted one)
  // giving every signal the ranges and events readers see now. Otherwise it raises
  // ERecordFileError naming the file, the tag and its offset, and changes no byte.
  void UpdateHeader();
  // Writes one data block from the staged data.
  void StoreData();
  // Writing path. aDataList holds EcgChannelCount arrays of aLength samples each (ERecordFileError
  // otherwise); samples are divided by 50 (32767, the missing-sample value, is kept). aTime is
  // not used: data are stored in the order they arrive.
  void AddEcgChannelData(const std::vector<TIntegerArray>& aDataList, std::int32_t aTime, std::int32_t aLength);
  void AddRespChannelData(const TIntegerArray& aData, std::int32_t aTime, std::int32_t aLength);
  void AddBeatsData(const TBeat* aData, std::int32_t aLength);

  // ---- state ----
  TRecordFileMode RecordMode() const { return fRecordMode; }
  const std::string& FileName() const { return fFileName; }
  bool HeaderLoaded() const { return fHeaderSize > 0; }
  // The file's cue index was loaded and holds cues.
  bool HasCueIndex() const { return fHasCueIndex; }
  // Complete data blocks in the stream.
  std::int32_t CompleteBlockCount();
  std::uint16_t RecId() const { return fRecId; }
  TContainer& Container() { return fContainer; }
  TCueingData& CueingData() { return *fCueingData; }
  TEcgSignalTable& EcgSignalTable() { return fEcgSignalTable; }
  // Every signal table's block list is contiguous (the self-check of the fuzz targets).
  bool TablesConsistent() const;
  TStream* Stream() { return fRecordStream.get(); }

 private:
  // Samples of one channel of a table, after making sure the table knows its end (aCaller names
  // the request in the trace). Nothing when the request is empty or the buffer too short.
  template <typename TTable>
  std::int32_t ReadTableSamples(TTable& aTable, int aKind, const char* aCaller, std::int32_t aChannelIndex,
                                std::int32_t aTimeCount, std::int32_t aTimeLength, std::int16_t* aBuffer,
                                std::int32_t aBufferLength);
  void Init(TRecordFileMode aRecordMode);
  // The file name, or "recording stream" for an object built on a stream.
  std::string Describe() const;
  // The checks of an update before its first write (see UpdateHeader).
  void CheckUpdatable();
  void CheckIndexKeepsSignals();
  // Builds the cue index from data blocks 0 .. aBlockCount - 1 without merging them into the
  // tables. True when every block read and each signal's items are usable and follow one another
  // in time (the index then keeps the signals); otherwise the index is left empty.
  bool IndexFromEveryBlock(std::int32_t aBlockCount);
  // The usable cues of one data type in the loaded cue index: the index's own list when every
  // cue of it is usable, otherwise those cues copied into aStorage.
  const TCuePointList& UsableCues(std::uint8_t aDataId, TCuePointList& aStorage);
  // Bytes 0 .. 10239 of the file as the header was loaded (a reader that later updates compares
  // them under the lock to know nobody updated the file meanwhile).
  std::vector<std::uint8_t> HeaderArea();
  void UpdateChannelCount();
  void SetTablesStream(TStream* aStream);
  void LoadHeader();
  void SetupTables();
  void HDataRead(TStream& aStream, TCuePoint& aCuePoint);
  using TSignalKind = TBlockLocator::TSignalKind;
  // Calls aVisit(table, data id, signal) for the six signal tables, in the order they are
  // updated (the ECG first).
  template <typename TSelf, typename TVisit>
  static void ForEachTable(TSelf& aSelf, TVisit&& aVisit);
  // What the on-demand block locator needs of this file.
  TBlockLocator::THost LocatorHost();
  template <typename TTable>
  TIntegerArray ReadSamples(TTable& aTable, TSignalKind aSignal, const char* aContext, std::int32_t aChannelIndex,
                            std::int32_t aTimeCount, std::int32_t aTimeLength);
  // The ECG block list is contiguous around the blocks of these items.
  bool EcgContiguousAround(const TCuePointList& aCues) const;
  void ReadBlockAt(std::int32_t aBlockIndex);
  // Merges the items of the block ReadBlockAt just parsed into the signal tables (the second half
  // of LoadBlockByIndex).
  void MergeBlock(std::int32_t aBlockIndex);
  // Placeholders whose candidate data blocks (all below aKnown) have all been read hold no data:
  // they become holes.
  void ResolvePlaceholders(std::int32_t aKnown);
  void CheckStoreData();
  std::int64_t StagedBytes();
  void FlushStaged();
  void WriteRing(ThvCircularStreamEx& aRing, const std::uint8_t* aData, std::int64_t aSize, std::int64_t aFrameSize);
  void AddStreamBlockData(ThvCircularStreamEx& aRing, std::uint8_t aDataId, std::int32_t aFrameSize);
  void AddBeatsBlockData();

  TRecordFileMode fRecordMode = TRecordFileMode::rfmRead;
  std::string fFileName;
  std::unique_ptr<TStream> fRecordStream;
  // rfmUpdate by name: the recording's lock, held until Close (declared after the stream, so it
  // is released before the descriptor closes).
  std::unique_ptr<TRecordingLock> fUpdateLock;
  std::vector<std::uint8_t> fLoadedHeaderArea;
  std::string fDisplayName;
  // BuildCueingData replaced the loaded index (an update then checks it against the signals).
  bool fIndexRebuilt = false;
  // The file size at which BuildCueingData found every item in order (-1: not found so).
  std::int64_t fIndexInOrderSize = -1;
  // ECG items left out because their times lie beyond what the file can hold.
  std::int64_t fDroppedEcgItems = 0;
  std::int64_t fFirstDroppedPosition = 0;
  std::int64_t fFirstDroppedTime = 0;

  std::int32_t fAmpCoef = cAmpCoef;
  std::int32_t fEcgMeasFreq = 250;
  float fOneMillivoltValue = 0.0001f;
  bool fMillivoltChanged = false;
  TEcgLeadSystem fEcgLeadSystem = TEcgLeadSystem::esMonopolar;
  std::uint16_t fRecId = 0;
  std::int32_t fOutOfSignal = cMissingSample;
  // The stored method byte (kept as read, so an update writes back what it found).
  std::int32_t fReconstructionMethod = 0;
  bool fRespPresence = false;
  std::int32_t fEcgChannelCount = 0;
  std::int32_t fChannelCount = 0;
  std::int64_t fHeaderSize = 0;
  std::int32_t fCurrentStreamBlockIndex = 0;
  bool fHasCueIndex = false;
  bool fClosed = false;

  ThvCircularStreamEx fEcgCircularBuffer{cStagingCapacity};
  ThvCircularStreamEx fRespCircularBuffer{cStagingCapacity};
  TCircularBufferEx<TBeat> fBeatsCircularBuffer{cBeatStagingCapacity};

  TContainer fContainer;
  TMultiDataBlockHeader fMultiDataBlock;
  TCueingData fCueingBlockData;
  TEcgInfo* fEcgInfo = nullptr;
  TRecorderInfo* fRecorderInfo = nullptr;
  TExtendedInfo* fExtendedInfo = nullptr;
  TPatientInfo* fPatientInfo = nullptr;
  TDataPresence* fDataPresence = nullptr;
  TClusters* fClusters = nullptr;
  TCueingData* fCueingData = nullptr;
  TAdditionalInfo* fAdditionalInfo = nullptr;

  TEcgSignalTable fEcgSignalTable;
  TSignalTableD fRespSignalTable;
  TSignalTableD fBatterySignalTable;
  TElQualitySignalTable fElQualitySignalTable;
  TButtonTable fButtonSignalTable;
  TBeatTable fBeatSignalTable;
  // Files without a cue index: which blocks were read and which to read next.
  TBlockLocator fLocator{LocatorHost()};

  std::vector<std::uint8_t> fReadBuff;
  // The data block being read (ReadBlockAt).
  std::vector<std::uint8_t> fBlockBytes;
  std::vector<TBeat> fBeatBuff;
  std::vector<std::int32_t> fButtonBuff;
};

}  // namespace vl
