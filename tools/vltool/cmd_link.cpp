// vltool link frame TYPE [BYTES...] [--crc0]: the frame that carries the payload TYPE BYTES (hex
// bytes), as the station sends it.
// vltool link parse HEX... [--crc0]: what a received byte string decodes to: every frame found,
// with the link's reports (skipped bytes, bad headers, CRC and class-mode errors) and the fields
// of each payload.
// vltool link discover: the libusb binding's state and the recorders it finds.
// vltool link list [--address BUS/DEV]: the studies on a recorder (the first one found, or the
// one at the address).
// vltool link copy NAME OUT [--address BUS/DEV]: downloads one study into OUT, through a
// temporary file that is renamed when the study is complete and removed when it is not.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "foundation/DateTimeUtil.h"
#include "foundation/TextCodec.h"
#include "foundation/UiQueue.h"
#include "recordings/link/FrameReceiver.h"
#include "recordings/link/LibUsb.h"
#include "recordings/link/LibUsbPortDiscovery.h"
#include "recordings/link/NrvCom.h"
#include "recordings/link/NrvFileStream.h"
#include "recordings/link/NrvProtocol.h"
#include "tools/vltool/Command.h"

namespace {

using vl::link::TBytes;

// Returns -1 for other characters, since 0 is a valid digit value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The arguments as one byte string: hex digits in pairs; blanks, colons and "0x" prefixes between
// bytes are allowed.
TBytes ParseHexBytes(const std::vector<std::string>& aArgs, const std::string& aWhat) {
  // Digits are gathered from all arguments before they are paired, so a separator does not end a
  // byte: the arguments "a" and "5" together give the single byte A5.
  std::string digits;
  for (const auto& arg : aArgs) {
    for (std::size_t i = 0; i < arg.size(); ++i) {
      const char c = arg[i];
      if (c == ' ' || c == ':' || c == ',') continue;
      // This test must come before the digit test, or the 0 would be taken as data and the x
      // refused. The extra step here and the loop's own step together pass over both characters.
      if (c == '0' && i + 1 < arg.size() && (arg[i + 1] == 'x' || arg[i + 1] == 'X')) {
        // A prefix starts a new byte, so the digits before it must be complete: "0x1 0x2" is
        // refused here instead of being read as the byte 12.
        if (digits.size() % 2 != 0) throw vltool::EUsageError(aWhat + ": '" + arg + "' has an odd digit before 0x");
        ++i;
        continue;
      }
      if (HexDigit(c) < 0) throw vltool::EUsageError(aWhat + ": '" + arg + "' is not hexadecimal");
      digits += c;
    }
  }
  if (digits.size() % 2 != 0) throw vltool::EUsageError(aWhat + ": an odd number of hex digits");
  TBytes bytes;
  // The count is even and each digit was checked when it was added, so the second index is in
  // range and HexDigit cannot return -1 here.
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  return bytes;
}

vltool::VlCommand gLinkFrame("link frame", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {"--crc0"});
  if (o.Positional().empty()) throw vltool::EUsageError(vltool::UsageText("link frame"));
  const TBytes type = ParseHexBytes({o.Positional()[0]}, "TYPE");
  // The type is parsed apart from the rest so that "0102" is refused instead of spilling into the
  // payload.
  if (type.size() != 1) throw vltool::EUsageError("TYPE: '" + o.Positional()[0] + "' is not one byte");
  TBytes payload = type;
  // Skipping the first argument is valid because the list was found not empty above. With no BYTES
  // the payload is the type byte alone.
  const TBytes rest = ParseHexBytes({o.Positional().begin() + 1, o.Positional().end()}, "BYTES");
  payload.insert(payload.end(), rest.begin(), rest.end());
  // The type byte counts towards the limit, so at most cMaxPayloadSize - 1 bytes can follow it.
  if (payload.size() > vl::link::cMaxPayloadSize)
    throw vltool::EUsageError("BYTES: a payload of " + std::to_string(payload.size()) + " bytes is longer than " +
                              std::to_string(vl::link::cMaxPayloadSize));
  const TBytes frame = vl::link::BuildFrame(payload, vl::link::cClassMode, o.Has("--crc0"));
  std::printf("%s\n", vl::link::HexText(frame).c_str());
  return 0;
});

