/*
 * Keeps a tree of named keys and typed values in one text file per root. SerializeRegTree and
 * ParseRegTree turn the tree into lines and back, and must agree on limits and escapes, or a saved
 * file could not be read again. Read loads the file without a lock; Modify takes the lock file,
 * reads, lets the caller edit the tree and replaces the whole file. Missing, damaged, unreadable
 * and newer files are told apart, because a damaged one may be moved aside while an unreadable or
 * newer one must stay where it is.
 */
#include "foundation/RegistryStore.h"

#include "foundation/AtomicFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

constexpr std::string_view cMagic = "VelstrandRegistry";
// The number written into the header. ParseRegTree accepts 1 up to this number, so a program with
// a lower one refuses the files of a program with a higher one.
constexpr int cFormatVersion = 1;
// A settings store is a few kilobytes; anything near this is not ours.
constexpr std::size_t cMaxFileSize = 16u << 20;
// Counted in UTF-16 units. The parser and SplitRegPath both check it through ValidKeyName, so a
// key name that can be stored can also be read back.
constexpr std::size_t cMaxKeyNameLength = 255;
constexpr std::size_t cMaxValueNameLength = 16383;
// The most names a path may have, the root not counted. SerializeKey calls itself once per level,
// so this also bounds its recursion for paths from SplitRegPath or the parser.
constexpr std::size_t cMaxDepth = 512;

// ---- quoting --------------------------------------------------------------------------------

void AppendHex4(std::string& aOut, unsigned aValue) {
  static const char cHex[] = "0123456789abcdef";
  aOut += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) aOut += cHex[(aValue >> shift) & 15];
}

// Writes one code point as one to four bytes: the first byte's high bits give the length and each
// further byte carries six bits. U+0416 gives 0xC0 | 0x10 = D0 and 0x80 | 0x16 = 96. Surrogates
// must not be passed; AppendQuoted joins a pair first and escapes a lone one.
void AppendUtf8(std::string& aOut, char32_t aCp) {
  if (aCp < 0x80) {
    aOut += static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCp >> 6));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else if (aCp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCp >> 12));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCp >> 18));
    aOut += static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  }
}

