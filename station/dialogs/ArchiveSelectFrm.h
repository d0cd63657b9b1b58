#pragma once
// The archive manager: the station's archives in a list ("No", "Directory"), with Choose (the
// default item; also a double click or Enter on a row), New, Edit and Delete on a tool bar and a
// context menu, and Close on Escape. Every change is saved to the registry at once.
//
// Rules the window keeps:
// - Rows of the fetcher's folders cannot be edited here (Edit is disabled on them and refuses
//   them): they belong to the fetcher's settings, and an edited one would be saved as an archive
//   of the station and come back beside the fetcher's own entry at the next reload. Delete takes
//   one out of the list until the list is next loaded (the fetcher announces changed accounts, or
//   the station starts again); the fetcher's settings are not touched.
// - A folder is listed once: a New or Edit that names a folder already in the list (trailing "/"
//   ignored) is refused with a message, and nothing changes.
// - A picked folder is created with its missing parents; when that fails, a message names it and
//   nothing changes.
// - Delete asks first (texts 20, 17, 23, 22) and leaves the folder and its files alone.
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
  // Picks a folder: the picked folder, or an empty text when the user cancels.
  using TFolderPicker = std::function<QString(QWidget* aParent, const QString& aCaption, const QString& aStart)>;
  // Shows a message and returns the modal result (the signature of MessageDlgTitle).
  using TMessageProc = std::function<int(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                                         const QStringList& aButtonCaptions, TMsgDlgButtons aButtons)>;

  // Works on aList (GlobalArchiveDefList() in the station); the row of its selected archive is
  // selected, none when all archives are in use.
  explicit TArchiveSelectForm(ThvArchiveDefList& aList, QWidget* aOwner = nullptr);

  // The system's folder dialog and MessageDlgTitle unless replaced (tests).
  void SetFolderPicker(TFolderPicker aPicker) { fPickFolder = std::move(aPicker); }
  void SetMessageProc(TMessageProc aProc) { fMessage = std::move(aProc); }

  // The row the actions work on; -1 when none.
  int FocusIndex() const { return fFocusIndex; }

  QString DuplicateText() const { return fDuplicateText; }
  void SetDuplicateText(const QString& aText) { fDuplicateText = aText; }
  QString CreateFailedText() const { return fCreateFailedText; }
  void SetCreateFailedText(const QString& aText) { fCreateFailedText = aText; }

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
  // The focused item; nullptr when none.
  ThvArchiveDefObject* Focused() const;
  // The focused item when it may be edited here (not a fetcher folder); nullptr otherwise.
  ThvArchiveDefObject* EditableFocused() const;
  // The picked folder ending with "/", checked and created; empty when cancelled or refused.
  // aOwnIndex: the row being edited, which may keep its folder (-1 for a new row).
  QString PickFolder(const QString& aStart, int aOwnIndex);
  void Save();

  ThvArchiveDefList& fList;
  int fFocusIndex = -1;
  TFolderPicker fPickFolder;
  TMessageProc fMessage;
  QString fDuplicateText;
  QString fCreateFailedText;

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
