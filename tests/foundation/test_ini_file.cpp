// INI file: text written line by line, case-insensitive names, lenient integers, booleans,
// atomic rewrite, files that cannot be read; and the plain window-state values.

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "foundation/FormState.h"
#include "foundation/IniFile.h"
#include "foundation/TextCodec.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using vl::TIniFile;

namespace {

// Runs TIniFile, and the window-state helpers built on it, against a file named config.ini in a
// temporary folder of the test's own. A test usually puts raw bytes in place first, makes the
// object, reads or writes through it, and then looks at the bytes on disk. Writes stay pending in
// the object until UpdateFile or the destructor saves them, so tests close the object or call
// UpdateFile before they look. The last test needs no file: it checks how a saved rectangle is
// moved onto the screens at hand.
class IniTest : public ::testing::Test {
 protected:
  void WriteRaw(const std::string& aBytes) { vl::test::WriteBytes(fFile, aBytes); }
  std::string ReadRaw() const { return vl::test::ReadBytes(fFile); }
  // Splits at '\n' only, so a '\r' left in the file would stay in the line and fail the
  // comparison. A missing final line end does not show here; tests that care compare ReadRaw
  // instead.
  static std::vector<std::string> Lines(const std::string& aText) {
    std::vector<std::string> out;
    std::istringstream in(aText);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  // Must stay declared before the two paths below: members are initialized in declaration order,
  // and both take their value from it.
  vl::test::TTempDir fTemp{"ini"};
  fs::path fDir = fTemp.Path();
  std::string fFile = fTemp.File("config.ini");
};

// Checks the exact layout of a file made from nothing, then reads it back through a second object.
TEST_F(IniTest, NewFileTextLineByLine) {
  {
    TIniFile ini(fFile);
    ini.WriteInteger(u"ArchiveForm", u"Width", 800);
    ini.WriteInteger(u"ArchiveForm", u"Height", 600);
    ini.WriteInteger(u"ArchiveForm", u"Left", -10);
    ini.WriteBool(u"SignalEditor", u"ShowHrView", true);
    ini.WriteBool(u"SignalEditor", u"Other", false);
    ini.WriteString(u"Texts", u"Name", u"Иванов");
    // Blanks at the ends need the double quotes the file is expected to hold, because unquoted
    // values are trimmed on reading.
    ini.WriteString(u"Texts", u"Padded", u"  two blanks ");
    // A value that has quotes of its own gets an outer pair, so the inner ones survive the way
    // back.
    ini.WriteString(u"Texts", u"Quoted", u"'x'");
    // The new value is expected at the key's old place and under the first spelling: Width=1024
    // stays the first line of [ArchiveForm].
    ini.WriteInteger(u"archiveform", u"WIDTH", 1024);  // same section and key, other case
    ini.UpdateFile();
  }
  // One blank line separates sections and none follows the last; a trailing one would show up as
  // an extra empty string.
  EXPECT_EQ(Lines(ReadRaw()), (std::vector<std::string>{
                                  "[ArchiveForm]",
                                  "Width=1024",
                                  "Height=600",
                                  "Left=-10",
                                  "",
                                  "[SignalEditor]",
                                  "ShowHrView=1",
                                  "Other=0",
                                  "",
                                  "[Texts]",
                                  "Name=Иванов",
                                  "Padded=\"  two blanks \"",
                                  "Quoted=\"'x'\"",
                              }));
  TIniFile back(fFile);
  EXPECT_EQ(back.ReadString(u"TEXTS", u"padded", u""), u"  two blanks ");
  EXPECT_EQ(back.ReadString(u"Texts", u"Quoted", u""), u"'x'");
  EXPECT_EQ(back.ReadString(u"texts", u"NAME", u""), u"Иванов");
  // Reading alone must not mark the object as changed, or its destructor would rewrite the file.
  EXPECT_FALSE(back.Modified());
}

TEST_F(IniTest, RewriteKeepsForeignLinesAndPlacesNewKeysInTheirSection) {
  // The input mixes CRLF line ends, blanks around '=' and a last line with no line end, as a
  // hand-edited file may.
  WriteRaw("; layout of the station\r\n"
           "[InvList]\r\n"
           "Column0 = 120\r\n"
           "; user note\r\n"
           "\r\n"
           "[BottomPanel]\r\n"
           "Height=300");
  TIniFile ini(fFile);
  EXPECT_EQ(ini.ReadInteger(u"invlist", u"column0", 0), 120);
  // A new key goes right after the last key of its section, so Column1 lands before the user note
  // and not below it.
  ini.WriteInteger(u"INVLIST", u"Column1", 80);
  ini.WriteInteger(u"BottomPanel", u"Height", 310);
  ini.WriteInteger(u"ArchiveForm", u"State", 2);
  ini.UpdateFile();
  // Comments and blank lines keep their places, while line ends and the blanks around '=' are
  // normalized even for Column0, which was not written.
  EXPECT_EQ(Lines(ReadRaw()), (std::vector<std::string>{
                                  "; layout of the station",
                                  "[InvList]",
                                  "Column0=120",
                                  "Column1=80",
                                  "; user note",
                                  "",
                                  "[BottomPanel]",
                                  "Height=310",
                                  "",
                                  "[ArchiveForm]",
                                  "State=2",
                              }));
}

TEST_F(IniTest, LenientIntegersAndBooleans) {
  WriteRaw("[S]\n"
           "a=  42  \n"
           "b=-17px\n"
           "c=0x1F\n"
           "d=$FFFFFFFF\n"
           "e=abc\n"
           "f=\n"
           "g=99999999999\n"
           "h=+5\n"
           "i=\"12\"\n"
           "t1=true\nt2=Yes\nt3=2\nf1=off\nf2=0\nbad=maybe\n");
  TIniFile ini(fFile);
  // The default 7 equals none of the parsable values, so a fallback is easy to tell. Digits are
  // read up to the first other character (-17px gives -17), $FFFFFFFF wraps to -1 as a 32-bit
  // integer, and 99999999999 does not fit and gives the default.
  struct Case {
    const char16_t* key;
    int expected;
  } cases[] = {{u"a", 42}, {u"b", -17}, {u"c", 31}, {u"d", -1}, {u"e", 7},
               {u"f", 7},  {u"g", 7},   {u"h", 5},  {u"i", 12}, {u"missing", 7}};
  for (const auto& c : cases)
    EXPECT_EQ(ini.ReadInteger(u"s", c.key, 7), c.expected) << vl::Utf16ToUtf8(c.key);
  // For words that can be parsed, the default is the opposite of the expected answer, so a pass
  // cannot come from the default.
  EXPECT_TRUE(ini.ReadBool(u"S", u"t1", false));
  EXPECT_TRUE(ini.ReadBool(u"S", u"t2", false));
  EXPECT_TRUE(ini.ReadBool(u"S", u"t3", false));
  EXPECT_FALSE(ini.ReadBool(u"S", u"f1", true));
  EXPECT_FALSE(ini.ReadBool(u"S", u"f2", true));
  // An unknown word gives the default, hence the two calls with opposite defaults.
  EXPECT_TRUE(ini.ReadBool(u"S", u"bad", true));
  EXPECT_FALSE(ini.ReadBool(u"S", u"bad", false));
}

TEST_F(IniTest, LoneCarriageReturnEndsALine) {
  // An old Mac-style line end must not leave a line break inside a value (it could not be
  // written back).
  WriteRaw("[S]\ra=1\rb=2\r\nc=3");
  TIniFile ini(fFile);
  EXPECT_EQ(ini.ReadInteger(u"S", u"a", 0), 1);
  EXPECT_EQ(ini.ReadInteger(u"S", u"b", 0), 2);
  EXPECT_EQ(ini.ReadInteger(u"S", u"c", 0), 3);
  ini.WriteInteger(u"S", u"c", 4);
  ini.UpdateFile();
  // "\r\n" counts as one line end, otherwise a blank line would appear between b and c. The
  // rewrite uses '\n' throughout and ends the last line too.
  EXPECT_EQ(ReadRaw(), "[S]\na=1\nb=2\nc=4\n");
}

TEST_F(IniTest, FirstOfDuplicateSectionsAndKeysWins) {
  WriteRaw("[A]\nk=1\nk=2\n[a]\nk=3\nj=4\n");
  TIniFile ini(fFile);
  EXPECT_EQ(ini.ReadInteger(u"A", u"K", 0), 1);
  EXPECT_EQ(ini.ReadInteger(u"A", u"j", 0), 0);  // only the first [A] is looked at
  // The second section is still listed under its own spelling, although lookups by name stop at
  // the first.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::u16string>{u"A", u"a"}));
}

TEST_F(IniTest, AnsiFileIsReadInTheAnsiCodePage) {
  // 0xC8 opens a two-byte UTF-8 sequence, but 0xE2 cannot continue it, so the bytes are not UTF-8
  // and the code page has to be used.
  WriteRaw("[S]\nName=\xC8\xE2\xE0\xED\n");  // "Иван" in Windows-1251
  TIniFile ini(fFile);
  EXPECT_EQ(ini.ReadString(u"S", u"Name", u""), u"Иван");
}

TEST_F(IniTest, MissingFileReadsDefaultsAndUnchangedObjectWritesNothing) {
  {
    TIniFile ini(fFile);
    EXPECT_EQ(ini.ReadInteger(u"S", u"k", 5), 5);
    EXPECT_FALSE(ini.SectionExists(u"S"));
    // With nothing changed, neither this call nor the destructor may create the file, so existence
    // is checked after the block.
    ini.UpdateFile();
  }
  EXPECT_FALSE(fs::exists(fFile));
}

TEST_F(IniTest, DestructorWritesPendingChanges) {
  { TIniFile(fFile).WriteInteger(u"S", u"k", 3); }
  // The unnamed object above dies at the end of its statement, so its destructor has saved the key
  // by now.
  EXPECT_EQ(ReadRaw(), "[S]\nk=3\n");
}

// Replacing a file through a temporary one would normally give it the temporary's permissions, so
// the old mode has to be carried over.
TEST_F(IniTest, AtomicRewriteLeavesNoTemporaryAndKeepsMode) {
  WriteRaw("[S]\nk=1\n");
  ::chmod(fFile.c_str(), 0640);
  {
    TIniFile ini(fFile);
    ini.WriteInteger(u"S", u"k", 2);
    ini.UpdateFile();
  }
  std::vector<std::string> names;
  // Listing the whole folder catches a leftover temporary file whatever its name is.
  for (const auto& e : fs::directory_iterator(fDir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.ini"});
  struct stat st {};
  ASSERT_EQ(::stat(fFile.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(IniTest, WriteFailureRaisesAndLeavesNothingBehind) {
  TIniFile ini((fDir / "no-such-folder" / "config.ini").string());
  ini.WriteInteger(u"S", u"k", 2);
  EXPECT_THROW(ini.UpdateFile(), vl::EIniFileError);
  // The change stays pending after a failed save. The object is then destroyed in that state, so
  // the destructor must swallow the second failure: an exception leaving it would end the program.
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(fs::exists(fDir / "no-such-folder"));
}

TEST_F(IniTest, UnreadableFileIsNeverOverwritten) {
  // Something that cannot be read as the file reads as empty, at once (a FIFO never holds the
  // open), and is not replaced: the error names why.
  struct TCase {
    const char* What;
    std::function<void()> Make;
    const char* Reason;
  };
  // The third case is one byte too long: "[S]\nk=5\n" takes 8 bytes, and 8 + (cMaxFileSize - 7) is
  // cMaxFileSize + 1.
  const TCase cases[] = {
      {"a folder", [&] { fs::create_directory(fFile); }, "not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(fFile.c_str(), 0600), 0); }, "not a regular file"},
      {"a file past the size limit",
       [&] { WriteRaw("[S]\nk=5\n" + std::string(TIniFile::cMaxFileSize - 7, ';')); },
       "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // The cases share one path, so whatever the previous one left there, folder or FIFO, has to go
    // first.
    fs::remove_all(fFile);
    c.Make();
    const auto before = fs::status(fFile).type();
    // Declared before the object so that it is destroyed after it and still catches the
    // destructor's report.
    vl::test::TDebugCapture capture;  // the destructor reports the changes it could not write
    TIniFile ini(fFile);
    // The oversized file does contain k=5; getting 9 shows that no part of it was used.
    EXPECT_EQ(ini.ReadInteger(u"S", u"k", 9), 9);
    ini.WriteInteger(u"S", u"k", 2);
    // A plain try block instead of EXPECT_THROW, because the message is checked as well.
    try {
      ini.UpdateFile();
      ADD_FAILURE() << "no error";
    } catch (const vl::EIniFileError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("cannot read INI file"), std::string::npos) << what;
      EXPECT_NE(what.find(c.Reason), std::string::npos) << what;
      EXPECT_NE(what.find(fFile), std::string::npos) << what;
      EXPECT_NE(what.find("not overwritten"), std::string::npos) << what;
    }
    EXPECT_EQ(fs::status(fFile).type(), before);
    // Only a regular file has a size to compare; it must still be the one byte over the limit.
    if (before == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(fFile), TIniFile::cMaxFileSize + 1);
    }
  }
}

TEST_F(IniTest, FileAtTheSizeLimitIsRead) {
  // Here 8 + (cMaxFileSize - 8) is exactly the limit, which is still accepted. The filler is one
  // long comment line.
  WriteRaw("[S]\nk=5\n" + std::string(TIniFile::cMaxFileSize - 8, ';'));
  TIniFile ini(fFile);
  EXPECT_EQ(ini.ReadInteger(u"S", u"k", 9), 5);
}

// Each refused text would read back as something else: a line break would start new lines, "a=b"
// would become key a, and a ']' would close the section header early.
TEST_F(IniTest, NamesAndValuesThatWouldBreakTheFileAreRefused) {
  TIniFile ini(fFile);
  EXPECT_THROW(ini.WriteString(u"S", u"k", u"1\n[Evil]\nx=1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString(u"S", u"a=b", u"1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString(u"S]x", u"k", u"1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString(u"", u"k", u"1"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString(u"S", u"", u"1"), std::invalid_argument);
  // The checks run before anything is stored, so a refused write leaves no pending change.
  EXPECT_FALSE(ini.Modified());
}

TEST_F(IniTest, EraseSectionAndDeleteKey) {
  WriteRaw("[A]\nx=1\ny=2\n\n[B]\nz=3\n");
  TIniFile ini(fFile);
  ini.DeleteKey(u"a", u"X");
  ini.EraseSection(u"b");
  ini.UpdateFile();
  // The blank line above [B] belongs to [A] and stays when [B] is erased.
  EXPECT_EQ(ReadRaw(), "[A]\ny=2\n\n");
}

// ---- plain window-state values -------------------------------------------------------------

TEST_F(IniTest, FormStateValuesWrittenInOrder) {
  {
    TIniFile ini(fFile);
    // The rectangle is given as left, top, width, height, but the file lists the sizes first.
    // Nothing calls UpdateFile here; the end of the block saves.
    vl::WriteFormStateValues(ini, u"ArchiveForm", {{10, 20, 800, 600}, vl::fsvMaximized});
    // The mask picks what is saved: of the four numbers only the height, 250, reaches the file.
    vl::WritePanelStateValues(ini, u"BottomPanel", vl::psfHeight, {1, 2, 3, 250});
    vl::WriteColumnWidths(ini, u"InvList", {100, 50, 75});
  }
  EXPECT_EQ(Lines(ReadRaw()), (std::vector<std::string>{
                                  "[ArchiveForm]", "Width=800", "Height=600", "Left=10", "Top=20", "State=2", "",
                                  "[BottomPanel]", "Height=250", "",
                                  "[InvList]", "Column0=100", "Column1=50", "Column2=75"}));
}

TEST_F(IniTest, FormStateReadRules) {
  // Supplies the result for whatever the file lacks or holds out of range, value by value: a lone
  // Width=640 gives 640 by 200 at 5, 6.
  const vl::TFormStateValues current{{5, 6, 300, 200}, vl::fsvNormal};
  struct Case {
    const char* text;
    vl::TFormStateValues expected;
  } cases[] = {
      {"", current},
      {"[F]\nWidth=800\nHeight=600\nLeft=-20\nTop=30\nState=0\n", {{-20, 30, 800, 600}, 0}},
      // Maximized: the saved rectangle is not applied.
      {"[F]\nWidth=800\nHeight=600\nLeft=40\nTop=30\nState=2\n", {{5, 6, 300, 200}, 2}},
      {"[F]\nWidth=800\nHeight=600\nLeft=40\nTop=30\nState=1\n", {{40, 30, 800, 600}, 1}},
      // Sizes of 0 or less are ignored; unknown states read as normal.
      {"[F]\nWidth=0\nHeight=-5\nLeft=1\nTop=2\nState=7\n", {{1, 2, 300, 200}, 0}},
      {"[F]\nWidth=640\n", {{5, 6, 640, 200}, 0}},
  };
  for (const auto& c : cases) {
    WriteRaw(c.text);
    // A new object for each case, since the file was just replaced.
    TIniFile ini(fFile);
    auto v = vl::ReadFormStateValues(ini, u"f", current);
    EXPECT_EQ(v.Rect, c.expected.Rect) << c.text;
    EXPECT_EQ(v.State, c.expected.State) << c.text;
  }
}

TEST_F(IniTest, PanelMaskSavedThreeLoadedFifteen) {
  {
    TIniFile ini(fFile);
    vl::WritePanelStateValues(ini, u"P", vl::psfWidth | vl::psfHeight, {70, 80, 400, 300});
  }
  EXPECT_EQ(ReadRaw(), "[P]\nWidth=400\nHeight=300\n");
  TIniFile ini(fFile);
  vl::TStateRect current{11, 12, 13, 14};
  // The wider mask still leaves 11 and 12 alone, because the section has no Left or Top.
  EXPECT_EQ(vl::ReadPanelStateValues(ini, u"P", 15, current), (vl::TStateRect{11, 12, 400, 300}));
  // The saved Width=400 is passed over when the mask does not ask for it, so 13 stays.
  EXPECT_EQ(vl::ReadPanelStateValues(ini, u"P", vl::psfHeight, current), (vl::TStateRect{11, 12, 13, 300}));
  EXPECT_EQ(vl::ReadPanelStateValues(ini, u"P", 0, current), current);
}

TEST_F(IniTest, MoreColumnsThanSavedValuesKeepTheirWidths) {
  WriteRaw("[InvList]\nColumn0=150\nColumn1=0\nColumn3=99\n");
  TIniFile ini(fFile);
  // Each column is looked up by its own number, so the gap at Column2 does not hide Column3. A
  // saved width of 0 is ignored and 20 stays.
  EXPECT_EQ(vl::ReadColumnWidths(ini, u"InvList", {10, 20, 30, 40, 50}), (std::vector<int>{150, 20, 30, 99, 50}));
  // The number of results follows the widths passed in, not the keys in the file.
  EXPECT_EQ(vl::ReadColumnWidths(ini, u"InvList", {}), std::vector<int>{});
}

TEST(FitRectToScreens, LandsOnAVisibleScreen) {
  const std::vector<vl::TStateRect> one{{0, 0, 1920, 1040}};
  const std::vector<vl::TStateRect> two{{0, 0, 1920, 1040}, {1920, -200, 1280, 1024}};
  // A rectangle is moved just far enough to fit: 1920 - 800 = 1120 on the right, and on the second
  // screen -200 + 1024 - 300 = 524 at the bottom. That window's top at 810 leaves only 14 pixels
  // above the edge at 824, too little to stay. INT_MIN + INT_MAX is -1, so the last case ends just
  // left of the screen.
  struct Case {
    const char* what;
    std::vector<vl::TStateRect> screens;
    vl::TStateRect in, out;
  } cases[] = {
      {"inside stays", one, {100, 100, 800, 600}, {100, 100, 800, 600}},
      {"title strip partly visible stays", one, {1800, 500, 800, 600}, {1800, 500, 800, 600}},
      {"far right moves back", one, {5000, 100, 800, 600}, {1120, 100, 800, 600}},
      {"above the top moves down", one, {100, -300, 800, 600}, {100, 0, 800, 600}},
      {"too large shrinks", one, {-50, -50, 4000, 3000}, {0, 0, 1920, 1040}},
      {"visible but too large shrinks onto its screen", one, {100, 100, 5000, 500}, {0, 100, 1920, 500}},
      {"on the second screen stays", two, {2000, -150, 800, 600}, {2000, -150, 800, 600}},
      {"screen gone goes to the primary", one, {2000, -150, 800, 600}, {1120, 0, 800, 600}},
      {"title strip off the second screen's bottom", two, {2500, 810, 400, 300}, {2500, 524, 400, 300}},
      // Values from a damaged file at the ends of the int range: edges past INT_MAX must not wrap.
      {"far beyond the right and bottom ends", one, {INT_MAX - 10, INT_MAX - 10, 800, 600}, {1120, 440, 800, 600}},
      {"far beyond the left and top ends", one, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 1920, 1040}},
  };
  for (const auto& c : cases) EXPECT_EQ(vl::FitRectToScreens(c.in, c.screens), c.out) << c.what;
  // With no screens known there is nothing to fit to, and the rectangle comes back unchanged.
  EXPECT_EQ(vl::FitRectToScreens({1, 2, 3, 4}, {}), (vl::TStateRect{1, 2, 3, 4}));
}

}  // namespace
