#pragma once
// THdsFile: the reader of a .hds recording file (layout in HdsRecords.h). Loading reads and
// checks the header; sample blocks are read on demand. Every size and count is bounded by the
// file, and every refusal (EHdsFileError) names the field it found wrong.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordings/Stream.h"
#include "recordings/formats/HdsRecords.h"

namespace vl {

class THdsFile {
 public:
  // Opens aFileName (UTF-8) for reading; raises EFOpenError or EHdsFileError.
  explicit THdsFile(const std::string& aFileName);
  // Reads from aStream (kept by the caller, alive while this object is used).
  explicit THdsFile(TStream& aStream);

  std::uint16_t Version() const { return fVersion; }
  const ThvPatientCardRec& PatientCard() const { return fCard; }
  bool HasBPParams() const { return (fCard.rhasExData & 1) != 0; }
  const ThvRegBPParams& BPParams() const { return fBP; }
  const ThvRegistratorInfoRec& RegistratorInfo() const { return fInfo; }
  const std::vector<std::uint8_t>& ButtonArray() const { return fButtons; }
  // Empty when the file carries none.
  const std::vector<std::uint8_t>& PowerArray() const { return fPower; }
  std::int32_t ChannelCount() const { return fInfo.rChannelCount; }
  std::int32_t Precision() const { return fInfo.rPrecision; }
  std::int64_t DataOffset() const { return fDataOffset; }
  std::int64_t BlockSize() const { return fBlockSize; }
  // Whole blocks in the file; bytes after the last whole block are TrailingBytes.
  std::int64_t BlockCount() const { return fBlockCount; }
  std::int64_t TrailingBytes() const { return fTrailingBytes; }
  // Whether the button bit of 5-second slot aSlot is set.
  bool ButtonSlot(std::int64_t aSlot) const;

  // The raw bytes of block aIndex, checksum included.
  std::vector<std::uint8_t> BlockBytes(std::int64_t aIndex);
  // The signed samples of block aIndex, time-major (8 x ChannelCount); a checksum that does not
  // match raises EHdsFileError naming the block.
  std::vector<std::int32_t> ReadBlock(std::int64_t aIndex);
  // The signed samples of one channel over time counts [aFrom, aFrom + aCount), as far as the
  // blocks reach.
  std::vector<std::int32_t> ReadChannel(std::int32_t aChannel, std::int64_t aFrom, std::int64_t aCount);

 private:
  void Load();
  void ReadAt(std::int64_t aOffset, void* aBuffer, std::int64_t aCount, const char* aField);

  std::unique_ptr<TStream> fOwned;
  TStream* fStream = nullptr;
  std::int64_t fSize = 0;
  std::uint16_t fVersion = 0;
  ThvPatientCardRec fCard;
  ThvRegBPParams fBP{};
  ThvRegistratorInfoRec fInfo;
  std::vector<std::uint8_t> fButtons;
  std::vector<std::uint8_t> fPower;
  std::int64_t fDataOffset = 0;
  std::int64_t fBlockSize = 0;
  std::int64_t fBlockCount = 0;
  std::int64_t fTrailingBytes = 0;
};

}  // namespace vl
