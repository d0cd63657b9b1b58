// Beat-interval exports: file names, the .nn range and its intervals, the .rr header and intervals,
// the .imp card in code page 866, and failures that leave no partial file.

#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "foundation/TextCodec.h"
#include "recordings/formats/KvfExport.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/TempDir.h"

namespace vl {
namespace {

// What Write puts into a recording. The defaults run for twelve minutes, longer than the
// ten-minute portion of the exports, so a test that keeps them also crosses a portion boundary.
// Tests change just the fields they are about.
struct TFixtureRecording {
  std::int32_t Seconds = 720;
  std::int32_t Rate = 250;
  std::vector<TBeat> Beats;
  std::u16string Name = u"Ivan Petrov";
  // A date and a time of day are added to make one moment. The export file names and the start
  // lines of the exports are derived from it.
  TDateTime Start = EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0);
  TDateTime Birth = EncodeDate(1980, 1, 2);
  bool Male = true;
  // Shorter than the five places of the exported serial number, so it shows the padding: 123
  // becomes 00123.
  std::u16string Serial = u"123";
};

// Beats every aRrMs from aFirst to the end of aSeconds, all normal.
std::vector<TBeat> RegularBeats(std::int32_t aSeconds, std::int32_t aRrMs, std::int32_t aFirst = 350) {
  std::vector<TBeat> b;
  // The second value is the pulse in beats per minute, by integer division: 800 ms gives 75. It
  // must not come out as 0, because the exports skip a beat with 0 there as abnormal.
  for (std::int32_t t = aFirst; t < aSeconds * 1000; t += aRrMs) b.push_back(TBeat{t, 60000 / aRrMs});
  return b;
}

// The recordings go to one temporary folder and the exports to another, so OutFiles lists exports
// alone. GoogleTest builds a new fixture for each test, which gives every test its own empty
// folders.
class KvfExportTest : public ::testing::Test {
 protected:
  // Writes a one-channel recording; every second of samples is followed by its beats.
  std::string Write(const TFixtureRecording& aRec, const std::string& aName = "rec.kvf") {
    const std::string path = fDir.File(aName);
    TKvfcRecordFile w(path, TRecordFileMode::rfmWrite);
    w.SetEcgChannelCount(1);
    w.SetEcgLeadSystem(TEcgLeadSystem::esBipolar);
    w.SetEcgMeasFreq(aRec.Rate);
    w.SetOneMillivoltValue(10000);
    w.SetStartRecordTime(aRec.Start);
    w.SetRecorderSerialNo(aRec.Serial);
    // The name goes into the exported file names and the .nn and .imp texts. The Ukrainian texts
    // below hold letters that code page 866 lacks, which the card test needs to see the
    // replacements.
    w.PatientInfo().SetName(aRec.Name);
    w.PatientInfo().SetBirthDate(aRec.Birth);
    w.PatientInfo().SetGender(aRec.Male);
    w.PatientInfo().SetHeight(180);
    w.PatientInfo().SetWeight(75);
    w.PatientInfo().SetAddress(u"Київ, вул. Ґонти 1");
    w.PatientInfo().SetDoctor(u"Лікар Є. Їжак");
    w.PatientInfo().SetOrganization(u"Клініка №1");
    w.PatientInfo().SetNote(u"нотатка");
    // Index of the first beat not written yet. The beats must be sorted by time: a late one placed
    // early would hold back those behind it. Beats at or after Seconds * 1000 are not written at
    // all.
    std::size_t next = 0;
    for (std::int32_t s = 0; s < aRec.Seconds; ++s) {
      // One second of a flat signal on the single channel: Rate samples of value 100. The exports
      // tested here depend on the beats and the card, not on the curve.
      w.AddEcgChannelData({TIntegerArray(static_cast<std::size_t>(aRec.Rate), 100)}, 0, aRec.Rate);
      std::vector<TBeat> now;
      while (next < aRec.Beats.size() && aRec.Beats[next].Time < (s + 1) * 1000) now.push_back(aRec.Beats[next++]);
      // A second without beats makes no call, so a recording with an empty beat list never reaches
      // AddBeatsData.
      if (!now.empty()) w.AddBeatsData(now.data(), static_cast<std::int32_t>(now.size()));
    }
    w.Close();
    return path;
  }
  // The folder is passed with its closing slash, because the export names are appended to it
  // directly.
  std::string Out() const { return fOut.Str() + "/"; }
  // Builds the path with the default formats, so it matches an export only if that was also run
  // with default formats.
  std::string Target(const TFixtureRecording& aRec, const char* aExt) const {
    return ExportFileName(aRec.Name, aRec.Start, Out(), aExt);
  }
  // Splits strictly at CR LF. Empty lines are kept, and a closing CR LF adds no extra entry:
  // "a\r\n\r\n" gives "a" and "". A tail without its CR LF is kept with a mark, so that a
  // comparison of lines or of whole text fails visibly.
  static std::vector<std::string> Lines(const std::string& aText) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < aText.size()) {
      const std::size_t end = aText.find("\r\n", at);
      if (end == std::string::npos) {
        out.push_back(aText.substr(at) + "<no CR LF>");
        break;
      }
      out.push_back(aText.substr(at, end - at));
      at = end + 2;
    }
    return out;
  }
  static std::vector<std::int32_t> NnIntervals(const std::string& aText) {
    std::vector<std::int32_t> v;
    const auto lines = Lines(aText);
    // The first six lines are date, time, name, gender, age and an empty line; the intervals
    // follow, one on each line. std::stoi throws on a line that does not start with a number,
    // which fails the test.
    for (std::size_t i = 6; i < lines.size(); ++i) v.push_back(std::stoi(lines[i]));
    return v;
  }
  // Reads the values after the fixed-size header as signed 16-bit little-endian numbers. The
  // unsigned casts keep a byte of 0x80 or more from spreading its sign into the high byte. An odd
  // last byte is ignored here, so the tests compare the file size as well.
  static std::vector<std::int32_t> RrIntervals(const std::string& aBytes) {
    std::vector<std::int32_t> v;
    for (std::size_t i = cRrHeaderSize; i + 1 < aBytes.size(); i += 2)
      v.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(aBytes[i]) |
                                            (static_cast<std::uint8_t>(aBytes[i + 1]) << 8)));
    return v;
  }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    // A directory is listed in no set order, so the names are sorted before they are compared; for
    // one stem that gives .imp, .nn, .rr.
    for (const auto& e : std::filesystem::directory_iterator(fOut.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TTempDir fDir{"export_src"};
  test::TTempDir fOut{"export_out"};
};

TEST_F(KvfExportTest, TwelveMinutesAtRr800GiveTheThreeFiles) {
  TFixtureRecording rec;
  rec.Beats = RegularBeats(720, 800);
  const std::string src = Write(rec);
  // A start and length of 0 ask for the first ten minutes, while the .rr export below takes the
  // whole recording.
  ASSERT_TRUE(ExportNnFile(src, Out(), 0, 0));
  ASSERT_TRUE(ExportRrFile(src, Out()));
  // Two calls leave three files. ExportNnFile alone leaves only the .nn, as the failure test
  // shows, so the .imp card comes with the .rr export.
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"Ivan_Petrov_05.03.2024_10_20_30.imp",
                                                  "Ivan_Petrov_05.03.2024_10_20_30.nn",
                                                  "Ivan_Petrov_05.03.2024_10_20_30.rr"}));

  const std::string nn = test::ReadBytes(Target(rec, ".nn"));
  const auto lines = Lines(nn);
  ASSERT_GT(lines.size(), 7u);
  // The exported age is taken at the current date, not at the recording date, so the expected
  // value is computed the same way and not written as a number.
  const std::string age = std::to_string(AgeInYears(rec.Birth, Now()));
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"05.03.2024", "10:20:30", "Ivan Petrov", EncodeSingleByte(u"мужской", TCodePage::cp1251),
                                      age, ""}));
  // The first ten minutes: beats 350 .. 599550, all 800 apart.
  EXPECT_EQ(NnIntervals(nn), std::vector<std::int32_t>(749, 800));

  // Both portions, without the interval across 600000 ms (599550 -> 600350).
  const std::string rr = test::ReadBytes(Target(rec, ".rr"));
  // The 900 beats have 899 intervals. The first portion holds 750 beats and 749 intervals, the
  // second 150 beats and 149 intervals; the one across the boundary is lost, which leaves 898.
  const std::vector<std::int32_t> expected(749 + 149, 800);
  EXPECT_EQ(rr.size(), cRrHeaderSize + 2 * expected.size());
  EXPECT_EQ(RrIntervals(rr), expected);
  std::string serial;
  std::int32_t day = 0;
  ASSERT_TRUE(ReadRrHeader(reinterpret_cast<const std::uint8_t*>(rr.data()), serial, day));
  // The header gives the serial number padded to five places and the day of the month of the start
  // date, 5 for 05.03.2024.
  EXPECT_EQ(serial, "00123");
  EXPECT_EQ(day, 5);
}

