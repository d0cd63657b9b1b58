#pragma once
// The two sources of the .hds writer (HdsConverter.h):
// - ThvKvfConverter converts a finished recording file. The source is opened through an opener
//   (by default the record file itself; the station can pass one over the recording library),
//   which also gives the recording's header record.
// - TEcgHdsConverter converts a recording while it is still being downloaded, reading it through
//   a TKvfcRecordFile on the growing file, and writes the electrode-quality file (".hde") beside
//   the .hds file. It ends when the producer reports that the download finished (converting what
//   arrived) or failed (an error); without a state reporter the source counts as finished.
// Both read the ECG through their own filter decorator: the filters included on the converter
// are applied before packing, and missing samples (32767) are packed as 0 (mid-scale).
//
// Source channel units: ECG in time counts, the battery one value per 10 seconds, electrode
// quality one row per second, button events in milliseconds.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recordings/EcgSignal.h"
#include "recordings/FileInfo.h"
#include "recordings/InvInfo.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/formats/HdsConverter.h"
#include "recordings/formats/HvDataFile.h"

namespace vl {

class TKvfcRecordFile;

// The recorder model word of a model text for each converter (4 when the text holds no number).
std::uint16_t KvfModelWord(const std::u16string& aModel);
std::uint16_t StreamModelWord(const std::u16string& aModel);
// The stop-status byte of the patient card.
std::uint8_t KvfStopStatus(std::int32_t aStopStatus);
std::uint8_t StreamStopStatus(std::int32_t aStopStatus);
// ((h shr 16) shl 8) or h in 16 bits, h the high 32 bits of the firmware version code.
std::uint16_t SoftwareVersionWord(std::int64_t aFwVersionCode);

struct THdsSource {
  std::unique_ptr<TEcgSignal> Signal;
  TFileInfoRec Info;
};
using THdsSourceOpener = std::function<THdsSource(const std::string& aFileName)>;
// Opens a recording file through the record file and builds its header record.
THdsSource OpenRecordFileSource(const std::string& aFileName);

class ThvKvfConverter : public ThvBaseConverter {
 public:
  static constexpr std::int32_t cRingSize = 4096;

  explicit ThvKvfConverter(THdsSourceOpener aOpener = OpenRecordFileSource);
  ~ThvKvfConverter() override;

  std::string GetExtensions() const override { return ".kvf|"; }
  std::int32_t IncludeFilter(TFilterClass aFilterClass) { return fEcgSignalFilter.IncludeFilter(aFilterClass); }

  // Defaults offered to callers; the converter includes nothing by itself.
  TFilterClass fAdsFilteClass;
  TFilterClass f75FilterClass;
  TFilterClass f50FilterClass = nullptr;
  TFilterClass f005FilterClass = nullptr;

 protected:
  std::int64_t InitConversion() override;
  void ReadNextBlock() override;
  void FinishConversion() override;

 private:
  THdsSourceOpener fOpener;
  std::int64_t fStartTimeCount = 0;
  std::unique_ptr<TEcgSignal> fKvfLibSignal;
  TEcgSignalFilter fEcgSignalFilter;
};

enum class TSourceState { ssGrowing, ssFinished, ssFailed };

class TEcgHdsConverter : public ThvBaseConverter {
 public:
  static constexpr std::int32_t cRingSize = 40960;
  static constexpr std::int64_t cPortion = 4096;
  static constexpr std::int32_t cWaitMs = 100;
  static constexpr std::int32_t cWaitsPerSpell = 100;

  TEcgHdsConverter();
  ~TEcgHdsConverter() override;

  std::string GetExtensions() const override { return ".kvf|"; }
  std::int32_t IncludeFilter(TFilterClass aFilterClass) { return fEcgSignalFilter.IncludeFilter(aFilterClass); }
  std::int32_t IncludeFilter(std::intptr_t aFilterId, TFilterCreateProc aProc, std::int32_t aPriority) {
    return fEcgSignalFilter.IncludeFilter(aFilterId, std::move(aProc), aPriority);
  }
  std::int32_t ExcludeFilter(TFilterClass aFilterClass) { return fEcgSignalFilter.ExcludeFilter(aFilterClass); }
  std::int32_t ExcludeFilter(std::intptr_t aFilterId) { return fEcgSignalFilter.ExcludeFilter(aFilterId); }

  // The recording being downloaded (not owned; set by the caller before Convert2HDS).
  void SetInputSignal(TKvfcRecordFile* aSignal) { fInputSignal = aSignal; }
  TInvInfo& InvInfo() { return fInvInfo; }
  // The producer's state, asked while the converter waits for data.
  void SetSourceState(std::function<TSourceState()> aState) { fSourceState = std::move(aState); }
  // How the converter waits between looks at the source (tests replace it).
  void SetWait(std::function<void(std::int32_t aMs)> aWait) { fWait = std::move(aWait); }
  // The .hde file written beside the destination.
  std::string QualityFileName() const;

 protected:
  std::int64_t InitConversion() override;
  void ReadNextBlock() override;
  void FinishConversion() override;
  void OutputsDone(bool aKeep) override;

 private:
  void UpdatePowerArray(bool aFinal);
  void WriteElQuality();

  std::int64_t fEcgStartTimeCount = 0;
  std::int64_t fBatteryStartTimeCount = 0;
  std::int64_t fElQualityStartTimeCount = 0;
  TKvfcRecordFile* fInputSignal = nullptr;
  TEcgSignalFilter fEcgSignalFilter;
  TInvInfo fInvInfo;
  std::unique_ptr<ThvElectrodesQualityDataFile> fEQualityDataFile;
  std::string fQualityTempName;
  std::function<TSourceState()> fSourceState;
  std::function<void(std::int32_t)> fWait;
};

}  // namespace vl
