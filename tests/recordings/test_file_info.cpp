// The 16,512-byte header record: layout at its offsets, round trip, text caps and the flip bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"

using namespace vl;
namespace O = FileInfoOffset;

namespace {

// Builds the record that the offset, round-trip and getter tests share. Those tests repeat its
// values as literals, so a value changed here must also be changed in FieldsAtTheirOffsets and
// GettersReadTheRecord.
TFileInfoRec SampleRecord() {
  TFileInfoRec r;
  r.rVersion = 3;
  r.rEcgMeasFreq = 250;
  r.rEcgChannelCount = 12;
  r.rOneMillivoltValue = 409.6f;
  r.rEcgLeadSystem = 1;
  r.rEcgLength = 21600000;
  r.rStartRecordTime = 46000.5;
  TextToStringByteArray(r.rRecorderModel, u"VL-12");
  TextToStringByteArray(r.rRecorderSerialNo, u"SN0001");
  // Cyrillic letters have a nonzero high byte in UTF-16, so a codec that kept just the low byte of
  // a code unit would fail on this name while the ASCII texts still passed.
  TextToStringByteArray(r.rName, u"Іваненко Олена");
  r.rBirthDate = 30000.0;
  r.rGender = 1;
  r.rHeight = 170;
  r.rWeight = 65;
  TextToStringByteArray(r.rNote, u"note");
  TextToStringByteArray(r.rIdCode, u"id");
  TextToStringByteArray(r.rAddress, u"addr");
  TextToStringByteArray(r.rPhone, u"+380");
  TextToStringByteArray(r.rDoctor, u"doc");
  TextToStringByteArray(r.rOrganization, u"org");
  TextToStringByteArray(r.rOrganizationAddress, u"orgaddr");
  TextToStringByteArray(r.rOrganizationPhone, u"orgphone");
  TextToStringByteArray(r.rExtra, u"extra");
  // All eight bytes differ, so a wrong byte order or a read that is off by a byte changes the
  // value.
  r.rRecordId = 0x0123456789ABCDEFull;
  r.rCableCode = 22;
  r.rStopStatus = 2;
  r.rSpecifiedDuration = 86400;
  TextToStringByteArray(r.rRecordComment, u"comment");
  TextToStringByteArray(r.rEmail, u"p@example.org");
  TextToStringByteArray(r.rOrganizationEmail, u"o@example.org");
  r.rRecordPriority = 5;
  TextToStringByteArray(r.rSenderAddress, u"sender@example.org");
  r.rLocation = {12.5f, 50.45, 30.52};
  r.rStartCode = 7;
  r.rFlip.fill(1);
  // A negative 64-bit value shows that the sign survives the way to bytes and back.
  r.rRecorderFwVersionCode = -0x0102030405060708ll;
  return r;
}

}  // namespace