TEST_F(KvfExportTest, IntervalsSkipAbnormalBeatsTimeZeroAndWhatSixteenBitsCannotHold) {
  // The two exports have separate expectations because only the .rr stores 16-bit values; the .nn
  // writes its numbers as text and keeps long intervals.
  struct Case {
    const char* name;
    std::vector<TBeat> beats;
    std::vector<std::int32_t> nn, rr;
  };
  // A beat with pulse 0 is passed over and the next interval starts at the last normal beat: 2650
  // - 1800 = 850. In the third case 74468 - 41700 = 32768 is one more than a signed 16-bit value
  // holds, so the .rr drops it along with 40000 and goes on with 700 and 532.
  const Case cases[] = {
      {"abnormal beat between", {{1000, 75}, {1800, 70}, {2200, 0}, {2650, 71}}, {800, 850}, {800, 850}},
      {"beat at time 0 is no previous beat", {{0, 60}, {900, 60}, {1700, 60}}, {800}, {800}},
      {"longer than 16 bits hold", {{1000, 60}, {41000, 60}, {41700, 60}, {74468, 60}, {75000, 60}},
       {40000, 700, 32768, 532}, {700, 532}},
      {"no beats", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFixtureRecording rec;
    rec.Seconds = 120;
    rec.Rate = 50;
    rec.Beats = c.beats;
    const std::string src = Write(rec, std::string(c.name) + ".kvf");
    ASSERT_TRUE(ExportNnFile(src, Out(), 0, 0));
    ASSERT_TRUE(ExportRrFile(src, Out()));
    const std::string nn = test::ReadBytes(Target(rec, ".nn"));
    // The six header lines are there even when the recording has no beats.
    EXPECT_EQ(Lines(nn).size(), 6 + c.nn.size());
    EXPECT_EQ(NnIntervals(nn), c.nn);
    const std::string rr = test::ReadBytes(Target(rec, ".rr"));
    EXPECT_EQ(RrIntervals(rr), c.rr);
    EXPECT_EQ(rr.size(), cRrHeaderSize + 2 * c.rr.size());
  }
}

TEST_F(KvfExportTest, NnRangeIsMovedInsideTheRecordingAndReadInPortions) {
  // Two hours at 10 Hz; a beat every 10 s whose interval to the next grows by 1 ms each time,
  // so an interval names its place: the interval ending at beat k is 10000 + k - 1.
  TFixtureRecording rec;
  rec.Seconds = 7200;
  rec.Rate = 10;
  std::int32_t t = 5000;
  for (int k = 0; t < 7200 * 1000; ++k) {
    rec.Beats.push_back(TBeat{t, 60});
    // Beats fall at 5000, 15000, 25001, 35003 and so on, the steps being 10000, 10001, 10002. As
    // no two intervals are equal, a value found in the export tells exactly which pair of beats it
    // came from.
    t += 10000 + k;
  }
  const std::string src = Write(rec);
  auto begins = [&](std::int64_t aFrom) {
    // The first beat at or after aFrom and the interval that ends at the beat after it.
    std::size_t k = 0;
    while (rec.Beats[k].Time < aFrom) ++k;
    // The interval that starts at beat k is 10000 + k; from time 0 that is beat 0 and 10000.
    return 10000 + static_cast<std::int32_t>(k);
  };
  // Finds the last beat before aTo, the end being exclusive, and returns the interval that ends
  // there. The check against the size stops the search at the last beat when aTo is the end of the
  // recording.
  auto ends = [&](std::int64_t aTo) {
    std::size_t k = 0;
    while (k + 1 < rec.Beats.size() && rec.Beats[k + 1].Time < aTo) ++k;
    return 10000 + static_cast<std::int32_t>(k) - 1;
  };
  struct Case {
    std::int32_t start, length;
    std::int64_t from, to;  // the range actually exported
  };
  // In the third case 7000000 + 600000 is 400000 past the end of 7200000, so the start moves back
  // to 6600000 and the length is kept. A length of 0 stands for 600000.
  const Case cases[] = {
      {0, 0, 0, 600000},                       // the first ten minutes
      {3600000, 0, 3600000, 4200000},          // ten minutes from the middle
      {7000000, 600000, 6600000, 7200000},     // moved back inside
      {0, 9000000, 0, 7200000},                // longer than the recording: all of it
      {100000, 1500000, 100000, 1600000},      // three portions
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    ASSERT_TRUE(ExportNnFile(src, Out(), c.start, c.length));
    const auto v = NnIntervals(test::ReadBytes(Target(rec, ".nn")));
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.front(), begins(c.from));
    EXPECT_EQ(v.back(), ends(c.to));
    // The interval from beat j is 10000 + j. The only ones left out are those across a portion
    // boundary, one per boundary.
    std::int64_t gaps = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
      // Neighbours that differ by 1 come from adjoining beats. A difference of 2 means one missing
      // interval, and the assertion below allows no larger hole.
      if (v[i] == v[i - 1] + 1) continue;
      ++gaps;
      ASSERT_EQ(v[i], v[i - 1] + 2);
      // For a range from 0, 10058 is followed by 10060: j is 59, and the missing interval 10059
      // ran from beat 59 at 596711 to beat 60 at 606770, across 600000.
      const auto j = static_cast<std::size_t>(v[i - 1] - 10000) + 1;  // the pair (j, j + 1) is missing
      // The integer division rounds down to the last portion boundary at or before beat j + 1.
      // That boundary must lie after beat j, or the interval was dropped inside a portion.
      const std::int64_t boundary = (rec.Beats[j + 1].Time - c.from) / 600000 * 600000 + c.from;
      EXPECT_GT(boundary, rec.Beats[j].Time);
    }
    // The - 1 keeps the end of the range from counting as a boundary: 7200000 ms gives 11 gaps,
    // 1500000 gives 2 and exactly 600000 gives none.
    EXPECT_EQ(gaps, (c.to - c.from - 1) / 600000);
  }
}

