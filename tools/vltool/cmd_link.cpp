// vltool link frame TYPE [BYTES...] [--crc0]: the frame that carries the payload TYPE BYTES (hex
// bytes), as the station sends it.
// vltool link parse HEX... [--crc0]: what a received byte string decodes to: every frame found,
// with the link's reports (skipped bytes, bad headers, CRC and class-mode errors) and the fields
// of each payload.

#include <cstdio>
#include <string>

#include "recordings/link/FrameReceiver.h"
#include "recordings/link/NrvProtocol.h"
#include "tools/vltool/Command.h"

namespace {

using vl::link::TBytes;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The arguments as one byte string: hex digits in pairs; blanks, colons and "0x" prefixes between
// bytes are allowed.
TBytes ParseHexBytes(const std::vector<std::string>& aArgs, const std::string& aWhat) {
  std::string digits;
  for (const auto& arg : aArgs) {
    for (std::size_t i = 0; i < arg.size(); ++i) {
      const char c = arg[i];
      if (c == ' ' || c == ':' || c == ',') continue;
      if (c == '0' && i + 1 < arg.size() && (arg[i + 1] == 'x' || arg[i + 1] == 'X')) {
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
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(HexDigit(digits[i]) * 16 + HexDigit(digits[i + 1])));
  return bytes;
}

vltool::VlCommand gLinkFrame("link frame", "link frame TYPE [BYTES...] [--crc0]", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {"--crc0"});
  if (o.Positional().empty()) throw vltool::EUsageError("usage: link frame TYPE [BYTES...] [--crc0]");
  const TBytes type = ParseHexBytes({o.Positional()[0]}, "TYPE");
  if (type.size() != 1) throw vltool::EUsageError("TYPE: '" + o.Positional()[0] + "' is not one byte");
  TBytes payload = type;
  const TBytes rest = ParseHexBytes({o.Positional().begin() + 1, o.Positional().end()}, "BYTES");
  payload.insert(payload.end(), rest.begin(), rest.end());
  if (payload.size() > vl::link::cMaxPayloadSize)
    throw vltool::EUsageError("BYTES: a payload of " + std::to_string(payload.size()) + " bytes is longer than " +
                              std::to_string(vl::link::cMaxPayloadSize));
  const TBytes frame = vl::link::BuildFrame(payload, vl::link::cClassMode, o.Has("--crc0"));
  std::printf("%s\n", vl::link::HexText(frame).c_str());
  return 0;
});

vltool::VlCommand gLinkParse("link parse", "link parse HEX... [--crc0]", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {"--crc0"});
  if (o.Positional().empty()) throw vltool::EUsageError("usage: link parse HEX... [--crc0]");
  const TBytes bytes = ParseHexBytes(o.Positional(), "HEX");
  vl::link::TMemoryFrameLink link(bytes);
  vl::link::TFrameRules rules;
  rules.Crc320 = o.Has("--crc0");
  TBytes buffer, payload;
  int frames = 0;
  while (link.Remaining() > 0) {
    const std::int64_t before = link.Position();
    const bool ok = vl::link::ExecRecvFrame(link, rules, buffer, payload);
    for (const auto& r : link.Reports())
      std::printf("%s%s: %s\n", vl::link::NrvComErrorName(r.Error), r.Abort ? " (abort)" : "", r.Message.c_str());
    link.ClearReports();
    if (ok) {
      ++frames;
      std::printf("frame %d: %zu bytes, payload %zu bytes\n%s", frames, buffer.size() + vl::link::cCrcSize,
                  payload.size(), vl::link::DescribePayload(payload).c_str());
    } else if (link.Position() == before) {
      break;
    }
  }
  if (link.Remaining() > 0) std::printf("%lld bytes left without a whole frame\n", static_cast<long long>(link.Remaining()));
  if (frames == 0) std::printf("no frame\n");
  return 0;
});

}  // namespace
