/*
 * Keeps an ordered list of titled folders in memory, fills it from the registry and writes part of
 * it back. Loading puts the station's own entries first and the fetcher's folders after them;
 * saving skips the latter. The list owns its items, while the selection is a bare index, so Delete
 * and LoadFromRegistry each put that index right after changing the items. Lookups go by object
 * address, by exact path, or by folder with trailing slashes ignored.
 */
#include "station/archive/ArchiveDefList.h"

#include <stdexcept>
#include <string>

#include "fetcher/accounts/FetcherSettings.h"
#include "fetcher/accounts/RegLists.h"
#include "foundation/RegFunc.h"

namespace vl {
namespace {

constexpr std::u16string_view cTitle = u"Title";
constexpr std::u16string_view cPath = u"Path";

// Reports the last valid index as the end: index 3 in a list of three reads "(3), start 0, end 2",
// and an empty list shows end -1.
[[noreturn]] void IndexError(int aIndex, int aCount) {
  throw std::out_of_range("List index out of bounds (" + std::to_string(aIndex) + "), start 0, end " +
                          std::to_string(aCount - 1));
}

QString Q(const std::u16string& aText) { return QString::fromStdU16String(aText); }

}  // namespace

// Strips one slash at a time, so "/data//" and "/data" both give "/data"; the size test is what
// keeps a lone "/".
QString ArchiveFolderKey(const QString& aPath) {
  QString key = aPath;
  while (key.size() > 1 && key.endsWith(u'/')) key.chop(1);
  return key;
}

ThvArchiveDefObject* ThvArchiveDefList::GetItem(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) IndexError(aIndex, Count());
  return fList[static_cast<std::size_t>(aIndex)].get();
}

ThvArchiveDefObject* ThvArchiveDefList::Selected() const {
  if (fSelectedIndex < 0 || fSelectedIndex >= Count()) return nullptr;
  return fList[static_cast<std::size_t>(fSelectedIndex)].get();
}

void ThvArchiveDefList::SetSelected(const ThvArchiveDefObject* aItem) { fSelectedIndex = IndexOf(aItem); }

QStringList ThvArchiveDefList::Titles() const {
  QStringList titles;
  for (const auto& item : fList) titles << item->Title();
  return titles;
}

void ThvArchiveDefList::Add(std::unique_ptr<ThvArchiveDefObject> aItem) { fList.push_back(std::move(aItem)); }

ThvArchiveDefObject* ThvArchiveDefList::AddItem(const QString& aTitle, const QString& aPath) {
  return InsertItem(Count(), aTitle, aPath);
}

ThvArchiveDefObject* ThvArchiveDefList::InsertItem(int aIndex, const QString& aTitle, const QString& aPath) {
  if (aIndex < 0 || aIndex > Count()) IndexError(aIndex, Count());
  // The returned pointer is to the heap object, not the vector's slot, so it survives later
  // inserts and ends only with the item itself.
  auto it = fList.insert(fList.begin() + aIndex, std::make_unique<ThvArchiveDefObject>(aTitle, aPath));
  return it->get();
}

int ThvArchiveDefList::ChangeDefaultItem(const QString& aNewPath, const QString& aPreviousPath) {
  if (IndexOf(aPreviousPath) < 0) InsertItem(0, QStringLiteral("Default"), aNewPath);
  return 0;
}

void ThvArchiveDefList::Clear() { fList.clear(); }

int ThvArchiveDefList::IndexOf(const ThvArchiveDefObject* aItem) const {
  if (!aItem) return -1;
  for (int i = 0; i < Count(); ++i)
    if (fList[static_cast<std::size_t>(i)].get() == aItem) return i;
  return -1;
}

int ThvArchiveDefList::IndexOf(const QString& aPath) const {
  for (int i = 0; i < Count(); ++i)
    if (fList[static_cast<std::size_t>(i)]->Path() == aPath) return i;
  return -1;
}

int ThvArchiveDefList::IndexOfFolder(const QString& aPath) const {
  const QString key = ArchiveFolderKey(aPath);
  for (int i = 0; i < Count(); ++i)
    if (ArchiveFolderKey(fList[static_cast<std::size_t>(i)]->Path()) == key) return i;
  return -1;
}

std::unique_ptr<ThvArchiveDefObject> ThvArchiveDefList::Delete(int aIndex) {
  if (aIndex < 0 || aIndex >= Count()) IndexError(aIndex, Count());
  // Moved out before the erase, which would otherwise destroy the object the caller is to receive.
  std::unique_ptr<ThvArchiveDefObject> item = std::move(fList[static_cast<std::size_t>(aIndex)]);
  fList.erase(fList.begin() + aIndex);
  // With index 2 of four items selected, deleting 0 gives 1, still the same item. With the last
  // item 3 selected, deleting it gives 2; deleting the only item gives -1.
  if (aIndex < fSelectedIndex) --fSelectedIndex;
  if (fSelectedIndex >= Count()) fSelectedIndex = Count() - 1;
  return item;
}

void ThvArchiveDefList::LoadFromRegistry() {
  const ThvArchiveDefObject* selected = Selected();
  // The folder text is copied now because Clear destroys the item that selected points to.
  const QString selectedFolder = selected ? ArchiveFolderKey(selected->Path()) : QString();
  // Kept apart from the folder text, since a selected item with an empty path gives an empty text
  // too.
  const bool hadSelection = selected != nullptr;
  Clear();

  const TRegSnapshot registry(HKEY_CURRENT_USER);
  std::vector<std::u16string> names;
  registry.SubKeyNames(cArchDefsKey, names);
  for (const std::u16string& name : names) {
    const std::u16string key = std::u16string(cArchDefsKey) + u"\\" + name;
    AddItem(Q(registry.Str(key, cTitle, cDefaultArchiveTitle)), Q(registry.Str(key, cPath, u"")));
  }
  for (const std::u16string& folder : FetcherAccountFolders(registry))
    AddItem(QString::fromUtf16(cFetcherTitle), Q(folder));

  fSelectedIndex = -1;
  if (hadSelection)
    for (int i = 0; i < Count() && fSelectedIndex < 0; ++i)
      if (ArchiveFolderKey(fList[static_cast<std::size_t>(i)]->Path()) == selectedFolder) fSelectedIndex = i;
}

void ThvArchiveDefList::SaveToRegistry() const {
  TRegBatch batch(HKEY_CURRENT_USER);
  // Dropping the whole key first keeps subkeys of removed items from surviving beside the new
  // ones.
  batch.DeleteKey(cArchDefsKey);
  for (int i = 0; i < Count(); ++i) {
    const ThvArchiveDefObject& item = *fList[static_cast<std::size_t>(i)];
    // The index still advances, so a list of own, fetcher, own is saved under the numbers 1 and 3.
    if (item.IsFetcherFolder()) continue;
    const std::u16string key = NumberedSubKey(cArchDefsKey, i + 1);
    batch.SetStr(key, cTitle, item.Title().toStdU16String());
    batch.SetStr(key, cPath, item.Path().toStdU16String());
  }
  batch.Commit();
}

ThvArchiveDefList& GlobalArchiveDefList() {
  static ThvArchiveDefList list;
  // This static initialiser runs once and concurrent first callers wait for it, so none of them
  // gets the list before it is loaded.
  static const bool loaded = (list.LoadFromRegistry(), true);
  (void)loaded;
  return list;
}

}  // namespace vl
