// The station's archive list: the stored archives, the fetcher's folders after them, saving only
// the station's own, the selection across deletes and reloads.

#include <gtest/gtest.h>

#include <functional>

#include "fetcher/TempUserEnv.h"
#include "fetcher/accounts/FetcherSettings.h"
#include "fetcher/accounts/RegLists.h"
#include "foundation/RegistryStore.h"
#include "station/archive/ArchiveDefList.h"

using namespace vl;

namespace {

// Writes archive entries and fetcher accounts into the current user's registry tree, loads them
// through ThvArchiveDefList, and compares the list as "title|path" texts, so that order and
// content are checked together. Saving is checked from the other side, by reading the stored key
// names straight from a registry snapshot. The remaining tests build lists in memory and follow
// the selection through deletes, reloads and clearing. What is stored has to be in place before
// LoadFromRegistry, which replaces whatever the list held.
std::u16string ArchDef(int aNumber) { return NumberedSubKey(cArchDefsKey, aNumber); }

// A path that cannot be split ends only this helper, because ASSERT_TRUE returns from the function
// it stands in; the calling test runs on with the failure recorded.
void Store(std::u16string_view aKey, std::u16string_view aName, const TRegValue& aValue) {
  std::vector<std::u16string> path;
  ASSERT_TRUE(SplitRegPath(aKey, path));
  TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Modify([&](TRegTree& aTree) {
    aTree.Create(path).SetValue(aName, aValue);
    return true;
  });
}

// Writes both values. Tests that need a missing or mistyped value call Store for the single value
// instead.
void StoreArchive(int aNumber, std::u16string_view aTitle, std::u16string_view aPath) {
  Store(ArchDef(aNumber), u"Title", TRegValue::Sz(aTitle));
  Store(ArchDef(aNumber), u"Path", TRegValue::Sz(aPath));
}

// Saves all accounts in one go, in the order of aFolders, which is the order the tests expect the
// folders in after a load.
void StoreAccounts(const std::vector<std::u16string>& aFolders, bool aEnable = true) {
  TFetchSettingsList accounts;
  for (const auto& folder : aFolders) {
    TFetchSettings s;
    s.Enable = aEnable;
    s.Path = folder;
    accounts.Add(s);
  }
  accounts.SaveToRegistry();
}

// "title|path" of every item.
std::vector<std::string> Items(const ThvArchiveDefList& aList) {
  // Reads the title through Title(), so an archive stored without one shows up with its default,
  // as in "Title|/data/second/".
  std::vector<std::string> out;
  for (int i = 0; i < aList.Count(); ++i)
    out.push_back((aList.GetItem(i)->Title() + "|" + aList.GetItem(i)->Path()).toStdString());
  return out;
}

// Goes past the list class to the stored sub-keys, so a test sees which numbers a save really left
// behind.
std::vector<std::u16string> StoredArchives() {
  std::vector<std::u16string> names;
  TRegSnapshot(HKEY_CURRENT_USER).SubKeyNames(cArchDefsKey, names);
  return names;
}

class ArchiveDefListTest : public ::testing::Test {
 protected:
  // Declared before fList, so the environment exists before the list is built and outlives it.
  // Each test gets its own pair.
  test::TTempUserEnv fUser;
  ThvArchiveDefList fList;
};

}  // namespace

TEST_F(ArchiveDefListTest, NoStationKeyAndNoFetcherKeyGiveAnEmptyList) {
  // Without this item an empty result would prove nothing: the load has to remove it even though
  // there is nothing to read.
  fList.AddItem("x", "/x/");
  fList.LoadFromRegistry();
  EXPECT_EQ(fList.Count(), 0);
  EXPECT_EQ(fList.Selected(), nullptr);
  EXPECT_EQ(fList.SelectedIndex(), -1);
}

TEST_F(ArchiveDefListTest, StoredArchivesLoadInOrderWithTheDefaultTitle) {
  StoreArchive(1, u"Main", u"/data/main/");
  StoreArchive(2, u"", u"/data/second/");          // empty title
  // Number 3 is left out on purpose: a gap must not end the load.
  Store(ArchDef(4), u"Path", TRegValue::Sz(u"/data/fourth/"));  // no title
  // An entry with neither a usable title nor a path still becomes an item, "Title|" with an empty
  // path.
  Store(ArchDef(5), u"Title", TRegValue::FromDword(3));         // mistyped title, no path
  fList.LoadFromRegistry();
  EXPECT_EQ(Items(fList), (std::vector<std::string>{"Main|/data/main/", "Title|/data/second/",
                                                    "Title|/data/fourth/", "Title|"}));
}