TEST_F(KvfExportTest, FileNames) {
  const TDateTime start = EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0);
  struct Case {
    std::u16string name;
    const char* dateFormat;
    const char* expected;
  };
  // Slashes from the date format or the name become underscores, and so do the other characters
  // listed here and the tab. Dots, dashes, non-Latin letters and 0x7F stay as they are. In a date,
  // mm and MM both mean the month.
  const Case cases[] = {
      {u"Ivan Petrov", "dd.MM.yyyy", "/o/Ivan_Petrov_05.03.2024_10_20_30.nn"},
      {u"Ivan Petrov", "d/M/yy", "/o/Ivan_Petrov_5_3_24_10_20_30.nn"},
      {u"Іван Петров", "yyyy-mm-dd", "/o/Іван_Петров_2024-03-05_10_20_30.nn"},
      {u"../../etc/x", "dd.mm.yyyy", "/o/.._.._etc_x_05.03.2024_10_20_30.nn"},
      {u"a\"*:<>?\\|\tb\x7f", "dd.mm.yyyy", "/o/a_________b\x7f_05.03.2024_10_20_30.nn"},
  };
  for (const Case& c : cases) {
    TExportFormats f;
    f.ShortDateFormat = c.dateFormat;
    EXPECT_EQ(ExportFileName(c.name, start, "/o/", ".nn", f), c.expected);
  }
  // The name made of patient fields never leaves the folder.
  TExportFormats bare;
  bare.ShortDateFormat = "";
  const std::string n = ExportFileName(u"", start, "/o/", "", bare);
  // The search starts at index 3, just behind the "/o/" that was passed in, so it sees only the
  // part made by the function.
  EXPECT_EQ(n.find('/', 3), std::string::npos);
}

