/*
 * Builds small ELF images in memory, alters chosen fields, and checks which version string
 * ReadElfVersionString finds in them; DetectModuleVersion is then checked on real paths. BuildElf
 * lays out an image from a TElfSpec, a case's mutation patches it through the TElfFile setters,
 * and VersionOf reads the result through a bounds-checked callback. The mutation has to follow the
 * build, because the setters write into bytes that must already exist. "N/A" is the expected text
 * wherever no version can be read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/SimpleVersion.h"
#include "foundation/test_reg_support.h"

namespace {

using namespace vl;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A literal with its inner NULs (without the terminating one).
template <std::size_t N>
std::string S(const char (&aText)[N]) {
  // N counts the NUL the compiler appends, so N - 1 keeps the written bytes; constructing from the
  // pointer alone would stop at the first inner NUL.
  return std::string(aText, N - 1);
}

// A minimal ELF file: null section, the version section, the section-name table.
struct TElfSpec {
  bool Is64 = true;
  bool BigEndian = false;
  // The literal is split after \0 because "\01" would be read as one octal escape. The content is
  // 12 + 8 = 20 bytes, key and value each ending in a NUL.
  std::string Content = S("FileVersion\0" "1.2.3.4\0");
  std::string SectionName = ".vl_version";
  uint32_t SectionType = 1;  // SHT_PROGBITS
};

// Image bytes plus the facts the setters need to pick offset, width and byte order. ShOff and
// ShEntSize keep the built layout: SetShOff and SetShEntSize change the header bytes alone, so Sh
// still finds the real section headers afterwards.
struct TElfFile {
  Bytes Data;
  bool Is64, BigEndian;
  std::size_t ShOff, ShEntSize;

  // Writes the low aSize bytes of aValue in the file's byte order. For 0x0102 in two bytes,
  // big-endian uses shifts 8 and 0 and stores 01 02, little-endian stores 02 01. Data.at throws if
  // a field lies outside the image.
  void Put(std::size_t aOffset, uint64_t aValue, int aSize) {
    for (int i = 0; i < aSize; ++i) {
      const int shift = BigEndian ? 8 * (aSize - 1 - i) : 8 * i;
      Data.at(aOffset + i) = static_cast<uint8_t>(aValue >> shift);
    }
  }
  // Header fields.
  void SetShOff(uint64_t v) { Is64 ? Put(0x28, v, 8) : Put(0x20, v, 4); }
  void SetShEntSize(uint64_t v) { Put(Is64 ? 0x3A : 0x2E, v, 2); }
  void SetShNum(uint64_t v) { Put(Is64 ? 0x3C : 0x30, v, 2); }
  void SetShStrNdx(uint64_t v) { Put(Is64 ? 0x3E : 0x32, v, 2); }
  // Section header fields of section aIndex.
  std::size_t Sh(int aIndex) const { return ShOff + aIndex * ShEntSize; }
  void SetShName(int i, uint64_t v) { Put(Sh(i), v, 4); }
  void SetShType(int i, uint64_t v) { Put(Sh(i) + 4, v, 4); }
  void SetShOffset(int i, uint64_t v) { Is64 ? Put(Sh(i) + 24, v, 8) : Put(Sh(i) + 16, v, 4); }
  void SetShSize(int i, uint64_t v) { Is64 ? Put(Sh(i) + 32, v, 8) : Put(Sh(i) + 20, v, 4); }
  void SetShLink(int i, uint64_t v) { Put(Sh(i) + (Is64 ? 40 : 24), v, 4); }
};

// Lays out header, content, name table and section headers in that order. The default spec gives
// content at 64, names at 84 (23 bytes, ending at 107), headers rounded up to 112, and 112 + 3 *
// 64 = 304 bytes in total.
TElfFile BuildElf(const TElfSpec& aSpec) {
  TElfFile f{{}, aSpec.Is64, aSpec.BigEndian, 0, aSpec.Is64 ? 64u : 40u};
  const std::size_t ehsize = aSpec.Is64 ? 64 : 52;
  const std::string strtab = std::string(1, '\0') + aSpec.SectionName + '\0' + ".shstrtab" + '\0';
  const std::size_t contentOff = ehsize;
  const std::size_t strtabOff = contentOff + aSpec.Content.size();
  f.ShOff = (strtabOff + strtab.size() + 7) / 8 * 8;
  // Zero filling also supplies section 0, the alignment gap and the header fields not set below.
  f.Data.assign(f.ShOff + 3 * f.ShEntSize, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', uint8_t(aSpec.Is64 ? 2 : 1), uint8_t(aSpec.BigEndian ? 2 : 1), 1};
  std::memcpy(f.Data.data(), ident, sizeof ident);
  std::memcpy(f.Data.data() + contentOff, aSpec.Content.data(), aSpec.Content.size());
  std::memcpy(f.Data.data() + strtabOff, strtab.data(), strtab.size());
  f.SetShOff(f.ShOff);
  f.SetShEntSize(f.ShEntSize);
  f.SetShNum(3);
  f.SetShStrNdx(2);
  f.SetShName(1, 1);
  f.SetShType(1, aSpec.SectionType);
  f.SetShOffset(1, contentOff);
  f.SetShSize(1, aSpec.Content.size());
  // Skips the leading NUL, the first name and its NUL: for ".vl_version" that is 1 + 11 + 1 = 13,
  // where ".shstrtab" starts.
  f.SetShName(2, 1 + aSpec.SectionName.size() + 1);
  f.SetShType(2, 3);  // SHT_STRTAB
  f.SetShOffset(2, strtabOff);
  f.SetShSize(2, strtab.size());
  return f;
}

std::string VersionOf(const Bytes& aData) {
  const auto read = [&](uint64_t aOffset, std::size_t aSize, void* aBuffer) {
    // The offset is tested first so the subtraction cannot wrap. Testing aOffset + aSize instead
    // could overflow for a huge size and let the copy run.
    if (aOffset > aData.size() || aSize > aData.size() - aOffset) return false;
    std::memcpy(aBuffer, aData.data() + aOffset, aSize);
    return true;
  };
  return ReadElfVersionString(read, aData.size()).value_or("N/A");
}

TEST(SimpleVersion, ElfVersionSectionCases) {
  using TMutate = std::function<void(TElfFile&)>;
  const TMutate none = [](TElfFile&) {};
  const struct {
    const char* Name;
    TElfSpec Spec;
    TMutate Mutate;
    std::string Expected;
  } cases[] = {
      {"64-bit little-endian", {}, none, "1.2.3.4"},
      {"64-bit big-endian", {true, true}, none, "1.2.3.4"},
      {"32-bit little-endian", {false, false}, none, "1.2.3.4"},
      {"32-bit big-endian", {false, true}, none, "1.2.3.4"},
      {"key among others", {true, false, S("ProductVersion\0" "9\0" "FileVersion\0" "2.0\0")}, none, "2.0"},
      {"padding before the key", {true, false, S("\0\0FileVersion\0" "3\0")}, none, "3"},
      {"no such section", {true, false, S("FileVersion\0" "1\0"), ".data"}, none, "N/A"},
      {"no FileVersion text", {true, false, S("ProductVersion\0" "1\0")}, none, "N/A"},
      {"empty version", {true, false, S("FileVersion\0\0")}, none, "N/A"},
      {"version without its NUL", {true, false, S("FileVersion\0" "1.2")}, none, "N/A"},
      {"section without bytes (NOBITS)", {true, false, S("FileVersion\0" "1\0"), ".vl_version", 8}, none, "N/A"},
      {"string table index out of range", {}, [](TElfFile& f) { f.SetShStrNdx(3); }, "N/A"},
      {"section beyond the file", {}, [](TElfFile& f) { f.SetShOffset(1, f.Data.size()); }, "N/A"},
      {"section size wraps around", {}, [](TElfFile& f) { f.SetShSize(1, ~uint64_t(0)); }, "N/A"},
      {"huge section", {}, [](TElfFile& f) { f.SetShSize(1, 1u << 20); }, "N/A"},
      {"section headers beyond the file", {}, [](TElfFile& f) { f.SetShOff(f.Data.size()); }, "N/A"},
      {"header entries too small", {}, [](TElfFile& f) { f.SetShEntSize(16); }, "N/A"},
      {"more sections than the file holds", {}, [](TElfFile& f) { f.SetShNum(0xFEFF); }, "N/A"},
      {"truncated in the section headers", {}, [](TElfFile& f) { f.Data.resize(f.Data.size() - 10); }, "N/A"},
      {"name offset beyond the string table", {}, [](TElfFile& f) { f.SetShName(1, 1000); }, "N/A"},
      {"string table beyond the file", {}, [](TElfFile& f) { f.SetShSize(2, 1u << 30); }, "N/A"},
      {"not ELF", {}, [](TElfFile& f) { f.Data[1] = 'X'; }, "N/A"},
      {"unknown class", {}, [](TElfFile& f) { f.Data[4] = 3; }, "N/A"},
      {"extended section count", {}, [](TElfFile& f) { f.SetShNum(0); f.SetShSize(0, 3); }, "1.2.3.4"},
      {"extended string table index", {}, [](TElfFile& f) { f.SetShStrNdx(0xFFFF); f.SetShLink(0, 2); }, "1.2.3.4"},
      {"reserved string table index", {}, [](TElfFile& f) { f.SetShStrNdx(0xFF00); }, "N/A"},
  };
  for (const auto& c : cases) {
    // A fresh image per case keeps one mutation from reaching the next.
    TElfFile f = BuildElf(c.Spec);
    c.Mutate(f);
    EXPECT_EQ(VersionOf(f.Data), c.Expected) << c.Name;
  }
  EXPECT_EQ(VersionOf({}), "N/A");
  // Four bytes hold the magic but end before the class byte.
  EXPECT_EQ(VersionOf(Bytes{0x7F, 'E', 'L', 'F'}), "N/A");
}

TEST(SimpleVersion, FilesOnDisk) {
  vltest::TTempRegistry tmp;  // only for its temporary folder
  const fs::path good = tmp.Base() / "good";
  const Bytes data = BuildElf({}).Data;
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // file is read.
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  EXPECT_EQ(DetectModuleVersion(good), u"1.2.3.4");
  EXPECT_EQ(DetectModuleVersion(tmp.Base() / "missing"), u"N/A");
  EXPECT_EQ(DetectModuleVersion(tmp.Base()), u"N/A");  // a folder
  EXPECT_EQ(DetectModuleVersion(""), u"N/A");
  const fs::path fifo = tmp.Base() / "fifo";
  // ASSERT, because the next check is about the pipe and means nothing without it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(DetectModuleVersion(fifo), u"N/A");  // returns instead of waiting for a writer
  if (fs::exists("/bin/true")) {
    EXPECT_EQ(DetectModuleVersion("/bin/true"), u"N/A");
  }
}

// A program built with vl_program carries the project version, read back from its file.
TEST(SimpleVersion, BuiltProgramCarriesTheProjectVersion) {
  // The empty u"" literal joins with the narrow macro text and makes the whole literal UTF-16.
  EXPECT_EQ(DetectModuleVersion(VL_VERSION_PROGRAM), u"" VL_PROJECT_VERSION);
  // Index 1 means one digit before the first dot; a first number such as 10 would give 2 and fail
  // here.
  EXPECT_EQ(std::u16string(u"" VL_PROJECT_VERSION).find(u'.'), 1u);  // "0.1.0.0", not cut short
}

}  // namespace
