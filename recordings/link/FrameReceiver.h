#pragma once
// Finding and accepting one frame in a received byte stream, with resynchronisation: garbage is
// skipped a byte at a time, a header must pass its sum and its length checks (a payload offset
// inside the frame, a frame of at least one payload byte and no longer than the receive ring),
// and after a frame body that fails (its CRC, or bytes that never came) the read position moves
// one byte past its start byte, so one bad header never wedges the link.
//
// The communicator is one IFrameLink (reads block on its receive ring); TMemoryFrameLink reads
// from a byte string, for the tools and the fuzz target.

#include <cstdint>
#include <string>
#include <vector>

#include "recordings/link/LinkTypes.h"
#include "recordings/link/NrvProtocol.h"

namespace vl::link {

class IFrameLink {
 public:
  virtual ~IFrameLink() = default;
  // Reads exactly aCount bytes at the read position and moves past them; 0 when they did not come.
  virtual std::int64_t DoRead(std::uint8_t* aData, std::int64_t aCount) = 0;
  // Moves the read position (negative: back, over bytes still held).
  virtual void Skip(std::int64_t aCount) = 0;
  virtual void ReportError(TNrvComError aError, bool aAbort, const std::string& aMessage) = 0;
  virtual void LogMessage(int aLevel, const std::string& aMessage) = 0;
};

struct TFrameRules {
  std::uint8_t ClassMode = cClassMode;
  bool Crc320 = false;
  std::size_t MaxFrame = 0x4000;  // the receive ring's capacity
};

// Reads one frame. True with its payload when it was accepted (a frame of another class mode is
// reported with abort and still accepted); False when no frame could be read or its CRC failed.
// aBuffer holds the frame (header and payload) afterwards.
bool ExecRecvFrame(IFrameLink& aLink, const TFrameRules& aRules, TBytes& aBuffer, TBytes& aPayload);
// The same without copying the payload out: on True it is aBuffer from aPayloadAt on.
bool ExecRecvFrameInPlace(IFrameLink& aLink, const TFrameRules& aRules, TBytes& aBuffer, std::size_t& aPayloadAt);

// An IFrameLink over bytes in memory: a read past the end gives 0; reports and log lines are kept.
class TMemoryFrameLink : public IFrameLink {
 public:
  struct TReport {
    TNrvComError Error;
    bool Abort;
    std::string Message;
  };

  explicit TMemoryFrameLink(TByteView aBytes) : fBytes(aBytes.begin(), aBytes.end()) {}

  std::int64_t DoRead(std::uint8_t* aData, std::int64_t aCount) override;
  void Skip(std::int64_t aCount) override { fPos += aCount; }
  void ReportError(TNrvComError aError, bool aAbort, const std::string& aMessage) override {
    fReports.push_back({aError, aAbort, aMessage});
  }
  void LogMessage(int, const std::string&) override {}

  std::int64_t Position() const { return fPos; }
  std::int64_t Remaining() const { return static_cast<std::int64_t>(fBytes.size()) - fPos; }
  const std::vector<TReport>& Reports() const { return fReports; }
  void ClearReports() { fReports.clear(); }

 private:
  TBytes fBytes;
  std::int64_t fPos = 0;
  std::vector<TReport> fReports;
};

}  // namespace vl::link
