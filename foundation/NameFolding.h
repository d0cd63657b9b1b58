#pragma once
// The two rules by which the settings stores match names without regard to letter case. Each
// store keeps its own rule because each copies the system it stands in for:
//
// - Registry key and value names (RegistryStore.h) compare the way the Windows registry compares
//   them: each UTF-16 unit is upper-cased on its own (ASCII, Latin-1, Latin Extended-A, Greek and
//   Cyrillic letters) and the results compared unit by unit. The upper-cased form also gives the
//   order in which subkeys are listed.
// - INI section and key names (IniFile.h) fold the letters of the scripts the programs' settings
//   are written in: ASCII, Latin-1 and Cyrillic (Russian and Ukrainian included). Greek and Latin
//   Extended-A letters are left as they are, so "Σ" and "σ" name two different INI keys.
//
// Neither rule folds one unit into several ("ß" is not "SS").

#include <string>
#include <string_view>

namespace vl {

// Registry rule: the upper-case form of one UTF-16 unit; other units are returned unchanged.
char16_t RegUpcase(char16_t aChar);
// Registry rule: a name with every unit upper-cased (the key under which a name is stored).
std::u16string RegFoldName(std::u16string_view aName);

// INI rule: the lower-case form of one UTF-16 unit; other units are returned unchanged.
char16_t IniFoldChar(char16_t aChar);
// INI rule: whether two section or key names are the same name.
bool IniNamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace vl
