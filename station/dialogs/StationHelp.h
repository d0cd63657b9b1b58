#pragma once
// The station's help: HTML pages, one per help context ("<context>.html"), in one folder per
// language under the program folder's "language/", the folder named by text 100 of the language
// ("velstrand_help_en" ...). The help folder in force is process-wide: the main window sets it
// when a language is applied, and every window opens the page of its own context on F1 through
// the desktop's link opening.
//
// Contexts: 8100 the main window, 8200 the import start page, 8300 the archive manager, 8400 the
// progress dialog.

#include <QString>
#include <QUrl>

class QAction;
class QWidget;

namespace vl {

// The folder taken when the language's own is missing.
inline constexpr const char* cFallbackHelpName = "velstrand_help_ru";

// The help folder for a language: aProgramFolder (ending with '/') + "language/" + aHelpName when
// that folder exists; else the fallback folder when it exists; else aCurrent (unchanged).
QString ResolveHelpFile(const QString& aProgramFolder, const QString& aHelpName, const QString& aCurrent);

// The help folder in force (empty: none found yet).
const QString& HelpFile();
void SetHelpFile(const QString& aFolder);

// The page of a context in the help folder in force; an empty URL without a help folder.
QUrl HelpPageUrl(int aContext);
// Opens the page of a context; false (and a debug line) when there is no help folder or the
// desktop could not open it.
bool ShowHelp(int aContext);

// Gives aWindow an F1 key, for the window and its children, that opens the page of aContext.
QAction* InstallHelpKey(QWidget* aWindow, int aContext);

}  // namespace vl
