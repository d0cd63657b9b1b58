#pragma once
// Text conversions used by the file formats: UTF-8 <-> UTF-16, the single-byte "ANSI" code
// page (a setting, Windows-1251 by default; CP866 also known), and fixed-width text fields.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

enum class TCodePage { cp1251, cp866 };

// The code page used for "ANSI" text fields. Process-wide, thread-safe.
void SetAnsiCodePage(TCodePage aCodePage);
TCodePage AnsiCodePage();

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF. Text that fails it
// is read in the ANSI code page (files and names written by Windows programs).
bool IsValidUtf8(std::string_view aText);
// Whether every byte is below 0x80.
bool IsAscii(std::string_view aText);
// The longest start of aUtf8 of at most aBytes bytes that ends on a character boundary.
std::string CutUtf8(const std::string& aUtf8, std::size_t aBytes);
std::u16string Utf8ToUtf16(std::string_view aText);  // invalid sequences become U+FFFD
std::string Utf16ToUtf8(std::u16string_view aText);  // unpaired surrogates become U+FFFD

std::u16string DecodeSingleByte(std::string_view aBytes, TCodePage aCodePage);
std::string EncodeSingleByte(std::u16string_view aText, TCodePage aCodePage);  // unmapped -> '?'
std::u16string AnsiToUtf16(std::string_view aBytes);
std::string Utf16ToAnsi(std::u16string_view aText);

// Fixed-width fields: reading stops at the first NUL or the width; writing pads with NUL and
// truncates to the width (to width-1 when aKeepTerminator, so a NUL always ends the text).
std::u16string ReadUtf16Field(const void* aPtr, std::size_t aChars, bool aBigEndian);
void WriteUtf16Field(void* aPtr, std::size_t aChars, std::u16string_view aText, bool aBigEndian,
                     bool aKeepTerminator = true);
std::u16string ReadAnsiField(const void* aPtr, std::size_t aBytes);
void WriteAnsiField(void* aPtr, std::size_t aBytes, std::u16string_view aText, bool aKeepTerminator = true);

// Lines of a text as a string list takes them: split at CR, LF or CRLF; a final line break adds
// no empty line.
std::vector<std::u16string> SplitLines(std::u16string_view aText);

}  // namespace vl