vltool::VlCommand gLinkParse("link parse", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {"--crc0"});
  if (o.Positional().empty()) throw vltool::EUsageError(vltool::UsageText("link parse"));
  const TBytes bytes = ParseHexBytes(o.Positional(), "HEX");
  vl::link::TMemoryFrameLink link(bytes);
  vl::link::TFrameRules rules;
  rules.Crc320 = o.Has("--crc0");
  TBytes buffer, payload;
  int frames = 0;
  while (link.Remaining() > 0) {
    // The position is kept to tell a failed call that consumed bytes from one that did not. After
    // the first kind the loop goes on, so frames behind a damaged one are still found.
    const std::int64_t before = link.Position();
    const bool ok = vl::link::ExecRecvFrame(link, rules, buffer, payload);
    for (const auto& r : link.Reports())
      std::printf("%s%s: %s\n", vl::link::NrvComErrorName(r.Error), r.Abort ? " (abort)" : "", r.Message.c_str());
    // The reports are printed whether or not a frame was found, then cleared so that the next
    // round does not print them again.
    link.ClearReports();
    if (ok) {
      ++frames;
      std::printf("frame %d: %zu bytes, payload %zu bytes\n%s", frames, buffer.size() + vl::link::cCrcSize,
                  payload.size(), vl::link::DescribePayload(payload).c_str());
    } else if (link.Position() == before) {
      // Nothing was found and nothing was consumed, so another call would see the same bytes and
      // the loop would not end.
      break;
    }
  }
  if (link.Remaining() > 0) std::printf("%lld bytes left without a whole frame\n", static_cast<long long>(link.Remaining()));
  if (frames == 0) std::printf("no frame\n");
  return 0;
});

}  // namespace


namespace {

vl::link::TPortList FindRecorders() {
  vl::TManualUiQueue queue;
  vl::link::TLibUsbPortDiscovery discovery(queue);
  vl::link::TPortList found;
  // The list is returned right after Scan and the queue is not pumped here, so this relies on
  // Scan(false) calling the handler before it returns.
  discovery.SetOnComplete([&](vl::link::TBasePortDicovery*, vl::link::TPortList aPorts) { found = std::move(aPorts); });
  discovery.Scan(false);
  return found;
}

// One recorder opened, with the link talking to it the way the station does (CRC word 0).
class TRecorderSession {
 public:
  // Finds the port, builds the communicator, wires the two together in both directions and only
  // then opens the port. Throws when libusb is not loaded or no port matches; an empty address
  // takes the first one found.
  explicit TRecorderSession(const std::string& aAddress) {
    if (!vl::link::LibUsbLoaded()) throw std::runtime_error("libusb " + vl::link::LibUsbStatus());
    vl::link::TPortList ports = FindRecorders();
    for (auto& p : ports)
      if (aAddress.empty() || p->GetAddress() == aAddress) {
        // The cast is valid because the ports come from the libusb discovery. Ownership moves from
        // the list to the session, and the ports not chosen are freed with the list.
        fPort.reset(static_cast<vl::link::TLibUsbPort*>(p.release()));
        break;
      }
    if (!fPort) throw std::runtime_error(aAddress.empty() ? "no recorder found" : "no recorder at " + aAddress);
    fCom = std::make_unique<vl::link::TNRVCommunicator>(fQueue);
    fCom->SetCrc320(true);
    fCom->SetOnTxData([this](vl::link::TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      fPort->Write(aData, aSize);
    });
    // Link errors go to stderr, so the listing on stdout stays free of them.
    fCom->SetOnError([](vl::link::TBaseCommunicator*, vl::link::TNrvComError aError, const std::string& aMessage) {
      std::fprintf(stderr, "link: %s %s\n", vl::link::NrvComErrorName(aError), aMessage.c_str());
    });
    fPort->SetOnData([this](vl::link::TBasePort* aPort) {
      std::uint8_t block[2048];
      // Reads until the port has nothing more to give, passing on blocks of at most 2048 bytes.
      // One notification may therefore stand for several blocks.
      for (std::int32_t n; (n = aPort->Read(block, sizeof block, false)) > 0;) fCom->RxData(block, n);
    });
    fPort->SetOnDisconnect([this](vl::link::TBasePort*) {
      fGone = true;
      if (auto* stream = fStream.load()) stream->Cancel();
    });
    // Opened last, so that every handler is in place before the first data or disconnect event.
    fPort->Open();
  }
  ~TRecorderSession() {
    // The order matters. The disconnect handler goes first so that closing cannot trigger it, the
    // port is closed before the communicator it feeds is destroyed, and the queue, which the
    // communicator was given, is shut down last. This body runs only after a complete constructor,
    // so both pointers are set.
    fPort->SetOnDisconnect(nullptr);
    fPort->Close();  // no more data for the link
    fCom.reset();
    fQueue.Shutdown();
  }

