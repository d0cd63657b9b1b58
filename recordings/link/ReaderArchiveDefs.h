#pragma once
// The reader controls' own list of titled archive folders. It has the shape of the station's
// archive list but lives under a key of its own and is never shared with the station:
//   SOFTWARE\Brantel\Halvion\K318\Reader\VLArchDefs\AD00001 ...  values Title and Path (REG_SZ)
// Saving replaces the whole key in one batch, so entry i is always the subkey numbered i + 1.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordings/Errors.h"

namespace vl::link {

// An index outside one of the reader's lists: "List index out of bounds (N)".
class EReaderListError : public ERecordingError {
 public:
  explicit EReaderListError(std::int64_t aIndex)
      : ERecordingError("List index out of bounds (" + std::to_string(aIndex) + ")") {}
};

inline constexpr char16_t cReaderArchDefsKey[] = u"SOFTWARE\\Brantel\\Halvion\\K318\\Reader\\VLArchDefs";

class ThvArchiveDefObject {
 public:
  ThvArchiveDefObject(std::string aTitle, std::string aPath) : fTitle(std::move(aTitle)), fPath(std::move(aPath)) {}

  const std::string& Title() const { return fTitle; }
  const std::string& Path() const { return fPath; }
  void SetTitle(std::string aValue) { fTitle = std::move(aValue); }
  void SetPath(std::string aValue) { fPath = std::move(aValue); }

 private:
  std::string fTitle;
  std::string fPath;  // UTF-8
};

class ThvArchiveDefList {
 public:
  ThvArchiveDefList() = default;
  ThvArchiveDefList(const ThvArchiveDefList&) = delete;
  ThvArchiveDefList& operator=(const ThvArchiveDefList&) = delete;

  std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
  // Raises EReaderListError outside the list.
  ThvArchiveDefObject& Items(std::int32_t aIndex) const;
  std::int32_t SelectedIndex() const { return fSelectedIndex; }
  void SetSelectedIndex(std::int32_t aIndex) { fSelectedIndex = aIndex; }
  // Null when nothing (or nothing inside the list) is selected.
  ThvArchiveDefObject* Selected() const;
  std::vector<std::string> Titles() const;

  ThvArchiveDefObject& Add(std::unique_ptr<ThvArchiveDefObject> aItem);
  ThvArchiveDefObject& AddItem(const std::string& aTitle, const std::string& aPath);
  // Raises EReaderListError unless 0 <= aIndex <= Count().
  ThvArchiveDefObject& InsertItem(std::int32_t aIndex, const std::string& aTitle, const std::string& aPath);
  void Clear();
  std::int32_t IndexOf(const ThvArchiveDefObject* aItem) const;
  // Removes entry aIndex (EReaderListError outside the list); a selection above it moves down by
  // one and stays inside the list.
  void Delete(std::int32_t aIndex);

  // Replaces the entries with the stored ones, in subkey order: Path (default empty) and Title
  // (default "Title"). An unreadable key gives an empty list.
  void LoadFromRegistry();
  // Replaces the stored list with this one in one batch; raises ERegistryError when the store
  // refuses the write (the stored list is then unchanged).
  void SaveToRegistry() const;

 private:
  std::vector<std::unique_ptr<ThvArchiveDefObject>> fList;
  std::int32_t fSelectedIndex = -1;
};

// The process-wide list every reader control points to, loaded on first use.
ThvArchiveDefList& ReaderArchiveDefList();

}  // namespace vl::link
