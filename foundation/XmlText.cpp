// The text routines of the tree document: entities, names, numbers and dates in text.

#include "foundation/XmlText.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/DateTimeUtil.h"
#include "foundation/TextCodec.h"

namespace vl {

namespace xmltext {

// Converts values to and from the text form: entities in attribute values, decimal and hex
// numbers, dates, and names compared without regard to ASCII case. StringToXMLStringEx and
// XMLStringToString are counterparts, so a change to the entities of one needs a matching change
// in the other. The number parsers return false and leave the result untouched on bad input, and
// XMLStringToString turns that into EXmlConvertError. No function here keeps state between calls.
std::u16string_view TrimView(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Depends on no locale: letters outside A to Z, such as Cyrillic capitals, come back unchanged.
char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Blanks are accepted in front but not behind, and a sign needs a digit after it: " -12" gives
// -12, while "12 " and "-" fail.
bool TryParseDecimal(std::u16string_view s, std::int64_t& aResult) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  if (i >= s.size()) return false;
  std::int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    // Tested before multiplying, so the next step cannot overflow whatever the digit is. The
    // largest value accepted is 9223372036854775799, which also keeps the negation below in range.
    if (v > (INT64_MAX - 9) / 10) return false;
    v = v * 10 + (s[i] - u'0');
  }
  aResult = neg ? -v : v;
  return true;
}

// Sixteen digits fill the 64 bits exactly. A top digit of 8 or more gives a negative result, so
// "FFFFFFFFFFFFFFFF" is -1, and callers that need a positive number must check the sign.
bool TryParseHex(std::u16string_view s, std::int64_t& aResult) {
  if (s.empty() || s.size() > 16) return false;
  std::uint64_t v = 0;
  for (char16_t c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  aResult = static_cast<std::int64_t>(v);
  return true;
}

// Widens each char without decoding it, so it suits ASCII alone, such as the formatted numbers
// passed to it here.
std::u16string Ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

std::u16string FormatDateTimeText(double aValue) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(aValue, p)) return {};
  char buf[40];
  // 2.0 gives "01.01.1900" and 2.5 gives "01.01.1900 12:00:00". Milliseconds count in this test
  // though they are not printed, so half a second past midnight still shows "00:00:00".
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MSec == 0)
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", p.Day, p.Month, p.Year);
  else
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute,
                  p.Second);
  return Ascii(buf);
}

bool TryParseDateTimeText(std::u16string_view aText, double& aResult) {
  const std::string s = Utf16ToUtf8(TrimView(aText));
  TDateTimeParts p{};
  int n = 0;
  int consumed = 0;
  // %n stores how many characters were used and does not count as a match, hence the 3. The widths
  // are upper limits, so "1.2.2024" is accepted as well.
  if (std::sscanf(s.c_str(), "%2d.%2d.%4d%n", &p.Day, &p.Month, &p.Year, &consumed) != 3) return false;
  std::string rest = s.substr(static_cast<std::size_t>(consumed));
  p.Hour = p.Minute = p.Second = p.MSec = 0;
  if (!rest.empty()) {
    int used = 0;
    n = std::sscanf(rest.c_str(), " %2d:%2d%n", &p.Hour, &p.Minute, &used);
    if (n != 2) return false;
    rest = rest.substr(static_cast<std::size_t>(used));
    // Seconds are optional, but whatever follows the minutes must be ":" and a number, with
    // nothing left after it. "10:30" and "10:30:15" pass, "10:30x" fails.
    if (!rest.empty()) {
      if (std::sscanf(rest.c_str(), ":%2d%n", &p.Second, &used) != 1) return false;
      rest = rest.substr(static_cast<std::size_t>(used));
    }
    if (!rest.empty()) return false;
  }
  return TryEncodeDateTime(p, aResult);
}


}  // namespace xmltext

using namespace xmltext;

bool SameXmlName(std::u16string_view aA, std::u16string_view aB) {
  // Besides being quick, this keeps the index into aB within range in the loop.
  if (aA.size() != aB.size()) return false;
  for (std::size_t i = 0; i < aA.size(); ++i)
    if (LowerAscii(aA[i]) != LowerAscii(aB[i])) return false;
  return true;
}

namespace {
const char16_t* NamedEntity(char16_t c) {
  switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\'': return u"&apos;";
    default: return nullptr;
  }
}
}  // namespace

