/*
 * Finds a version text stored in an ELF file without loading or running the module.
 * ReadElfVersionString walks the section headers to the named section and hands its bytes to
 * FindKey, which looks up one key in a run of NUL-terminated pairs. It gets its bytes only through
 * the read callback, so the parsing does not depend on how a file is opened. DetectModuleVersion
 * supplies that callback over a file descriptor and turns every failure into "N/A".
 */
#include "foundation/SimpleVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

constexpr char cSectionName[] = ".vl_version";
// A section of this type takes no room in the file, so its offset and size must not be used for
// reading.
constexpr uint32_t cShtNoBits = 8;
constexpr uint16_t cShnXIndex = 0xFFFF;
constexpr uint16_t cShnLoReserve = 0xFF00;
// A version block is a few dozen bytes; a larger section is not ours.
constexpr uint64_t cMaxSectionSize = 4096;
constexpr uint64_t cMaxSections = 1u << 20;

struct TElfLayout {
  bool Is64;
  bool BigEndian;
  // The least a header entry must hold; the step between entries is the file's own entry size,
  // which may be larger.
  std::size_t ShdrSize() const { return Is64 ? 64 : 40; }
};

// Decodes in the file's byte order, not the host's: the bytes 01 00 give 1 little-endian and 256
// big-endian. A size other than 2 or 4 reads eight bytes.
uint64_t Field(const TElfLayout& aL, const unsigned char* aP, std::size_t aSize) {
  switch (aSize) {
    case 2: return aL.BigEndian ? GetBE<uint16_t>(aP) : GetLE<uint16_t>(aP);
    case 4: return aL.BigEndian ? GetBE<uint32_t>(aP) : GetLE<uint32_t>(aP);
    default: return aL.BigEndian ? GetBE<uint64_t>(aP) : GetLE<uint64_t>(aP);
  }
}

struct TSection {
  uint32_t Name = 0;
  uint32_t Type = 0;
  uint64_t Offset = 0;
  uint64_t Size = 0;
  uint32_t Link = 0;
};

// True when [aOffset, aOffset + aSize) lies inside the file (no overflow).
bool InFile(uint64_t aOffset, uint64_t aSize, uint64_t aFileSize) {
  // The first test keeps the subtraction from wrapping. With a file of 100 bytes, offset 90 and
  // size 20 fail because only 10 bytes remain.
  return aOffset <= aFileSize && aSize <= aFileSize - aOffset;
}

bool ReadSection(const TElfReadFunc& aRead, const TElfLayout& aL, uint64_t aShOff, uint64_t aShEntSize,
                 uint64_t aIndex, TSection& aSec) {
  unsigned char b[64];
  if (!aRead(aShOff + aIndex * aShEntSize, aL.ShdrSize(), b)) return false;
  aSec.Name = static_cast<uint32_t>(Field(aL, b + 0, 4));
  aSec.Type = static_cast<uint32_t>(Field(aL, b + 4, 4));
  // The two classes place these fields differently because flags, address, offset and size are 8
  // bytes wide in one and 4 in the other.
  if (aL.Is64) {
    aSec.Offset = Field(aL, b + 24, 8);
    aSec.Size = Field(aL, b + 32, 8);
    aSec.Link = static_cast<uint32_t>(Field(aL, b + 40, 4));
  } else {
    aSec.Offset = Field(aL, b + 16, 4);
    aSec.Size = Field(aL, b + 20, 4);
    aSec.Link = static_cast<uint32_t>(Field(aL, b + 24, 4));
  }
  return true;
}

