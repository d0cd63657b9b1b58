// Firmware through the recorder's bootloader: the image check, the requests (modes 8, 10, 11 and
// 12), the block transfer with its retries and pauses, and the outcome event. A transfer that
// fails part-way leaves the recorder in its bootloader and says so; it is never reported as a
// success.

#include <cstdio>
#include <memory>

#include "recordings/link/NrvCom.h"

namespace vl::link {
namespace {

using TImage = std::shared_ptr<const TBytes>;

// The mask keeps the text at two digits whatever is passed: 5 gives "05" and 0x1A2 gives "A2".
std::string Hex2(unsigned aCode) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", aCode & 0xFF);
  return text;
}

}  // namespace

// An empty text means the image may be sent. ReadImage calls this twice: first with the size for
// both arguments, so that only the size limits can fail and no oversized buffer is allocated, then
// with the count really read.
std::string CheckFirmwareImage(std::int64_t aSize, std::int64_t aRead) {
  if (aSize <= 0) return "The firmware image is empty";
  if (aSize > cMaxFirmwareSize)
    return "The firmware image of " + std::to_string(aSize) + " bytes is larger than a recorder takes (at most " +
           std::to_string(cMaxFirmwareSize) + " bytes)";
  if (aRead != aSize)
    return "The firmware image could not be read whole (" + std::to_string(aRead) + " of " + std::to_string(aSize) +
           " bytes)";
  return {};
}

namespace {

// The whole stream in memory, or the reason it may not be sent.
TImage ReadImage(TStream& aStream, std::string& aError) {
  const std::int64_t size = aStream.GetSize();
  aError = CheckFirmwareImage(size, size);
  if (!aError.empty()) return nullptr;
  auto image = std::make_shared<TBytes>(static_cast<std::size_t>(size));
  aStream.Seek(0, TSeekOrigin::soBeginning);
  std::int64_t read = 0;
  // A read may deliver less than asked, so the loop goes on behind the bytes already held. A
  // result of 0 or less ends it, and the second check then turns the shortfall into the error
  // text.
  while (read < size) {
    const std::int64_t got = aStream.Read(image->data() + read, size - read);
    if (got <= 0) break;
    read += got;
  }
  aError = CheckFirmwareImage(size, read);
  if (!aError.empty()) return nullptr;
  return image;
}

}  // namespace

bool TNRVCommunicator::QueueFirmware(TStream& aStream, std::int32_t aMode, const char* aText, std::string& aError) {
  TImage image = ReadImage(aStream, aError);
  if (!image) return false;
  LogMessage(1, aText);
  // The parameter is a shared pointer, so copying the std::any does not copy the image. It holds
  // exactly a TImage, and std::any_cast has to name that same type to get it back.
  AddMode(aMode, image);
  return true;
}

bool TNRVCommunicator::SendFirmware(TStream& aFwStream, std::string& aError) {
  return QueueFirmware(aFwStream, cModeFirmware, "SendFirmware", aError);
}

bool TNRVCommunicator::SendFirmwareEcg(TStream& aFwEcgStream, std::string& aError) {
  return QueueFirmware(aFwEcgStream, cModeFirmwareEcg, "SendFirmwareEcg", aError);
}

void TNRVCommunicator::StartBootloader(std::int32_t aFwNum) {
  LogMessage(1, "StartBootloader");
  AddMode(aFwNum == 1 ? cModeStartFw1 : cModeStartFw);
}

void TNRVCommunicator::SetPause(TPauseProc aPause) {
  std::lock_guard lock(fEventMutex);
  fPauseProc = std::move(aPause);
}

void TNRVCommunicator::SetOnFirmwareResult(TFirmwareEvent aProc) {
  std::lock_guard lock(fEventMutex);
  fOnFirmwareResult = std::move(aProc);
}

void TNRVCommunicator::CancelPauses() {
  {
    // The flag changes under the mutex the pause waits with. Set outside it, the change could fall
    // between the waiter's test and its sleep, and the wake-up would be lost.
    std::lock_guard lock(fPauseMutex);
    fPauseCancelled = true;
  }
  fPauseCv.notify_all();
}

