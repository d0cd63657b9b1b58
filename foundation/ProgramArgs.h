#pragma once
// The command line of the two programs. --help and --version are answered before anything else
// (no window, no display, nothing stored); once Qt has taken its own options (-platform, -style,
// ...), an option the program does not know is refused instead of being ignored.

#include <optional>
#include <string>
#include <vector>

namespace vl {

struct TProgramCommandLine {
  std::string Name;                    // "Velstrand"
  std::string Usage;                   // what --help prints
  std::vector<std::string> Arguments;  // the program's own arguments ("/updated"), in any letter case
};

// With --help (or -h) among aArgs (the arguments after the program name): the usage in aOut and
// the exit code 0; with --version: "NAME VERSION" (the file version of the running program) and 0.
// Otherwise nothing.
std::optional<int> AnswerInfoOptions(const TProgramCommandLine& aLine, const std::vector<std::string>& aArgs,
                                     std::string& aOut);

// An argument of aArgs (what is left after Qt took its own) that starts with '-' and is not one
// of the program's own: the message in aError ("NAME: unknown option '...'", and where --help
// is) and the exit code 2. Otherwise nothing.
std::optional<int> RefuseUnknownOptions(const TProgramCommandLine& aLine, const std::vector<std::string>& aArgs,
                                        std::string& aError);

}  // namespace vl