// Quoted UTF-8 text that round-trips every UTF-16 string, unpaired surrogates included.
void AppendQuoted(std::string& aOut, std::u16string_view aText) {
  aOut += '"';
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    switch (c) {
      case u'\\': aOut += "\\\\"; continue;
      case u'"': aOut += "\\\""; continue;
      case u'\n': aOut += "\\n"; continue;
      case u'\r': aOut += "\\r"; continue;
      case u'\t': aOut += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendHex4(aOut, c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
               aText[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // U+1F600.
      AppendUtf8(aOut, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(aText[i + 1]) - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A lone surrogate has no valid UTF-8 form; the escape keeps its 16 bits unchanged.
      AppendHex4(aOut, c);
    } else {
      AppendUtf8(aOut, c);
    }
  }
  aOut += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- line tokenizer -------------------------------------------------------------------------

struct TToken {
  // Tells which of the two texts below is filled. An empty quoted text is a real token, so ask
  // this flag and not the lengths.
  bool Quoted = false;
  std::string Bare;        // unquoted token
  std::u16string Text;     // quoted token, decoded
};

// Splits a line into bare words and quoted texts separated by blanks. False on a malformed
// quote or escape.
bool Tokenize(std::string_view aLine, std::vector<TToken>& aTokens, std::string& aError) {
  aTokens.clear();
  std::size_t i = 0;
  while (i < aLine.size()) {
    if (aLine[i] == ' ' || aLine[i] == '\t') {
      ++i;
      continue;
    }
    TToken tok;
    if (aLine[i] != '"') {
      const std::size_t start = i;
      while (i < aLine.size() && aLine[i] != ' ' && aLine[i] != '\t') {
        if (aLine[i] == '"') {
          aError = "quote inside a word";
          return false;
        }
        ++i;
      }
      tok.Bare.assign(aLine.substr(start, i - start));
      aTokens.push_back(std::move(tok));
      continue;
    }
    tok.Quoted = true;
    ++i;
    // Start of the text not yet copied. Plain stretches go through Utf8ToUtf16 in one piece; they
    // end only at a quote or a backslash, ASCII bytes that never occur inside a longer UTF-8
    // sequence, so no character is cut in two.
    std::size_t runStart = i;
    bool closed = false;
    auto flushRun = [&](std::size_t aEnd) {
      if (aEnd > runStart) tok.Text += Utf8ToUtf16(aLine.substr(runStart, aEnd - runStart));
    };
    while (i < aLine.size()) {
      const char c = aLine[i];
      if (c == '"') {
        flushRun(i);
        ++i;
        closed = true;
        break;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would
      // count as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        aError = "control character inside quotes";
        return false;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      flushRun(i);
      if (i + 1 >= aLine.size()) {
        aError = "escape at end of line";
        return false;
      }
      const char e = aLine[i + 1];
      i += 2;
      switch (e) {
        case '\\': tok.Text += u'\\'; break;
        case '"': tok.Text += u'"'; break;
        case 'n': tok.Text += u'\n'; break;
        case 'r': tok.Text += u'\r'; break;
        case 't': tok.Text += u'\t'; break;
        case 'u': {
          if (i + 4 > aLine.size()) {
            aError = "short \\u escape";
            return false;
          }
          unsigned v = 0;
          for (int k = 0; k < 4; ++k) {
            const int d = HexDigit(aLine[i + k]);
            if (d < 0) {
              aError = "bad \\u escape";
              return false;
            }
            v = v * 16 + unsigned(d);
          }
          // Added as a bare 16-bit unit without a check for surrogates, which is how lone ones
          // come back as AppendQuoted found them.
          tok.Text += static_cast<char16_t>(v);
          i += 4;
          break;
        }
        default:
          aError = "unknown escape";
          return false;
      }
      // The next plain stretch begins after the escape: in a\tb the a is copied, then the tab, and
      // the run restarts at b.
      runStart = i;
    }
    if (!closed) {
      aError = "unterminated quote";
      return false;
    }
    if (i < aLine.size() && aLine[i] != ' ' && aLine[i] != '\t') {
      aError = "text after closing quote";
      return false;
    }
    aTokens.push_back(std::move(tok));
  }
  return true;
}

bool ParseDword(const std::string& aText, uint32_t& aValue) {
  // Ten digits are enough for 4294967295 and keep the 64-bit sum from overflowing; the check after
  // the loop refuses 4294967296 and up.
  if (aText.empty() || aText.size() > 10) return false;
  uint64_t v = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  aValue = static_cast<uint32_t>(v);
  return true;
}

bool ParseHexBytes(std::u16string_view aText, std::vector<uint8_t>& aBytes) {
  if (aText.size() % 2 != 0) return false;
  aBytes.clear();
  aBytes.reserve(aText.size() / 2);
  for (std::size_t i = 0; i < aText.size(); i += 2) {
    // Tested before the narrowing cast, which would turn U+0130 into 0x30, the digit 0.
    if (aText[i] > 0x7F || aText[i + 1] > 0x7F) return false;
    const int hi = HexDigit(static_cast<char>(aText[i]));
    const int lo = HexDigit(static_cast<char>(aText[i + 1]));
    if (hi < 0 || lo < 0) return false;
    aBytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

// A backslash separates the names in a path, so a name that held one could not be reached through
// SplitRegPath.
bool ValidKeyName(std::u16string_view aName) {
  return !aName.empty() && aName.size() <= cMaxKeyNameLength && aName.find(u'\\') == std::u16string_view::npos;
}

// Writes a key line with the full path, then the key's values, then its subkeys by recursion.
// Because a key line repeats the whole path, the parser needs no nesting, and a key without values
// still gets its line and survives a save. The root is a bare "key". aPath borrows pointers to the
// names in the tree and is as long on return as on entry.
void SerializeKey(const TRegKeyNode& aNode, std::vector<const std::u16string*>& aPath, std::string& aOut) {
  aOut += "key";
  for (const auto* part : aPath) {
    aOut += ' ';
    AppendQuoted(aOut, *part);
  }
  aOut += '\n';
  for (const auto& [folded, nv] : aNode.Values) {
    aOut += "value ";
    AppendQuoted(aOut, nv.Name);
    const TRegValue& v = nv.Value;
    switch (v.Type) {
      case TRegType::rtSz:
      case TRegType::rtExpandSz:
        aOut += v.Type == TRegType::rtSz ? " sz " : " expand ";
        AppendQuoted(aOut, v.Text);
        break;
      case TRegType::rtDword:
        aOut += " dword ";
        aOut += std::to_string(v.Dword);
        break;
      case TRegType::rtBinary: {
        static const char cHex[] = "0123456789abcdef";
        aOut += " binary \"";
        for (uint8_t b : v.Bytes) {
          aOut += cHex[b >> 4];
          aOut += cHex[b & 15];
        }
        aOut += '"';
        break;
      }
    }
    aOut += '\n';
  }
  for (const auto& [folded, nk] : aNode.SubKeys) {
    aPath.push_back(&nk.Name);
    SerializeKey(*nk.Node, aPath, aOut);
    aPath.pop_back();
  }
}

// ---- files ----------------------------------------------------------------------------------

// Creates the folder and its missing parents; the ones created here get exactly aMode.
void EnsureFolder(const std::string& aDir, mode_t aMode) {
  struct stat st {};
  if (::stat(aDir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw ERegistryError("registry folder is not a directory: " + aDir);
    return;
  }
  if (errno != ENOENT) throw ERegistryError(ErrnoText("cannot reach registry folder", aDir, errno));
  // Parents are made first, since mkdir creates one level only. The comparison ends the recursion
  // at a path that is its own folder, such as "/".
  const std::string parent = FolderOf(aDir);
  if (parent != aDir) EnsureFolder(parent, aMode);
  if (::mkdir(aDir.c_str(), aMode) != 0) {
    if (errno == EEXIST) return;  // made by another writer meanwhile
    throw ERegistryError(ErrnoText("cannot create registry folder", aDir, errno));
  }
  ::chmod(aDir.c_str(), aMode);  // the umask may have taken bits the machine store needs
}

std::string UniqueSuffix() {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// Replaces aPath with aData atomically, the file always of mode aMode.
void AtomicReplace(const std::string& aPath, const std::string& aData, int aMode) {
  try {
    WriteFileAtomically(aPath, aData, aMode);
  } catch (const EAtomicWriteError& e) {
    throw ERegistryError(e.what());
  }
}

std::string LockFileName(const std::string& aFileName) {
  // /a/HKCU.reg gives /a/.HKCU.reg.lock. The lock has a file of its own because the store file is
  // replaced or renamed, and a lock on it would stay with the old file.
  return FolderOf(aFileName) + "/." + BaseNameOf(aFileName) + ".lock";
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

}  // namespace

// ---- values and names -----------------------------------------------------------------------

TRegValue TRegValue::Sz(std::u16string_view aText, bool aExpand) {
  TRegValue v;
  v.Type = aExpand ? TRegType::rtExpandSz : TRegType::rtSz;
  v.Text.assign(aText);
  return v;
}

TRegValue TRegValue::FromDword(uint32_t aValue) {
  TRegValue v;
  v.Type = TRegType::rtDword;
  v.Dword = aValue;
  return v;
}

TRegValue TRegValue::Binary(std::vector<uint8_t> aBytes) {
  TRegValue v;
  v.Type = TRegType::rtBinary;
  v.Bytes = std::move(aBytes);
  return v;
}

const char* RegTypeName(TRegType aType) {
  switch (aType) {
    case TRegType::rtSz: return "REG_SZ";
    case TRegType::rtExpandSz: return "REG_EXPAND_SZ";
    case TRegType::rtDword: return "REG_DWORD";
    case TRegType::rtBinary: return "REG_BINARY";
  }
  return "REG_NONE";
}

bool SplitRegPath(std::u16string_view aKey, std::vector<std::u16string>& aParts) {
  aParts.clear();
  if (!aKey.empty() && aKey.front() == u'\\') aKey.remove_prefix(1);
  if (!aKey.empty() && aKey.back() == u'\\') aKey.remove_suffix(1);
  if (aKey.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = aKey.find(u'\\', start);
    const std::u16string_view part = aKey.substr(start, slash == std::u16string_view::npos ? aKey.npos : slash - start);
    if (!ValidKeyName(part) || aParts.size() >= cMaxDepth) {
      aParts.clear();
      return false;
    }
    aParts.emplace_back(part);
    if (slash == std::u16string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

// ---- tree -----------------------------------------------------------------------------------

const TRegKeyNode* TRegKeyNode::FindSubKey(std::u16string_view aName) const {
  const auto it = SubKeys.find(RegFoldName(aName));
  return it == SubKeys.end() ? nullptr : it->second.Node.get();
}

TRegKeyNode* TRegKeyNode::FindSubKey(std::u16string_view aName) {
  const auto it = SubKeys.find(RegFoldName(aName));
  return it == SubKeys.end() ? nullptr : it->second.Node.get();
}

TRegKeyNode& TRegKeyNode::CreateSubKey(std::u16string_view aName) {
  auto [it, inserted] = SubKeys.try_emplace(RegFoldName(aName));
  if (inserted) {
    it->second.Name.assign(aName);
    it->second.Node = std::make_unique<TRegKeyNode>();
  }
  return *it->second.Node;
}

const TRegValue* TRegKeyNode::FindValue(std::u16string_view aName) const {
  const auto it = Values.find(RegFoldName(aName));
  return it == Values.end() ? nullptr : &it->second.Value;
}

void TRegKeyNode::SetValue(std::u16string_view aName, TRegValue aValue) {
  // The reader rejects longer names, so storing one would make the whole file unreadable.
  if (aName.size() > cMaxValueNameLength)
    throw ERegistryError("registry value name longer than " + std::to_string(cMaxValueNameLength) + " characters");
  // The name is set only for a new entry: writing "abc" over "ABC" changes the value and keeps the
  // spelling "ABC".
  auto [it, inserted] = Values.try_emplace(RegFoldName(aName));
  if (inserted) it->second.Name.assign(aName);
  it->second.Value = std::move(aValue);
}

bool TRegKeyNode::DeleteValue(std::u16string_view aName) { return Values.erase(RegFoldName(aName)) > 0; }

std::vector<std::u16string> TRegKeyNode::SubKeyNames() const {
  std::vector<std::u16string> names;
  names.reserve(SubKeys.size());
  for (const auto& [folded, nk] : SubKeys) names.push_back(nk.Name);
  return names;
}

const TRegKeyNode* TRegTree::Find(const std::vector<std::u16string>& aPath) const {
  const TRegKeyNode* node = &Root;
  for (const auto& part : aPath) {
    node = node->FindSubKey(part);
    if (!node) return nullptr;
  }
  return node;
}

TRegKeyNode* TRegTree::Find(const std::vector<std::u16string>& aPath) {
  return const_cast<TRegKeyNode*>(static_cast<const TRegTree*>(this)->Find(aPath));
}

// Returns the key at aPath and makes each missing key on the way. It checks neither names nor
// depth, so the parts must have passed SplitRegPath or the parser's own tests.
TRegKeyNode& TRegTree::Create(const std::vector<std::u16string>& aPath) {
  TRegKeyNode* node = &Root;
  for (const auto& part : aPath) node = &node->CreateSubKey(part);
  return *node;
}

bool TRegTree::Delete(const std::vector<std::u16string>& aPath) {
  // The root has no parent to be removed from, so an empty path deletes nothing.
  if (aPath.empty()) return false;
  TRegKeyNode* parent = Find(std::vector<std::u16string>(aPath.begin(), aPath.end() - 1));
  if (!parent) return false;
  // Deep trees are freed iteratively so that a hostile depth cannot exhaust the stack.
  auto it = parent->SubKeys.find(RegFoldName(aPath.back()));
  if (it == parent->SubKeys.end()) return false;
  std::vector<std::unique_ptr<TRegKeyNode>> pending;
  // The node is taken out before the erase, which then frees only an empty entry. Each turn of the
  // loop moves a node's children to the list before the node itself goes, so no destructor has a
  // subtree to descend into.
  pending.push_back(std::move(it->second.Node));
  parent->SubKeys.erase(it);
  while (!pending.empty()) {
    auto node = std::move(pending.back());
    pending.pop_back();
    for (auto& [folded, nk] : node->SubKeys) pending.push_back(std::move(nk.Node));
  }
  return true;
}

// ---- text form ------------------------------------------------------------------------------

std::string SerializeRegTree(const TRegTree& aTree) {
  std::string out;
  out += cMagic;
  out += ' ';
  out += std::to_string(cFormatVersion);
  out += '\n';
  std::vector<const std::u16string*> path;
  SerializeKey(aTree.Root, path, out);
  // The parser takes this line as the sign that the file is complete and calls a file without it
  // truncated.
  out += "end\n";
  return out;
}

// Rebuilds the tree line by line. A value line belongs to the key line before it, or to the root
// when there was none yet. On any result but rpOk the tree is left empty, so half-read settings
// never reach a caller, and aError, if given, says why.
TRegParseResult ParseRegTree(std::string_view aText, TRegTree& aTree, std::string* aError) {
  aTree.Root = TRegKeyNode{};
  std::string error;
  std::size_t lineNo = 0;
  auto fail = [&](const std::string& aWhy) {
    if (aError) *aError = "line " + std::to_string(lineNo) + ": " + aWhy;
    aTree.Root = TRegKeyNode{};
    return TRegParseResult::rpCorrupt;
  };
  bool haveHeader = false;
  bool ended = false;
  TRegKeyNode* current = &aTree.Root;
  std::vector<TToken> tokens;
  std::vector<std::u16string> path;
  std::size_t pos = 0;
  while (pos < aText.size()) {
    std::size_t eol = aText.find('\n', pos);
    if (eol == std::string_view::npos) eol = aText.size();
    std::string_view line = aText.substr(pos, eol - pos);
    pos = eol + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines and comments are skipped, even before the header and after the end line. What
    // passes holds at least one token, so tokens[0] exists below.
    if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
    if (ended) return fail("text after end");
    if (!Tokenize(line, tokens, error)) return fail(error);
    if (tokens[0].Quoted) return fail("line starts with a quoted text");
    const std::string& word = tokens[0].Bare;
    if (!haveHeader) {
      uint32_t version = 0;
      if (word != cMagic || tokens.size() != 2 || tokens[1].Quoted || !ParseDword(tokens[1].Bare, version) ||
          version == 0)
        return fail("not a registry file");
      // Kept apart from damage, because Modify replaces a damaged file but must leave a newer one
      // alone.
      if (version > uint32_t(cFormatVersion)) {
        if (aError) *aError = "format version " + std::to_string(version) + " is newer than this program";
        aTree.Root = TRegKeyNode{};
        return TRegParseResult::rpNewerVersion;
      }
      haveHeader = true;
      continue;
    }
    if (word == "end") {
      if (tokens.size() != 1) return fail("text after end");
      ended = true;
    } else if (word == "key") {
      if (tokens.size() - 1 > cMaxDepth) return fail("key too deep");
      path.clear();
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (!tokens[i].Quoted || !ValidKeyName(tokens[i].Text)) return fail("bad key name");
        path.push_back(std::move(tokens[i].Text));
      }
      // Create finds the key if an earlier line made it, so a repeated key line continues that
      // key. A line without names leads to the root.
      current = &aTree.Create(path);
    } else if (word == "value") {
      if (tokens.size() != 4 || !tokens[1].Quoted || tokens[2].Quoted) return fail("bad value line");
      if (tokens[1].Text.size() > cMaxValueNameLength) return fail("value name too long");
      // Names that differ only in case count as the same; without this test SetValue would
      // silently keep the last one.
      if (current->FindValue(tokens[1].Text)) return fail("value given twice");
      const std::string& type = tokens[2].Bare;
      TRegValue v;
      if (type == "sz" || type == "expand") {
        if (!tokens[3].Quoted) return fail("text value not quoted");
        v = TRegValue::Sz(tokens[3].Text, type == "expand");
      } else if (type == "dword") {
        uint32_t d = 0;
        if (tokens[3].Quoted || !ParseDword(tokens[3].Bare, d)) return fail("bad dword");
        v = TRegValue::FromDword(d);
      } else if (type == "binary") {
        std::vector<uint8_t> bytes;
        if (!tokens[3].Quoted || !ParseHexBytes(tokens[3].Text, bytes)) return fail("bad binary");
        v = TRegValue::Binary(std::move(bytes));
      } else {
        return fail("unknown value type");
      }
      current->SetValue(tokens[1].Text, std::move(v));
    } else {
      return fail("unknown line");
    }
  }
  if (!haveHeader) return fail("empty file");
  if (!ended) return fail("file is truncated (no end line)");
  return TRegParseResult::rpOk;
}

// ---- store ----------------------------------------------------------------------------------

TRegistryStore::TRegistryStore(std::string aFileName, bool aWritable, bool aMachineWide)
    : fFileName(std::move(aFileName)), fWritable(aWritable), fMachineWide(aMachineWide) {}

std::string TRegistryStore::FolderForRoot(TRegRoot aRoot) {
  // Applies to both roots, which stay apart by their file names HKLM.reg and HKCU.reg.
  if (const char* dir = std::getenv("VELSTRAND_REGISTRY_DIR"); dir && *dir) return dir;
  if (aRoot == TRegRoot::rrLocalMachine) return "/etc/velstrand/registry";
  // XDG base-directory rules ignore relative values.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/Velstrand/registry";
  return HomeFolder() + "/.config/Velstrand/registry";
}

TRegistryStore TRegistryStore::ForRoot(TRegRoot aRoot, bool aAllowMachineWrite) {
  const bool machine = aRoot == TRegRoot::rrLocalMachine;
  return TRegistryStore(FolderForRoot(aRoot) + (machine ? "/HKLM.reg" : "/HKCU.reg"), !machine || aAllowMachineWrite,
                        machine);
}

bool TRegistryStore::Read(TRegTree& aTree, std::string* aError) const {
  std::string data, error;
  aTree.Root = TRegKeyNode{};
  switch (ReadWholeFile(fFileName, data, error, cMaxFileSize)) {
    // No file yet means no settings yet: success, with the tree emptied above.
    case TReadFileResult::rfMissing: return true;
    case TReadFileResult::rfUnreadable:
      if (aError) *aError = error;
      return false;
    case TReadFileResult::rfOk: break;
  }
  return ParseRegTree(data, aTree, aError) == TRegParseResult::rpOk;
}

TFd TRegistryStore::LockForWriting() const {
  if (!fWritable) throw ERegistryError("registry store is read-only: " + fFileName);
  EnsureFolder(FolderOf(fFileName), fMachineWide ? 0755 : 0700);
  const std::string lockName = LockFileName(fFileName);
  TFd lock(::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.Get() < 0) throw ERegistryError(ErrnoText("cannot open lock file", lockName, errno));
  // A signal may interrupt the wait, and only then is it tried again. The lock lasts until the
  // returned TFd is closed, so the caller must hold on to it.
  while (::flock(lock.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw ERegistryError(ErrnoText("cannot lock", lockName, errno));
  }
  return lock;
}

std::string TRegistryStore::MoveAside(const std::string& aReason) const {
  // Never overwrite what we cannot read: keep it beside the store for whoever can repair it.
  const std::string keep = fFileName + ".corrupt-" + UniqueSuffix();
  if (::rename(fFileName.c_str(), keep.c_str()) != 0)
    throw ERegistryError(ErrnoText("cannot move aside unreadable registry file", fFileName, errno));
  ::chmod(keep.c_str(), 0600);  // it holds settings like the store itself
  DebugMsg("Registry file " + fFileName + " could not be read (" + aReason + "); kept as " + keep +
           ", starting a new one");
  return keep;
}

std::optional<TRegRecovery> TRegistryStore::SetAsideUnreadableUserFile() noexcept {
  try {
    return ForRoot(HKEY_CURRENT_USER).SetAsideUnreadable();
  } catch (const std::exception& e) {
    DebugMsg(std::string("The settings file was not checked: ") + e.what());
    return std::nullopt;
  }
}

// Reports a store that cannot be used, or nothing when the file is missing or parses. The last
// part of the result tells where the file is now: its own name if it stayed, the new one after
// MoveAside. Only a damaged file in a writable store is moved.
std::optional<TRegRecovery> TRegistryStore::SetAsideUnreadable() {
  TFd lock;
  // The lock comes before the read, so no other writer can replace the file between judging and
  // moving it. A read-only store is never renamed and takes no lock.
  if (fWritable) lock = LockForWriting();
  std::string data, error;
  switch (ReadWholeFile(fFileName, data, error, cMaxFileSize)) {
    case TReadFileResult::rfMissing: return std::nullopt;
    case TReadFileResult::rfUnreadable: return TRegRecovery{fFileName, error, fFileName};
    case TReadFileResult::rfOk: break;
  }
  TRegTree tree;
  switch (ParseRegTree(data, tree, &error)) {
    case TRegParseResult::rpOk: return std::nullopt;
    case TRegParseResult::rpNewerVersion: return TRegRecovery{fFileName, error, fFileName};
    case TRegParseResult::rpCorrupt: break;
  }
  if (!fWritable) return TRegRecovery{fFileName, error, fFileName};
  return TRegRecovery{fFileName, error, MoveAside(error)};
}

// Runs one locked read, edit and replace, and returns whether a new file was written. aEdit gets
// the current tree, or an empty one when the file is missing or damaged, and returns False to
// leave the file as it is. It must not write to the same store through another call: that would
// open the lock file again and wait for the lock held here.
bool TRegistryStore::Modify(const std::function<bool(TRegTree&)>& aEdit) {
  const TFd lock = LockForWriting();

  TRegTree tree;
  std::string data, error;
  bool corrupt = false;
  switch (ReadWholeFile(fFileName, data, error, cMaxFileSize)) {
    case TReadFileResult::rfMissing: break;
    // Unreadable does not mean damaged, so this stops before settings that may be intact are
    // replaced.
    case TReadFileResult::rfUnreadable: throw ERegistryError(error);
    case TReadFileResult::rfOk:
      switch (ParseRegTree(data, tree, &error)) {
        case TRegParseResult::rpOk: break;
        case TRegParseResult::rpNewerVersion: throw ERegistryError(fFileName + ": " + error);
        case TRegParseResult::rpCorrupt: corrupt = true; break;
      }
      break;
  }
  if (!aEdit(tree)) return false;
  const std::string text = SerializeRegTree(tree);
  // Readers refuse a larger file; writing it would leave every setting reading as its default.
  if (text.size() > cMaxFileSize) throw ERegistryError("registry file would grow too large: " + fFileName);

  // Moved only after the edit and the size check have passed, so a declined or refused write
  // leaves even a damaged file in place.
  if (corrupt) MoveAside(error);
  AtomicReplace(fFileName, text, fMachineWide ? 0644 : 0600);
  return true;
}

bool TRegistryStore::CanWrite() const noexcept {
  try {
    if (!fWritable) return false;
    // The nearest existing folder on the way must let us create what is missing.
    std::string dir = FolderOf(fFileName);
    struct stat st {};
    // With only /home/u present, /home/u/.config/Velstrand/registry is judged by the rights on
    // /home/u.
    while (::stat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      const std::string parent = FolderOf(dir);
      if (parent == dir) return false;
      dir = parent;
    }
    if (!S_ISDIR(st.st_mode) || ::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    const std::string lockName = LockFileName(fFileName);
    // A missing lock file is no obstacle, since LockForWriting creates it; an existing one has to
    // open for reading and writing.
    if (::access(lockName.c_str(), F_OK) == 0 && ::access(lockName.c_str(), R_OK | W_OK) != 0) return false;
    std::string data, error;
    switch (ReadWholeFile(fFileName, data, error, cMaxFileSize)) {
      case TReadFileResult::rfMissing: return true;
      case TReadFileResult::rfUnreadable: return false;
      case TReadFileResult::rfOk: break;
    }
    TRegTree tree;
    // Damage does not count against writing, because Modify moves such a file aside and starts a
    // new one.
    return ParseRegTree(data, tree) != TRegParseResult::rpNewerVersion;
  } catch (...) {
    return false;
  }
}

}  // namespace vl
