/*
 * Checks a registry kept in text files, one file for the user root and one for the machine root.
 * The free functions take a root and a key path; beneath them TRegistryStore reads or modifies the
 * file as a TRegTree, which SerializeRegTree and ParseRegTree turn into text and back. The RegTest
 * cases work on the temporary registry in fReg and look at results both through the readers and in
 * the files' bytes and modes. Failures come in two kinds: a bad path or the read-only machine root
 * makes the single writers return false, while a store that cannot be written raises
 * ERegistryError. The RegFormat cases use trees in memory and touch no file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"
#include "foundation/test_reg_support.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

namespace {

using namespace vl;
namespace fs = std::filesystem;

constexpr std::u16string_view cKey = u"SOFTWARE\\Brantel\\Velstrand";

std::string ReadFile(const fs::path& aPath) { return test::ReadBytes(aPath.string()); }

// Makes the parent folders first, so a test can plant a file before the store has created its own
// folder.
void WriteFile(const fs::path& aPath, const std::string& aData) {
  fs::create_directories(aPath.parent_path());
  test::WriteBytes(aPath.string(), aData);
}

// The mask drops the file type and keeps the permission bits, so a private folder compares as
// plain 0700. If stat fails, the failure is recorded and the zeroed struct gives 0.
unsigned Mode(const fs::path& aPath) {
  struct stat st {};
  EXPECT_EQ(::stat(aPath.c_str(), &st), 0) << aPath;
  return st.st_mode & 07777;
}

class RegTest : public ::testing::Test {
 protected:
  // googletest builds a new fixture object for each test, so no settings carry over.
  // ReadingCreatesNothing depends on the folder not existing at the start.
  vltest::TTempRegistry fReg;
  // Writes a value of any type under the station key of the user root.
  void Store(std::u16string_view aName, TRegValue aValue, std::u16string_view aKey = cKey) {
    std::vector<std::u16string> path;
    // A failed ASSERT leaves Store but not the test that called it; the failure is still recorded.
    ASSERT_TRUE(SplitRegPath(aKey, path));
    // The change is made to the tree already stored, so repeated calls add values under one key
    // instead of replacing it.
    TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Modify([&](TRegTree& aTree) {
      aTree.Create(path).SetValue(aName, aValue);
      return true;
    });
  }
};

// What each reader gives for each stored type: the wrong type reads as the default.
TEST_F(RegTest, ReadersReturnTheDefaultForMissingOrMistypedValues) {
  Store(u"Text", TRegValue::Sz(u"abc"));
  Store(u"Empty", TRegValue::Sz(u""));
  Store(u"Expand", TRegValue::Sz(u"%HOME%/x", true));
  Store(u"Nine", TRegValue::FromDword(9));
  // Stored unsigned and read back signed: 0xFFFFFFFE is 4294967294, and less 2^32 that is -2.
  Store(u"Minus", TRegValue::FromDword(0xFFFFFFFEu));
  Store(u"Two", TRegValue::FromDword(2));
  Store(u"Zero", TRegValue::FromDword(0));
  Store(u"IntAsText", TRegValue::Sz(u"9"));
  Store(u"Four", TRegValue::Binary({1, 2, 3, 4}));
  // Goes through the public writer, which stores the 8-byte binary form that the float reader
  // accepts.
  SetFloatParamToRegistry(HKEY_CURRENT_USER, cKey, u"Pi", 3.25);

  struct Case {
    std::u16string_view Name;
    std::u16string Str;  // reader default "dflt"
    int32_t Int;         // reader default -7
    // Reading with both defaults separates a stored value from a fallback: "Zero" gives false
    // twice, while "Text" merely echoes the default, true and then false.
    bool Bool;           // reader default true... and false
    bool BoolFromFalse;
    double Float;        // reader default 1.5
  };
  const Case cases[] = {
      {u"Text", u"abc", -7, true, false, 1.5},
      {u"Empty", u"dflt", -7, true, false, 1.5},           // an empty text reads as the default
      {u"Expand", u"%HOME%/x", -7, true, false, 1.5},      // read unexpanded
      {u"Nine", u"dflt", 9, true, true, 1.5},
      {u"Minus", u"dflt", -2, true, true, 1.5},             // 32-bit signed
      {u"Two", u"dflt", 2, true, true, 1.5},                // any non-zero is True
      {u"Zero", u"dflt", 0, false, false, 1.5},
      {u"IntAsText", u"9", -7, true, false, 1.5},           // a string under an integer name
      {u"Four", u"dflt", -7, true, false, 1.5},             // binary, but not 8 bytes
      {u"Pi", u"dflt", -7, true, false, 3.25},
      {u"Missing", u"dflt", -7, true, false, 1.5},
  };
  for (const auto& c : cases) {
    // Narrowing each unit to a char is enough here because the names in the table are ASCII.
    SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()));
    EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, cKey, c.Name, u"dflt"), c.Str);
    EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, c.Name, -7), c.Int);
    EXPECT_EQ(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cKey, c.Name, true), c.Bool);
    EXPECT_EQ(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cKey, c.Name, false), c.BoolFromFalse);
    // Exact comparison is right: 3.25 and 1.5 have exact binary forms, and the stored bytes must
    // come back unchanged.
    EXPECT_EQ(GetFloatParamFromRegistry(HKEY_CURRENT_USER, cKey, c.Name, 1.5), c.Float);
  }
  // A missing key gives the defaults as well.
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, u"SOFTWARE\\Nowhere", u"Nine", 5), 5);
}

TEST_F(RegTest, WritersStoreTypedValuesThatReadBack) {
  EXPECT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, cKey, u"S", u"Привет \"x\"\n"));
  EXPECT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"I", INT32_MIN));
  EXPECT_TRUE(SetBoolParamToRegistry(HKEY_CURRENT_USER, cKey, u"B", true));
  // -0.1 has no exact binary form, so getting an equal value back shows that the double is kept in
  // full and not passed through rounded text.
  EXPECT_TRUE(SetFloatParamToRegistry(HKEY_CURRENT_USER, cKey, u"F", -0.1));
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, cKey, u"S", u""), u"Привет \"x\"\n");
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"I", 0), INT32_MIN);
  EXPECT_TRUE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cKey, u"B", false));
  EXPECT_EQ(GetFloatParamFromRegistry(HKEY_CURRENT_USER, cKey, u"F", 0), -0.1);

  // Looks below the readers at the stored types, since a value of the wrong type would read as its
  // default.
  TRegTree tree;
  ASSERT_TRUE(TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Read(tree));
  const TRegKeyNode* key = tree.Find({u"SOFTWARE", u"Brantel", u"Velstrand"});
  // Must be an ASSERT, because the lines below dereference key.
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->FindValue(u"B")->Type, TRegType::rtDword);
  EXPECT_EQ(key->FindValue(u"B")->Dword, 1u);  // written as 0 or 1
  EXPECT_EQ(key->FindValue(u"F")->Type, TRegType::rtBinary);
  EXPECT_EQ(key->FindValue(u"F")->Bytes.size(), 8u);
}

TEST_F(RegTest, NamesMatchWithoutCaseAndKeepTheirFirstSpelling) {
  ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, u"SOFTWARE\\Brantel\\Velstrand", u"LangCode", 9));
  // Reaches the same value through a leading separator and other letter case, so 9 is overwritten
  // by 19 and no second value appears.
  ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, u"\\software\\BRANTEL\\velstrand", u"LANGCODE", 19));
  ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, u"software\\brantel\\ВЕЛ", u"Имя", u"x"));
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, u"Software\\Brantel\\Velstrand\\", u"langcode", 0), 19);
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, u"SOFTWARE\\BRANTEL\\вел", u"иМЯ", u""), u"x");
  EXPECT_TRUE(KeyExist(HKEY_CURRENT_USER, u"\\SOFTWARE\\brantel"));

  std::vector<std::u16string> list;
  ASSERT_TRUE(ReadKeySection(HKEY_CURRENT_USER, u"software\\brantel", list));
  // The key shows as "Velstrand" although the second write spelled it "velstrand": the spelling
  // that created it is kept.
  EXPECT_EQ(list, (std::vector<std::u16string>{u"Velstrand", u"ВЕЛ"}));
  const std::string file = ReadFile(fReg.UserFile());
  // The value has its first spelling and its latest number on one line.
  EXPECT_NE(file.find("value \"LangCode\" dword 19"), std::string::npos) << file;
  EXPECT_EQ(file.find("LANGCODE"), std::string::npos) << file;
}

TEST_F(RegTest, SubkeysAreListedInWindowsOrder) {
  // Created out of order, so the sorting cannot come from creation order. Beyond ASCII the
  // upper-case codes decide: Ä is 0xC4, Е is 0x415 and Ж is 0x416, which puts them last in that
  // order.
  for (const char16_t* name : {u"b", u"_x", u"Z", u"a1", u"A", u"ä", u"Ж", u"е"})
    ASSERT_TRUE(OpenOrCreateKey(HKEY_CURRENT_USER, std::u16string(u"List\\") + name));
  // The old entry must vanish: the listing replaces the list and does not add to it.
  std::vector<std::u16string> list{u"stale"};
  ASSERT_TRUE(ReadKeySection(HKEY_CURRENT_USER, u"List", list));
  // Ordinal order of the upper-cased names: "_" (0x5F) sorts after the letters, unlike the
  // case-sensitive order, where it sits between "Z" and "a".
  EXPECT_EQ(list, (std::vector<std::u16string>{u"A", u"a1", u"b", u"Z", u"_x", u"ä", u"е", u"Ж"}));
}

// The list is empty in both cases, so only the return value tells a missing key (false) from a key
// without subkeys (true).
TEST_F(RegTest, ReadKeySectionOnMissingKeyClearsTheList) {
  std::vector<std::u16string> list{u"old", u"entries"};
  EXPECT_FALSE(ReadKeySection(HKEY_CURRENT_USER, u"SOFTWARE\\Missing", list));
  EXPECT_TRUE(list.empty());
  ASSERT_TRUE(OpenOrCreateKey(HKEY_CURRENT_USER, u"Empty"));
  list = {u"old"};
  EXPECT_TRUE(ReadKeySection(HKEY_CURRENT_USER, u"Empty", list));
  EXPECT_TRUE(list.empty());
}

TEST_F(RegTest, ReadingCreatesNothing) {
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, cKey));
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, cKey, u"Path", u"d"), u"d");
  std::vector<std::u16string> list;
  EXPECT_FALSE(ReadKeySection(HKEY_CURRENT_USER, cKey, list));
  // Must answer yes for a store that does not exist yet, without creating the folder to find out.
  EXPECT_TRUE(CanWriteKey(HKEY_CURRENT_USER, cKey));
  EXPECT_FALSE(fs::exists(fReg.Dir()));

  // The second half repeats the check with a store file present, where the byte comparison would
  // reveal a silent rewrite.
  ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, u"Other", u"X", 1));
  const std::string before = ReadFile(fReg.UserFile());
  EXPECT_TRUE(CanWriteKey(HKEY_CURRENT_USER, cKey));
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, cKey));
  EXPECT_EQ(ReadFile(fReg.UserFile()), before);
}

TEST_F(RegTest, DeleteRoutines) {
  ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, u"A\\B\\C\\D", u"V", u"1"));
  ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, u"A\\B2", u"V", u"2"));
  EXPECT_TRUE(DeleteKey(HKEY_CURRENT_USER, u"a\\b"));  // with everything below it
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u"A\\B"));
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u"A\\B\\C\\D"));
  // "B2" begins with the deleted name "B" but is a separate key, so deletion must match whole path
  // parts and not a text prefix.
  EXPECT_TRUE(KeyExist(HKEY_CURRENT_USER, u"A\\B2"));
  EXPECT_FALSE(DeleteKey(HKEY_CURRENT_USER, u"A\\B"));
  EXPECT_FALSE(DeleteKey(HKEY_CURRENT_USER, u""));  // the root stays

  // A missing key is created empty, and nothing was deleted.
  EXPECT_FALSE(DeleteValueFromRegistry(HKEY_CURRENT_USER, u"Run", u"VelstrandFetcher"));
  EXPECT_TRUE(KeyExist(HKEY_CURRENT_USER, u"Run"));
  // True means that a value was really removed; the same call at the end of the test returns false
  // because the value is gone by then.
  EXPECT_TRUE(DeleteValueFromRegistry(HKEY_CURRENT_USER, u"a\\b2", u"v"));
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, u"A\\B2", u"V", u"gone"), u"gone");
  EXPECT_FALSE(DeleteValueFromRegistry(HKEY_CURRENT_USER, u"A\\B2", u"V"));
}

TEST_F(RegTest, InvalidPathsCannotBeOpened) {
  const std::u16string longName(256, u'x');
  // One leading separator is accepted elsewhere in these tests; a second one, or a doubled one
  // inside the path, leaves an empty part, which is refused. So is a single key name of 256 units.
  for (const std::u16string& key : {std::u16string(u"A\\\\B"), std::u16string(u"\\\\A"), longName}) {
    EXPECT_FALSE(SetIntParamToRegistry(HKEY_CURRENT_USER, key, u"V", 1));
    EXPECT_FALSE(OpenOrCreateKey(HKEY_CURRENT_USER, key));
    EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, key));
    EXPECT_FALSE(CanWriteKey(HKEY_CURRENT_USER, key));
  }
  // The writers must refuse the path before touching the store, so no file may appear.
  EXPECT_FALSE(fs::exists(fReg.UserFile()));
}

TEST_F(RegTest, MachineRootIsReadOnlyForThePrograms) {
  // Administered outside the programs (here: through the store, as the developer tool does).
  TRegistryStore::ForRoot(TRegRoot::rrLocalMachine, true).Modify([](TRegTree& aTree) {
    aTree.Create({u"SOFTWARE", u"Brantel", u"Velstrand"}).SetValue(u"Path", TRegValue::Sz(u"/opt/velstrand"));
    return true;
  });
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_LOCAL_MACHINE, cKey, u"Path", u""), u"/opt/velstrand");
  // The roots do not fall back on each other: a machine value is not seen through the user root.
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, cKey, u"Path", u"none"), u"none");
  // Taken after the administrator's write, so that the last check shows none of the refused calls
  // changed a byte.
  const std::string before = ReadFile(fReg.MachineFile());
  EXPECT_FALSE(CanWriteKey(HKEY_LOCAL_MACHINE, cKey));
  EXPECT_FALSE(SetStrParamToRegistry(HKEY_LOCAL_MACHINE, cKey, u"Path", u"/tmp"));
  EXPECT_FALSE(OpenOrCreateKey(HKEY_LOCAL_MACHINE, u"New"));
  EXPECT_FALSE(DeleteKey(HKEY_LOCAL_MACHINE, cKey));
  EXPECT_FALSE(DeleteValueFromRegistry(HKEY_LOCAL_MACHINE, cKey, u"Path"));
  // A batch accepts changes for the read-only root and fails at Commit with an exception, where
  // the single writers above return false.
  TRegBatch batch(HKEY_LOCAL_MACHINE);
  batch.SetInt(cKey, u"X", 1);
  EXPECT_THROW(batch.Commit(), ERegistryError);
  EXPECT_EQ(ReadFile(fReg.MachineFile()), before);
}

TEST_F(RegTest, StoreFileIsPrivate) {
  // With the umask at 0 nothing masks the modes a create call asks for, so the restriction has to
  // come from the store itself.
  const mode_t old = ::umask(0);  // the modes must not depend on a permissive umask
  ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9));
  // The second write replaces an existing file, and the replacement must be just as private as the
  // first one.
  ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 22));
  ::umask(old);
  EXPECT_EQ(Mode(fReg.UserFile()), 0600u);
  EXPECT_EQ(Mode(fReg.Dir()), 0700u);
  // Only the store and its lock file: no temporary file is left behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(fReg.Dir())) {
    ++files;
    EXPECT_EQ(Mode(e.path()), 0600u) << e.path();
  }
  EXPECT_EQ(files, 2);
}

// The machine file is written by the administrator and read by every user's programs.
TEST_F(RegTest, MachineStoreIsReadableByEveryUser) {
  // The umask would cut 0644 to 0600 and 0755 to 0700, so the store has to set these modes
  // explicitly.
  const mode_t old = ::umask(077);  // an administrator's strict umask must not hide it
  // One edit serves both ways of opening a writable machine store: by root and by file name.
  const auto set = [](TRegistryStore aStore) {
    aStore.Modify([](TRegTree& aTree) {
      aTree.Create({u"SOFTWARE", u"Brantel", u"Velstrand"}).SetValue(u"Path", TRegValue::Sz(u"/opt/velstrand"));
      return true;
    });
  };
  set(TRegistryStore::ForRoot(TRegRoot::rrLocalMachine, true));
  // Two nested folders, because the parent must be open to other users as well or the file inside
  // could not be reached.
  const fs::path etc = fReg.Base() / "etc" / "registry";
  set(TRegistryStore((etc / "HKLM.reg").string(), true, true));
  ::umask(old);
  EXPECT_EQ(Mode(fReg.MachineFile()), 0644u);
  EXPECT_EQ(Mode(etc / "HKLM.reg"), 0644u);
  EXPECT_EQ(Mode(etc), 0755u);
  EXPECT_EQ(Mode(etc.parent_path()), 0755u);
}

TEST_F(RegTest, RefusedWriteRaisesAndReadersKeepDefaults) {
  // The folder's place is taken by a file: nothing can be created there.
  WriteFile(fReg.Dir(), "not a folder");
  EXPECT_FALSE(CanWriteKey(HKEY_CURRENT_USER, cKey));
  // The path is valid, so the failure lies in the store and raises; compare
  // InvalidPathsCannotBeOpened, where the writers return false.
  EXPECT_THROW(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9), ERegistryError);
  EXPECT_THROW(OpenOrCreateKey(HKEY_CURRENT_USER, cKey), ERegistryError);
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 3), 3);
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u""));
  // The failed writes must not have replaced or removed what stands in the folder's place.
  EXPECT_EQ(ReadFile(fReg.Dir()), "not a folder");
}

TEST_F(RegTest, CorruptFileReadsAsDefaultsAndIsKeptAsideByTheNextWrite) {
  const std::string garbage = "VelstrandRegistry 1\nkey \"SOFTWARE\nvalue \"LangCode\" dword 9\n";
  WriteFile(fReg.UserFile(), garbage);
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 5);
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u""));
  // Damage does not block writing, because the next write moves the bad file aside and starts a
  // new one.
  EXPECT_TRUE(CanWriteKey(HKEY_CURRENT_USER, cKey));

  std::vector<std::string> lines;
  {
    // The capture covers this one write, so the single line expected below is the notice about the
    // kept file.
    test::TDebugCapture capture;
    ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 22));
    lines = capture.Lines();
  }

  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 22);
  std::vector<fs::path> kept;
  // The end of the kept file's name is not fixed, so the folder is searched for the known
  // beginning.
  for (const auto& e : fs::directory_iterator(fReg.Dir()))
    if (e.path().filename().string().rfind("HKCU.reg.corrupt-", 0) == 0) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadFile(kept[0]), garbage);
  // The kept copy may hold the user's settings, so group and others get no access to it either.
  EXPECT_EQ(Mode(kept[0]) & 077, 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(kept[0].filename().string()), std::string::npos) << lines[0];
}

// At a program's start the store is checked before anything uses it: a file that does not parse
// is moved aside at once (so the program can say where it is), what cannot be read at all or has
// a newer format stays in place, and a missing or good file gives nothing to tell.
TEST_F(RegTest, UnreadableFileIsSetAsideAtStart) {
  struct TCase {
    const char* rWhat;
    std::function<void()> rMake;
    // Whether SetAsideUnreadable returns a record at all; without one the remaining checks are
    // skipped.
    bool rTold;
    // Whether the file was renamed. Of the rows here this holds just for the damaged file, whose
    // format version is known but whose text does not parse.
    bool rMoved;
    const char* rReason;
  };
  const std::string garbage = "VelstrandRegistry 1\nkey \"SOFTWARE\nend\n";
  const TCase cases[] = {
      {"no file", [] {}, false, false, ""},
      {"a good file", [this] { Store(u"LangCode", TRegValue::FromDword(9)); }, false, false, ""},
      {"a damaged file", [&] { WriteFile(fReg.UserFile(), garbage); }, true, true, "line 2: "},
      {"a newer format", [&] { WriteFile(fReg.UserFile(), "VelstrandRegistry 2\nx\n"); }, true, false, "newer"},
      {"a folder in its place", [&] { fs::create_directories(fReg.UserFile()); }, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    // Clears the store and any kept files of the previous row, so that each case starts without a
    // folder.
    fs::remove_all(fReg.Dir());
    c.rMake();
    // Read before the call, since the file may be moved by it. A folder has no bytes to read, so
    // before stays empty and the comparison for unmoved files is skipped.
    const std::string before = fs::is_regular_file(fReg.UserFile()) ? ReadFile(fReg.UserFile()) : std::string();
    const std::optional<TRegRecovery> told = TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).SetAsideUnreadable();
    ASSERT_EQ(told.has_value(), c.rTold);
    if (!told) continue;
    EXPECT_EQ(told->rFileName, fReg.UserFile().string());
    EXPECT_NE(told->rReason.find(c.rReason), std::string::npos) << told->rReason;
    if (c.rMoved) {
      EXPECT_FALSE(fs::exists(fReg.UserFile()));
      // Searching backwards from position 0 makes this a prefix test: the kept file sits beside
      // the store under its full name plus a suffix.
      EXPECT_EQ(told->rKeptAs.rfind(fReg.UserFile().string() + ".corrupt-", 0), 0u) << told->rKeptAs;
      EXPECT_EQ(ReadFile(told->rKeptAs), before);
      EXPECT_EQ(Mode(told->rKeptAs) & 077, 0u);
      // The next write starts a new file; the kept one stays.
      ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 22));
      EXPECT_EQ(ReadFile(told->rKeptAs), before);
    } else {
      // Nothing was moved, so the record points at the original file as the place where the data
      // still is.
      EXPECT_EQ(told->rKeptAs, told->rFileName);
      if (!before.empty()) {
        EXPECT_EQ(ReadFile(fReg.UserFile()), before);
      }
    }
  }
}

TEST_F(RegTest, SomethingElseInTheStoresPlaceReadsAsDefaults) {
  fs::create_directories(fReg.Dir());
  // Opening a fifo for reading waits for a writer, so a plain open would hang the program at its
  // first setting.
  ASSERT_EQ(::mkfifo(fReg.UserFile().c_str(), 0600), 0);  // would block a plain open
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 5);
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u""));
  // No, unlike for a damaged text file: something that is not a regular file is not moved aside.
  EXPECT_FALSE(CanWriteKey(HKEY_CURRENT_USER, cKey));
  EXPECT_THROW(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9), ERegistryError);
  // The fifo has to go first, or the folder could not take its name.
  fs::remove(fReg.UserFile());
  fs::create_directories(fReg.UserFile());  // a folder
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 5);
  EXPECT_THROW(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9), ERegistryError);
}

// A newer format is no damage: another version of the program may still need the file. So
// CanWriteKey says no here, whereas it says yes for a corrupt file, and the bytes must stay.
TEST_F(RegTest, FileOfANewerFormatIsNeverOverwritten) {
  const std::string newer = "VelstrandRegistry 2\nsomething we do not know\n";
  WriteFile(fReg.UserFile(), newer);
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 5);
  EXPECT_FALSE(CanWriteKey(HKEY_CURRENT_USER, cKey));
  EXPECT_THROW(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9), ERegistryError);
  EXPECT_EQ(ReadFile(fReg.UserFile()), newer);
}

// A write the store could not read back would make every setting read as its default: such
// writes are refused and the store stays as it was.
TEST_F(RegTest, WritesTheStoreCouldNotReadBackAreRefused) {
  ASSERT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9));
  // The limit for a value name lies between these two: 16383 units are accepted and 16384 are
  // refused.
  const std::u16string longest(16383, u'n');
  const std::u16string tooLong(16384, u'n');
  EXPECT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, longest, 1));
  // Taken after the longest valid name went in, so that entry must survive the refusals below as
  // well.
  const std::string before = ReadFile(fReg.UserFile());
  EXPECT_THROW(SetStrParamToRegistry(HKEY_CURRENT_USER, cKey, tooLong, u"x"), ERegistryError);
  TRegBatch batch(HKEY_CURRENT_USER);
  // The valid change comes first on purpose: it must not reach the file when the one after it is
  // refused.
  batch.SetInt(cKey, u"Other", 2);
  batch.SetInt(cKey, tooLong, 1);
  EXPECT_THROW(batch.Commit(), ERegistryError);
  // A store larger than any reader accepts (16 MiB).
  EXPECT_THROW(SetStrParamToRegistry(HKEY_CURRENT_USER, cKey, u"Huge", std::u16string(17u << 20, u'x')),
               ERegistryError);
  // One comparison covers the three refusals. The huge text alone has 17 << 20 = 17825792 letters,
  // at least a byte each, which is over the 16777216 bytes of the limit.
  EXPECT_EQ(ReadFile(fReg.UserFile()), before);
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 9);
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, longest, 5), 1);
}

// A writer that died between creating its temporary file and the rename leaves that file
// behind; a later process that happens to get the same process id must still be able to write.
TEST_F(RegTest, TemporaryFilesLeftByACrashedWriterDoNotBlockWrites) {
  fs::create_directories(fReg.Dir());
  // Built with this process's own id, as if an earlier process with the same id had died and left
  // its files.
  const std::string stale = fReg.UserFile().string() + ".tmp-" + std::to_string(::getpid()) + "-";
  // Takes the numbers 0 to 1999, so the write below must get past a long run of occupied names
  // instead of giving up.
  for (int i = 0; i < 2000; ++i) WriteFile(stale + std::to_string(i), "partial");
  EXPECT_TRUE(SetIntParamToRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 9));
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, cKey, u"LangCode", 5), 9);
}

TEST_F(RegTest, BatchAppliesAllOrNothing) {
  ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, u"L\\Old", u"Path", u"/old"));
  TRegBatch batch(HKEY_CURRENT_USER);
  // Changes apply in the order they were queued: the old tree goes first and the entries queued
  // after it survive. Queued last, this call would remove them too.
  batch.DeleteKey(u"L");
  batch.SetStr(u"L\\0", u"Path", u"/a");
  batch.SetInt(u"L", u"Count", 1);
  batch.SetBool(u"L", u"On", true);
  batch.SetFloat(u"L", u"F", 2.5);
  batch.OpenOrCreateKey(u"L\\Empty");
  // Deleting a value that is not there does not make the batch fail.
  batch.DeleteValue(u"L\\0", u"Nothing");
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u"L\\0"));  // nothing before Commit
  batch.Commit();
  // Commit empties the batch, so its changes are not applied a second time.
  EXPECT_TRUE(batch.Empty());
  std::vector<std::u16string> list;
  ASSERT_TRUE(ReadKeySection(HKEY_CURRENT_USER, u"L", list));
  // "Old" is missing from the list, which shows that the deletion was applied before the new
  // entries.
  EXPECT_EQ(list, (std::vector<std::u16string>{u"0", u"Empty"}));
  EXPECT_EQ(GetStrParamFromRegistry(HKEY_CURRENT_USER, u"L\\0", u"Path", u""), u"/a");
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, u"L", u"Count", 0), 1);
  EXPECT_TRUE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, u"L", u"On", false));
  EXPECT_EQ(GetFloatParamFromRegistry(HKEY_CURRENT_USER, u"L", u"F", 0), 2.5);

  const std::string before = ReadFile(fReg.UserFile());
  TRegBatch bad(HKEY_CURRENT_USER);
  // Valid by itself, but it must not take effect: applied step by step, the batch would lose L
  // before reaching the bad path.
  bad.DeleteKey(u"L");
  bad.SetStr(u"L\\\\x", u"Path", u"/b");  // invalid path: the whole batch is refused
  EXPECT_THROW(bad.Commit(), ERegistryError);
  EXPECT_EQ(ReadFile(fReg.UserFile()), before);
}

// ---- the text form --------------------------------------------------------------------------

TEST(RegFormat, TrickyTextsRoundTrip) {
  TRegTree tree;
  // Unpaired surrogates have no valid UTF-8 form, so the text format must carry them in some
  // escaped way without replacing them.
  const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC01)};
  // The NUL is added as a separate string because a literal with one inside would be cut off at
  // that point.
  const std::u16string all = u"quote\" back\\ nl\n cr\r tab\t nul" + std::u16string(1, u'\0') + u" del\x7f 😀 Ж";
  auto& key = tree.Create({u"Key with \"quotes\" and spaces", u"Ключ", lone});
  // The same text serves as name and as data, so quoting is tested in both places.
  key.SetValue(all, TRegValue::Sz(all));
  // The empty name is a value like the others, and the flag that marks an expandable string must
  // survive along with the text.
  key.SetValue(u"", TRegValue::Sz(lone, true));
  key.SetValue(u"d", TRegValue::FromDword(0xFFFFFFFFu));
  key.SetValue(u"b", TRegValue::Binary({0x00, 0xFF, 0x10}));
  key.SetValue(u"e", TRegValue::Binary({}));
  tree.Create({u"Empty"});
  const std::string text = SerializeRegTree(tree);
  TRegTree back;
  std::string error;
  ASSERT_EQ(ParseRegTree(text, back, &error), TRegParseResult::rpOk) << error << "\n" << text;
  // Equal text alone would miss a loss that both directions share, so the values are also checked
  // one by one below.
  EXPECT_EQ(SerializeRegTree(back), text);
  // The lookup uses other letter case to show that parsed keys still match without regard to case;
  // the lone surrogates have no case and must match as they are.
  const TRegKeyNode* k = back.Find({u"key WITH \"quotes\" and spaces", u"ключ", lone});
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->FindValue(all)->Text, all);
  EXPECT_EQ(*k->FindValue(u""), TRegValue::Sz(lone, true));
  EXPECT_EQ(k->FindValue(u"d")->Dword, 0xFFFFFFFFu);
  EXPECT_NE(back.Find({u"EMPTY"}), nullptr);
  // One line per item: no raw control character reaches the file.
  for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST(RegFormat, MalformedFilesAreRejectedWhole) {
  const std::string head = "VelstrandRegistry 1\n";
  // Some rows turn on a small detail: 4294967296 is 2^32, one more than a dword holds; "v" and "V"
  // are one name and so a duplicate; the escaped backslash decodes to a path separator inside a
  // key name. The last row shows what is tolerated: comments, blank lines, indentation and a
  // carriage return before the line end.
  const struct {
    const char* Why;
    std::string Text;
    TRegParseResult Result;
  } cases[] = {
      {"empty", "", TRegParseResult::rpCorrupt},
      {"other file", "[HKEY_CURRENT_USER]\n", TRegParseResult::rpCorrupt},
      {"no end line", head + "key \"A\"\n", TRegParseResult::rpCorrupt},
      {"text after end", head + "end\nkey \"A\"\n", TRegParseResult::rpCorrupt},
      {"unterminated quote", head + "key \"A\nend\n", TRegParseResult::rpCorrupt},
      {"bad escape", head + "key \"A\\q\"\nend\n", TRegParseResult::rpCorrupt},
      {"short unicode escape", head + "key \"\\u12\"\nend\n", TRegParseResult::rpCorrupt},
      {"backslash in key name", head + "key \"A\\\\B\"\nend\n", TRegParseResult::rpCorrupt},
      {"empty key name", head + "key \"\"\nend\n", TRegParseResult::rpCorrupt},
      {"dword too big", head + "key\nvalue \"v\" dword 4294967296\nend\n", TRegParseResult::rpCorrupt},
      {"negative dword", head + "key\nvalue \"v\" dword -1\nend\n", TRegParseResult::rpCorrupt},
      {"odd hex", head + "key\nvalue \"v\" binary \"abc\"\nend\n", TRegParseResult::rpCorrupt},
      {"unknown type", head + "key\nvalue \"v\" qword 1\nend\n", TRegParseResult::rpCorrupt},
      {"value twice", head + "key\nvalue \"v\" dword 1\nvalue \"V\" dword 2\nend\n", TRegParseResult::rpCorrupt},
      {"missing data", head + "key\nvalue \"v\" sz\nend\n", TRegParseResult::rpCorrupt},
      {"newer version", "VelstrandRegistry 7\nanything\n", TRegParseResult::rpNewerVersion},
      {"comments and blank lines", head + "# note\n\nkey \"A\"\r\n  value \"v\" sz \"x\"\nend\n",
       TRegParseResult::rpOk},
  };
  for (const auto& c : cases) {
    TRegTree tree;
    // Gives the tree old content, so a failed parse has to clear it and not just leave it alone.
    tree.Create({u"Leftover"});
    EXPECT_EQ(ParseRegTree(c.Text, tree), c.Result) << c.Why;
    if (c.Result != TRegParseResult::rpOk) {
      // Holds also where a good key comes before the error, as in "text after end": no partly read
      // tree may reach the caller.
      EXPECT_TRUE(tree.Root.SubKeys.empty()) << c.Why;
    }
  }
}

}  // namespace