std::u16string StringToXMLStringEx(std::u16string_view aText, bool aFlag) {
  std::u16string out;
  out.reserve(aText.size() + 8);
  const std::size_t n = aText.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = aText[i];
    // A blank at either end is written as an entity and inner blanks stay: " a b " becomes
    // "&nbsp;a b&nbsp;". XMLStringToString turns it back into an ordinary blank.
    if (c == u' ' && (i == 0 || i + 1 == n)) {
      out += u"&nbsp;";
    } else if (const char16_t* ent = NamedEntity(c)) {
      out += ent;
    } else if (aFlag) {
      // In this mode control characters below 32 pass through as they are. A character beyond
      // U+FFFF is written as two entities, U+1F600 as "&#xD83D;&#xDE00;", and the reader appends
      // both units, which restores the pair.
      if (c < 127) {
        out += c;
      } else {
        char buf[16];
        std::snprintf(buf, sizeof buf, "&#x%04X;", static_cast<unsigned>(c));
        out += Ascii(buf);
      }
    } else if (c < 32) {
      out += Ascii("&#" + std::to_string(static_cast<unsigned>(c)) + ";");
    } else {
      out += c;
    }
  }
  return out;
}

std::u16string StringToXMLString(std::u16string_view aText) { return StringToXMLStringEx(aText, true); }

std::u16string XMLStringToString(std::u16string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  const std::size_t n = aText.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = aText[i];
    if (c != u'&') {
      out += c;
      ++i;
      continue;
    }
    // The entity body runs to the next ";"; a body with a blank or another "&" in it is no entity.
    std::size_t semi = i + 1;
    while (semi < n && aText[semi] != u';' && aText[semi] != u'&' && !IsBlankOrControl(aText[semi])) ++semi;
    // Just the "&" is copied and the scan resumes behind it, so an entity right after it is still
    // found: "&&lt;" gives "&<".
    if (semi >= n || aText[semi] != u';') {
      out += c;
      ++i;
      continue;
    }
    const std::u16string_view body = aText.substr(i + 1, semi - i - 1);
    char16_t single = 0;
    if (body == u"nbsp") single = u' ';
    else if (body == u"amp") single = u'&';
    else if (body == u"lt") single = u'<';
    else if (body == u"gt") single = u'>';
    else if (body == u"quot") single = u'"';
    else if (body == u"apos") single = u'\'';
    // Zero can mean "no named entity" because none of the names stands for character 0. The names
    // match in exact case, so "&AMP;" stays as written.
    if (single != 0) {
      out += single;
    } else if (!body.empty() && body[0] == u'#') {
      std::int64_t code = 0;
      bool ok;
      if (body.size() > 1 && (body[1] == u'x' || body[1] == u'X'))
        ok = TryParseHex(body.substr(2), code);
      else
        ok = body.size() > 1 && body[1] != u'-' && body[1] != u'+' && body[1] != u' ' &&
             TryParseDecimal(body.substr(1), code);
      if (!ok || code < 0 || code > 0x10FFFF)
        throw EXmlConvertError("'" + Utf16ToUtf8(body.substr(1)) + "' is not a valid character number");
      if (code > 0xFFFF) {
        // Splits the code into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits give
        // 0xD83D and lower ten bits 0xDE00.
        const auto v = static_cast<std::uint32_t>(code - 0x10000);
        out += static_cast<char16_t>(0xD800 + (v >> 10));
        out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
      } else {
        out += static_cast<char16_t>(code);
      }
    } else {
      out += c;  // unknown entity: kept as written
      ++i;
      continue;
    }
    i = semi + 1;
  }
  return out;
}

std::u16string ReplaceByPatternEx(std::u16string_view aText, std::u16string_view aPattern,
                                  std::u16string_view aReplacement) {
  std::u16string s(aText);
  // An empty pattern is found at every position, so the loops below would never end.
  if (aPattern.empty()) return s;
  if (aReplacement.find(aPattern) != std::u16string_view::npos) {
    // Repeating would never end; one pass replaces every occurrence there is.
    std::u16string out;
    std::size_t pos = 0, hit;
    while ((hit = s.find(aPattern, pos)) != std::u16string::npos) {
      out.append(s, pos, hit - pos);
      out += aReplacement;
      // Continues behind the match in the source, so inserted text is not searched again: "a" to
      // "aa" turns "aba" into "aabaa".
      pos = hit + aPattern.size();
    }
    out.append(s, pos, std::u16string::npos);
    return out;
  }
  // Searches from the start after each replacement, so matches formed by an earlier one go too:
  // removing "ab" from "aabb" leaves nothing.
  std::size_t hit;
  while ((hit = s.find(aPattern)) != std::u16string::npos) s.replace(hit, aPattern.size(), aReplacement);
  return s;
}

}  // namespace vl
