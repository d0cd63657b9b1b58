/*
 * Pulls one frame at a time out of a received byte stream that may hold garbage. A sliding search
 * finds a header that passes its checks, the position steps back, and header and payload are read
 * together so that the CRC covers both. Wherever a frame is given up, the position is left where
 * the next call can go on searching. The copying form is a thin layer over the in-place form.
 */
#include "recordings/link/FrameReceiver.h"

#include <algorithm>
#include <cstring>

#include "foundation/ByteOrder.h"

namespace vl::link {

bool ExecRecvFrame(IFrameLink& aLink, const TFrameRules& aRules, TBytes& aBuffer, TBytes& aPayload) {
  aPayload.clear();
  std::size_t at = 0;
  if (!ExecRecvFrameInPlace(aLink, aRules, aBuffer, at)) return false;
  aPayload.assign(aBuffer.begin() + static_cast<std::ptrdiff_t>(at), aBuffer.end());
  return true;
}

bool ExecRecvFrameInPlace(IFrameLink& aLink, const TFrameRules& aRules, TBytes& aBuffer, std::size_t& aPayloadAt) {
  aPayloadAt = 0;
  std::uint8_t header[cHeaderSize];
  std::int64_t seek = 0;
  std::size_t length = 0;
  for (;;) {
    if (aLink.DoRead(header, cHeaderSize) == 0) {
      aLink.LogMessage(1, "DoExecRecvPacked nRead = 0");
      return false;
    }
    if (header[0] == cStartByte) {
      if (CalcSum8(header, 6) != header[6]) {
        aLink.ReportError(nrvErrorCrcHeader, false, "ErrorCrcHeader");
      } else {
        length = GetLE<std::uint16_t>(header + 2);
        // Byte 4 counts from the start byte, so it can be used as an index into aBuffer later.
        const std::size_t offset = header[4];
        // The payload must start inside the frame and hold its type byte; the whole frame must fit
        // the receive ring, or waiting for it would never end.
        if (length >= cFrameOverhead + 1 && length <= aRules.MaxFrame && offset < length - cCrcSize) break;
        aLink.ReportError(nrvErrorCrcHeader, false, "ErrorFrameHeader length " + std::to_string(length) +
                                                        " offset " + std::to_string(offset));
      }
    } else {
      ++seek;
    }
    // The header read moved on by the whole header; going back all but one byte still finds a
    // start byte inside the rejected one.
    aLink.Skip(1 - static_cast<std::int64_t>(cHeaderSize));
  }
  if (seek > 0) aLink.ReportError(nrvWarningSeekHead, false, "WarningSeekHead count" + std::to_string(seek));
  // Back to the start byte, as the CRC is taken over the header too.
  aLink.Skip(-static_cast<std::int64_t>(cHeaderSize));

  const std::int64_t body = static_cast<std::int64_t>(length - cCrcSize);
  aBuffer.resize(static_cast<std::size_t>(body));
  if (aLink.DoRead(aBuffer.data(), body) == 0) {
    aLink.Skip(1);  // past the start byte: the next search begins inside this frame
    return false;
  }
  std::uint8_t crcBytes[cCrcSize];
  if (aLink.DoRead(crcBytes, cCrcSize) == 0) {
    // The position stands body bytes after the start byte, so this lands one byte after it.
    aLink.Skip(1 - body);
    return false;
  }
  if (PacketCrc(aBuffer.data(), aBuffer.size(), aRules.Crc320) != GetLE<std::uint32_t>(crcBytes)) {
    aLink.ReportError(nrvErrorCrc, true, "DoExecRecvPacked ErrorCRC");
    aLink.Skip(1 - static_cast<std::int64_t>(length));
    return false;
  }
  if (aBuffer[5] != aRules.ClassMode) aLink.ReportError(nrvErrorClassMode, true, "ErrorClassMode");
  aPayloadAt = aBuffer[4];
  return true;
}

std::int64_t TMemoryFrameLink::DoRead(std::uint8_t* aData, std::int64_t aCount) {
  // All or nothing: a short rest is not handed out. Skip is unchecked, so the position may also
  // lie before the start or past the end.
  if (aCount <= 0 || fPos < 0 || Remaining() < aCount) return 0;
  std::memcpy(aData, fBytes.data() + fPos, static_cast<std::size_t>(aCount));
  fPos += aCount;
  return aCount;
}

}  // namespace vl::link
