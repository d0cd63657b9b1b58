#pragma once
// INI file of our own: "[Section]" headers and "Key=Value" lines, UTF-8 on disk.
//
// - Sections and keys are matched without regard to letter case by the INI rule of
//   NameFolding.h (ASCII, Latin-1 and Cyrillic letters; IniNamesEqual); the spelling first
//   written is kept in the file.
// - The whole file is read when the object is made; reads and writes work on that copy and
//   UpdateFile() writes it back atomically (temporary file in the same folder, fsync, rename),
//   so a crash leaves either the old or the new file, never a half-written one. Lines the object
//   does not understand (comments, text before the first section) are kept as they stand.
// - A missing file reads as empty. A file that exists but cannot be read (no permission, not a
//   regular file, larger than cMaxFileSize) reads as empty too and is never overwritten:
//   UpdateFile() then raises instead of replacing what it could not see. Opening never waits on
//   a FIFO or a device in the file's place.
// - Integers are read leniently (blanks, a sign, decimal or "0x"/"$" hex, trailing text after
//   the number ignored); anything without a number, or out of range, gives the default.
//   Booleans are written as 1 and 0 and read as integers (non-zero is true), with "true",
//   "false", "yes", "no", "on" and "off" also understood.
// - Values with leading or trailing blanks, or wrapped in quotes, are written in double quotes
//   so they read back unchanged (reading strips one pair of matching quotes).
// - Names and values that would break the line structure (line breaks, '=' in a key, ']' in a
//   section name, empty names) raise std::invalid_argument instead of corrupting the file.
// - Changes not yet written are written by the destructor; a failure there is only reported
//   through DebugMsg, so call UpdateFile() where a failure must be seen.
// Not thread-safe: one object belongs to one thread.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NameFolding.h"

namespace vl {

// Raised when the file cannot be read (other than missing) or written.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TIniFile {
 public:
  // The largest file read: settings files are a few kilobytes.
  static constexpr std::size_t cMaxFileSize = 16u << 20;

  explicit TIniFile(std::string aFileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const std::string& FileName() const { return fFileName; }

  std::u16string ReadString(std::u16string_view aSection, std::u16string_view aKey,
                            std::u16string_view aDefault) const;
  int ReadInteger(std::u16string_view aSection, std::u16string_view aKey, int aDefault) const;
  bool ReadBool(std::u16string_view aSection, std::u16string_view aKey, bool aDefault) const;

  void WriteString(std::u16string_view aSection, std::u16string_view aKey, std::u16string_view aValue);
  void WriteInteger(std::u16string_view aSection, std::u16string_view aKey, int aValue);
  void WriteBool(std::u16string_view aSection, std::u16string_view aKey, bool aValue);

  bool SectionExists(std::u16string_view aSection) const;
  bool ValueExists(std::u16string_view aSection, std::u16string_view aKey) const;
  // Key names of a section in file order (empty when the section is missing).
  std::vector<std::u16string> ReadSection(std::u16string_view aSection) const;
  // Section names in file order.
  std::vector<std::u16string> ReadSections() const;
  void EraseSection(std::u16string_view aSection);
  void DeleteKey(std::u16string_view aSection, std::u16string_view aKey);

  // True when there are changes not yet written.
  bool Modified() const { return fModified; }
  // Writes the file when it was changed (atomic replace). Raises EIniFileError on failure.
  void UpdateFile();

  // The file's text as UpdateFile() would write it.
  std::string Text() const;
  // Replaces the whole content with the given file text (UTF-8, or the ANSI code page when it
  // is not valid UTF-8); written by the next UpdateFile().
  void SetText(std::string_view aBytes);

  // Lenient integer parse used by ReadInteger; nullopt when no number can be taken.
  static std::optional<int> ParseInteger(std::u16string_view aText);

 private:
  struct TLine {
    bool rIsValue = false;
    std::u16string rKey;    // value lines: the key as written
    std::u16string rValue;  // value lines: the value, quotes removed
    std::u16string rRaw;    // other lines: the text as read
  };
  struct TSection {
    std::u16string rName;
    std::vector<TLine> rLines;
  };

  void Load();
  void Parse(std::string_view aBytes);
  const TSection* FindSection(std::u16string_view aSection) const;
  TSection* FindSection(std::u16string_view aSection);
  static const TLine* FindKey(const TSection& aSection, std::u16string_view aKey);

  std::string fFileName;
  std::vector<std::u16string> fPreamble;  // lines before the first section
  std::vector<TSection> fSections;
  bool fModified = false;
  bool fLoadFailed = false;
  std::string fLoadError;
};

}  // namespace vl