TEST(FileInfoRec, FieldsAtTheirOffsets) {
  const TFileInfoRec r = SampleRecord();
  const auto b = r.ToBytes();
  // This is an assertion that ends the test, because the reads below index the bytes directly up
  // to 16511 and must not run past a shorter result.
  ASSERT_EQ(b.size(), 16512u);
  EXPECT_EQ(GetLE<std::int32_t>(&b[0]), 3);
  EXPECT_EQ(GetLE<std::int32_t>(&b[4]), 250);
  EXPECT_EQ(GetLE<std::int32_t>(&b[8]), 12);
  // Exact comparison is right here: 409.6 has no exact binary form, but the same float constant is
  // stored and read back bit for bit.
  EXPECT_EQ(GetFloatLE(&b[12]), 409.6f);
  EXPECT_EQ(GetLE<std::int32_t>(&b[16]), 1);
  EXPECT_EQ(GetLE<std::int32_t>(&b[20]), 21600000);
  EXPECT_EQ(GetDoubleLE(&b[24]), 46000.5);
  // Each text field takes 512 code units, or 1024 bytes, so the three fields start at 32, 1056 and
  // 2080 and the next value follows at 3104.
  EXPECT_EQ(ReadUtf16Field(&b[32], 512, false), u"VL-12");
  EXPECT_EQ(ReadUtf16Field(&b[1056], 512, false), u"SN0001");
  EXPECT_EQ(ReadUtf16Field(&b[2080], 512, false), u"Іваненко Олена");
  EXPECT_EQ(GetDoubleLE(&b[3104]), 30000.0);
  EXPECT_EQ(GetLE<std::int32_t>(&b[3112]), 1);
  EXPECT_EQ(GetLE<std::int32_t>(&b[3116]), 170);
  EXPECT_EQ(GetLE<std::int32_t>(&b[3120]), 65);
  // The fields from 3124 to 11316 lie 1024 bytes apart. The last of them ends at 12340, where 20
  // bytes of numbers come before the text at 12360; the 4-byte priority at 15432 likewise
  // separates the texts at 14408 and 15436.
  const std::pair<std::size_t, std::u16string> texts[] = {
      {3124, u"note"},     {4148, u"id"},       {5172, u"addr"},         {6196, u"+380"},
      {7220, u"doc"},      {8244, u"org"},      {9268, u"orgaddr"},      {10292, u"orgphone"},
      {11316, u"extra"},   {12360, u"comment"}, {13384, u"p@example.org"}, {14408, u"o@example.org"},
      {15436, u"sender@example.org"}};
  for (const auto& [offset, text] : texts) EXPECT_EQ(ReadUtf16Field(&b[offset], 512, false), text) << offset;
  // 12340 is not a multiple of 8, so the layout follows fixed offsets and not the natural
  // alignment of a 64-bit value.
  EXPECT_EQ(GetLE<std::uint64_t>(&b[12340]), 0x0123456789ABCDEFull);
  EXPECT_EQ(GetLE<std::int32_t>(&b[12348]), 22);
  EXPECT_EQ(GetLE<std::int32_t>(&b[12352]), 2);
  EXPECT_EQ(GetLE<std::int32_t>(&b[12356]), 86400);
  EXPECT_EQ(GetLE<std::int32_t>(&b[15432]), 5);
  EXPECT_EQ(GetFloatLE(&b[16460]), 12.5f);
  // The float takes 4 bytes, but the first double sits 8 bytes after the start of the location.
  // The 4 bytes between them must be written as zero, or equal records could give different bytes.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[16464 + i], 0) << "location padding";
  EXPECT_EQ(GetDoubleLE(&b[16468]), 50.45);
  EXPECT_EQ(GetDoubleLE(&b[16476]), 30.52);
  EXPECT_EQ(GetLE<std::int32_t>(&b[16484]), 7);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[16488 + i], 1);
  EXPECT_EQ(GetLE<std::int64_t>(&b[16504]), -0x0102030405060708ll);
}

// Comparing whole byte arrays also catches a nonzero field that reading or writing leaves out,
// without naming each field.
TEST(FileInfoRec, BytesRoundTripExactly) {
  const TFileInfoRec r = SampleRecord();
  auto b = r.ToBytes();
  // Bytes after a text's NUL survive a read and write (the record is passed on unchanged).
  b[O::rNote + 100] = 0x5A;
  const TFileInfoRec back = TFileInfoRec::FromBytes(b.data());
  EXPECT_EQ(back.ToBytes(), b);
  // The text takes bytes 0 to 7 and its NUL bytes 8 and 9, so the byte planted at 100 stays in the
  // raw field but is no part of the text.
  EXPECT_EQ(StringByteArrayToText(back.rNote), u"note");
}

TEST(FileInfo, GettersReadTheRecord) {
  const TFileInfo info(SampleRecord());
  EXPECT_EQ(info.Version(), 3);
  EXPECT_EQ(info.EcgMeasFreq(), 250);
  EXPECT_EQ(info.EcgChannelCount(), 12);
  EXPECT_FLOAT_EQ(info.OneMillivoltValue(), 409.6f);
  EXPECT_EQ(info.EcgLeadSystem(), 1);
  EXPECT_EQ(info.EcgLength(), 21600000);
  EXPECT_EQ(info.StartRecordTime(), 46000.5);
  EXPECT_EQ(info.RecorderModel(), u"VL-12");
  EXPECT_EQ(info.RecorderSerialNo(), u"SN0001");
  EXPECT_EQ(info.Name(), u"Іваненко Олена");
  EXPECT_EQ(info.BirthDate(), 30000.0);
  EXPECT_EQ(info.Gender(), 1);
  EXPECT_EQ(info.Height(), 170);
  EXPECT_EQ(info.Weight(), 65);
  EXPECT_EQ(info.Note(), u"note");
  EXPECT_EQ(info.IdCode(), u"id");
  EXPECT_EQ(info.Address(), u"addr");
  EXPECT_EQ(info.Phone(), u"+380");
  EXPECT_EQ(info.Email(), u"p@example.org");
  EXPECT_EQ(info.Doctor(), u"doc");
  EXPECT_EQ(info.Organization(), u"org");
  EXPECT_EQ(info.OrganizationAddress(), u"orgaddr");
  EXPECT_EQ(info.OrganizationPhone(), u"orgphone");
  EXPECT_EQ(info.OrganizationEmail(), u"o@example.org");
  EXPECT_EQ(info.Extra(), u"extra");
  EXPECT_EQ(info.RecordId(), 0x0123456789ABCDEFull);
  EXPECT_EQ(info.CableCode(), 22);
  EXPECT_EQ(info.StopStatus(), 2);
  EXPECT_EQ(info.SpecifiedDuration(), 86400);
  EXPECT_EQ(info.SenderAddress(), u"sender@example.org");
  EXPECT_EQ(info.RecordComment(), u"comment");
  EXPECT_EQ(info.RecordPriority(), 5);
  // The extra parentheses keep the commas of the braced value from being taken as separators of
  // macro arguments.
  EXPECT_EQ(info.Location(), (TLocation{12.5f, 50.45, 30.52}));
  EXPECT_EQ(info.StartCode(), 7);
  EXPECT_TRUE(info.Flip());
  EXPECT_EQ(info.RecorderFwVersionCode(), -0x0102030405060708ll);
}

