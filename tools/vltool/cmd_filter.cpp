// vltool filter: runs samples through the ECG filter chain.
//   filter --fs F --chain notch,lp,ads,mmean
//       integers on stdin (whitespace-separated), filtered integers on stdout, one per line
//   filter FILE --ch C --start T --len L --chain ...
//       channel C of a recording, time counts T to T+L, read through the filtering decorator
// Chain names: notch (50 Hz notch), lp (13-tap low-pass), ads / ads3000 / ads42000 (baseline
// filters), mmean (moving mean of 2 x F samples subtracted), none. The chain always runs in
// priority order whatever the order given: mmean, notch, lp, baseline. 32767 marks a missing
// sample on input and output.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr std::intptr_t kMovingMeanId = 10;

std::int64_t ParseInteger(const std::string& aText, const char* aWhat, std::int64_t aMin, std::int64_t aMax) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(aText.c_str(), &end, 10);
  if (aText.empty() || end == nullptr || *end != '\0' || errno == ERANGE || v < aMin || v > aMax)
    throw std::runtime_error(std::string(aWhat) + " must be an integer from " + std::to_string(aMin) + " to " +
                             std::to_string(aMax) + ", not \"" + aText + "\"");
  return v;
}

// Opens a recording for reading through the record file.
std::unique_ptr<TEcgSignal> OpenRecording(const std::string& aFileName) {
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
      aFilter.IncludeFilter(kMovingMeanId, [width] { return std::make_unique<TFilterRectangleInt>(width, true); }, 0);
    } else if (name != "none" && !name.empty()) {
      throw std::runtime_error("unknown filter \"" + name + "\" (notch, lp, ads, ads3000, ads42000, mmean, none)");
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

int FilterStdin(const vltool::Args& aArgs) {
  const auto fs = static_cast<std::int32_t>(
      ParseInteger(vltool::OptionValue(aArgs, "--fs", "250"), "--fs", 1, 1000000));
  TIntegerArray samples;
  std::string token;
  while (std::cin >> token) {
    samples.push_back(static_cast<std::int32_t>(ParseInteger(token, "a sample", std::numeric_limits<std::int32_t>::min(),
                                                             std::numeric_limits<std::int32_t>::max())));
  }
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw std::runtime_error("too many samples");
  TEcgSignalMemory source({samples}, fs);
  TEcgSignalFilter filter;
  filter.SetEcgSignal(&source);
  IncludeChain(filter, vltool::OptionValue(aArgs, "--chain", "none"), fs);
  Print(filter.GetEcgChannelBuf(0, 0, static_cast<std::int32_t>(samples.size())));
  return 0;
}

int FilterFile(const std::string& aFileName, const vltool::Args& aArgs) {
  std::unique_ptr<TEcgSignal> source = OpenRecording(aFileName);
  const std::int32_t channels = source->EcgChannelCount();
  const auto channel = static_cast<std::int32_t>(
      ParseInteger(vltool::OptionValue(aArgs, "--ch", "0"), "--ch", 0, std::max(channels - 1, 0)));
  if (channels <= 0) throw std::runtime_error("the recording has no ECG channel");
  const auto start = static_cast<std::int32_t>(ParseInteger(vltool::OptionValue(aArgs, "--start", "0"), "--start", 0,
                                                            std::numeric_limits<std::int32_t>::max()));
  const auto length = static_cast<std::int32_t>(
      ParseInteger(vltool::OptionValue(aArgs, "--len", std::to_string(source->EcgMeasFreq() * 10)), "--len", 0,
                   std::numeric_limits<std::int32_t>::max()));
  TEcgSignalFilter filter;
  filter.SetEcgSignal(source.get());
  IncludeChain(filter, vltool::OptionValue(aArgs, "--chain", "none"), source->EcgMeasFreq());
  Print(filter.GetEcgChannelBuf(channel, start, length));
  return 0;
}

int RunFilter(const vltool::Args& aArgs) {
  const auto files = vltool::Positional(aArgs, {"--fs", "--chain", "--ch", "--start", "--len"});
  if (files.size() > 1) throw std::runtime_error("at most one recording");
  return files.empty() ? FilterStdin(aArgs) : FilterFile(files[0], aArgs);
}

const vltool::VlCommand kFilter("filter",
                                "filter [FILE --ch C --start T --len L | --fs F] --chain notch,lp,ads,mmean",
                                RunFilter);

}  // namespace
