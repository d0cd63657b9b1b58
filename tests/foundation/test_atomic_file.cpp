// Replacing a whole file: names up to the folder's limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/AtomicFile.h"
#include "support/TempDir.h"

using namespace vl;
using vl::test::ReadBytes;
using vl::test::TTempDir;

TEST(AtomicFile, NamesUpToTheFolderLimitAreWrittenAndNothingIsLeftBeside) {
  // The temporary file beside a target whose name is at the limit (255 bytes) cannot take the
  // target's whole name plus its suffix; it is cut so the write still succeeds.
  const struct {
    const char* What;
    std::string Name;
  } cases[] = {
      {"short", "card.imp"},
      {"ASCII at the limit", std::string(251, 'a') + ".imp"},
      {"two-byte letters at the limit",
       [] {
         std::string s;
         for (int i = 0; i < 125; ++i) s += "Ж";
         return s + "_x.imp";  // 250 + 6 bytes: one over the limit once cut below
       }()
           .substr(0, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ASSERT_LE(c.Name.size(), 255u);
    TTempDir dir("atomic");
    const std::string target = dir.File(c.Name);
    ASSERT_NO_THROW(WriteFileAtomically(target, "new content"));
    EXPECT_EQ(ReadBytes(target), "new content");
    ASSERT_NO_THROW(WriteFileAtomically(target, "replaced"));
    EXPECT_EQ(ReadBytes(target), "replaced");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
  }
}
