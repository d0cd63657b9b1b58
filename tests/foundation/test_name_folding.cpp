// The two letter-case rules of the settings stores: registry names and INI names.

#include <gtest/gtest.h>

#include "foundation/NameFolding.h"
#include "foundation/TextCodec.h"

using namespace vl;

namespace {

bool SameRegistryName(std::u16string_view a, std::u16string_view b) { return RegFoldName(a) == RegFoldName(b); }

struct TFoldCase {
  const char16_t* A;
  const char16_t* B;
  bool Registry;  // the same registry name
  bool Ini;       // the same INI name
};

}  // namespace

TEST(NameFolding, WhichLettersEachRuleFolds) {
  const TFoldCase cases[] = {
      {u"LangCode", u"LANGCODE", true, true},
      {u"Äpfel", u"äPFEL", true, true},             // Latin-1
      {u"Журнал", u"жУРНАЛ", true, true},           // Russian
      {u"Ґанок Їжак Єва", u"ґанок їжак єва", true, true},  // Ukrainian
      {u"Ёлка", u"ёлка", true, true},
      {u"Σίγμα", u"σΊΓΜΑ", true, false},            // Greek: the registry only
      {u"ΣΑΣ", u"σας", true, false},                // final sigma too
      {u"Ādams", u"āDAMS", true, false},            // Latin Extended-A: the registry only
      {u"ÿ", u"Ÿ", true, false},
      {u"Straße", u"STRASSE", false, false},        // never one unit into several
      {u"a×b", u"a÷b", false, false},               // signs between the letters of Latin-1
      {u"key1", u"key2", false, false},
      {u"abc", u"abcd", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SameRegistryName(c.A, c.B), c.Registry) << Utf16ToUtf8(c.A) << " / " << Utf16ToUtf8(c.B);
    EXPECT_EQ(IniNamesEqual(c.A, c.B), c.Ini) << Utf16ToUtf8(c.A) << " / " << Utf16ToUtf8(c.B);
  }
}

TEST(NameFolding, RegistryFormIsUpperCaseAndOrdersListings) {
  EXPECT_EQ(RegFoldName(u"software\\Velstrand ж σ"), u"SOFTWARE\\VELSTRAND Ж Σ");
  // Units the rule does not know pass unchanged.
  for (char16_t c : {u'1', u'_', u'\\', char16_t(0x3000), char16_t(0xD800), char16_t(0xFFFF)})
    EXPECT_EQ(RegUpcase(c), c);
  for (char16_t c : {u'1', u'_', char16_t(0x3C3), char16_t(0xFFFF)}) EXPECT_EQ(IniFoldChar(c), c);
}
