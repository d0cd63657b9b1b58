/*
 * Turns the argument texts of a subcommand into checked values and remembers which files it takes
 * as input. TOptions sorts the arguments once into options and positionals without judging the
 * values; a typed getter later looks up the option and passes its text to the matching parser, so
 * a bad value is refused only when it is read. Bad arguments raise EUsageError, while file and
 * settings checks raise a plain runtime_error. The input file list is shared by the whole process:
 * CheckRegularFile adds to it, and NamingInputFile uses it to complete an error text.
 */
#include "tools/vltool/Command.h"

#include <fcntl.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "foundation/PosixFile.h"
#include "foundation/RegistryStore.h"

namespace vltool {
namespace {

// The quotes keep an empty or blank text visible in a message, as in "--opt: '' is not a whole
// number".
std::string Quoted(const std::string& aText) { return "'" + aText + "'"; }

// %g drops trailing zeros, so a limit of 10 reads "10" where std::to_string would give
// "10.000000".
std::string RealText(double aValue) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", aValue);
  return buf;
}

// The limits come as text so that the signed, unsigned and real parsers can share one message
// form.
[[noreturn]] void OutOfRange(const std::string& aText, const std::string& aWhat, const std::string& aMin,
                             const std::string& aMax) {
  throw EUsageError(aWhat + ": " + Quoted(aText) + " is out of range (" + aMin + " to " + aMax + ")");
}

}  // namespace

std::int64_t ParseWholeNumber(const std::string& aText, const std::string& aWhat, std::int64_t aMin,
                              std::int64_t aMax) {
  std::int64_t v = 0;
  const char* end = aText.data() + aText.size();
  const auto [ptr, ec] = std::from_chars(aText.data(), end, v, 10);
  // On overflow from_chars still moves past all the digits, so a number that is only too large
  // passes this test and gets the range message below. With a letter after the digits, ptr stops
  // short of end and the text is refused here.
  if (aText.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    throw EUsageError(aWhat + ": " + Quoted(aText) + " is not a whole number");
  // The overflow result has to be checked along with the limits: from_chars leaves v at 0 then,
  // and with a range of 0 to 10 a huge number would be accepted as 0.
  if (ec == std::errc::result_out_of_range || v < aMin || v > aMax)
    OutOfRange(aText, aWhat, std::to_string(aMin), std::to_string(aMax));
  return v;
}

std::uint64_t ParseUnsigned(const std::string& aText, const std::string& aWhat, std::uint64_t aMax) {
  std::uint64_t v = 0;
  const char* end = aText.data() + aText.size();
  // from_chars takes no sign for an unsigned type, so "-1" fails here rather than wrapping.
  const auto [ptr, ec] = std::from_chars(aText.data(), end, v, 10);
  if (aText.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range))
    throw EUsageError(aWhat + ": " + Quoted(aText) + " is not a whole number from 0");
  if (ec == std::errc::result_out_of_range || v > aMax) OutOfRange(aText, aWhat, "0", std::to_string(aMax));
  return v;
}

double ParseReal(const std::string& aText, const std::string& aWhat, double aMin, double aMax) {
  double v = 0;
  const char* end = aText.data() + aText.size();
  const auto [ptr, ec] = std::from_chars(aText.data(), end, v, std::chars_format::fixed);
  // NaN is sorted out here to get this message; infinity goes on to the range check.
  if (aText.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range) || std::isnan(v))
    throw EUsageError(aWhat + ": " + Quoted(aText) + " is not a number");
  if (ec == std::errc::result_out_of_range || !std::isfinite(v) || v < aMin || v > aMax)
    OutOfRange(aText, aWhat, RealText(aMin), RealText(aMax));
  return v;
}

vl::TDateTime ParseDateTime(const std::string& aText, const std::string& aWhat, bool aDateOnly) {
  vl::TDateTime v = 0;
  // The length settles that no time of day follows the date; whether the day exists is left to the
  // parser.
  const bool shapeOk = !aDateOnly || aText.size() == 10;
  if (!shapeOk || !vl::TryParseIsoDateTime(aText, v))
    throw EUsageError(aWhat + ": " + Quoted(aText) + " is not a " +
                      (aDateOnly ? "date (YYYY-MM-DD)" : "date and time (YYYY-MM-DDTHH:MM:SS)"));
  return v;
}

