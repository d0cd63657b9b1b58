// The .hds file: block packing and checksums, the header written by the base converter (version,
// array sizes, the final header in place), progress, cancel and failure leaving no file behind,
// and the two source converters: a finished recording and one growing while it is converted.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "recordings/EcgSignalMemory.h"
#include "recordings/formats/HdsConverter.h"
#include "recordings/formats/HdsFile.h"
#include "recordings/formats/HdsSourceConverters.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

namespace {

using namespace vl;
using vl::test::ReadBytes;
using vl::test::TTempDir;
using vl::test::WriteBytes;

// Every file in aDir, by name.
std::vector<std::string> FilesIn(const TTempDir& aDir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(aDir.File(""))) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to let tests compare the
  // result with a literal list. Subfolders are listed by their own name and not entered.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- records ----

TEST(HdsRecords, BlocksPackSamplesLittleEndianWithTheirChecksum) {
  // PackBlock reads its input with a stride of cHdsMaxChannels per time count, however many
  // channels are packed. That is why the second sample of channel 0 is written at
  // s[cHdsMaxChannels] further down.
  std::uint16_t s[cHdsBlockTimeCounts * cHdsMaxChannels];
  std::fill(std::begin(s), std::end(s), 0x8000);
  std::vector<std::uint8_t> out;
  PackBlock(out, s, 3, 16);
  // Eight time counts of 3 channels at 16 bits take 3 * 16 = 48 bytes, and the checksum adds one.
  ASSERT_EQ(out.size(), 49u);
  for (std::size_t i = 0; i < 48; i += 2) {
    EXPECT_EQ(out[i], 0x00);
    EXPECT_EQ(out[i + 1], 0x80);
  }
  EXPECT_EQ(out[48], 0xC2);

  // The 12-bit case has samples that straddle bytes. 0x123 gives 0x23 and leaves its top digit 1
  // for the low half of the next byte; 0x456 puts its 6 in the high half, making 0x61, and ends
  // with 0x45.
  std::fill(std::begin(s), std::end(s), 0);
  s[0] = 0x123;
  s[cHdsMaxChannels] = 0x456;
  // PackBlock appends to the vector, so the first block has to be removed before the size and the
  // leading bytes are checked.
  out.clear();
  PackBlock(out, s, 1, 12);
  ASSERT_EQ(out.size(), 13u);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 3), (std::vector<std::uint8_t>{0x23, 0x61, 0x45}));
}

TEST(HdsRecords, PackedBlocksUnpackToTheSameSamples) {
  std::mt19937 rng(7);
  for (std::int32_t precision : {8, 9, 10, 12, 16}) {
    for (std::int32_t channels : {1, 3, 12}) {
      // The input has unused slots between time counts, while expected is dense: time by time,
      // channels side by side. UnpackBlock returns the dense form, so the two layouts must not be
      // swapped when this test is changed.
      std::uint16_t s[cHdsBlockTimeCounts * cHdsMaxChannels] = {};
      std::vector<std::uint16_t> expected;
      for (std::int32_t t = 0; t < cHdsBlockTimeCounts; ++t)
        for (std::int32_t c = 0; c < channels; ++c) {
          // The random value is masked to the precision, for example to 0..511 at 9 bits. Higher
          // bits could not survive packing and the comparison would fail.
          s[t * cHdsMaxChannels + c] = static_cast<std::uint16_t>(rng() & ((1u << precision) - 1));
          expected.push_back(s[t * cHdsMaxChannels + c]);
        }
      std::vector<std::uint8_t> out;
      PackBlock(out, s, channels, precision);
      ASSERT_EQ(out.size(), static_cast<std::size_t>(channels * precision + 1));
      EXPECT_EQ(out.back(), BlockChecksum(out.data(), out.size() - 1));
      std::vector<std::uint16_t> back(expected.size());
      UnpackBlock(out.data(), channels, precision, back.data());
      EXPECT_EQ(back, expected) << precision << " bits, " << channels << " channels";
    }
  }
  std::vector<std::uint8_t> out;
  std::uint16_t s[cHdsBlockTimeCounts * cHdsMaxChannels] = {};
  // A width of 14 bits and a count of 13 channels are refused with an exception instead of being
  // packed in some nearby form.
  EXPECT_THROW(PackBlock(out, s, 1, 14), EHdsFileError);
  EXPECT_THROW(PackBlock(out, s, 13, 16), EHdsFileError);
}

