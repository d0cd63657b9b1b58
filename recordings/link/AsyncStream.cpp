/*
 * Gives two streams independent positions over a single source. A transfer hands its own position
 * to the helper, which locks, seeks the source there and moves the bytes. The returned count then
 * advances that stream's position alone.
 */
#include "recordings/link/AsyncStream.h"

#include "recordings/link/StreamSeek.h"

namespace vl::link {

std::int64_t TPostitionStream::Read(void* aBuffer, std::int64_t aCount) {
  const std::int64_t n = fOwnerStream.ReadPos(fPosition, aBuffer, aCount);
  fPosition += n;
  return n;
}

std::int64_t TPostitionStream::Write(const void* aBuffer, std::int64_t aCount) {
  const std::int64_t n = fOwnerStream.WritePos(fPosition, aBuffer, aCount);
  fPosition += n;
  return n;
}

std::int64_t TPostitionStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  // The size callback takes the helper's lock itself; this method holds none, so the non-recursive
  // mutex is not locked twice.
  return fPosition = SeekTarget(fPosition, aOffset, aOrigin, [this] { return fOwnerStream.Size(); });
}

std::int64_t TPostitionStream::GetSize() { return fOwnerStream.Size(); }

TAsyncStreamHelper::TAsyncStreamHelper(TStream& aSrcStream)
    : fSrcStream(aSrcStream),
      fReadStream(std::make_unique<TPostitionStream>(*this)),
      fWriteStream(std::make_unique<TPostitionStream>(*this)) {}

std::int64_t TAsyncStreamHelper::ReadPos(std::int64_t aPos, void* aBuffer, std::int64_t aCount) {
  std::lock_guard lock(fCriticalSection);
  // The source has one position, so another transfer between this seek and the read would move it.
  fSrcStream.Seek(aPos, TSeekOrigin::soBeginning);
  return fSrcStream.Read(aBuffer, aCount);
}

std::int64_t TAsyncStreamHelper::WritePos(std::int64_t aPos, const void* aBuffer, std::int64_t aCount) {
  std::lock_guard lock(fCriticalSection);
  fSrcStream.Seek(aPos, TSeekOrigin::soBeginning);
  return fSrcStream.Write(aBuffer, aCount);
}

std::int64_t TAsyncStreamHelper::Size() {
  // The size under the lock too: a file stream's size query is not safe beside a write.
  std::lock_guard lock(fCriticalSection);
  return fSrcStream.Size();
}

}  // namespace vl::link
