#pragma once
// The station's main routine, in its order: single-instance check, data folder, archive
// database, language, main window, palette / view mode / language, weekly update check, first
// run, splash, message loop, then an orderly end.

#include <QString>

#include <functional>

class QApplication;

namespace vl {

struct TStationHooks {
  // Shows a message before a language is loaded (the second start, a failed start); by default
  // the localized message dialog with the built-in texts.
  std::function<void(const QString& aText)> rWarning;
  std::function<void(const QString& aText)> rError;
  // Shows the splash; by default the About window in start-up mode for 1,500 ms.
  std::function<void()> rSplash;
  // Runs the message loop; by default QApplication::exec.
  std::function<int()> rRun;
};

// The text shown by a second start.
inline constexpr char cAlreadyStartedText[] = "Program has already started";

// Runs the station in the application; the exit code. A second start answers 0 after the warning;
// a data folder, database or runtime folder that cannot be had gives a message naming the path
// and the reason and exit code 1.
int RunStation(QApplication& aApp, const TStationHooks& aHooks = {});

}  // namespace vl
