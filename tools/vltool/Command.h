#pragma once
// Subcommand registry of the developer tool, its command table, and the one command-line reader
// every subcommand uses. Each cmd_*.cpp registers its subcommands with a static VlCommand object,
// named by one word or by two ("convert edf"); every name has its row in the command table
// (CommandTable.cpp), from which all usage and help texts are made. main() dispatches on the
// longest registered name, answers --help and --version, and prints any exception a handler raises
// as "vltool COMMAND: message" with exit code 1.

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/DateTimeUtil.h"

namespace vltool {

using Args = std::vector<std::string>;
// Returns the process exit code. Args excludes the program and subcommand names.
using Handler = std::function<int(const Args& aArgs)>;

// Registers aHandler under aName (which must have a row in the command table). aMoreHelp, when
// given, adds text made at run time to the command's help (the window list of `shot`).
struct VlCommand {
  VlCommand(const char* aName, Handler aHandler, std::function<std::string()> aMoreHelp = {});
};

// One row of the command table.
struct TCommandHelp {
  const char* Name;      // one word or two ("convert edf")
  const char* Group;     // its heading in the overview
  const char* Synopsis;  // what follows the name; one form per line
  const char* Summary;   // one line: what the command does
  const char* Details;   // the options and forms, one per line; may be empty
};

// Every command, in the order the overview lists them.
std::span<const TCommandHelp> CommandTable();
// The row of aName, or nullptr.
const TCommandHelp* FindCommandHelp(std::string_view aName);

// "usage: vltool NAME SYNOPSIS", a further form on each further line; with aForm only the forms
// that begin with that word ("reg", "set"), or all when none does. For a name without a row:
// "usage: vltool NAME".
std::string UsageText(std::string_view aName, std::string_view aForm = {});
// What `vltool NAME --help` prints: the usage, the summary, the options, then aMore.
std::string CommandHelpText(const TCommandHelp& aHelp, const std::string& aMore = {});
// What `vltool --help` prints: how to call the tool, then every command of aNames (the ones this
// build registered) under its group, with its summary.
std::string OverviewText(const std::vector<std::string>& aNames);

// A command line the subcommand cannot take. The message names the option or argument.
class EUsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Value readers. aWhat names the option or argument in the message, e.g.
// "--from: '1x' is not a whole number". Each rejects empty text, trailing garbage and values
// outside [aMin, aMax] (EUsageError).
std::int64_t ParseWholeNumber(const std::string& aText, const std::string& aWhat, std::int64_t aMin,
                              std::int64_t aMax);
std::uint64_t ParseUnsigned(const std::string& aText, const std::string& aWhat, std::uint64_t aMax);
// A finite decimal number.
double ParseReal(const std::string& aText, const std::string& aWhat, double aMin, double aMax);
// "YYYY-MM-DD" when aDateOnly, else "YYYY-MM-DDTHH:MM:SS" (a space may stand for the T).
vl::TDateTime ParseDateTime(const std::string& aText, const std::string& aWhat, bool aDateOnly);

// The options of one subcommand: "--name value" for the value options, "--name" for the flags,
// everything else positional. Refused (EUsageError): an argument starting with "--" that is
// neither, an option given twice, a value option without a value.
class TOptions {
 public:
  TOptions(const Args& aArgs, const std::vector<std::string>& aValueOptions, const std::vector<std::string>& aFlags);

  bool Has(std::string_view aName) const;
  std::string Text(std::string_view aName, const std::string& aDefault = {}) const;
  // The typed readers give aDefault when the option is absent.
  std::int64_t WholeNumber(std::string_view aName, std::int64_t aDefault, std::int64_t aMin, std::int64_t aMax) const;
  std::uint64_t Unsigned(std::string_view aName, std::uint64_t aDefault, std::uint64_t aMax) const;
  double Real(std::string_view aName, double aDefault, double aMin, double aMax) const;
  vl::TDateTime DateTime(std::string_view aName, vl::TDateTime aDefault, bool aDateOnly) const;

  const std::vector<std::string>& Positional() const { return fPositional; }
  // Refuses every listed option that was given: "--fs does not apply <aContext>".
  void Forbid(const std::vector<std::string>& aNames, const std::string& aContext) const;

 private:
  struct TGiven {
    std::string Name;
    std::string Value;
  };
  const TGiven* Find(std::string_view aName) const;

  std::vector<TGiven> fGiven;
  std::vector<std::string> fPositional;
};

// aChannel as a channel index below aCount (the channels the recording has), else an EUsageError
// naming aOption.
std::int32_t CheckChannel(const std::string& aOption, std::int64_t aChannel, std::int32_t aCount);

// Opens aPath the way the subcommand will (aWrite: for update) without blocking on a FIFO and
// raises a runtime_error naming the file and the reason when that fails or the path is not a
// regular file. Catches a missing, unreadable, read-only or special file before a library sees it.
// The file becomes one of the command's input files (InputFiles).
void CheckRegularFile(const std::string& aPath, bool aWrite);

// Raises a runtime_error naming the user's settings file and the reason when it exists but cannot
// be read: a settings command would otherwise list nothing, or its write would set the file aside
// and start an empty one.
void RequireReadableSettings();
// The files the command took as input (through CheckRegularFile), in order. An error that leaves
// the command names the first of them unless its text names one already (main).
const std::vector<std::string>& InputFiles();
// aText as it leaves the command: naming an input file (see InputFiles).
std::string NamingInputFile(const std::string& aText);

}  // namespace vltool
