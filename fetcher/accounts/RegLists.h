#pragma once
// Lists kept in the registry as numbered subkeys ("AD00001", "AD00002" ...), and a snapshot for
// reading them: one read of the store, so a list is never seen half old and half new while the
// other program saves it (saves are one TRegBatch each).
//
// The snapshot's readers follow the registry routines (foundation/RegFunc.h): the caller's
// default for a missing key or value, a value of another type, an empty text, or a store that
// cannot be read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"

namespace vl {

// "AD" followed by aNumber as five digits with leading zeros (AD00001 for 1).
std::u16string NumberedKeyName(int aNumber);
// aKey + "\" + NumberedKeyName(aNumber).
std::u16string NumberedSubKey(std::u16string_view aKey, int aNumber);

class TRegSnapshot {
 public:
  // Reads the root's store once; an unreadable store reads as empty.
  explicit TRegSnapshot(TRegRoot aRoot);

  bool KeyExists(std::u16string_view aKey) const;
  // Clears aList and fills it with the key's subkey names in Windows order; False (list empty)
  // when the key does not exist.
  bool SubKeyNames(std::u16string_view aKey, std::vector<std::u16string>& aList) const;
  std::u16string Str(std::u16string_view aKey, std::u16string_view aName, std::u16string_view aDefault) const;
  int32_t Int(std::u16string_view aKey, std::u16string_view aName, int32_t aDefault) const;
  bool Bool(std::u16string_view aKey, std::u16string_view aName, bool aDefault) const;

 private:
  const TRegKeyNode* Key(std::u16string_view aKey) const;
  const TRegValue* Value(std::u16string_view aKey, std::u16string_view aName) const;

  TRegTree fTree;
};

}  // namespace vl
