#pragma once
// Byte streams whose storage is a ring of fixed capacity: a producer keeps writing while only
// the newest Capacity bytes are retained. A byte at stream position p lives at ring offset
// p mod Capacity; the bytes held are the positions StartPos .. Size-1.

#include <cstdint>
#include <vector>

#include "recordings/Stream.h"

namespace vl {

class ThvCircularStream : public TStream {
 public:
  explicit ThvCircularStream(std::int64_t aCapacity = 0);
  ~ThvCircularStream() override;

  // Allocates (or reallocates) the ring and zeroes it. Size and position stay; the bytes held
  // before are gone with the old ring, so StartPos moves up to Size.
  void SetCapacity(std::int64_t aCapacity);
  std::int64_t Capacity() const { return fCapacity; }
  std::int64_t StartPos() const { return fStartPos; }
  // Forgets everything: start, size and position 0, ring zeroed.
  void Clear();
  // Bytes readable from the position: 0 when the position is not inside the held range.
  std::int64_t Available() const;

  // Raises "TCircularStream Error (fSize - fPosition) > fCapacity" for a position whose bytes
  // were overwritten long ago; a position below StartPos otherwise reads nothing.
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  // Raises "TCircularStream Error Count > fCapacity" for a write larger than the ring.
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  // Any 64-bit position, also outside the held range; no error.
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override { return fSize; }

 protected:
  std::vector<std::uint8_t> fMemory;
  std::int64_t fSize = 0;
  std::int64_t fPosition = 0;
  std::int64_t fCapacity = 0;
  std::int64_t fStartPos = 0;
};

enum class TCircularStreamMode { csWrite, csRead };

// A ring stream with separate write and read cursors: a producer sets csWrite before writing,
// a consumer csRead before reading, and each finds its own cursor where it left it.
class ThvCircularStreamEx : public ThvCircularStream {
 public:
  using ThvCircularStream::ThvCircularStream;

  TCircularStreamMode Mode() const { return fMode; }
  void SetMode(TCircularStreamMode aMode);
  // The cursor that is not current (the current one is the stream position).
  std::int64_t WritePos() const { return fMode == TCircularStreamMode::csWrite ? fPosition : fWritePos; }
  std::int64_t ReadPos() const { return fMode == TCircularStreamMode::csRead ? fPosition : fReadPos; }
  // Clear also resets both cursors and returns to csWrite.
  void Clear();

 private:
  std::int64_t fWritePos = 0;
  std::int64_t fReadPos = 0;
  TCircularStreamMode fMode = TCircularStreamMode::csWrite;
};

}  // namespace vl