TEST(HdsRecords, HeaderWordsOfTheConverters) {
  // The model word holds one number in the low byte and another in the high byte. RX04000.21 gives
  // 4 and 21, so 21 * 256 + 4 = 5380; RX17010 gives 17 and 10, so 10 * 256 + 17 = 2577. A suffix
  // that is not a number, as in ".x1", gives 0.
  struct TModel {
    std::uint16_t (*Word)(const std::u16string&);
    std::u16string Text;
    std::uint16_t Expected;
  } models[] = {
      {StreamModelWord, u"RX04000.21", 5380}, {KvfModelWord, u"RX17010", 2577},   {KvfModelWord, u"VLAB", 4},
      {StreamModelWord, u"VLABCDE", 4},          {StreamModelWord, u"RX04000.x1", 0}, {StreamModelWord, u"RX17100", 25617},
  };
  // The failure text narrows each UTF-16 unit to a char, which works because the model texts here
  // are plain ASCII.
  for (const auto& m : models) EXPECT_EQ(m.Word(m.Text), m.Expected) << std::string(m.Text.begin(), m.Text.end());
  struct TWord {
    // HdsModelWord splits the number at the thousands: 17102 becomes 17 in the low byte and 102 in
    // the high byte, 102 * 256 + 17 = 26129.
    std::int64_t Number;
    std::uint16_t Word;
  } words[] = {{17100, 25617}, {17102, 26129}, {17103, 26385}, {17106, 27153}};
  for (const auto& w : words) EXPECT_EQ(HdsModelWord(w.Number), w.Word) << w.Number;
  EXPECT_EQ(KvfStopStatus(3), 4);
  EXPECT_EQ(StreamStopStatus(3), 4);
  EXPECT_EQ(KvfStopStatus(0), 0);
  // The two converters map the same stop status differently: 3 gives 4 in both, but 0 stays 0 for
  // a finished recording and becomes 128 for a stream.
  EXPECT_EQ(StreamStopStatus(0), 128);
  // The two upper 16-bit parts of the code, 3 and 4, become the two bytes of the word.
  EXPECT_EQ(SoftwareVersionWord(0x0003000400000000LL), 0x0304);
}

TEST(HdsRecords, PatientCardKeepsItsFieldsAndChecksum) {
  ThvPatientCardRec c;
  c.rName = u"Петренко";
  c.rSex = u"f";
  c.rBirth = DateToRec(EncodeDate(1975, 4, 12));
  c.rCurTime = TimeToRec(EncodeTime(9, 30, 5, 700));
  c.rMeasOc = 24;
  const auto header = BuildHdsHeader(cHdsVersion72h, c, {}, ThvRegistratorInfoRec{}, {}, {});
  TMemoryStream stream(header.data(), header.size());
  THdsFile f(stream);
  EXPECT_EQ(f.PatientCard().rName, u"Петренко");
  EXPECT_EQ(f.PatientCard().rSex, u"f");
  EXPECT_EQ(f.PatientCard().rBirth, (TDateRec{12, 4, 1975}));
  EXPECT_EQ(f.PatientCard().rCurTime, (TTimeRec{9, 30, 5, 255})) << "milliseconds capped at 255";
  // The card above sets no amplitude, so this is the default that the header carries for the
  // twelfth entry.
  EXPECT_EQ(f.PatientCard().rROAmp[11], 1);
  EXPECT_EQ(f.BlockCount(), 0);
}

