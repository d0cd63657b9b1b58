// Tagged container: golden bytes of the file header, index and every tag at its offsets, data
// blocks, cues and the conclusion, the load/store round trip and the corrupt-input errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"
#include "recordings/Errors.h"
#include "recordings/formats/Container.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Pins the container's byte layout by writing tags, blocks and whole files to memory streams and
// comparing slices at literal offsets, then reads them back, both intact and damaged. The file
// header takes bytes 0 to 14, the index starts at 15 and the header tags follow it; data blocks of
// 10240 bytes come next, and the cue index and conclusion are appended behind them. Tags start
// with a 7-byte header of magic, id, version and a size that counts the header itself. A changed
// offset or size here means that files already stored no longer read the same way.
Bytes Slice(const Bytes& b, std::size_t aFrom, std::size_t aCount) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(aFrom), b.begin() + static_cast<std::ptrdiff_t>(aFrom + aCount));
}

// Lowest byte first: 86400 is 0x15180 and becomes 80 51 01 00.
Bytes Le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes Le64(std::uint64_t v) {
  Bytes b(8);
  PutLE<std::uint64_t>(b.data(), v);
  return b;
}

// The tags in the order the record file builds them.
void BuildRecordFileTags(TContainer& c) {
  // The order of this list decides where Store puts the header tags, so reordering it moves the
  // offsets the tests expect. A failed assertion leaves only this helper; the calling test goes
  // on.
  for (std::uint8_t id : {cTagEcgInfo, cTagRecorderInfo, cTagExtendedInfo, cTagPatientInfo, cTagDataPresence,
                          cTagClusters, cTagCueingData, cTagAdditionalInfo})
    ASSERT_NE(c.BuildTEG(id), nullptr) << int(id);
}

// The result includes the 7-byte tag header, so a field at payload offset p is found at 7 + p.
Bytes Written(TTag& aTag) {
  TMemoryStream m;
  aTag.WriteExternal(m);
  return m.Bytes();
}

// The offsets are running sums: the index ends at 15 + 80 = 95, then 95 + 122 = 217, 217 + 179 =
// 396 and so on up to the cluster tag at 4958. That tag declares 7 bytes but occupies 11, which
// makes the file 4969 long.
TEST(ContainerGolden, FileHeaderAndIndexOfANewContainer) {
  TContainer c;
  BuildRecordFileTags(c);
  TMemoryStream m;
  c.Store(m);
  const Bytes& b = m.Bytes();
  const Bytes header = {'K', 'V', 'F', 'C', 15, 1, 0, 15, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Slice(b, 0, 15), header);
  // Index: magic 38, id 2, version 1, size 80, count 8, entries in ascending id order.
  EXPECT_EQ(Slice(b, 15, 8), (Bytes{38, 2, 1, 80, 0, 0, 0, 8}));
  // Header tags from 95 in list order (ECG 122, recorder 179, extended 885, patient 3660,
  // presence 17), the cluster tag (7, its payload not counted) last; cue index and conclusion not written yet (0).
  const std::vector<std::pair<std::uint8_t, std::int64_t>> expect = {
      {4, 4941}, {5, 95}, {6, 217}, {7, 396}, {8, 1281}, {32, 4958}, {37, 0}, {48, 0}};
  for (std::size_t i = 0; i < expect.size(); ++i) {
    SCOPED_TRACE(i);
    // Entries start at 15 + 7 + 1 = 23, behind the index's tag header and its count byte. Each
    // takes 9 bytes, one for the id and eight for the offset.
    EXPECT_EQ(b[23 + 9 * i], expect[i].first);
    EXPECT_EQ(GetLE<std::int64_t>(&b[24 + 9 * i]), expect[i].second);
  }
  EXPECT_EQ(b.size(), 4969u);
  EXPECT_EQ(m.Position(), 4969) << "Store leaves the stream behind the header tags";
  for (const auto& [off, id, size] : std::vector<std::tuple<std::size_t, int, std::uint32_t>>{
           {95, 5, 122}, {217, 6, 179}, {396, 7, 885}, {1281, 8, 3660}, {4941, 4, 17}, {4958, 32, 7}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Slice(b, off, 7), (Bytes{38, std::uint8_t(id), 1, std::uint8_t(size), std::uint8_t(size >> 8), 0, 0}));
  }
}

TEST(ContainerGolden, StoreTwiceGivesIdenticalBytes) {
  TContainer c;
  BuildRecordFileTags(c);
  c.BuildTEG<TPatientInfo>()->SetName(u"Іван Петренко");
  c.BuildTEG<TAdditionalInfo>()->SetConclusion(u"Sinus rhythm");
  TMemoryStream m;
  c.StoreAdditional(m);
  const Bytes first = m.Bytes();
  // Both streams stand at their end when Store is called, so it has to go back to the start by
  // itself. It must also keep the index entries of the tags appended earlier.
  c.Store(m);
  EXPECT_EQ(m.Bytes(), first);
  TMemoryStream fresh;
  fresh.WriteBuffer(first.data(), static_cast<std::int64_t>(first.size()));
  c.Store(fresh);
  EXPECT_EQ(fresh.Bytes(), first);
}

