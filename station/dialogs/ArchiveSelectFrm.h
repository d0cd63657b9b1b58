#pragma once
// The archive manager: the station's archives in a list ("No", "Directory"), with Choose (the
// default item; also a double click or Enter on a row), New, Edit and Delete on a tool bar and a
// context menu, and Close on Escape. Every change is saved to the registry at once.
//
// New, Edit and Delete go through TArchiveDefEditor (ArchiveDefEditing.h), which holds their
// rules; Edit is disabled on the rows of the fetcher's folders. F1 opens the help
// page of the window (context 8300).
//
// Object names (section "ArchiveSelectForm" of the station's language resources): ListView
// (columns Item0 "No", Item1 "Directory"), ToolBar, PopupMenu, ChooseAction, NewAction,
// EditAction, DeleteAction, CloseAction; the window's properties DuplicateText and
// CreateFailedText hold the two refusal messages ("%s" stands for the folder). The design texts
// are Russian, like the built-in texts.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "foundation/widgets/MessageDlg.h"
#include "station/dialogs/ArchiveDefEditing.h"

class QAction;
class QMenu;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace vl {

class ThvArchiveDefList;
class ThvArchiveDefObject;

class TArchiveSelectForm : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString DuplicateText READ DuplicateText WRITE SetDuplicateText)
  Q_PROPERTY(QString CreateFailedText READ CreateFailedText WRITE SetCreateFailedText)

 public:
  using TFolderPicker = TArchiveDefEditor::TFolderPicker;
  using TMessageProc = TArchiveDefEditor::TMessageProc;
  static constexpr int cHelpContext = 8300;

  // Works on aList (GlobalArchiveDefList() in the station); the row of its selected archive is
  // selected, none when all archives are in use.
  explicit TArchiveSelectForm(ThvArchiveDefList& aList, QWidget* aOwner = nullptr);

  // The system's folder dialog and MessageDlgTitle unless replaced (tests).
  void SetFolderPicker(TFolderPicker aPicker) { fEditor.SetFolderPicker(std::move(aPicker)); }
  void SetMessageProc(TMessageProc aProc) { fEditor.SetMessageProc(std::move(aProc)); }

  // The row the actions work on; -1 when none.
  int FocusIndex() const { return fFocusIndex; }

  QString DuplicateText() const { return fEditor.fDuplicateText; }
  void SetDuplicateText(const QString& aText) { fEditor.fDuplicateText = aText; }
  QString CreateFailedText() const { return fEditor.fCreateFailedText; }
  void SetCreateFailedText(const QString& aText) { fEditor.fCreateFailedText = aText; }

  // The actions' handlers.
  void ChooseActionExecute();
  void NewActionExecute();
  void EditActionExecute();
  void DeleteActionExecute();

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  void FillList();
  void UpdateActions();
  void SelectionChanged();
  // Refills the view focused on the row a step answered (nothing: the list is unchanged).
  void AfterEdit(std::optional<int> aFocus);

  ThvArchiveDefList& fList;
  TArchiveDefEditor fEditor;
  int fFocusIndex = -1;

  QTreeWidget* ListView = nullptr;
  QToolBar* ToolBar = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* ChooseAction = nullptr;
  QAction* NewAction = nullptr;
  QAction* EditAction = nullptr;
  QAction* DeleteAction = nullptr;
  QAction* CloseAction = nullptr;
};

}  // namespace vl
