#pragma once
// The header side of the recording library: a stream over a file descriptor, the quick read of a
// recording's header tags (without building any signal table), the mapping between those tags and
// the 16,512-byte header record, and the field-by-field application of a changed record.
//
// Internal to the kvflib shared library (hidden symbols); callers use KvfLib.h.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "recordings/FileInfo.h"
#include "recordings/Stream.h"
#include "recordings/formats/Tag.h"

namespace vl::kvflib {

// A stream over a file descriptor with its own position (pread/pwrite), so several streams can
// share one descriptor. Owns the descriptor when told to.
class TFdStream : public TStream {
 public:
  TFdStream(int aFd, bool aOwnsFd) : fFd(aFd), fOwnsFd(aOwnsFd) {}
  ~TFdStream() override;
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override;
  int Fd() const { return fFd; }

 private:
  int fFd;
  bool fOwnsFd;
  std::int64_t fPosition = 0;
};

// The header tags of one recording as stored. A tag is "present" when the index names it and
// "readable" when it was read without error.
struct THeaderTags {
  std::int64_t FileSize = 0;
  TMetaSeek MetaSeek;
  TEcgInfo EcgInfo;
  TRecorderInfo RecorderInfo;
  TExtendedInfo ExtendedInfo;
  TPatientInfo PatientInfo;
  TDataPresence DataPresence;
  bool Present[256] = {};
  bool Readable[256] = {};

  // The ECG channels offered to readers (the stored channels plus the four rebuilt limb leads
  // for monopolar recordings stored without them).
  std::int32_t EcgChannelCount() const;
  std::int64_t Offset(std::uint8_t aTagId) const { return MetaSeek.Offset(aTagId); }
};

// Reads the file header, the index and the header tags (ECG, recorder, extended, patient
// information and data presence) with one read of the header area. Raises EFileSignCorrupted for
// a foreign file and ERecordFileError for a file too short to hold a header (still arriving).
void ReadHeaderTags(TFdStream& aStream, THeaderTags& aTags);

// The ECG length as the record file computes it from the cue index (only the ECG cue list is
// read). Returns false when the file has no usable index (then only the record file can tell).
bool ReadIndexedEcgLength(TFdStream& aStream, const THeaderTags& aTags, std::int32_t& aLength);

// Whether the cue index lists a cue that readers skip now but would take once the file has grown
// (appending behind such an index would change what readers see).
bool IndexListsCuesUsableOnceGrown(TFdStream& aStream, const THeaderTags& aTags);

// Whether the cue index names at least one cue (the file can take trailer tags behind its data).
bool HasCueIndex(TFdStream& aStream, const THeaderTags& aTags);

// The conclusion stored in the trailer tag the index points at (empty when there is none).
std::u16string ReadConclusion(TFdStream& aStream, const THeaderTags& aTags);

// The header record for these tags.
TFileInfoRec MakeFileInfoRec(const THeaderTags& aTags, std::int32_t aEcgLength);

// The tags a record's fields are stored in.
struct TTagRefs {
  TEcgInfo& Ecg;
  TRecorderInfo& Recorder;
  TExtendedInfo& Extended;
  TPatientInfo& Patient;
};

// One bit per storable field of the record.
using TFieldSet = std::uint64_t;

// The storable fields whose values differ between two records (texts compared as text, the flip
// as a flag). Fields that describe the signal itself (rate, channels, millivolt value, lead
// system, length) and the recorder's own stop status and planned duration are never stored.
TFieldSet ChangedFields(const TFileInfoRec& aOld, const TFileInfoRec& aNew);
// Writes the fields of aFields from aRec into the tags; returns the tag ids touched.
void ApplyFields(TFieldSet aFields, const TFileInfoRec& aRec, TTagRefs aTags, bool aTouched[256]);

// What reading a stored conclusion gives back for aText (the container trims blanks and control
// characters at both ends).
std::u16string StoredConclusion(std::u16string_view aText);

}  // namespace vl::kvflib
