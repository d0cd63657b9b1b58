#pragma once
// The localization engine's view of a Qt window (see foundation/Locl.h). Components are found by
// objectName: every named descendant of a window counts as owned by it (names beginning with
// "qt_" are Qt's own and skipped), except what sits inside another window placed under it (a
// dialog with this window as parent owns its own components). Property names of the language
// resources map as follows:
//
//   Caption    window, dock: window title; button, label, action: text; group box, menu: title;
//              a page of a tab widget: its tab text
//   Hint       tool tip (an action also gets it as status tip; a tab page as the tab's tool tip)
//   Text       line edit, label, button, action: text; text edit: the plain text
//   Title      group box, menu: title; window: window title
//   TextHint   line edit: placeholder text
//   SimpleText status bar: the message shown
//   any other  a writable QString Qt property of that name, without regard to case
//              (toolTip, statusTip, whatsThis, placeholderText ...)
//
// Object properties:
//   Lines      text edit (QPlainTextEdit, QTextEdit): its lines, overwritten one by one
//   Items      combo box, list widget: item texts, overwritten one by one
//   Columns    tree widget, table widget, any item view with a model: header columns, items
//              Item0, Item1 ... with Caption (and Hint for the header tool tip)
//   Panels     status bar: its label widgets in order, items with Text (and Hint)

#include <QObject>
#include <QWidget>

#include "foundation/Locl.h"

namespace vl {

// The node for a widget, action or other QObject (nullptr for nullptr).
TLoclObjectPtr MakeLoclNode(QObject* aObject);

// Applies aLocl to the window: its section is found by the window's objectName.
void Localize(TLocl& aLocl, QWidget* aWindow);

// Applies GlobalLocl when a language is loaded; false when there is none.
bool LocalizeWithGlobal(QWidget* aWindow);

}  // namespace vl