TEST_F(KvfExportTest, UserTimeFormatsWithQuotesAndHalfDays) {
  struct Case {
    const char* format;
    int hour, minute, second;
    const char* expected;
  };
  // With a half-day mark the hours run from 12 to 11, so 0:10 is 12:10 AM and 12:00:01 is 12:00:01
  // PM. The mark follows the spelling in the format: AMPM, am/pm or A/P. After the hours mm means
  // minutes, and quoted letters are copied, so 'h' is not read as an hour.
  const Case cases[] = {
      {"hh:nn:ss", 9, 36, 0, "09:36:00"},        {"h:nn:ss AMPM", 9, 36, 0, "9:36:00 AM"},
      {"h:nn:ss AMPM", 21, 5, 7, "9:05:07 PM"},  {"h:nn:ss AMPM", 0, 10, 0, "12:10:00 AM"},
      {"h:nn:ss AMPM", 12, 0, 1, "12:00:01 PM"}, {"hh:mm am/pm", 13, 14, 0, "01:14 pm"},
      {"h:mm A/P", 11, 59, 0, "11:59 A"},        {"hh 'h' nn 'min' ss 's'", 21, 5, 7, "21 h 05 min 07 s"},
      {"\"at\" h:nn", 7, 8, 0, "at 7:08"},       {"H時mm分ss秒", 9, 36, 0, "9時36分00秒"},
  };
  for (const Case& c : cases) {
    const TDateTime t = EncodeDate(2024, 3, 16) + EncodeTime(c.hour, c.minute, c.second, 0);
    EXPECT_EQ(FormatExportTime(t, c.format), c.expected) << c.format;
  }
  // The half-day texts of the user's locale.
  EXPECT_EQ(FormatExportTime(EncodeDate(2024, 3, 16) + EncodeTime(15, 0, 0, 0), "AMPM h:nn", "오전", "오후"),
            "오후 3:00");
  // Quoted date text is copied, letters and all.
  EXPECT_EQ(FormatExportDate(EncodeDate(2024, 3, 16), "d.MM.yy 'г'."), "16.03.24 г.");
  // Without the quotes the d of "day" would be read as a day field.
  EXPECT_EQ(FormatExportDate(EncodeDate(2024, 3, 6), "'day' d 'of' m"), "day 6 of 3");
}

