// vltool version FILE: the file-version text that the About window shows for a program file
// ("N/A" for a file without one).

#include <cstdio>
#include <stdexcept>

#include "foundation/SimpleVersion.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"

namespace {

// A file that is missing, unreadable or not a regular file has no version: "N/A", as the About
// window shows it.
vltool::VlCommand gVersion("version", [](const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {});
  if (o.Positional().size() != 1) throw vltool::EUsageError(vltool::UsageText("version"));
  std::printf("%s\n", vl::Utf16ToUtf8(vl::DetectModuleVersion(o.Positional()[0])).c_str());
  return 0;
});

}  // namespace
