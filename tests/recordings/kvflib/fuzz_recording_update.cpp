// Fuzz target over the update of a recording: the input is written as a file and updated through
// one of the update kinds (chosen by the input's size), through the record file or the recording
// library. The update is either refused with the file byte-identical, or done with both readers
// seeing what they saw before; anything else aborts. With VL_UPDATE_PROBE set it reports each
// outcome on stderr ("probe <kind>: refused|done|FAULT ...") and goes on, for counting over many
// damaged files.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TempDir.h"
#include "update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  using namespace vl::test;
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("vl_fuzz_update_" + std::to_string(::getpid()) + ".kvf")).string();
  const std::string bytes(reinterpret_cast<const char*>(aData), aSize);
  WriteBytes(path, bytes);
  const TReaderView before = ViewOf(path);
  const TUpdateKind kind = cUpdateKinds[aSize % (sizeof cUpdateKinds / sizeof cUpdateKinds[0])];
  static const bool probe = std::getenv("VL_UPDATE_PROBE") != nullptr;
  auto fault = [&](const std::string& aWhat) {
    std::fprintf(stderr, "probe %s: FAULT %s\n", KindName(kind), aWhat.c_str());
    if (!probe) std::abort();
  };
  std::string error;
  const bool done = RunUpdate(path, kind, error);
  if (!done) {
    if (ReadBytes(path) != bytes) fault("a refused update changed the file: " + error);
    else if (probe) std::fprintf(stderr, "probe %s: refused %s\n", KindName(kind), error.c_str());
  } else {
    std::string what;
    if (!before.SameAs(ViewOf(path), what)) fault("an update changed what readers see: " + what);
    else if (probe) std::fprintf(stderr, "probe %s: done\n", KindName(kind));
  }
  std::remove(path.c_str());
  return 0;
}