TEST_F(KvfExportTest, LongPatientNamesAreCutToTheNameLimitKeepingDateAndTime) {
  // Names of 2, 3 and 4 bytes a letter in UTF-8 that the header holds (150 UTF-16 units), over
  // the limit of 255 bytes a file name: the name part is cut on a letter boundary, the date and
  // time part and the extension stay whole, and all three files are written.
  struct Case {
    const char* what;
    std::u16string letter;
  };
  // At 150 units the first name takes 300 bytes in UTF-8 and the second 450. The last letter is a
  // surrogate pair, so 75 letters of 4 bytes fill the 150 units and make 300 bytes.
  const Case cases[] = {{"Cyrillic", u"Ж"}, {"CJK", u"王"}, {"outside the BMP", u"\U0001F600"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a different name, so old files would not be overwritten and would upset the
    // count of three.
    std::filesystem::remove_all(fOut.Path());
    std::filesystem::create_directory(fOut.Path());
    TFixtureRecording rec;
    rec.Seconds = 20;
    rec.Beats = RegularBeats(20, 800);
    rec.Name.clear();
    while (rec.Name.size() < 150) rec.Name += c.letter;
    const std::string src = Write(rec);
    std::string error;
    ASSERT_TRUE(ExportNnFile(src, Out(), 0, 0, {}, &error)) << error;
    ASSERT_TRUE(ExportRrFile(src, Out(), {}, &error)) << error;
    const std::vector<std::string> files = OutFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& f : files) {
      EXPECT_LE(f.size(), 255u) << f;
      // Cutting at a letter boundary gives up at most 3 bytes for a 4-byte letter, so a name must
      // fill at least 252 of the 255 bytes. A shorter one was cut too far.
      EXPECT_GT(f.size(), 255u - 4) << f;
      const std::size_t when = f.find("_05.03.2024_10_20_30.");
      ASSERT_NE(when, std::string::npos) << f;
      // A sequence cut in the middle does not survive the way to UTF-16 and back, so equality
      // shows that the last letter is whole.
      EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(f.substr(0, when))), f.substr(0, when)) << "cut inside a letter";
    }
    // Target goes through the same cutting and must therefore give the name that is on the disk.
    EXPECT_EQ(Target(rec, ".imp"), Out() + files[0]);
  }
}

