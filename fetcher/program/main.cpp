// VelstrandFetcher: the mail fetcher's tray program. One instance per user: a second start asks
// the first to show its window (message 1025) and ends.

#include <QApplication>
#include <QDir>

#include <cstdio>

#include "fetcher/FetcherSettingsFrm.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/platform/SpecialFolders.h"

int main(int argc, char** argv) {
  using namespace vl;
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  // The fetching module is found relative to the program's own folder.
  if (!QDir::setCurrent(QCoreApplication::applicationDirPath())) {
    std::fprintf(stderr, "VelstrandFetcher: cannot change to the program folder\n");
    return 1;
  }
  TSingleInstance guard(cFetcherChannel);
  switch (guard.Acquire()) {
    case TSingleInstance::TResult::AlreadyRunning:
      SendLocalMessage(cFetcherChannel, cMsgShowFetcher);
      return 0;
    case TSingleInstance::TResult::Failed:
      std::fprintf(stderr, "VelstrandFetcher: %s\n", qPrintable(guard.ErrorText()));
      return 1;
    case TSingleInstance::TResult::Acquired:
      break;
  }
  TFetcherSettingsForm form(QCoreApplication::applicationFilePath(), QCoreApplication::applicationDirPath() + "/python",
                            GetRoamingUserAppDataPath(true));
  form.Start();
  TLocalMessageReceiver receiver(cFetcherChannel, {cMsgShowFetcher}, [&](int) { form.OnShowRequest(); });
  QString error;
  if (!receiver.Start(&error)) std::fprintf(stderr, "VelstrandFetcher: %s\n", qPrintable(error));
  // Without a system tray the window is the only way in, so it stays reachable.
  if (form.ShowAtStart() || !form.TrayAvailable()) form.show();
  return app.exec();
}
