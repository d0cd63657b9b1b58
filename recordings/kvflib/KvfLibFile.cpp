#include "recordings/kvflib/KvfLibFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <utility>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "recordings/Errors.h"
#include "recordings/formats/FormatRules.h"
#include "recordings/formats/RecordingLock.h"

namespace vl::kvflib {

namespace {

constexpr std::int32_t cInt32Max = std::numeric_limits<std::int32_t>::max();

// ---- in-process file locks ----

struct TLockRegistry {
  std::mutex Lock;
  std::map<std::pair<dev_t, ino_t>, std::weak_ptr<TFileLock>> Locks;
};

TLockRegistry& LockRegistry() {
  // Never destroyed: handles may still be closed by other threads while the process exits.
  static auto* registry = new TLockRegistry;
  return *registry;
}

void SyncData(int aFd) {
  if (::fdatasync(aFd) != 0) throw EWriteError(std::string("fdatasync: ") + std::strerror(errno));
}

}  // namespace

std::shared_ptr<TFileLock> FileLockFor(dev_t aDevice, ino_t aInode) {
  TLockRegistry& r = LockRegistry();
  std::lock_guard guard(r.Lock);
  for (auto it = r.Locks.begin(); it != r.Locks.end();) it = it->second.expired() ? r.Locks.erase(it) : std::next(it);
  auto& slot = r.Locks[{aDevice, aInode}];
  std::shared_ptr<TFileLock> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<TFileLock>();
    slot = lock;
  }
  return lock;
}

// ---- opening ----

TKvfLibFile::TKvfLibFile(const std::string& aFileName) : fFileName(aFileName) {
  // Without blocking: a name in a watched folder may be a pipe or a device, which is refused below
  // instead of waiting for a writer. Regular files ignore the flag.
  std::string error;
  int err = 0;
  TFd opened = OpenRegularFile(aFileName, O_RDONLY, error, &err);
  if (!opened.Valid()) throw EFOpenError(aFileName, err == EINVAL ? std::string("Not a regular file") : std::strerror(err));
  const int fd = opened.Release();
  fStream = std::make_unique<TFdStream>(fd, true);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EFOpenError(aFileName, std::strerror(errno));
  fDevice = st.st_dev;
  fInode = st.st_ino;
  fFileLock = FileLockFor(fDevice, fInode);

  std::shared_lock shared(fFileLock->Mutex);
  TRecordingLock ofd(fd, false);
  THeaderTags tags;
  ReadHeaderTags(*fStream, tags);
  std::int32_t length = 0;
  if (!ReadIndexedEcgLength(*fStream, tags, length)) {
    // Without an index only the record file finds the end (it reads the last data block); it is
    // kept for the reads that follow.
    fRecord = MakeRecordFile();
    length = fRecord->EcgLength();
  }
  fInfo = MakeFileInfoRec(tags, length);
}

TKvfLibFile::~TKvfLibFile() = default;

std::unique_ptr<TKvfcRecordFile> TKvfLibFile::MakeRecordFile() {
  // On a duplicate of our own descriptor: the record file reads the very file that was opened,
  // even when the name has been given to another file since.
  const int dup = ::fcntl(fStream->Fd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) throw EFOpenError(fFileName, std::strerror(errno));
  auto record =
      std::make_unique<TKvfcRecordFile>(std::make_unique<TFdStream>(dup, true), TRecordFileMode::rfmRead, fFileName);
  if (!record->HeaderLoaded()) throw ERecordFileError("Recording header incomplete: " + fFileName);
  return record;
}

TKvfcRecordFile& TKvfLibFile::Record() {
  if (!fRecord) {
    // The header area is parsed here again: a writer must not be half way through it.
    std::shared_lock shared(fFileLock->Mutex);
    TRecordingLock ofd(fStream->Fd(), false);
    fRecord = MakeRecordFile();
  }
  return *fRecord;
}

// ---- header record ----

