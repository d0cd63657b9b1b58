/*
 * Gives list windows actions that belong to the window, which deletes them with itself, and sets
 * up a tree view to look and behave like a flat list.
 */
#include "station/dialogs/ReportList.h"

#include <QAction>
#include <QTreeView>
#include <QWidget>

namespace vl {

QAction* MakeNamedAction(QWidget* aOwner, const char* aName, const QString& aCaption, QStyle::StandardPixmap aIcon) {
  auto* a = new QAction(aOwner->style()->standardIcon(aIcon), aCaption, aOwner);
  a->setObjectName(aName);
  return a;
}

void SetUpReportList(QTreeView* aView) {
  aView->setRootIsDecorated(false);
  aView->setUniformRowHeights(true);
  aView->setSelectionMode(QAbstractItemView::SingleSelection);
  aView->setSelectionBehavior(QAbstractItemView::SelectRows);
  aView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view now only emits customContextMenuRequested; the window has to connect it and show a
  // menu.
  aView->setContextMenuPolicy(Qt::CustomContextMenu);
}

}  // namespace vl
