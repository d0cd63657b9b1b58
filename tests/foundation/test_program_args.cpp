// The programs' command line: --help and --version are answered (and nothing else is), and once
// Qt has taken its options an option the program does not know is refused.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/ProgramArgs.h"

namespace {

const vl::TProgramCommandLine cLine{"Prog", "usage: Prog [/updated]\n", {"/updated"}};

TEST(ProgramArgs, HelpAndVersionAreAnswered) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
    std::string out;  // the start of the text
  };
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"/updated"}, std::nullopt, ""},
      {{"--bogus"}, std::nullopt, ""},  // refused later, once Qt has taken its own
      {{"--help"}, 0, "usage: Prog [/updated]\n"},
      {{"-h"}, 0, "usage: Prog [/updated]\n"},
      {{"/updated", "--help"}, 0, "usage: Prog"},
      {{"--version", "--help"}, 0, "usage: Prog"},  // help wins
      {{"--version"}, 0, "Prog N/A\n"},             // this test program carries no version
      {{"--helpme"}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    const auto code = vl::AnswerInfoOptions(cLine, c.args, out);
    EXPECT_EQ(code, c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << testing::PrintToString(c.args);
  }
}

TEST(ProgramArgs, UnknownOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
    std::string error;
  };
  const Case cases[] = {
      {{}, std::nullopt, ""},
      {{"/updated"}, std::nullopt, ""},
      {{"/UPDATED"}, std::nullopt, ""},  // the program's own, in any letter case
      {{"file.kvf"}, std::nullopt, ""},  // not an option: left to the program
      {{"--bogus"}, 2, "Prog: unknown option '--bogus' (Prog --help tells the options)\n"},
      {{"/updated", "-x"}, 2, "Prog: unknown option '-x' (Prog --help tells the options)\n"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(vl::RefuseUnknownOptions(cLine, c.args, error), c.code) << testing::PrintToString(c.args);
    EXPECT_EQ(error, c.error) << testing::PrintToString(c.args);
  }
}

}  // namespace
