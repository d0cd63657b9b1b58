/*
 * Converts text between UTF-8, UTF-16 and two single-byte code pages, and moves it in and out of
 * fixed-width fields in raw buffers. The code-page path indexes a 128-entry table to decode and
 * searches the same table by value to encode. AnsiToUtf16 and Utf16ToAnsi feed the page held in
 * one process-wide atomic into that path, and the ANSI field functions build on those two.
 * Malformed or unmapped text does not make a conversion fail: it becomes U+FFFD or '?', and
 * IsValidUtf8 is the separate test for callers that must know.
 */
#include "foundation/TextCodec.h"

#include <algorithm>
#include <atomic>

namespace vl {
namespace {

// Upper halves (0x80..0xFF) of the single-byte code pages; the lower half is ASCII.
constexpr char16_t cCp1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
// The lower-case Russian letters lie in two runs, 0xA0..0xAF and 0xE0..0xEF, with box-drawing
// characters between them, so a byte has to be found through the table and not by arithmetic on
// the code point.
constexpr char16_t cCp866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// An ANSI conversion loads this once at its start, so a change made meanwhile by another thread
// cannot mix two pages within one string.
std::atomic<TCodePage> gAnsiCodePage{TCodePage::cp1251};

// Every value except cp866 selects the 1251 table, so a page added to TCodePage needs its own case
// here.
const char16_t* UpperHalf(TCodePage aCodePage) {
  return aCodePage == TCodePage::cp866 ? cCp866 : cCp1251;
}

}  // namespace

void SetAnsiCodePage(TCodePage aCodePage) { gAnsiCodePage.store(aCodePage); }
TCodePage AnsiCodePage() { return gAnsiCodePage.load(); }

std::u16string DecodeSingleByte(std::string_view aBytes, TCodePage aCodePage) {
  const char16_t* upper = UpperHalf(aCodePage);
  std::u16string out;
  out.reserve(aBytes.size());
  // The loop variable is unsigned because a signed char would turn bytes from 0x80 up into
  // negative indexes. In cp1251 the byte 0xC0 reads entry 64, which is U+0410. Each byte gives
  // exactly one UTF-16 unit.
  for (unsigned char c : aBytes) out.push_back(c < 0x80 ? char16_t(c) : upper[c - 0x80]);
  return out;
}

std::string EncodeSingleByte(std::u16string_view aText, TCodePage aCodePage) {
  const char16_t* upper = UpperHalf(aCodePage);
  std::string out;
  out.reserve(aText.size());
  for (char16_t ch : aText) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 128; ++i) {
      // U+FFFD fills the unassigned slot 0x98 of the 1251 table. Without the second test a
      // replacement character would be encoded as that byte instead of '?'.
      if (upper[i] == ch && ch != 0xFFFD) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::u16string AnsiToUtf16(std::string_view aBytes) { return DecodeSingleByte(aBytes, AnsiCodePage()); }
std::string Utf16ToAnsi(std::u16string_view aText) { return EncodeSingleByte(aText, AnsiCodePage()); }

// The cast matters where char is signed: there a byte from 0x80 up is negative and would pass the
// comparison.
bool IsAscii(std::string_view aText) {
  return std::all_of(aText.begin(), aText.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string CutUtf8(const std::string& aUtf8, std::size_t aBytes) {
  if (aUtf8.size() <= aBytes) return aUtf8;
  // aUtf8[end] is the first byte cut off. While it is a continuation byte the cut lies inside a
  // character, so it moves back to the lead byte. With C3 A9 and a limit of 1, end goes from 1 to
  // 0 and the result is empty.
  std::size_t end = aBytes;
  while (end > 0 && (static_cast<unsigned char>(aUtf8[end]) & 0xC0) == 0x80) --end;
  return aUtf8.substr(0, end);
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned int cp;
    // The lead byte gives n, the number of continuation bytes, and the top bits of the code point.
    // C0 and C1 are refused because they could only spell values below 0x80, and F5 and above
    // would exceed U+10FFFF.
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so this catches text that ends in the middle
    // of a character.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Two-byte forms need no check here, since a lead of C2 already yields at least 0x80. E0 80 80
    // decodes to 0 and fails as overlong; ED A0 80 decodes to 0xD800 and fails as a surrogate.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

// A bad lead byte or broken sequence consumes one byte, so E2 82 at the end of the text gives two
// U+FFFD. A sequence of complete shape but forbidden value is consumed whole: ED A0 80 gives a
// single U+FFFD. Either way i advances, so the loop ends.
std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  const auto* p = reinterpret_cast<const unsigned char*>(aText.data());
  const std::size_t n = aText.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      cp = ((c & 0x1F) << 6) | (p[i + 1] & 0x3F);
      len = 2;
      if (cp < 0x80) cp = 0xFFFD;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = ((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F);
      len = 3;
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80 &&
               (p[i + 3] & 0xC0) == 0x80) {
      cp = ((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) | ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F);
      len = 4;
      if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
    }
    i += len;
    // Above U+FFFF the value less 0x10000 has 20 bits, split ten and ten over a surrogate pair.
    // U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  const std::size_t n = aText.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = aText[i];
    // A high surrogate counts only with a low one right after it. D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600, and the extra increment skips the low half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // unpaired surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // U+1F600 comes out as F0 9F 98 80: three top bits, then three groups of six.
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string ReadUtf16Field(const void* aPtr, std::size_t aChars, bool aBigEndian) {
  const auto* p = static_cast<const unsigned char*>(aPtr);
  std::u16string out;
  for (std::size_t i = 0; i < aChars; ++i) {
    // Building the unit from single bytes works at any alignment and on any host byte order. The
    // bytes 04 16 give 0x0416 as big-endian and 0x1604 as little-endian.
    const char16_t ch = aBigEndian ? char16_t((p[2 * i] << 8) | p[2 * i + 1]) : char16_t(p[2 * i] | (p[2 * i + 1] << 8));
    if (ch == 0) break;
    out.push_back(ch);
  }
  return out;
}

void WriteUtf16Field(void* aPtr, std::size_t aChars, std::u16string_view aText, bool aBigEndian, bool aKeepTerminator) {
  auto* p = static_cast<unsigned char*>(aPtr);
  // The aChars > 0 test keeps a zero width from wrapping round to a huge limit. For "ABCDE" in a
  // width of 4, the field gets "ABC" and a NUL with aKeepTerminator, or "ABCD" without one.
  std::size_t limit = aKeepTerminator && aChars > 0 ? aChars - 1 : aChars;
  std::size_t len = aText.size() < limit ? aText.size() : limit;
  // Runs over the whole width, not just the text, so nothing of an earlier, longer value stays
  // behind. aPtr must have room for 2 * aChars bytes.
  for (std::size_t i = 0; i < aChars; ++i) {
    const char16_t ch = i < len ? aText[i] : u'\0';
    if (aBigEndian) {
      p[2 * i] = static_cast<unsigned char>(ch >> 8);
      p[2 * i + 1] = static_cast<unsigned char>(ch & 0xFF);
    } else {
      p[2 * i] = static_cast<unsigned char>(ch & 0xFF);
      p[2 * i + 1] = static_cast<unsigned char>(ch >> 8);
    }
  }
}

std::u16string ReadAnsiField(const void* aPtr, std::size_t aBytes) {
  const char* p = static_cast<const char*>(aPtr);
  std::size_t len = 0;
  while (len < aBytes && p[len] != 0) ++len;
  return AnsiToUtf16(std::string_view(p, len));
}

void WriteAnsiField(void* aPtr, std::size_t aBytes, std::u16string_view aText, bool aKeepTerminator) {
  // Encoding comes first because the width is in bytes of the code page, not in UTF-16 units of
  // the source.
  const std::string bytes = Utf16ToAnsi(aText);
  auto* p = static_cast<char*>(aPtr);
  std::size_t limit = aKeepTerminator && aBytes > 0 ? aBytes - 1 : aBytes;
  std::size_t len = bytes.size() < limit ? bytes.size() : limit;
  for (std::size_t i = 0; i < aBytes; ++i) p[i] = i < len ? bytes[i] : '\0';
}

std::vector<std::u16string> SplitLines(std::u16string_view aText) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == u'\r' || aText[i] == u'\n') {
      lines.emplace_back(aText.substr(start, i - start));
      // Takes CRLF as one break; otherwise the LF would add an empty line. "a\r\n\nb" gives "a",
      // "" and "b".
      if (aText[i] == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  // Only text after the last break is added here, so an empty input gives an empty list.
  if (start < aText.size()) lines.emplace_back(aText.substr(start));
  return lines;
}

}  // namespace vl
