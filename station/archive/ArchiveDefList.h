#pragma once
// The station's archives: titled folders that the study list, the folder watches and the scan
// work on, kept in the current user's registry, plus the mail fetcher's account folders.
//
// Stored (written by the station):   SOFTWARE\Brantel\Velstrand\ArchDefs\AD00001 ...
//   values Title and Path (REG_SZ); the subkey number is the item's position + 1, so an item
//   that follows a fetcher folder leaves a gap.
// Read only (written by the fetcher): every subkey of \Software\Brantel\VelstrandFetcher\FetcherDefs,
//   value Path; each becomes an item titled "FetcherTitle" after the station's own, and is never
//   written to the station's key.
//
// Both parts are read from one snapshot of the store and the station's part is saved as one
// batch, so neither program ever sees half a list. The selection (one archive, or none: all
// archives) lives only in memory.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace vl {

inline constexpr const char16_t* cArchDefsKey = u"SOFTWARE\\Brantel\\Velstrand\\ArchDefs";
// The title that marks a folder of the fetcher's accounts.
inline constexpr char16_t cFetcherTitle[] = u"FetcherTitle";
// The title an archive reads with when its stored title is missing or empty.
inline constexpr char16_t cDefaultArchiveTitle[] = u"Title";

class ThvArchiveDefObject {
 public:
  ThvArchiveDefObject(QString aTitle, QString aPath) : fTitle(std::move(aTitle)), fPath(std::move(aPath)) {}

  const QString& Title() const { return fTitle; }
  const QString& Path() const { return fPath; }
  void SetTitle(const QString& aTitle) { fTitle = aTitle; }
  void SetPath(const QString& aPath) { fPath = aPath; }
  // A folder of the fetcher's accounts: it belongs to the fetcher's settings.
  bool IsFetcherFolder() const { return fTitle == QStringView(cFetcherTitle); }

 private:
  QString fTitle;
  QString fPath;
};

// The folder a path names, for telling two entries apart: trailing "/" removed (the root stays "/").
QString ArchiveFolderKey(const QString& aPath);

class ThvArchiveDefList {
 public:
  ThvArchiveDefList() = default;
  ThvArchiveDefList(const ThvArchiveDefList&) = delete;
  ThvArchiveDefList& operator=(const ThvArchiveDefList&) = delete;

  int Count() const { return static_cast<int>(fList.size()); }
  // Raises std::out_of_range outside the list.
  ThvArchiveDefObject* GetItem(int aIndex) const;

  int SelectedIndex() const { return fSelectedIndex; }
  // The selected item; nullptr when none is selected (all archives) or the index lies outside
  // the list.
  ThvArchiveDefObject* Selected() const;
  // Selects the item (-1 for nullptr or an item not in the list).
  void SetSelected(const ThvArchiveDefObject* aItem);

  // Every item's title, in order.
  QStringList Titles() const;

  // Appends an item the list then owns.
  void Add(std::unique_ptr<ThvArchiveDefObject> aItem);
  ThvArchiveDefObject* AddItem(const QString& aTitle, const QString& aPath);
  // Raises std::out_of_range unless 0 <= aIndex <= Count().
  ThvArchiveDefObject* InsertItem(int aIndex, const QString& aTitle, const QString& aPath);
  // When no item has the path aPreviousPath, puts an item "Default" with aNewPath in front.
  // Returns 0.
  int ChangeDefaultItem(const QString& aNewPath, const QString& aPreviousPath);
  // Removes every item; the selected index stays as it is.
  void Clear();
  int IndexOf(const ThvArchiveDefObject* aItem) const;
  // The first item whose path equals aPath exactly (case-sensitive); -1 when none.
  int IndexOf(const QString& aPath) const;
  // The first item holding the same folder as aPath (trailing "/" ignored); -1 when none. Two
  // entries of one folder are not allowed: the dialog and the tool refuse the second.
  int IndexOfFolder(const QString& aPath) const;
  // Takes the item out of the list and hands it to the caller. A selection behind it moves
  // with its item; a selection left beyond the end moves to the new last item. Raises
  // std::out_of_range outside the list.
  std::unique_ptr<ThvArchiveDefObject> Delete(int aIndex);

  // Replaces the items with the stored archives followed by the fetcher's folders. The selected
  // archive is found again by its folder, or the selection becomes none. Never raises.
  void LoadFromRegistry();
  // Replaces the stored archives with the items not titled "FetcherTitle", in one batch.
  // Raises ERegistryError when the store refuses the write (the stored list is then unchanged).
  void SaveToRegistry() const;

 private:
  std::vector<std::unique_ptr<ThvArchiveDefObject>> fList;
  int fSelectedIndex = -1;
};

// The process-wide list, created and loaded from the registry on first use.
ThvArchiveDefList& GlobalArchiveDefList();

}  // namespace vl