TEST(HdsRecords, CraftedBrokenFilesAreRefusedNamingTheField) {
  // The offsets below follow the layout of the header: 8 bytes, the patient card of 512, the
  // registrator information of 36, then the button array and the power array.
  const auto good = BuildHdsHeader(cHdsVersion72h, ThvPatientCardRec{}, {}, ThvRegistratorInfoRec{}, {}, {});
  struct TCase {
    const char* Name;
    // Break damages the bytes in place, by changing one or by cutting the end. Setting byte 32 of
    // the registrator information to 81 promises a power array that this header does not have, so
    // loading runs out of data there.
    std::function<void(std::vector<std::uint8_t>&)> Break;
    const char* Message;
  } cases[] = {
      {"sign", [](auto& b) { b[1] = 'X'; }, "HDS sign"},
      {"version", [](auto& b) { b[3] = 9; }, "HDS version"},
      {"card checksum", [](auto& b) { b[8 + 100] ^= 1; }, "rCSum"},
      {"channel count", [](auto& b) { b[8 + 512 + 19] = 13; }, "rChannelCount 13"},
      {"precision", [](auto& b) { b[8 + 512 + 25] = 17; }, "rPrecision 17"},
      {"button array cut", [](auto& b) { b.resize(8 + 512 + 36 + 100); }, "the button array"},
      {"power array cut", [](auto& b) { b[8 + 512 + 32] = 81; }, "the power array"},
      {"card cut", [](auto& b) { b.resize(300); }, "the patient card"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one damage does not hide the next.
    auto bytes = good;
    c.Break(bytes);
    TMemoryStream stream(bytes.data(), bytes.size());
    // Loading must fail with EHdsFileError and name the damaged part. A different exception type
    // is not caught here and fails the test as well.
    try {
      THdsFile f(stream);
      ADD_FAILURE() << c.Name << ": loaded";
    } catch (const EHdsFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
    }
  }
}

// ---- the base converter over a scripted source ----

class TScriptedConverter : public ThvBaseConverter {
 public:
  using ThvBaseConverter::PowerByte;
  // The default is deliberately not a multiple of 8: 1003 time counts leave 3 that do not fill a
  // block.
  std::int64_t Length = 1003;
  std::int32_t Channels = 3;
  std::uint16_t Freq = 250;
  std::uint8_t DeviceMode = 85;
  std::uint32_t Planned = 0;
  // Portions are counted from 0, so -1 matches none of them and the source does not fail.
  std::int32_t FailAtPortion = -1;
  // Rings made (all channels when negative); a channel whose ring gets only the first half of
  // each portion; a factor on every sample.
  std::int32_t Rings = -1;
  std::int32_t ShortChannel = -1;
  std::int32_t Gain = 1;
  static std::int32_t Sample(std::int64_t aTime, std::int32_t aChannel) {
    // The values run from -4500 to 4499 and depend on both time and channel, so a shifted time or
    // a swapped channel shows up. Sample(1, 2) is 37 + 2000 - 4500 = -2463.
    return static_cast<std::int32_t>((aTime * 37 + aChannel * 1000) % 9000) - 4500;
  }

 protected:
  std::int64_t InitConversion() override {
    // The base version runs first, and the fields set below then replace what it left. The return
    // value is the length in time counts.
    ThvBaseConverter::InitConversion();
    fRegistratorInfo.rChannelCount = static_cast<std::uint8_t>(Channels);
    fRegistratorInfo.rMeasFreq = Freq;
    fRegistratorInfo.rADCPrec = 16;
    fRegistratorInfo.rDeviceMode = DeviceMode;
    fPatientCard.rROTimeUsed = Planned;
    // The header keeps the full channel count even when fewer rings are made; this is how a
    // channel without a ring gets into the output.
    const std::int32_t rings = Rings < 0 ? Channels : std::min(Rings, Channels);
    // The ring size equals the largest portion that ReadNextBlock adds. Change both together.
    for (std::int32_t c = 0; c < rings; ++c) fSignalBuf.push_back(std::make_unique<TCircularBuffer<std::int32_t>>(4096));
    return Length;
  }
  void ReadNextBlock() override {
    // The counter moves on before the comparison takes effect, so 1 fails the second call, after
    // one full portion has been delivered. The throw comes before a ring or fPos is touched.
    if (fPortion++ == FailAtPortion) throw EReadError("source read failed");
    const std::int64_t n = std::min<std::int64_t>(4096, fMax - fPos);
    for (std::int32_t c = 0; c < static_cast<std::int32_t>(fSignalBuf.size()); ++c)
      for (std::int64_t t = fPos; t < fPos + (c == ShortChannel ? n / 2 : n); ++t)
        fSignalBuf[static_cast<std::size_t>(c)]->Add(Gain * Sample(t, c));
    // The position moves by the full portion, also when the short channel got half of it; that
    // channel is then behind the others.
    fPos += n;
  }

 private:
  std::int32_t fPortion = 0;
};

// One progress call as it arrived; the tests keep them in a vector to check their order.
struct TEvent {
  TProgressEventMode Mode;
  std::int32_t Value;
};

TEST(HdsConverter, WholeBlocksOfTheSourceAreWrittenAndReadBack) {
  TTempDir dir;
  TScriptedConverter conv;
  std::vector<TEvent> events;
  conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t aValue, bool&) { events.push_back({aMode, aValue}); });
  // The folder out/sub does not exist yet, so the converter has to create it.
  conv.Convert2HDS("/src/folder/source.kvf", dir.File("out/sub/source.hds"));
  THdsFile f(dir.File("out/sub/source.hds"));
  EXPECT_EQ(f.BlockCount(), 125) << "1003 time counts give 125 blocks; the last 3 are dropped";
  EXPECT_EQ(f.TrailingBytes(), 0);
  EXPECT_EQ(f.PatientCard().rROTimeUsed, 1002u);
  // The scripted source sets no patient name, and the card then carries the file name of the
  // source without folder and extension.
  EXPECT_EQ(f.PatientCard().rName, u"source");
  EXPECT_EQ(f.Precision(), 16);
  for (std::int32_t c = 0; c < 3; ++c) {
    // Asking for more than the file holds is allowed: the answer is cut to the 125 * 8 = 1000
    // stored samples.
    const auto samples = f.ReadChannel(c, 0, 1003);
    ASSERT_EQ(samples.size(), 1000u);
    for (std::int64_t t = 0; t < 1000; ++t) ASSERT_EQ(samples[static_cast<std::size_t>(t)], conv.Sample(t, c)) << t;
  }
  // Checked with ASSERT because the lines below index from the end of the list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().Mode, TProgressEventMode::pmStart);
  EXPECT_EQ(events[events.size() - 2].Mode, TProgressEventMode::pmProgress);
  EXPECT_EQ(events[events.size() - 2].Value, 100);
  EXPECT_EQ(events.back().Mode, TProgressEventMode::pmEnd);
  EXPECT_EQ(events.back().Value, 100);
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"out"});
}

TEST(HdsConverter, SamplesARingDoesNotHoldAreMidScaleAndValuesStayInRange) {
  // Four channels, the fourth without a ring, the second given only its first 500 samples; the
  // samples ten times as large as 16 bits hold around mid-scale.
  TTempDir dir;
  TScriptedConverter conv;
  conv.Length = 1000;
  conv.Channels = 4;
  conv.Rings = 3;
  conv.ShortChannel = 1;
  // Ten times the sample range is -45000 to 44990, which passes the 16-bit limits on both sides,
  // so both ends of the clamp are used.
  conv.Gain = 10;
  conv.Convert2HDS("a.kvf", dir.File("a.hds"));
  THdsFile f(dir.File("a.hds"));
  for (std::int32_t c = 0; c < 4; ++c) {
    const auto samples = f.ReadChannel(c, 0, 1000);
    ASSERT_EQ(samples.size(), 1000u);
    for (std::int64_t t = 0; t < 1000; ++t) {
      // The whole length fits in one portion of 1000, so the short channel holds times 0 to 499
      // and lacks the rest.
      const bool held = c < 3 && (c != 1 || t < 500);
      // A value that is not held reads back as 0. A held one is clamped, not wrapped: Sample(0, 0)
      // * 10 is -45000 and must come back as -32768.
      const std::int32_t expected = held ? std::clamp(10 * conv.Sample(t, c), -32768, 32767) : 0;
      ASSERT_EQ(samples[static_cast<std::size_t>(t)], expected) << "channel " << c << " at " << t;
    }
  }
}

