// vltool xml: reads and converts tree documents (language files, their binary "XMMF" form).
//   xml dump FILE [--binary]            prints the text form (FILE read as binary when --binary
//                                       and its extension is not .xml)
//   xml convert IN OUT [--binary-in] [--binary-out]
//   xml texts FILE                      lists the numbered texts of a language file

#include <cstdio>
#include <stdexcept>
#include <string>

#include "foundation/Locl.h"
#include "foundation/TextCodec.h"
#include "foundation/XmlObject.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;
using namespace vltool;

void Load(TXmlObject& aXml, const std::string& aFile, bool aBinary) {
  CheckRegularFile(aFile, false);
  if (!aXml.LoadFromFile(aFile, aBinary)) throw std::runtime_error("file not found: " + aFile);
}

int Xml(const Args& aArgs) {
  const TOptions o(aArgs, {}, {"--binary", "--binary-in", "--binary-out"});
  const auto& pos = o.Positional();
  if (pos.empty()) throw EUsageError(UsageText("xml"));
  const std::string& verb = pos[0];
  if (verb != "convert") o.Forbid({"--binary-in", "--binary-out"}, "to xml " + verb);
  if (verb != "dump") o.Forbid({"--binary"}, "to xml " + verb);
  TXmlObject xml;
  if (verb == "dump" && pos.size() == 2) {
    Load(xml, pos[1], o.Has("--binary"));
    for (const std::u16string& line : xml.SaveToStrings()) std::printf("%s\n", Utf16ToUtf8(line).c_str());
    return 0;
  }
  if (verb == "convert" && pos.size() == 3) {
    Load(xml, pos[1], o.Has("--binary-in"));
    xml.SaveToFile(pos[2], o.Has("--binary-out"));
    return 0;
  }
  if (verb == "texts" && pos.size() == 2) {
    Load(xml, pos[1], false);
    TxmlTEG* strings = xml.TegByPath(u"Lang\\ResourceStrings");
    if (!strings) throw std::runtime_error("no Lang\\ResourceStrings in " + pos[1]);
    for (int i = 0; i < strings->SubTEGs().Count(); ++i) {
      const TxmlTEG& t = *strings->SubTEGs().GetItem(i);
      const int n = GetRSIndex(t.Name());
      if (n < 0) continue;
      std::printf("%d\t%s\n", n, Utf16ToUtf8(StringToXMLStringEx(t.ParamByName(u"Value"), false)).c_str());
    }
    return 0;
  }
  throw EUsageError(UsageText("xml"));
}

VlCommand gXml("xml", Xml);

}  // namespace