TEST_F(ArchiveDefListTest, FetcherFoldersComeLastAndAreNeverSaved) {
  // The accounts are disabled, and their folders are expected in the list all the same.
  StoreAccounts({u"/mail/one/", u"/mail/two/"}, false);
  StoreArchive(1, u"A", u"/a/");
  StoreArchive(3, u"C", u"/c/");
  fList.LoadFromRegistry();
  EXPECT_EQ(Items(fList), (std::vector<std::string>{"A|/a/", "C|/c/", "FetcherTitle|/mail/one/",
                                                    "FetcherTitle|/mail/two/"}));
  EXPECT_TRUE(fList.GetItem(2)->IsFetcherFolder());
  EXPECT_FALSE(fList.GetItem(0)->IsFetcherFolder());

  // Gaps in the numbering are written back contiguous; a new item after the fetcher's folders
  // keeps its position's number.
  fList.AddItem("", "/d/");
  // The list is now A, C, the two fetcher folders and /d/. An item is stored under its position
  // plus one: A and C get 1 and 2, positions 3 and 4 are skipped as the fetcher's, and /d/ gets 5.
  // C's old key AD00003 must be gone, or C would load twice.
  fList.SaveToRegistry();
  EXPECT_EQ(StoredArchives(), (std::vector<std::u16string>{u"AD00001", u"AD00002", u"AD00005"}));
  fList.LoadFromRegistry();
  // After the reload /d/ stands ahead of the fetcher folders, since stored archives are read
  // first.
  EXPECT_EQ(Items(fList), (std::vector<std::string>{"A|/a/", "C|/c/", "Title|/d/", "FetcherTitle|/mail/one/",
                                                    "FetcherTitle|/mail/two/"}));
  // The fetcher's own key is untouched.
  TFetchSettingsList accounts;
  accounts.LoadFromRegistry();
  EXPECT_EQ(accounts.GetCount(), 2);
}

TEST_F(ArchiveDefListTest, DeleteKeepsTheSelectionOnItsArchive) {
  struct TCase {
    int Selected, Deleted;
    int SelectedAfter;     // -1: none
    const char* Archive;   // the selected folder afterwards ("" for none)
  } const cases[] = {
      {2, 0, 1, "/2/"},    // an item before the selected one: the same archive stays selected
      {1, 3, 1, "/1/"},    // an item after it: nothing moves
      {3, 3, 2, "/2/"},    // the selected last item: the new last item
      {1, 1, 1, "/2/"},    // the selected item in the middle: its follower takes the place
      {-1, 0, -1, ""},     // all archives stay all archives
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("selected " + std::to_string(c.Selected) + ", deleted " + std::to_string(c.Deleted));
    ThvArchiveDefList list;
    for (const char* p : {"/0/", "/1/", "/2/", "/3/"}) list.AddItem("", p);
    // A null selection stands for index -1, which means all archives.
    list.SetSelected(c.Selected < 0 ? nullptr : list.GetItem(c.Selected));
    // Delete hands the removed item to the caller, so its path can still be read after it has left
    // the list.
    const std::unique_ptr<ThvArchiveDefObject> gone = list.Delete(c.Deleted);
    EXPECT_EQ(gone->Path().toStdString(), "/" + std::to_string(c.Deleted) + "/");
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.SelectedIndex(), c.SelectedAfter);
    EXPECT_EQ(list.Selected() ? list.Selected()->Path().toStdString() : std::string(), c.Archive);
  }
  ThvArchiveDefList one;
  one.SetSelected(one.AddItem("", "/only/"));
  // With no follower and no new last item to move to, the selection falls back to none.
  one.Delete(0);
  EXPECT_EQ(one.SelectedIndex(), -1);
  EXPECT_EQ(one.Selected(), nullptr);
}

