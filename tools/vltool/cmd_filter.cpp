// vltool filter: runs samples through the ECG filter chain.
//   filter --fs F --chain notch,lp,ads,mmean
//       integers on stdin (whitespace-separated), filtered integers on stdout, one per line
//   filter FILE --ch C --start T --len L --chain ...
//       channel C of a recording, time counts T to T+L, read through the filtering decorator
// Chain names: notch (50 Hz notch), lp (13-tap low-pass), ads / ads3000 / ads42000 (baseline
// filters), mmean (moving mean of 2 x F samples subtracted), none. The chain always runs in
// priority order whatever the order given: mmean, notch, lp, baseline. 32767 marks a missing
// sample on input and output.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "recordings/EcgSignalMemory.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

// The moving mean's factory id, as the reader controls use it.
constexpr std::intptr_t cMovingMeanId = 10;

// Opens a recording for reading through the record file.
std::unique_ptr<TEcgSignal> OpenRecording(const std::string& aFileName) {
  vltool::CheckRegularFile(aFileName, false);
  return std::make_unique<TKvfcRecordFile>(aFileName, TRecordFileMode::rfmRead);
}

void IncludeChain(TEcgSignalFilter& aFilter, const std::string& aChain, std::int32_t aMeasFreq) {
  std::stringstream names(aChain);
  std::string name;
  while (std::getline(names, name, ',')) {
    if (name == "notch") {
      aFilter.IncludeFilter(&TFilter50f250::Class);
    } else if (name == "lp") {
      aFilter.IncludeFilter(&TFilter250::Class);
    } else if (name == "ads") {
      aFilter.IncludeFilter(&TBaselineFilter::Class);
    } else if (name == "ads3000") {
      aFilter.IncludeFilter(&TBaselineFilter3000::Class);
    } else if (name == "ads42000") {
      aFilter.IncludeFilter(&TBaselineFilter42000::Class);
    } else if (name == "mmean") {
      if (aMeasFreq <= 0) throw std::runtime_error("mmean needs a positive sampling rate");
      const std::int32_t width = 2 * aMeasFreq;
      aFilter.IncludeFilter(cMovingMeanId, [width] { return std::make_unique<TFilterRectangleInt>(width, true); }, 0);
    } else if (name != "none" && !name.empty()) {
      throw vltool::EUsageError("--chain: unknown filter '" + name + "' (notch, lp, ads, ads3000, ads42000, mmean, none)");
    }
  }
}

void Print(const TIntegerArray& aSamples) {
  std::string out;
  out.reserve(aSamples.size() * 7);
  for (std::int32_t v : aSamples) {
    out += std::to_string(v);
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int FilterStdin(const vltool::TOptions& aOptions) {
  aOptions.Forbid({"--ch", "--start", "--len"}, "to samples on stdin (they select from a recording)");
  const auto fs = static_cast<std::int32_t>(aOptions.WholeNumber("--fs", 250, 1, 1000000));
  TIntegerArray samples;
  std::string token;
  while (std::cin >> token) {
    if (samples.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw std::runtime_error("too many samples on stdin");
    samples.push_back(static_cast<std::int32_t>(
        vltool::ParseWholeNumber(token, "stdin: sample " + std::to_string(samples.size() + 1),
                                 std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
  }
  if (std::cin.bad()) throw std::runtime_error("cannot read the samples on stdin");
  TEcgSignalMemory source({samples}, fs);
  TEcgSignalFilter filter;
  filter.SetEcgSignal(&source);
  IncludeChain(filter, aOptions.Text("--chain", "none"), fs);
  Print(filter.GetEcgChannelBuf(0, 0, static_cast<std::int32_t>(samples.size())));
  return 0;
}

int FilterFile(const std::string& aFileName, const vltool::TOptions& aOptions) {
  aOptions.Forbid({"--fs"}, "to a recording (it has its own rate)");
  const std::int64_t cMax = std::numeric_limits<std::int32_t>::max();
  const std::int64_t channel = aOptions.WholeNumber("--ch", 0, 0, cMax);
  const std::int64_t start = aOptions.WholeNumber("--start", 0, 0, cMax);
  const bool lengthGiven = aOptions.Has("--len");
  const std::int64_t lengthAsked = aOptions.WholeNumber("--len", 0, 0, cMax);
  std::unique_ptr<TEcgSignal> source = OpenRecording(aFileName);
  if (source->EcgChannelCount() <= 0) throw std::runtime_error("the recording has no ECG channel: " + aFileName);
  const std::int32_t ch = vltool::CheckChannel("--ch", channel, source->EcgChannelCount());
  // The range is clipped to the recording, so memory stays bounded whatever length is asked.
  const std::int64_t available = std::max<std::int64_t>(0, std::int64_t{source->EcgLength()} - start);
  const std::int64_t length = std::min(lengthGiven ? lengthAsked : std::int64_t{source->EcgMeasFreq()} * 10, available);
  TEcgSignalFilter filter;
  filter.SetEcgSignal(source.get());
  IncludeChain(filter, aOptions.Text("--chain", "none"), source->EcgMeasFreq());
  if (length > 0)
    Print(filter.GetEcgChannelBuf(ch, static_cast<std::int32_t>(start), static_cast<std::int32_t>(length)));
  return 0;
}

int RunFilter(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--fs", "--chain", "--ch", "--start", "--len"}, {});
  const auto& files = o.Positional();
  if (files.size() > 1) throw vltool::EUsageError("unexpected argument '" + files[1] + "' (at most one recording)");
  return files.empty() ? FilterStdin(o) : FilterFile(files[0], o);
}

const vltool::VlCommand cFilter("filter", RunFilter);

}  // namespace
