/*
 * Carries out changes to an archive list for a window: a step checks its row, asks the user
 * through two replaceable callbacks (a folder picker and a message box), alters the list and saves
 * it. New and Edit share one path for picking and checking a folder, where an empty text means the
 * step ends with the list untouched. The answer is the row to focus, or nullopt when nothing was
 * changed.
 */
#include "station/dialogs/ArchiveDefEditing.h"

#include <QDir>
#include <QFileDialog>
#include <algorithm>
#include <exception>

#include "foundation/ConstList.h"
#include "station/archive/ArchiveDefList.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// A message text with "%s" standing for aPath.
QString WithPath(const QString& aText, const QString& aPath) {
  QString t = aText;
  return t.replace(QLatin1String("%s"), aPath);
}

QString DefaultPicker(QWidget* aParent, const QString& aCaption, const QString& aStart) {
  return QFileDialog::getExistingDirectory(aParent, aCaption, aStart, QFileDialog::ShowDirsOnly);
}

}  // namespace

TArchiveDefEditor::TArchiveDefEditor(ThvArchiveDefList& aList)
    : fDuplicateText(QString::fromUtf8("Каталог \"%s\" уже есть в списке архивов")),
      fCreateFailedText(QString::fromUtf8("Не удалось создать каталог \"%s\"")),
      fList(aList),
      fPickFolder(DefaultPicker),
      fMessage(MessageDlgTitle) {}

bool TArchiveDefEditor::CanEdit(int aIndex) const {
  // CanDelete comes first as the range check, so GetItem is not reached with -1 or an index past
  // the end.
  return CanDelete(aIndex) && !fList.GetItem(aIndex)->IsFetcherFolder();
}

bool TArchiveDefEditor::CanDelete(int aIndex) const { return aIndex >= 0 && aIndex < fList.Count(); }

QString TArchiveDefEditor::PickFolder(QWidget* aOwner, const QString& aStart, int aOwnIndex) {
  QString folder = fPickFolder(aOwner, Text(18), aStart);
  if (folder.isEmpty()) return {};
  if (!folder.endsWith(u'/')) folder += u'/';
  const int existing = fList.IndexOfFolder(folder);
  // Editing row 2 and picking its own folder again gives existing == 2 and passes; a hit at row 0
  // is refused. A new row passes -1, so any hit is refused.
  if (existing >= 0 && existing != aOwnIndex) {
    fMessage(QString(), WithPath(fDuplicateText, folder), mtInformation, {}, MsgDlgBtn(mbOK));
    return {};
  }
  // mkpath also succeeds for a folder that exists already. It runs after the duplicate check, so a
  // refused duplicate creates nothing.
  if (!QDir().mkpath(folder)) {
    fMessage(QString(), WithPath(fCreateFailedText, folder), mtError, {}, MsgDlgBtn(mbOK));
    return {};
  }
  return folder;
}

std::optional<int> TArchiveDefEditor::NewArchive(QWidget* aOwner) {
  const QString folder = PickFolder(aOwner, QString(), -1);
  if (folder.isEmpty()) return std::nullopt;
  fList.AddItem(QString(), folder);
  Save();
  return fList.Count() - 1;
}

std::optional<int> TArchiveDefEditor::EditArchive(QWidget* aOwner, int aIndex) {
  if (!CanEdit(aIndex)) return std::nullopt;
  ThvArchiveDefObject* item = fList.GetItem(aIndex);
  const QString folder = PickFolder(aOwner, item->Path(), aIndex);
  if (folder.isEmpty()) return std::nullopt;
  item->SetTitle(QString());
  item->SetPath(folder);
  Save();
  // The row is looked up through the item, so the answer does not depend on it still being at
  // aIndex.
  return fList.IndexOf(item);
}

std::optional<int> TArchiveDefEditor::DeleteArchive(QWidget*, int aIndex) {
  // A fetcher folder goes too, until the list is next loaded; saving never writes it anyway.
  if (!CanDelete(aIndex)) return std::nullopt;
  const int answer = fMessage(Text(20), WithPath(Text(17), fList.GetItem(aIndex)->Path()), mtConfirmation,
                              {Text(23), Text(22)}, mbYes | mbNo);
  if (answer != mrYes) return std::nullopt;
  fList.Delete(aIndex);
  Save();
  // The row that moves into the gap gets the focus: deleting row 1 of 3 gives min(1, 1) = 1,
  // deleting the last of 3 gives min(2, 1) = 1, and deleting a sole row gives -1.
  return std::min(aIndex, fList.Count() - 1);
}

// A failed save is reported here and goes no further: the change stays in the list in memory, and
// the step still returns its focus row.
void TArchiveDefEditor::Save() {
  try {
    fList.SaveToRegistry();
  } catch (const std::exception& e) {
    fMessage(QString(), QString::fromStdString(e.what()), mtError, {}, MsgDlgBtn(mbOK));
  }
}

}  // namespace vl
