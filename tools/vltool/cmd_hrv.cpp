// vltool hrv: heart-rate variability of an RR list or of a recording.
//   hrv --rr-file F [--corrections K] [--json] [--csd OUT]
//       one RR interval in whole milliseconds per line (blank lines skipped); the correction
//       runs K times (default 0) before the calculation
//   hrv FILE.kvf [--at S] [--corrections K] [--json] [--csd OUT]
//       the beats of up to five minutes of the recording, from the view position S seconds
//       (default 0) as the station's HRV action takes them
// Prints the results (as one JSON object with --json) and appends a row to OUT with --csd.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/TextCodec.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/analysis/HrvProcessor.h"
#include "station/analysis/HrvResults.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

// The fewest intervals the calculation takes: the successive differences need two.
constexpr std::size_t cMinIntervals = 2;

// Reads the whole file and stops at the first bad line, naming the file and line in the error. The
// result is in file order and holds at least cMinIntervals positive values.
std::vector<std::int32_t> ReadRrFile(const std::string& aPath) {
  vltool::CheckRegularFile(aPath, false);
  std::ifstream in(aPath);
  if (!in) throw std::runtime_error("cannot read " + aPath);
  std::vector<std::int32_t> list;
  std::string line;
  // The counter also advances over blank lines, so the number in a message is the one a text
  // editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    // getline removes only the line feed. In a file with CR LF endings the carriage return would
    // otherwise stay on the number, as the trimming below strips just blanks and tabs.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string what = aPath + " line " + std::to_string(number);
    // The skip above guarantees a character that is not blank, so both positions are valid. For "
    // 812 " they are 1 and 3, and the three characters "812" are parsed.
    const std::size_t from = line.find_first_not_of(" \t");
    const std::size_t to = line.find_last_not_of(" \t");
    // The parser is given the whole 32-bit range so that zero and negative values get through to
    // the next check, which reports them more clearly: "-5" ends in "an interval must be positive,
    // got -5".
    const std::int64_t value = vltool::ParseWholeNumber(line.substr(from, to - from + 1), what, INT32_MIN, INT32_MAX);
    if (value <= 0) throw std::runtime_error(what + ": an interval must be positive, got " + std::to_string(value));
    list.push_back(static_cast<std::int32_t>(value));
  }
  if (list.size() < cMinIntervals)
    throw std::runtime_error(aPath + ": needs at least " + std::to_string(cMinIntervals) + " intervals, has " +
                             std::to_string(list.size()));
  return list;
}

// The switch has no default, which lets a compiler warn when a new enumerator is not handled. The
// final return covers a value outside the enumeration.
const char* ResumeName(TResume aResume) {
  switch (aResume) {
    case TResume::rtLow: return "rtLow";
    case TResume::rtNorm: return "rtNorm";
    case TResume::rtHigh: return "rtHigh";
  }
  return "?";
}

// NaN and the infinities cannot be written in JSON, so they become null; the plain text output
// uses the same function and shows null too. Nine significant digits are enough to read a float
// back unchanged.
std::string JsonNumber(float aValue) {
  if (!std::isfinite(aValue)) return "null";
  char text[48];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(aValue));
  return text;
}

void Print(const THrvProcessor& aHrv, std::int32_t aCorrected, bool aJson) {
  const THrvResRec& r = aHrv.Res();
  // Both output forms loop over these two tables, so a result added here appears in each of them,
  // in table order and under the same name.
  const std::pair<const char*, float> values[] = {
      {"RRm", r.RRm}, {"SDNN", r.SDNN}, {"RMSSD", r.RMSSD}, {"pNN50", r.pNN50}, {"TP", r.TP},   {"VLF", r.VLF},
      {"LF", r.LF},   {"HF", r.HF},     {"LF_HF", r.LF_HF}, {"LFn", r.LFn},     {"HFn", r.HFn}};
  const std::pair<const char*, TResume> assessments[] = {{"Variability", r.Variability},
                                                         {"Parasympathetic", r.Parasympathetic},
                                                         {"Sympathetic", r.Sympathetic},
                                                         {"Baroreflex", r.Baroreflex}};
  if (aJson) {
    std::string out = "{\"N\": " + std::to_string(aHrv.Count()) + ", \"corrected_count\": " + std::to_string(aCorrected);
    for (const auto& [name, value] : values) out += std::string(", \"") + name + "\": " + JsonNumber(value);
    out += ", \"assessments\": {";
    const char* separator = "";
    for (const auto& [name, value] : assessments) {
      out += std::string(separator) + "\"" + name + "\": \"" + ResumeName(value) + "\"";
      separator = ", ";
    }
    std::printf("%s}}\n", out.c_str());
    return;
  }
  std::printf("N %d\ncorrected %d\n", aHrv.Count(), aCorrected);
  for (const auto& [name, value] : values) std::printf("%-6s %s\n", name, JsonNumber(value).c_str());
  for (const auto& [name, value] : assessments) std::printf("%s %s\n", name, ResumeName(value));
}