std::int32_t TKvfLibFile::GetFileInfo(void* aFileInfo, std::int32_t aSize) {
  if (!aFileInfo || aSize <= 0) return 0;
  std::lock_guard guard(fLock);
  const auto bytes = fInfo.ToBytes();
  const auto n = std::min<std::size_t>(static_cast<std::size_t>(aSize), bytes.size());
  std::memcpy(aFileInfo, bytes.data(), n);
  return static_cast<std::int32_t>(n);
}

// A write: the file opened for writing under both locks, checked to be the file this object
// opened, its header read afresh.
class TKvfLibFile::TWriteSession {
 public:
  explicit TWriteSession(TKvfLibFile& aFile) : fFileName(aFile.fFileName), fExclusive(aFile.fFileLock->Mutex) {
    std::string error;
    int err = 0;
    TFd opened = OpenRegularFile(aFile.fFileName, O_RDWR, error, &err);
    if (!opened.Valid())
      throw EFOpenError(aFile.fFileName, err == EINVAL ? std::string("Not a regular file") : std::strerror(err));
    const int fd = opened.Release();
    Stream = std::make_unique<TFdStream>(fd, true);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != aFile.fDevice || st.st_ino != aFile.fInode)
      throw ERecordFileError("The recording was replaced since it was opened: " + aFile.fFileName);
    fOfd = std::make_unique<TRecordingLock>(fd, true);
    ReadHeaderTags(*Stream, Tags);
  }
  int Fd() const { return Stream->Fd(); }
  // The record file's header update over this descriptor (adds a cue index when there is none).
  template <typename TChange>
  void UpdateThroughRecordFile(TChange aChange) {
    const int dup = ::fcntl(Fd(), F_DUPFD_CLOEXEC, 0);
    if (dup < 0) throw EFOpenError("record file", std::strerror(errno));
    TKvfcRecordFile record(std::make_unique<TFdStream>(dup, true), TRecordFileMode::rfmUpdate, fFileName);
    if (!record.HeaderLoaded()) throw ERecordFileError("Recording header incomplete: " + fFileName);
    aChange(record);
    record.Close();
    SyncData(Fd());
  }

  std::unique_ptr<TFdStream> Stream;
  THeaderTags Tags;

 private:
  std::string fFileName;
  std::unique_lock<std::shared_mutex> fExclusive;
  std::unique_ptr<TRecordingLock> fOfd;
};

