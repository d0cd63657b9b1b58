// Names on disk that are not UTF-8: read in the ANSI code page, and found again by their text.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "foundation/LocalFileName.h"
#include "foundation/TextCodec.h"
#include "support/TempDir.h"

namespace vl {
namespace {

struct TNameCase {
  const char* What;
  const char* Bytes;     // the name on disk; a '/' makes the part before it a folder
  const char* Expected;  // its text, UTF-8
};

// Names as Windows programs write them (Windows-1251), beside names in UTF-8 and ASCII.
const TNameCase cNames[] = {
    {"ASCII", "rec 1.kvf", "rec 1.kvf"},
    {"UTF-8", "Привет.kvf", "Привет.kvf"},
    {"Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2.kvf", "Привет.kvf"},
    {"Windows-1251 Ukrainian letters", "\xAF\xE6\xE0\xEA \xB2\xE2\xE0\xED \xBA.kvf", "Їжак Іван є.kvf"},
    {"Latin-1 byte", "caf\xE9.kvf", "cafй.kvf"},
    {"byte the code page leaves undefined", "a\x98z.kvf", "a\xC2\x98z.kvf"},
    {"cut UTF-8 sequence", "x\xD0.kvf", "xР.kvf"},
    {"folder in Windows-1251, file in UTF-8", "\xCF\xE0\xEF\xEA\xE0/Файл.kvf", "Папка/Файл.kvf"},
    {"folder in UTF-8, file in Windows-1251", "Папка2/\xD4\xE0\xE9\xEB.kvf", "Папка2/Файл.kvf"},
    {"both in Windows-1251", "\xC0\xF0\xF5\xE8\xE2/\xD4\xE0\xE9\xEB.kvf", "Архив/Файл.kvf"},
};

TEST(LocalFileName, NamesReadAsUtf8ElseInTheCodePage) {
  ASSERT_EQ(AnsiCodePage(), TCodePage::cp1251);
  for (const auto& c : cNames) {
    EXPECT_EQ(LocalNameUtf8(c.Bytes), c.Expected) << c.What;
    EXPECT_EQ(LocalNameText(c.Bytes), Utf8ToUtf16(c.Expected)) << c.What;
    EXPECT_EQ(LocalNameUtf8(std::string("/base dir/") + c.Bytes), std::string("/base dir/") + c.Expected) << c.What;
  }
}

TEST(LocalFileName, TheTextLeadsBackToTheFileOnDisk) {
  test::TTempDir dir("local_names");
  for (const auto& c : cNames) {
    const std::string bytes = dir.Str() + "/" + c.Bytes;
    const std::size_t slash = std::string(c.Bytes).find('/');
    if (slash != std::string::npos) ::mkdir((dir.Str() + "/" + std::string(c.Bytes, slash)).c_str(), 0700);
    // Two cases share the UTF-8 text "Привет.kvf": the UTF-8 name is made after the other one.
    if (std::string(c.What) != "UTF-8") test::WriteBytes(bytes, c.What);
  }
  test::WriteBytes(dir.Str() + "/Привет.kvf", "UTF-8");
  for (const auto& c : cNames) {
    const std::string found = LocalPathBytes(dir.Str() + "/" + c.Expected);
    const std::string want = std::string(c.What) == "Windows-1251" ? "UTF-8" : c.What;
    EXPECT_EQ(test::ReadBytes(found), want) << c.What << ": " << found;
    EXPECT_EQ(LocalPathBytes(Utf8ToUtf16(dir.Str() + "/" + c.Expected)), found) << c.What;
  }
  // Nothing there: the text's own UTF-8 form, also below a folder that is there in the code page.
  EXPECT_EQ(LocalPathBytes(dir.Str() + "/Нет.kvf"), dir.Str() + "/Нет.kvf");
  EXPECT_EQ(LocalPathBytes(dir.Str() + "/Архив/Нет/x.kvf"), dir.Str() + "/\xC0\xF0\xF5\xE8\xE2/Нет/x.kvf");
  EXPECT_EQ(LocalPathBytes(std::string("/no/such/folder")), "/no/such/folder");
}

}  // namespace
}  // namespace vl
