// vltool gen: a seeded synthetic recording and, when asked, its manifest (what a reader must find).

#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "foundation/AtomicFile.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {
namespace {

// "A<aSep>B" split in two; an EUsageError naming aOption when there is no separator.
std::pair<std::string, std::string> SplitPair(const std::string& aText, char aSep, const std::string& aOption,
                                              const std::string& aForm) {
  // The split is at the first separator, so a later one stays in the right half: "800-900-1000"
  // gives "800" and "900-1000". Either half may come out empty, and neither is trimmed or checked
  // here; the callers pass both to a number parser.
  const auto at = aText.find(aSep);
  if (at == std::string::npos) throw EUsageError(aOption + ": '" + aText + "' is not " + aForm);
  return {aText.substr(0, at), aText.substr(at + 1)};
}

// Every option is read and checked before GenerateRecording is called, so a command line refused
// here has not yet written anything to the output name. Keep new checks above that call.
int RunGen(const Args& aArgs) {
  const TOptions opt(aArgs, {"--layout", "--seconds", "--seed", "--name", "--birth", "--start", "--rr-ms", "--missing",
                             "--missing-rate", "--electrode-off-rate", "--spike", "--manifest", "--out"},
                     {"--no-cue-index"});
  if (!opt.Positional().empty()) throw EUsageError("unexpected argument '" + opt.Positional()[0] + "'");
  // The longest recording the generator makes: a week.
  const std::int64_t cMaxSeconds = 7 * 24 * 3600;
  TGenOptions o;
  o.Layout = opt.Text("--layout", "bip3");
  o.Seconds = static_cast<std::int32_t>(opt.WholeNumber("--seconds", 60, 1, cMaxSeconds));
  // The seed takes the full unsigned 64-bit range, whose upper half a signed 64-bit number could
  // not hold.
  o.Seed = opt.Unsigned("--seed", 1, std::numeric_limits<std::uint64_t>::max());
  o.CueIndex = !opt.Has("--no-cue-index");
  if (opt.Has("--name")) o.Name = vl::Utf8ToUtf16(opt.Text("--name"));
  // The default passed in is the field's own value, so an option that is not given leaves what
  // TGenOptions starts with.
  o.Birth = opt.DateTime("--birth", o.Birth, true);
  o.Start = opt.DateTime("--start", o.Start, false);
  if (opt.Has("--rr-ms")) {
    const auto [a, b] = SplitPair(opt.Text("--rr-ms"), '-', "--rr-ms", "A-B (milliseconds)");
    o.RrMin = static_cast<std::int32_t>(ParseWholeNumber(a, "--rr-ms", 250, 3000));
    // The lower limit for B is the A just read, so A has to be parsed first. With 800-700, the 700
    // falls below the limit of 800.
    o.RrMax = static_cast<std::int32_t>(ParseWholeNumber(b, "--rr-ms", o.RrMin, 3000));
  }
  if (opt.Has("--missing")) {
    const auto [a, b] = SplitPair(opt.Text("--missing"), ':', "--missing", "FROM:TO (seconds)");
    o.MissingFrom = ParseReal(a, "--missing", 0, static_cast<double>(cMaxSeconds));
    o.MissingTo = ParseReal(b, "--missing", 0, static_cast<double>(cMaxSeconds));
    // Equal ends are refused as well, since 10:10 would be a gap of no length.
    if (o.MissingTo <= o.MissingFrom) throw EUsageError("--missing: TO must be after FROM");
  }
  // Has decides whether the field is touched at all, because 0 is a valid spike time and cannot
  // also stand for "not given".
  if (opt.Has("--spike")) o.SpikeAt = opt.Real("--spike", 0, 0, static_cast<double>(cMaxSeconds));
  o.MissingPerHour = opt.Real("--missing-rate", o.MissingPerHour, 0, 3600);
  o.ElectrodeOffPerHour = opt.Real("--electrode-off-rate", o.ElectrodeOffPerHour, 0, 3600);
  o.KeepSamples = false;
  const std::string out = opt.Text("--out");
  if (out.empty()) throw EUsageError("--out FILE is required");
  const std::string manifest = opt.Text("--manifest");
  // An empty name is also how the code below recognises that no manifest was asked for, so an
  // explicit empty name has to be refused here or the manifest would be dropped without a word.
  if (opt.Has("--manifest") && manifest.empty()) throw EUsageError("--manifest: the file name is empty");
  const TGenExpected e = GenerateRecording(o, out);
  // The manifest is built from the options and from what the generator returned, so it can only be
  // written after a successful run.
  if (!manifest.empty()) vl::WriteFileAtomically(manifest, ManifestJson(o, e));
  std::printf("%s: %s, %d s, %d samples of %d channels, %zu beats, %zu electrode-off spans, %zu gaps\n", out.c_str(),
              o.Layout.c_str(), o.Seconds, e.Length, e.OfferedChannels, e.Beats.size(), e.QualitySpans.size(),
              e.Gaps.size());
  return 0;
}

VlCommand gGen("gen", RunGen);

}  // namespace
}  // namespace vltool
