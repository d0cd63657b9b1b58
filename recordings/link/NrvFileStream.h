#pragma once
// TNrvFileStream: a read-only stream over one study on the recorder, read while it downloads.
// Reads are served from a 3,276,800-byte ring holding fetched bytes at their file positions;
// missing bytes are fetched with the communicator's file-portion request in 32 KB-aligned
// portions, and the reading thread waits for them.
//
// The stream becomes the receiver of the communicator's two file-data events when it is created
// (one stream per communicator at a time: the newest one receives them) and unbinds them on
// destruction when they are still its own. The communicator calls them under the lock their
// setters take, so a destroyed stream is never called.
//
// Every portion ends in its data or in the error event. Portions run in the order queued, so
// the stream knows which portion an error ends: an error of an earlier portion (one a finished
// read queued) does not abort a newer read. A read also waits no longer than the read deadline
// without any byte arriving; then it fails as if the recorder had failed.
//
// Read-ahead (a download, which reads the file once from start to end): the bytes are asked for
// in portions of cReadAheadPortion, one at a time, and the next one as soon as the one before has
// arrived, so the recorder sends on while the reader writes what it has; a waiting read wakes
// once its bytes are there. A failed portion fails the read that waits for its bytes and every
// later one that needs bytes not received (bytes already there still read). A stream that
// goes while a portion of its own is still running waits (at most the read deadline) for that
// portion to end, so none of its bytes reach a later stream.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "recordings/Stream.h"
#include "recordings/StreamCircular.h"
#include "recordings/link/NrvCom.h"

namespace vl::link {

class TNrvFileStream : public TStream {
 public:
  static constexpr std::int64_t cRingCapacity = 0x320000;
  static constexpr std::int64_t cPortionAlign = 32768;
  // Three request time-outs: the communicator ends a silent portion well before.
  static constexpr std::chrono::milliseconds cReadDeadline{30000};
  static constexpr std::int64_t cReadAheadPortion = 16 * 61440;

  TNrvFileStream(TNRVCommunicator& aRecCom, const TFileInfo& aFileInfo,
                 std::chrono::milliseconds aReadDeadline = cReadDeadline);
  ~TNrvFileStream() override;

  TNRVCommunicator& RecCom() { return fRecCom; }
  const TFileInfo& FileInfo() const { return fFileInfo; }

  // Fewer bytes than aCount only at the end of the file; raises EReadError "Error Read abort"
  // when the recorder did not deliver the bytes needed.
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  // Any thread: ends the running read, and every later one, with "Error Read abort" (the
  // recorder is gone).
  void Cancel();
  // Reads from now on go on from the position of the first one to the end of the file
  // (read-ahead, above); set before that read.
  void SetReadAhead();
  // Read only: raises EWriteError.
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  // No bounds are applied; the end is the file size.
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override { return fFileInfo.rFileSize; }

 private:
  struct TPortion {
    std::uint64_t Id;
    std::int64_t End;
  };
  void HFileData(const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount);
  void HFileDataError();
  // Caller holds fMutex.
  std::int64_t Available(std::int64_t aPos);
  std::int64_t Held(std::int64_t aPos);  // Available without its log line
  std::int64_t ReadAhead(void* aBuffer, std::int64_t aCount, std::unique_lock<std::mutex>& aLock);
  // Queues the portion from aFrom; the caller holds aLock, which is released meanwhile.
  void QueueAhead(std::int64_t aFrom, std::unique_lock<std::mutex>& aLock);
  static void Log(const std::string& aText);

  TNRVCommunicator& fRecCom;
  const TFileInfo fFileInfo;
  const std::chrono::milliseconds fReadDeadline;
  std::int64_t FPosition = 0;

  std::mutex fMutex;  // the ring, the portions, the abort flag
  std::condition_variable fDataEvent;
  ThvCircularStream fCircularStream{cRingCapacity};
  std::deque<TPortion> fPortions;  // queued and not ended, oldest first
  std::uint64_t fNextPortion = 1;
  std::uint64_t fReadPortion = 0;  // the portion the running read waits for
  bool fAbort = false;
  bool fCancelled = false;
  // Read-ahead.
  bool fReadAhead = false;
  bool fFailed = false;          // a portion failed: no more bytes come
  std::uint64_t fAheadFrom = 0;  // the first portion asked for ahead
  std::int64_t fAheadEnd = -1;   // end of the bytes asked for so far (-1: nothing yet)
  std::int64_t fWaitEnd = 0;     // the received end the waiting read needs (0: none waits)
  std::uint64_t fArrived = 0;    // bytes received, to tell a silence from a slow portion
};

}  // namespace vl::link
