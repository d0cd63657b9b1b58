#pragma once
// The cross-process lock of one recording: a whole-file open-file-description lock (fcntl
// F_OFD_SETLKW). It conflicts with the lock of every other open file description of the file, in
// this process and in others, so every update of a recording (through the record file or the
// recording library) and every header read that takes it sees the file whole. Descriptors
// duplicated from one open share its lock. Where the file system refuses such locks the object
// holds nothing and says so in the debug output.

namespace vl {

class TRecordingLock {
 public:
  // Waits for the lock: shared for reading, exclusive for writing.
  TRecordingLock(int aFd, bool aExclusive);
  ~TRecordingLock();
  TRecordingLock(const TRecordingLock&) = delete;
  TRecordingLock& operator=(const TRecordingLock&) = delete;

  bool Held() const { return fFd >= 0; }

 private:
  int fFd;
};

}  // namespace vl