TEST_F(KvfExportTest, PadLeftTextKeepsTheLastCharacters) {
  // The width counts UTF-16 units, not bytes: the two Cyrillic letters get three zeros. A text
  // that is too long loses its front, 1234567 becoming 34567.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"123", u"00123"}, {u"1234567", u"34567"}, {u"", u"00000"}, {u"12345", u"12345"}, {u"АБ", u"000АБ"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(PadLeftText(in, 5), out);
}

TEST_F(KvfExportTest, ImpCardIsCodePage866WithCrLf) {
  TFixtureRecording rec;
  rec.Seconds = 90;
  rec.Male = false;
  rec.Serial = u"1234567";
  rec.Beats = RegularBeats(90, 800);
  const std::string src = Write(rec);
  ASSERT_TRUE(ExportImpFile(src, Out()));
  const std::string imp = test::ReadBytes(Target(rec, ".imp"));
  const auto lines = Lines(imp);
  ASSERT_EQ(lines.size(), 14u);
  auto cp866 = [](const std::u16string& aText) { return EncodeSingleByte(aText, TCodePage::cp866); };
  EXPECT_EQ(lines[2], cp866(u"Пол:                  женский"));
  // The bytes of "Пол:" and "женский" as the two published code pages place them.
  EXPECT_EQ(lines[2].substr(0, 4), "\x8F\xAE\xAB:");
  // Labels are padded to 22 characters, and in a single-byte code page that is also the byte
  // offset of the value.
  EXPECT_EQ(lines[2].substr(22), "\xA6\xA5\xAD\xE1\xAA\xA8\xA9");
  EXPECT_EQ(lines[0], "\x94\xA0\xAC\xA8\xAB\xA8\xEF:              Ivan Petrov");
  EXPECT_EQ(lines[1], cp866(u"Дата рождения:        02.01.1980"));
  EXPECT_EQ(lines[3], cp866(u"Дата исследования:    05.03.2024"));
  EXPECT_EQ(lines[4], cp866(u"Время начала:         10:20:30"));
  // The end is the start plus the recorded length: 10:20:30 plus 90 seconds.
  EXPECT_EQ(lines[5], cp866(u"Время окончания:      10:22:00"));
  EXPECT_EQ(lines[6], cp866(u"Рост:                 180"));
  EXPECT_EQ(lines[7], cp866(u"Вес:                  75"));
  // Ukrainian letters: Ї, є and № have their 866 bytes, і and ґ readable look-alikes.
  EXPECT_EQ(lines[8], cp866(u"Адрес:                Київ, вул. Гонти 1"));
  EXPECT_EQ(lines[9], cp866(u"Врач:                 Лiкар Є. Їжак"));
  EXPECT_EQ(lines[10], cp866(u"Лечебное учереждение: Клiнiка №1"));
  EXPECT_EQ(lines[12], cp866(u"Номер регистратора:   34567"));
  EXPECT_EQ(lines[13], cp866(u"Частота дискретизации:250 Гц"));
}

TEST_F(KvfExportTest, ImpTextNeverWritesUnrelatedBoxDrawingBytes) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // One character may become several bytes, as the ellipsis does with three dots. A character with
  // neither a byte nor a look-alike becomes a question mark.
  const Case cases[] = {
      {u"ЇїЄєЁё№", "\xF4\xF5\xF2\xF3\xF0\xF1\xFC"},
      {u"ІіҐґ", "I" "i" "\x83\xA3"},
      {u"a\u2014b «c» d\u2026", "a-b \"c\" d..."},
      {u"汉", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeImpText(c.in), c.out);
  // Whatever the text, no byte lands in 866's pseudo-graphics (0xB0..0xDF) unless asked for.
  std::u16string all;
  for (char16_t ch = 0x400; ch < 0x460; ++ch) all += ch;
  for (const char b : EncodeImpText(all)) {
    // Where char is signed, a byte such as 0xF4 is negative and the range check below would not
    // work without the cast.
    const auto u = static_cast<unsigned char>(b);
    EXPECT_FALSE(u >= 0xB0 && u <= 0xDF) << int(u);
  }
}

