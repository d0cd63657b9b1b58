/*
 * Walks the header of a .hds stream once, at construction, with a running offset, because the
 * presence and size of later parts depend on the version, card and recorder information read
 * before them. That walk ends by fixing the data offset, block size and block count, on which the
 * block readers rely. ReadChannel works through ReadBlock, which verifies and decodes what
 * BlockBytes fetched. Reads of stream data pass through ReadAt, which moves the stream's position,
 * so calls on one object must not overlap.
 */
#include "recordings/formats/HdsFile.h"

#include <algorithm>

#include "foundation/ByteOrder.h"

namespace vl {

// fOwned is declared before fStream, so the stream exists when its pointer is taken. If Load
// throws, fOwned closes the stream again.
THdsFile::THdsFile(const std::string& aFileName)
    : fOwned(std::make_unique<TFileStream>(aFileName, TFileMode::fmOpenRead)), fStream(fOwned.get()) {
  Load();
}

THdsFile::THdsFile(TStream& aStream) : fStream(&aStream) { Load(); }

void THdsFile::ReadAt(std::int64_t aOffset, void* aBuffer, std::int64_t aCount, const char* aField) {
  // Checked before the stream is touched, so a short file is reported with the name of the field
  // it cuts off.
  if (aOffset < 0 || aCount < 0 || aOffset + aCount > fSize)
    throw EHdsFileError(std::string("HDS file ends inside ") + aField + " (offset " + std::to_string(aOffset) +
                        ", " + std::to_string(aCount) + " bytes, file " + std::to_string(fSize) + " bytes)");
  fStream->SetPosition(aOffset);
  fStream->ReadBuffer(aBuffer, aCount);
}

void THdsFile::Load() {
  fSize = fStream->Size();
  std::uint8_t pre[cHdsPreambleSize];
  ReadAt(0, pre, sizeof pre, "the preamble");
  if (pre[0] != 'H' || pre[1] != 'D') throw EHdsFileError("HDS sign is not \"HD\"");
  fVersion = GetLE<std::uint16_t>(pre + 2);
  if (fVersion != cHdsVersion72h && fVersion != cHdsVersion31d)
    throw EHdsFileError("HDS version " + std::to_string(fVersion) + " is not supported");
  std::int64_t pos = cHdsPreambleSize;
  std::array<std::uint8_t, cPatientCardSize> card{};
  ReadAt(pos, card.data(), card.size(), "the patient card");
  pos += cPatientCardSize;
  // The sum covers bytes 24..510. The first 24 bytes, rROTimeDelta through rROAmp, stay outside
  // it, and byte 511 is the stored sum itself.
  if (PatientCardChecksum(card, 24, 510) != card[511]) throw EHdsFileError("HDS patient card rCSum does not match");
  fCard = ThvPatientCardRec::FromBytes(card.data());
  // HasBPParams looks at fCard, so the card must be parsed before this test.
  if (HasBPParams()) {
    ReadAt(pos, fBP.data(), cBPParamsSize, "the blood-pressure parameters");
    pos += cBPParamsSize;
  }
  std::array<std::uint8_t, cRegistratorInfoSize> info{};
  ReadAt(pos, info.data(), info.size(), "the recorder information");
  pos += cRegistratorInfoSize;
  fInfo = ThvRegistratorInfoRec::FromBytes(info.data());
  if (fInfo.rChannelCount < 1 || fInfo.rChannelCount > cHdsMaxChannels)
    throw EHdsFileError("HDS rChannelCount " + std::to_string(fInfo.rChannelCount) + " is outside 1..12");
  if (fInfo.rPrecision < 1 || fInfo.rPrecision > 16)
    throw EHdsFileError("HDS rPrecision " + std::to_string(fInfo.rPrecision) + " is outside 1..16");
  fButtons.resize(ButtonArraySize(fVersion));
  ReadAt(pos, fButtons.data(), static_cast<std::int64_t>(fButtons.size()), "the button array");
  pos += static_cast<std::int64_t>(fButtons.size());
  if (fInfo.HasPowerArray()) {
    fPower.resize(PowerArraySize(fVersion));
    ReadAt(pos, fPower.data(), static_cast<std::int64_t>(fPower.size()), "the power array");
    pos += static_cast<std::int64_t>(fPower.size());
  }
  fDataOffset = pos;
  // Eight time counts of c channels at p bits make 8 * c * p bits, which is c * p bytes, plus the
  // checksum: 3 channels at 12 bits give 37.
  fBlockSize = static_cast<std::int64_t>(fInfo.rChannelCount) * fInfo.rPrecision + 1;
  fBlockCount = (fSize - fDataOffset) / fBlockSize;
  fTrailingBytes = (fSize - fDataOffset) % fBlockSize;
}

bool THdsFile::ButtonSlot(std::int64_t aSlot) const {
  // Slots outside the array count as not pressed. Slot 13 is bit 5 of byte 1.
  if (aSlot < 0 || aSlot / 8 >= static_cast<std::int64_t>(fButtons.size())) return false;
  return (fButtons[static_cast<std::size_t>(aSlot / 8)] >> (aSlot % 8)) & 1;
}

std::vector<std::uint8_t> THdsFile::BlockBytes(std::int64_t aIndex) {
  if (aIndex < 0 || aIndex >= fBlockCount)
    throw EHdsFileError("HDS block " + std::to_string(aIndex) + " is outside 0.." + std::to_string(fBlockCount - 1));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(fBlockSize));
  ReadAt(fDataOffset + aIndex * fBlockSize, bytes.data(), fBlockSize, "a sample block");
  return bytes;
}

std::vector<std::int32_t> THdsFile::ReadBlock(std::int64_t aIndex) {
  const auto bytes = BlockBytes(aIndex);
  if (BlockChecksum(bytes.data(), bytes.size() - 1) != bytes.back())
    throw EHdsFileError("HDS block " + std::to_string(aIndex) + " checksum does not match");
  const std::int32_t c = fInfo.rChannelCount;
  std::vector<std::uint16_t> raw(static_cast<std::size_t>(cHdsBlockTimeCounts * c));
  UnpackBlock(bytes.data(), c, fInfo.rPrecision, raw.data());
  // Half the range turns stored values back into signed ones: at 12 bits it is 2048, so 0 becomes
  // -2048 and 4095 becomes 2047.
  const std::int32_t mid = 1 << (fInfo.rPrecision - 1);
  std::vector<std::int32_t> out(raw.size());
  std::transform(raw.begin(), raw.end(), out.begin(), [mid](std::uint16_t v) { return static_cast<std::int32_t>(v) - mid; });
  return out;
}

std::vector<std::int32_t> THdsFile::ReadChannel(std::int32_t aChannel, std::int64_t aFrom, std::int64_t aCount) {
  std::vector<std::int32_t> out;
  if (aChannel < 0 || aChannel >= ChannelCount() || aFrom < 0 || aCount <= 0) return out;
  const std::int64_t end = std::min(aFrom + aCount, fBlockCount * cHdsBlockTimeCounts);
  const std::int32_t c = ChannelCount();
  // Each pass decodes one block and takes all its wanted time counts, so no block is read twice.
  // From 6 with a count of 4, block 0 supplies times 6 and 7, block 1 supplies 8 and 9.
  for (std::int64_t t = aFrom; t < end;) {
    const std::int64_t block = t / cHdsBlockTimeCounts;
    const auto samples = ReadBlock(block);
    for (; t < end && t / cHdsBlockTimeCounts == block; ++t)
      out.push_back(samples[static_cast<std::size_t>((t % cHdsBlockTimeCounts) * c + aChannel)]);
  }
  return out;
}

}  // namespace vl
