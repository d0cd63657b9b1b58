#pragma once
// One recording open through the recording library: what a handle stands for.
//
// Opening reads only the header area (and, for the length, the cue index's ECG list); the record
// file that serves signals and beats is built on the first such read. Calls on one object are
// serialised by its own mutex, so one handle may even be used from two threads.
//
// Locking between handles: every object on the same file (same device and inode) shares one
// in-process reader/writer lock, and each also takes the recording's lock (TRecordingLock, an
// open-file-description lock), which excludes other descriptors in this and in other processes,
// the record file's own updates among them.
// Header and conclusion reads hold both for reading, writes hold both for writing, so a reader
// never sees a header half written. Data blocks are never rewritten, so signal reads need no lock.
//
// Writes change the file in place: only the bytes of header fields whose values differ are
// written, a new conclusion is appended behind the data and the index entry that points at it is
// swapped last. A rename of a rewritten copy was not taken: a recording is many megabytes, every
// rename would look like a new arrival to the folder watch, and open handles would keep reading
// the old file. Files without a cue index (or without an index entry to swap) are updated through
// the record file's own header update, which adds the index.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "recordings/Beat.h"
#include "recordings/FileInfo.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/KvfLibHeader.h"

namespace vl::kvflib {

// The in-process lock of one file, shared by every open object on it.
struct TFileLock {
  std::shared_mutex Mutex;
};
std::shared_ptr<TFileLock> FileLockFor(dev_t aDevice, ino_t aInode);

class TKvfLibFile {
 public:
  // aFileName UTF-8. Raises on a file that cannot be opened or is no complete recording.
  explicit TKvfLibFile(const std::string& aFileName);
  ~TKvfLibFile();
  TKvfLibFile(const TKvfLibFile&) = delete;
  TKvfLibFile& operator=(const TKvfLibFile&) = delete;

  const std::string& FileName() const { return fFileName; }

  // The C functions' bodies; the contracts are those of KvfLib.h. Failures raise.
  std::int32_t GetFileInfo(void* aFileInfo, std::int32_t aSize);
  std::int32_t SetFileInfo(const void* aFileInfo, std::int32_t aSize);
  std::int32_t GetChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aLength,
                             std::int16_t* aBuffer, std::int32_t aCapacity);
  std::int32_t GetElQualityBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aLength,
                               std::int16_t* aBuffer, std::int32_t aCapacity);
  std::int32_t GetBatteryBuf(std::int32_t aTimeCount, std::int32_t aLength, std::int16_t* aBuffer,
                             std::int32_t aCapacity);
  std::int32_t GetButtonBuf(std::int32_t aTimeCount, std::int32_t aLength, std::int32_t* aBuffer,
                            std::int32_t aCapacity);
  std::int32_t GetBeatBuf(std::int32_t aStartMs, std::int32_t aLengthMs, void* aBuffer, std::int32_t aCapacity);
  std::int32_t GetConclusion(void* aBuffer, std::int32_t aSize);
  std::int32_t SetConclusion(const char16_t* aText, std::int32_t aBytes);

 private:
  class TWriteSession;

  TKvfcRecordFile& Record();
  std::unique_ptr<TKvfcRecordFile> MakeRecordFile();
  // Samples from aTimeCount on, at most aLength and aCapacity, ending with the ECG.
  std::int32_t EcgBoundedLength(std::int32_t aTimeCount, std::int32_t aLength, std::int32_t aCapacity);

  std::mutex fLock;
  std::string fFileName;
  std::unique_ptr<TFdStream> fStream;  // read-only descriptor of the file
  dev_t fDevice = 0;
  ino_t fInode = 0;
  std::shared_ptr<TFileLock> fFileLock;
  TFileInfoRec fInfo;
  std::unique_ptr<TKvfcRecordFile> fRecord;
  std::optional<std::u16string> fConclusion;
  std::vector<TBeat> fBeatScratch;
};

}  // namespace vl::kvflib
