/*
 * Keeps the reader's titled archive folders as an ordered list that owns its entries, and moves
 * that list to and from the current user's registry. Loading turns each subkey into an entry;
 * saving deletes the key and writes the entries again as numbered subkeys. The selection is a bare
 * index that is checked when it is used and isn't stored.
 */
#include "recordings/link/ReaderArchiveDefs.h"

#include <algorithm>
#include <cstdio>

#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"

namespace vl::link {
namespace {

constexpr char16_t cTitle[] = u"Title";
constexpr char16_t cPath[] = u"Path";

std::u16string SubKey(std::int32_t aNumber) {
  char name[16];
  // Entry number 1 gives "\AD00001". Longer numbers widen the name, and even ten digits fit the 16
  // characters with the ending zero.
  std::snprintf(name, sizeof name, "\\AD%.5d", aNumber);
  return std::u16string(cReaderArchDefsKey) + Utf8ToUtf16(name);
}

}  // namespace

ThvArchiveDefObject& ThvArchiveDefList::Items(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) throw EReaderListError(aIndex);
  return *fList[static_cast<std::size_t>(aIndex)];
}

ThvArchiveDefObject* ThvArchiveDefList::Selected() const {
  // SetSelectedIndex takes any value and Clear leaves the index alone, so the range is checked
  // here.
  if (fSelectedIndex < 0 || fSelectedIndex >= Count()) return nullptr;
  return fList[static_cast<std::size_t>(fSelectedIndex)].get();
}

std::vector<std::string> ThvArchiveDefList::Titles() const {
  std::vector<std::string> titles;
  for (const auto& item : fList) titles.push_back(item->Title());
  return titles;
}

ThvArchiveDefObject& ThvArchiveDefList::Add(std::unique_ptr<ThvArchiveDefObject> aItem) {
  fList.push_back(std::move(aItem));
  return *fList.back();
}

ThvArchiveDefObject& ThvArchiveDefList::AddItem(const std::string& aTitle, const std::string& aPath) {
  return Add(std::make_unique<ThvArchiveDefObject>(aTitle, aPath));
}

ThvArchiveDefObject& ThvArchiveDefList::InsertItem(std::int32_t aIndex, const std::string& aTitle,
                                                    const std::string& aPath) {
  // An index equal to Count() is allowed and appends.
  if (aIndex < 0 || aIndex > Count()) throw EReaderListError(aIndex);
  auto it = fList.insert(fList.begin() + aIndex, std::make_unique<ThvArchiveDefObject>(aTitle, aPath));
  return **it;
}

void ThvArchiveDefList::Clear() { fList.clear(); }

std::int32_t ThvArchiveDefList::IndexOf(const ThvArchiveDefObject* aItem) const {
  for (std::size_t i = 0; i < fList.size(); ++i)
    if (fList[i].get() == aItem) return static_cast<std::int32_t>(i);
  return -1;
}

void ThvArchiveDefList::Delete(std::int32_t aIndex) {
  if (aIndex < 0 || aIndex >= Count()) throw EReaderListError(aIndex);
  fList.erase(fList.begin() + aIndex);
  // With five entries and selection 3, deleting entry 1 gives min(2, 3) = 2, which is the same
  // entry as before.
  if (fSelectedIndex > aIndex) fSelectedIndex = std::min(fSelectedIndex - 1, Count() - 1);
}

void ThvArchiveDefList::LoadFromRegistry() {
  Clear();
  std::vector<std::u16string> names;
  if (!ReadKeySection(HKEY_CURRENT_USER, cReaderArchDefsKey, names)) return;
  for (const auto& name : names) {
    const std::u16string key = std::u16string(cReaderArchDefsKey) + u"\\" + name;
    AddItem(Utf16ToUtf8(GetStrParamFromRegistry(HKEY_CURRENT_USER, key, cTitle, u"Title")),
            Utf16ToUtf8(GetStrParamFromRegistry(HKEY_CURRENT_USER, key, cPath, u"")));
  }
}

void ThvArchiveDefList::SaveToRegistry() const {
  TRegBatch batch(HKEY_CURRENT_USER);
  // Without this, going from five entries to three would leave AD00004 and AD00005 behind to be
  // loaded again.
  batch.DeleteKey(cReaderArchDefsKey);
  for (std::int32_t i = 0; i < Count(); ++i) {
    const std::u16string key = SubKey(i + 1);
    batch.SetStr(key, cTitle, Utf8ToUtf16(Items(i).Title()));
    batch.SetStr(key, cPath, Utf8ToUtf16(Items(i).Path()));
  }
  batch.Commit();
}

ThvArchiveDefList& ReaderArchiveDefList() {
  static ThvArchiveDefList list;
  // A local static is initialised once, so later calls skip the registry.
  static const bool loaded = (list.LoadFromRegistry(), true);
  (void)loaded;
  return list;
}

}  // namespace vl::link
