// Fuzz entry: the registry file parser; whatever parses must serialize and parse back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/RegistryStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  vl::TRegTree tree;
  const std::string_view text(reinterpret_cast<const char*>(aData), aSize);
  if (vl::ParseRegTree(text, tree) != vl::TRegParseResult::rpOk) return 0;
  const std::string once = vl::SerializeRegTree(tree);
  vl::TRegTree back;
  if (vl::ParseRegTree(once, back) != vl::TRegParseResult::rpOk || vl::SerializeRegTree(back) != once) std::abort();
  return 0;
}