// The code-page tables agree with the system's converter for every byte.
TEST_F(KvfExportTest, CodePageTablesAgreeWithIconv) {
  for (const auto& [name, page] : {std::pair{"CP1251", TCodePage::cp1251}, std::pair{"CP866", TCodePage::cp866}}) {
    // The little-endian name is given explicitly so that iconv puts no byte order mark before the
    // character; the size check below expects exactly two bytes.
    iconv_t cd = iconv_open("UTF-16LE", name);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[8] = {};
      char* ip = &in;
      char* op = out;
      std::size_t il = 1, ol = sizeof out;
      const std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
      const std::u16string ours = DecodeSingleByte(std::string(1, in), page);
      // iconv reports a byte the page does not define as an error. Such bytes must decode to
      // U+FFFD, and they are left out of the round trip, which could not lead back to them.
      if (rc == static_cast<std::size_t>(-1)) {
        EXPECT_EQ(ours, u"\uFFFD") << name << " byte " << b << " is undefined there";
      } else {
        // iconv lowers ol by the bytes it writes, so the difference is the output length.
        ASSERT_EQ(sizeof out - ol, 2u);
        const char16_t theirs = static_cast<char16_t>(static_cast<std::uint8_t>(out[0]) |
                                                      (static_cast<std::uint8_t>(out[1]) << 8));
        EXPECT_EQ(ours, std::u16string(1, theirs)) << name << " byte " << b;
        EXPECT_EQ(EncodeSingleByte(ours, page), std::string(1, in)) << name << " byte " << b;
      }
    }
    iconv_close(cd);
  }
}

TEST_F(KvfExportTest, RrHeaderCarriesSerialAndDay) {
  struct Case {
    std::array<std::uint8_t, cRrRandomSize> random;
    std::u16string serial;
    std::int32_t day;
    const char* serial5;
  };
  // The serial number follows the padding rule of PadLeftText, so an empty one reads back as
  // 00000. The first case has all random bytes at 0.
  const Case cases[] = {{{0, 0, 0, 0, 0}, u"123", 5, "00123"},
                        {{0xFF, 0x12, 0x80, 0x7F, 0xA5}, u"1234567", 31, "34567"},
                        {{9, 8, 7, 6, 5}, u"", 1, "00000"}};
  for (const Case& c : cases) {
    auto h = MakeRrHeader(c.random, c.serial, c.day);
    // The random bytes stand unchanged at the start of the header, where ReadRrHeader gets them
    // without any other input.
    EXPECT_TRUE(std::equal(c.random.begin(), c.random.end(), h.begin()));
    std::string serial;
    std::int32_t day = 0;
    ASSERT_TRUE(ReadRrHeader(h.data(), serial, day));
    EXPECT_EQ(serial, c.serial5);
    EXPECT_EQ(day, c.day);
    // The serial number does not stand in clear text.
    EXPECT_EQ(std::string(h.begin(), h.end()).find(c.serial5), std::string::npos);
    // A single changed bit behind the random bytes must make the reader refuse the header.
    h[7] ^= 1;
    EXPECT_FALSE(ReadRrHeader(h.data(), serial, day));
  }
}