TEST_F(ArchiveDefListTest, AReloadFindsTheSelectionByItsFolder) {
  StoreArchive(1, u"A", u"/a/");
  StoreArchive(2, u"B", u"/b/");
  // Stored without the trailing "/", for the comparison with "/c/" further down.
  StoreArchive(3, u"C", u"/c");
  fList.LoadFromRegistry();
  fList.SetSelected(fList.GetItem(2));

  // Fewer items: the archive is found again at its new place.
  DeleteKey(HKEY_CURRENT_USER, ArchDef(1));
  // C moves from index 2 to 1. An index carried over unchanged would now point past the end of a
  // two-item list.
  fList.LoadFromRegistry();
  ASSERT_NE(fList.Selected(), nullptr);
  EXPECT_EQ(fList.Selected()->Path(), "/c");
  EXPECT_EQ(fList.SelectedIndex(), 1);

  // The same folder written with a trailing "/" is the same archive.
  Store(ArchDef(3), u"Path", TRegValue::Sz(u"/c/"));
  fList.LoadFromRegistry();
  ASSERT_NE(fList.Selected(), nullptr);
  EXPECT_EQ(fList.Selected()->Path(), "/c/");

  // Gone: no archive is selected (all archives), never another one.
  DeleteKey(HKEY_CURRENT_USER, ArchDef(3));
  fList.LoadFromRegistry();
  EXPECT_EQ(fList.Selected(), nullptr);
  EXPECT_EQ(fList.SelectedIndex(), -1);
  // The same number and folder return, but the previous load left no selected folder to search
  // for.
  StoreArchive(3, u"C", u"/c/");
  fList.LoadFromRegistry();
  EXPECT_EQ(fList.Selected(), nullptr) << "a selection that was dropped stays dropped";
}

TEST_F(ArchiveDefListTest, SelectedStaysInsideTheList) {
  for (const char* p : {"/0/", "/1/"}) fList.AddItem("", p);
  fList.SetSelected(fList.GetItem(1));
  fList.Clear();
  // The index outlives the items, so Selected() has to check it against the count before using it.
  EXPECT_EQ(fList.SelectedIndex(), 1) << "Clear leaves the index";
  EXPECT_EQ(fList.Selected(), nullptr);
  ThvArchiveDefObject foreign("x", "/x/");
  fList.AddItem("", "/0/");
  // An object that is not in the list counts as no selection.
  fList.SetSelected(&foreign);
  EXPECT_EQ(fList.SelectedIndex(), -1);
  // One item is left, so 0 is the only valid index here; both ends of the range are tried.
  EXPECT_THROW(fList.GetItem(1), std::out_of_range);
  EXPECT_THROW(fList.GetItem(-1), std::out_of_range);
  EXPECT_THROW(fList.Delete(1), std::out_of_range);
  EXPECT_THROW(fList.InsertItem(3, "", "/z/"), std::out_of_range);
}

TEST_F(ArchiveDefListTest, PathsAreFoundExactlyOrByFolder) {
  fList.AddItem("", "/data/Main/");
  fList.AddItem("", "/data/other");
  fList.AddItem("", "/");
  // IndexOf compares the whole text: a missing "/" or another letter case is a miss.
  EXPECT_EQ(fList.IndexOf(QString("/data/Main/")), 0);
  EXPECT_EQ(fList.IndexOf(QString("/data/Main")), -1);
  EXPECT_EQ(fList.IndexOf(QString("/data/main/")), -1);
  // IndexOfFolder disregards trailing delimiters on either side but still respects case. The root
  // must survive that trimming, so "/" and "//" both find item 2, while "/data" is only a parent
  // and matches nothing.
  struct TCase {
    const char* Path;
    int Index;
  } const cases[] = {{"/data/Main", 0}, {"/data/Main//", 0}, {"/data/other/", 1}, {"/data/main/", -1}, {"/", 2},
                     {"//", 2},         {"/data", -1}};
  for (const auto& c : cases) EXPECT_EQ(fList.IndexOfFolder(c.Path), c.Index) << c.Path;
}

TEST_F(ArchiveDefListTest, TitlesInsertAndTheDefaultItem) {
  fList.AddItem("A", "/a/");
  fList.InsertItem(0, "Z", "/z/");
  EXPECT_EQ(fList.Titles(), (QStringList{"Z", "A"}));
  // The second argument is the previous path. It is found at index 1, yet the result is 0 and no
  // item is added.
  EXPECT_EQ(fList.ChangeDefaultItem("/new/", "/a/"), 0);
  EXPECT_EQ(fList.Count(), 2) << "the previous path is there";
  // Here the previous path is not in the list, so the new path ends up in front under the default
  // title.
  EXPECT_EQ(fList.ChangeDefaultItem("/new/", "/gone/"), 0);
  EXPECT_EQ(Items(fList).front(), "Default|/new/");
}
