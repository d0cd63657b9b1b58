/*
 * Picks a help folder, keeps it in one process-wide string and turns context numbers into page
 * URLs for the desktop to open. ResolveHelpFile only returns its choice, which takes effect once
 * it is passed to SetHelpFile. An F1 action holds just its context number, so a key press uses the
 * folder in force at that moment, not the one at installation.
 */
#include "station/dialogs/StationHelp.h"

#include <QAction>
#include <QFileInfo>
#include <QWidget>

#include "foundation/Debug.h"
#include "foundation/platform/DesktopServices.h"

namespace vl {
namespace {

QString& CurrentHelpFile() {
  static QString folder;
  return folder;
}

}  // namespace

QString ResolveHelpFile(const QString& aProgramFolder, const QString& aHelpName, const QString& aCurrent) {
  const QString language = aProgramFolder + QStringLiteral("language/");
  // An empty name would test "language/" itself, which can exist and would pass as a help folder;
  // a name with a slash could point outside the direct subfolders.
  if (!aHelpName.isEmpty() && !aHelpName.contains(u'/') && QFileInfo(language + aHelpName).isDir())
    return language + aHelpName;
  if (QFileInfo(language + QLatin1String(cFallbackHelpName)).isDir())
    return language + QLatin1String(cFallbackHelpName);
  return aCurrent;
}

const QString& HelpFile() { return CurrentHelpFile(); }

void SetHelpFile(const QString& aFolder) { CurrentHelpFile() = aFolder; }

QUrl HelpPageUrl(int aContext) {
  if (CurrentHelpFile().isEmpty()) return {};
  return QUrl::fromLocalFile(CurrentHelpFile() + u'/' + QString::number(aContext) + QStringLiteral(".html"));
}

bool ShowHelp(int aContext) {
  const QUrl page = HelpPageUrl(aContext);
  if (page.isEmpty()) {
    DebugMsg("No help installed (help context " + std::to_string(aContext) + ")");
    return false;
  }
  if (Desktop().OpenUrl(page)) return true;
  DebugMsg("The help page was not opened: " + page.toLocalFile().toStdString());
  return false;
}

QAction* InstallHelpKey(QWidget* aWindow, int aContext) {
  auto* help = new QAction(aWindow);
  help->setObjectName(QStringLiteral("HelpKeyAction"));
  help->setShortcut(Qt::Key_F1);
  help->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(help, &QAction::triggered, aWindow, [aContext] { ShowHelp(aContext); });
  aWindow->addAction(help);
  return help;
}

}  // namespace vl