TEST(HdsConverter, VersionAndArraySizesFollowThePlannedLength) {
  // The array sizes follow from the time they cover. 6480 bytes are 51840 slots of 5 seconds, or
  // 72 hours, and 4320 power bytes are as many minutes. The larger pair, 66960 and 44640, covers
  // 31 days in the same way.
  struct TCase {
    const char* Name;
    std::uint32_t Planned;
    std::uint8_t DeviceMode;
    std::uint16_t Version;
    std::size_t Buttons, Power;
  } cases[] = {
      {"24 hours", 24 * 3600 * 250, 81, 514, 6480, 4320},
      {"96 hours", 96 * 3600 * 250, 81, 515, 66960, 44640},
      {"no power array", 24 * 3600 * 250, 85, 514, 6480, 0},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    TScriptedConverter conv;
    // Two blocks are enough, since the planned length and not the real one selects the layout in
    // these cases.
    conv.Length = 16;
    conv.Planned = c.Planned;
    conv.DeviceMode = c.DeviceMode;
    conv.Convert2HDS("a.kvf", dir.File("a.hds"));
    THdsFile f(dir.File("a.hds"));
    EXPECT_EQ(f.Version(), c.Version) << c.Name;
    EXPECT_EQ(f.ButtonArray().size(), c.Buttons) << c.Name;
    EXPECT_EQ(f.PowerArray().size(), c.Power) << c.Name;
    EXPECT_EQ(f.DataOffset(), static_cast<std::int64_t>(8 + 512 + 36 + c.Buttons + c.Power)) << c.Name;
    EXPECT_EQ(f.BlockCount(), 2) << c.Name;
  }
}

TEST(HdsConverter, LongRecordingsKeepTheirFirstBlocksUnderTheFinalHeader) {
  // 72 hours and 8 seconds at 1 Hz: the 31-day layout is chosen before the first block, so the
  // final header has the first one's size and every block stays where it was written.
  TTempDir dir;
  TScriptedConverter conv;
  conv.Channels = 1;
  conv.Freq = 1;
  conv.DeviceMode = 81;
  // Planned stays 0 here, so the choice of layout rests on the real length. The length is also a
  // multiple of 8, which keeps its last sample in the file.
  conv.Length = cHdsLongRecordingSeconds + 8;
  conv.Convert2HDS("long.kvf", dir.File("long.hds"));
  THdsFile f(dir.File("long.hds"));
  EXPECT_EQ(f.Version(), cHdsVersion31d);
  EXPECT_EQ(f.TrailingBytes(), 0);
  EXPECT_EQ(f.BlockCount(), conv.Length / 8);
  EXPECT_EQ(f.ReadChannel(0, 0, 16), [&] {
    std::vector<std::int32_t> v;
    for (std::int64_t t = 0; t < 16; ++t) v.push_back(conv.Sample(t, 0));
    return v;
  }());
  // The very last sample is read too: if the data had been written for a different header size, it
  // would be found at the wrong place.
  EXPECT_EQ(f.ReadChannel(0, conv.Length - 1, 1), std::vector<std::int32_t>{conv.Sample(conv.Length - 1, 0)});
}

TEST(HdsConverter, CancelledOrFailedConversionsLeaveNoFile) {
  struct TCase {
    const char* Name;
    bool Cancel;
    // Used when Cancel is true; in the last case the value is there just to fill the field.
    TProgressEventMode CancelAt;
    std::int32_t FailAtPortion;
  } cases[] = {
      {"cancel at start", true, TProgressEventMode::pmStart, -1},
      {"cancel after a portion", true, TProgressEventMode::pmProgress, -1},
      {"source fails", false, TProgressEventMode::pmStart, 1},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    TScriptedConverter conv;
    // 20000 time counts need five portions, four of 4096 and one of 3616, so the failure at
    // portion 1 comes in the middle of the work.
    conv.Length = 20000;
    conv.FailAtPortion = c.FailAtPortion;
    std::vector<TEvent> events;
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
      events.push_back({aMode, aValue});
      if (c.Cancel && aMode == c.CancelAt) aCanceled = true;
    });
    // A cancel is a normal return, while a source error passes through to the caller. In both
    // cases the end event must still be sent and the folder be left empty.
    if (!c.Cancel)
      EXPECT_THROW(conv.Convert2HDS("s.kvf", dir.File("s.hds")), EReadError) << c.Name;
    else
      conv.Convert2HDS("s.kvf", dir.File("s.hds"));
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{}) << c.Name;
    ASSERT_FALSE(events.empty()) << c.Name;
    EXPECT_EQ(events.back().Mode, TProgressEventMode::pmEnd) << c.Name;
    EXPECT_EQ(conv.Canceled(), c.Cancel) << c.Name;
  }
}

