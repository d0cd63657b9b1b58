#include "recordings/StreamCircular.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "recordings/Errors.h"

namespace vl {

ThvCircularStream::ThvCircularStream(std::int64_t aCapacity) {
  if (aCapacity > 0) SetCapacity(aCapacity);
}

ThvCircularStream::~ThvCircularStream() = default;

void ThvCircularStream::SetCapacity(std::int64_t aCapacity) {
  if (aCapacity < 0) aCapacity = 0;
  fMemory.assign(static_cast<std::size_t>(aCapacity), 0);
  fCapacity = aCapacity;
  // The zeroed ring holds none of the earlier bytes: never offer zeros as data.
  fStartPos = fSize;
}

void ThvCircularStream::Clear() {
  fStartPos = 0;
  fSize = 0;
  fPosition = 0;
  std::fill(fMemory.begin(), fMemory.end(), std::uint8_t{0});
}

std::int64_t ThvCircularStream::Available() const {
  if (fPosition < fStartPos) return 0;
  const std::int64_t n = fSize - fPosition;
  return n > 0 ? n : 0;
}

std::int64_t ThvCircularStream::Read(void* aBuffer, std::int64_t aCount) {
  if (fSize - fPosition > fCapacity) throw ECircularStreamError::Overrun();
  if (fPosition < 0 || aCount < 0 || fPosition >= fSize) return 0;
  // Below the start (after a gap reset) the ring holds no bytes of this position.
  if (fPosition < fStartPos) return 0;
  const std::int64_t n = std::min(aCount, fSize - fPosition);
  if (n <= 0) return 0;
  const std::int64_t offset = fPosition % fCapacity;
  const std::int64_t first = std::min(n, fCapacity - offset);
  auto* out = static_cast<std::uint8_t*>(aBuffer);
  std::memcpy(out, fMemory.data() + offset, static_cast<std::size_t>(first));
  if (n > first) std::memcpy(out + first, fMemory.data(), static_cast<std::size_t>(n - first));
  fPosition += n;
  return n;
}

std::int64_t ThvCircularStream::Write(const void* aBuffer, std::int64_t aCount) {
  if (aCount > fCapacity) throw ECircularStreamError::CountExceedsCapacity();
  if (fPosition < 0 || aCount < 0 || fPosition > INT64_MAX - aCount) return 0;
  const std::int64_t end = fPosition + aCount;
  if (end <= 0) return 0;
  // A gap, or a write wholly before the held bytes: the held data are abandoned.
  if (fPosition > fSize || end < fStartPos) {
    fStartPos = fPosition;
    fSize = fPosition;
  }
  if (end > fSize) {
    fSize = end;
    if (fSize - fStartPos > fCapacity) fStartPos = fSize - fCapacity;
  }
  // Only positions the ring can hold beside the newest byte are stored: a byte more than one
  // capacity below the size would land on a held byte's slot and corrupt it.
  std::int64_t from = std::max(fPosition, fSize - fCapacity);
  const auto* in = static_cast<const std::uint8_t*>(aBuffer) + (from - fPosition);
  // The write runs on without a gap into the held bytes, so what it put below them is held too.
  if (from < fStartPos) fStartPos = from;
  const std::int64_t n = end - from;
  if (n > 0) {
    const std::int64_t offset = from % fCapacity;
    const std::int64_t first = std::min(n, fCapacity - offset);
    std::memcpy(fMemory.data() + offset, in, static_cast<std::size_t>(first));
    if (n > first) std::memcpy(fMemory.data(), in + first, static_cast<std::size_t>(n - first));
  }
  fPosition = end;
  return aCount;
}

std::int64_t ThvCircularStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  switch (aOrigin) {
    case TSeekOrigin::soBeginning: fPosition = aOffset; break;
    case TSeekOrigin::soCurrent: fPosition += aOffset; break;
    case TSeekOrigin::soEnd: fPosition = fSize + aOffset; break;
  }
  return fPosition;
}

void ThvCircularStreamEx::SetMode(TCircularStreamMode aMode) {
  if (aMode == fMode) return;
  if (aMode == TCircularStreamMode::csWrite) {
    fReadPos = fPosition;
    fPosition = fWritePos;
  } else {
    fWritePos = fPosition;
    fPosition = fReadPos;
  }
  fMode = aMode;
}

void ThvCircularStreamEx::Clear() {
  ThvCircularStream::Clear();
  fWritePos = 0;
  fReadPos = 0;
  fMode = TCircularStreamMode::csWrite;
}

}  // namespace vl
