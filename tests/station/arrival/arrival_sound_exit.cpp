// The station's end after an arrival sound, as a program of its own: the built-in sound is played
// twice (the second replaces the first) through the real desktop services, whatever audio output
// the machine has (none included), then the event loop ends and main returns. The process must
// end with exit code 0 and, in the sanitizer build, without a report: the sound must not outlive
// Qt Multimedia's own objects.

#include <QApplication>
#include <QTimer>

#include "foundation/platform/DesktopServices.h"
#include "station/ArchiveFrm.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString sound = vl::TArchiveForm::BuiltInNotificationSound();
  vl::Desktop().PlaySound(sound);
  QTimer::singleShot(700, &app, [&] { vl::Desktop().PlaySound(sound); });
  QTimer::singleShot(1500, &app, &QCoreApplication::quit);
  return app.exec();
}