// Each record tag's fields at their payload offsets (payload starts at byte 7).
TEST(ContainerGolden, RecordTagFieldsAtTheirOffsets) {
  TEcgInfo ecg;
  ecg.SetSampleRate(250);
  ecg.SetChannelCount(8);
  ecg.SetEncodingMethod(0);
  // 2000000 is 0x1E8480 and 10000 is 0x2710, stored as 80 84 1E 00 and 10 27 00 00 at payload
  // offsets 4 and 8.
  ecg.SetUnitsPermVNumerator(2000000);
  ecg.SetUnitsPermVDenominator(10000);
  // Amplifications are 4-byte floats from payload offset 12, so channel 1 sits at 16.
  ecg.SetChannelAmplification(1, 1.0f);
  // Codes take one byte each behind the twenty amplifications: 12 + 20 * 4 + 19 = 111. Index 19 is
  // therefore the last one, and 20 must throw before it writes over the lead system.
  ecg.SetChannelCodes(19, 0xAB);
  ecg.SetLeadSystem(2);
  ecg.SetReconstructionMethod(1);
  ecg.SetCableCode(22);
  EXPECT_THROW(ecg.SetChannelCodes(20, 1), std::out_of_range);
  const Bytes e = Written(ecg);
  ASSERT_EQ(e.size(), 122u);
  EXPECT_EQ(Slice(e, 7, 12), (Bytes{250, 0, 8, 0, 0x80, 0x84, 0x1E, 0, 0x10, 0x27, 0, 0}));
  EXPECT_EQ(Slice(e, 7 + 16, 4), (Bytes{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(e[7 + 111], 0xAB);
  EXPECT_EQ(Slice(e, 7 + 112, 3), (Bytes{2, 1, 22}));

  TRecorderInfo rec;
  rec.SetModel(u"VL-3");
  rec.SetSerialNo(u"Ж12");
  rec.SetFirmwareVersion(0x0102030405060708);
  const Bytes r = Written(rec);
  ASSERT_EQ(r.size(), 179u);
  EXPECT_EQ(Slice(r, 7, 5), (Bytes{'V', 'L', '-', '3', 0}));
  EXPECT_EQ(Slice(r, 7 + 82, 4), (Bytes{0xC6, '1', '2', 0}));  // CP1251 by default
  EXPECT_EQ(Slice(r, 7 + 164, 8), Le64(0x0102030405060708));

  TExtendedInfo ext;
  ext.SetStartDateTime(EncodeDate(2024, 3, 9) + EncodeTime(14, 5, 7, 250));
  ext.SetComment(u"Hi");
  ext.SetRecordId(0x1122334455667788ULL);
  ext.SetStopStatus(3);
  ext.SetSpecifiedDuration(86400);
  ext.SetRecordPriority(2);
  ext.SetSenderAddress(u"a@b");
  ext.SetLocation(TLocation{1.5f, 50.45, 30.52});
  ext.SetStartCode(9);
  ext.SetFlip(true);
  const Bytes x = Written(ext);
  ASSERT_EQ(x.size(), 885u);
  // Day, month, year, hour, minute and second, then the milliseconds as two bytes; 2024 is 0x07E8.
  EXPECT_EQ(Slice(x, 7, 9), (Bytes{9, 3, 0xE8, 0x07, 14, 5, 7, 250, 0}));
  // Text here is UTF-16 with the high byte first, unlike the numbers around it, which are stored
  // low byte first.
  EXPECT_EQ(Slice(x, 7 + 9, 6), (Bytes{0, 'H', 0, 'i', 0, 0}));
  EXPECT_EQ(Slice(x, 7 + 521, 8), Le64(0x1122334455667788ULL));
  EXPECT_EQ(x[7 + 529], 3);
  EXPECT_EQ(Slice(x, 7 + 530, 4), Le32(86400));
  EXPECT_EQ(x[7 + 534], 2);
  EXPECT_EQ(Slice(x, 7 + 535, 6), (Bytes{0, 'a', 0, '@', 0, 'b'}));
  EXPECT_EQ(GetFloatLE(&x[7 + 855]), 1.5f);
  EXPECT_EQ(GetDoubleLE(&x[7 + 859]), 50.45);
  EXPECT_EQ(GetDoubleLE(&x[7 + 867]), 30.52);
  EXPECT_EQ(x[7 + 875], 9);
  // A true flag is stored as two FF bytes, not as 1.
  EXPECT_EQ(Slice(x, 7 + 876, 2), (Bytes{0xFF, 0xFF}));

  TPatientInfo pat;
  pat.SetName(u"Ян");
  pat.SetBirthDate(EncodeDate(1980, 12, 31));
  pat.SetGender(true);
  pat.SetHeight(180);
  pat.SetWeight(75);
  pat.SetOrganizationEmail(u"o@x");
  pat.SetDoctor(u"D");
  const Bytes p = Written(pat);
  ASSERT_EQ(p.size(), 3660u);
  EXPECT_EQ(Slice(p, 7, 6), (Bytes{0x04, 0x2F, 0x04, 0x3D, 0, 0}));
  // Day, month and year (1980 is 0x07BC), then the gender byte, then height and weight as two
  // bytes each.
  EXPECT_EQ(Slice(p, 7 + 320, 9), (Bytes{31, 12, 0xBC, 0x07, 0, 180, 0, 75, 0}));
  EXPECT_EQ(Slice(p, 7 + 1833, 2), (Bytes{0, 'D'}));
  EXPECT_EQ(Slice(p, 7 + 3333, 6), (Bytes{0, 'o', 0, '@', 0, 'x'}));
  // The stored byte is the inverse of the flag: true is written as 0 and false as 1.
  pat.SetGender(false);
  EXPECT_EQ(Written(pat)[7 + 324], 1);

  TDataPresence pres;
  pres.SetECGPresence(true);
  pres.SetPresence(TDataPresence::Button, true);
  // One byte per signal kind, with ECG first and the button last of the ten.
  EXPECT_EQ(Written(pres), (Bytes{38, 4, 1, 17, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(ContainerGolden, EmptyDataBlock) {
  TMultiDataBlockHeader block;
  block.SetRecId(0x1234);
  TMemoryStream m;
  block.WriteExternal(m);
  const Bytes& b = m.Bytes();
  ASSERT_EQ(b.size(), 10240u);
  EXPECT_EQ(Slice(b, 0, 9), (Bytes{38, 33, 1, 0x00, 0x28, 0, 0, 0x34, 0x12}));
  // The zeros are more than padding: a zero where an item id is expected ends the list of items.
  EXPECT_EQ(Slice(b, 9, 10231), Bytes(10231, 0));
  EXPECT_TRUE(block.GetCueList().empty());
}

TEST(ContainerGolden, DataItemsAndTheirCuePoints) {
  TMultiDataBlockHeader block;
  const std::uint8_t beat[6] = {0, 0, 0, 0, 60, 0};
  const std::uint8_t ecg[4] = {1, 2, 3, 4};
  block.AddData(41, 1000, 1, beat, 6);
  block.AddData(32, 0x01020304, 2, ecg, 4);
  // The room left already allows for the next item's 7-byte header. Of 10240 bytes, 9 go to the
  // block header and record id, 13 and 11 to the two items, and 7 are held back.
  EXPECT_EQ(block.GetAvailable(), 10240 - 7 - 13 - 11 - 9);
  TMemoryStream m;
  m.WriteZeros(10240);  // the block at its place in a file
  block.WriteExternal(m);
  const Bytes& b = m.Bytes();
  // An item is its id, a 4-byte time, a 2-byte data size and then the data, so 6 data bytes take
  // 13. The time length is not stored in the block.
  EXPECT_EQ(Slice(b, 10240 + 9, 13), (Bytes{41, 0xE8, 3, 0, 0, 6, 0, 0, 0, 0, 0, 60, 0}));
  EXPECT_EQ(Slice(b, 10240 + 22, 11), (Bytes{32, 4, 3, 2, 1, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(b[10240 + 33], 0);
  ASSERT_EQ(block.GetCueList().size(), 2u);
  // Cue positions are absolute in the file and point at the item's header: 10240 + 9 = 10249, and
  // the second item follows at 10249 + 13 = 10262.
  EXPECT_EQ(block.GetCueList()[0], (TCuePoint{41, 1000, 1, 10249, 6}));
  EXPECT_EQ(block.GetCueList()[1], (TCuePoint{32, 0x01020304, 2, 10262, 4}));
  // The queue stays for the caller; Clear empties both.
  EXPECT_EQ(block.DataQueue().size(), 2u);
  block.Clear();
  EXPECT_TRUE(block.DataQueue().empty());
  EXPECT_TRUE(block.GetCueList().empty());
  // An item that would spill into the next block is refused.
  std::vector<std::uint8_t> big(10225);
  // An empty block takes 10240 - 9 - 7 = 10224 data bytes, so 10225 is one too many.
  EXPECT_THROW(block.AddData(32, 0, 1, big.data(), 10225), ERecordFileError);
}

TEST(ContainerBlocks, FullBlockIsReadWithoutReachingIntoTheNextOne) {
  TMultiDataBlockHeader block;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(block.GetAvailable()), 0x5A);
  block.AddData(32, 7, 0, data.data(), block.GetAvailable());
  // Nothing is left, and the 7 bytes held back for another item header take the figure below zero.
  // Callers must expect a negative value here.
  EXPECT_EQ(block.GetAvailable(), -7);
  TMemoryStream m;
  block.WriteExternal(m);
  ASSERT_EQ(m.Size(), 10240);
  TMultiDataBlockHeader next;
  const std::uint8_t item[1] = {9};
  next.AddData(33, 1, 1, item, 1);
  // A second block directly behind the first gives a reader that misses the end of a full block
  // real bytes to run into, so the mistake shows up as an extra cue.
  next.WriteExternal(m);

  TMultiDataBlockHeader reader;
  int calls = 0;
  reader.SetOnDataRead([&](TStream& s, TCuePoint& cue) {
    // The handler gets the stream at the item's data, 7 bytes after the position in the cue.
    EXPECT_EQ(s.Position(), cue.CuePosition + 7);
    // The block stores no time length; what the handler sets here must reach the cue list, 10224 /
    // 2 = 5112.
    cue.CueTimeLength = cue.DataSize / 2;
    s.Seek(3, TSeekOrigin::soCurrent);  // a handler may move the stream
    ++calls;
  });
  m.SetPosition(0);
  reader.ReadExternal(m);
  EXPECT_EQ(m.Position(), 10240);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(reader.GetCueList().size(), 1u);
  EXPECT_EQ(reader.GetCueList()[0], (TCuePoint{32, 7, 10224 / 2, 9, 10224}));
}

// Corrupt items inside a block: a block is read up to its last sound item.
TEST(ContainerBlocks, CorruptItemsEndTheBlock) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::size_t items;
  };
  const std::vector<Case> cases = {
      {"item data running past the block end", [](Bytes& b) { PutLE<std::uint16_t>(&b[9 + 13 + 5], 10240); }, 1},
      {"no zero id at the end: items up to the last whole header", [](Bytes& b) {
         for (std::size_t i = 9 + 26; i + 7 <= 10240; i += 7) { b[i] = 40; PutLE<std::uint16_t>(&b[i + 5], 0); }
         b[10239] = 40;  // 6 bytes left before the end: not an item header
       }, 2 + (10240 - 35) / 7},
      {"a zero id ends the items", [](Bytes& b) { b[9 + 13] = 0; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TMultiDataBlockHeader w;
    const std::uint8_t d[6] = {1, 2, 3, 4, 5, 6};
    w.AddData(32, 0, 0, d, 6);
    w.AddData(33, 0, 0, d, 6);
    TMemoryStream m;
    w.WriteExternal(m);
    Bytes b = m.Bytes();
    c.damage(b);
    b.resize(20480, 0xEE);  // whatever follows must not be read as items
    TMemoryStream in(b);
    TMultiDataBlockHeader r;
    r.ReadExternal(in);
    EXPECT_EQ(r.GetCueList().size(), c.items);
    // Even after damage the stream ends at the block's end, so the caller can go straight on to
    // the next block.
    EXPECT_EQ(in.Position(), 10240);
  }
}

TEST(ContainerBlocks, OnlyTag33OfTheBlockSizeIsABlock) {
  // The first pair has a wrong id with the right size, the other two the right id with a wrong
  // size; each must be refused.
  for (const auto& [tag, size] : std::vector<std::pair<std::uint8_t, std::uint32_t>>{{32, 10240}, {33, 10239}, {33, 0}}) {
    Bytes b(10240, 0);
    TTagHeaderRec h;
    h.Tag = tag;
    h.Size = size;
    h.ToBytes(b.data());
    TMemoryStream in(b);
    TMultiDataBlockHeader r;
    EXPECT_THROW(r.ReadExternal(in), EContainerError) << int(tag) << " " << size;
  }
}

TEST(ContainerEdges, ClusterSizeBeyondFourGigabytesReadsBackWhole) {
  TClusters c;
  // A new tag already counts its own 7 bytes, so the total is 5 * 2^32 + 10240. The header's size
  // field holds the low half, 0x2800, and four more bytes behind it hold the high half, 5.
  c.ExtendSize((std::int64_t{5} << 32) + 10240 - 7);
  const Bytes b = Written(c);
  EXPECT_EQ(b, (Bytes{38, 32, 1, 0x00, 0x28, 0, 0, 5, 0, 0, 0}));
  TMemoryStream in(b);
  TClusters r;
  r.ReadExternal(in);
  EXPECT_EQ(r.GetSize(), (std::int64_t{5} << 32) + 10240);
}

TEST(ContainerEdges, EmptyConclusionIsFourZeroBytesAndKeepsTheText) {
  TAdditionalInfo a;
  EXPECT_EQ(Written(a), (Bytes{38, 48, 1, 11, 0, 0, 0, 0, 0, 0, 0}));
  TAdditionalInfo r;
  r.SetConclusion(u"earlier");
  TMemoryStream in(Written(a));
  r.ReadExternal(in);
  // Reading an empty conclusion leaves the text already in the tag alone, so a reused tag keeps
  // its old value.
  EXPECT_EQ(r.Conclusion(), u"earlier");

  TAdditionalInfo w;
  w.SetConclusion(u"  Норма  ");
  const Bytes b = Written(w);
  // The length counts code units with the spaces kept: 2 + 5 + 2 = 9, so the tag takes 7 + 4 + 18
  // = 29 bytes. Trimming happens only on reading.
  EXPECT_EQ(Slice(b, 3, 8), (Bytes{29, 0, 0, 0, 9, 0, 0, 0}));
  EXPECT_EQ(Slice(b, 11 + 4, 2), (Bytes{0x04, 0x1D}));
  TMemoryStream in2(b);
  r.ReadExternal(in2);
  EXPECT_EQ(r.Conclusion(), u"Норма");  // trimmed like a text field
}

TEST(ContainerEdges, OverlongTextFieldKeepsWhatFitsWithoutTerminator) {
  TPatientInfo p;
  const std::u16string longPhone(40, u'7');  // Phone is 60 bytes: 30 code units
  p.SetPhone(longPhone);
  const Bytes b = Written(p);
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(GetBE<std::uint16_t>(&b[7 + 1773 + 2 * i]), u'7');
  EXPECT_EQ(b[7 + 1833], 0) << "the next field is untouched";
  // With the field full there is no zero to stop at, so the getter has to end at the field's 30
  // units.
  EXPECT_EQ(p.Phone(), std::u16string(30, u'7'));
  p.SetPhone(u" 12 ");
  EXPECT_EQ(p.Phone(), u"12");
}

TEST(ContainerEdges, ShorterAnsiTextLeavesNoTailOfTheLonger) {
  TRecorderInfo r;
  r.SetModel(u"VL-1200 Holter");
  r.SetModel(u"VL-3");
  // Writing only the new characters would leave the rest of the longer name behind them.
  EXPECT_EQ(r.Model(), u"VL-3");
}

TEST(ContainerEdges, CorruptDatesGiveFlagsNotErrors) {
  TExtendedInfo x;
  EXPECT_FALSE(x.StartDateTimeValid());  // all zero: day 0, month 0
  EXPECT_EQ(x.StartDateTime(), 0.0);
  x.SetStartDateTime(EncodeDate(2025, 1, 31) + EncodeTime(23, 59, 59, 999));
  EXPECT_TRUE(x.StartDateTimeValid());
  TDateTime v = 0;
  ASSERT_TRUE(x.TryGetStartDateTime(v));
  // The time is a fraction of a day in a floating-point value; the last millisecond before
  // midnight must not round into the next day.
  EXPECT_EQ(FormatIsoDateTime(v), "2025-01-31T23:59:59.999");

  TPatientInfo p;
  // An unset birth date reads as 1 January 1900, whereas an unset start time reads as 0 with a
  // flag.
  EXPECT_EQ(p.BirthDate(), EncodeDate(1900, 1, 1));
  p.SetBirthDate(EncodeDate(2000, 2, 29));
  EXPECT_EQ(p.BirthDate(), EncodeDate(2000, 2, 29));
}

TEST(ContainerCues, CuesRoundTripAndReadCuesHaveNoDataSize) {
  TCueingData cd;
  cd.AddCues({{32, 0, 100, 10249, 600}, {41, 5, 451, 10856, 18}, {32, 100, 100, 20489, 600},
              {32, 200, 50, std::int64_t{6} << 32, 300}});
  ASSERT_NE(cd.CuesByType(32), nullptr);
  EXPECT_EQ(cd.CuesByType(33), nullptr);
  // A cue list holds one data type and refuses a cue of another by returning false.
  EXPECT_FALSE(cd.CuesByType(32)->AddCue({41, 0, 0, 0, 0}));
  TMemoryStream m;
  cd.WriteExternal(m);
  const Bytes& b = m.Bytes();
  // Header, count 2, then the cue list of data type 32: offset 13, type, count 3, entries.
  EXPECT_EQ(GetLE<std::uint32_t>(&b[3]), b.size());
  // The count is of data types, here 32 and 41, not of cues.
  EXPECT_EQ(b[7], 2);
  EXPECT_EQ(Slice(b, 8, 13), (Bytes{38, 38, 1, 13 + 48, 0, 0, 0, 13, 32, 3, 0, 0, 0}));
  // A cue takes 16 bytes: time, length and an 8-byte position, where 10249 is 0x2809. The data
  // size is not among them, so it reads back as 0.
  EXPECT_EQ(Slice(b, 21, 16), (Bytes{0, 0, 0, 0, 100, 0, 0, 0, 0x09, 0x28, 0, 0, 0, 0, 0, 0}));

  m.SetPosition(0);
  TCueingData r;
  r.ReadExternal(m);
  const TCues* ecg = r.CuesByType(32);
  ASSERT_NE(ecg, nullptr);
  ASSERT_EQ(ecg->CuesList().size(), 3u);
  EXPECT_EQ(ecg->CuesList()[2], (TCuePoint{32, 200, 50, std::int64_t{6} << 32, 0}));
  EXPECT_EQ(r.CuesByType(41)->CuesList()[0], (TCuePoint{41, 5, 451, 10856, 0}));
}

TEST(ContainerCues, CountsBeyondTheBytesPresentAreRefused) {
  TCues c(32);
  c.AddCue({32, 1, 2, 3, 4});
  Bytes b = Written(c);
  // Byte 9 starts the count, behind the tag header, the entry offset and the data type. The
  // claimed count has to be checked against the bytes left before memory is reserved for it.
  PutLE<std::uint32_t>(&b[9], 0xFFFFFFFF);
  TMemoryStream in(b);
  TCues r;
  EXPECT_THROW(r.ReadExternal(in), ETruncatedError);

  TAdditionalInfo a;
  a.SetConclusion(u"x");
  Bytes ab = Written(a);
  PutLE<std::uint32_t>(&ab[7], 0x7FFFFFFF);
  TMemoryStream ain(ab);
  EXPECT_THROW(a.ReadExternal(ain), ETruncatedError);

  TCueingData cd;
  Bytes cb = Written(cd);
  // The tag claims 200 cue lists with no byte following the count.
  cb[7] = 200;
  TMemoryStream cin(cb);
  EXPECT_THROW(cd.ReadExternal(cin), ETruncatedError);
}

TEST(ContainerIndex, AtMost255EntriesAreWritten) {
  TMetaSeek ms;
  // All 256 ids are set, but the count is a single byte. Entries go out in ascending order, so id
  // 255 is the one dropped.
  for (int id = 0; id < 256; ++id) ms.SetOffset(static_cast<std::uint8_t>(id), id * 100);
  const Bytes b = Written(ms);
  EXPECT_EQ(b[7], 255);
  EXPECT_EQ(b.size(), 8u + 9u * 255u);
  EXPECT_EQ(GetLE<std::uint32_t>(&b[3]), b.size());
  TMemoryStream in(b);
  TMetaSeek r;
  r.SetOffset(255, 1);  // reading adds to the map, it does not empty it
  r.ReadExternal(in);
  EXPECT_EQ(r.MetaMap().size(), 256u);
  EXPECT_EQ(r.Offset(254), 25400);
  // The entry set before reading survives, since the bytes hold no id 255 to replace it.
  EXPECT_EQ(r.Offset(255), 1);
}

TEST(ContainerFactory, BuildsRegisteredTagsOnly) {
  // The index, data blocks and single cue lists have ids of their own but are not built through
  // the factory; like the unknown id 99, they give null.
  for (std::uint8_t id : {cTagMetaSeek, cTagMultiDataBlock, cTagCues, std::uint8_t{99}})
    EXPECT_EQ(TagFactory().BuildTag(id), nullptr) << int(id);
  auto t = TagFactory().BuildTag(cTagPatientInfo);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(dynamic_cast<TPatientInfo*>(t.get()), nullptr);
  EXPECT_EQ(t->HeaderRec().Magic, 38);
  EXPECT_EQ(t->HeaderRec().Tag, 8);
  EXPECT_EQ(t->HeaderRec().Version, 1);
  EXPECT_FALSE(t->Loaded());
  TContainer c;
  TTag* a = c.BuildTEG(cTagEcgInfo);
  // Building a tag that is already there returns the existing one, so the fixtures can use
  // BuildTEG as a getter too.
  EXPECT_EQ(c.BuildTEG(cTagEcgInfo), a);
  EXPECT_EQ(c.BuildTEG(cTagCues), nullptr);
  EXPECT_EQ(c.Tags().size(), 1u);
}

// A stored container with every kind of tag, and the same bytes loaded into a new container.
class ContainerRoundTrip : public ::testing::Test {
 protected:
  // Header tags end at 4969, zeros fill up to 10240, one empty data block runs to 20480 and the
  // trailer tags follow. StoreAdditional must come after the block is written, because it appends
  // at the end and then has the index point there.
  void SetUp() override {
    TContainer c;
    BuildRecordFileTags(c);
    auto* ecg = c.BuildTEG<TEcgInfo>();
    ecg->SetSampleRate(500);
    ecg->SetChannelCount(3);
    c.BuildTEG<TPatientInfo>()->SetName(u"Олена Коваль");
    c.BuildTEG<TRecorderInfo>()->SetSerialNo(u"SN-0042");
    c.BuildTEG<TExtendedInfo>()->SetStartDateTime(EncodeDate(2024, 5, 1) + EncodeTime(8, 30, 0, 0));
    c.BuildTEG<TCueingData>()->AddCues({{32, 0, 1000, 10249, 6000}});
    c.BuildTEG<TAdditionalInfo>()->SetConclusion(u"Без патології");
    c.BuildTEG<TClusters>()->ExtendSize(10240 - 4969);
    c.Store(fFile);
    fFile.Seek(0, TSeekOrigin::soEnd);
    fFile.WriteZeros(10240 - fFile.Position());
    TMultiDataBlockHeader block;
    block.WriteExternal(fFile);
    c.StoreAdditional(fFile);
    fBytes = fFile.Bytes();
  }
  TMemoryStream fFile;
  Bytes fBytes;
};

TEST_F(ContainerRoundTrip, LoadGivesBackEveryTag) {
  TContainer r;
  BuildRecordFileTags(r);  // as the record file does: the list order fixes the header order
  TMemoryStream in(fBytes);
  r.Load(in);
  EXPECT_TRUE(r.HeaderIsLoad());
  ASSERT_NE(r.FindTag<TEcgInfo>(), nullptr);
  EXPECT_EQ(r.FindTag<TEcgInfo>()->SampleRate(), 500);
  EXPECT_EQ(r.FindTag<TPatientInfo>()->Name(), u"Олена Коваль");
  EXPECT_EQ(r.FindTag<TRecorderInfo>()->SerialNo(), u"SN-0042");
  EXPECT_EQ(FormatIsoDateTime(r.FindTag<TExtendedInfo>()->StartDateTime()), "2024-05-01T08:30:00.000");
  EXPECT_EQ(r.FindTag<TAdditionalInfo>()->Conclusion(), u"Без патології");
  // The cluster tag's own 7 bytes plus the 5271 bytes of padding added in the fixture.
  EXPECT_EQ(r.FindTag<TClusters>()->GetSize(), 7 + 10240 - 4969);
  ASSERT_NE(r.FindTag<TCueingData>()->CuesByType(32), nullptr);
  EXPECT_EQ(r.FindTag<TCueingData>()->CuesByType(32)->CuesList()[0].CuePosition, 10249);
  // The trailer tags were appended after the data block and the index points at them.
  EXPECT_EQ(r.MetaSeek().Offset(cTagCueingData), 20480);
  EXPECT_GT(r.MetaSeek().Offset(cTagAdditionalInfo), 20480);
  // Storing again the loaded container rewrites the same header.
  TMemoryStream again(fBytes);
  r.Store(again);
  EXPECT_EQ(again.Bytes(), fBytes);
}

TEST_F(ContainerRoundTrip, StoreAdditionalAppendsFreshCopiesAndPointsAtTheNewest) {
  TContainer r;
  BuildRecordFileTags(r);
  TMemoryStream in(fBytes);
  r.Load(in);
  r.FindTag<TAdditionalInfo>()->SetConclusion(u"second");
  r.StoreAdditional(in);
  EXPECT_GT(in.Size(), static_cast<std::int64_t>(fBytes.size()));
  EXPECT_EQ(Slice(in.Bytes(), 4969, 20480 - 4969), Slice(fBytes, 4969, 20480 - 4969)) << "padding and data blocks untouched";
  TContainer r2;
  // No tags are built beforehand and the stream is not rewound, so Load must create the tags named
  // in the index and find the start by itself.
  r2.Load(in);
  EXPECT_EQ(r2.FindTag<TAdditionalInfo>()->Conclusion(), u"second");
  // The cue index did not change, yet a new copy goes to the old end of the file. Earlier copies
  // stay in place, and only the index decides which one is read.
  EXPECT_EQ(r2.MetaSeek().Offset(cTagCueingData), static_cast<std::int64_t>(fBytes.size()));
}

TEST_F(ContainerRoundTrip, CorruptInputs) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string error;  // empty: loads, damage confined to one tag
  };
  // Damage to the signature or the index fails the whole load, because nothing can be located
  // without them. Damage to one entry or one tag loses that tag alone. Entry 4 of the index is the
  // patient tag, id 8.
  const std::vector<Case> cases = {
      {"foreign signature", [](Bytes& b) { b[0] = 'X'; }, "File Sign Corrupted"},
      {"too short for a signature", [](Bytes& b) { b.resize(3); }, "File Sign Corrupted"},
      {"index magic", [](Bytes& b) { b[15] = 39; }, "HeaderRec.Magic <> cTagMagic 39!=38"},
      {"index version", [](Bytes& b) { b[17] = 2; }, "Current version not support"},
      {"index count beyond the file", [](Bytes& b) { b.resize(40); b[22] = 200; }, "Index tag holds more entries than the file"},
      {"patient tag magic", [](Bytes& b) { b[1281] = 0; }, ""},
      {"offset beyond the end", [](Bytes& b) { PutLE<std::int64_t>(&b[24 + 9 * 4], 1 << 30); }, ""},
      {"negative offset", [](Bytes& b) { PutLE<std::int64_t>(&b[24 + 9 * 4], -5); }, ""},
      {"unknown id", [](Bytes& b) { b[23 + 9 * 4] = 99; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = fBytes;
    c.damage(b);
    TMemoryStream in(b);
    TContainer r;
    if (c.error.empty()) {
      ASSERT_NO_THROW(r.Load(in));
      EXPECT_EQ(r.FindTag<TEcgInfo>()->SampleRate(), 500) << "the other tags still load";
      // The patient tag may be absent or present but unfilled; both count as lost.
      EXPECT_EQ(r.FindTag<TPatientInfo>() ? r.FindTag<TPatientInfo>()->Name() : u"", u"");
    } else {
      // Caught by hand because the message is compared too, not just the type.
      try {
        r.Load(in);
        FAIL() << "loaded";
      } catch (const EContainerError& e) {
        EXPECT_EQ(e.what(), c.error);
      }
    }
  }
}

// The load names each tag it could not read, with the offset the index gave and the reason.
TEST_F(ContainerRoundTrip, LoadNamesTheTagsItCouldNotRead) {
  Bytes b = fBytes;
  const std::int64_t patient = GetLE<std::int64_t>(&b[24 + 9 * 4]);
  b[static_cast<std::size_t>(patient)] = 0;  // the patient tag's magic
  // Entry 1 is the tag with id 5, since entries are ordered by id and 4 comes first.
  PutLE<std::int64_t>(&b[24 + 9 * 1], std::int64_t{1} << 40);  // the ECG information far past the end
  TMemoryStream in(b);
  TContainer r;
  BuildRecordFileTags(r);
  r.Load(in);
  ASSERT_EQ(r.LoadFaults().size(), 2u);
  const TTagLoadFault* p = r.LoadFault(cTagPatientInfo);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Offset, patient);
  EXPECT_EQ(p->Reason, "HeaderRec.Magic <> cTagMagic 0!=38");
  const TTagLoadFault* e = r.LoadFault(cTagEcgInfo);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Offset, std::int64_t{1} << 40);
  EXPECT_EQ(r.LoadFault(cTagRecorderInfo), nullptr);
  // A clean load forgets the faults of the last one.
  TMemoryStream clean(fBytes);
  r.Load(clean);
  EXPECT_TRUE(r.LoadFaults().empty());
}

// A stream that notes where every write starts.
class TWriteLog : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  std::int64_t Write(const void* aBuffer, std::int64_t aCount) override {
    // Noted before the base call, which moves the position.
    fStarts.push_back(Position());
    return TMemoryStream::Write(aBuffer, aCount);
  }
  std::vector<std::int64_t> fStarts;
};

// Store writes the header tags first and the file header and the index last, so a reader that
// does not wait for the recording's lock meets either the old index or the new one over whole
// tags; the bytes are those of a store in file order.
TEST_F(ContainerRoundTrip, StoreWritesTheIndexLast) {
  TContainer r;
  BuildRecordFileTags(r);
  TMemoryStream in(fBytes);
  r.Load(in);
  TWriteLog out(fBytes);
  r.Store(out);
  // Every write behind the index comes before the file header's write at 0, and after it only
  // the index (at 15 and behind its 7-byte tag header) is written.
  const auto header = std::find(out.fStarts.begin(), out.fStarts.end(), 0);
  ASSERT_NE(header, out.fStarts.end());
  // The first byte behind the index, 15 + 80 = 95 with eight entries.
  const std::int64_t tags = 15 + r.MetaSeek().GetSize();
  for (auto it = out.fStarts.begin(); it != header; ++it) EXPECT_GE(*it, tags);
  // The index goes out in exactly two writes, its tag header and then the body as one piece.
  // Splitting the body into several writes would fail here and would let a reader meet a
  // half-written index.
  EXPECT_EQ(std::vector<std::int64_t>(header + 1, out.fStarts.end()), (std::vector<std::int64_t>{15, 22}));
  EXPECT_EQ(out.Bytes(), fBytes);
}

}  // namespace
}  // namespace vl
