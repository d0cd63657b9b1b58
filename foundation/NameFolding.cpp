/*
 * Folds letter case for two kinds of names, one UTF-16 unit at a time and without regard to the
 * locale. The registry rule goes to upper case and yields a folded name that can be stored; the
 * INI rule goes to lower case and is applied while two names are compared. The two cover different
 * letters, so their results must not be mixed.
 */
#include "foundation/NameFolding.h"

namespace vl {

// ---- registry rule ---------------------------------------------------------------------------

char16_t RegUpcase(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  if (c == 0xFF) return 0x178;
  // Elsewhere in this block the upper case is even, so 0x101 becomes 0x100; in the two runs it is
  // odd, so 0x13A becomes 0x139.
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: upper case first, except in the two runs where it is second.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? char16_t(c - 1) : c;
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? char16_t(c - 1) : c;
  }
  // Final sigma 0x3C2 and plain sigma 0x3C3 both become 0x3A3.
  if (c >= 0x3B1 && c <= 0x3CB) return c == 0x3C2 ? char16_t(0x3A3) : char16_t(c - 32);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return char16_t(c - 37);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return char16_t(c - 63);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 32);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 80);
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
    return (c % 2 == 1) ? char16_t(c - 1) : c;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 0) ? char16_t(c - 1) : c;
  if (c == 0x4CF) return 0x4C0;
  return c;
}

std::u16string RegFoldName(std::u16string_view aName) {
  std::u16string out(aName);
  for (auto& c : out) c = RegUpcase(c);
  return out;
}

// ---- INI rule --------------------------------------------------------------------------------

char16_t IniFoldChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c < 0x80) return c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);  // Latin-1
  if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);              // А..Я
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);              // Ѐ..Џ
  // Upper case is even here: 0x490 becomes 0x491.
  if (c >= 0x490 && c <= 0x4BF && (c % 2) == 0) return static_cast<char16_t>(c + 1); // Ґ and kin
  return c;
}

bool IniNamesEqual(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so names of different length can't match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (IniFoldChar(a[i]) != IniFoldChar(b[i])) return false;
  return true;
}

}  // namespace vl
