#pragma once
// Subcommand registry of the developer tool. Each cmd_*.cpp registers its subcommands with a
// static VlCommand object; main() dispatches on the first argument.

#include <functional>
#include <string>
#include <vector>

namespace vltool {

using Args = std::vector<std::string>;
// Returns the process exit code. Args excludes the program and subcommand names.
using Handler = std::function<int(const Args& aArgs)>;

struct VlCommand {
  VlCommand(const char* aName, const char* aUsage, Handler aHandler);
};

// Small helpers for option parsing: "--name value" pairs and flags.
bool HasFlag(const Args& aArgs, const std::string& aFlag);
std::string OptionValue(const Args& aArgs, const std::string& aOption, const std::string& aDefault = {});
// Positional arguments: everything that is not an option or an option's value; aValueOptions
// lists the options that take a value.
std::vector<std::string> Positional(const Args& aArgs, const std::vector<std::string>& aValueOptions);

}  // namespace vltool
