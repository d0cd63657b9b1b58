#include "recordings/link/NrvFileStream.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "foundation/Debug.h"
#include "recordings/Errors.h"
#include "recordings/link/StreamSeek.h"

namespace vl::link {
namespace {

// Which stream receives each communicator's file-data events.
std::mutex gBindingMutex;
std::map<TNRVCommunicator*, TNrvFileStream*>& Bindings() {
  static std::map<TNRVCommunicator*, TNrvFileStream*> bindings;
  return bindings;
}

std::string Format(const char* aFormat, long long a, long long b) {
  char text[96];
  std::snprintf(text, sizeof text, aFormat, a, b);
  return text;
}

}  // namespace

TNrvFileStream::TNrvFileStream(TNRVCommunicator& aRecCom, const TFileInfo& aFileInfo,
                               std::chrono::milliseconds aReadDeadline)
    : fRecCom(aRecCom), fFileInfo(aFileInfo), fReadDeadline(aReadDeadline) {
  std::lock_guard lock(gBindingMutex);
  Bindings()[&fRecCom] = this;
  fRecCom.SetOnFileDataEvent([this](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount) {
    HFileData(aData, aPos, aCount);
  });
  fRecCom.SetOnFileDataErrorEvent([this](TNRVCommunicator*) { HFileDataError(); });
}

TNrvFileStream::~TNrvFileStream() {
  {
    // A portion read ahead may still run; its bytes must not reach the next stream.
    std::unique_lock lock(fMutex);
    if (fReadAhead && !fPortions.empty() &&
        !fDataEvent.wait_for(lock, fReadDeadline, [this] { return fPortions.empty(); }))
      Log("Read-ahead portion did not end");
  }
  std::lock_guard lock(gBindingMutex);
  auto it = Bindings().find(&fRecCom);
  if (it == Bindings().end() || it->second != this) return;  // a newer stream has them
  Bindings().erase(it);
  // Each setter returns once a call of the handler it replaces has finished.
  fRecCom.SetOnFileDataEvent(nullptr);
  fRecCom.SetOnFileDataErrorEvent(nullptr);
}

void TNrvFileStream::Log(const std::string& aText) {
  // The thread's id, formatted once per thread.
  thread_local const std::string id = [] {
    std::ostringstream text;
    text << std::this_thread::get_id();
    return text.str();
  }();
  DebugMsgF("%s %s", id.c_str(), aText.c_str());
}

void TNrvFileStream::HFileData(const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount) {
  {
    std::lock_guard lock(fMutex);
    fCircularStream.Seek(aPos, TSeekOrigin::soBeginning);
    fCircularStream.Write(aData, aCount);
    // A portion whose last byte has come has ended.
    const bool ended = !fPortions.empty() && aPos + aCount >= fPortions.front().End;
    if (ended) fPortions.pop_front();
    fArrived += static_cast<std::uint64_t>(aCount);
    // A read ahead wakes only once its bytes are there (or its portion has ended).
    if (fReadAhead && !ended && (fWaitEnd == 0 || fCircularStream.Size() < fWaitEnd)) {
      Log(Format("W %lld/%lld", aPos, aCount));
      return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "W %lld/%d s%lld", static_cast<long long>(aPos), aCount,
                  static_cast<long long>(fCircularStream.StartPos()));
    Log(text);
  }
  fDataEvent.notify_all();
}

void TNrvFileStream::HFileDataError() {
  {
    std::lock_guard lock(fMutex);
    if (fPortions.empty()) return;  // no portion of this stream is running
    const std::uint64_t ended = fPortions.front().Id;
    fPortions.pop_front();
    // A portion read ahead: later reads need its bytes, so none of them can succeed. A portion of
    // an earlier read (which may end in an error past the end of the file) fails only that read,
    // but a read ahead may wait for it to end before it asks for its own bytes: it is woken too.
    if (fReadAhead && ended >= fAheadFrom) fFailed = true;
    else if (ended == fReadPortion) fAbort = true;
  }
  fDataEvent.notify_all();
}

void TNrvFileStream::Cancel() {
  {
    std::lock_guard lock(fMutex);
    fCancelled = fAbort = true;
  }
  fDataEvent.notify_all();
}

void TNrvFileStream::SetReadAhead() {
  std::lock_guard lock(fMutex);
  fReadAhead = true;
  fAheadFrom = fNextPortion;
}

std::int64_t TNrvFileStream::Held(std::int64_t aPos) {
  fCircularStream.Seek(aPos, TSeekOrigin::soBeginning);
  return fCircularStream.Available();
}

void TNrvFileStream::QueueAhead(std::int64_t aFrom, std::unique_lock<std::mutex>& aLock) {
  const std::int64_t count = std::min(cReadAheadPortion, fFileInfo.rFileSize - aFrom);
  fAheadEnd = aFrom + count;
  fPortions.push_back({fNextPortion++, fAheadEnd});
  Log(Format("R %lld/%lld", aFrom, count));
  aLock.unlock();
  fRecCom.GetFilePortion(fFileInfo.rName, aFrom, count);
  aLock.lock();
}

std::int64_t TNrvFileStream::ReadAhead(void* aBuffer, std::int64_t aCount, std::unique_lock<std::mutex>& aLock) {
  const std::int64_t pos = FPosition;
  const std::int64_t want = std::min(aCount, fFileInfo.rFileSize - pos);
  if (want <= 0) return 0;
  Log(Format("Read %lld/%lld", pos, aCount));
  for (;;) {
    if (fCancelled) throw EReadError("Error Read abort");
    const std::int64_t have = Held(pos);
    if (have >= want) break;
    // The bytes missing will not come once a portion has failed.
    if (fFailed) throw EReadError("Error Read abort");
    // Nothing running: the next portion starts at the first byte missing.
    if (fPortions.empty()) {
      QueueAhead(pos + have, aLock);
      continue;
    }
    fWaitEnd = pos + want;
    const std::uint64_t arrived = fArrived;
    if (!fDataEvent.wait_for(aLock, fReadDeadline,
                             [&] { return fFailed || fCancelled || fPortions.empty() || Held(pos) >= want; }) &&
        fArrived == arrived) {
      Log("Read deadline passed");
      fFailed = true;
    }
    fWaitEnd = 0;
  }
  fCircularStream.Seek(pos, TSeekOrigin::soBeginning);
  const std::int64_t got = fCircularStream.Read(aBuffer, want);
  FPosition = pos + got;
  // The next portion is asked for now, so it arrives while the caller works on these bytes.
  if (!fFailed && fPortions.empty() && fAheadEnd < fFileInfo.rFileSize && FPosition + Held(FPosition) == fAheadEnd)
    QueueAhead(fAheadEnd, aLock);
  return got;
}

std::int64_t TNrvFileStream::Available(std::int64_t aPos) {
  const std::int64_t n = Held(aPos);
  Log(Format("Available %lld/%lld", aPos, n));
  return n;
}

std::int64_t TNrvFileStream::Read(void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return 0;
  std::unique_lock lock(fMutex);
  if (fReadAhead) return ReadAhead(aBuffer, aCount, lock);
  if (fCancelled) throw EReadError("Error Read abort");
  fAbort = false;
  const std::int64_t pos = FPosition;
  Log(Format("Read %lld/%lld", pos, aCount));
  std::int64_t waitPos = pos, need = aCount;
  const std::int64_t held = Available(pos);
  if (held < aCount) {
    const std::int64_t start = (pos + held) / cPortionAlign * cPortionAlign;
    const std::int64_t finish = ((pos + aCount) / cPortionAlign + 1) * cPortionAlign;
    const std::int64_t portion = finish - start;
    Log(Format("R %lld/%lld", start, portion));
    waitPos = start;
    need = std::min(fFileInfo.rFileSize - start, portion);
    fReadPortion = fNextPortion++;
    fPortions.push_back({fReadPortion, finish});
    lock.unlock();
    fRecCom.GetFilePortion(fFileInfo.rName, start, portion);
    lock.lock();
  }
  // Waits while bytes keep coming; a silence longer than the deadline fails the read.
  std::int64_t have = Available(waitPos);
  while (have < need && !fAbort) {
    if (!fDataEvent.wait_for(lock, fReadDeadline, [&] { return fAbort || Available(waitPos) != have; })) {
      Log("Read deadline passed");
      fAbort = true;
      break;
    }
    have = Available(waitPos);
  }
  if (fCancelled || (fAbort && Available(pos) < std::min(aCount, fFileInfo.rFileSize - pos))) {
    fReadPortion = 0;
    throw EReadError("Error Read abort");
  }
  fReadPortion = 0;
  fCircularStream.Seek(pos, TSeekOrigin::soBeginning);
  const std::int64_t got = fCircularStream.Read(aBuffer, aCount);
  FPosition = pos + got;
  return got;
}

std::int64_t TNrvFileStream::Write(const void*, std::int64_t) {
  throw EWriteError("Stream write error: a recorder file is read only");
}

std::int64_t TNrvFileStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  return FPosition = SeekTarget(FPosition, aOffset, aOrigin, [this] { return fFileInfo.rFileSize; });
}

}  // namespace vl::link
