#pragma once
// The time-mapped data files that accompany a .hds recording: each file holds one kind of
// sampled data in segments placed on a common time axis. The class registry (ThvDataFactory),
// the base file with its time map (ThvDataFile, TGeneralDataFile, TSignedDataFile,
// TTimeMapItem) and the electrode-quality file (ThvElectrodesQualityDataFile, ".hde").
//
// File layout (little-endian): a 32-byte header (sign "MD" = 17485, data type, version 1, type
// version, data offset 256, channel count, sample size, sampling rate, resolution, map offset,
// map entry count, bytes of extra data per entry), one Single amplitude coefficient per channel
// from offset 32, kind-specific bytes (the electrode-quality file: the bipolar flag at 80), the
// segments' samples from offset 256 (a time count is ChannelCount x SampleSize bytes, channels
// interleaved), then the time map: the character "i" and one entry per segment (first time
// count, file offset of the segment's first sample, time counts in the segment, extra data).
// Time counts outside every segment are gaps and read as bytes 255.
//
// Loading checks every count, offset and size against the file; a refusal (EHvDataFileError)
// names the field. One object is used by one thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordings/Errors.h"
#include "recordings/Stream.h"

namespace vl {

class EHvDataFileError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};

inline constexpr std::uint16_t cHvDataFileSign = 17485;  // "MD"
inline constexpr std::uint32_t cHvDataOffset = 256;
inline constexpr std::size_t cHvHeadRecSize = 32;
inline constexpr std::int32_t cHvMaxAmpCoefs = 17;
inline constexpr std::uint8_t cHvGapByte = 255;

enum class TMFMode { mfmCreate, mfmLoad };

struct TMFHeadRec {
  std::uint16_t rSign = 0;
  std::uint8_t rType = 0;
  std::uint8_t rVersion = 0;
  std::uint32_t rTypeVersion = 0;
  std::uint32_t rDataOffset = 0;
  std::uint8_t rChannelCount = 0;
  std::uint8_t rSampleSize = 0;
  std::uint16_t rMeasFreq = 0;
  std::uint32_t rDigits = 0;
  std::uint32_t rMapOffset = 0;
  std::uint32_t rItemsCount = 0;
  std::uint32_t rItemsDataSize = 0;
};

struct TTimeMapItemRec {
  std::uint32_t rDataOffset = 0;
  std::uint32_t rSampleCount = 0;
};

class ThvDataFile;

// What a class reference gave: the class functions and a way to open a file of the kind.
struct ThvDataClassInfo {
  const char* Name;
  std::uint8_t DataID;
  std::uint8_t TypeCurVersion;
  const char* FileExtension;
  std::unique_ptr<ThvDataFile> (*Create)(const std::string& aFileName, TMFMode aMode);
  const ThvDataClassInfo* Parent;  // the class it descends from, null for none registered
};
using ThvDataClass = const ThvDataClassInfo*;

class ThvDataFactory {
 public:
  struct ThvECGDataTEGRec {
    std::uint8_t rType;
    std::u16string rDescription;
    ThvDataClass rClass;
  };

  // Raises EHvDataFileError when a class of the same data id is registered already.
  void Add(ThvDataClass aClass, const std::u16string& aDesc);
  // Removes every entry whose class is aClass or descends from it.
  void Remove(ThvDataClass aClass);
  ThvDataClass SearchByType(std::uint8_t aType) const;
  // The description, or "??".
  std::u16string TitleByType(std::uint8_t aType) const;
  const std::vector<ThvECGDataTEGRec>& Items() const { return fItems; }

 private:
  std::vector<ThvECGDataTEGRec> fItems;
};

// The process-wide factory; the electrode-quality class is registered when it is first used.
ThvDataFactory& HvDataFactory();
void RegisterDataClass(ThvDataClass aClass, const std::u16string& aDesc);

