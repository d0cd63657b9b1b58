/*
 * Keeps an INI file as an ordered list of sections, each an ordered list of lines, with the lines
 * above the first header held apart. Parse turns bytes into that model when the object is made or
 * its text is replaced, and Text turns the model back into bytes for UpdateFile. Lookups take the
 * first match, so an earlier duplicate hides later ones. Edits change the model and set fModified,
 * which decides whether UpdateFile and the destructor write.
 */
#include "foundation/IniFile.h"

#include <climits>

#include "foundation/AtomicFile.h"
#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Strips one pair only, and only when both ends are the same quote character. A single quote
// character on its own stays, since it cannot be both ends of a pair.
std::u16string_view Unquote(std::u16string_view s) {
  if (s.size() >= 2 && (s.front() == u'"' || s.front() == u'\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

bool HasLineBreak(std::u16string_view s) {
  return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// Parse ends a name at the first ']' and trims it, so a name with ']' or outer blanks would read
// back as a different one.
void CheckSectionName(std::u16string_view aSection) {
  if (Trim(aSection).empty() || HasLineBreak(aSection) || aSection.find(u']') != std::u16string_view::npos ||
      Trim(aSection) != aSection)
    throw std::invalid_argument("INI section name is empty or not representable");
}

void CheckKeyName(std::u16string_view aKey) {
  std::u16string_view t = Trim(aKey);
  // The empty test must come first, because front() on an empty view is undefined. A leading '['
  // or ';' is refused because the line could read back as a header or a comment.
  if (t.empty() || t != aKey || HasLineBreak(aKey) || aKey.find(u'=') != std::u16string_view::npos ||
      aKey.front() == u'[' || aKey.front() == u';')
    throw std::invalid_argument("INI key name is empty or not representable");
}

// A value is stored in quotes when reading would otherwise change it.
std::u16string EncodeValue(std::u16string_view aValue) {
  if (HasLineBreak(aValue)) throw std::invalid_argument("INI value contains a line break");
  // Comparing sizes asks whether Unquote would strip anything. The value 'x' with its quotes has 3
  // characters and unquotes to 1, so it is stored as "'x'", and reading removes just the outer
  // pair.
  bool needsQuotes = !aValue.empty() && (IsBlank(aValue.front()) || IsBlank(aValue.back()) ||
                                         Unquote(aValue).size() != aValue.size());
  if (!needsQuotes) return std::u16string(aValue);
  std::u16string out = u"\"";
  out += aValue;
  out += u'"';
  return out;
}

}  // namespace

TIniFile::TIniFile(std::string aFileName) : fFileName(std::move(aFileName)) { Load(); }

TIniFile::~TIniFile() {
  // An exception leaving a destructor would end the program, so a failed write is caught and
  // reported here.
  if (!fModified) return;
  try {
    UpdateFile();
  } catch (const std::exception& e) {
    DebugMsg(std::string("TIniFile: changes not written: ") + e.what());
  }
}

void TIniFile::Load() {
  std::string bytes, error;
  switch (ReadWholeFile(fFileName, bytes, error, cMaxFileSize)) {
    case TReadFileResult::rfOk: Parse(bytes); break;
    case TReadFileResult::rfMissing: break;  // not written yet: reads as empty
    case TReadFileResult::rfUnreadable:
      // This flag is never cleared, not even by SetText, so UpdateFile refuses to write for the
      // rest of the object's life.
      fLoadFailed = true;
      fLoadError = "cannot read INI file: " + error;
      break;
  }
}

void TIniFile::SetText(std::string_view aBytes) {
  // Parse appends to both lists, so they have to be emptied first.
  fPreamble.clear();
  fSections.clear();
  Parse(aBytes);
  fModified = true;
}

void TIniFile::Parse(std::string_view aBytes) {
  // Byte-order marks (an editor may have stacked several) are not content.
  while (aBytes.size() >= 3 && aBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) aBytes.remove_prefix(3);
  // The encoding is chosen once for the whole text: a single invalid UTF-8 sequence makes all of
  // it read in the ANSI code page.
  const std::u16string text = IsValidUtf8(aBytes) ? Utf8ToUtf16(aBytes) : AnsiToUtf16(aBytes);

  TSection* current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Lines end in LF, CR LF or a lone CR, so no value ever holds a line break.
    std::size_t end = text.find_first_of(u"\r\n", pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string_view line(text.data() + pos, end - pos);
    // When the last line has no line break this puts pos one past the size, which ends the loop.
    pos = end + 1;
    // CR LF counts as one break. Without this step the LF would add an empty line after each such
    // line.
    if (end < text.size() && text[end] == u'\r' && pos < text.size() && text[pos] == u'\n') ++pos;

    std::u16string_view t = Trim(line);
    if (!t.empty() && t.front() == u'[') {
      std::size_t close = t.find(u']');
      if (close != std::u16string_view::npos) {
        fSections.push_back(TSection{std::u16string(Trim(t.substr(1, close - 1))), {}});
        // push_back may move the sections in memory, so the pointer is taken afresh after each one
        // and is not used across the next.
        current = &fSections.back();
        continue;
      }
    }
    if (!current) {
      fPreamble.emplace_back(line);
      continue;
    }
    TLine l;
    std::size_t eq = t.find(u'=');
    // The first '=' splits the line, so "a=b=c" gives key "a" and value "b=c". A line such as "=x"
    // has no key and is kept raw.
    if (!t.empty() && t.front() != u';' && eq != std::u16string_view::npos &&
        !Trim(t.substr(0, eq)).empty()) {
      l.rIsValue = true;
      l.rKey = std::u16string(Trim(t.substr(0, eq)));
      // Trimming comes before unquoting, so blanks outside the quotes go and blanks inside them
      // stay.
      l.rValue = std::u16string(Unquote(Trim(t.substr(eq + 1))));
    } else {
      l.rRaw = std::u16string(line);
    }
    current->rLines.push_back(std::move(l));
  }
}

const TIniFile::TSection* TIniFile::FindSection(std::u16string_view aSection) const {
  for (const auto& s : fSections)
    if (IniNamesEqual(s.rName, aSection)) return &s;
  return nullptr;
}

TIniFile::TSection* TIniFile::FindSection(std::u16string_view aSection) {
  // The cast is sound because this overload runs only on a non-const object.
  return const_cast<TSection*>(static_cast<const TIniFile*>(this)->FindSection(aSection));
}

const TIniFile::TLine* TIniFile::FindKey(const TSection& aSection, std::u16string_view aKey) {
  for (const auto& l : aSection.rLines)
    if (l.rIsValue && IniNamesEqual(l.rKey, aKey)) return &l;
  return nullptr;
}

std::u16string TIniFile::ReadString(std::u16string_view aSection, std::u16string_view aKey,
                                    std::u16string_view aDefault) const {
  // Lookups trim the names they are given, while WriteString refuses names with outer blanks.
  const TSection* s = FindSection(Trim(aSection));
  const TLine* l = s ? FindKey(*s, Trim(aKey)) : nullptr;
  return l ? l->rValue : std::u16string(aDefault);
}

// Takes an optional sign, then a hex prefix, then digits up to the first other character: "12 px"
// gives 12 and "-$10" gives -16. A prefix without digits, such as "0x", gives nullopt.
std::optional<int> TIniFile::ParseInteger(std::u16string_view aText) {
  std::u16string_view t = Trim(aText);
  bool negative = false;
  if (!t.empty() && (t.front() == u'+' || t.front() == u'-')) {
    negative = t.front() == u'-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (t.size() >= 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X')) {
    base = 16;
    t.remove_prefix(2);
  } else if (!t.empty() && t[0] == u'$') {
    base = 16;
    t.remove_prefix(1);
  }
  long long value = 0;
  std::size_t digits = 0;
  for (char16_t c : t) {
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      break;  // trailing text after the number is ignored
    value = value * base + d;
    // Stopping just above 2^32 keeps the next multiplication far inside long long, however many
    // digits follow.
    if (value > 0x100000000LL) return std::nullopt;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (base == 16 && !negative && value <= 0xFFFFFFFFLL) {
    // Hex is a bit pattern: $FFFFFFFF is -1, as a 32-bit integer stored in hex reads back.
    return static_cast<int>(static_cast<unsigned int>(value));
  }
  if (negative) value = -value;
  // Decimal text and signed hex must fit int as they stand, so "4294967295" gives nullopt although
  // "$FFFFFFFF" gives -1.
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

int TIniFile::ReadInteger(std::u16string_view aSection, std::u16string_view aKey, int aDefault) const {
  const TSection* s = FindSection(Trim(aSection));
  const TLine* l = s ? FindKey(*s, Trim(aKey)) : nullptr;
  if (!l) return aDefault;
  return ParseInteger(l->rValue).value_or(aDefault);
}

bool TIniFile::ReadBool(std::u16string_view aSection, std::u16string_view aKey, bool aDefault) const {
  const TSection* s = FindSection(Trim(aSection));
  const TLine* l = s ? FindKey(*s, Trim(aKey)) : nullptr;
  if (!l) return aDefault;
  // The number is tried first and the words only when no number can be taken. "2" is true and "0"
  // is false, while "on" has no digits and goes on to the word lists.
  if (auto n = ParseInteger(l->rValue)) return *n != 0;
  std::u16string_view v = Trim(l->rValue);
  for (std::u16string_view yes : {u"true", u"yes", u"on"})
    if (IniNamesEqual(v, yes)) return true;
  for (std::u16string_view no : {u"false", u"no", u"off"})
    if (IniNamesEqual(v, no)) return false;
  return aDefault;
}

void TIniFile::WriteString(std::u16string_view aSection, std::u16string_view aKey,
                           std::u16string_view aValue) {
  // All three checks run before the model is touched, so a refused name or value leaves the object
  // unchanged.
  CheckSectionName(aSection);
  CheckKeyName(aKey);
  EncodeValue(aValue);  // validates
  TSection* s = FindSection(aSection);
  if (!s) {
    // Keep one blank line between sections.
    std::vector<TLine>* prev = fSections.empty() ? nullptr : &fSections.back().rLines;
    // A section without lines counts as not blank, so a separator is added after its header. An
    // empty preamble counts as blank, so a new file does not start with an empty line.
    bool lastBlank;
    if (prev)
      lastBlank = prev->empty() ? false : (!prev->back().rIsValue && Trim(prev->back().rRaw).empty());
    else
      lastBlank = fPreamble.empty() || Trim(fPreamble.back()).empty();
    if (!lastBlank) {
      if (prev)
        prev->push_back(TLine{});
      else
        fPreamble.emplace_back();
    }
    fSections.push_back(TSection{std::u16string(aSection), {}});
    // Adding the section may have moved the others, so prev must not be used from here on.
    s = &fSections.back();
  }
  for (auto& l : s->rLines) {
    if (l.rIsValue && IniNamesEqual(l.rKey, aKey)) {
      // Writing the value already stored leaves fModified alone, so it causes no file write.
      if (l.rValue != aValue) {
        l.rValue = std::u16string(aValue);
        fModified = true;
      }
      return;
    }
  }
  // A new key goes after the section's last value, before trailing blank or comment lines.
  std::size_t at = 0;
  // With the lines a=1, a comment, b=2 and a blank, at ends as 3 and the key goes before the
  // blank. A section without values gets the key straight under its header.
  for (std::size_t i = 0; i < s->rLines.size(); ++i)
    if (s->rLines[i].rIsValue) at = i + 1;
  TLine l;
  l.rIsValue = true;
  l.rKey = std::u16string(aKey);
  l.rValue = std::u16string(aValue);
  s->rLines.insert(s->rLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(l));
  fModified = true;
}

void TIniFile::WriteInteger(std::u16string_view aSection, std::u16string_view aKey, int aValue) {
  std::string s = std::to_string(aValue);
  // to_string yields only ASCII digits and a sign, so widening char by char is exact.
  WriteString(aSection, aKey, std::u16string(s.begin(), s.end()));
}

void TIniFile::WriteBool(std::u16string_view aSection, std::u16string_view aKey, bool aValue) {
  WriteString(aSection, aKey, aValue ? u"1" : u"0");
}

bool TIniFile::SectionExists(std::u16string_view aSection) const { return FindSection(Trim(aSection)) != nullptr; }

bool TIniFile::ValueExists(std::u16string_view aSection, std::u16string_view aKey) const {
  const TSection* s = FindSection(Trim(aSection));
  return s && FindKey(*s, Trim(aKey));
}

std::vector<std::u16string> TIniFile::ReadSection(std::u16string_view aSection) const {
  std::vector<std::u16string> keys;
  if (const TSection* s = FindSection(Trim(aSection)))
    for (const auto& l : s->rLines)
      if (l.rIsValue) keys.push_back(l.rKey);
  return keys;
}

std::vector<std::u16string> TIniFile::ReadSections() const {
  std::vector<std::u16string> names;
  for (const auto& s : fSections) names.push_back(s.rName);
  return names;
}

void TIniFile::EraseSection(std::u16string_view aSection) {
  // Removes every section of that name. Erasing only the first would let a later duplicate show
  // through.
  for (auto it = fSections.begin(); it != fSections.end();) {
    if (IniNamesEqual(it->rName, Trim(aSection))) {
      it = fSections.erase(it);
      fModified = true;
    } else {
      ++it;
    }
  }
}

void TIniFile::DeleteKey(std::u16string_view aSection, std::u16string_view aKey) {
  TSection* s = FindSection(Trim(aSection));
  if (!s) return;
  for (auto it = s->rLines.begin(); it != s->rLines.end(); ++it) {
    if (it->rIsValue && IniNamesEqual(it->rKey, Trim(aKey))) {
      s->rLines.erase(it);
      fModified = true;
      // The erase has invalidated the iterator, so the loop must not go on.
      return;
    }
  }
}

// Rebuilds value lines from key and value, so "Key = 'x'" is written as "Key=x", and each line
// ends in LF whatever it ended in before. Raw lines keep their spacing.
std::string TIniFile::Text() const {
  std::u16string out;
  for (const auto& p : fPreamble) {
    out += p;
    out += u'\n';
  }
  for (const auto& s : fSections) {
    out += u'[';
    out += s.rName;
    out += u"]\n";
    for (const auto& l : s.rLines) {
      if (l.rIsValue) {
        out += l.rKey;
        out += u'=';
        out += EncodeValue(l.rValue);
      } else {
        out += l.rRaw;
      }
      out += u'\n';
    }
  }
  return Utf16ToUtf8(out);
}

void TIniFile::UpdateFile() {
  // This test comes before the load check, so an unreadable file raises nothing until something is
  // changed.
  if (!fModified) return;
  if (fLoadFailed) throw EIniFileError(fLoadError + "; not overwritten");
  const std::string text = Text();

  try {
    WriteFileAtomically(fFileName, text);  // keeps the file's mode
  } catch (const EAtomicWriteError& e) {
    // Turned into the class's own exception, so callers catch one type for each refusal to write.
    throw EIniFileError(e.what());
  }
  // Reached only after a successful write. After a failure the changes stay pending, and the
  // destructor tries once more.
  fModified = false;
}

}  // namespace vl