TEST(HdsConverter, BatteryValuesBecomePowerBytes) {
  struct TCase {
    std::int32_t Value;
    std::uint8_t Byte;
  } cases[] = {{4500, 255}, {2250, 128}, {4482, 254}, {-10, 0}, {0, 0}};
  // The scale puts 4500 at 255 and rounds to the nearest byte: 2250 gives 127.5 and so 128, and
  // 4482 gives 253.98 and so 254. Negative values become 0.
  for (const auto& c : cases) EXPECT_EQ(TScriptedConverter::PowerByte(c.Value), c.Byte) << c.Value;
}

// ---- converting a finished recording ----

// A recording in memory with battery values (one per 10 s) and button events (ms).
class TMemorySource : public TEcgSignalMemory {
 public:
  using TEcgSignalMemory::TEcgSignalMemory;
  TIntegerArray Battery, Buttons;
  // Here the two arguments are an index and a count in battery values, not in samples. A request
  // past the end returns what there is, possibly nothing.
  TIntegerArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override {
    return Slice(Battery, aTimeCount, aTimeLength);
  }
  TIntegerArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override {
    TIntegerArray out;
    // The window is in milliseconds and half open: a press at its start belongs to it, one at its
    // end belongs to the next, so adjoining windows do not report a press twice.
    for (std::int32_t v : Buttons)
      if (v >= aTimeCount && v < aTimeCount + aTimeLength) out.push_back(v);
    return out;
  }

 private:
  static TIntegerArray Slice(const TIntegerArray& a, std::int32_t aFrom, std::int32_t aCount) {
    TIntegerArray out;
    for (std::int32_t i = aFrom; i < aFrom + aCount && i < static_cast<std::int32_t>(a.size()); ++i)
      out.push_back(a[static_cast<std::size_t>(i)]);
    return out;
  }
};

// Stands in for opening a file: the path is ignored, so the tests can name recordings that do not
// exist. Each call builds a new signal and its header data.
struct TMemoryOpener {
  std::int32_t Length = 250 * 130;  // 130 s
  // Kept apart from Length so that a test can make the header promise more than the signal holds.
  std::int32_t Samples = 250 * 130;
  std::u16string Serial = u"12345";
  std::int32_t Gender = 0;
  THdsSource operator()(const std::string&) const {
    std::vector<TIntegerArray> channels(3);
    // Every thousandth sample, starting at 500, is missing; the others lie between -1500 and 1499
    // and differ by channel.
    for (std::int32_t c = 0; c < 3; ++c)
      for (std::int32_t t = 0; t < Samples; ++t)
        channels[static_cast<std::size_t>(c)].push_back(t % 1000 == 500 ? cMissingSample : (t * 13 + c * 77) % 3000 - 1500);
    auto signal = std::make_unique<TMemorySource>(channels, 250);
    // Thirteen values at one per 10 s cover the 130 s of the recording, six to a minute.
    signal->Battery = {4000, 4100, 32767, 4200, 4300, 4500, 2250, 0, 0, 0, 0, 0, 3000};
    // With 5-second slots, 12000 ms falls in slot 2 and 64999 ms in slot 12, one millisecond
    // before slot 13.
    signal->Buttons = {12000, 64999};
    TFileInfoRec r;
    r.rEcgMeasFreq = 250;
    r.rEcgChannelCount = 3;
    r.rEcgLeadSystem = 1;
    r.rEcgLength = Length;
    r.rGender = Gender;
    r.rStopStatus = 3;
    r.rSpecifiedDuration = 7200;
    r.rRecorderFwVersionCode = 0x0003000400000000LL;
    TextToStringByteArray(r.rRecorderModel, u"RX17010");
    TextToStringByteArray(r.rRecorderSerialNo, Serial);
    TextToStringByteArray(r.rName, u"Іваненко");
    TextToStringByteArray(r.rDoctor, u"Doctor");
    // The signal is moved out, so the receiver of the THdsSource owns it.
    return {std::move(signal), r};
  }
};