TOptions::TOptions(const Args& aArgs, const std::vector<std::string>& aValueOptions,
                   const std::vector<std::string>& aFlags) {
  const auto listed = [](const std::vector<std::string>& aList, const std::string& aName) {
    for (const auto& n : aList)
      if (n == aName) return true;
    return false;
  };
  for (std::size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& a = aArgs[i];
    // Only two dashes make an option, so "-5" or "-" is a positional. A bare "--" is no end
    // marker: it goes on as an option name and is refused unless declared.
    if (a.compare(0, 2, "--") != 0) {
      fPositional.push_back(a);
      continue;
    }
    // Tested before a value is taken, so "--from 1 --from" is reported as given twice, not as
    // lacking its value.
    if (Find(a)) throw EUsageError(a + ": given twice");
    if (listed(aValueOptions, a)) {
      // The next argument is the value whatever it looks like ("--from -5" is refused by range).
      if (i + 1 >= aArgs.size()) throw EUsageError(a + ": missing value");
      // The increment makes the loop skip the value. The name stays right because a is a reference
      // bound before i moves.
      fGiven.push_back({a, aArgs[++i]});
    } else if (listed(aFlags, a)) {
      // A flag is stored with an empty value, so Text gives an empty string for it, not the
      // default.
      fGiven.push_back({a, {}});
    } else {
      throw EUsageError("unknown option " + Quoted(a));
    }
  }
}

// The pointer leads into fGiven and would dangle if that vector grew; it grows only in the
// constructor, which uses the result just as a yes or no.
const TOptions::TGiven* TOptions::Find(std::string_view aName) const {
  for (const auto& g : fGiven)
    if (g.Name == aName) return &g;
  return nullptr;
}

bool TOptions::Has(std::string_view aName) const { return Find(aName) != nullptr; }

std::string TOptions::Text(std::string_view aName, const std::string& aDefault) const {
  const TGiven* g = Find(aName);
  return g ? g->Value : aDefault;
}

// The default is returned without a range check, so a caller may pass one outside the limits to
// recognize an absent option.
std::int64_t TOptions::WholeNumber(std::string_view aName, std::int64_t aDefault, std::int64_t aMin,
                                   std::int64_t aMax) const {
  const TGiven* g = Find(aName);
  return g ? ParseWholeNumber(g->Value, g->Name, aMin, aMax) : aDefault;
}

std::uint64_t TOptions::Unsigned(std::string_view aName, std::uint64_t aDefault, std::uint64_t aMax) const {
  const TGiven* g = Find(aName);
  return g ? ParseUnsigned(g->Value, g->Name, aMax) : aDefault;
}

double TOptions::Real(std::string_view aName, double aDefault, double aMin, double aMax) const {
  const TGiven* g = Find(aName);
  return g ? ParseReal(g->Value, g->Name, aMin, aMax) : aDefault;
}

vl::TDateTime TOptions::DateTime(std::string_view aName, vl::TDateTime aDefault, bool aDateOnly) const {
  const TGiven* g = Find(aName);
  return g ? ParseDateTime(g->Value, g->Name, aDateOnly) : aDefault;
}

// The first match in the order of aNames is reported, whatever the order on the command line.
void TOptions::Forbid(const std::vector<std::string>& aNames, const std::string& aContext) const {
  for (const auto& n : aNames)
    if (Has(n)) throw EUsageError(n + " does not apply " + aContext);
}

// The index comes in as 64 bits and is narrowed only after the check; cast first, 4294967296 would
// turn into channel 0. A count of 0 refuses every index.
std::int32_t CheckChannel(const std::string& aOption, std::int64_t aChannel, std::int32_t aCount) {
  if (aChannel < 0 || aChannel >= aCount)
    throw EUsageError(aOption + ": no channel " + std::to_string(aChannel) + " (the recording has " +
                      std::to_string(aCount) + ")");
  return static_cast<std::int32_t>(aChannel);
}

namespace {

std::vector<std::string>& InputFileList() {
  static std::vector<std::string> files;
  return files;
}

}  // namespace

const std::vector<std::string>& InputFiles() { return InputFileList(); }

std::string NamingInputFile(const std::string& aText) {
  const std::vector<std::string>& files = InputFiles();
  if (files.empty()) return aText;
  // One mention of any input file is enough, so an error about the second file is not put down to
  // the first.
  for (const std::string& f : files)
    if (aText.find(f) != std::string::npos) return aText;
  return vl::NamingFile(files.front(), aText);
}

void CheckRegularFile(const std::string& aPath, bool aWrite) {
  // Listed before the open, so a file that cannot be opened counts as an input file too.
  InputFileList().push_back(aPath);
  std::string error;
  // The descriptor serves only this check and is not handed on; the subcommand opens the path
  // again itself.
  const vl::TFd fd = vl::OpenRegularFile(aPath, aWrite ? O_RDWR : O_RDONLY, error);
  if (!fd.Valid()) throw std::runtime_error(error);
}

void RequireReadableSettings() {
  const vl::TRegistryStore store = vl::TRegistryStore::ForRoot(vl::HKEY_CURRENT_USER);
  vl::TRegTree tree;
  std::string error;
  // Only success matters here; the tree that was read is dropped.
  if (!store.Read(tree, &error))
    throw std::runtime_error("the settings file " + store.FileName() + " cannot be read: " + error);
}

}  // namespace vltool
