/*
 * Reads numbered subkeys and their values out of one in-memory copy of the registry. The
 * constructor fills fTree once; every reader then goes through Key, and the typed ones through
 * Value, so all answers come from the same moment and later saves are not seen.
 */
#include "fetcher/accounts/RegLists.h"

#include <cstdio>

namespace vl {

std::u16string NumberedKeyName(int aNumber) {
  char text[24];
  // The precision pads to five digits but does not cut: 7 gives AD00007, 123456 gives AD123456.
  std::snprintf(text, sizeof text, "AD%.5d", aNumber);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::u16string NumberedSubKey(std::u16string_view aKey, int aNumber) {
  std::u16string key(aKey);
  key += u'\\';
  key += NumberedKeyName(aNumber);
  return key;
}

TRegSnapshot::TRegSnapshot(TRegRoot aRoot) {
  try {
    if (!TRegistryStore::ForRoot(aRoot).Read(fTree)) fTree.Root = TRegKeyNode();
  } catch (...) {
    fTree.Root = TRegKeyNode();
  }
}

// The pointer leads into fTree, so it must not outlive the snapshot. A path that cannot be split
// gives null, like a missing key.
const TRegKeyNode* TRegSnapshot::Key(std::u16string_view aKey) const {
  std::vector<std::u16string> path;
  if (!SplitRegPath(aKey, path)) return nullptr;
  return fTree.Find(path);
}

const TRegValue* TRegSnapshot::Value(std::u16string_view aKey, std::u16string_view aName) const {
  const TRegKeyNode* key = Key(aKey);
  return key ? key->FindValue(aName) : nullptr;
}

bool TRegSnapshot::KeyExists(std::u16string_view aKey) const { return Key(aKey) != nullptr; }

bool TRegSnapshot::SubKeyNames(std::u16string_view aKey, std::vector<std::u16string>& aList) const {
  aList.clear();
  const TRegKeyNode* key = Key(aKey);
  if (!key) return false;
  aList = key->SubKeyNames();
  return true;
}

std::u16string TRegSnapshot::Str(std::u16string_view aKey, std::u16string_view aName,
                                 std::u16string_view aDefault) const {
  const TRegValue* v = Value(aKey, aName);
  if (!v || (v->Type != TRegType::rtSz && v->Type != TRegType::rtExpandSz) || v->Text.empty())
    return std::u16string(aDefault);
  return v->Text;
}

int32_t TRegSnapshot::Int(std::u16string_view aKey, std::u16string_view aName, int32_t aDefault) const {
  const TRegValue* v = Value(aKey, aName);
  if (!v || v->Type != TRegType::rtDword) return aDefault;
  // A DWORD above 0x7FFFFFFF comes out negative: 0xFFFFFFFF gives -1.
  return static_cast<int32_t>(v->Dword);
}

bool TRegSnapshot::Bool(std::u16string_view aKey, std::u16string_view aName, bool aDefault) const {
  const TRegValue* v = Value(aKey, aName);
  if (!v || v->Type != TRegType::rtDword) return aDefault;
  return v->Dword != 0;
}

}  // namespace vl