std::int32_t TKvfLibFile::SetFileInfo(const void* aFileInfo, std::int32_t aSize) {
  if (!aFileInfo || aSize < static_cast<std::int32_t>(cFileInfoRecSize)) return 0;
  std::lock_guard guard(fLock);
  const TFileInfoRec incoming = TFileInfoRec::FromBytes(aFileInfo);
  // The fields the caller changed against what this handle read or wrote last; fields another
  // handle changed meanwhile and this caller left alone stay as the file has them.
  const TFieldSet changed = ChangedFields(fInfo, incoming);
  if (changed == 0) return 0;
  {
    // Values that the file already holds (set through another handle) need no write, and the
    // file is not even opened for writing.
    std::shared_lock shared(fFileLock->Mutex);
    TRecordingLock ofd(fStream->Fd(), false);
    THeaderTags now;
    ReadHeaderTags(*fStream, now);
    const auto ecg = now.EcgInfo.RecBytes();
    const auto recorder = now.RecorderInfo.RecBytes();
    const auto extended = now.ExtendedInfo.RecBytes();
    const auto patient = now.PatientInfo.RecBytes();
    bool touched[256] = {};
    ApplyFields(changed, incoming, TTagRefs{now.EcgInfo, now.RecorderInfo, now.ExtendedInfo, now.PatientInfo}, touched);
    if (ecg == now.EcgInfo.RecBytes() && recorder == now.RecorderInfo.RecBytes() &&
        extended == now.ExtendedInfo.RecBytes() && patient == now.PatientInfo.RecBytes()) {
      fInfo = MakeFileInfoRec(now, fInfo.rEcgLength);
      return 0;
    }
  }

  TWriteSession w(*this);
  THeaderTags& t = w.Tags;
  struct TTagBytes {
    std::uint8_t Id;
    TTag* Tag;
    const std::uint8_t* Data;
    std::size_t Size;
    std::vector<std::uint8_t> Before;
  };
  std::array<TTagBytes, 4> all{{
      {cTagEcgInfo, &t.EcgInfo, t.EcgInfo.RecBytes().data(), TEcgInfo::cRecSize, {}},
      {cTagRecorderInfo, &t.RecorderInfo, t.RecorderInfo.RecBytes().data(), TRecorderInfo::cRecSize, {}},
      {cTagExtendedInfo, &t.ExtendedInfo, t.ExtendedInfo.RecBytes().data(), TExtendedInfo::cRecSize, {}},
      {cTagPatientInfo, &t.PatientInfo, t.PatientInfo.RecBytes().data(), TPatientInfo::cRecSize, {}},
  }};
  for (auto& b : all) b.Before.assign(b.Data, b.Data + b.Size);
  bool touched[256] = {};
  ApplyFields(changed, incoming, TTagRefs{t.EcgInfo, t.RecorderInfo, t.ExtendedInfo, t.PatientInfo}, touched);

  // In place where every changed byte lies inside a tag the file holds in full; otherwise the
  // record file writes its header anew.
  struct TSpan {
    std::int64_t At;
    const std::uint8_t* Data;
    std::size_t Size;
  };
  std::vector<TSpan> spans;
  bool inPlace = true;
  for (const auto& b : all) {
    if (!touched[b.Id]) continue;
    if (t.Present[b.Id] && !t.Readable[b.Id])
      throw ERecordFileError(fFileName + ": header tag " + std::to_string(b.Id) + " at offset " +
                             std::to_string(t.Offset(b.Id)) + " is damaged; not written");
    std::size_t first = 0;
    while (first < b.Size && b.Before[first] == b.Data[first]) ++first;
    if (first == b.Size) continue;
    std::size_t last = b.Size - 1;
    while (b.Before[last] == b.Data[last]) --last;
    // Only bytes of a whole tag of its own id inside the header area are written in place: an
    // index entry that points elsewhere (into a data block, say) must never lead a write there.
    if (!t.Present[b.Id] || last >= b.Tag->PayloadSize() || b.Tag->HeaderRec().Tag != b.Id ||
        b.Tag->Position() > cDataBlockSize - b.Tag->GetSize()) {
      inPlace = false;
      continue;
    }
    spans.push_back({b.Tag->Position() + cTagHeaderSize + static_cast<std::int64_t>(first), b.Data + first, last - first + 1});
  }
  if (inPlace) {
    if (spans.empty()) {
      fInfo = MakeFileInfoRec(t, fInfo.rEcgLength);
      return 0;
    }
    for (const TSpan& s : spans) {
      w.Stream->SetPosition(s.At);
      w.Stream->WriteBuffer(s.Data, static_cast<std::int64_t>(s.Size));
    }
    SyncData(w.Fd());
  } else {
    w.UpdateThroughRecordFile([&](TKvfcRecordFile& aRecord) {
      TContainer& c = aRecord.Container();
      bool unused[256] = {};
      ApplyFields(changed, incoming,
                  TTagRefs{*c.FindTag<TEcgInfo>(), *c.FindTag<TRecorderInfo>(), *c.FindTag<TExtendedInfo>(),
                           *c.FindTag<TPatientInfo>()},
                  unused);
    });
  }
  THeaderTags after;
  ReadHeaderTags(*w.Stream, after);
  fInfo = MakeFileInfoRec(after, fInfo.rEcgLength);
  return 0;
}

// ---- conclusion ----

