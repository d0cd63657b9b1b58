/*
 * Converts a source recording to an HDS file through a temporary file that replaces the
 * destination only on success. InitConversion prepares the header fields and returns the total
 * that drives the loop; ReadNextBlock and WriteBlocks then alternate, sharing the rings in
 * fSignalBuf and the write position fReadPos. The header is written twice, first to take up its
 * space and at the end with the final record length. Errors are held back until the temporary
 * file, OutputsDone and the end event have been dealt with, then rethrown.
 */
#include "recordings/formats/HdsConverter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"

namespace vl {

ThvBaseConverter::ThvBaseConverter() = default;
ThvBaseConverter::~ThvBaseConverter() = default;

// The process id separates processes and the counter separates conversions within one, giving for
// example "a.hds.1234.0.part". Staying in the destination's folder lets the later rename work
// within one file system.
std::string ThvBaseConverter::TemporaryName(const std::string& aDest) {
  static std::atomic<unsigned> counter{0};
  return aDest + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".part";
}

void ThvBaseConverter::Convert2HDS(const std::string& aFile, const std::string& aHDSFile) {
  fSrcFileName = aFile;
  fDestFileName = aHDSFile;
  if (fDestFileName.empty()) fDestFileName = std::filesystem::path(aFile).replace_extension(".hds").string();
  if (fSrcFileName.empty()) return;
  Convert2HDS();
}

// A cancel sticks: once a handler sets it, later calls return true until the next Convert2HDS
// clears the flag.
bool ThvBaseConverter::Progress(TProgressEventMode aMode, std::int32_t aValue) {
  if (fOnProgress) {
    bool canceled = false;
    fOnProgress(aMode, aValue, canceled);
    if (canceled) fCanceled = true;
  }
  return fCanceled;
}

std::int32_t ThvBaseConverter::Percent() const {
  if (fMax <= 0) return 100;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(fPos * 100 / fMax, 0, 100));
}

void ThvBaseConverter::SetButtonAtMs(std::int64_t aTimeMS) {
  if (aTimeMS < 0) return;
  const std::int64_t slot = aTimeMS / cButtonSlotMs;
  if (slot >= cButtonSlotLimit || slot / 8 >= static_cast<std::int64_t>(fButtonArray.size())) return;
  // Slots fill each byte from its lowest bit: slot 10 sets bit 2 of byte 1. Several events in one
  // slot leave a single mark.
  fButtonArray[static_cast<std::size_t>(slot / 8)] |= static_cast<std::uint8_t>(1u << (slot % 8));
}

std::uint8_t ThvBaseConverter::PowerByte(std::int32_t aValue) {
  // Scales so that 2250 gives 128; 4500 would give 256 and is held at 255, and negative values end
  // at 0.
  const std::int64_t v = static_cast<std::int64_t>(aValue) * 256 / 4500;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v > 254 ? 255 : v, 0, 255));
}

std::int64_t ThvBaseConverter::InitConversion() {
  // Runs before the export file is created, so a refused conversion leaves no temporary file.
  if (const std::string same = OutputIsInputError(fSrcFileName, fDestFileName); !same.empty())
    throw EHdsFileError(same);
  fPatientCard = {};
  fPatientCard.rName = Utf8ToUtf16(std::filesystem::path(fSrcFileName).stem().string());
  fPatientCard.rSex.assign(1, u'm');  // (assigning the literal trips a false -Wrestrict in GCC 12)
  fPatientCard.rROAmp.fill(1);
  fPatientCard.rBirth = {1, 1, 1980};
  fPatientCard.rCurDate = {1, 1, 2012};
  fBPParams.fill(0);
  fRegistratorInfo = {};
  fSignalBuf.clear();
  // The version is chosen only after this method returns, so the array is sized here for
  // cHdsVersion31d in either case.
  fButtonArray.assign(ButtonArraySize(cHdsVersion31d), 0);
  fPowerArray.assign(cPowerArrayLimit, cPowerUnknown);
  return 0;
}

void ThvBaseConverter::FinishConversion() { fSignalBuf.clear(); }

void ThvBaseConverter::WriteHeader() {
  // Works on a copy, so the planned length in fPatientCard is not overwritten by the length
  // written so far, which is 0 at the first header.
  ThvPatientCardRec card = fPatientCard;
  card.rROTimeUsed = static_cast<std::uint32_t>(std::clamp<std::int64_t>(fRecordLength, 0, UINT32_MAX));
  fRegistratorInfo.rPrecision = fRegistratorInfo.rADCPrec;
  const auto header = BuildHdsHeader(fVersion, card, fBPParams, fRegistratorInfo, fButtonArray, fPowerArray);
  // Zero marks the first header of a conversion; its size becomes binding for the second one. The
  // caller must have put the stream at position 0.
  if (fHeaderSize == 0) {
    fHeaderSize = header.size();
  } else if (header.size() != fHeaderSize) {
    // Never overwrite sample blocks with a longer header (or leave a gap with a shorter one).
    throw EHdsFileError("HDS header size changed from " + std::to_string(fHeaderSize) + " to " +
                        std::to_string(header.size()) + " bytes during the conversion");
  }
  fExportFile->WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
}

