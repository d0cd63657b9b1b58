// The station program.

#include <QApplication>

#include <cstdio>

#include "foundation/ProgramArgs.h"
#include "station/StationMain.h"

namespace {

const vl::TProgramCommandLine cCommandLine{
    "Velstrand",
    "usage: Velstrand [/updated]\n"
    "       Velstrand --help | --version\n"
    "\n"
    "The station of the ambulatory ECG service: the archive of studies from the archive folders,\n"
    "the recorder and the mail fetcher, the signal viewer, strip reports, conclusions. One station\n"
    "runs per user; a second start says so and ends.\n"
    "\n"
    "  /updated    tell the user that the update was installed\n"
    "  --help      this text\n"
    "  --version   the program's version\n"
    "Qt's own options (-platform, -style, ...) are taken as well.\n"
    "\n"
    "Data: $XDG_DATA_HOME/Velstrand (the archive database VlArchive.sqlite, config.ini).\n"
    "Settings: $XDG_CONFIG_HOME/Velstrand/registry (vltool reg --help).\n",
    {"/updated"}};

}  // namespace

// Checks the arguments in two steps, one on each side of the QApplication construction; either
// step can end the program with its own exit code before the station starts.
int main(int argc, char** argv) {
  std::string text;
  // Done before QApplication exists, so that the help and version texts need no display.
  if (const auto code = vl::AnswerInfoOptions(cCommandLine, {argv + 1, argv + argc}, text)) {
    std::fputs(text.c_str(), stdout);
    return *code;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velstrand"));
  QApplication::setQuitOnLastWindowClosed(true);
  std::vector<std::string> rest;
  // QApplication has taken its own options, such as -platform, out of the arguments by now.
  // Checking the raw argv instead would present those to RefuseUnknownOptions too. mid(1) leaves
  // out the program name.
  for (const QString& a : QCoreApplication::arguments().mid(1)) rest.push_back(a.toStdString());
  if (const auto code = vl::RefuseUnknownOptions(cCommandLine, rest, text)) {
    std::fputs(text.c_str(), stderr);
    return *code;
  }
  return vl::RunStation(app);
}
