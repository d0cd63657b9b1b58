// The data folder: where it lies, that it is private, and the program folder.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>

#include <cstdlib>

#include "foundation/platform/SpecialFolders.h"
#include "support/TempDir.h"

namespace vl::test {
namespace {

// The mask leaves only the permission bits, without the file type. If stat fails, the zeroed
// struct gives 0, which cannot pass for 0700.
mode_t ModeOf(const QString& aPath) {
  struct stat st {};
  EXPECT_EQ(::stat(aPath.toUtf8().constData(), &st), 0) << aPath.toStdString();
  return st.st_mode & 0777;
}

TEST(SpecialFolders, DataFolderIsCreatedPrivateWithItsParents) {
  TTempDir home("folders");
  const QString dataHome = QString::fromStdString(home.Str()) + "/deep/share";
  ::setenv("XDG_DATA_HOME", dataHome.toUtf8().constData(), 1);

  // Asked with false first, while nothing exists yet: the path must come back complete without the
  // folder being made.
  const QString without = GetRoamingUserAppDataPath(false);
  EXPECT_EQ(without, dataHome + "/Velstrand/");
  EXPECT_FALSE(QDir(without).exists());

  const QString path = GetRoamingUserAppDataPath(true);
  EXPECT_EQ(path, without);
  ASSERT_TRUE(QDir(path).exists());
  EXPECT_EQ(ModeOf(path), 0700u);
  // The parent "share" was missing too, so it must get the same private mode as the folder itself.
  EXPECT_EQ(ModeOf(dataHome), 0700u);

  // A second call finds it and changes nothing.
  EXPECT_EQ(GetRoamingUserAppDataPath(true), path);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(SpecialFolders, ProgramFolderIsTheFolderOfTheRunningProgram) {
  // QCoreApplication keeps references to argc and argv, so they are locals that outlive app.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const QString folder = GetProgramFolder();
  // The closing slash lets the next check append the file name directly.
  EXPECT_TRUE(folder.endsWith('/'));
  EXPECT_TRUE(QFile::exists(folder + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
}

}  // namespace
}  // namespace vl::test
