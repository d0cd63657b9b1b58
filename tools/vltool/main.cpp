#include <cstdio>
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

bool HasFlag(const Args& aArgs, const std::string& aFlag) {
  for (const auto& a : aArgs)
    if (a == aFlag) return true;
  return false;
}

std::string OptionValue(const Args& aArgs, const std::string& aOption, const std::string& aDefault) {
  for (std::size_t i = 0; i + 1 < aArgs.size(); ++i)
    if (aArgs[i] == aOption) return aArgs[i + 1];
  return aDefault;
}

std::vector<std::string> Positional(const Args& aArgs, const std::vector<std::string>& aValueOptions) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < aArgs.size(); ++i) {
    const std::string& a = aArgs[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      for (const auto& o : aValueOptions)
        if (o == a) {
          ++i;
          break;
        }
      continue;
    }
    out.push_back(a);
  }
  return out;
}

}  // namespace vltool

int main(int argc, char** argv) {
  using namespace vltool;
  if (argc < 2 || Commands().count(argv[1]) == 0) {
    std::fprintf(stderr, "usage: vltool COMMAND ...\n");
    for (const auto& [name, entry] : Commands()) std::fprintf(stderr, "  %s\n", entry.usage.c_str());
    return 2;
  }
  Args args(argv + 2, argv + argc);
  try {
    return Commands()[argv[1]].handler(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vltool %s: %s\n", argv[1], e.what());
    return 1;
  }
}
