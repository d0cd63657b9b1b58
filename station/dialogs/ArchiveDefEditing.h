#pragma once
// The archive manager's editing steps over an archive list: New, Edit and Delete with the folder
// picker, the confirmation and the list saved after each change. The archive manager window and
// the import start page both edit through it, so both keep the same rules:
// - a fetcher folder cannot be edited (it belongs to the fetcher's settings, and an edited one
//   would be saved as an archive of the station and come back beside the fetcher's own entry at
//   the next reload); Delete takes one out of the list until the list is next loaded (the
//   fetcher announces changed accounts, or the station starts again), and the fetcher's settings
//   are not touched;
// - a folder is listed once: a New or Edit that names a folder already in the list (trailing "/"
//   ignored) is refused with a message, and nothing changes;
// - a picked folder is created with its missing parents; when that fails, a message names it and
//   nothing changes;
// - Delete asks first (texts 20, 17, 23, 22) and leaves the folder and its files alone.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "foundation/widgets/MessageDlg.h"

class QWidget;

namespace vl {

class ThvArchiveDefList;

class TArchiveDefEditor {
 public:
  // Picks a folder: the picked folder, or an empty text when the user cancels.
  using TFolderPicker = std::function<QString(QWidget* aParent, const QString& aCaption, const QString& aStart)>;
  // Shows a message and returns the modal result (the signature of MessageDlgTitle).
  using TMessageProc = std::function<int(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                                         const QStringList& aButtonCaptions, TMsgDlgButtons aButtons)>;

  // Works on aList; the system's folder dialog and MessageDlgTitle unless replaced.
  explicit TArchiveDefEditor(ThvArchiveDefList& aList);

  void SetFolderPicker(TFolderPicker aPicker) { fPickFolder = std::move(aPicker); }
  void SetMessageProc(TMessageProc aProc) { fMessage = std::move(aProc); }

  // The two refusals ("%s" stands for the folder); the built-in (Russian) texts until set.
  QString fDuplicateText;
  QString fCreateFailedText;

  // Whether the item at aIndex may be edited here (it exists and is not a fetcher's).
  bool CanEdit(int aIndex) const;
  // Whether the item at aIndex may be deleted here (it exists).
  bool CanDelete(int aIndex) const;

  // Each step returns the row to focus afterwards, or nothing when the user cancelled or the step
  // was refused (the list is then unchanged). aOwner parents the picker and the messages.
  std::optional<int> NewArchive(QWidget* aOwner);
  std::optional<int> EditArchive(QWidget* aOwner, int aIndex);
  std::optional<int> DeleteArchive(QWidget* aOwner, int aIndex);

 private:
  // The picked folder ending with "/", checked and created; empty when cancelled or refused.
  // aOwnIndex: the row being edited, which may keep its folder (-1 for a new row).
  QString PickFolder(QWidget* aOwner, const QString& aStart, int aOwnIndex);
  void Save();

  ThvArchiveDefList& fList;
  TFolderPicker fPickFolder;
  TMessageProc fMessage;
};

}  // namespace vl
