// vltool reg: reads and edits the registry store the way the programs see it.
//   reg query  HKCU|HKLM KEY [NAME]
//   reg set    HKCU|HKLM KEY NAME sz|expand|dword|binary VALUE
//   reg list   HKCU|HKLM KEY
//   reg delete HKCU|HKLM KEY [NAME]
// dword values are printed as the programs read them (signed 32-bit) and accepted as signed or
// unsigned decimal or 0x hex; binary values are hex bytes. HKLM is written only here (it is the
// administrator's tool); the programs never write it.

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/RegistryStore.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

// Accepts the short and the long root name in exactly this spelling; "hkcu" in lower case throws.
TRegRoot ParseRoot(const std::string& aText) {
  if (aText == "HKCU" || aText == "HKEY_CURRENT_USER") return TRegRoot::rrCurrentUser;
  if (aText == "HKLM" || aText == "HKEY_LOCAL_MACHINE") return TRegRoot::rrLocalMachine;
  throw std::runtime_error("root must be HKCU or HKLM, not \"" + aText + "\"");
}

// Turns a key argument into its list of key names, or throws when SplitRegPath refuses it. An
// empty list stands for the root key itself, which Delete has to guard against.
std::vector<std::u16string> ParsePath(const std::string& aKey) {
  std::vector<std::u16string> path;
  if (!SplitRegPath(Utf8ToUtf16(aKey), path)) throw std::runtime_error("invalid key path \"" + aKey + "\"");
  return path;
}

// Gives only the data as text, without name or type. An expandable string is shown as stored, with
// its variables not replaced.
std::string FormatData(const TRegValue& aValue) {
  switch (aValue.Type) {
    case TRegType::rtSz:
    case TRegType::rtExpandSz: return Utf16ToUtf8(aValue.Text);
    // The cast makes the upper half of the range negative: a stored 4294967295 prints as -1.
    case TRegType::rtDword: return std::to_string(static_cast<int32_t>(aValue.Dword));
    case TRegType::rtBinary: {
      static const char cHex[] = "0123456789abcdef";
      std::string out;
      for (uint8_t b : aValue.Bytes) {
        // The high four bits come first, so the byte 0x3a gives "3" and then "a", the order
        // ParseValue reads back.
        out += cHex[b >> 4];
        out += cHex[b & 15];
      }
      return out;
    }
  }
  return {};
}

// Builds one line of name, type and data separated by tabs. The value with the empty name is shown
// as "(Default)", which is a label here and not a name that can be looked up.
std::string ValueLine(const std::u16string& aName, const TRegValue& aValue) {
  const std::string name = aName.empty() ? "(Default)" : Utf16ToUtf8(aName);
  return name + "\t" + RegTypeName(aValue.Type) + "\t" + FormatData(aValue);
}

// Builds a typed value from the type word and its text, and throws on anything it cannot take
// whole, so no partly read value reaches the store.
TRegValue ParseValue(const std::string& aType, const std::string& aText) {
  if (aType == "sz" || aType == "expand") return TRegValue::Sz(Utf8ToUtf16(aText), aType == "expand");
  if (aType == "dword") {
    // strtoll reports overflow only through errno and does not clear it on success, so an older
    // error would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the notation: "0x10" gives 16 and "10" gives 10.
    const long long v = std::strtoll(aText.c_str(), &end, 0);
    // The range joins the signed and unsigned 32-bit ranges, so -1 and 4294967295 both pass and
    // both become 0xffffffff in the cast below. Empty text needs its own test, because there end
    // already points at the terminating zero.
    if (aText.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX)
      throw std::runtime_error("dword value must be a 32-bit number, not \"" + aText + "\"");
    return TRegValue::FromDword(static_cast<uint32_t>(v));
  }
  if (aType == "binary") {
    std::string digits;
    // Spaces, colons and commas are dropped wherever they stand, so "de:ad", "de ad" and "dead"
    // give the same two bytes. Empty text gives a value of no bytes.
    for (char c : aText)
      if (c != ' ' && c != ':' && c != ',') digits += c;
    if (digits.size() % 2 != 0) throw std::runtime_error("binary value needs whole hex bytes");
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      char* end = nullptr;
      const std::string pair = digits.substr(i, 2);
      const long b = std::strtol(pair.c_str(), &end, 16);
      // The end test catches a bad second character, as in "5g". The test of the first character
      // is needed because strtol also takes a sign or leading white space, so "+5" would otherwise
      // pass as 5.
      if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
        throw std::runtime_error("binary value must be hex bytes, not \"" + aText + "\"");
      bytes.push_back(static_cast<uint8_t>(b));
    }
    return TRegValue::Binary(std::move(bytes));
  }
  throw std::runtime_error("type must be sz, expand, dword or binary, not \"" + aType + "\"");
}

// The returned node lies inside aTree, so the caller's tree must live as long as the pointer is
// used. A store that cannot be read throws, while a missing key is reported here on stderr and
// gives null; callers then just return 1.
const TRegKeyNode* ReadKey(TRegRoot aRoot, const std::string& aKey, TRegTree& aTree) {
  const auto path = ParsePath(aKey);
  const TRegistryStore store = TRegistryStore::ForRoot(aRoot);
  std::string error;
  if (!store.Read(aTree, &error)) throw std::runtime_error("cannot read " + store.FileName() + ": " + error);
  const TRegKeyNode* key = aTree.Find(path);
  if (!key) std::fprintf(stderr, "vltool reg: key not found: %s\n", aKey.c_str());
  return key;
}

