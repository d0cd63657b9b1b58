/*
 * Answers the information options of a command line and refuses unknown ones. Both routines return
 * an exit code when the program should stop and nothing when it should go on; they print nothing
 * themselves and leave the text to the caller.
 */
#include "foundation/ProgramArgs.h"

#include <algorithm>
#include <cctype>

#include "foundation/SimpleVersion.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

// The sizes are compared first because std::equal reads as many characters of aB as aA has.
bool SameIgnoringCase(const std::string& aA, const std::string& aB) {
  return aA.size() == aB.size() && std::equal(aA.begin(), aA.end(), aB.begin(), [](char a, char b) {
           // std::tolower is undefined for negative values, so each char goes through unsigned
           // char.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

bool IsOwn(const TProgramCommandLine& aLine, const std::string& aArg) {
  return std::any_of(aLine.Arguments.begin(), aLine.Arguments.end(),
                     [&](const std::string& own) { return SameIgnoringCase(own, aArg); });
}

}  // namespace

std::optional<int> AnswerInfoOptions(const TProgramCommandLine& aLine, const std::vector<std::string>& aArgs,
                                     std::string& aOut) {
  // Help is looked for first, so it wins over --version.
  if (std::any_of(aArgs.begin(), aArgs.end(), [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    aOut = aLine.Usage;
    return 0;
  }
  if (std::find(aArgs.begin(), aArgs.end(), "--version") != aArgs.end()) {
    aOut = aLine.Name + " " + Utf16ToUtf8(DetectModuleVersion("/proc/self/exe")) + "\n";
    return 0;
  }
  return std::nullopt;
}

std::optional<int> RefuseUnknownOptions(const TProgramCommandLine& aLine, const std::vector<std::string>& aArgs,
                                        std::string& aError) {
  // Only the first unknown option is reported; arguments without a leading '-' pass.
  for (const std::string& a : aArgs)
    if (!a.empty() && a[0] == '-' && !IsOwn(aLine, a)) {
      aError = aLine.Name + ": unknown option '" + a + "' (" + aLine.Name + " --help tells the options)\n";
      return 2;
    }
  return std::nullopt;
}

}  // namespace vl
