#include "foundation/Debug.h"

#include <cstdio>
#include <mutex>

#include "foundation/TextCodec.h"

namespace vl {
namespace {

struct DebugState {
  std::mutex mutex;
  TDebugHook hook;
  std::FILE* file = nullptr;
};

DebugState& State() {
  static DebugState s;
  return s;
}

}  // namespace

std::string EscapeDebugLine(std::string_view aText) {
  static const char cHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aText.size());
  for (unsigned char c : aText) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += cHex[c >> 4];
          out += cHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

void DebugMsg(std::string_view aTextUtf8) {
  const std::string line = EscapeDebugLine(aTextUtf8);
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.hook) {
    s.hook(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  if (s.file) {
    std::fprintf(s.file, "%s\n", line.c_str());
    std::fflush(s.file);
  }
}

void DebugMsg(std::u16string_view aText) { DebugMsg(Utf16ToUtf8(aText)); }

void SetDebugFile(const std::string& aFileName) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file) std::fclose(s.file);
  s.file = aFileName.empty() ? nullptr : std::fopen(aFileName.c_str(), "a");
}

TDebugHook SetDebugHook(TDebugHook aHook) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::swap(s.hook, aHook);
  return aHook;
}

}  // namespace vl