// The value after aKey in a block of NUL-terminated key/value texts; empty padding is skipped.
std::optional<std::string> FindKey(const std::vector<char>& aBlock, const std::string& aKey) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < aBlock.size(); ++i) {
    if (aBlock[i] != '\0') continue;
    texts.emplace_back(aBlock.data() + start, i - start);
    start = i + 1;
  }
  // A text without its terminating NUL is cut off and not trusted.
  std::size_t i = 0;
  while (i < texts.size()) {
    // Padding is skipped only where a key is expected; an empty text after a key is that key's
    // value. So "A", "", "B", "1" reads as A with no value, then B with 1.
    if (texts[i].empty()) {
      ++i;
      continue;
    }
    if (i + 1 >= texts.size()) break;
    if (texts[i] == aKey) {
      if (texts[i + 1].empty()) return std::nullopt;
      return texts[i + 1];
    }
    // Stepping by pairs keeps a value that happens to equal aKey from being taken for the key.
    i += 2;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadElfVersionString(const TElfReadFunc& aRead, uint64_t aFileSize,
                                                const std::string& aKey) {
  unsigned char ident[64];
  if (aFileSize < 52 || !aRead(0, 16, ident)) return std::nullopt;
  if (std::memcmp(ident, "\x7f" "ELF", 4) != 0) return std::nullopt;
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2) || ident[6] != 1) return std::nullopt;
  const TElfLayout l{ident[4] == 2, ident[5] == 2};
  const std::size_t ehsize = l.Is64 ? 64 : 52;
  // The header is read again in full, since its length is known only once the class byte has been
  // checked.
  if (aFileSize < ehsize || !aRead(0, ehsize, ident)) return std::nullopt;

  const uint64_t shoff = l.Is64 ? Field(l, ident + 0x28, 8) : Field(l, ident + 0x20, 4);
  const uint64_t shentsize = Field(l, ident + (l.Is64 ? 0x3A : 0x2E), 2);
  uint64_t shnum = Field(l, ident + (l.Is64 ? 0x3C : 0x30), 2);
  uint64_t shstrndx = Field(l, ident + (l.Is64 ? 0x3E : 0x32), 2);
  if (shoff == 0 || shentsize < l.ShdrSize()) return std::nullopt;
  // Also guarantees shoff <= aFileSize, which the subtraction in the table check below relies on.
  if (!InFile(shoff, shentsize, aFileSize)) return std::nullopt;

  // Large section counts and string-table indexes live in the first section header.
  TSection first;
  if (!ReadSection(aRead, l, shoff, shentsize, 0, first)) return std::nullopt;
  if (shnum == 0) shnum = first.Size;
  if (shstrndx == cShnXIndex) shstrndx = first.Link;
  else if (shstrndx >= cShnLoReserve) return std::nullopt;
  if (shnum == 0 || shnum > cMaxSections || shstrndx >= shnum) return std::nullopt;
  // Dividing avoids an overflowing product: 1000 bytes left with 64-byte entries allow at most 15
  // headers.
  if (shnum > (aFileSize - shoff) / shentsize) return std::nullopt;

  TSection strtab;
  if (!ReadSection(aRead, l, shoff, shentsize, shstrndx, strtab)) return std::nullopt;
  if (strtab.Type == cShtNoBits || !InFile(strtab.Offset, strtab.Size, aFileSize)) return std::nullopt;

  constexpr std::size_t cNameLen = sizeof cSectionName;  // with its NUL
  // Entry 0 is reserved by the format and describes no real section.
  for (uint64_t i = 1; i < shnum; ++i) {
    TSection sec;
    if (!ReadSection(aRead, l, shoff, shentsize, i, sec)) return std::nullopt;
    // The comparison includes the NUL, so a longer name with the same beginning does not match. A
    // name too close to the table's end cannot match and is passed over.
    if (sec.Name >= strtab.Size || strtab.Size - sec.Name < cNameLen) continue;
    char name[cNameLen];
    if (!aRead(strtab.Offset + sec.Name, cNameLen, name)) return std::nullopt;
    if (std::memcmp(name, cSectionName, cNameLen) != 0) continue;
    // The first section of this name decides the result; an unusable one ends the search.
    if (sec.Type == cShtNoBits || sec.Size == 0 || sec.Size > cMaxSectionSize ||
        !InFile(sec.Offset, sec.Size, aFileSize))
      return std::nullopt;
    std::vector<char> block(static_cast<std::size_t>(sec.Size));
    if (!aRead(sec.Offset, block.size(), block.data())) return std::nullopt;
    return FindKey(block, aKey);
  }
  return std::nullopt;
}

std::u16string DetectModuleVersion(const std::filesystem::path& aFileName) noexcept {
  try {
    // A FIFO or a device cannot hang the caller: only a regular file is opened.
    std::string error;
    const TFd file = OpenRegularFile(aFileName.string(), O_RDONLY, error);
    if (!file.Valid()) return u"N/A";
    const int fd = file.Get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return u"N/A";
    const auto read = [fd](uint64_t aOffset, std::size_t aSize, void* aBuffer) {
      auto* p = static_cast<char*>(aBuffer);
      while (aSize > 0) {
        const ssize_t n = ::pread(fd, p, aSize, static_cast<off_t>(aOffset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the end of the file, for instance when it shrank after fstat; without this
        // exit the loop would never finish.
        if (n <= 0) return false;
        p += n;
        aSize -= static_cast<std::size_t>(n);
        aOffset += static_cast<uint64_t>(n);
      }
      return true;
    };
    const auto version = ReadElfVersionString(read, static_cast<uint64_t>(st.st_size));
    return version ? Utf8ToUtf16(*version) : std::u16string(u"N/A");
  } catch (...) {
    // An exception leaving a noexcept function would end the program, so failures such as running
    // out of memory also become "N/A".
    return u"N/A";
  }
}

}  // namespace vl
