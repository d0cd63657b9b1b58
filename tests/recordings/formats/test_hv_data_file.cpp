// The electrode-quality data file: writing, loading and reading by time, the time map's bounds,
// the lead-to-electrode rule, the class registry and slices.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "recordings/formats/HvDataFile.h"
#include "support/TempDir.h"

namespace {

using namespace vl;
using vl::test::ReadBytes;
using vl::test::TTempDir;
using vl::test::WriteBytes;

// The layout test spells out its offsets for nine bytes a row, so a change of cElectrodeCount
// breaks those literals.
constexpr std::int32_t cRow = ThvElectrodesQualityDataFile::cElectrodeCount;

// Row value of time count t, electrode e: distinct per position and never 255.
std::uint8_t RowByte(std::int64_t aTime, std::int32_t aElectrode) {
  // The remainder stays within 0..249, so a written byte cannot be taken for the gap byte 255.
  // Time 10, electrode 3 gives 73; time 40, electrode 0 gives 280 % 250 = 30.
  return static_cast<std::uint8_t>((aTime * 7 + aElectrode) % 250);
}

// A run of rows over the half-open times [Start, Start + Count): {5, 20} holds 5..24.
struct TSegment {
  std::uint32_t Start;
  std::uint32_t Count;
};

// Writes an electrode-quality file with the given segments and returns its name.
std::string WriteQualityFile(const TTempDir& aDir, const std::string& aBase, const std::vector<TSegment>& aSegments,
                             bool aBipolar = false) {
  // The base name has no extension; the file object adds it, so callers must use the returned
  // FileName() and not aBase.
  ThvElectrodesQualityDataFile f(aDir.File(aBase), TMFMode::mfmCreate);
  f.SetIsBipolar(aBipolar);
  f.SetMeasFreq(1);
  // Only coefficient 2 is set. The load test relies on the others staying unset to see that a zero
  // is read as 1.
  f.SetAmpCoef(2, 2.5f);
  for (const auto& s : aSegments) {
    // AddTime starts a new map entry and the rows written after it count towards that entry, so it
    // has to come before the segment's WriteData.
    f.AddTime(s.Start);
    std::vector<std::uint8_t> rows;
    for (std::uint32_t t = s.Start; t < s.Start + s.Count; ++t)
      for (std::int32_t e = 0; e < cRow; ++e) rows.push_back(RowByte(t, e));
    // The length is in bytes, not rows: a segment of 20 rows passes 180.
    f.WriteData(rows.data(), static_cast<std::int64_t>(rows.size()));
  }
  f.UpdateHeader();
  return f.FileName();
}

// The expected layout is a 256-byte header, the rows, one sign byte and 12 bytes per map entry.
// For 1000 rows of 9 bytes the map starts at 256 + 9000 = 9256 and the file ends at 9269.
TEST(HvDataFile, NewQualityFileGetsItsExtensionDescribesItselfAndMapsOneSegment) {
  TTempDir dir;
  const std::string name = WriteQualityFile(dir, "study", {{0, 1000}});
  EXPECT_EQ(name, dir.File("study.hde"));
  const std::string bytes = ReadBytes(name);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(GetLE<std::uint16_t>(b), cHvDataFileSign);
  EXPECT_EQ(b[2], 39) << "data type";
  EXPECT_EQ(b[3], 1) << "format version";
  EXPECT_EQ(b[12], 9) << "channel count";
  EXPECT_EQ(b[13], 1) << "sample size";
  EXPECT_EQ(GetLE<std::uint32_t>(b + 20), 256u + 9000u) << "map offset";
  EXPECT_EQ(GetLE<std::uint32_t>(b + 24), 1u) << "entries";
  ASSERT_EQ(bytes.size(), 256u + 9000u + 1u + 12u);
  EXPECT_EQ(b[9256], 'i');
  // The entry follows the sign byte as three little-endian fields: start time, offset of its data
  // in the file, number of rows.
  EXPECT_EQ(GetLE<std::uint32_t>(b + 9257), 0u);
  EXPECT_EQ(GetLE<std::uint32_t>(b + 9261), 256u);
  EXPECT_EQ(GetLE<std::uint32_t>(b + 9265), 1000u);
}

TEST(HvDataFile, LoadGivesBackWhatWasWritten) {
  TTempDir dir;
  for (bool bipolar : {false, true}) {
    const std::string name = WriteQualityFile(dir, bipolar ? "b" : "m", {{5, 20}, {40, 3}}, bipolar);
    ThvElectrodesQualityDataFile f(name, TMFMode::mfmLoad);
    EXPECT_EQ(f.IsBipolar(), bipolar);
    EXPECT_EQ(f.MeasFreq(), 1);
    EXPECT_EQ(f.DataType(), 39);
    EXPECT_FLOAT_EQ(f.AmpCoef(2), 2.5f);
    EXPECT_FLOAT_EQ(f.AmpCoef(0), 1.0f) << "a zero coefficient reads as 1";
    ASSERT_EQ(f.MapItemCount(), 2);
    EXPECT_EQ(f.TimeMapItem(1).TimeCount(), 40u);
    EXPECT_EQ(f.TimeMapItem(1).SampleCount(), 3u);
    // The range runs to the end of the last segment, 40 + 3, although only 23 rows are stored.
    EXPECT_EQ(f.RangeTimeCount(), 43);
    for (std::int32_t e = 0; e < cRow; ++e) {
      // Times 10..12 lie inside the first segment, so no gap bytes come in; electrode 0 gives 70,
      // 77, 84.
      const auto q = f.GetChannelBuf(e, 10, 3);
      EXPECT_EQ(q, (std::vector<std::int32_t>{RowByte(10, e), RowByte(11, e), RowByte(12, e)})) << e;
    }
  }
}

// Expected bytes of rows [aFrom, aFrom + aCount): the written rows inside segments, 255 between.
std::vector<std::uint8_t> Expected(const std::vector<TSegment>& aSegments, std::int64_t aFrom, std::int64_t aCount) {
  std::vector<std::uint8_t> out;
  for (std::int64_t t = aFrom; t < aFrom + aCount; ++t) {
    bool inside = false;
    for (const auto& s : aSegments) inside = inside || (t >= s.Start && t < s.Start + s.Count);
    for (std::int32_t e = 0; e < cRow; ++e) out.push_back(inside ? RowByte(t, e) : cHvGapByte);
  }
  return out;
}

TEST(HvDataFile, ReadsByTimeWithGapsAsBytes255) {
  TTempDir dir;
  const std::vector<TSegment> segments = {{100, 200}, {400, 50}};
  ThvElectrodesQualityDataFile f(WriteQualityFile(dir, "gaps", segments), TMFMode::mfmLoad);
  struct TCase {
    const char* Name;
    std::int64_t From, Count;
  } cases[] = {
      {"starts 10 before a segment", 90, 100},
      {"inside one segment", 150, 20},
      {"across the gap between segments", 250, 200},
      {"past the last segment", 440, 30},
      {"from before the first to after the last", 0, 500},
  };
  // In the case across the gap, rows 250..299 and 400..449 carry data and the 100 rows between
  // them are 900 bytes of 255.
  for (const auto& c : cases) EXPECT_EQ(f.ReadFileData(c.From, c.Count), Expected(segments, c.From, c.Count)) << c.Name;
  // A range that meets no segment gives an empty result, not rows of 255. Times 0..99 stop just
  // short of the segment at 100.
  EXPECT_TRUE(f.ReadFileData(0, 100).empty()) << "no segment meets the range";
  EXPECT_TRUE(f.ReadFileData(300, 100).empty()) << "inside the gap only";
  // The range 90..109 overlaps segment 0 from time 100 on, which is enough to find it; -1 means
  // that no entry meets the range.
  EXPECT_EQ(f.FindTimeMapItem(90, 20), 0);
  EXPECT_EQ(f.FindTimeMapItem(300, 100), -1);
}

TEST(HvDataFile, CraftedBrokenFilesAreRefusedNamingTheField) {
  TTempDir dir;
  const std::string good = ReadBytes(WriteQualityFile(dir, "good", {{0, 10}, {20, 10}}));
  // The map starts after 20 rows of 9 bytes, at 436. Past the sign byte and one 12-byte entry, the
  // offset field of entry 1 is at 436 + 1 + 12 + 4 = 453; the row count of entry 0 is at 436 + 1 +
  // 8 = 445.
  const std::size_t map = 256 + 20 * 9;
  struct TCase {
    const char* Name;
    std::function<void(std::string&)> Break;
    const char* Message;
  } cases[] = {
      {"sign", [](std::string& b) { b[0] = 'X'; }, "Error file sign incorrect!"},
      {"format version", [](std::string& b) { b[3] = 2; }, "File version not support!"},
      {"type version", [](std::string& b) { b[4] = 2; }, "File version not support!"},
      {"map sign", [map](std::string& b) { b[map] = 'j'; }, "Time Map Sign not valid"},
      {"header cut", [](std::string& b) { b.resize(20); }, "ends inside its header"},
      {"coefficients", [](std::string& b) { b[12] = 18; }, "rChannelCount 18"},
      {"map offset", [](std::string& b) { PutLE<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&b[20]), 1u << 30); },
       "rMapOffset"},
      {"entry count", [](std::string& b) { PutLE<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&b[24]), 3); },
       "rItemsCount 3"},
      {"entry data size",
       [](std::string& b) { PutLE<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&b[28]), 0xFFFFFF00u); },
       "rItemsDataSize"},
      {"segment offset",
       [map](std::string& b) { PutLE<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&b[map + 1 + 12 + 4]), 1u << 30); },
       "entry 1: rDataOffset"},
      {"segment length",
       [map](std::string& b) { PutLE<std::uint32_t>(reinterpret_cast<std::uint8_t*>(&b[map + 1 + 8]), 100000); },
       "rSampleCount 100000"},
      {"coefficients cut", [](std::string& b) { b.resize(60); }, "ends inside the amplitude coefficients"},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the faults do not add up from case to case.
    std::string bytes = good;
    c.Break(bytes);
    const std::string name = dir.File(std::string("broken.hde"));
    WriteBytes(name, bytes);
    try {
      ThvElectrodesQualityDataFile f(name, TMFMode::mfmLoad);
      ADD_FAILURE() << c.Name << ": loaded";
    } catch (const EHvDataFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
    }
  }
}