std::int32_t TKvfLibFile::GetConclusion(void* aBuffer, std::int32_t aSize) {
  if (aSize < 0) return 0;
  std::lock_guard guard(fLock);
  if (!fConclusion) {
    std::shared_lock shared(fFileLock->Mutex);
    TRecordingLock ofd(fStream->Fd(), false);
    THeaderTags tags;
    ReadHeaderTags(*fStream, tags);
    fConclusion = ReadConclusion(*fStream, tags);
  }
  const std::int64_t needed = std::min<std::int64_t>(2 * static_cast<std::int64_t>(fConclusion->size()), cInt32Max - 1);
  if (aSize == 0) return static_cast<std::int32_t>(needed);
  if (!aBuffer) return 0;
  const std::int64_t n = std::min<std::int64_t>(needed, aSize & ~std::int32_t{1});
  auto* out = static_cast<std::uint8_t*>(aBuffer);
  for (std::int64_t i = 0; i < n / 2; ++i) PutLE<std::uint16_t>(out + 2 * i, (*fConclusion)[static_cast<std::size_t>(i)]);
  return static_cast<std::int32_t>(n);
}

std::int32_t TKvfLibFile::SetConclusion(const char16_t* aText, std::int32_t aBytes) {
  if (aBytes < 0 || (!aText && aBytes > 0)) return 0;
  const std::u16string text = aText ? std::u16string(aText, static_cast<std::size_t>(aBytes / 2)) : std::u16string();
  const std::u16string stored = StoredConclusion(text);
  std::lock_guard guard(fLock);
  {
    // The usual save of an unchanged text ends here, without opening the file for writing (which
    // the folder watch would see).
    std::shared_lock shared(fFileLock->Mutex);
    TRecordingLock ofd(fStream->Fd(), false);
    THeaderTags tags;
    ReadHeaderTags(*fStream, tags);
    if (ReadConclusion(*fStream, tags) == stored) {
      fConclusion = stored;
      return 0;
    }
  }
  TWriteSession w(*this);
  const std::u16string current = ReadConclusion(*w.Stream, w.Tags);
  if (current == stored) {
    fConclusion = current;
    return 0;
  }
  // The index entry that points at the conclusion: found in the stored index bytes, so exactly
  // that entry is swapped (the last one of the id counts, as when the index is read).
  std::int64_t entryAt = -1;
  if (w.Tags.Present[cTagAdditionalInfo] && HasCueIndex(*w.Stream, w.Tags)) {
    std::uint8_t head[cTagHeaderSize + 1];
    w.Stream->SetPosition(cFileHeaderSize);
    w.Stream->ReadBuffer(head, sizeof head);
    std::vector<std::uint8_t> entries(9 * static_cast<std::size_t>(head[cTagHeaderSize]));
    w.Stream->ReadBuffer(entries.data(), static_cast<std::int64_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); i += 9)
      if (entries[i] == cTagAdditionalInfo)
        entryAt = cFileHeaderSize + static_cast<std::int64_t>(sizeof head) + static_cast<std::int64_t>(i) + 1;
  }
  // Appending behind an index that lists items readers skip only because they lie past the end
  // would start to show them: the record file's update refuses such a file.
  if (entryAt > 0 && IndexListsCuesUsableOnceGrown(*w.Stream, w.Tags)) entryAt = -1;
  if (entryAt > 0) {
    // The new tag goes behind everything and reaches the disk before the index points at it: a
    // crash in between leaves the old conclusion in force.
    TAdditionalInfo tag;
    tag.SetConclusion(text);
    TMemoryStream bytes;
    tag.WriteExternal(bytes);
    const std::int64_t end = w.Stream->Seek(0, TSeekOrigin::soEnd);
    w.Stream->WriteBuffer(bytes.Memory(), bytes.Size());
    SyncData(w.Fd());
    std::uint8_t offset[8];
    PutLE<std::int64_t>(offset, end);
    w.Stream->SetPosition(entryAt);
    w.Stream->WriteBuffer(offset, sizeof offset);
    SyncData(w.Fd());
  } else {
    w.UpdateThroughRecordFile([&](TKvfcRecordFile& aRecord) { aRecord.SetConclusion(text); });
  }
  fConclusion = stored;
  return 0;
}

// ---- signals ----