class TTimeMapItem {
 public:
  TTimeMapItem(ThvDataFile* aOwner, bool aIsMapItemRec = true) : fOwner(aOwner), fIsMapItemRec(aIsMapItemRec) {}

  std::uint32_t TimeCount() const { return fTimeCount; }
  void SetTimeCount(std::uint32_t aValue) { fTimeCount = aValue; }
  std::uint32_t DataOffset() const { return fTimeMapItemRec.rDataOffset; }
  void SetDataOffset(std::uint32_t aValue) { fTimeMapItemRec.rDataOffset = aValue; }
  std::uint32_t SampleCount() const { return fTimeMapItemRec.rSampleCount; }
  void SetSampleCount(std::uint32_t aValue) { fTimeMapItemRec.rSampleCount = aValue; }
  std::uint32_t DataSize() const { return fDataSize; }
  void SetDataSize(std::uint32_t aValue);
  bool IsMapItemRec() const { return fIsMapItemRec; }
  std::int64_t SamplesSize() const { return fSamplesSize; }
  void AddSamplesSize(std::int64_t aBytes) { fSamplesSize += aBytes; }
  const std::vector<std::uint8_t>& Data() const { return fData; }
  std::int32_t ChannelCount() const;
  std::int32_t SampleSize() const;
  // End of the segment: first time count + sample count.
  std::int64_t EndTimeCount() const { return static_cast<std::int64_t>(fTimeCount) + SampleCount(); }

  void LoadFromStream(TStream& aStream);
  void WriteToStream(TStream& aStream) const;
  // File offset of time count aTimeCount (the segment's start for a time before it).
  std::int64_t GetTimeCountDataOffset(std::int64_t aTimeCount) const;

 private:
  ThvDataFile* fOwner;
  bool fIsMapItemRec;
  std::uint32_t fDataSize = 0;
  std::uint32_t fTimeCount = 0;
  std::vector<std::uint8_t> fData;
  TTimeMapItemRec fTimeMapItemRec;
  std::int64_t fSamplesSize = 0;
};

class ThvDataFile {
 public:
  virtual ~ThvDataFile() = default;
  ThvDataFile(const ThvDataFile&) = delete;
  ThvDataFile& operator=(const ThvDataFile&) = delete;

  ThvDataClass Class() const { return fClass; }
  const std::string& FileName() const { return fFileName; }
  const TMFHeadRec& HeaderRec() const { return fHeaderRec; }
  TStream* FileStrm() { return fFileStrm.get(); }

  virtual std::int32_t ChannelCount() const { return fHeaderRec.rChannelCount; }
  virtual void SetChannelCount(std::int32_t aValue) { fHeaderRec.rChannelCount = static_cast<std::uint8_t>(aValue); }
  virtual std::int32_t VisibleChannelCount() const { return 0; }
  virtual bool HasGraph() const { return SampleSize() > 0; }
  std::int32_t SampleSize() const { return fHeaderRec.rSampleSize; }
  void SetSampleSize(std::int32_t aValue) { fHeaderRec.rSampleSize = static_cast<std::uint8_t>(aValue); }
  std::int32_t MeasFreq() const { return fHeaderRec.rMeasFreq; }
  void SetMeasFreq(std::int32_t aValue) { fHeaderRec.rMeasFreq = static_cast<std::uint16_t>(aValue); }
  std::uint32_t TypeVersion() const { return fHeaderRec.rTypeVersion; }
  void SetTypeVersion(std::uint32_t aValue) { fHeaderRec.rTypeVersion = aValue; }
  std::uint8_t DataType() const { return fHeaderRec.rType; }
  void SetDataType(std::uint8_t aValue) { fHeaderRec.rType = aValue; }
  std::uint32_t Digits() const { return fHeaderRec.rDigits; }
  void SetDigits(std::uint32_t aValue) { fHeaderRec.rDigits = aValue; }
  virtual std::uint32_t ItemDataSize() const { return fHeaderRec.rItemsDataSize; }
  virtual void SetItemDataSize(std::uint32_t aValue) { fHeaderRec.rItemsDataSize = aValue; }
  // Channel i (0..16): the stored coefficient, 1.0 when it is 0.
  virtual float AmpCoef(std::int32_t aChannel) const;
  virtual void SetAmpCoef(std::int32_t aChannel, float aValue);
  // Bytes of one time count: ChannelCount x SampleSize.
  std::int64_t TimeCountBytes() const { return static_cast<std::int64_t>(ChannelCount()) * SampleSize(); }

