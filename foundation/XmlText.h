#pragma once
// Text routines of the tree document (XmlObject.h): the errors it raises, entity encoding and
// decoding, case-insensitive names, and the small scanners and number and date conversions that
// its reader and typed parameters share.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vl {

// Any failure of the tree document: a binary stream that is not ours, a file that cannot be
// written, input past one of the reader's limits.
class EXmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A text that should hold a number does not (a malformed numeric entity, a hex parameter).
class EXmlConvertError : public EXmlError {
 public:
  using EXmlError::EXmlError;
};

// Case-insensitive name comparison (ASCII letters only).
bool SameXmlName(std::u16string_view aA, std::u16string_view aB);

// Entity encoding: a blank that is the first or last character becomes &nbsp;, the five special
// characters their named entities, characters from 127 up &#xHHHH; (at least four upper-case
// hex digits of the UTF-16 code unit).
std::u16string StringToXMLString(std::u16string_view aText);
// With aFlag False (the writer's form): first/last blank -> &nbsp;, characters 0..31 -> &#N;,
// the five special characters -> named entities, everything else as it is.
std::u16string StringToXMLStringEx(std::u16string_view aText, bool aFlag);
// Decodes &nbsp; &amp; &lt; &gt; &quot; &apos; &#xH..; and &#D..; in one left-to-right pass (what
// a replacement produces is not decoded again). A numeric entity whose digits do not form a
// number (or name a code point past U+10FFFF) raises EXmlConvertError; a numeric entity without
// its closing ";" and unknown named entities stay as they are. Code points above U+FFFF give a
// surrogate pair.
std::u16string XMLStringToString(std::u16string_view aText);
// Replaces every occurrence, repeating the search from the start until none is left (a
// replacement that contains the pattern is replaced once only, to keep the loop finite).
std::u16string ReplaceByPatternEx(std::u16string_view aText, std::u16string_view aPattern,
                                  std::u16string_view aReplacement);

// Scanners and conversions shared by the reader and the typed parameters.
namespace xmltext {

// Blanks and control characters (everything up to U+0020) separate the parts of a tag.
inline bool IsBlankOrControl(char16_t aChar) { return aChar <= u' '; }
// aText without blanks and control characters at both ends.
std::u16string_view TrimView(std::u16string_view aText);
char16_t LowerAscii(char16_t aChar);
// 0..15, or -1 for a character that is no hex digit.
int HexDigit(char16_t aChar);
// Decimal integer with optional leading blanks and sign; false on anything else or overflow.
bool TryParseDecimal(std::u16string_view aText, std::int64_t& aResult);
// Up to 16 hex digits and nothing else.
bool TryParseHex(std::u16string_view aText, std::int64_t& aResult);
std::u16string Ascii(std::string_view aText);
// "dd.mm.yyyy hh:nn:ss", the time left out at midnight; empty for a value that is no date.
std::u16string FormatDateTimeText(double aValue);
// "dd.mm.yyyy", optionally followed by " hh:nn" or " hh:nn:ss"; false when not a valid date.
bool TryParseDateTimeText(std::u16string_view aText, double& aResult);

}  // namespace xmltext

}  // namespace vl
