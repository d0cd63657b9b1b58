// vltool version FILE: the file-version text that the About window shows for a program file
// ("N/A" for a file without one).

#include <cstdio>
#include <stdexcept>

#include "foundation/SimpleVersion.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"

namespace {

vltool::VlCommand gVersion("version", "version FILE", [](const vltool::Args& aArgs) {
  if (aArgs.size() != 1) throw std::runtime_error("usage: version FILE");
  std::printf("%s\n", vl::Utf16ToUtf8(vl::DetectModuleVersion(aArgs[0])).c_str());
  return 0;
});

}  // namespace
