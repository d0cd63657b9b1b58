#pragma once
// ThvBaseConverter: writes a .hds recording file (HdsRecords.h) from any source. A subclass
// supplies the header values and the samples (InitConversion, ReadNextBlock, FinishConversion);
// the base owns the file, one sample ring per channel, the block packing and the progress
// reports.
//
// The file is written under a temporary name beside the destination ("<dest>.<pid>.<n>.part")
// and renamed to the destination only when the conversion completed; a cancelled or failed
// conversion removes it, so no partial .hds file is ever left under the destination's name. The
// header's version (and so its size) is fixed from the planned length before any sample block is
// written, so the final header never overwrites data.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recordings/Rings.h"
#include "recordings/Stream.h"
#include "recordings/formats/HdsRecords.h"

namespace vl {

enum class TProgressEventMode { pmStart, pmProgress, pmEnd };
// Called on the converting thread. Setting aCanceled stops the conversion after the current
// portion.
using TOnProgress = std::function<void(TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled)>;

class ThvBaseConverter {
 public:
  // Samples packed per call of WriteBlocks at most.
  static constexpr std::int64_t cMaxWriteSamples = 4096;

  ThvBaseConverter();
  virtual ~ThvBaseConverter();
  ThvBaseConverter(const ThvBaseConverter&) = delete;
  ThvBaseConverter& operator=(const ThvBaseConverter&) = delete;

  // Converts aFile into aHDSFile (empty: the source's folder and name with ".hds"); an empty
  // aFile does nothing. Errors of the source or the destination propagate after the progress
  // handler got pmEnd.
  void Convert2HDS(const std::string& aFile, const std::string& aHDSFile);
  // Converts with the names already set.
  void Convert2HDS();

  void SetOnProgress(TOnProgress aHandler) { fOnProgress = std::move(aHandler); }
  const std::string& SrcFileName() const { return fSrcFileName; }
  void SetSrcFileName(const std::string& aValue) { fSrcFileName = aValue; }
  const std::string& DestFileName() const { return fDestFileName; }
  void SetDestFileName(const std::string& aValue) { fDestFileName = aValue; }
  // Source extensions, each followed by "|".
  virtual std::string GetExtensions() const { return {}; }

  bool Canceled() const { return fCanceled; }
  const ThvPatientCardRec& PatientCard() const { return fPatientCard; }
  const ThvRegistratorInfoRec& RegistratorInfo() const { return fRegistratorInfo; }
  const std::vector<std::uint8_t>& ButtonArray() const { return fButtonArray; }
  const std::vector<std::uint8_t>& PowerArray() const { return fPowerArray; }

 protected:
  // Returns the number of time counts to convert. The base fills the default header values,
  // empties the ring list and fills the power array with 255, and returns 0.
  virtual std::int64_t InitConversion();
  // Adds the next portion of samples to the rings and advances fPos.
  virtual void ReadNextBlock() {}
  // The base frees the rings.
  virtual void FinishConversion();
  // After the .hds file is in place (aKeep) or removed (!aKeep): companions follow it.
  virtual void OutputsDone(bool /*aKeep*/) {}

  // Reports progress; true when the handler asked to cancel.
  bool Progress(TProgressEventMode aMode, std::int32_t aValue);
  std::int32_t Percent() const;
  // Sets the button bit of the slot of aTimeMS (5-second slots, below the 31-day limit).
  void SetButtonAtMs(std::int64_t aTimeMS);
  // The power byte of a battery value: v * 256 div 4500, limited to 0..255.
  static std::uint8_t PowerByte(std::int32_t aValue);
  // Name of the temporary file of a destination.
  static std::string TemporaryName(const std::string& aDest);

  ThvPatientCardRec fPatientCard;
  ThvRegBPParams fBPParams{};
  ThvRegistratorInfoRec fRegistratorInfo;
  std::vector<std::unique_ptr<TCircularBuffer<std::int32_t>>> fSignalBuf;
  std::vector<std::uint8_t> fButtonArray;
  std::vector<std::uint8_t> fPowerArray;
  std::int64_t fRecordLength = 0;
  std::string fSrcFileName;
  std::string fDestFileName;
  std::int64_t fReadPos = 0;
  std::int64_t fMax = 0;
  std::int64_t fPos = 0;
  bool fCanceled = false;

 private:
  void WriteHeader();
  void WriteBlocks();

  TOnProgress fOnProgress;
  std::unique_ptr<TFileStream> fExportFile;
  std::uint16_t fVersion = cHdsVersion72h;
  std::size_t fHeaderSize = 0;
  std::vector<std::uint8_t> fBlockBuffer;
};

}  // namespace vl
