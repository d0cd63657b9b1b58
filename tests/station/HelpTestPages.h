#pragma once
// Help pages for a test: a folder of its own below the program folder's "language/" (the only
// place the desktop opens help pages from), one page per help context, made the help folder in
// force for the object's life and removed with it.

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QUrl>

#include <atomic>

#include "foundation/platform/SpecialFolders.h"
#include "station/dialogs/StationHelp.h"

namespace vl::test {

class THelpTestPages {
 public:
  static constexpr int cContexts[] = {8100, 8200, 8300, 8400};

  THelpTestPages() : fPrevious(HelpFile()) {
    static std::atomic<int> made{0};
    fFolder = GetProgramFolder() + QStringLiteral("language/help_test_%1_%2").arg(::getpid()).arg(made++);
    QDir().mkpath(fFolder);
    for (int context : cContexts) {
      QFile page(fFolder + QStringLiteral("/%1.html").arg(context));
      if (page.open(QIODevice::WriteOnly))
        page.write(QByteArray("<html><body>") + QByteArray::number(context) + "</body></html>");
    }
    SetHelpFile(fFolder);
  }
  ~THelpTestPages() {
    SetHelpFile(fPrevious);
    QDir(fFolder).removeRecursively();
  }
  THelpTestPages(const THelpTestPages&) = delete;
  THelpTestPages& operator=(const THelpTestPages&) = delete;

  const QString& Folder() const { return fFolder; }
  QUrl Page(int aContext) const { return QUrl::fromLocalFile(fFolder + QStringLiteral("/%1.html").arg(aContext)); }

 private:
  QString fPrevious;
  QString fFolder;
};

}  // namespace vl::test
