/*
 * Builds the slash-terminated paths of the data folder and the program folder, creating the former
 * on request.
 */
#include "foundation/platform/SpecialFolders.h"

#include <sys/stat.h>

#include <cerrno>

#include <QCoreApplication>
#include <QStandardPaths>

#include "foundation/Debug.h"

namespace vl {
namespace {

// mkdir -p with 0700 for every folder it makes (the data home itself is private by convention).
bool MakePrivatePath(const QString& aPath) {
  const QByteArray path = aPath.toUtf8();
  // Tries each prefix that ends before a slash, then the whole path: "/a/b/" gives "/a", "/a/b",
  // "/a/b/". Starting at 1 skips the empty prefix before the root slash.
  for (qsizetype i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const QByteArray part = path.left(i);
    if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also reported for a plain file of that name, so the result must be confirmed as a
  // folder.
  struct stat st {};
  return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString GetRoamingUserAppDataPath(bool aCreate) {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return {};
  if (!base.endsWith(u'/')) base += u'/';
  const QString path = base + QStringLiteral("Velstrand/");
  if (aCreate && !MakePrivatePath(path)) DebugMsg("Cannot create the data folder " + path.toStdString());
  return path;
}

QString GetProgramFolder() {
  QString dir = QCoreApplication::applicationDirPath();
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir;
}

}  // namespace vl
