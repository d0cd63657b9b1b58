/*
 * Serves small reads from a block of the source kept in memory. The stream has its own position,
 * and the source is moved only when a refill or a direct transfer needs it. Read compares the
 * wanted range with the buffered one, refills if necessary and copies out; Write bypasses the
 * buffer.
 */
#include "recordings/link/BufferedStream.h"

#include <algorithm>
#include <cstring>

#include "recordings/link/StreamSeek.h"

namespace vl::link {

TBufferedStream::TBufferedStream(TStream& aSrcStream) : fSrcStream(aSrcStream) {
  SetReadBufferSize(cDefaultBufferSize);
}

void TBufferedStream::SetReadBufferSize(std::int32_t aSize) {
  aSize = std::max<std::int32_t>(aSize, 1);
  if (aSize != fReadBuffer.rSize) {
    fReadBuffer.rData.assign(static_cast<std::size_t>(aSize), 0);
    fReadBuffer.rSize = aSize;
  }
  // Runs even when the size is unchanged, so setting the same size also discards buffered bytes.
  fReadBuffer.rLength = 0;
  fReadBuffer.rPosition = 0;
}

std::int64_t TBufferedStream::Read(void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return 0;
  if (aCount > fReadBuffer.rSize) {
    // Larger than the buffer: straight from the source.
    return Direct(fBufPosition, [&] { return fSrcStream.Read(aBuffer, aCount); });
  }
  TBufferRec& b = fReadBuffer;
  // With bytes 0 to 10239 buffered, 100 bytes at 10200 would end at 10300, so the buffer is
  // refilled from 10200.
  if (fBufPosition < b.rPosition || fBufPosition + aCount > b.rPosition + b.rLength) {
    fSrcStream.Seek(fBufPosition, TSeekOrigin::soBeginning);
    b.rPosition = fBufPosition;
    b.rLength = 0;  // stays empty when the read fails
    b.rLength = fSrcStream.Read(b.rData.data(), b.rSize);
  }
  const std::int64_t off = fBufPosition - b.rPosition;
  // A short refill near the end limits the copy: 30 valid bytes answer a request for 100 with 30.
  const std::int64_t n = std::max<std::int64_t>(0, std::min(aCount, b.rLength - off));
  if (n > 0) std::memcpy(aBuffer, b.rData.data() + off, static_cast<std::size_t>(n));
  fBufPosition += n;
  return n;
}

std::int64_t TBufferedStream::Write(const void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0) return 0;
  const std::int64_t from = fBufPosition;
  // Bytes buffered where the write lands would be stale: drop the buffer.
  if (from < fReadBuffer.rPosition + fReadBuffer.rLength && from + aCount > fReadBuffer.rPosition)
    fReadBuffer.rLength = 0;
  return Direct(from, [&] { return fSrcStream.Write(aBuffer, aCount); });
}

std::int64_t TBufferedStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  return fBufPosition = SeekTarget(fBufPosition, aOffset, aOrigin, [this] { return fSrcStream.Size(); });
}

}  // namespace vl::link