  std::int32_t MapItemCount() const { return static_cast<std::int32_t>(fMapList.size()); }
  const TTimeMapItem& TimeMapItem(std::int32_t aIndex) const { return fMapList.at(static_cast<std::size_t>(aIndex)); }
  // End of the last segment; 0 without segments.
  std::int64_t RangeTimeCount() const { return fMapList.empty() ? 0 : fMapList.back().EndTimeCount(); }

  // Writing: closes the current segment and opens one at aTimeCount at the write position.
  TTimeMapItem& AddTime(std::uint32_t aTimeCount);
  void WriteData(const void* aBuffer, std::int64_t aCount);
  void CopyFrom(TStream& aSource, std::int64_t aCount);
  void UpdateLastItemSampleCount();
  // Writes the time map after the last segment and the header at 0 (see the file's notes).
  virtual void UpdateHeader();
  // Closes the file (the header is not written: call UpdateHeader first).
  void Close() { fFileStrm.reset(); }

  // The first segment holding aTimeCount or starting in [aTimeCount, aTimeCount + aLength); -1.
  std::int32_t FindTimeMapItem(std::int64_t aTimeCount, std::int64_t aLength) const;
  // aSizeTimeCount time counts from aPosTimeCount (bytes 255 in gaps); empty when no segment
  // meets the range.
  std::vector<std::uint8_t> ReadFileData(std::int64_t aPosTimeCount, std::int64_t aSizeTimeCount);

 protected:
  ThvDataFile(ThvDataClass aClass, std::string aFileName);
  // Runs CreateNewFile or LoadFile; each concrete class calls it at the end of its constructor.
  void Open(TMFMode aMode);
  virtual void CreateNewFile();
  virtual void LoadFile();
  virtual bool CheckTypeVersion() const { return fHeaderRec.rTypeVersion <= fClass->TypeCurVersion; }
  // Called by LoadFile once the header is read and checked, before the time map is checked.
  virtual void HeaderLoaded() {}
  // Raises EHvDataFileError with the file name before aText.
  [[noreturn]] void Fail(const std::string& aText) const;

  ThvDataClass fClass;
  bool fHeaderUpdate = true;
  TMFHeadRec fHeaderRec;
  std::array<float, cHvMaxAmpCoefs> fAmpCoef{};
  std::vector<TTimeMapItem> fMapList;
  std::string fFileName;
  std::unique_ptr<TStream> fFileStrm;
};

class TGeneralDataFile : public ThvDataFile {
 public:
  // Sampling rate of the callers' time axis; 0: the file's own.
  std::int32_t BaseMeasFreq() const { return fBaseMeasFreq; }
  void SetBaseMeasFreq(std::int32_t aValue) { fBaseMeasFreq = aValue; }
  virtual float MeasCoef() const;
  std::int64_t ItemBaseTimeCount(std::int32_t aIndex) const;
  // Rounded half to even.
  std::int64_t ConvertBaseTimeCountToDataTimeCount(std::int64_t aTimeCount) const;
  std::int64_t ConvertDataTCToBaseTC(std::int64_t aTimeCount) const;
  std::int64_t ConvertTimeMSToDataTimeCount(std::int64_t aTimeMS) const;
  std::vector<std::uint8_t> ReadData(std::int64_t aTimeCount, std::int64_t aLength) {
    return ReadFileData(aTimeCount, aLength);
  }
  std::vector<std::uint8_t> ReadDataByMS(std::int64_t aTimeMS, std::int64_t aLengthMS);