TEST(HdsKvfConverter, HeaderArraysAndSamplesComeFromTheRecording) {
  TTempDir dir;
  ThvKvfConverter conv(TMemoryOpener{});
  conv.Convert2HDS(dir.File("rec.kvf"), "");
  THdsFile f(dir.File("rec.hds"));
  const auto& info = f.RegistratorInfo();
  EXPECT_EQ(info.rModel, 2577);
  EXPECT_EQ(info.rManufDeviceNumber, 12345);
  EXPECT_EQ(info.rSWVersion, 0x0304);
  EXPECT_EQ(info.rDeviceMode, 81);
  EXPECT_EQ(info.rPowerAndTestMode, 48);
  EXPECT_EQ(info.rMeasFreq, 250);
  EXPECT_EQ(info.rChannelCount, 3);
  EXPECT_EQ(std::string(info.rDeviceName.begin(), info.rDeviceName.end()), "HALVION ");
  const auto& card = f.PatientCard();
  EXPECT_EQ(card.rName, u"Іваненко");
  EXPECT_EQ(card.rSex, u"m") << "gender 0 is male";
  EXPECT_EQ(card.rROStopStatus, 4);
  // The specified duration of 7200 seconds is given in hours.
  EXPECT_EQ(card.rMeasOc, 2);
  EXPECT_EQ(card.rLeadType, 1);
  // Minute 0: values 4000, 4100, (missing), 4200, 4300, 4500 -> the last one; minute 1: 2250 then
  // zeros, which count as values here; minute 2: 3000.
  ASSERT_EQ(f.PowerArray().size(), 4320u);
  EXPECT_EQ(f.PowerArray()[0], 255);
  EXPECT_EQ(f.PowerArray()[1], 0);
  // 3000 * 255 / 4500 = 170. The recording ends within this minute, so the next entry has no value
  // and stays unknown.
  EXPECT_EQ(f.PowerArray()[2], 170);
  EXPECT_EQ(f.PowerArray()[3], cPowerUnknown);
  EXPECT_TRUE(f.ButtonSlot(2)) << "12000 ms";
  EXPECT_TRUE(f.ButtonSlot(12)) << "64999 ms";
  EXPECT_FALSE(f.ButtonSlot(3));
  // 32500 samples make 4062 blocks, and the last 4 samples are dropped.
  EXPECT_EQ(f.BlockCount(), 250 * 130 / 8);
  // The range is chosen around time 500, which is missing in the source and must read as 0.
  const auto samples = f.ReadChannel(1, 490, 20);
  for (std::int32_t k = 0; k < 20; ++k) {
    const std::int32_t t = 490 + k;
    EXPECT_EQ(samples[static_cast<std::size_t>(k)], t == 500 ? 0 : (t * 13 + 77) % 3000 - 1500) << t;
  }
}

TEST(HdsKvfConverter, FemaleNonNumericSerialAndShortRecordings) {
  {
    TTempDir dir;
    TMemoryOpener opener;
    opener.Gender = 1;
    ThvKvfConverter conv(opener);
    conv.Convert2HDS("x.kvf", dir.File("x.hds"));
    EXPECT_EQ(THdsFile(dir.File("x.hds")).PatientCard().rSex, u"f");
  }
  {
    TTempDir dir;
    TMemoryOpener opener;
    // A serial number that is not a number stops the conversion, because the header stores it as
    // an integer.
    opener.Serial = u"SN-1";
    ThvKvfConverter conv(opener);
    bool ended = false;
    // The flag is overwritten by each event, so it ends up true only if pmEnd was the last one.
    conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t, bool&) { ended = aMode == TProgressEventMode::pmEnd; });
    EXPECT_THROW(conv.Convert2HDS("x.kvf", dir.File("x.hds")), EHdsFileError);
    EXPECT_TRUE(ended);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{});
  }
  {
    // The header promises more samples than the recording holds: the conversion ends with what
    // is there.
    TTempDir dir;
    TMemoryOpener opener;
    opener.Samples = 10000;
    ThvKvfConverter conv(opener);
    conv.Convert2HDS("x.kvf", dir.File("x.hds"));
    EXPECT_EQ(THdsFile(dir.File("x.hds")).BlockCount(), 10000 / 8);
  }
}

// Gives a generated recording a serial number the converter takes.
void SetNumericSerial(const std::string& aPath) {
  // Changes the recording in place and closes it before the caller opens the same path for
  // conversion. Without this step the converter could refuse the generated serial number.
  TKvfcRecordFile f(aPath, TRecordFileMode::rfmUpdate);
  f.SetRecorderSerialNo(u"4021");
  f.Close();
}

TEST(HdsKvfConverter, GeneratedRecordingConvertsToItsSamples) {
  TTempDir dir;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", 20);
  SetNumericSerial(g.Path);
  ThvKvfConverter conv;
  conv.Convert2HDS(g.Path, dir.File("gen.hds"));
  THdsFile f(dir.File("gen.hds"));
  ASSERT_EQ(f.ChannelCount(), 3);
  EXPECT_EQ(f.BlockCount(), g.Expected.Length / 8);
  for (std::int32_t c = 0; c < 3; ++c) {
    const auto samples = f.ReadChannel(c, 0, g.Expected.Length);
    const auto& ecg = g.Expected.Ecg[static_cast<std::size_t>(c)];
    // Length / 8 * 8 rounds down to whole blocks, matching what the converter writes.
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(g.Expected.Length / 8 * 8));
    for (std::size_t t = 0; t < samples.size(); ++t)
      ASSERT_EQ(samples[t], ecg[t] == cMissingSample ? 0 : ecg[t]) << "channel " << c << " time " << t;
  }
}

// ---- converting a recording while it arrives ----

TInvInfo StudyOf(std::int32_t aSeconds) {
  // The stream converter takes its header data from this record. EcgLength is in seconds here,
  // whereas rEcgLength of the finished recording counts samples.
  TInvInfo inv;
  inv.EcgMeasFreq = 250;
  inv.EcgChannelCount = 3;
  inv.EcgLeadSystem = InvestigationInfo::TEcgLeadSystem::lsBipolar;
  inv.EcgLength = aSeconds;
  inv.RecorderModel = u"RX04000.21";
  inv.RecorderSerialNo = u"77";
  inv.PatientName = u"Stream";
  inv.PatientGender = TGender::gFemale;
  inv.StopStatus = 0;
  return inv;
}

