// The developer tool's command table and the texts made from it: every row complete and unique,
// usage lines with one form per line (or the forms of one verb), continuation lines aligned under
// the form, and an overview of exactly the commands a build registered.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tools/vltool/Command.h"

using namespace vltool;

TEST(VltoolHelp, EveryRowIsCompleteAndUnique) {
  std::set<std::string> names;
  for (const TCommandHelp& h : CommandTable()) {
    SCOPED_TRACE(h.Name);
    EXPECT_TRUE(names.insert(h.Name).second) << "named twice";
    EXPECT_NE(std::string(h.Group), "");
    EXPECT_NE(std::string(h.Summary), "");
    EXPECT_EQ(std::string(h.Summary).find('\n'), std::string::npos) << "the summary is one line";
    EXPECT_EQ(FindCommandHelp(h.Name), &h);
    // Each option line of the help is indented by the help itself, not by the table.
    for (const char* p = h.Details; *p; ++p) {
      if (p == h.Details || p[-1] == '\n') {
        EXPECT_NE(*p, '\n') << "no empty line in the details";
      }
    }
  }
  EXPECT_EQ(FindCommandHelp("no such"), nullptr);
}

TEST(VltoolHelp, UsageText) {
  struct Case {
    const char* name;
    const char* form;
    std::string usage;
  };
  const Case cases[] = {
      {"version", "", "usage: vltool version FILE"},
      {"link discover", "", "usage: vltool link discover"},
      {"reg", "set", "usage: vltool reg set HKCU|HKLM KEY NAME sz|expand|dword|binary VALUE"},
      {"reg", "list", "usage: vltool reg list HKCU|HKLM KEY"},
      {"reg", "bogus", "usage: vltool reg query HKCU|HKLM KEY [NAME]\n"
                       "       vltool reg list HKCU|HKLM KEY\n"
                       "       vltool reg set HKCU|HKLM KEY NAME sz|expand|dword|binary VALUE\n"
                       "       vltool reg delete HKCU|HKLM KEY [NAME]"},
      {"accounts", "add", "usage: vltool accounts add --path DIR [--protocol 0|1|2] [--server HOST] [--port N] "
                          "[--user NAME] [--enable]\n"
                          "                       [--no-ssl] [--delete-after-fetch] [--pass-stdin]"},
      {"no such", "", "usage: vltool no such"},
  };
  for (const Case& c : cases) EXPECT_EQ(UsageText(c.name, c.form), c.usage) << c.name << " " << c.form;
  // Without a form: all of them.
  EXPECT_EQ(UsageText("reg"), UsageText("reg", "bogus"));
}

TEST(VltoolHelp, CommandHelpAndOverview) {
  const std::string help = CommandHelpText(*FindCommandHelp("convert hds"), "more at the end");
  EXPECT_EQ(help,
            "usage: vltool convert hds FILE.kvf OUT.hds [--stream]\n"
            "\n"
            "Write a recording as an .hds file of the older recorder line.\n"
            "\n"
            "  --stream                run the converter of downloads, which also writes OUT.hde\n"
            "                          (electrode quality)\n"
            "\n"
            "more at the end\n");
  const std::string overview = OverviewText({"gen", "reg", "link copy"});
  EXPECT_NE(overview.find("usage: vltool COMMAND"), std::string::npos);
  EXPECT_NE(overview.find("\nRecordings:\n  gen        write a seeded synthetic recording"), std::string::npos) << overview;
  EXPECT_NE(overview.find("\n  link copy  download one study from a recorder\n"), std::string::npos) << overview;
  EXPECT_NE(overview.find("\n  reg        read and change"), std::string::npos) << overview;
  EXPECT_EQ(overview.find("dump"), std::string::npos) << "only the commands given";
}
