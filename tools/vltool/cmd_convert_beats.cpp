// vltool convert export-beats: the .nn, .imp and .rr beat-interval exports of one recording, as
// the station's export action makes them (the .nn file over the first ten minutes).

#include <cstdio>
#include <stdexcept>
#include <string>

#include "foundation/TextCodec.h"
#include "recordings/formats/KvfExport.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/Command.h"

namespace vltool {
namespace {

int RunExportBeats(const Args& aArgs) {
  const TOptions opt(aArgs, {"--date-format"}, {});
  if (opt.Positional().size() != 2) throw EUsageError("expected FILE.kvf and DIR");
  const std::string file = opt.Positional()[0];
  std::string dir = opt.Positional()[1];
  if (dir.empty()) throw EUsageError("DIR is empty");
  if (dir.back() != '/') dir += '/';
  CheckRegularFile(file, false);
  vl::TExportFormats formats;
  formats.ShortDateFormat = opt.Text("--date-format", formats.ShortDateFormat);
  if (formats.ShortDateFormat.empty()) throw EUsageError("--date-format is empty");

  std::string error;
  if (!vl::ExportNnFile(file, dir, 0, 0, formats, &error)) throw std::runtime_error(".nn export failed: " + error);
  // The .rr export writes the .imp card first and ignores its result; the tool reports both.
  std::string impError;
  const bool imp = vl::ExportImpFile(file, dir, formats, &impError);
  if (!vl::ExportRrFile(file, dir, formats, &error)) throw std::runtime_error(".rr export failed: " + error);
  if (!imp) throw std::runtime_error(".imp export failed: " + impError);

  vl::TKvfcRecordFile r(file, vl::TRecordFileMode::rfmRead);
  for (const char* ext : {".nn", ".imp", ".rr"})
    std::printf("%s\n", vl::ExportFileName(r.PatientInfo().Name(), r.StartRecordTime(), dir, ext, formats).c_str());
  return 0;
}

VlCommand gExportBeats("convert export-beats", RunExportBeats);

}  // namespace
}  // namespace vltool
