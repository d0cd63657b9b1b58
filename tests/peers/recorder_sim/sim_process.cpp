/*
 * Turns command-line options into settings, flash files and fault rules of a simulated recorder.
 * ApplySimOptions walks the arguments once, and the helpers above it fetch an option's value,
 * check it and split it. Bad input is reported as std::invalid_argument with a text meant for the
 * user, and options before the bad one have already taken effect by then.
 */
#include "tests/peers/recorder_sim/sim_process.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vl::test {
namespace {

using TFault = TRecorderSim::TFault;

// Moves the caller's index onto the value, so the loop's own increment then passes over it.
std::string Need(const std::vector<std::string>& aArgs, std::size_t& aAt) {
  if (aAt + 1 >= aArgs.size()) throw std::invalid_argument(aArgs[aAt] + ": a value is missing");
  return aArgs[++aAt];
}

long long Number(const std::string& aOption, const std::string& aText, int aBase = 10) {
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(aText, &used, aBase);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be used up: "12x" converts only two of its three characters and is
  // refused, as are an empty text and a number out of range, which leave used at 0.
  if (used == 0 || used != aText.size()) throw std::invalid_argument(aOption + ": '" + aText + "' is not a number");
  return value;
}

std::pair<std::string, std::string> NameValue(const std::string& aOption, const std::string& aText) {
  const auto eq = aText.find('=');
  // The first equals sign splits, so the value may contain more of them: "A=b=c" gives "A" and
  // "b=c". An empty value passes, an empty name does not.
  if (eq == std::string::npos || eq == 0) throw std::invalid_argument(aOption + ": '" + aText + "' is not NAME=VALUE");
  return {aText.substr(0, eq), aText.substr(eq + 1)};
}

TFault FaultNamed(const std::string& aName) {
  static const std::pair<const char*, TFault> cFaults[] = {
      {"noanswer", TFault::fNoAnswer},     {"late", TFault::fLate},         {"garbage", TFault::fGarbage},
      {"badcrc", TFault::fBadCrc},         {"badheader", TFault::fBadHeader}, {"wrongtype", TFault::fWrongType},
      {"wrongclass", TFault::fWrongClass}, {"short", TFault::fShortData},  {"split", TFault::fSplit},
      {"merged", TFault::fMerged},         {"unplug", TFault::fUnplug},
  };
  for (const auto& [name, fault] : cFaults)
    if (aName == name) return fault;
  throw std::invalid_argument("--fault: unknown kind '" + aName + "'");
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one empty part.
std::vector<std::string> SplitCommas(const std::string& aText) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const auto comma = aText.find(',', from);
    // For the last part comma is npos, and the resulting huge count is cut by substr to the end of
    // the text.
    parts.push_back(aText.substr(from, comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

}  // namespace

// The content depends on the name and size alone, so a test can compute the expected bytes itself
// instead of reading them from the simulator. A shorter file is a prefix of a longer one with the
// same name.
TRecorderSim::TBytes PatternBytes(std::size_t aSize, std::string_view aName) {
  std::uint32_t x = 2166136261u;
  // An FNV-1a hash of the name seeds the generator, so files of different names get different
  // content.
  for (char c : aName) x = (x ^ static_cast<std::uint8_t>(c)) * 16777619u;
  TRecorderSim::TBytes data(aSize);
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 16 to 23.
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

void ApplySimOptions(TRecorderSim& aSim, const std::vector<std::string>& aArgs) {
  for (std::size_t i = 0; i < aArgs.size(); ++i) {
    // The reference stays on the option while Need() moves i, so error texts name the option and
    // not its value.
    const std::string& o = aArgs[i];
    if (o == "--model") {
      aSim.Model = static_cast<std::uint16_t>(Number(o, Need(aArgs, i)));
    } else if (o == "--model-name") {
      aSim.ModelName = Need(aArgs, i);
    } else if (o == "--serial") {
      aSim.Serial = static_cast<std::uint32_t>(Number(o, Need(aArgs, i)));
    } else if (o == "--clock-offset") {
      aSim.ClockOffsetSeconds = Number(o, Need(aArgs, i));
    } else if (o == "--crc0") {
      aSim.Crc320 = true;
    } else if (o == "--delete-delay") {
      aSim.DeleteDelay = std::chrono::milliseconds(Number(o, Need(aArgs, i)));
    } else if (o == "--delete-result") {
      // Read as hexadecimal: "11" sets 0x11, and a 0x prefix is accepted too.
      aSim.DeleteResult = static_cast<std::uint8_t>(Number(o, Need(aArgs, i), 16));
    } else if (o == "--file") {
      const auto [name, path] = NameValue(o, Need(aArgs, i));
      std::ifstream in(path, std::ios::binary);
      if (!in) throw std::invalid_argument(o + ": cannot read '" + path + "'");
      TRecorderSim::TFile file;
      file.Name = name;
      file.Data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      aSim.Files.push_back(std::move(file));
    } else if (o == "--pattern") {
      const auto [name, size] = NameValue(o, Need(aArgs, i));
      TRecorderSim::TFile file;
      file.Name = name;
      file.Data = PatternBytes(static_cast<std::size_t>(Number(o, size)), name);
      aSim.Files.push_back(std::move(file));
    } else if (o == "--fault") {
      const auto parts = SplitCommas(Need(aArgs, i));
      // A key may hold blanks but no comma: "C6,2,short,100" cuts the second file-data answer to
      // 100 data bytes. Ordinal 0 applies the fault to every matching request.
      if (parts.size() < 3 || parts.size() > 4) throw std::invalid_argument(o + ": KEY,ORDINAL,KIND[,SHORT] expected");
      TRecorderSim::TFaultRule rule;
      rule.Key = parts[0];
      rule.Ordinal = static_cast<int>(Number(o, parts[1]));
      rule.Fault = FaultNamed(parts[2]);
      if (parts.size() == 4) rule.ShortBytes = static_cast<std::size_t>(Number(o, parts[3]));
      aSim.AddFault(rule);
    } else {
      throw std::invalid_argument("unknown option '" + o + "'");
    }
  }
}

}  // namespace vl::test
