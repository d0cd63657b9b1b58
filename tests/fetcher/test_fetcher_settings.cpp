// The fetcher's account list in the registry store: layout, defaults, numbering, and the sealed
// password (never in clear, readable back, empty when it cannot be opened).

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "fetcher/TempUserEnv.h"
#include "fetcher/accounts/FetcherSettings.h"
#include "fetcher/accounts/PasswordVault.h"
#include "fetcher/accounts/RegLists.h"
#include "foundation/RegistryStore.h"
#include "foundation/TextCodec.h"
#include "support/DebugCapture.h"

using namespace vl;
using vl::test::ReadBytes;
using vl::test::WriteBytes;

namespace {

// Parent key of the account list. The helpers below reach the store directly through this key, so
// a test can check what TFetchSettingsList wrote, or plant what it would not write itself.
constexpr std::u16string_view kDefs = cFetcherDefsKey;

// A key that does not split is reported as a failure but the path is still returned. ASSERT_TRUE
// cannot stand here, since it needs a function that returns void.
std::vector<std::u16string> Path(std::u16string_view aKey) {
  std::vector<std::u16string> path;
  EXPECT_TRUE(SplitRegPath(aKey, path));
  return path;
}

// Subkeys count from 1 while list items count from 0: item 0 is kept in Account(1), which is
// AD00001, and item 1 in Account(2).
std::u16string Account(int aNumber) { return NumberedSubKey(kDefs, aNumber); }

// Writes one value past TFetchSettingsList, so a test can plant a wrong type, a damaged password
// or an account with a single value. Create also serves when the key is not there yet, as with
// Account(3) on a fresh user.
void Store(std::u16string_view aKey, std::u16string_view aName, const TRegValue& aValue) {
  TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Modify([&](TRegTree& aTree) {
    aTree.Create(Path(aKey)).SetValue(aName, aValue);
    return true;
  });
}

// The stored value, or nullopt.
std::optional<TRegValue> Stored(std::u16string_view aKey, std::u16string_view aName) {
  // The found value points into this local tree, so it is copied into the result before the tree
  // goes. A missing key and a missing value both give nullopt; callers that use the result with ->
  // rely on the value being there.
  TRegTree tree;
  EXPECT_TRUE(TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Read(tree));
  const TRegKeyNode* key = tree.Find(Path(aKey));
  if (!key) return std::nullopt;
  const TRegValue* v = key->FindValue(aName);
  return v ? std::optional<TRegValue>(*v) : std::nullopt;
}

// Only the subkey names come back, in the order the snapshot lists them, which the numbering test
// compares as it is.
std::vector<std::u16string> StoredAccounts() {
  std::vector<std::u16string> names;
  TRegSnapshot(HKEY_CURRENT_USER).SubKeyNames(kDefs, names);
  return names;
}

// Each flag is set and each text filled, so a field lost in a save or load shows up in a
// comparison. Tests that have no interest in the password pass u"", which leaves the key file out
// of play.
TFetchSettings Full(std::u16string aPass = u"s3cret") {
  TFetchSettings s;
  s.Enable = true;
  s.Path = u"/home/doc/Velstrand/mail/";
  s.Protocol = fpPop3;
  s.Server = u"pop.example.org";
  s.Port = u"995";
  s.User = u"doctor@example.org";
  s.Pass = std::move(aPass);
  s.UseSsl = true;
  s.DeleteAfterFetch = true;
  return s;
}

// Starts from a new list and not from a loaded one, so what is saved comes from aAccounts alone. A
// test about passwords that could not be read has to change a list from Loaded() instead.
void SaveAccounts(const std::vector<TFetchSettings>& aAccounts) {
  TFetchSettingsList list;
  for (const auto& a : aAccounts) list.Add(a);
  list.SaveToRegistry();
}

// A new list for each call, so what a test reads comes from the store and not from the list it
// saved before.
TFetchSettingsList Loaded() {
  TFetchSettingsList list;
  list.LoadFromRegistry();
  return list;
}

// EVP_EncodeBlock writes 4 characters for each 3 bytes begun and then a terminating NUL, which its
// result does not count. For the 6 bytes of "s3cret" the buffer is 4 * (8 / 3) + 1 = 9 characters,
// n is 8, and the resize drops the NUL.
std::string Base64(const std::string& aBytes) {
  std::string out(4 * ((aBytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(aBytes.data()), static_cast<int>(aBytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The loop variable is unsigned because UTF-8 bytes above 0x7F would be negative in a signed char
// and index before the digits. "Ж" is the bytes D0 96: 0xD0 gives digits[13] and digits[0], then
// 0x96 gives digits[9] and digits[6], together "D096".
std::string HexOf(const std::string& aBytes, bool aUpper) {
  const char* digits = aUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// comparison with 0600 also fails when one of those is set. If stat fails, the zeroed struct gives
// 0.
unsigned Mode(const std::string& aPath) {
  struct stat st {};
  EXPECT_EQ(::stat(aPath.c_str(), &st), 0) << aPath;
  return st.st_mode & 07777;
}

// A Secret Service held in memory, which a test can switch off.
class TFakeSecretService : public TSecretService {
 public:
  bool fAnswers = true;
  // Kept while fAnswers is false, so a service that comes back still has the key it held before.
  std::optional<TPasswordKey> fKey;
  // Tells a service that does not answer from one that answers but holds no key yet. In the second
  // case Store can give it one; in the first Store fails too.
  TLookup Lookup(TPasswordKey& aKey) override {
    if (!fAnswers) return TLookup::slUnavailable;
    if (!fKey) return TLookup::slNone;
    aKey = *fKey;
    return TLookup::slFound;
  }
  bool Store(const TPasswordKey& aKey) override {
    if (!fAnswers) return false;
    fKey = aKey;
    return true;
  }
};

// GoogleTest builds a new fixture for each test, so each starts with an empty store and no key
// file, and the environment is put back when the test ends.
class FetcherSettingsTest : public ::testing::Test {
 protected:
  test::TTempUserEnv fUser;
};

}  // namespace

// Loading from an empty store still yields one item to edit, and that must come from memory: the
// registry file may not appear just because somebody read it.
TEST_F(FetcherSettingsTest, AFreshUserHasOneEmptyAccountAndNothingIsWritten) {
  const TFetchSettingsList list = Loaded();
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItem(0), TFetchSettings{});
  // UseSsl is false in this new item, although a stored account that lacks the value reads it as
  // true, as the test of mistyped values shows.
  EXPECT_FALSE(list.GetItem(0).UseSsl);
  EXPECT_EQ(list.GetItem(0).Protocol, 0);
  EXPECT_FALSE(std::filesystem::exists(fUser.RegistryFile()));
}

TEST_F(FetcherSettingsTest, SaveWritesEveryValueWithItsTypeAndLoadsItBack) {
  SaveAccounts({Full()});
  const std::u16string key = Account(1);
  struct TExpect {
    const char16_t* Name;
    TRegType Type;
  } const expected[] = {{u"Enable", TRegType::rtDword},   {u"Path", TRegType::rtSz},   {u"Protocol", TRegType::rtDword},
                        {u"Server", TRegType::rtSz},      {u"Port", TRegType::rtSz},   {u"User", TRegType::rtSz},
                        {u"Pass", TRegType::rtSz},        {u"UseSsl", TRegType::rtDword},
                        {u"DeleteAfterFetch", TRegType::rtDword}};
  // Types are checked as well as contents because loading takes a value of another type as
  // missing. The ASSERT ends the test before an absent value is dereferenced here or below.
  for (const auto& e : expected) {
    SCOPED_TRACE(Utf16ToUtf8(e.Name));
    const auto v = Stored(key, e.Name);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->Type, e.Type);
  }
  EXPECT_EQ(Stored(key, u"Enable")->Dword, 1u);
  EXPECT_EQ(Stored(key, u"Protocol")->Dword, 2u);
  // The port is kept as text, so it comes back just as it was typed.
  EXPECT_EQ(Stored(key, u"Port")->Text, u"995");
  EXPECT_EQ(Loaded().GetItem(0), Full());
}

// Loading has to go by the subkeys that exist and not stop at the first missing number: AD00001
// and AD00003 become items 0 and 1. Saving then numbers by position, so "/c/" moves to AD00002 and
// AD00003 must vanish.
TEST_F(FetcherSettingsTest, GapsInTheNumberingAreWrittenBackContiguous) {
  Store(Account(1), u"Path", TRegValue::Sz(u"/a/"));
  Store(Account(3), u"Path", TRegValue::Sz(u"/c/"));
  TFetchSettingsList list = Loaded();
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(0).Path, u"/a/");
  EXPECT_EQ(list.GetItem(1).Path, u"/c/");
  list.SaveToRegistry();
  EXPECT_EQ(StoredAccounts(), (std::vector<std::u16string>{u"AD00001", u"AD00002"}));
  EXPECT_EQ(Stored(Account(2), u"Path")->Text, u"/c/");
  // A shorter list leaves no subkey of the removed accounts behind.
  list.Delete(0);
  list.SaveToRegistry();
  EXPECT_EQ(StoredAccounts(), (std::vector<std::u16string>{u"AD00001"}));
  EXPECT_EQ(Stored(Account(1), u"Path")->Text, u"/c/");
}

// A value of the wrong type (or missing) reads as the field's default; the others stay.
TEST_F(FetcherSettingsTest, AMistypedOrMissingValueReadsAsItsDefault) {
  // Value is what replaces the good value, and IsDefault looks at that one field. Text is not
  // converted to a number: UseSsl stored as the text "0" still reads as true.
  struct TCase {
    const char16_t* Name;
    std::optional<TRegValue> Value;  // nullopt: the value is left out
    std::function<bool(const TFetchSettings&)> IsDefault;
  } const cases[] = {
      {u"Protocol", TRegValue::Sz(u"1"), [](const TFetchSettings& s) { return s.Protocol == 0; }},
      {u"Protocol", std::nullopt, [](const TFetchSettings& s) { return s.Protocol == 0; }},
      {u"Enable", TRegValue::Sz(u"1"), [](const TFetchSettings& s) { return !s.Enable; }},
      {u"UseSsl", TRegValue::Sz(u"0"), [](const TFetchSettings& s) { return s.UseSsl; }},
      {u"UseSsl", std::nullopt, [](const TFetchSettings& s) { return s.UseSsl; }},
      {u"DeleteAfterFetch", TRegValue::Binary({1}), [](const TFetchSettings& s) { return !s.DeleteAfterFetch; }},
      {u"Path", TRegValue::FromDword(7), [](const TFetchSettings& s) { return s.Path.empty(); }},
      {u"Server", TRegValue::Binary({0x41}), [](const TFetchSettings& s) { return s.Server.empty(); }},
      {u"Pass", TRegValue::FromDword(1), [](const TFetchSettings& s) { return s.Pass.empty(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.Name));
    TFetchSettings stored = Full();
    stored.UseSsl = false;  // so that the default True shows
    // Any protocol other than 0 will do, because 0 is the default the test looks for.
    stored.Protocol = fpImap4;
    SaveAccounts({stored});
    TRegistryStore::ForRoot(TRegRoot::rrCurrentUser).Modify([&](TRegTree& aTree) {
      TRegKeyNode& key = aTree.Create(Path(Account(1)));
      // Deleted first, so that a case without a Value leaves the account with no such value at
      // all.
      key.DeleteValue(c.Name);
      if (c.Value) key.SetValue(c.Name, *c.Value);
      return true;
    });
    const TFetchSettings read = Loaded().GetItem(0);
    EXPECT_TRUE(c.IsDefault(read));
    // One bad value must not cost the user the rest of the account.
    EXPECT_EQ(read.User, stored.User);
  }
  // A Boolean is any non-zero number.
  SaveAccounts({Full()});
  Store(Account(1), u"Enable", TRegValue::FromDword(2));
  EXPECT_TRUE(Loaded().GetItem(0).Enable);
}

TEST_F(FetcherSettingsTest, ThePasswordIsNeverStoredInClearAndReadsBack) {
  // Plain ASCII, Cyrillic with accented Latin, a character that takes two UTF-16 units, and a
  // single letter, so both the conversion to UTF-8 and a very short text are tried.
  const std::u16string passwords[] = {u"s3cret", u"пароль Ünï ключ", u"\U0001F511 key", u"Ж"};
  for (const auto& pass : passwords) {
    const std::string utf8 = Utf16ToUtf8(pass);
    SCOPED_TRACE(utf8);
    SaveAccounts({Full(pass)});
    const std::string stored = Utf16ToUtf8(Stored(Account(1), u"Pass")->Text);
    // The sealed text is hexadecimal itself, so a password that was merely encoded would be easy
    // to miss by eye. Searching for its plain, hex and Base64 forms catches that.
    for (const std::string& form : {utf8, HexOf(utf8, true), HexOf(utf8, false), Base64(utf8)})
      EXPECT_EQ(stored.find(form), std::string::npos) << form;
    // Searches the whole file and not just Pass, in case the password ended up under another name.
    EXPECT_EQ(std::string(ReadBytes(fUser.RegistryFile())).find(utf8), std::string::npos);
    EXPECT_EQ(Loaded().GetItem(0).Pass, pass);
    // A fresh nonce each time: the same password never gives the same stored text.
    SaveAccounts({Full(pass)});
    EXPECT_NE(Utf16ToUtf8(Stored(Account(1), u"Pass")->Text), stored);
  }
}

// Without a password there is nothing to seal, so the empty text is stored as it is and reads back
// without a key.
TEST_F(FetcherSettingsTest, AnEmptyPasswordIsStoredAsAnEmptyText) {
  SaveAccounts({Full(u"")});
  EXPECT_EQ(Stored(Account(1), u"Pass")->Text, u"");
  EXPECT_EQ(Loaded().GetItem(0).Pass, u"");
}

TEST_F(FetcherSettingsTest, TheKeyFileIsMadeOnFirstUseForTheOwnerOnly) {
  EXPECT_FALSE(std::filesystem::exists(fUser.KeyFile()));
  SaveAccounts({Full(u"")});
  EXPECT_FALSE(std::filesystem::exists(fUser.KeyFile())) << "no password, no key";
  SaveAccounts({Full()});
  ASSERT_TRUE(std::filesystem::exists(fUser.KeyFile()));
  EXPECT_EQ(Mode(fUser.KeyFile()), 0600u);
  // The folder is checked as well, since its permissions decide who can list or replace what is in
  // it.
  EXPECT_EQ(Mode(std::filesystem::path(fUser.KeyFile()).parent_path().string()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(fUser.KeyFile()), 32u);
  const std::string key = ReadBytes(fUser.KeyFile());
  // Saving a different password must reuse the key. A new key at each save would leave passwords
  // sealed earlier unreadable.
  SaveAccounts({Full(u"other")});
  EXPECT_EQ(ReadBytes(fUser.KeyFile()), key) << "the key is made once";
}

// A stored password that cannot be opened reads as empty, the rest of the account stays, and the
// failure is logged once per value, naming the account but neither the value nor the password.
TEST_F(FetcherSettingsTest, AnUnreadablePasswordReadsAsEmptyAndIsLoggedOnce) {
  const std::u16string pass = u"s3cret";
  // Damage may change the text, which is written back afterwards, or the key file, which leaves
  // the text intact. Cutting two hex digits removes one whole byte, so the text is still valid
  // hexadecimal and only its content is wrong.
  struct TCase {
    const char* Name;
    std::function<void(const test::TTempUserEnv&, std::u16string&)> Damage;  // on the stored text
  } const cases[] = {
      {"one digit changed",
       [](const test::TTempUserEnv&, std::u16string& s) { s[s.size() / 2] = s[s.size() / 2] == u'A' ? u'B' : u'A'; }},
      {"cut short", [](const test::TTempUserEnv&, std::u16string& s) { s.resize(s.size() - 2); }},
      {"too short to be sealed", [](const test::TTempUserEnv&, std::u16string& s) { s = s.substr(0, 20); }},
      {"older hex form", [](const test::TTempUserEnv&, std::u16string& s) { s = u"7E1F0A55C3B2"; }},
      {"not hexadecimal", [](const test::TTempUserEnv&, std::u16string& s) { s = u"s3cret"; }},
      {"another key",
       [](const test::TTempUserEnv& u, std::u16string&) { WriteBytes(u.KeyFile(), std::string(32, '\x5a')); }},
      {"key file removed", [](const test::TTempUserEnv& u, std::u16string&) { std::filesystem::remove(u.KeyFile()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // An earlier case may have left a foreign key behind. With the file gone, the save makes a new
    // one and the password is readable until Damage runs.
    std::filesystem::remove(fUser.KeyFile());
    SaveAccounts({Full(pass)});
    std::u16string stored = Stored(Account(1), u"Pass")->Text;
    c.Damage(fUser, stored);
    Store(Account(1), u"Pass", TRegValue::Sz(stored));

    // Capture starts after the save and the damage, so the lines counted below come from the two
    // loads alone.
    test::TDebugCapture log;
    const TFetchSettings read = Loaded().GetItem(0);
    EXPECT_EQ(read.Pass, u"");
    EXPECT_EQ(read.Server, Full().Server);
    // The second load meets the same unreadable value and must stay silent.
    Loaded();
    std::vector<std::string> lines;
    for (const std::string& l : log.Lines())
      if (l.find("AD00001") != std::string::npos) lines.push_back(l);
    ASSERT_EQ(lines.size(), 1u) << "logged once";
    EXPECT_NE(lines[0].find("reads as empty"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(Utf16ToUtf8(stored)), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("s3cret"), std::string::npos) << lines[0];
  }
}

// While the key is missing, a save keeps the stored password it could not read, so the password
// is back when the key is; a new password replaces it.
TEST_F(FetcherSettingsTest, ASaveKeepsAPasswordItCouldNotRead) {
  // Both passwords are sealed with the same key, which is kept aside to be put back at the end.
  SaveAccounts({Full(u"first"), Full(u"second")});
  const std::string key = ReadBytes(fUser.KeyFile());
  const std::u16string sealedFirst = Stored(Account(1), u"Pass")->Text;
  std::filesystem::remove(fUser.KeyFile());

  // The list has to be a loaded one: the items carry empty passwords, and the save must still know
  // which stored texts it could not open.
  TFetchSettingsList list = Loaded();
  ASSERT_EQ(list.GetItem(0).Pass, u"");
  TFetchSettings changed = list.GetItem(0);
  changed.Server = u"other.example.org";
  list.SetItem(0, changed);       // still no password: the stored one stays
  list.SetItem(1, Full(u"new"));  // a new password replaces the stored one
  list.Add(Full(u"third"));       // sealed with a new key file
  list.SaveToRegistry();
  // Compares the sealed text itself. Sealing again would use a fresh nonce and give another text,
  // so equality proves that it was left alone.
  EXPECT_EQ(Stored(Account(1), u"Pass")->Text, sealedFirst);
  EXPECT_EQ(Stored(Account(1), u"Server")->Text, u"other.example.org");
  EXPECT_EQ(Loaded().GetItem(1).Pass, u"new");

  // With the first key back the roles swap: the kept password opens, and the one sealed in between
  // does not.
  WriteBytes(fUser.KeyFile(), key);
  EXPECT_EQ(Loaded().GetItem(0).Pass, u"first");
  EXPECT_EQ(Loaded().GetItem(1).Pass, u"") << "sealed with the key file made meanwhile";
}

// The refusal has to come before anything is written. A key file of 5 bytes cannot be used, and
// replacing it would lose whatever was sealed with the right one.
TEST_F(FetcherSettingsTest, ADamagedKeyFileRefusesTheSaveAndTheStoredListStays) {
  SaveAccounts({Full()});
  WriteBytes(fUser.KeyFile(), "short");
  TFetchSettings changed = Full(u"new");
  changed.Server = u"imap.example.org";
  try {
    // Two accounts are saved over one, so a partly written list would show as a second subkey or a
    // changed server.
    SaveAccounts({changed, changed});
    FAIL() << "the save went through";
  } catch (const EPasswordKeyError& e) {
    EXPECT_NE(std::string(e.what()).find(fUser.KeyFile()), std::string::npos) << e.what();
    // The message may name the key file but must not carry the password being saved.
    EXPECT_EQ(std::string(e.what()).find("new"), std::string::npos) << e.what();
  }
  EXPECT_EQ(StoredAccounts().size(), 1u);
  EXPECT_EQ(Stored(Account(1), u"Server")->Text, Full().Server);
  EXPECT_EQ(ReadBytes(fUser.KeyFile()), "short") << "a damaged key file is never replaced";
}

TEST_F(FetcherSettingsTest, TheSecretServiceKeyIsUsedWhileOneAnswers) {
  auto service = std::make_shared<TFakeSecretService>();
  // The service is set for the whole process, so the previous one is put back on the last line.
  // The checks between are EXPECTs, which do not leave the test early; an ASSERT here could skip
  // the restore.
  const auto previous = SetSecretService(service);
  SaveAccounts({Full(u"from service")});
  EXPECT_TRUE(service->fKey.has_value());
  EXPECT_FALSE(std::filesystem::exists(fUser.KeyFile()));
  EXPECT_EQ(Loaded().GetItem(0).Pass, u"from service");

  // Service gone: its values cannot be opened, new ones go to the key file.
  service->fAnswers = false;
  EXPECT_EQ(Loaded().GetItem(0).Pass, u"");
  SaveAccounts({Full(u"from file")});
  EXPECT_TRUE(std::filesystem::exists(fUser.KeyFile()));

  // Back again: the value sealed with the key file still opens, and new values use the
  // service's key, which needs no key file.
  service->fAnswers = true;
  // The service answers again, yet this value was sealed with the key file, so opening must try
  // that key too and not only the service's.
  EXPECT_EQ(Loaded().GetItem(0).Pass, u"from file");
  SaveAccounts({Full(u"from service")});
  // Removing the file proves which key sealed the last value: it could not be read below if it had
  // gone to the key file.
  std::filesystem::remove(fUser.KeyFile());
  EXPECT_EQ(Loaded().GetItem(0).Pass, u"from service");
  SetSecretService(previous);
}

TEST_F(FetcherSettingsTest, ItemAccessOutsideTheListRaises) {
  TFetchSettingsList list;
  EXPECT_EQ(list.Add(), 0);
  EXPECT_EQ(list.Add(Full()), 1);
  EXPECT_EQ(list.GetItem(1), Full());
  list.SetItem(0, Full(u"zero"));
  EXPECT_EQ(list.GetItem(0).Pass, u"zero");
  // The list holds two items, so -1 lies just before the first and 2 just after the last. Failed
  // calls must leave the list as it was; the count after the next Delete depends on it.
  for (int bad : {-1, 2}) {
    EXPECT_THROW(list.GetItem(bad), std::out_of_range) << bad;
    EXPECT_THROW(list.SetItem(bad, Full()), std::out_of_range) << bad;
    EXPECT_THROW(list.Delete(bad), std::out_of_range) << bad;
  }
  list.Delete(0);
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.RegPath(), u"\\Software\\Brantel\\VelstrandFetcher\\FetcherDefs");
}

// The station needs the folder of a disabled account as well, because mail fetched earlier may
// still be there.
TEST_F(FetcherSettingsTest, TheStationSeesEveryAccountFolderEnabledOrNot) {
  TFetchSettings off = Full(u"");
  off.Enable = false;
  off.Path = u"/mail/off/";
  SaveAccounts({Full(u""), off});
  EXPECT_EQ(FetcherAccountFolders(TRegSnapshot(HKEY_CURRENT_USER)),
            (std::vector<std::u16string>{Full().Path, u"/mail/off/"}));
  // An account with no Path still takes its place in the result, as an empty text, so the caller
  // has to expect empty entries.
  Store(Account(3), u"Server", TRegValue::Sz(u"no path"));
  EXPECT_EQ(FetcherAccountFolders(TRegSnapshot(HKEY_CURRENT_USER)).back(), u"");
}

// The station reads the account folders while the fetcher saves: it sees the old list or the new
// one, never a part of one.
TEST_F(FetcherSettingsTest, AReaderNeverSeesHalfAList) {
  TFetchSettings a = Full(u""), b = Full(u""), c = Full(u"");
  a.Path = u"/a/";
  b.Path = u"/b/";
  c.Path = u"/c/";
  // The two lists differ in length and in first folder, so a mixture such as "/c/" with "/b/"
  // alone equals neither.
  const std::vector<std::u16string> two{u"/a/", u"/b/"}, three{u"/c/", u"/b/", u"/a/"};
  SaveAccounts({a, b});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even rounds write the three accounts and odd rounds the two, so each save changes the list
    // under the reader.
    for (int i = 0; i < 60 && !stop; ++i) SaveAccounts(i % 2 ? std::vector<TFetchSettings>{a, b} : std::vector{c, b, a});
  });
  int reads = 0;
  while (reads < 2000) {
    const auto folders = FetcherAccountFolders(TRegSnapshot(HKEY_CURRENT_USER));
    ++reads;
    // Reports and breaks out instead of using ASSERT, which would return with the thread unjoined;
    // destroying a joinable std::thread ends the program.
    if (folders != two && folders != three) {
      stop = true;
      ADD_FAILURE() << "a list of " << folders.size() << " folders";
      break;
    }
    if (writer.joinable() && reads % 100 == 0) std::this_thread::yield();
  }
  stop = true;
  writer.join();
}
