// The station program.

#include <QApplication>

#include "station/StationMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velstrand"));
  QApplication::setQuitOnLastWindowClosed(true);
  return vl::RunStation(app);
}