void TNRVCommunicator::Pause(std::chrono::milliseconds aPause) {
  TPauseProc proc;
  {
    std::lock_guard lock(fEventMutex);
    proc = fPauseProc;
  }
  // An injected pause runs outside fEventMutex, so it may call SetPause itself; CancelPauses does
  // not cut it short.
  if (proc) {
    proc(aPause);
    return;
  }
  std::unique_lock lock(fPauseMutex);
  Clock().WaitUntil(fPauseCv, lock, Clock().Now() + aPause, [this] { return fPauseCancelled; });
}

void TNRVCommunicator::FirmwareResult(bool aOk, const std::string& aMessage) {
  LogMessage(1, aMessage);
  // The handler is looked up on delivery, so one set after the outcome was queued still gets it.
  // The message is captured as a copy because the callers pass temporaries.
  QueueProc([this, aOk, aMessage] {
    TFirmwareEvent proc;
    {
      std::lock_guard lock(fEventMutex);
      proc = fOnFirmwareResult;
    }
    if (proc) proc(this, aOk, aMessage);
  });
}

// ---- worker ----

bool TNRVCommunicator::SendFwStream(const TBytes& aImage, bool aEcgModule, std::int64_t& aFailedAt, bool& aStopped) {
  fTimeOut = cRequestTimeOut;
  const auto size = static_cast<std::int64_t>(aImage.size());
  // Counts the sends since the last accepted block. With the limit of 5, the sixth unsuccessful
  // send of a block ends the transfer, whether the answers were missing, empty or refusals.
  int attempts = 0;
  std::int64_t position = 0;
  aStopped = false;
  while (position < size) {
    aFailedAt = position;
    // Taking the stop request also clears it. It is looked at only between sends, so a stop made
    // while an answer is awaited acts after that answer and its pause, and has no effect once the
    // last block is accepted.
    if (fStop.exchange(false)) {
      aStopped = true;
      return false;
    }
    const std::int64_t pos = position;
    // An image of 2,500 bytes goes out as 1,024 bytes at 0, 1,024 at 1,024 and 452 at 2,048. For
    // the ECG module the first field is 0x80000000 + 2,500 = 0x800009C4, and a resend of that
    // block carries it again.
    const std::int64_t n = std::min<std::int64_t>(size - pos, 1024);
    // The first block of an ECG-module image announces the image's size instead of its position.
    const std::int64_t field = aEcgModule && pos == 0 ? size + 0x80000000ll : pos;
    const TBytes payload = FirmwareBlockPayload(field, TByteView(aImage.data() + pos, static_cast<std::size_t>(n)));
    // Moves on before the answer is known; each unsuccessful branch below sets it back to pos, so
    // the same block is sent again.
    position = pos + n;
    LogMessage(1, "SendPacket FileData pos " + std::to_string(pos));
    SendPacket(payload);
    ++attempts;
    TBytes answer;
    if (ReceivePacket(answer)) {
      if (answer.empty()) {
        ReportError(nrvErrorUnknown, true, "length(lPacket) = 0");
        position = pos;
        Pause(cPauseEmptyAnswer);
      } else {
        const std::uint8_t code = RecvPacketResCode(answer);
        if (code == cResCodeOk) {
          attempts = 0;
        } else {
          // The answer is here, so its time-out must not run on through the pause; the next
          // SendPacket starts a new one.
          StopTimer();
          ReportError(nrvErrorUnknown, false, "RecvPacketResCode != cResCodeOk 0x" + Hex2(code));
          position = pos;
          Pause(cPauseRefusedBlock);
        }
      }
    } else {
      position = pos;
    }
    if (attempts > cFirmwareAttempts) return false;
  }
  LogMessage(1, "End of File");
  return true;
}

