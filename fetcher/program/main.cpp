// VelstrandFetcher: the mail fetcher's tray program. One instance per user: a second start asks
// the first to show its window (message 1025) and ends.

#include <QApplication>
#include <QDir>

#include <cstdio>

#include "fetcher/FetcherSettingsFrm.h"
#include "foundation/ProgramArgs.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/platform/SpecialFolders.h"

namespace {

const vl::TProgramCommandLine cCommandLine{
    "VelstrandFetcher",
    "usage: VelstrandFetcher [/autostart]\n"
    "       VelstrandFetcher --help | --version\n"
    "\n"
    "The mail fetcher: collects the recordings that the telemedicine service sends by e-mail into\n"
    "each mailbox account's folder, which the station lists as an archive. It waits in the system\n"
    "tray (its window opens when no account is set up yet); one fetcher runs per user, and a second\n"
    "start shows the first one's window.\n"
    "\n"
    "  /autostart  passed by the desktop session's autostart entry; changes nothing\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "Qt's own options (-platform, -style, ...) are taken as well.\n"
    "\n"
    "Settings: the key \\Software\\Brantel\\VelstrandFetcher in $XDG_CONFIG_HOME/Velstrand/registry\n"
    "(vltool accounts --help, vltool reg --help). Without the setting SenderAddress no mail is taken.\n",
    {"/autostart"}};

}  // namespace

int main(int argc, char** argv) {
  using namespace vl;
  std::string text;
  // Answered before QApplication exists, so --help and --version work without a display.
  if (const auto code = AnswerInfoOptions(cCommandLine, {argv + 1, argv + argc}, text)) {
    std::fputs(text.c_str(), stdout);
    return *code;
  }
  QApplication app(argc, argv);
  // The program lives on in the tray after its window is closed; Qt's default would end it with
  // the last window.
  app.setQuitOnLastWindowClosed(false);
  std::vector<std::string> rest;
  // QApplication has by now taken its own options out of the arguments, so only the others are
  // checked here; mid(1) drops the program name.
  for (const QString& a : QCoreApplication::arguments().mid(1)) rest.push_back(a.toStdString());
  if (const auto code = RefuseUnknownOptions(cCommandLine, rest, text)) {
    std::fputs(text.c_str(), stderr);
    return *code;
  }
  // The fetching module is found relative to the program's own folder.
  if (!QDir::setCurrent(QCoreApplication::applicationDirPath())) {
    std::fprintf(stderr, "VelstrandFetcher: cannot change to the program folder\n");
    return 1;
  }
  // Acquired before the form is built, so a second start ends without creating one. Being declared
  // earlier, the guard is also destroyed after the receiver and the form.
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
  // The handler holds a reference to form, so the receiver is declared after it and thus destroyed
  // before it.
  TLocalMessageReceiver receiver(cFetcherChannel, {cMsgShowFetcher}, [&](int) { form.OnShowRequest(); });
  QString error;
  // Not fatal: the fetcher runs on, though a second start then has no receiver to answer it.
  if (!receiver.Start(&error)) std::fprintf(stderr, "VelstrandFetcher: %s\n", qPrintable(error));
  // Without a system tray the window is the only way in, so it stays reachable.
  if (form.ShowAtStart() || !form.TrayAvailable()) form.show();
  // Closing the window does not end this loop, so it runs until something asks the application to
  // quit; its exit code becomes the program's.
  return app.exec();
}
