#pragma once
// One QApplication for a widget test executable (GoogleTest's own main() runs the tests), on the
// offscreen platform unless the environment names another.

#include <QApplication>

namespace vltest {

inline QApplication& EnsureQApplication() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "vl_widget_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives until the process ends
  return *app;
}

}  // namespace vltest
