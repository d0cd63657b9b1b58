#pragma once
// TBufferedStream: read buffering over another stream (not owned). Reads larger than the buffer
// go straight to the source; smaller ones are served from a buffer refilled only when a read
// leaves it. A write goes straight to the source and drops the buffer when it overlaps it, so
// later reads see the written bytes.

#include <cstdint>
#include <vector>

#include "recordings/Stream.h"

namespace vl::link {

class TBufferedStream : public TStream {
 public:
  static constexpr std::int32_t cDefaultBufferSize = 10240;

  explicit TBufferedStream(TStream& aSrcStream);

  std::int32_t ReadBufferSize() const { return fReadBuffer.rSize; }
  // A new size empties the buffer.
  void SetReadBufferSize(std::int32_t aSize);

  std::int64_t Read(void* aBuffer, std::int64_t aCount) override;
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override;
  std::int64_t Seek(std::int64_t aOffset, TSeekOrigin aOrigin) override;
  std::int64_t GetSize() override { return fSrcStream.Size(); }

 private:
  // A transfer straight at the source from aFrom; the position follows the source's, also when
  // the transfer raises.
  template <typename TTransfer>
  std::int64_t Direct(std::int64_t aFrom, TTransfer aTransfer) {
    fSrcStream.Seek(aFrom, TSeekOrigin::soBeginning);
    struct TFollow {
      TBufferedStream& Self;
      ~TFollow() { Self.fBufPosition = Self.fSrcStream.Position(); }
    } follow{*this};
    return aTransfer();
  }

  struct TBufferRec {
    std::vector<std::uint8_t> rData;
    std::int64_t rPosition = 0;  // source position of the first byte
    std::int64_t rLength = 0;    // valid bytes
    std::int32_t rSize = 0;      // capacity
  };

  TStream& fSrcStream;
  TBufferRec fReadBuffer;
  std::int64_t fBufPosition = 0;
};

}  // namespace vl::link
