#include "foundation/Debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/TextCodec.h"

namespace vl {
namespace {

// The line path takes no lock: it reads two flags and writes. The hook and the mirror file are
// changed under the mutex; the mirror keeps one descriptor number for the life of the process
// (a new file is put behind it with dup3), so a line written while the file changes goes to the
// old file or the new one, never to a descriptor that was closed and reused.
struct DebugState {
  std::mutex mutex;
  TDebugHook hook;
  std::atomic<bool> hooked{false};
  std::atomic<bool> mirrored{false};
  std::atomic<int> file{-1};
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

// Escapes aText into aOut (aRoom bytes) and gives the length, or a length past aRoom when the
// line does not fit.
std::size_t EscapeInto(char* aOut, std::size_t aRoom, std::string_view aText) {
  static const char cHex[] = "0123456789ABCDEF";
  // Most lines need no escape: one scan, one copy.
  if (aText.size() <= aRoom &&
      std::none_of(aText.begin(), aText.end(), [](char c) { return NeedsEscape(static_cast<unsigned char>(c)); })) {
    if (!aText.empty()) std::memcpy(aOut, aText.data(), aText.size());
    return aText.size();
  }
  std::size_t n = 0;
  for (const char ch : aText) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (n + 4 > aRoom) return aRoom + 1;
    if (!NeedsEscape(c)) {
      aOut[n++] = ch;
      continue;
    }
    aOut[n++] = '\\';
    switch (c) {
      case '\n': aOut[n++] = 'n'; break;
      case '\r': aOut[n++] = 'r'; break;
      case '\t': aOut[n++] = 't'; break;
      case '\\': aOut[n++] = '\\'; break;
      default:
        aOut[n++] = 'x';
        aOut[n++] = cHex[c >> 4];
        aOut[n++] = cHex[c & 15];
    }
  }
  return n;
}

void AppendEscaped(std::string& aOut, std::string_view aText) {
  const std::size_t at = aOut.size();
  aOut.resize(at + 4 * aText.size() + 4);
  aOut.resize(at + EscapeInto(aOut.data() + at, aOut.size() - at, aText));
}

// aLine is escaped, with room for one more byte after it.
void SendEscaped(char* aLine, std::size_t aSize) {
  auto& s = State();
  if (s.hooked.load(std::memory_order_acquire)) {
    thread_local std::string hooked;  // reused: a captured line costs no allocation of its own
    hooked.assign(aLine, aSize);
    std::lock_guard lock(s.mutex);
    if (s.hook) {
      s.hook(hooked);
      return;
    }
  }
  aLine[aSize++] = '\n';
  WriteAll(STDERR_FILENO, aLine, aSize);
  if (s.mirrored.load(std::memory_order_acquire)) WriteAll(s.file.load(std::memory_order_relaxed), aLine, aSize);
}

constexpr std::size_t cStackLine = 512;

void Send(std::string_view aTextUtf8) {
  // A line that fits is escaped on the stack and costs no allocation.
  char line[cStackLine];
  const std::size_t n = EscapeInto(line, sizeof line - 1, aTextUtf8);
  if (n < sizeof line) {
    SendEscaped(line, n);
    return;
  }
  std::string longer;
  AppendEscaped(longer, aTextUtf8);
  longer += ' ';  // room for the newline
  SendEscaped(longer.data(), longer.size() - 1);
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

void DebugMsgInt(std::string_view aText, std::int64_t aValue) {
  char line[cStackLine];
  std::size_t n = EscapeInto(line, sizeof line - 1, aText);
  if (n + 21 >= sizeof line) {
    DebugMsg(std::string(aText) + std::to_string(aValue));
    return;
  }
  n = static_cast<std::size_t>(std::to_chars(line + n, line + sizeof line - 1, aValue).ptr - line);
  SendEscaped(line, n);
}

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
  // No file: stop mirroring and let go of the old file (the slot now points at the null device).
  const int fd = ::open(aFileName.empty() ? "/dev/null" : aFileName.c_str(),
                        aFileName.empty() ? O_WRONLY | O_CLOEXEC : O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (aFileName.empty() || fd < 0) s.mirrored.store(false, std::memory_order_release);
  if (fd < 0) return;
  const int slot = s.file.load(std::memory_order_relaxed);
  if (slot < 0) {
    s.file.store(fd, std::memory_order_relaxed);
  } else {
    ::dup3(fd, slot, O_CLOEXEC);
    ::close(fd);
  }
  if (!aFileName.empty()) s.mirrored.store(true, std::memory_order_release);
}

TDebugHook SetDebugHook(TDebugHook aHook) {
  auto& s = State();
  std::lock_guard lock(s.mutex);
  std::swap(s.hook, aHook);
  s.hooked.store(static_cast<bool>(s.hook), std::memory_order_release);
  return aHook;
}

}  // namespace vl