struct TStreamRun {
  std::string Hds, Hde;
};

// Converts aSource into aDest; while the converter waits, aOnWait runs (it may grow the file);
// aState reports the producer.
TStreamRun ConvertStream(const std::string& aSource, const std::string& aDest, std::int32_t aSeconds,
                         std::function<TSourceState()> aState, std::function<void()> aOnWait) {
  // Declared before the converter, which keeps a pointer to it; locals are destroyed in reverse
  // order, so the input outlives its user.
  TKvfcRecordFile input(aSource, TRecordFileMode::rfmRead);
  TEcgHdsConverter conv;
  conv.InvInfo() = StudyOf(aSeconds);
  conv.SetInputSignal(&input);
  conv.SetSourceState(std::move(aState));
  // The requested waiting time is ignored and aOnWait runs instead, so the tests do not sleep and
  // decide themselves what happens between two reads.
  conv.SetWait([&](std::int32_t) { aOnWait(); });
  conv.SetDestFileName(aDest);
  conv.Convert2HDS();
  return {aDest, conv.QualityFileName()};
}

TEST(HdsStreamConverter, GrowingRecordingGivesTheSameFilesAsTheFinishedOne) {
  TTempDir dir;
  const std::int32_t seconds = 70;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", seconds, 3, false);
  // The finished recording, converted with no state callback and no growth, is the reference for
  // the second run.
  const TStreamRun whole = ConvertStream(g.Path, dir.File("whole.hds"), seconds, nullptr, [] {});

  // Copy the recording in uneven chunks, one chunk each time the converter waits.
  const std::string bytes = ReadBytes(g.Path);
  const std::string partial = dir.File("partial.kvf");
  // The first piece is 21257 bytes and the later ones 31954, neither a multiple of 10240, so the
  // file keeps ending at uneven places while it is read.
  std::size_t copied = 10240 + 10240 + 777;
  WriteBytes(partial, bytes.substr(0, copied));
  std::int32_t waits = 0;
  const TStreamRun grown = ConvertStream(
      partial, dir.File("grown.hds"), seconds,
      [&] { return copied < bytes.size() ? TSourceState::ssGrowing : TSourceState::ssFinished; },
      [&] {
        ++waits;
        const std::size_t next = std::min(bytes.size(), copied + 3 * 10240 + 1234);
        // The temporary stream is closed at the end of this statement, so the bytes have reached
        // the file before the converter reads again.
        std::ofstream(partial, std::ios::binary | std::ios::app).write(bytes.data() + copied, static_cast<std::streamsize>(next - copied));
        copied = next;
      });
  // Without waits the comparison below would prove nothing about a growing file.
  EXPECT_GT(waits, 3) << "the converter waited for data";
  EXPECT_EQ(ReadBytes(grown.Hds), ReadBytes(whole.Hds));
  EXPECT_EQ(ReadBytes(grown.Hde), ReadBytes(whole.Hde));

  THdsFile f(whole.Hds);
  EXPECT_EQ(f.BlockCount(), seconds * 250 / 8);
  EXPECT_EQ(f.RegistratorInfo().rModel, 5380);
  EXPECT_EQ(f.PatientCard().rSex, u"f");
  EXPECT_EQ(f.PatientCard().rROStopStatus, 128);
  const auto samples = f.ReadChannel(2, 0, 4000);
  for (std::size_t t = 0; t < samples.size(); ++t) {
    const std::int32_t v = g.Expected.Ecg[2][t];
    ASSERT_EQ(samples[t], v == cMissingSample ? 0 : v) << t;
  }
  ThvElectrodesQualityDataFile hde(whole.Hde, TMFMode::mfmLoad);
  EXPECT_TRUE(hde.IsBipolar());
  EXPECT_EQ(hde.RangeTimeCount(), seconds) << "one row per second";
}