// A setter keeps one of the 512 code units for the closing NUL, so at most 511 are stored. The
// table steps over that limit: 510 and 511 pass whole, while 512, 600 and 5000 are all cut to 511.
TEST(FileInfo, TextCapsTable) {
  struct Case {
    std::size_t length;
    std::size_t stored;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {510, 510}, {511, 511}, {512, 511}, {600, 511}, {5000, 511}};
  for (const auto& c : cases) {
    std::u16string text;
    // Cycling through the alphabet makes a dropped or shifted code unit visible, which a run of
    // one letter would hide.
    for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char16_t>(u'a' + i % 26));
    TFileInfo info;
    info.SetRecordComment(text);
    EXPECT_EQ(info.RecordComment(), text.substr(0, c.stored)) << c.length;
    // The check goes through the serialized bytes, since the getter stops at the NUL and would not
    // show leftovers. With 511 units stored, just bytes 1022 and 1023 remain to be zero.
    const auto b = info.FileInfoRec().ToBytes();
    // A NUL follows the text and the rest of the field is cleared.
    for (std::size_t i = 2 * c.stored; i < 1024; ++i)
      ASSERT_EQ(b[O::rRecordComment + i], 0) << c.length << " byte " << i;
  }
}

TEST(FileInfo, RecordCommentClearsTheOldText) {
  TFileInfo info;
  info.SetRecordComment(std::u16string(600, u'x'));
  info.SetRecordComment(u"short");
  EXPECT_EQ(info.RecordComment(), u"short");
  const auto& field = info.FileInfoRec().rRecordComment;
  // The new text has 5 code units, so everything from byte 10 on must be zero, including what the
  // 511 stored x characters left there.
  for (std::size_t i = 10; i < field.size(); ++i) ASSERT_EQ(field[i], 0) << i;
}

// The text has 512 code units. A plain cut at 511 would keep the first half of the pair alone, so
// the setter has to drop one more unit and store 510.
TEST(FileInfo, CutNeverSplitsASurrogatePair) {
  std::u16string text(510, u'a');
  text += u"\U0001F493";  // a pair at code units 510 and 511
  TFileInfo info;
  info.SetRecordComment(text);
  EXPECT_EQ(info.RecordComment(), std::u16string(510, u'a'));
}

TEST(FileInfo, FieldWithoutNulReadsAllCodeUnits) {
  TFileInfoRec r;
  // The field is filled directly because the setter would reserve a unit for the NUL. Reading must
  // therefore stop at the field size.
  for (std::size_t i = 0; i < 512; ++i) PutLE<std::uint16_t>(&r.rExtra[2 * i], static_cast<std::uint16_t>(u'A' + i % 26));
  // The next field starts right after and holds no NUL either; it must not leak into the text.
  r.rRecordId = 0x0044004300420041ull;
  const TFileInfo info(r);
  ASSERT_EQ(info.Extra().size(), 512u);
  EXPECT_EQ(info.Extra()[511], static_cast<char16_t>(u'A' + 511 % 26));
}

// The first byte alone decides: any nonzero value there means true, and fifteen ones after a zero
// first byte still mean false.
TEST(FileInfo, FlipBytesTable) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    bool flip;
  };
  const Case cases[] = {
      {{}, false},
      {{1}, true},
      {{0xFF}, true},
      {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
  };
  for (const auto& c : cases) {
    TFileInfoRec r;
    r.rFlip = c.bytes;
    EXPECT_EQ(TFileInfo(r).Flip(), c.flip);
  }
  TFileInfo info;
  info.SetFlip(true);
  // Setting writes all 16 bytes, although reading looks at the first one, and clearing must reset
  // all 16 as well.
  EXPECT_EQ(info.FileInfoRec().rFlip, (TByte16Array{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  info.SetFlip(false);
  EXPECT_EQ(info.FileInfoRec().rFlip, TByte16Array{});
}