std::int32_t TKvfLibFile::EcgBoundedLength(std::int32_t aTimeCount, std::int32_t aLength, std::int32_t aCapacity) {
  const std::int64_t toEnd = std::int64_t{fInfo.rEcgLength} - aTimeCount;
  return static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>({aLength, aCapacity, toEnd})));
}

std::int32_t TKvfLibFile::GetChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aLength,
                                        std::int16_t* aBuffer, std::int32_t aCapacity) {
  if (!aBuffer || aCapacity <= 0 || aLength <= 0) return 0;
  std::lock_guard guard(fLock);
  if (aChannel < 0 || aChannel >= fInfo.rEcgChannelCount) return 0;
  const std::int32_t n = EcgBoundedLength(aTimeCount, aLength, aCapacity);
  if (n <= 0) return 0;
  return Record().GetChannelBuf(aChannel, aTimeCount, n, aBuffer, n);
}

std::int32_t TKvfLibFile::GetElQualityBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aLength,
                                          std::int16_t* aBuffer, std::int32_t aCapacity) {
  if (!aBuffer || aCapacity <= 0 || aLength <= 0) return 0;
  std::lock_guard guard(fLock);
  if (aChannel < 0 || aChannel >= 9) return 0;
  // Electrode quality runs at the ECG rate and ends with it.
  const std::int32_t n = EcgBoundedLength(aTimeCount, aLength, aCapacity);
  if (n <= 0) return 0;
  return Record().GetElQualityBuf(aChannel, aTimeCount, n, aBuffer, n);
}

std::int32_t TKvfLibFile::GetBatteryBuf(std::int32_t aTimeCount, std::int32_t aLength, std::int16_t* aBuffer,
                                        std::int32_t aCapacity) {
  if (!aBuffer || aCapacity <= 0 || aLength <= 0) return 0;
  std::lock_guard guard(fLock);
  // The battery has a rate of its own; its table tells where it ends.
  const std::int32_t n = std::min(aLength, aCapacity);
  return Record().GetBatteryBuf(aTimeCount, n, aBuffer, n);
}

std::int32_t TKvfLibFile::GetButtonBuf(std::int32_t aTimeCount, std::int32_t aLength, std::int32_t* aBuffer,
                                       std::int32_t aCapacity) {
  if (!aBuffer || aCapacity <= 0 || aLength <= 0) return 0;
  std::lock_guard guard(fLock);
  const std::int32_t n = Record().GetButtonBuf(aTimeCount, aLength, aBuffer, aCapacity);
  // The file keeps button events as time counts; the library hands out milliseconds.
  for (std::int32_t i = 0; i < n; ++i) aBuffer[i] = ButtonTimeMs(aBuffer[i], fInfo.rEcgMeasFreq);
  return std::max(n, 0);
}

std::int32_t TKvfLibFile::GetBeatBuf(std::int32_t aStartMs, std::int32_t aLengthMs, void* aBuffer,
                                     std::int32_t aCapacity) {
  if (!aBuffer || aCapacity <= 0 || aLengthMs <= 0) return 0;
  std::lock_guard guard(fLock);
  if (fBeatScratch.size() < static_cast<std::size_t>(aCapacity)) fBeatScratch.resize(static_cast<std::size_t>(aCapacity));
  const std::int32_t n = Record().GetBeatBuf(aStartMs, aLengthMs, fBeatScratch.data(), aCapacity);
  auto* out = static_cast<std::uint8_t*>(aBuffer);
  for (std::int32_t i = 0; i < n; ++i) {
    // Written as two 32-bit integers, the caller's beat layout.
    std::memcpy(out + 8 * static_cast<std::size_t>(i), &fBeatScratch[static_cast<std::size_t>(i)].Time, 4);
    std::memcpy(out + 8 * static_cast<std::size_t>(i) + 4, &fBeatScratch[static_cast<std::size_t>(i)].Hr, 4);
  }
  return std::max(n, 0);
}

}  // namespace vl::kvflib
