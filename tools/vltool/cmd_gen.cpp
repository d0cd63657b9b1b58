// vltool gen: a seeded synthetic recording and its manifest FILE.json.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "foundation/DateTimeUtil.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {
namespace {

int RunGen(const Args& aArgs) {
  TGenOptions o;
  o.Layout = OptionValue(aArgs, "--layout", "bip3");
  o.Seconds = std::stoi(OptionValue(aArgs, "--seconds", "60"));
  o.Seed = std::stoull(OptionValue(aArgs, "--seed", "1"));
  o.CueIndex = !HasFlag(aArgs, "--no-cue-index");
  if (HasFlag(aArgs, "--name")) o.Name = vl::Utf8ToUtf16(OptionValue(aArgs, "--name"));
  if (HasFlag(aArgs, "--birth") && !vl::TryParseIsoDateTime(OptionValue(aArgs, "--birth"), o.Birth))
    throw std::invalid_argument("--birth wants YYYY-MM-DD");
  if (HasFlag(aArgs, "--start") && !vl::TryParseIsoDateTime(OptionValue(aArgs, "--start"), o.Start))
    throw std::invalid_argument("--start wants YYYY-MM-DDTHH:MM:SS");
  if (HasFlag(aArgs, "--rr-ms")) {
    const std::string v = OptionValue(aArgs, "--rr-ms");
    const auto dash = v.find('-');
    if (dash == std::string::npos) throw std::invalid_argument("--rr-ms wants A-B");
    o.RrMin = std::stoi(v.substr(0, dash));
    o.RrMax = std::stoi(v.substr(dash + 1));
  }
  if (HasFlag(aArgs, "--missing")) {
    const std::string v = OptionValue(aArgs, "--missing");
    const auto colon = v.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("--missing wants FROM:TO (seconds)");
    o.MissingFrom = std::stod(v.substr(0, colon));
    o.MissingTo = std::stod(v.substr(colon + 1));
  }
  const std::string out = OptionValue(aArgs, "--out");
  if (out.empty()) throw std::invalid_argument("--out FILE is required");
  const TGenExpected e = GenerateRecording(o, out);
  const std::string manifest = out + ".json";
  {
    std::ofstream m(manifest + ".part", std::ios::binary | std::ios::trunc);
    m << ManifestJson(o, e);
    if (!m.flush()) throw std::runtime_error("cannot write " + manifest);
  }
  if (std::rename((manifest + ".part").c_str(), manifest.c_str()) != 0)
    throw std::runtime_error("cannot write " + manifest);
  std::printf("%s: %s, %d s, %d samples of %d channels, %zu beats\n", out.c_str(), o.Layout.c_str(), o.Seconds, e.Length,
              e.OfferedChannels, e.Beats.size());
  return 0;
}

VlCommand gGen("gen",
               "gen --layout bip3|bip3-adpcm|mono12-m1|mono12-adpcm --seconds N --seed S [--no-cue-index] "
               "[--name TEXT] [--birth YYYY-MM-DD] [--start YYYY-MM-DDTHH:MM:SS] [--rr-ms A-B] [--missing FROM:TO (seconds)] "
               "--out FILE",
               RunGen);

}  // namespace
}  // namespace vltool
