// vltool convert edf: a recording as an EDF+ file (ECG signals and one "QRS" annotation per beat).

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "recordings/formats/EdfPlusRecordFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/Command.h"

namespace vltool {
namespace {

int RunConvertEdf(const Args& aArgs) {
  const TOptions opt(aArgs, {"--from", "--seconds"}, {});
  if (opt.Positional().size() != 2) throw EUsageError("expected FILE.kvf and OUT.edf");
  const std::string file = opt.Positional()[0];
  const std::string out = opt.Positional()[1];
  CheckRegularFile(file, false);
  vl::TKvfcRecordFile r(file, vl::TRecordFileMode::rfmRead);
  // The divisor is at least 1, so a zero sample rate can't divide by zero. With 2500 samples at
  // 250 Hz this gives 10, and --from may be 0 to 9.
  const std::int64_t seconds = r.EcgLength() / std::max(1, r.EcgMeasFreq());
  const std::int64_t from = opt.WholeNumber("--from", 0, 0, std::max<std::int64_t>(0, seconds - 1));
  // The default 0 is outside the accepted range, which starts at 1, so zero samples further down
  // means that --seconds was not given.
  const std::int64_t length = opt.WholeNumber("--seconds", 0, 1, std::numeric_limits<std::int32_t>::max());
  const std::int64_t start = from * r.EcgMeasFreq();
  // Multiplied in 64 bits and capped before the cast: 10000000 s at 250 Hz is 2500000000, more
  // than 32 bits hold.
  const std::int64_t samples = std::min<std::int64_t>(length * r.EcgMeasFreq(), std::numeric_limits<std::int32_t>::max());
  std::string error;
  int last = -1;
  const vl::TEdfExportProcedure progress = [&](void*, void*, int aKind, bool&, int aValue) {
    // Prints when the tens change: 12 prints, 15 doesn't, 20 does. As -1 / 10 is 0, values 0 to 9
    // print nothing.
    if (aKind == 1 && aValue / 10 != last / 10) std::fprintf(stderr, "%d%%\n", aValue);
    if (aKind == 1) last = aValue;
  };
  if (!vl::EcgToEdf(r, out, static_cast<std::int32_t>(start), progress, nullptr, static_cast<std::int32_t>(samples),
                    &error))
    throw std::runtime_error(error);
  std::printf("%s\n", out.c_str());
  return 0;
}

VlCommand gConvertEdf("convert edf", RunConvertEdf);

}  // namespace
}  // namespace vltool