TEST_F(KvfExportTest, FailuresReturnFalseAndLeaveNoFile) {
  TFixtureRecording rec;
  rec.Seconds = 30;
  rec.Beats = RegularBeats(30, 800);
  const std::string src = Write(rec);
  std::string error;
  // A recording that is not there.
  EXPECT_FALSE(ExportNnFile(fDir.File("none.kvf"), Out(), 0, 0, {}, &error));
  EXPECT_NE(error.find("none.kvf"), std::string::npos) << error;
  EXPECT_FALSE(ExportRrFile(fDir.File("none.kvf"), Out(), {}, &error));
  // A file that is no recording.
  test::WriteBytes(fDir.File("junk.kvf"), std::string(20000, 'x'));
  EXPECT_FALSE(ExportImpFile(fDir.File("junk.kvf"), Out(), {}, &error));
  EXPECT_TRUE(OutFiles().empty());
  // A folder that cannot be written.
  if (::geteuid() != 0) {
    ::chmod(fOut.Str().c_str(), 0500);
    // The folder has lost its write permission at this point. The check is skipped for root, whom
    // permission bits do not stop, and the rights are restored afterwards so that the folder can
    // be listed and removed.
    EXPECT_FALSE(ExportNnFile(src, Out(), 0, 0, {}, &error));
    EXPECT_FALSE(ExportRrFile(src, Out(), {}, &error));
    ::chmod(fOut.Str().c_str(), 0700);
    EXPECT_TRUE(OutFiles().empty());
  }
  // A missing output folder is not created; the export fails and the error names the path.
  EXPECT_FALSE(ExportNnFile(src, fOut.File("missing/"), 0, 0, {}, &error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // An existing file is replaced whole.
  test::WriteBytes(Target(rec, ".nn"), std::string(100000, 'z'));
  // The old content is much longer than the new, so writing over it in place would leave a tail of
  // z behind.
  ASSERT_TRUE(ExportNnFile(src, Out(), 0, 0));
  EXPECT_EQ(test::ReadBytes(Target(rec, ".nn")).find('z'), std::string::npos);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"Ivan_Petrov_05.03.2024_10_20_30.nn"});
}

TEST_F(KvfExportTest, ARecordingNamedLikeItsExportIsNeverWrittenOver) {
  // The recording lies in the export folder under the name one of its exports would get: that
  // export is refused naming both, the recording keeps its bytes, the other exports are written.
  TFixtureRecording rec;
  rec.Seconds = 20;
  rec.Beats = RegularBeats(20, 800);
  for (const char* ext : {".nn", ".imp", ".rr"}) {
    SCOPED_TRACE(ext);
    std::filesystem::remove_all(fOut.Path());
    std::filesystem::create_directory(fOut.Path());
    const std::string target = Target(rec, ext);
    // The source is written to the other folder first and then copied under the export's name, so
    // the file being read is the very one the export would write.
    std::filesystem::copy_file(Write(rec), target);
    const std::string before = test::ReadBytes(target);
    std::string nnError, rrError, impError;
    const bool nn = ExportNnFile(target, Out(), 0, 0, {}, &nnError);
    const bool imp = ExportImpFile(target, Out(), {}, &impError);
    const bool rr = ExportRrFile(target, Out(), {}, &rrError);
    // Just one of the three calls is refused in each round, and its message is the one to examine.
    const std::string& error = std::string(ext) == ".nn" ? nnError : std::string(ext) == ".imp" ? impError : rrError;
    EXPECT_EQ(nn, std::string(ext) != ".nn");
    EXPECT_EQ(imp, std::string(ext) != ".imp");
    // The .rr export still succeeds when the recording occupies the .imp name.
    EXPECT_EQ(rr, std::string(ext) != ".rr");
    EXPECT_NE(error.find("the output " + target + " is the input file " + target), std::string::npos) << error;
    EXPECT_EQ(test::ReadBytes(target), before);
    // The three files are the recording itself and the two exports that were allowed.
    EXPECT_EQ(OutFiles().size(), 3u);
  }
}

TEST(KvfExportAge, WholeYearsOf365QuarterDays) {
  struct Case {
    TDateTime birth, now;
    std::int32_t years;
  };
  // From 2 January 1980 to 2 January 2024 there are 16071 days, which is exactly 44 * 365.25. One
  // day less gives 43.997, cut down to 43.
  const Case cases[] = {
      {EncodeDate(1980, 1, 2), EncodeDate(2024, 1, 2), 44},
      {EncodeDate(1980, 1, 2), EncodeDate(2024, 1, 1), 43},
      {EncodeDate(2000, 6, 1), EncodeDate(2000, 6, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(AgeInYears(c.birth, c.now), c.years);
}

}  // namespace
}  // namespace vl
