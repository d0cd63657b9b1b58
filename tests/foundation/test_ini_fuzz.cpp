// Fuzz target over the INI reader: any bytes parse without a crash, the text written back never
// raises, and writing is stable (reading what was written and writing it again gives the same
// text), so a rewrite of an odd user-edited file never corrupts it further.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(aData), aSize);
  vl::TIniFile first("/nonexistent/vl-fuzz.ini");
  first.SetText(bytes);
  const std::string text = first.Text();

  vl::TIniFile second("/nonexistent/vl-fuzz.ini");
  second.SetText(text);
  if (second.Text() != text) std::abort();

  // Every value reads the same from both.
  for (const auto& section : first.ReadSections())
    for (const auto& key : first.ReadSection(section))
      if (first.ReadString(section, key, u"\x1") != second.ReadString(section, key, u"\x2")) std::abort();
  return 0;
}