namespace {
// Gives, for example, "Firmware transfer failed at byte 1024 of 2500; the recorder stays in its
// bootloader".
std::string TransferFailure(const char* aWhat, std::int64_t aFailedAt, std::size_t aSize, bool aStopped) {
  return std::string(aWhat) + (aStopped ? " stopped" : " failed") + " at byte " + std::to_string(aFailedAt) +
         " of " + std::to_string(aSize) + "; the recorder stays in its bootloader";
}
}  // namespace

void TNRVCommunicator::DoSendFirmware(const TBytes& aImage) {
  try {
    // A stop requested while this mode was still queued is dropped here, and ClearRxBuffer drops
    // leftover bytes that could pass for the answer to the first command.
    fStop = false;
    ClearRxBuffer();
    fTimeOut = cRequestTimeOut;
    const std::uint8_t enter = SendCommand(cCommandStartBootloader);
    // A refusal is only logged and the blocks are sent all the same, so their answers decide.
    // DoSendFirmwareEcg ends at this point instead.
    if (enter != cResCodeOk) LogMessage(1, "SendCommand(cCommandStartBootloader) != cResCodeOk 0x" + Hex2(enter));
    std::int64_t failedAt = 0;
    bool stopped = false;
    if (!SendFwStream(aImage, false, failedAt, stopped)) {
      FirmwareResult(false, TransferFailure("Firmware transfer", failedAt, aImage.size(), stopped));
      return;
    }
    // The blocks are all accepted by now, but success is reported only after this command and the
    // start command were both answered with cResCodeOk.
    const std::uint8_t taken = SendCommand(cCommandAfterFirmware);
    if (taken != cResCodeOk) {
      FirmwareResult(false, "The recorder did not accept the firmware image (result 0x" + Hex2(taken) +
                                "); it stays in its bootloader");
      return;
    }
    const std::uint8_t started = SendCommand(cCommandStartFw1);
    if (started != cResCodeOk) {
      FirmwareResult(false, "The recorder took the firmware image but did not start it (result 0x" + Hex2(started) + ")");
      return;
    }
    FirmwareResult(true, "Firmware sent: " + std::to_string(aImage.size()) + " bytes");
  } catch (const std::exception& e) {
    FirmwareResult(false, std::string("Firmware transfer failed: ") + e.what() + "; the recorder stays in its bootloader");
    // Rethrown so that the base class reports it as an error too: the owner gets the failed
    // outcome as well as OnError.
    throw;
  }
}

void TNRVCommunicator::DoSendFirmwareEcg(const TBytes& aImage) {
  try {
    fStop = false;
    ClearRxBuffer();
    fTimeOut = cRequestTimeOut;
    const std::uint8_t enter = SendCommand(cCommandBeforeEcgFirmware);
    if (enter != cResCodeOk) {
      FirmwareResult(false, "The recorder did not prepare its ECG module for firmware (result 0x" + Hex2(enter) + ")");
      return;
    }
    StopTimer();
    std::int64_t failedAt = 0;
    bool stopped = false;
    if (!SendFwStream(aImage, true, failedAt, stopped)) {
      FirmwareResult(false, TransferFailure("ECG-module firmware transfer", failedAt, aImage.size(), stopped));
      return;
    }
    // No closing command follows for the ECG module; acceptance of the last block is the success.
    FirmwareResult(true, "ECG-module firmware sent: " + std::to_string(aImage.size()) + " bytes");
  } catch (const std::exception& e) {
    FirmwareResult(false, std::string("ECG-module firmware transfer failed: ") + e.what() +
                              "; the recorder stays in its bootloader");
    throw;
  }
}

void TNRVCommunicator::DoStartFirmware(std::uint16_t aCommand) {
  ClearRxBuffer();
  fTimeOut = cRequestTimeOut;
  const std::uint8_t code = SendCommand(aCommand);
  if (code != cResCodeOk) LogMessage(1, "SendCommand(cCommandStartFw) != cResCodeOk 0x" + Hex2(code));
  // Queued whatever the answer was, even when none came: the event tells that the request has
  // ended, not that the firmware runs.
  QueueEvent(fOnStartBootloader);
}

}  // namespace vl::link
