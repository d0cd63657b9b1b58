/*
 * Shows the archives as rows of a view and keeps one number, the focused row, on which the actions
 * work. A selection change updates that number and then the enabled state of the actions. New,
 * Edit and Delete go to the editor, and a returned row leads to a complete refill of the view.
 * Choose marks the archive as selected in the shared list and accepts the dialog; Close rejects it
 * but does not take back edits already made.
 */
#include "station/dialogs/ArchiveSelectFrm.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/ReportList.h"
#include "station/dialogs/StationHelp.h"

namespace vl {
namespace {

// Holds the list index of a row, stored in column 0 by FillList and read back by SelectionChanged.
constexpr int cItemIndexRole = Qt::UserRole;

}  // namespace

// fList and fEditor refer to the same list, which is not owned here and must outlive the form.
TArchiveSelectForm::TArchiveSelectForm(ThvArchiveDefList& aList, QWidget* aOwner)
    : QDialog(aOwner), fList(aList), fEditor(aList) {
  setObjectName("ArchiveSelectForm");
  setWindowTitle(QString::fromUtf8("Архивы"));
  setModal(true);
  resize(560, 320);

  ChooseAction = MakeNamedAction(this, "ChooseAction", QString::fromUtf8("Выбрать"), QStyle::SP_DialogApplyButton);
  NewAction = MakeNamedAction(this, "NewAction", QString::fromUtf8("Новый"), QStyle::SP_FileDialogNewFolder);
  EditAction = MakeNamedAction(this, "EditAction", QString::fromUtf8("Изменить"), QStyle::SP_FileDialogDetailedView);
  DeleteAction = MakeNamedAction(this, "DeleteAction", QString::fromUtf8("Удалить"), QStyle::SP_TrashIcon);
  CloseAction = MakeNamedAction(this, "CloseAction", QString::fromUtf8("Закрыть"), QStyle::SP_DialogCloseButton);
  CloseAction->setShortcut(QKeySequence(Qt::Key_Escape));
  // Ties the Escape shortcut to the form itself, besides the tool bar that shows the action.
  addAction(CloseAction);
  InstallHelpKey(this, cHelpContext);
  connect(ChooseAction, &QAction::triggered, this, [this] { ChooseActionExecute(); });
  connect(NewAction, &QAction::triggered, this, [this] { NewActionExecute(); });
  connect(EditAction, &QAction::triggered, this, [this] { EditActionExecute(); });
  connect(DeleteAction, &QAction::triggered, this, [this] { DeleteActionExecute(); });
  connect(CloseAction, &QAction::triggered, this, &QDialog::reject);

  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar->addActions({ChooseAction, NewAction, EditAction, DeleteAction});
  ToolBar->addSeparator();
  ToolBar->addAction(CloseAction);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addActions({ChooseAction, NewAction, EditAction, DeleteAction});
  PopupMenu->setDefaultAction(ChooseAction);

  ListView = new QTreeWidget(this);
  ListView->setObjectName("ListView");
  ListView->setColumnCount(2);
  ListView->setHeaderLabels({QString::fromUtf8("№"), QString::fromUtf8("Каталог")});
  SetUpReportList(ListView);
  ListView->header()->setStretchLastSection(true);
  ListView->setColumnWidth(0, 60);
  connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this] { ChooseActionExecute(); });
  connect(ListView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPos) { PopupMenu->popup(ListView->viewport()->mapToGlobal(aPos)); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(ListView);

  // FillList would pull an index past the end back to the last row. Here such an index means no
  // selection, so it becomes -1 first: index 5 in a list of 3 selects nothing, not row 2.
  fFocusIndex = fList.SelectedIndex() < fList.Count() ? fList.SelectedIndex() : -1;
  FillList();
}

void TArchiveSelectForm::FillList() {
  // clear() and setCurrentItem() would otherwise emit itemSelectionChanged, and SelectionChanged
  // would overwrite fFocusIndex, with -1 after clear(), before the row is selected again.
  const QSignalBlocker block(ListView);
  ListView->clear();
  for (int i = 0; i < fList.Count(); ++i) {
    const ThvArchiveDefObject* item = fList.GetItem(i);
    // Numbers start at 1 and have at least three digits: index 0 shows "001", index 999 shows
    // "1000".
    auto* row = new QTreeWidgetItem(ListView, {QString::asprintf("%.3d", i + 1), item->Path()});
    row->setData(0, cItemIndexRole, i);
    // Italics in both columns mark the rows on which Edit is disabled.
    if (item->IsFetcherFolder()) {
      QFont f = row->font(1);
      f.setItalic(true);
      row->setFont(0, f);
      row->setFont(1, f);
    }
  }
  // With an empty list, a focus of 0 becomes -1 here and the selection step below is skipped.
  if (fFocusIndex >= fList.Count()) fFocusIndex = fList.Count() - 1;
  if (fFocusIndex >= 0) {
    QTreeWidgetItem* row = ListView->topLevelItem(fFocusIndex);
    ListView->setCurrentItem(row);
    row->setSelected(true);
    ListView->scrollToItem(row);
  }
  // Needed as a direct call, because the blocked signals do not reach SelectionChanged.
  UpdateActions();
}

void TArchiveSelectForm::SelectionChanged() {
  const QList<QTreeWidgetItem*> rows = ListView->selectedItems();
  fFocusIndex = rows.isEmpty() ? -1 : rows.first()->data(0, cItemIndexRole).toInt();
  UpdateActions();
}

void TArchiveSelectForm::UpdateActions() {
  const bool selected = fFocusIndex >= 0 && fFocusIndex < fList.Count();
  ChooseAction->setEnabled(selected);
  EditAction->setEnabled(fEditor.CanEdit(fFocusIndex));
  DeleteAction->setEnabled(fEditor.CanDelete(fFocusIndex));
}

void TArchiveSelectForm::ChooseActionExecute() {
  // A double click arrives here without passing through ChooseAction, so the action's enabled
  // state does not protect this path and the range is checked again.
  if (fFocusIndex < 0 || fFocusIndex >= fList.Count()) return;
  // Set before accept(), so the caller finds the choice in the list when the modal loop returns.
  fList.SetSelected(fList.GetItem(fFocusIndex));
  accept();
}

void TArchiveSelectForm::AfterEdit(std::optional<int> aFocus) {
  if (!aFocus) return;
  fFocusIndex = *aFocus;
  FillList();
}

void TArchiveSelectForm::NewActionExecute() { AfterEdit(fEditor.NewArchive(this)); }

// A focus of -1 may be passed on: the editor checks the range itself and answers nullopt, which
// AfterEdit ignores.
void TArchiveSelectForm::EditActionExecute() { AfterEdit(fEditor.EditArchive(this, fFocusIndex)); }

void TArchiveSelectForm::DeleteActionExecute() { AfterEdit(fEditor.DeleteArchive(this, fFocusIndex)); }

void TArchiveSelectForm::keyPressEvent(QKeyEvent* aEvent) {
  // Enter chooses the focused row; with no row in focus it goes on to QDialog like other keys.
  if ((aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) && ChooseAction->isEnabled()) {
    ChooseActionExecute();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

}  // namespace vl