TEST(HdsConverters, ButtonAndPowerArraysFollowTheSource) {
  // Five minutes with a press in each minute, through the file converter and the stream
  // converter: every press lands in the 5-second slot of its time in milliseconds, and every
  // battery value (one per 10 s as the converters read it) in its minute. (The record file once
  // gave presses as time counts, which stored them at a quarter of their time at 250 Hz.)
  TTempDir dir;
  const std::int32_t seconds = 300;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", seconds, 7, false);
  SetNumericSerial(g.Path);
  // The slot computation below divides by 250, so the expectation holds at this rate alone.
  ASSERT_EQ(g.Expected.SampleRate, 250);
  ASSERT_GE(g.Expected.Buttons.size(), 3u);
  const std::pair<const char*, std::function<std::string()>> converters[] = {
      {"file converter",
       [&] {
         ThvKvfConverter conv;
         conv.Convert2HDS(g.Path, dir.File("file.hds"));
         return dir.File("file.hds");
       }},
      {"stream converter", [&] { return ConvertStream(g.Path, dir.File("stream.hds"), seconds, nullptr, [] {}).Hds; }},
  };
  for (const auto& [name, convert] : converters) {
    SCOPED_TRACE(name);
    THdsFile f(convert());
    std::vector<std::uint8_t> buttons(f.ButtonArray().size(), 0);
    for (std::int32_t t : g.Expected.Buttons) {
      // A press at time count 18000 is at 72000 ms, which is slot 14: byte 1, bit 6, counting from
      // the lowest bit.
      const std::int64_t slot = static_cast<std::int64_t>(t) * 1000 / 250 / cButtonSlotMs;
      buttons[static_cast<std::size_t>(slot / 8)] |= static_cast<std::uint8_t>(1u << (slot % 8));
    }
    // The whole arrays are compared, so a bit set in a wrong slot fails the test as well as a lost
    // press.
    EXPECT_EQ(f.ButtonArray(), buttons);
    std::vector<std::uint8_t> power(f.PowerArray().size(), cPowerUnknown);
    for (std::size_t k = 0; k < static_cast<std::size_t>(seconds / 10); ++k) {
      const std::int32_t v = g.Expected.Battery[k];
      // Six values share a minute and later ones overwrite earlier ones, so the last value that is
      // neither missing nor zero remains. A minute without one stays unknown.
      if (v != cMissingSample && v != 0) power[k / 6] = TScriptedConverter::PowerByte(v);
    }
    EXPECT_EQ(f.PowerArray(), power);
  }
}

// The file converter reads the presses of the whole recording also above 1000 samples a second
// (it once asked for the length in milliseconds as a count of samples, and lost the presses of
// the later part).
TEST(HdsConverters, PressesOfTheWholeRecordingAtAHighRate) {
  TTempDir dir;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", 300, 7, false);
  SetNumericSerial(g.Path);
  constexpr std::int32_t cRate = 2000;
  {
    TKvfcRecordFile update(g.Path, TRecordFileMode::rfmUpdate);
    // This changes the rate and leaves the stored samples and the time counts of the presses as
    // they are. Every press now lies at an eighth of its former time: count 18000 is at 9000 ms,
    // slot 1 instead of 14.
    update.SetEcgMeasFreq(cRate);
    update.Close();
  }
  ASSERT_EQ(TKvfcRecordFile(g.Path, TRecordFileMode::rfmRead).EcgMeasFreq(), cRate);
  ASSERT_GE(g.Expected.Buttons.size(), 3u);
  // The case needs a late press. At 2000 Hz the length in milliseconds is half the count of
  // samples, so a reader that mixed up the two would still find the presses of the first half.
  ASSERT_GT(g.Expected.Buttons.back(), g.Expected.Length / 2) << "a press in the later half";
  ThvKvfConverter conv;
  conv.Convert2HDS(g.Path, dir.File("fast.hds"));
  THdsFile f(dir.File("fast.hds"));
  std::vector<std::uint8_t> buttons(f.ButtonArray().size(), 0);
  for (std::int32_t t : g.Expected.Buttons) {
    const std::int64_t slot = static_cast<std::int64_t>(t) * 1000 / cRate / cButtonSlotMs;
    buttons[static_cast<std::size_t>(slot / 8)] |= static_cast<std::uint8_t>(1u << (slot % 8));
  }
  EXPECT_EQ(f.ButtonArray(), buttons);
}

TEST(HdsStreamConverter, EndsWhenTheProducerFailsOrTheCallerCancels) {
  TTempDir dir;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", 40, 5, false);
  const std::string bytes = ReadBytes(g.Path);
  const std::string partial = dir.File("partial.kvf");
  // A fixed beginning of the recording that does not grow in this test, so the converter runs out
  // of data and has to ask for the state.
  WriteBytes(partial, bytes.substr(0, 3 * 10240));
  std::int32_t waits = 0;
  EXPECT_THROW(ConvertStream(
                   partial, dir.File("failed.hds"), 40,
                   [&] { return waits < 5 ? TSourceState::ssGrowing : TSourceState::ssFailed; }, [&] { ++waits; }),
               EHdsFileError);
  // The state turns to failed after the fifth wait, and the converter must notice it without
  // waiting once more.
  EXPECT_EQ(waits, 5);

  TKvfcRecordFile input(partial, TRecordFileMode::rfmRead);
  TEcgHdsConverter conv;
  conv.InvInfo() = StudyOf(40);
  conv.SetInputSignal(&input);
  conv.SetSourceState([] { return TSourceState::ssGrowing; });
  conv.SetWait([](std::int32_t) {});
  std::int32_t reports = 0;
  conv.SetOnProgress([&](TProgressEventMode aMode, std::int32_t, bool& aCanceled) {
    // The state stays at growing, so the run is ended from here, at the 250th progress report.
    if (aMode == TProgressEventMode::pmProgress && ++reports == 250) aCanceled = true;
  });
  conv.Convert2HDS(partial, dir.File("cancelled.hds"));
  EXPECT_TRUE(conv.Canceled());
  std::vector<std::string> left = FilesIn(dir);
  // Neither run may leave an output behind, and that includes the quality file. The literal list
  // relies on the sorted order of FilesIn.
  EXPECT_EQ(left, (std::vector<std::string>{std::filesystem::path(g.Path).filename().string(), "partial.kvf"}));
}

}  // namespace
