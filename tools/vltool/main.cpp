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
  if (argc < 2 || Commands().count(argv[1]) == 0) {
    if (argc >= 2) std::fprintf(stderr, "vltool: unknown command '%s'\n", argv[1]);
    std::fprintf(stderr, "usage: vltool COMMAND ...\n");
    for (const auto& [name, entry] : Commands()) std::fprintf(stderr, "  %s\n", entry.usage.c_str());
    return 2;
  }
  Args args(argv + 2, argv + argc);
  int code = 1;
  try {
    code = Commands()[argv[1]].handler(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vltool %s: %s\n", argv[1], e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "vltool %s: unknown error\n", argv[1]);
    return 1;
  }
  // Output that never reached its file (a full disk, a closed pipe) is a failed command too.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "vltool %s: cannot write the output: %s\n", argv[1],
                 std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return code;
}
