/*
 * Writes .xls workbooks into a temporary directory and checks them with readers that don't use the
 * writer's own encoding. Cell values, types and positions come back as JSON from a Python script
 * using xlrd; a second route converts a workbook to CSV with ssconvert. The container layer is
 * tested on its own by a small parser here that recovers the raw stream from its sectors. The
 * remaining tests cover size limits, sheet names and what is left on disk after a refused write.
 */
#include "station/reports/XlsWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <QString>

#include "foundation/AtomicFile.h"
#include "foundation/ByteOrder.h"
#include "support/TempDir.h"

namespace vl {
namespace {

using nlohmann::json;

// When the pipe can't be opened, the result is empty and aStatus keeps its old value, so callers
// preset it to -1. Otherwise aStatus is the raw pclose status, zero only for a normal exit with
// code 0.
std::string RunCommand(const std::string& aCommand, int* aStatus = nullptr) {
  std::string out;
  FILE* pipe = popen(aCommand.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (aStatus != nullptr) *aStatus = status;
  return out;
}

// Without the variable, the script path is relative, so the tests must then run from the source
// root.
std::string SourceDir() {
  const char* dir = std::getenv("VL_SOURCE_DIR");
  return dir != nullptr ? dir : ".";
}

// The cells of the first sheet as xlrd reads them (see xls_cells.py).
json ReadWithXlrd(const std::string& aFile) {
  int status = -1;
  std::string out = RunCommand(
      "/usr/bin/python3 " + SourceDir() + "/tests/station/reports/xls_cells.py '" + aFile + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  // With exceptions off, bad JSON gives a discarded value, which callers must check before
  // indexing.
  return json::parse(out, nullptr, false);
}

// An independent reader of the container: follows the header's allocation-table list (with its
// extension sectors), the allocation table and the directory to the "Workbook" stream.
std::string WorkbookFromCompound(const std::string& aFile) {
  auto u32 = [&](size_t aAt) { return GetLE<uint32_t>(aFile.data() + aAt); };
  // The header fills the first 512 bytes, so sector 0 starts at 512 and sector 2 at 1536.
  auto sector = [&](uint32_t aIndex) { return 512 + size_t(aIndex) * 512; };
  EXPECT_EQ(aFile.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  EXPECT_EQ(aFile.size() % 512, 0u);
  uint32_t fatCount = u32(0x2C);
  std::vector<uint32_t> fatSectors;
  // The header has room for 109 table sector numbers, from 0x4C to its end.
  for (uint32_t i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(0x4C + 4 * i));
  // Each extension sector holds 127 more numbers; its last four bytes name the next extension, and
  // 0xFFFFFFFE ends the list.
  for (uint32_t difat = u32(0x44); fatSectors.size() < fatCount && difat != 0xFFFFFFFE;) {
    for (uint32_t i = 0; i < 127 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(u32(sector(difat) + 4 * i));
    difat = u32(sector(difat) + 4 * 127);
  }
  // Indexed by sector number; each entry gives the next sector of the same chain.
  std::vector<uint32_t> fat;
  for (uint32_t s : fatSectors) {
    EXPECT_LT(sector(s) + 512, aFile.size() + 1);
    for (uint32_t i = 0; i < 128; ++i) fat.push_back(u32(sector(s) + 4 * i));
  }
  // The size bound also stops a chain that loops, and at() throws on a sector number outside the
  // table. A chain that ends early returns fewer than aSize bytes.
  auto chain = [&](uint32_t aStart, size_t aSize) {
    std::string data;
    for (uint32_t s = aStart; s != 0xFFFFFFFE && data.size() < aSize + 512; s = fat.at(s)) {
      data += aFile.substr(sector(s), 512);
    }
    return data.substr(0, aSize);
  };
  // Reads one directory sector, that is four entries of 128 bytes.
  std::string dir = chain(u32(0x30), 512);
  for (size_t e = 0; e < dir.size(); e += 128) {
    std::u16string name;
    // The length at offset 64 counts bytes including the two-byte terminator: "Workbook" has 18,
    // so i runs from 0 to 14.
    for (size_t i = 0; i + 2 < GetLE<uint16_t>(dir.data() + e + 64); i += 2)
      name += GetLE<char16_t>(dir.data() + e + i);
    if (name == u"Workbook" && dir[e + 66] == 2) {
      return chain(GetLE<uint32_t>(dir.data() + e + 116), GetLE<uint32_t>(dir.data() + e + 120));
    }
  }
  ADD_FAILURE() << "no Workbook stream";
  return {};
}

// Dates are day numbers with the time as a fraction: 0.4309027778 of 86400 s is 37230 s, or
// 10:20:30. aIndex must be a single digit, since it is added to '0'.
TXlsRow ReportRow(int aIndex) {
  return {TXlsDate{45356.4309027778},  // 2024-03-05 10:20:30
          TXlsDate{45355.25},          // 2024-03-04 06:00:00
          std::u16string(u"Клиника №1"),
          std::u16string(u"Dr. Smith"),
          std::u16string(u"ІВАНЕНКО Їжак Ґ") + std::u16string(1, char16_t(u'0' + aIndex)),
          std::u16string(u"24:00:00"),
          int64_t{2},
          true};
}

TEST(XlsWriter, IndependentReaderSeesEveryCellAtItsPositionAndType) {
  test::TTempDir dir("xls");
  // The empty second row and the leading monostate check that blanks don't shift later cells.
  std::vector<TXlsRow> rows = {ReportRow(1), {}, ReportRow(2), {std::monostate{}, double{-0.5}, false}};
  std::string file = dir.File("Report.xls");
  WriteXlsFile(file, u"Sheet1", rows);

  json book = ReadWithXlrd(file);
  ASSERT_FALSE(book.is_discarded());
  EXPECT_EQ(book["sheets"], json::array({"Sheet1"}));
  ASSERT_EQ(book["rows"].size(), 4u);
  const json& first = book["rows"][0];
  EXPECT_EQ(first[0], json::parse(R"(["date", [2024, 3, 5, 10, 20, 30]])"));
  EXPECT_EQ(first[1], json::parse(R"(["date", [2024, 3, 4, 6, 0, 0]])"));
  EXPECT_EQ(first[2], json::parse(R"(["text", "Клиника №1"])"));
  EXPECT_EQ(first[4], json::parse(R"(["text", "ІВАНЕНКО Їжак Ґ1"])"));
  EXPECT_EQ(first[6], json::parse(R"(["number", 2.0])"));
  EXPECT_EQ(first[7], json::parse(R"(["bool", true])"));
  for (const json& cell : book["rows"][1]) EXPECT_TRUE(cell.is_null());
  EXPECT_EQ(book["rows"][2][4], json::parse(R"(["text", "ІВАНЕНКО Їжак Ґ2"])"));
  EXPECT_TRUE(book["rows"][3][0].is_null());
  EXPECT_EQ(book["rows"][3][1], json::parse(R"(["number", -0.5])"));
  EXPECT_EQ(book["rows"][3][2], json::parse(R"(["bool", false])"));

  std::string kind = RunCommand("file -b '" + file + "'");
  EXPECT_NE(kind.find("CDFV2"), std::string::npos) << kind;
}

// Texts past one record's capacity continue in further records; the split must not change a
// character, whether it falls inside a one-byte or a two-byte text.
TEST(XlsWriter, LongSharedStringTableSurvivesItsContinuations) {
  struct TCase {
    const char* fWhat;
    std::u16string fText;
  };
  const TCase cases[] = {
      {"one-byte texts", std::u16string(5000, u'a')},
      {"two-byte texts", std::u16string(5000, u'ж')},
      {"longest cell text", std::u16string(cXlsMaxTextLength, u'Ё')},
  };
  test::TTempDir dir("xls");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    std::vector<TXlsRow> rows;
    // The final digit keeps the first two cases' texts distinct, so a shared string table can't
    // fold them into one.
    for (int i = 0; i < 6; ++i) rows.push_back({c.fText + char16_t(u'0' + i)});
    std::string file = dir.File("long.xls");
    WriteXlsFile(file, u"Sheet1", rows);
    json book = ReadWithXlrd(file);
    ASSERT_FALSE(book.is_discarded());
    ASSERT_EQ(book["rows"].size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // In the longest case the added digit is one character too many, so the writer is expected
      // to cut it off.
      std::u16string expected = std::get<std::u16string>(rows[i][0]).substr(0, cXlsMaxTextLength);
      std::string got = book["rows"][i][0][1];
      std::u16string gotText = QString::fromStdString(got).toStdU16String();
      EXPECT_TRUE(gotText == expected) << "row " << i;
    }
  }
}

TEST(XlsWriter, ContainerHoldsTheWorkbookStreamIntactForSmallAndHugeStreams) {
  struct TCase {
    const char* fWhat;
    size_t fSize;
  };
  // Under the mini-stream cut-off (padded), one allocation-table sector, and more allocation-table
  // sectors than the header lists (extension sectors needed).
  const TCase cases[] = {{"tiny", 100}, {"several sectors", 70000}, {"past the header's table list", 7400000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    std::string stream(c.fSize, '\0');
    // i * 7 alone repeats every 256 bytes and would make all sectors alike; i / 513 shifts the
    // pattern so that swapped neighbours show.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = char(i * 7 + i / 513);
    std::string file = BuildCompoundDocument(stream);
    std::string back = WorkbookFromCompound(file);
    ASSERT_GE(back.size(), stream.size());
    EXPECT_TRUE(back.compare(0, stream.size(), stream) == 0);
    // The stream may come back longer, but only by zero padding.
    EXPECT_TRUE(back.find_first_not_of('\0', stream.size()) == std::string::npos);
  }
}

TEST(XlsWriter, SpreadsheetProgramConvertsTheSameCells) {
  test::TTempDir dir("xls");
  std::string file = dir.File("Report.xls");
  WriteXlsFile(file, u"Sheet1", {ReportRow(1), {}, {std::u16string(u"x,y \"q\"")}});
  int status = -1;
  std::string csv = dir.File("out.csv");
  std::string log = RunCommand("ssconvert '" + file + "' '" + csv + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  std::string text = test::ReadBytes(csv);
  EXPECT_NE(text.find("Клиника №1"), std::string::npos) << text;
  EXPECT_NE(text.find("ІВАНЕНКО Їжак Ґ1"), std::string::npos) << text;
  // CSV wraps a field containing commas or quotes in quotes and doubles the inner ones.
  EXPECT_NE(text.find("\"x,y \"\"q\"\"\""), std::string::npos) << text;
  EXPECT_NE(text.find("TRUE"), std::string::npos) << text;
}

TEST(XlsWriter, RefusesWhatTheFormatCannotHoldAndKeepsTheOldFile) {
  test::TTempDir dir("xls");
  std::string file = dir.File("Report.xls");
  test::WriteBytes(file, "old");
  // The rows are empty, so the row count alone must trigger the refusal.
  std::vector<TXlsRow> tooManyRows(cXlsMaxRows + 1);
  EXPECT_THROW(WriteXlsFile(file, u"Sheet1", tooManyRows), EXlsError);
  EXPECT_THROW(WriteXlsFile(file, u"Sheet1", {TXlsRow(cXlsMaxColumns + 1, int64_t{1})}), EXlsError);
  EXPECT_EQ(test::ReadBytes(file), "old");
  // The content is valid here, so the missing directory is what fails, with the file layer's
  // exception type.
  EXPECT_THROW(WriteXlsFile(dir.File("missing/Report.xls"), u"Sheet1", {}), EAtomicWriteError);
}

// An empty list still gives a valid workbook; the sheet name keeps to the format's length and
// characters.
TEST(XlsWriter, EmptySheetIsAValidWorkbookUnderAnAllowedName) {
  struct TCase {
    std::u16string fName;
    const char* fExpected;
  };
  // Each forbidden character becomes an underscore, giving 11 characters before the digits; the
  // 31-character limit leaves room for 20 digits. An empty name falls back to "Sheet1".
  const TCase cases[] = {
      {u"Sheet1", "Sheet1"},
      {u"", "Sheet1"},
      {u"a/b:c[d]*?\\0123456789012345678901234567890", "a_b_c_d____01234567890123456789"},
  };
  test::TTempDir dir("xls");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fExpected);
    std::string file = dir.File("n.xls");
    WriteXlsFile(file, c.fName, {});
    json book = ReadWithXlrd(file);
    ASSERT_FALSE(book.is_discarded());
    EXPECT_EQ(book["sheets"], json::array({c.fExpected}));
    EXPECT_EQ(book["rows"].size(), 0u);
  }
}

}  // namespace
}  // namespace vl
