// Fuzz entry for the tree document readers: the first byte chooses the text reader (even) or the
// binary "XMMF" reader (odd); the rest is the input. Whatever is read is written back in both
// forms and read again, which must not fail.

#include <cstdint>
#include <sstream>
#include <string>

#include "foundation/TextCodec.h"
#include "foundation/XmlObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(aData) + 1, aSize - 1);
  vl::TXmlObject xml;
  try {
    if (aData[0] % 2 == 0) {
      xml.LoadFromText(vl::Utf8ToUtf16(input));
    } else {
      std::istringstream in(input);
      xml.LoadFromSream(in);
    }
  } catch (const vl::EXmlError&) {
    // Refused input (malformed numeric entity, foreign stream, too deep): keep what was read.
  }
  vl::TXmlObject again;
  again.LoadFromStrings(xml.SaveToStrings());
  std::stringstream bin;
  try {
    xml.SaveToSream(bin);
  } catch (const vl::EXmlError&) {
    return 0;  // more than 65535 names or oversized values do not fit the binary form
  }
  vl::TXmlObject fromBinary;
  fromBinary.LoadFromSream(bin);
  return 0;
}