  // Runs what was queued to its end, handing the link's events over on this thread.
  void Settle() {
    while (!fCom->Idle()) {
      fQueue.PumpPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Takes events that were queued between the last pump in the loop and the moment the
    // communicator became idle.
    fQueue.PumpPending();
  }
  std::vector<vl::link::TFileInfo> Files() {
    fCom->GetFileList();
    Settle();
    // The link can also become idle because the recorder went away, so this is checked before the
    // list is taken as complete.
    if (fGone) throw std::runtime_error("the recorder was unplugged");
    return fCom->DevFileList();
  }
  vl::link::TNRVCommunicator& Com() { return *fCom; }
  void Watch(vl::link::TNrvFileStream* aStream) {
    // The pointer is stored before the flag is tested, while the disconnect handler sets the flag
    // before it reads the pointer. Whichever way the two interleave, at least one side sees the
    // other and cancels the stream, so an unplugged recorder does not leave a read waiting. Keep
    // both orders.
    fStream = aStream;
    if (aStream && fGone) aStream->Cancel();
  }
  bool Gone() const { return fGone; }

 private:
  // Declared before the communicator so that it is destroyed after it, which matters when the
  // constructor throws and the destructor body does not run.
  vl::TManualUiQueue fQueue;
  std::unique_ptr<vl::link::TLibUsbPort> fPort;
  std::unique_ptr<vl::link::TNRVCommunicator> fCom;
  // Not owned: it points to the stream of a running copy and is null otherwise. Watch must clear
  // it before that stream is destroyed.
  std::atomic<vl::link::TNrvFileStream*> fStream{nullptr};
  std::atomic<bool> fGone{false};
};

vltool::VlCommand gLinkDiscover("link discover", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {});
  if (!o.Positional().empty()) throw vltool::EUsageError(vltool::UsageText("link discover"));
  std::printf("libusb %s\n", vl::link::LibUsbStatus().c_str());
  const vl::link::TPortList ports = FindRecorders();
  std::printf("%zu recorder%s\n", ports.size(), ports.size() == 1 ? "" : "s");
  for (const auto& p : ports) std::printf("%s %s\n", p->GetAddress().c_str(), p->GetName().c_str());
  return 0;
});

vltool::VlCommand gLinkList("link list", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--address"}, {});
  if (!o.Positional().empty()) throw vltool::EUsageError(vltool::UsageText("link list"));
  TRecorderSession session(o.Text("--address"));
  const auto files = session.Files();
  for (const auto& f : files)
    std::printf("%s %lld %s\n", vl::Utf16ToUtf8(f.rName).c_str(), static_cast<long long>(f.rFileSize),
                vl::FormatIsoDateTime(f.rFileTime, false).c_str());
  std::printf("%zu stud%s\n", files.size(), files.size() == 1 ? "y" : "ies");
  return 0;
});

vltool::VlCommand gLinkCopy("link copy", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--address"}, {});
  if (o.Positional().size() != 2) throw vltool::EUsageError(vltool::UsageText("link copy"));
  const std::string name = o.Positional()[0], out = o.Positional()[1];
  TRecorderSession session(o.Text("--address"));
  vl::link::TFileInfo info;
  bool found = false;
  for (const auto& f : session.Files())
    if (vl::Utf16ToUtf8(f.rName) == name) info = f, found = true;
  if (!found) throw std::runtime_error("the recorder holds no study " + name);

  // The temporary file lies beside the final one, so the rename stays within one directory.
  const std::string part = out + ".part";
  // O_EXCL makes the open fail when the temporary file already exists, so a file left there, or
  // one in use by another copy, is not overwritten.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + part + ": " + std::strerror(errno));
  std::int64_t done = 0;
  try {
    vl::link::TNrvFileStream stream(session.Com(), info);
    session.Watch(&stream);
    // Declared after the stream and so destroyed before it, also when an exception leaves the
    // block. The session thus forgets the stream while it still exists.
    struct TUnwatch {
      TRecorderSession& Session;
      ~TUnwatch() { Session.Watch(nullptr); }
    } unwatch{session};
    std::vector<std::uint8_t> buffer(65536);
    // Counts up to the size in the recorder's list. A study of size 0 skips the loop and gives an
    // empty file.
    while (done < info.rFileSize) {
      const std::int64_t n = stream.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
      if (n <= 0) throw std::runtime_error("the recorder ended the study early");
      // write may take only part of a block: if it accepts 40000 of 65536 bytes, the next call
      // starts at 40000 with the remaining 25536. A call interrupted by a signal is repeated.
      for (std::int64_t at = 0; at < n;) {
        const ssize_t w = ::write(fd, buffer.data() + at, static_cast<std::size_t>(n - at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error("cannot write " + part + ": " + std::strerror(errno));
        at += w;
      }
      done += n;
    }
    // Pushes the data to disk before the file gets its final name, and brings out write errors
    // that are reported late.
    if (::fsync(fd) != 0) throw std::runtime_error("cannot write " + part + ": " + std::strerror(errno));
  } catch (const std::exception& e) {
    ::close(fd);
    ::unlink(part.c_str());
    // The session was created outside the try block, so it can still be asked whether an unplugged
    // recorder was the cause behind the stream's own message.
    throw std::runtime_error(name + ": " + (session.Gone() ? "the recorder was unplugged (" + std::string(e.what()) + ")"
                                                           : std::string(e.what())));
  }
  ::close(fd);
  if (::rename(part.c_str(), out.c_str()) != 0) {
    // The text is taken before unlink, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::unlink(part.c_str());
    throw std::runtime_error("cannot rename " + part + " to " + out + ": " + why);
  }
  std::printf("%s: %lld bytes to %s\n", name.c_str(), static_cast<long long>(done), out.c_str());
  return 0;
});

}  // namespace