TEST(HvDataFile, LeadsTakeTheWorstOfTheirElectrodes) {
  TTempDir dir;
  // The nonzero values all differ, so a result tells which electrode gave it. Monopolar lead 8
  // gives 3 although electrodes 5..8 are 0, so that lead also takes in electrode 1.
  const std::uint8_t row[cRow] = {0, 3, 1, 7, 9, 0, 0, 0, 0};
  auto write = [&](const std::string& aBase, bool aBipolar) {
    ThvElectrodesQualityDataFile f(dir.File(aBase), TMFMode::mfmCreate);
    f.SetIsBipolar(aBipolar);
    f.AddTime(0);
    f.WriteData(row, sizeof row);
    f.UpdateHeader();
    return f.FileName();
  };
  ThvElectrodesQualityDataFile mono(write("mono", false), TMFMode::mfmLoad);
  ThvElectrodesQualityDataFile bip(write("bip", true), TMFMode::mfmLoad);
  struct TCase {
    ThvElectrodesQualityDataFile* File;
    std::int32_t Lead, Value;
  } cases[] = {
      {&mono, 0, 3}, {&mono, 1, 1}, {&mono, 3, 3}, {&mono, 6, 7}, {&mono, 7, 9}, {&mono, 8, 3}, {&mono, 12, 0},
      {&bip, 0, 3},  {&bip, 1, 7},  {&bip, 2, 9},  {&bip, 3, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.File->GetECGChannelBuf(c.Lead, 0, 1), std::vector<std::int32_t>{c.Value})
        << (c.File == &mono ? "monopolar" : "bipolar") << " lead " << c.Lead;
  EXPECT_TRUE(mono.CheckECGChannel(6, 0));
  EXPECT_FALSE(bip.CheckECGChannel(4, 0));
}

TEST(HvDataFile, FactoryKnowsTheQualityFileOnly) {
  EXPECT_EQ(HvDataFactory().TitleByType(39), u"Файл данных Качества электродов");
  EXPECT_EQ(HvDataFactory().TitleByType(40), u"??");
  EXPECT_EQ(HvDataFactory().SearchByType(39), &ThvElectrodesQualityDataFile::Class);
  // A local registry keeps the duplicate and the removal below away from the shared one that
  // HvDataFactory() returns.
  ThvDataFactory local;
  local.Add(&ThvElectrodesQualityDataFile::Class, u"quality");
  try {
    // The data id decides, not the title: the same class under another title still throws. The 27
    // in the message is 39 in hexadecimal.
    local.Add(&ThvElectrodesQualityDataFile::Class, u"again");
    ADD_FAILURE() << "a second class of data id 39 was registered";
  } catch (const EHvDataFileError& e) {
    EXPECT_STREQ(e.what(), "Файл типа \"again\" не зарегистрирован: такой уже есть (27)");
  }
  local.Remove(&ThvElectrodesQualityDataFile::Class);
  EXPECT_EQ(local.SearchByType(39), nullptr);
}

// The slice covers times 250..429. The first segment keeps 250..299, 50 rows that now start at 0;
// the second keeps 400..429, 30 rows that start at 400 - 250 = 150.
TEST(HvDataFile, SliceKeepsTheSamplesOfTheRangeShiftedToZero) {
  TTempDir dir;
  const std::vector<TSegment> segments = {{100, 200}, {400, 50}};
  ThvElectrodesQualityDataFile f(WriteQualityFile(dir, "whole", segments, true), TMFMode::mfmLoad);
  // The extension passed in is replaced: part.xyz is written as part.hde.
  f.SaveSignalSlice(dir.File("part.xyz"), 250, 180);
  ThvElectrodesQualityDataFile part(dir.File("part.hde"), TMFMode::mfmLoad);
  EXPECT_TRUE(part.IsBipolar());
  EXPECT_FLOAT_EQ(part.AmpCoef(2), 2.5f);
  ASSERT_EQ(part.MapItemCount(), 2);
  EXPECT_EQ(part.TimeMapItem(0).TimeCount(), 0u);
  EXPECT_EQ(part.TimeMapItem(0).SampleCount(), 50u);
  EXPECT_EQ(part.TimeMapItem(1).TimeCount(), 150u);
  EXPECT_EQ(part.TimeMapItem(1).SampleCount(), 30u);
  EXPECT_EQ(part.ReadFileData(0, 180), f.ReadFileData(250, 180));
}

TEST(HvDataFile, TimeAxisConversionsRoundHalfToEven) {
  TTempDir dir;
  ThvElectrodesQualityDataFile f(WriteQualityFile(dir, "axis", {{0, 4}}), TMFMode::mfmLoad);
  f.SetBaseMeasFreq(500);  // the file is at 1 Hz
  struct TCase {
    // At 500 base counts per data count, 250 is 0.5 and goes to 0, 750 is 1.5 and goes to 2, 1250
    // is 2.5 and goes to 2, while 1251 is past the half and goes to 3.
    std::int64_t Base, Data;
  } cases[] = {{0, 0}, {250, 0}, {750, 2}, {1250, 2}, {1251, 3}};
  for (const auto& c : cases) EXPECT_EQ(f.ConvertBaseTimeCountToDataTimeCount(c.Base), c.Data) << c.Base;
  EXPECT_EQ(f.ConvertDataTCToBaseTC(3), 1500);
  EXPECT_EQ(f.ConvertTimeMSToDataTimeCount(2500), 2);
  EXPECT_EQ(f.ConvertTimeMSToDataTimeCount(3500), 4);
  // A base frequency of 0 turns the conversion off and the count comes back unchanged.
  f.SetBaseMeasFreq(0);
  EXPECT_EQ(f.ConvertBaseTimeCountToDataTimeCount(1251), 1251);
}

}  // namespace
