#pragma once
// What the programs ask of the desktop: open a link, start a program, play a sound, draw the
// user's attention to a window, show a tray message. The windows call Desktop(); the programs use
// the Qt implementation, tests put a TDesktopRecorder in its place (TDesktopScope) and look at
// what would have happened.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

class QWidget;

namespace vl {

class IDesktopServices {
 public:
  virtual ~IDesktopServices() = default;
  // Opens an http, https or mailto link, or a page of the program's own help, in the user's
  // programs; anything else is refused (false), as is a link the desktop could not open.
  virtual bool OpenUrl(const QUrl& aUrl) = 0;
  // Starts a program detached, with arguments and working folder; false when it cannot start.
  virtual bool StartProgram(const QString& aProgram, const QStringList& aArguments, const QString& aWorkingFolder) = 0;
  // Plays a sound file (WAV; a name beginning with ":" is a program resource); an empty name plays
  // the system's notification sound.
  virtual void PlaySound(const QString& aFileName) = 0;
  // Flashes the window's task-bar entry until the user looks at it.
  virtual void Alert(QWidget* aWindow) = 0;
};

// Whether a link may be opened: http, https and mailto, and the program's help pages.
bool IsOpenableUrl(const QUrl& aUrl);
// A page of the program's help: a file URL of an .html file below the program folder's
// "language/" (after "." and ".." are resolved).
bool IsHelpPageUrl(const QUrl& aUrl);

// The services in force: the Qt implementation unless a TDesktopScope put another in place.
IDesktopServices& Desktop();

// Puts aServices in force for its lifetime (tests); the previous ones return at its end.
class TDesktopScope {
 public:
  explicit TDesktopScope(IDesktopServices& aServices);
  ~TDesktopScope();
  TDesktopScope(const TDesktopScope&) = delete;
  TDesktopScope& operator=(const TDesktopScope&) = delete;

 private:
  IDesktopServices* fPrevious;
};

// Records every request instead of carrying it out. Links follow the same scheme rule as the real
// services; StartProgram answers fStartResult.
class TDesktopRecorder : public IDesktopServices {
 public:
  struct TStart {
    QString rProgram;
    QStringList rArguments;
    QString rWorkingFolder;
  };
  bool OpenUrl(const QUrl& aUrl) override;
  bool StartProgram(const QString& aProgram, const QStringList& aArguments, const QString& aWorkingFolder) override;
  void PlaySound(const QString& aFileName) override { fSounds.push_back(aFileName); }
  void Alert(QWidget* aWindow) override { fAlerts.push_back(aWindow); }

  std::vector<QUrl> fUrls;
  std::vector<TStart> fStarts;
  std::vector<QString> fSounds;
  std::vector<QWidget*> fAlerts;
  bool fStartResult = true;
};

}  // namespace vl
