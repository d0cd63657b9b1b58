/*
 * Checks text conversion between UTF-16, UTF-8 and single-byte code pages, then fixed-size text
 * fields and byte-order access, mostly by writing a value, inspecting raw bytes and reading it
 * back.
 */
#include <gtest/gtest.h>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

using namespace vl;

TEST(TextCodec, Utf8RoundTripIncludingSurrogatesAndCyrillic) {
  // The last escape is U+1F493, which needs a surrogate pair in UTF-16.
  const std::string utf8 = "Иванов Ї \xF0\x9F\x92\x93 ok";
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  EXPECT_EQ(utf16[0], u'И');
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
}

TEST(TextCodec, MalformedInputBecomesReplacementCharacter) {
  struct Case { std::string in; std::u16string out; };
  // The count of U+FFFD matters: C0 80 and ED A0 80 each give one, but the cut-off E2 82 gives
  // two.
  const Case cases[] = {
      {"\xC0\x80", u"\uFFFD"},             // overlong NUL
      {"a\xE2\x82", u"a\uFFFD\uFFFD"},     // truncated sequence
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
      {"\xFF", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << c.in;
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(TextCodec, Cp1251AndCp866Tables) {
  EXPECT_EQ(EncodeSingleByte(u"Ая№", TCodePage::cp1251), std::string("\xC0\xFF\xB9"));
  EXPECT_EQ(DecodeSingleByte("\xC0\xFF\xB9", TCodePage::cp1251), u"Ая№");
  EXPECT_EQ(EncodeSingleByte(u"Ая", TCodePage::cp866), std::string("\x80\xEF"));
  EXPECT_EQ(EncodeSingleByte(u"\u4E2D", TCodePage::cp1251), "?");
}

TEST(TextCodec, FixedFieldsTruncateAndPad) {
  unsigned char buf[8];
  // Nonzero fill, so the zeros checked below must have been written.
  std::fill(std::begin(buf), std::end(buf), 0xAA);
  // The size counts UTF-16 units, not bytes: 4 units fill buf, and the terminator leaves room for
  // "ABC".
  WriteUtf16Field(buf, 4, u"ABCDE", /*big endian*/ true);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 'A');
  EXPECT_EQ(buf[6], 0);
  EXPECT_EQ(buf[7], 0);  // the terminator is kept
  EXPECT_EQ(ReadUtf16Field(buf, 4, true), u"ABC");
  WriteUtf16Field(buf, 4, u"ABCDE", false, /*keep terminator*/ false);
  EXPECT_EQ(ReadUtf16Field(buf, 4, false), u"ABCD");

  char ansi[4];
  WriteAnsiField(ansi, sizeof ansi, u"Жук!");
  EXPECT_EQ(ReadAnsiField(ansi, sizeof ansi), u"Жук");
}

TEST(ByteOrder, FieldsAtOffsets) {
  unsigned char b[8] = {};
  PutLE<std::int32_t>(b, -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[3], 0xFF);
  EXPECT_EQ(GetLE<std::int32_t>(b), -2);
  PutBE<std::uint16_t>(b + 4, 0x1234);
  EXPECT_EQ(b[4], 0x12);
  EXPECT_EQ(GetBE<std::int16_t>(b + 4), 0x1234);
  // 45000.5 is exact in binary, so strict equality holds.
  PutDoubleLE(b, 45000.5);
  EXPECT_EQ(GetDoubleLE(b), 45000.5);
}
