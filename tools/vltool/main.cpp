#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "foundation/SimpleVersion.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"

namespace vltool {
namespace {

struct Entry {
  Handler handler;
  std::function<std::string()> moreHelp;
};

std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

std::vector<std::string> RegisteredNames() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : Commands()) names.push_back(name);
  return names;
}

bool IsHelpOption(const std::string& aArg) { return aArg == "--help" || aArg == "-h"; }

// The help of command aName (registered), to stdout.
void PrintCommandHelp(const std::string& aName) {
  const Entry& e = Commands().at(aName);
  std::fputs(CommandHelpText(*FindCommandHelp(aName), e.moreHelp ? e.moreHelp() : std::string()).c_str(), stdout);
}

// The registered commands whose first word is aWord ("link", "convert"), as usage lines.
std::string GroupText(const std::string& aWord) {
  std::string out;
  for (const auto& [name, entry] : Commands())
    if (name.rfind(aWord + " ", 0) == 0) {
      // Each command's forms, under one "usage:".
      const std::string usage = UsageText(name);
      out += out.empty() ? usage : "\n       " + usage.substr(7);
    }
  return out.empty() ? out : out + "\n\n\"vltool " + aWord + " COMMAND --help\" tells more about each.\n";
}

// `vltool help WORDS...`: the help of that command or group; exit 0, or 2 when there is none.
int Help(const std::vector<std::string>& aWords) {
  std::string name;
  for (const auto& w : aWords) name += (name.empty() ? "" : " ") + w;
  if (Commands().count(name) != 0) {
    PrintCommandHelp(name);
    return 0;
  }
  const std::string group = aWords.size() == 1 ? GroupText(name) : std::string();
  if (!group.empty()) {
    std::fputs(group.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "vltool: no command '%s' (vltool --help lists them)\n", name.c_str());
  return 2;
}

}  // namespace

VlCommand::VlCommand(const char* aName, Handler aHandler, std::function<std::string()> aMoreHelp) {
  Commands()[aName] = Entry{std::move(aHandler), std::move(aMoreHelp)};
}

}  // namespace vltool

int main(int argc, char** argv) {
  using namespace vltool;
  // Every command has its row in the command table; one without is a slip in this build.
  for (const auto& [name, entry] : Commands())
    if (!FindCommandHelp(name)) {
      std::fprintf(stderr, "vltool: the command '%s' has no row in the command table\n", name.c_str());
      return 3;
    }
  const std::string first = argc >= 2 ? argv[1] : "";
  if (argc < 2) {
    std::fputs(OverviewText(RegisteredNames()).c_str(), stderr);
    return 2;
  }
  if (IsHelpOption(first) || (first == "help" && argc == 2)) {
    std::fputs(OverviewText(RegisteredNames()).c_str(), stdout);
    return 0;
  }
  if (first == "help") return Help(std::vector<std::string>(argv + 2, argv + argc));
  if (first == "--version") {
    std::printf("vltool %s\n", vl::Utf16ToUtf8(vl::DetectModuleVersion("/proc/self/exe")).c_str());
    return 0;
  }
  // A command may have two words ("convert edf", "link frame"): the longer name wins.
  std::string name = first;
  int rest = 2;
  if (argc >= 3 && Commands().count(name + " " + argv[2]) != 0) {
    name += std::string(" ") + argv[2];
    rest = 3;
  }
  const Args args(argv + rest, argv + argc);
  const bool helpAsked = std::any_of(args.begin(), args.end(), IsHelpOption);
  if (Commands().count(name) == 0) {
    // The first word of a group ("link", "convert"): its commands.
    const std::string group = GroupText(first);
    if (!group.empty()) {
      std::fputs(group.c_str(), helpAsked ? stdout : stderr);
      return helpAsked ? 0 : 2;
    }
    std::fprintf(stderr, "vltool: unknown command '%s'\nusage: vltool COMMAND [ARGUMENTS...]   (vltool --help lists them)\n",
                 first.c_str());
    return 2;
  }
  if (helpAsked) {
    PrintCommandHelp(name);
    return 0;
  }
  int code = 1;
  try {
    code = Commands()[name].handler(args);
  } catch (const EUsageError& e) {
    std::fprintf(stderr, "vltool %s: %s\n", name.c_str(), e.what());
    return 1;
  } catch (const std::exception& e) {
    // Named after the file it concerns: fixed texts ("File Sign Corrupted") say only the reason.
    std::fprintf(stderr, "vltool %s: %s\n", name.c_str(), NamingInputFile(e.what()).c_str());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "vltool %s: unknown error\n", name.c_str());
    return 1;
  }
  // Output that never reached its file (a full disk, a closed pipe) is a failed command too.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vltool %s: cannot write the output: %s\n", name.c_str(),
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return code;
}
