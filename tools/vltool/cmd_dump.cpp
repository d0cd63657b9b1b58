// vltool dump: what the record file reads from a recording, and its update operations.

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/TextCodec.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {

// dump_via_lib.cpp: the same dumps through the recording library.
int RunDumpViaLib(const Args& aArgs);

namespace {

using namespace vl;

THeaderValues ReadHeader(TKvfcRecordFile& f) {
  THeaderValues h;
  h.EcgChannelCount = f.EcgChannelCount();
  h.DataChannelCount = f.DataChannelCount();
  h.SampleRate = f.EcgMeasFreq();
  h.OneMillivoltValue = f.OneMillivoltValue();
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

void PrintValues(const TIntegerArray& aValues) {
  std::string out;
  out.reserve(aValues.size() * 6);
  for (std::int32_t v : aValues) out += std::to_string(v) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
}

// Reads in portions so a long recording needs no huge buffer.
template <typename TRead>
void PrintRange(std::int64_t aFrom, std::int64_t aCount, TRead aRead) {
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

int RunDump(const Args& aArgs) {
  if (HasFlag(aArgs, "--via-lib")) return RunDumpViaLib(aArgs);
  const std::vector<std::string> valueOptions = {"--ecg", "--from", "--count", "--quality", "--set-patient",
                                                 "--set-conclusion"};
  const auto files = Positional(aArgs, valueOptions);
  if (files.size() != 1) throw std::invalid_argument("dump wants one FILE");
  const std::string& file = files[0];

  const bool update = HasFlag(aArgs, "--set-patient") || HasFlag(aArgs, "--set-conclusion") || HasFlag(aArgs, "--build-index");
  if (update) {
    TKvfcRecordFile f(file, TRecordFileMode::rfmUpdate);
    if (!f.HeaderLoaded()) throw std::runtime_error("not a complete recording: " + file);
    if (HasFlag(aArgs, "--set-patient")) f.PatientInfo().SetName(Utf8ToUtf16(OptionValue(aArgs, "--set-patient")));
    if (HasFlag(aArgs, "--set-conclusion")) f.SetConclusion(Utf8ToUtf16(OptionValue(aArgs, "--set-conclusion")));
    if (HasFlag(aArgs, "--build-index")) f.BuildCueingData();
    f.Close();
    return 0;
  }

  TKvfcRecordFile f(file, TRecordFileMode::rfmRead);
  const std::int64_t from = std::stoll(OptionValue(aArgs, "--from", "0"));
  const std::int64_t length = f.EcgLength();
  const std::int64_t count = std::stoll(OptionValue(aArgs, "--count", std::to_string(std::max<std::int64_t>(0, length - from))));
  if (from < 0 || count < 0 || from > std::numeric_limits<std::int32_t>::max()) throw std::invalid_argument("bad --from/--count");
  if (HasFlag(aArgs, "--header")) {
    const std::string j = HeaderJson(ReadHeader(f));
    std::printf("%s\n", j.c_str());
  } else if (HasFlag(aArgs, "--ecg")) {
    const int ch = std::stoi(OptionValue(aArgs, "--ecg"));
    if (ch < 0 || ch >= f.EcgChannelCount()) throw std::invalid_argument("no ECG channel " + std::to_string(ch));
    // Fewer lines where the recording ends.
    const std::int64_t n = std::min(count, std::max<std::int64_t>(0, length - from));
    PrintRange(from, n, [&](std::int32_t t, std::int32_t c) { return f.GetEcgChannelBuf(ch, t, c); });
  } else if (HasFlag(aArgs, "--quality")) {
    const int ch = std::stoi(OptionValue(aArgs, "--quality"));
    if (ch < 0 || ch >= 9) throw std::invalid_argument("no quality channel " + std::to_string(ch));
    const std::int64_t n = std::min(count, std::max<std::int64_t>(0, length - from));
    PrintRange(from, n, [&](std::int32_t t, std::int32_t c) { return f.GetElQualityChannelBuf(ch, t, c); });
  } else if (HasFlag(aArgs, "--beats")) {
    const TBeatArray beats = f.GetBeatChannelBuf(0, std::numeric_limits<std::int32_t>::max() / 2);
    std::string out;
    for (const auto& b : beats) out += std::to_string(b.Time) + " " + std::to_string(b.Hr) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else if (HasFlag(aArgs, "--battery")) {
    // The battery has a rate of its own; its values end where its table ends.
    PrintRange(0, std::max<std::int64_t>(length, 1), [&](std::int32_t t, std::int32_t c) { return f.GetBatteryChannelBuf(t, c); });
  } else if (HasFlag(aArgs, "--buttons")) {
    PrintValues(f.GetButtonChannelBuf(0, static_cast<std::int32_t>(std::max<std::int64_t>(length, 1))));
  } else {
    throw std::invalid_argument("dump wants --header, --ecg CH, --quality CH, --beats, --battery, --buttons or an update");
  }
  return 0;
}

VlCommand gDump("dump",
                "dump FILE --header | --ecg CH [--from T] [--count N] | --quality CH [--from T] [--count N] | --beats | "
                "--battery | --buttons | --set-patient NAME | --set-conclusion TEXT | --build-index; "
                "with --via-lib through the recording library (also --set-flip 0|1)",
                RunDump);

}  // namespace
}  // namespace vltool
