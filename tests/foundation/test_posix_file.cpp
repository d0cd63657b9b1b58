// Whole-file reads, regular-file opens, path parts and the rule that an output is not its input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/PosixFile.h"
#include "support/TempDir.h"

namespace vl {
namespace {

// The cap is inclusive: the 100-byte "big" file is refused at 99 and accepted at 100. A missing
// file has its own result and leaves the error text empty, so callers can treat it as normal.
TEST(PosixFile, ReadWholeFileOutcomes) {
  test::TTempDir dir("posix");
  test::WriteBytes(dir.File("small"), "abc");
  test::WriteBytes(dir.File("big"), std::string(100, 'x'));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);

  struct TCase {
    const char* Name;
    std::size_t Cap;
    TReadFileResult Result;
    // Compared for rfOk rows alone; null there means that the contents are not checked.
    const char* Data;
    const char* ErrorPart;
  };
  const TCase cases[] = {
      {"small", 10, TReadFileResult::rfOk, "abc", ""},
      {"missing", 10, TReadFileResult::rfMissing, "", ""},
      {"big", 99, TReadFileResult::rfUnreadable, "", "larger than 99 bytes"},
      {"big", 100, TReadFileResult::rfOk, nullptr, ""},
      {"fifo", 10, TReadFileResult::rfUnreadable, "", "not a regular file"},  // returns at once
      {"folder", 10, TReadFileResult::rfUnreadable, "", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " cap " + std::to_string(c.Cap));
    // Old contents must be replaced, not appended to: "small" has to give exactly "abc".
    std::string data = "stale", error;
    EXPECT_EQ(ReadWholeFile(dir.File(c.Name), data, error, c.Cap), c.Result);
    if (c.Result == TReadFileResult::rfOk && c.Data) {
      EXPECT_EQ(data, c.Data);
    }
    if (c.Result == TReadFileResult::rfUnreadable) {
      EXPECT_NE(error.find(c.ErrorPart), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
  }
}

TEST(PosixFile, OpenRegularFileRefusesFifoWithoutBlockingAndLeavesBlockingMode) {
  test::TTempDir dir("posix");
  ASSERT_EQ(::mkfifo(dir.File("x.kvf").c_str(), 0600), 0);
  std::string error;
  int err = 0;
  EXPECT_FALSE(OpenRegularFile(dir.File("x.kvf"), O_RDWR, error, &err).Valid());
  EXPECT_EQ(err, EINVAL);
  EXPECT_NE(error.find("x.kvf"), std::string::npos);

  test::WriteBytes(dir.File("f"), "1");
  TFd fd = OpenRegularFile(dir.File("f"), O_RDONLY, error, &err);
  ASSERT_TRUE(fd.Valid()) << error;
  // err still held EINVAL from the refused fifo, so zero here shows that a successful open resets
  // it.
  EXPECT_EQ(err, 0);
  EXPECT_EQ(::fcntl(fd.Get(), F_GETFL) & O_NONBLOCK, 0);
  // Close-on-exec keeps the descriptor from leaking into programs started later.
  EXPECT_NE(::fcntl(fd.Get(), F_GETFD) & FD_CLOEXEC, 0);

  EXPECT_FALSE(OpenRegularFile(dir.File("none"), O_RDONLY, error, &err).Valid());
  // ENOENT for an absent file against EINVAL for a wrong file type lets a caller tell the two
  // apart.
  EXPECT_EQ(err, ENOENT);
}

TEST(PosixFile, DescriptorGuardClosesOnceAndMoves) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    TFd a(fds[0]);
    TFd b(std::move(a));
    // The moved-from guard must give up its number. Otherwise both destructors would close it, and
    // the second close could hit an unrelated descriptor opened in between.
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), fds[0]);
  }
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed by b
}

TEST(PosixFile, PathParts) {
  // The split is at the last slash: "/a/" gives "/a" and an empty base name, "/c" keeps "/" as its
  // folder, and a name without a slash belongs to ".".
  const struct {
    const char* Path;
    const char* Folder;
    const char* Base;
  } cases[] = {{"a/b/c.kvf", "a/b", "c.kvf"}, {"c.kvf", ".", "c.kvf"}, {"/c", "/", "c"}, {"/a/", "/a", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(FolderOf(c.Path), c.Folder) << c.Path;
    EXPECT_EQ(BaseNameOf(c.Path), c.Base) << c.Path;
  }
}

}  // namespace
// Sameness is a matter of file identity, not of spelling or content: other.kvf holds the same
// bytes and still counts as different.
TEST(PosixFile, AnOutputThatNamesTheInputIsTheSameFile) {
  test::TTempDir dir("posix");
  const std::string in = dir.File("x.kvf");
  test::WriteBytes(in, "recording");
  test::WriteBytes(dir.File("other.kvf"), "recording");
  // The folder must exist for the "sub/../" rows, because the system resolves ".." through a real
  // folder.
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(::link(in.c_str(), dir.File("hard.kvf").c_str()), 0);
  ASSERT_EQ(::symlink(in.c_str(), dir.File("soft.kvf").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Str().c_str(), dir.File("folderlink").c_str()), 0);
  // The relative rows "x.kvf" and "./x.kvf" reach the input only from this working folder.
  ASSERT_EQ(::chdir(dir.Str().c_str()), 0);
  struct TCase {
    const char* What;
    std::string Input, Output;
    bool Same;
  };
  const TCase cases[] = {
      {"the same path", in, in, true},
      {"./x", in, "./x.kvf", true},
      {"a bare name", in, "x.kvf", true},
      {"dir/../x", in, dir.File("sub/../x.kvf"), true},
      {"a hard link", in, dir.File("hard.kvf"), true},
      {"a symbolic link", in, dir.File("soft.kvf"), true},
      {"through a linked folder", in, dir.File("folderlink/x.kvf"), true},
      {"neither there yet, one path", dir.File("new.edf"), dir.File("sub/../new.edf"), true},
      {"another file of the same content", in, dir.File("other.kvf"), false},
      {"a new file beside", in, dir.File("x.edf"), false},
      {"a new file in a missing folder", in, dir.File("missing/x.kvf"), false},
      {"no input name", "", in, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsSameFile(c.Input, c.Output), c.Same) << c.What;
    // The message must agree with IsSameFile: it names both paths as the caller gave them, or is
    // empty when the output may be written.
    const std::string error = OutputIsInputError(c.Input, c.Output);
    if (c.Same) {
      EXPECT_NE(error.find(c.Output), std::string::npos) << c.What << ": " << error;
      EXPECT_NE(error.find(c.Input), std::string::npos) << c.What << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.What;
    }
  }
  // The working folder is process-wide, so it is moved off the temporary folder before dir goes
  // out of scope.
  ASSERT_EQ(::chdir("/"), 0);
}

}  // namespace vl
