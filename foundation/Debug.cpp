#include "foundation/Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "foundation/TextCodec.h"

namespace vl {
namespace {

struct DebugState {
  std::mutex mutex;
  TDebugHook hook;
  int file = -1;
};

DebugState& State() {
  static DebugState s;
  return s;
}

// Writes all of aSize bytes, continuing after a signal or a partial write; gives up on an error
// (a diagnostic line has nowhere else to go).
void WriteAll(int aFd, const char* aData, std::size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::write(aFd, aData, aSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    aData += n;
    aSize -= static_cast<std::size_t>(n);
  }
}

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

void AppendEscaped(std::string& aOut, std::string_view aText) {
  static const char cHex[] = "0123456789ABCDEF";
  std::size_t plain = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    if (!NeedsEscape(c)) continue;
    aOut.append(aText.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '\n': aOut += "\\n"; break;
      case '\r': aOut += "\\r"; break;
      case '\t': aOut += "\\t"; break;
      case '\\': aOut += "\\\\"; break;
      default:
        aOut += "\\x";
        aOut += cHex[c >> 4];
        aOut += cHex[c & 15];
    }
  }
  aOut.append(aText.data() + plain, aText.size() - plain);
}

void Send(std::string_view aTextUtf8) {
  // One buffer per thread: a line costs no allocation once the thread has sent a long one.
  thread_local std::string line;
  line.clear();
  AppendEscaped(line, aTextUtf8);
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.hook) {
    s.hook(line);
    return;
  }
  line += '\n';
  WriteAll(STDERR_FILENO, line.data(), line.size());
  if (s.file >= 0) WriteAll(s.file, line.data(), line.size());
}

}  // namespace

std::string EscapeDebugLine(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  AppendEscaped(out, aText);
  return out;
}

void DebugMsg(std::string_view aTextUtf8) { Send(aTextUtf8); }

void DebugMsg(std::u16string_view aText) { Send(Utf16ToUtf8(aText)); }

void DebugMsgF(const char* aFormat, ...) {
  char text[256];
  std::va_list args;
  va_start(args, aFormat);
  const int n = std::vsnprintf(text, sizeof text, aFormat, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof text) {
    Send(std::string_view(text, static_cast<std::size_t>(n)));
    return;
  }
  std::string longer(static_cast<std::size_t>(n) + 1, '\0');
  va_start(args, aFormat);
  std::vsnprintf(longer.data(), longer.size(), aFormat, args);
  va_end(args);
  longer.pop_back();
  Send(longer);
}

void SetDebugFile(const std::string& aFileName) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  if (s.file >= 0) ::close(s.file);
  s.file = aFileName.empty() ? -1 : ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

TDebugHook SetDebugHook(TDebugHook aHook) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::swap(s.hook, aHook);
  return aHook;
}

}  // namespace vl
