#include "foundation/platform/DesktopServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QSoundEffect>

#include "foundation/Debug.h"
#include "foundation/platform/SpecialFolders.h"

namespace vl {
namespace {

class TQtDesktopServices : public IDesktopServices {
 public:
  bool OpenUrl(const QUrl& aUrl) override {
    if (!IsOpenableUrl(aUrl)) {
      DebugMsg("Link not opened (only http, https, mailto and the program's help pages are): " +
               aUrl.scheme().toStdString());
      return false;
    }
    return QDesktopServices::openUrl(aUrl);
  }

  bool StartProgram(const QString& aProgram, const QStringList& aArguments, const QString& aWorkingFolder) override {
    const bool started = QProcess::startDetached(aProgram, aArguments, aWorkingFolder);
    if (!started) DebugMsg("Cannot start " + aProgram.toStdString());
    return started;
  }

  void PlaySound(const QString& aFileName) override {
    if (aFileName.isEmpty()) {
      QApplication::beep();
      return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // One effect at a time: a new sound replaces the one still playing.
    delete fEffect;
    // The effect belongs to the application and goes when its event loop ends, at the latest with
    // the application object: Qt Multimedia frees its own objects once main() has returned, and
    // an effect freed after them (as this object's member would be) crashes the program's end.
    fEffect = new QSoundEffect(app);
    QObject::connect(app, &QCoreApplication::aboutToQuit, fEffect, &QObject::deleteLater);
    // A name beginning with ":" is one of the program's resources.
    fEffect->setSource(aFileName.startsWith(u':') ? QUrl(QStringLiteral("qrc") + aFileName) : QUrl::fromLocalFile(aFileName));
    fEffect->play();
  }

  void Alert(QWidget* aWindow) override { QApplication::alert(aWindow); }

 private:
  QPointer<QSoundEffect> fEffect;
};

IDesktopServices*& Current() {
  static IDesktopServices* current = nullptr;
  return current;
}

}  // namespace

bool IsHelpPageUrl(const QUrl& aUrl) {
  if (!QCoreApplication::instance() || !aUrl.isValid() || !aUrl.isLocalFile() || !aUrl.host().isEmpty() ||
      aUrl.hasQuery())
    return false;
  const QString path = QDir::cleanPath(aUrl.toLocalFile());
  const QString root = QDir::cleanPath(GetProgramFolder() + QStringLiteral("language")) + u'/';
  return path.startsWith(root) && path.endsWith(QStringLiteral(".html"));
}

bool IsOpenableUrl(const QUrl& aUrl) {
  if (!aUrl.isValid()) return false;
  const QString scheme = aUrl.scheme().toLower();
  if (scheme == u"file") return IsHelpPageUrl(aUrl);
  return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

IDesktopServices& Desktop() {
  if (IDesktopServices* s = Current()) return *s;
  static TQtDesktopServices qt;
  return qt;
}

TDesktopScope::TDesktopScope(IDesktopServices& aServices) : fPrevious(Current()) { Current() = &aServices; }

TDesktopScope::~TDesktopScope() { Current() = fPrevious; }

bool TDesktopRecorder::OpenUrl(const QUrl& aUrl) {
  if (!IsOpenableUrl(aUrl)) return false;
  fUrls.push_back(aUrl);
  return true;
}

bool TDesktopRecorder::StartProgram(const QString& aProgram, const QStringList& aArguments,
                                    const QString& aWorkingFolder) {
  fStarts.push_back({aProgram, aArguments, aWorkingFolder});
  return fStartResult;
}

}  // namespace vl