void ThvBaseConverter::WriteBlocks() {
  if (fSignalBuf.empty() || !fExportFile) return;
  const std::int32_t p = fRegistratorInfo.rADCPrec;
  const std::int32_t channels = fRegistratorInfo.rChannelCount;
  // Signed samples are shifted to unsigned around mid-scale: with 12 bits, mid is 2048 and top
  // 4095, so 0 is stored as 2048 and -3000 saturates to 0.
  const std::int32_t mid = 1 << (std::clamp(p, 1, 16) - 1);
  const std::int32_t top = (1 << std::clamp(p, 1, 16)) - 1;
  // The first ring sets the pace for all channels; another ring that lags behind it gets mid-scale
  // for the items it lacks.
  const std::int64_t newest = fSignalBuf[0]->EndIndex();
  const std::int64_t available = std::min(newest + 1 - fReadPos, cMaxWriteSamples);
  // Only whole blocks are written; fReadPos stays at the first unwritten item, so a remainder is
  // considered again in the next call.
  const std::int64_t blocks = std::max<std::int64_t>(available, 0) / cHdsBlockTimeCounts;
  fBlockBuffer.clear();
  // Rows are always cHdsMaxChannels wide, whatever the channel count; columns that are not filled
  // below stay 0.
  std::uint16_t samples[cHdsBlockTimeCounts * cHdsMaxChannels] = {};
  // Each channel's ring holds the items from its start to its end; a channel without a ring, or
  // an item it does not hold, is written as mid-scale.
  const std::int32_t packed = std::min(channels, cHdsMaxChannels);
  const auto rings = static_cast<std::int32_t>(std::min<std::size_t>(fSignalBuf.size(), static_cast<std::size_t>(std::max(packed, 0))));
  for (std::int64_t b = 0; b < blocks; ++b) {
    for (std::int32_t c = 0; c < packed; ++c) {
      if (c >= rings) {
        for (std::int32_t t = 0; t < cHdsBlockTimeCounts; ++t) samples[t * cHdsMaxChannels + c] = static_cast<std::uint16_t>(mid);
        continue;
      }
      const TCircularBuffer<std::int32_t>& ring = *fSignalBuf[static_cast<std::size_t>(c)];
      const std::int64_t first = ring.StartIndex(), last = ring.EndIndex();
      for (std::int32_t t = 0; t < cHdsBlockTimeCounts; ++t) {
        const std::int64_t n = fReadPos + t;
        const std::int32_t v = n >= first && n <= last ? std::clamp(ring.Items(n) + mid, 0, top) : mid;
        samples[t * cHdsMaxChannels + c] = static_cast<std::uint16_t>(v);
      }
    }
    PackBlock(fBlockBuffer, samples, channels, p);
    fReadPos += cHdsBlockTimeCounts;
  }
  if (!fBlockBuffer.empty()) fExportFile->WriteBuffer(fBlockBuffer.data(), static_cast<std::int64_t>(fBlockBuffer.size()));
  if (newest >= 0) fRecordLength = newest;
}

void ThvBaseConverter::Convert2HDS() {
  DebugMsg("Convert2HDS");
  fReadPos = 0;
  fRecordLength = 0;
  fPos = 0;
  fMax = 0;
  fCanceled = false;
  fHeaderSize = 0;
  const std::string temp = TemporaryName(fDestFileName);
  std::exception_ptr error;
  try {
    // The folder first: a subclass may place companion files beside the destination.
    const auto folder = std::filesystem::path(fDestFileName).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    fMax = InitConversion();
    // InitConversion must have set the measuring frequency and any planned length by now, because
    // the version picked here shapes both headers.
    const std::int64_t planned = std::max<std::int64_t>(fPatientCard.rROTimeUsed, fMax);
    fVersion = planned >= static_cast<std::int64_t>(fRegistratorInfo.rMeasFreq) * cHdsLongRecordingSeconds
                   ? cHdsVersion31d
                   : cHdsVersion72h;
    fExportFile = std::make_unique<TFileStream>(temp, TFileMode::fmCreate);
    WriteHeader();
    if (!Progress(TProgressEventMode::pmStart, 0)) {
      fPos = 0;
      // WriteBlocks advances fReadPos, not fPos, so ReadNextBlock has to move fPos on or the loop
      // ends only by a cancel or an exception.
      while (fPos < fMax) {
        ReadNextBlock();
        WriteBlocks();
        if (Progress(TProgressEventMode::pmProgress, Percent())) break;
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Always: the rings are freed and the final header written, also after a cancel or an error.
  try {
    // FinishConversion runs between this and WriteHeader, so an override that moves the stream
    // position would misplace the header.
    if (fExportFile) fExportFile->SetPosition(0);
    FinishConversion();
    if (fExportFile) {
      WriteHeader();
      fExportFile->Flush();
    }
  } catch (...) {
    // The first error wins; a later one in the cleanup does not hide the cause.
    if (!error) error = std::current_exception();
  }
  const bool created = fExportFile != nullptr;
  // Closes the stream before the rename, which is why its existence was noted in the line above.
  fExportFile.reset();
  bool keep = created && !error && !fCanceled;
  if (keep && std::rename(temp.c_str(), fDestFileName.c_str()) != 0) {
    error = std::make_exception_ptr(EHdsFileError("Cannot rename \"" + temp + "\" to \"" + fDestFileName + "\": " +
                                                  std::strerror(errno)));
    keep = false;
  }
  if (!keep && created) std::remove(temp.c_str());
  try {
    // Called after success, cancel and failure alike, with the flag telling whether the
    // destination was put in place.
    OutputsDone(keep);
  } catch (...) {
    if (!error) error = std::current_exception();
  }
  // A cancelled conversion also ends here and returns without an exception. The result of this
  // call is ignored, as the file is already renamed or removed.
  Progress(TProgressEventMode::pmEnd, 100);
  if (error) std::rethrow_exception(error);
}

}  // namespace vl
