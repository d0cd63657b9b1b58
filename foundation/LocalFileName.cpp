#include "foundation/LocalFileName.h"

#include <sys/stat.h>

#include <cerrno>

#include "foundation/TextCodec.h"

namespace vl {
namespace {

// One name that is not valid UTF-8, in the code page; an undefined byte as U+0080..U+009F.
std::u16string AnsiNameText(std::string_view aBytes) {
  std::u16string text = AnsiToUtf16(aBytes);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'\xFFFD') text[i] = static_cast<char16_t>(static_cast<unsigned char>(aBytes[i]));
  return text;
}

std::u16string NameText(std::string_view aBytes) {
  return IsValidUtf8(aBytes) ? Utf8ToUtf16(aBytes) : AnsiNameText(aBytes);
}

// The code-page bytes that read back as aText (one name, UTF-8), or an empty text when there are
// none: a character the code page lacks, or bytes that would read as UTF-8.
std::string AnsiNameBytes(std::string_view aText) {
  const std::u16string text = Utf8ToUtf16(aText);
  std::string bytes;
  bytes.reserve(text.size());
  for (const char16_t c : text) {
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    const std::string one = Utf16ToAnsi(std::u16string_view(&c, 1));
    bytes += one == "?" && c < 0xA0 ? std::string(1, static_cast<char>(c)) : one;
  }
  if (IsValidUtf8(bytes) || AnsiNameText(bytes) != text) return {};
  return bytes;
}

bool Exists(const std::string& aPath) {
  struct stat st {};
  return ::lstat(aPath.c_str(), &st) == 0;
}

}  // namespace

std::string LocalNameUtf8(std::string_view aBytes) {
  return IsValidUtf8(aBytes) ? std::string(aBytes) : Utf16ToUtf8(LocalNameText(aBytes));
}

std::u16string LocalNameText(std::string_view aBytes) {
  if (IsValidUtf8(aBytes)) return Utf8ToUtf16(aBytes);
  std::u16string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = aBytes.find('/', pos);
    out += NameText(aBytes.substr(pos, slash == std::string_view::npos ? slash : slash - pos));
    if (slash == std::string_view::npos) return out;
    out += u'/';
    pos = slash + 1;
  }
}

std::string LocalPathBytes(std::string_view aUtf8) {
  std::string whole(aUtf8);
  if (IsAscii(aUtf8) || Exists(whole) || (errno != ENOENT && errno != ENOTDIR)) return whole;
  // Part by part: each part as it is there, in UTF-8 or in the code page.
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t slash = aUtf8.find('/', pos);
    const std::string_view part = aUtf8.substr(pos, slash == std::string_view::npos ? slash : slash - pos);
    if (!IsAscii(part)) {
      const std::size_t base = out.size();
      out += part;
      if (!Exists(out)) {
        const std::string ansi = AnsiNameBytes(part);
        out.resize(base);
        out += ansi;
        if (ansi.empty() || !Exists(out)) {
          // Nothing is there under either name: the rest stays as it was written.
          out.resize(base);
          out += aUtf8.substr(pos);
          return out;
        }
      }
    } else {
      out += part;
    }
    if (slash == std::string_view::npos) return out;
    out += '/';
    pos = slash + 1;
  }
}

std::string LocalPathBytes(std::u16string_view aText) { return LocalPathBytes(Utf16ToUtf8(aText)); }

}  // namespace vl
