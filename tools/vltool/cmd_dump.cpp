// vltool dump: what the record file reads from a recording, and its update operations.

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/TextCodec.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/DumpRequest.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {

namespace {

using namespace vl;

// Copies the record file's getters and its patient card into the plain struct that HeaderJson
// turns into text. A header field that isn't copied here keeps its default in the output of
// --header.
THeaderValues ReadHeader(TKvfcRecordFile& f) {
  THeaderValues h;
  h.EcgChannelCount = f.EcgChannelCount();
  h.DataChannelCount = f.DataChannelCount();
  h.SampleRate = f.EcgMeasFreq();
  h.OneMillivoltValue = f.OneMillivoltValue();
  // True for the monopolar system alone; every other lead system is reported as false.
  h.Monopolar = f.EcgLeadSystem() == TEcgLeadSystem::esMonopolar;
  h.ReconstructionMethod = static_cast<std::int32_t>(f.ReconstructionMethod());
  h.CableCode = f.CableCode();
  h.RespEnable = f.RespEnable();
  h.Flip = f.Flip();
  h.StartRecordTime = f.StartRecordTime();
  h.StartRecordTimeValid = f.StartRecordTimeValid();
  h.RecordId = f.RecordId();
  h.Comment = f.Comment();
  h.RecordPriority = f.RecordPriority();
  h.SenderAddress = f.SenderAddress();
  const TLocation l = f.Location();
  h.Accuracy = l.Accuracy;
  h.Latitude = l.Latitude;
  h.Longitude = l.Longitude;
  h.StartCode = f.StartCode();
  h.StopStatus = f.StopStatus();
  h.SpecifiedDuration = f.SpecifiedDuration();
  h.RecorderModel = f.RecorderModel();
  h.RecorderSerialNo = f.RecorderSerialNo();
  h.RecorderFwVersionCode = f.RecorderFwVersionCode();
  const TPatientInfo& p = f.PatientInfo();
  h.Name = p.Name();
  h.BirthDate = p.BirthDate();
  h.Gender = p.Gender();
  h.Height = p.Height();
  h.Weight = p.Weight();
  h.Note = p.Note();
  h.IdCode = p.IdCode();
  h.Address = p.Address();
  h.Phone = p.Phone();
  h.Doctor = p.Doctor();
  h.Organization = p.Organization();
  h.OrganizationAddress = p.OrganizationAddress();
  h.OrganizationPhone = p.OrganizationPhone();
  h.Extra = p.Extra();
  h.Email = p.Email();
  h.OrganizationEmail = p.OrganizationEmail();
  h.Conclusion = f.Conclusion();
  h.EcgLength = f.EcgLength();
  return h;
}

// One value per line, gathered in a string and written with a single call. The 6 bytes reserved
// per value are an estimate (five characters and the line end); longer values just make the string
// grow.
void PrintValues(const TIntegerArray& aValues) {
  std::string out;
  out.reserve(aValues.size() * 6);
  for (std::int32_t v : aValues) out += std::to_string(v) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// Reads in portions so a long recording needs no huge buffer.
template <typename TRead>
void PrintRange(std::int64_t aFrom, std::int64_t aCount, TRead aRead) {
  // A count of 250000 is read as 100000, 100000 and 50000. A portion shorter than asked for means
  // the channel has ended, and the loop stops there even if aCount is not used up.
  const std::int64_t cPortion = 100000;
  while (aCount > 0) {
    const std::int64_t n = std::min(aCount, cPortion);
    const TIntegerArray v = aRead(static_cast<std::int32_t>(aFrom), static_cast<std::int32_t>(n));
    PrintValues(v);
    if (static_cast<std::int64_t>(v.size()) < n) break;
    aFrom += n;
    aCount -= n;
  }
}

// The options of both forms; each form refuses the other's own options.
const std::vector<std::string> cDumpValueOptions = {"--ecg",         "--from",           "--count",  "--quality",
                                                    "--set-patient", "--set-conclusion", "--set-flip"};
const std::vector<std::string> cDumpFlags = {"--header", "--beats",       "--battery",
                                             "--buttons", "--build-index", "--via-lib"};

// Takes one of three ways: through the library, an update of the file, or one kind of output. An
// update prints nothing on success.
int RunDump(const Args& aArgs) {
  const TOptions o(aArgs, cDumpValueOptions, cDumpFlags);
  // Conflicting or missing options throw here, before the file is opened, so a wrong command line
  // can't leave an update half done.
  const TDumpRequest r = ReadDumpRequest(o, o.Has("--via-lib"));
  if (r.ViaLib) return RunDumpViaLib(o, r);
  const std::string& file = r.File;

  if (r.Update) {
    CheckRegularFile(file, true);
    TKvfcRecordFile f(file, TRecordFileMode::rfmUpdate);
    // Checked before the first setter, so a file whose header didn't load is refused before
    // anything is changed in it.
    if (!f.HeaderLoaded()) throw std::runtime_error("not a complete recording: " + file);
    // The updates don't exclude each other: name, conclusion and index can all be given in one run
    // and are applied in this order to the same open file.
    if (o.Has("--set-patient")) f.PatientInfo().SetName(Utf8ToUtf16(o.Text("--set-patient")));
    if (o.Has("--set-conclusion")) f.SetConclusion(Utf8ToUtf16(o.Text("--set-conclusion")));
    if (o.Has("--build-index")) f.BuildCueingData();
    f.Close();
    return 0;
  }

  CheckRegularFile(file, false);
  TKvfcRecordFile f(file, TRecordFileMode::rfmRead);
  // With a length of 5000, --from 4000 and no --count leave 1000 values. With --from 6000 the
  // difference is negative, is raised to 0, and nothing is printed.
  const std::int64_t length = f.EcgLength();
  // Fewer lines where the recording ends.
  const std::int64_t n = std::min(r.Count, std::max<std::int64_t>(0, length - r.From));
  if (r.Mode == "--header") {
    const std::string j = HeaderJson(ReadHeader(f));
    std::printf("%s\n", j.c_str());
  } else if (r.Mode == "--ecg") {
    // Each call prints the whole range of one channel, so with "all" the channels follow one
    // another and don't share lines.
    ForEachEcgChannel(r.Channel, f.EcgChannelCount(), [&](std::int32_t ch) {
      PrintRange(r.From, n, [&](std::int32_t t, std::int32_t c) { return f.GetEcgChannelBuf(ch, t, c); });
    });
  } else if (r.Mode == "--quality") {
    // The limit for quality channels is a constant, whereas --ecg is checked against the number of
    // channels in this recording.
    const std::int32_t ch = CheckChannel("--quality", r.Channel, cQualityChannels);
    PrintRange(r.From, n, [&](std::int32_t t, std::int32_t c) { return f.GetElQualityChannelBuf(ch, t, c); });
  } else if (r.Mode == "--beats") {
    // Beats are read in one call, with a count of 1073741823 in place of a real length. --from and
    // --count can't narrow it, as ReadDumpRequest refuses them in this mode.
    const TBeatArray beats = f.GetBeatChannelBuf(0, std::numeric_limits<std::int32_t>::max() / 2);
    std::string out;
    for (const auto& b : beats) out += std::to_string(b.Time) + " " + std::to_string(b.Hr) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else if (r.Mode == "--battery") {
    // The battery has a rate of its own; its values end where its table ends.
    PrintRange(0, std::max<std::int64_t>(length, 1), [&](std::int32_t t, std::int32_t c) { return f.GetBatteryChannelBuf(t, c); });
  } else {
    // Only --buttons is left here, because ReadDumpRequest lets no other mode through. At least
    // one value is asked for, even when the recording has no ECG samples.
    PrintValues(f.GetButtonChannelBuf(0, static_cast<std::int32_t>(std::max<std::int64_t>(length, 1))));
  }
  return 0;
}

}  // namespace

// Turns the options into a request, or throws EUsageError at the first conflict. It stands outside
// the unnamed namespaces because DumpRequest.h makes it available to other sources.
TDumpRequest ReadDumpRequest(const TOptions& aOptions, bool aViaLib) {
  const TOptions& o = aOptions;
  TDumpRequest r;
  r.ViaLib = aViaLib;
  if (aViaLib)
    o.Forbid({"--build-index"}, "with --via-lib");
  else
    o.Forbid({"--set-flip"}, "without --via-lib");
  // When the count is wrong but not zero there are at least two arguments, so reading the second
  // one for the message is within bounds.
  if (o.Positional().size() != 1)
    throw EUsageError(o.Positional().empty() ? "missing FILE" : "unexpected argument '" + o.Positional()[1] + "'");
  r.File = o.Positional()[0];

  // The order of this list, not that of the command line, decides which names a message shows:
  // "--ecg 0 --header" is reported as "--header and --ecg: choose one".
  std::vector<std::string> modes;
  for (const char* m : {"--header", "--ecg", "--quality", "--beats", "--battery", "--buttons"})
    if (o.Has(m)) modes.push_back(m);
  std::vector<std::string> updates;
  for (const char* u : {"--set-patient", "--set-conclusion", "--set-flip", "--build-index"})
    if (o.Has(u)) updates.push_back(u);
  // Several updates may go together, but an output mode excludes any update and any second mode.
  r.Update = !updates.empty();
  if (r.Update && !modes.empty()) throw EUsageError(modes[0] + " does not go with " + updates[0]);
  if (modes.size() > 1) throw EUsageError(modes[0] + " and " + modes[1] + ": choose one");
  if (!r.Update && modes.empty())
    throw EUsageError(std::string("wants --header, --ecg CH, --quality CH, --beats, --battery, --buttons or an update") +
                      (aViaLib ? " (--set-conclusion TEXT, --set-flip 0|1, --set-patient NAME)" : ""));
  if (!modes.empty()) r.Mode = modes[0];
  // An update leaves Mode empty, so --from and --count are refused there as well.
  if (r.Mode != "--ecg" && r.Mode != "--quality") o.Forbid({"--from", "--count"}, "without --ecg or --quality");
  // The value is only checked here and not kept in the request; RunDumpViaLib gets the options
  // along with it.
  if (o.Has("--set-flip")) {
    const std::string v = o.Text("--set-flip");
    if (v != "0" && v != "1") throw EUsageError("--set-flip: '" + v + "' is not 0 or 1");
  }
  // Channel, start and count stay within 32 bits, because the read calls take them as
  // std::int32_t.
  const std::int64_t cMax = std::numeric_limits<std::int32_t>::max();
  // "all" has to be caught before WholeNumber, which accepts only numbers. Whether a numbered
  // channel exists is left to the code that has the file open.
  if (r.Mode == "--ecg" && o.Text("--ecg") == "all")
    r.Channel = cAllChannels;
  else if (r.Mode == "--ecg" || r.Mode == "--quality")
    r.Channel = o.WholeNumber(r.Mode, 0, 0, cMax);
  r.From = o.WholeNumber("--from", 0, 0, cMax);
  // Without --count the largest value stands for "to the end"; RunDump cuts it to what the
  // recording holds.
  r.Count = o.WholeNumber("--count", cMax, 0, cMax);
  return r;
}

namespace {

VlCommand gDump("dump", RunDump);

}  // namespace
}  // namespace vltool
