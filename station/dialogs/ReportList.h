#pragma once
// Pieces the station's list windows share: a named action with a standard icon, and the set-up
// of a read-only report list (one whole row selected at a time, a context menu on request).

#include <QString>
#include <QStyle>

class QAction;
class QTreeView;
class QWidget;

namespace vl {

QAction* MakeNamedAction(QWidget* aOwner, const char* aName, const QString& aCaption, QStyle::StandardPixmap aIcon);

// Read-only rows without a tree decoration, single whole-row selection, custom context menu.
void SetUpReportList(QTreeView* aView);

}  // namespace vl