 protected:
  using ThvDataFile::ThvDataFile;
  // Copies the part of every segment meeting [aStart, aStart + aRange) into aFile, shifted by
  // -aStart, in portions of at most 1024 time counts.
  void DoSaveSignalSlice(ThvDataFile& aFile, std::int64_t aStartTimeCount, std::int64_t aRangeTimeCount);

  std::int32_t fBaseMeasFreq = 0;
};

class TSignedDataFile : public TGeneralDataFile {
 public:
  static constexpr std::int32_t GraphPriority() { return 200; }
  std::int32_t StartChannelIndex() const { return fStartChannelIndex; }
  void SetStartChannelIndex(std::int32_t aValue) { fStartChannelIndex = aValue; }
  // aLength x ChannelCount raw samples (little-endian, SampleSize bytes each, unsigned), gaps as
  // all bytes 255.
  std::vector<std::int32_t> GetChannelsBuf(std::int64_t aStartTimeCount, std::int64_t aLength);
  virtual std::vector<std::int32_t> GetChannelBuf(std::int32_t aChanel, std::int64_t aStartTimeCount,
                                                  std::int64_t aLength);
  virtual void SaveSignalSlice(const std::string& /*aFileName*/, std::int64_t /*aStart*/, std::int64_t /*aRange*/) {}

 protected:
  using TGeneralDataFile::TGeneralDataFile;
  std::int32_t fStartChannelIndex = 0;
};

// Electrode quality: nine quality bytes per time count, one per electrode.
class ThvElectrodesQualityDataFile : public TSignedDataFile {
 public:
  static const ThvDataClassInfo Class;
  static constexpr std::int32_t cElectrodeCount = 9;
  static constexpr std::size_t cIsBipolarOffset = 80;

  // aFileName without extension gets ".hde". mfmCreate writes the type and the channel count.
  ThvElectrodesQualityDataFile(const std::string& aFileName, TMFMode aMode);
  // Loads from aStream (taken over); aName names the file in error texts.
  ThvElectrodesQualityDataFile(std::unique_ptr<TStream> aStream, const std::string& aName);

  std::int32_t ChannelCount() const override { return cElectrodeCount; }
  void SetChannelCount(std::int32_t) override {}
  bool IsBipolar() const { return fIsBipolar == 1; }
  void SetIsBipolar(bool aValue) { fIsBipolar = aValue ? 1 : 0; }
  void UpdateHeader() override;

  // Quality byte aChanel of each of aLength time counts.
  std::vector<std::int32_t> GetChannelBuf(std::int32_t aChanel, std::int64_t aStartTimeCount,
                                          std::int64_t aLength) override;
  // For ECG lead aChanel, the largest quality byte among the lead's electrodes at each time count;
  // 0 for a lead without electrodes.
  std::vector<std::int32_t> GetECGChannelBuf(std::int32_t aChanel, std::int64_t aStartTimeCount, std::int64_t aLength);
  // aTimeCount on the base axis: whether the lead has a bad electrode there or one count later.
  bool CheckECGChannel(std::int32_t aChanel, std::int64_t aTimeCount);
  void SaveSignalSlice(const std::string& aFileName, std::int64_t aStartTimeCount, std::int64_t aRangeTimeCount) override;

 protected:
  void CreateNewFile() override;
  void LoadFile() override;
  void HeaderLoaded() override { SetSampleSize(1); }

 private:
  std::uint8_t fIsBipolar = 0;
};

// The electrodes of ECG lead aLead (leads 0..11) in a bipolar or monopolar recording.
std::vector<std::int32_t> ElectrodesOfLead(std::int32_t aLead, bool aBipolar);

}  // namespace vl
