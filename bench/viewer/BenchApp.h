#pragma once
// The offscreen application the viewer benchmarks draw in, with the station's built-in texts.

#include <QApplication>

#include "foundation/RegConst.h"

namespace vl::bench {

inline QApplication& OffscreenStationApp() {
  static int argc = 1;
  static char name[] = "bench_viewer";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    InstallBuiltInTexts(TVlProgram::Station);
    return a;
  }();
  return *app;
}

}  // namespace vl::bench
