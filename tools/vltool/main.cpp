#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "tools/vltool/Command.h"

namespace vltool {
namespace {

struct Entry {
  std::string usage;
  Handler handler;
};

std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

}  // namespace

VlCommand::VlCommand(const char* aName, const char* aUsage, Handler aHandler) {
  Commands()[aName] = Entry{aUsage, std::move(aHandler)};
}

}  // namespace vltool

int main(int argc, char** argv) {
  using namespace vltool;
  // A command may have two words ("convert edf", "link frame"): the longer name wins.
  std::string name = argc >= 2 ? argv[1] : "";
  int first = 2;
  if (argc >= 3 && Commands().count(name + " " + argv[2]) != 0) {
    name += std::string(" ") + argv[2];
    first = 3;
  }
  if (argc < 2 || Commands().count(name) == 0) {
    if (argc >= 2) std::fprintf(stderr, "vltool: unknown command '%s'\n", argv[1]);
    std::fprintf(stderr, "usage: vltool COMMAND ...\n");
    for (const auto& [name, entry] : Commands()) std::fprintf(stderr, "  %s\n", entry.usage.c_str());
    return 2;
  }
  Args args(argv + first, argv + argc);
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