int Query(const std::vector<std::string>& aArgs) {
  if (aArgs.size() < 2 || aArgs.size() > 3) throw vltool::EUsageError(vltool::UsageText("reg", "query"));
  TRegTree tree;
  const TRegKeyNode* key = ReadKey(ParseRoot(aArgs[0]), aArgs[1], tree);
  if (!key) return 1;
  if (aArgs.size() == 3) {
    // An empty NAME argument looks up the value that ValueLine labels "(Default)".
    const TRegValue* value = key->FindValue(Utf8ToUtf16(aArgs[2]));
    if (!value) {
      std::fprintf(stderr, "vltool reg: value not found: %s\n", aArgs[2].c_str());
      return 1;
    }
    std::printf("%s\n", FormatData(*value).c_str());
    return 0;
  }
  // The map key serves only for lookup; the name printed is the one kept beside the value.
  for (const auto& [folded, nv] : key->Values) std::printf("%s\n", ValueLine(nv.Name, nv.Value).c_str());
  return 0;
}

int List(const std::vector<std::string>& aArgs) {
  if (aArgs.size() != 2) throw vltool::EUsageError(vltool::UsageText("reg", "list"));
  TRegTree tree;
  const TRegKeyNode* key = ReadKey(ParseRoot(aArgs[0]), aArgs[1], tree);
  if (!key) return 1;
  // Subkeys come first, each with a trailing backslash that tells them from the value lines below.
  for (const auto& name : key->SubKeyNames()) std::printf("%s\\\n", Utf16ToUtf8(name).c_str());
  for (const auto& [folded, nv] : key->Values) std::printf("%s\n", ValueLine(nv.Name, nv.Value).c_str());
  return 0;
}

int Set(const std::vector<std::string>& aArgs) {
  if (aArgs.size() != 5)
    throw vltool::EUsageError(vltool::UsageText("reg", "set"));
  const TRegRoot root = ParseRoot(aArgs[0]);
  const auto path = ParsePath(aArgs[1]);
  // Root, path and value are all parsed before Modify is called, so a bad argument throws with the
  // store untouched.
  TRegValue value = ParseValue(aArgs[3], aArgs[4]);
  const std::u16string name = Utf8ToUtf16(aArgs[2]);
  TRegistryStore::ForRoot(root, true).Modify([&](TRegTree& aTree) {
    // Create supplies the key to write into, so no lookup comes first. The value is moved out, so
    // this callback relies on being run once.
    aTree.Create(path).SetValue(name, std::move(value));
    return true;
  });
  return 0;
}

int Delete(const std::vector<std::string>& aArgs) {
  if (aArgs.size() < 2 || aArgs.size() > 3) throw vltool::EUsageError(vltool::UsageText("reg", "delete"));
  const TRegRoot root = ParseRoot(aArgs[0]);
  const auto path = ParsePath(aArgs[1]);
  // Only deleting the whole root key is refused; with a NAME, a value directly under the root can
  // still be deleted.
  if (aArgs.size() == 2 && path.empty()) throw std::runtime_error("the root key cannot be deleted");
  bool found = false;
  TRegistryStore::ForRoot(root, true).Modify([&](TRegTree& aTree) {
    if (aArgs.size() == 2) {
      found = aTree.Delete(path);
    } else if (TRegKeyNode* key = aTree.Find(path)) {
      found = key->DeleteValue(Utf8ToUtf16(aArgs[2]));
    }
    // Reports to Modify whether anything was removed; a missing key leaves found false just as a
    // missing value does.
    return found;
  });
  if (!found) {
    // The word follows the number of arguments, so a NAME under a missing key is also reported as
    // "value not found".
    std::fprintf(stderr, "vltool reg: %s not found\n", aArgs.size() == 2 ? "key" : "value");
    return 1;
  }
  return 0;
}

vltool::VlCommand gReg("reg", [](const vltool::Args& aArgs) {
                         if (aArgs.empty()) throw vltool::EUsageError(vltool::UsageText("reg"));
                         // No options: an argument starting with "--" is refused, except the
                         // VALUE of set, which is data.
                         for (std::size_t i = 0; i < aArgs.size(); ++i)
                           if (aArgs[i].rfind("--", 0) == 0 && !(aArgs[0] == "set" && i == 5))
                             throw vltool::EUsageError("unknown option '" + aArgs[i] + "'");
                         // Dropping the verb shifts the positions by one: the VALUE of set is
                         // argument 5 in the check above and aArgs[4] inside Set.
                         const std::vector<std::string> rest(aArgs.begin() + 1, aArgs.end());
                         const std::string& verb = aArgs[0];
                         if (verb == "query") return Query(rest);
                         if (verb == "list") return List(rest);
                         if (verb == "set") return Set(rest);
                         if (verb == "delete") return Delete(rest);
                         throw std::runtime_error("unknown reg command \"" + verb + "\"");
                       });

}  // namespace