// The two sources differ only in how they fill the interval list and the patient; everything from
// the processor on is shared.
vltool::VlCommand gHrv(
    "hrv", [](const vltool::Args& aArgs) {
      const vltool::TOptions o(aArgs, {"--rr-file", "--corrections", "--csd", "--at"}, {"--json"});
      const std::int64_t corrections = o.WholeNumber("--corrections", 0, 0, 1000);
      std::vector<std::int32_t> list;
      TPatietnt patient;
      if (o.Has("--rr-file")) {
        if (!o.Positional().empty()) throw vltool::EUsageError("hrv: give either --rr-file or a recording");
        o.Forbid({"--at"}, "to an RR file");
        list = ReadRrFile(o.Text("--rr-file"));
        patient.Date = Now();
      } else {
        if (o.Positional().size() != 1) throw vltool::EUsageError(vltool::UsageText("hrv"));
        const std::string path = o.Positional()[0];
        vltool::CheckRegularFile(path, false);
        TKvfcRecordFile file(path, TRecordFileMode::rfmRead);
        const double at = o.Real("--at", 0, 0, 1e9);
        // The position is cut to a whole time count: 10.5 s at 250 Hz becomes 2625. The 64-bit
        // type matters because the largest accepted position, 1e9 s, would give 250000000000 at
        // that rate.
        const THrvRange range = HrvRangeOf(file.EcgLength(), file.EcgMeasFreq(),
                                           static_cast<std::int64_t>(at * file.EcgMeasFreq()));
        if (range.TooShort) throw std::runtime_error("Recording shorter than 3 min, HRV calculation incorrect");
        const TBeatArray beats =
            file.GetBeatChannelBuf(static_cast<std::int32_t>(range.Start), static_cast<std::int32_t>(range.Length));
        list = RrListOf(beats);
        // This check has to stay ahead of beats.front() below, which must not be called on an
        // empty array.
        if (list.size() < cMinIntervals) throw std::runtime_error(path + ": no usable beats in the range");
        const TPatientInfo& info = file.PatientInfo();
        // Dates are counted in days, so the first beat's milliseconds are turned into a fraction
        // of a day: 21600000 ms adds 0.25. The row is thus dated from the first beat used, not
        // from the start of the recording.
        patient.Date = file.StartRecordTime() + static_cast<double>(beats.front().Time) / cMSecsPerDay;
        patient.Name = info.Name();
        patient.Sex = info.Gender() ? TSex::stMale : TSex::stFemale;
        patient.Comment = info.Note();
        patient.Age = AgeOf(info.BirthDate(), Now());
      }
      THrvProcessor hrv;
      hrv.SetRrList(list);
      // The corrections work inside the processor, while the list here keeps the values as read
      // for the comparison that follows.
      for (std::int64_t i = 0; i < corrections; ++i) hrv.Correction();
      std::int32_t corrected = 0;
      // Counts intervals, not changes: one altered in several passes counts once, and one that
      // ends at its first value counts as zero. It relies on RR() keeping the length and order of
      // the list. The input is converted to float so that both sides are rounded alike.
      for (std::size_t i = 0; i < list.size(); ++i) corrected += hrv.RR()[i] != static_cast<float>(list[i]);
      hrv.Process();
      Print(hrv, corrected, o.Has("--json"));
      if (o.Has("--csd")) AppendHrvResults(CsdFileName(o.Text("--csd")), patient, hrv.Res());
      return 0;
    });

}  // namespace
