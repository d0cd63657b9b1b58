/*
 * Loads the fetcher's accounts from the current user's registry into a list, lets callers add,
 * read, replace and delete them by index, and writes the list back. Edits stay in memory until
 * SaveToRegistry, which replaces the stored accounts as a whole, so a caller loads before it edits
 * and saves. A stored password that cannot be read travels beside its account in its stored form
 * and is written back unless a new one was entered. A separate function reads just the account
 * folders from a registry snapshot.
 */
#include "fetcher/accounts/FetcherSettings.h"

#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

#include "fetcher/accounts/PasswordVault.h"
#include "fetcher/accounts/RegLists.h"
#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

// Value names inside each account's subkey. Loading and saving share them, so renaming one makes
// values stored under the old name read as their defaults.
constexpr std::u16string_view cEnable = u"Enable";
constexpr std::u16string_view cPath = u"Path";
constexpr std::u16string_view cProtocol = u"Protocol";
constexpr std::u16string_view cServer = u"Server";
constexpr std::u16string_view cPort = u"Port";
constexpr std::u16string_view cUser = u"User";
constexpr std::u16string_view cPass = u"Pass";
constexpr std::u16string_view cUseSsl = u"UseSsl";
constexpr std::u16string_view cDeleteAfterFetch = u"DeleteAfterFetch";

// Reports a stored password that cannot be read, once per account key and stored value for the
// life of the process; the line names the key and the reason, never the value.
void ReportUnreadablePass(const std::u16string& aKey, std::u16string_view aStored, TUnprotectResult aResult) {
  static std::mutex lock;
  static std::set<std::pair<std::u16string, std::size_t>> reported;
  {
    std::lock_guard guard(lock);
    // Only a hash of the stored value is remembered, not the value. Loading the same account again
    // stays silent, while a changed value that is unreadable too gets a new line. The lock is
    // released before the message is written.
    if (!reported.emplace(aKey, std::hash<std::u16string_view>()(aStored)).second) return;
  }
  DebugMsg("Fetcher accounts: the stored password of " + Utf16ToUtf8(aKey) + " reads as empty: " +
           UnprotectResultText(aResult));
}

}  // namespace

TFetchSettingsList::TFetchSettingsList(std::u16string_view aRegistryPath)
    : fRegPath(std::u16string(aRegistryPath) + u"\\FetcherDefs") {}

int TFetchSettingsList::Add() { return Add(TFetchSettings{}); }

int TFetchSettingsList::Add(const TFetchSettings& aItem) {
  // An added account starts with no unread password, so saving it stores exactly what aItem holds.
  fList.push_back({aItem, {}});
  return GetCount() - 1;
}

void TFetchSettingsList::Clear() { fList.clear(); }

void TFetchSettingsList::CheckIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= GetCount())
    throw std::out_of_range("Argument out of range: account index " + std::to_string(aIndex) + ", count " +
                            std::to_string(GetCount()));
}

void TFetchSettingsList::Delete(int aIndex) {
  CheckIndex(aIndex);
  fList.erase(fList.begin() + aIndex);
}

// Returns a copy; changes take effect only through SetItem.
TFetchSettings TFetchSettingsList::GetItem(int aIndex) const {
  CheckIndex(aIndex);
  return fList[static_cast<std::size_t>(aIndex)].rSettings;
}

void TFetchSettingsList::SetItem(int aIndex, const TFetchSettings& aValue) {
  CheckIndex(aIndex);
  TEntry& entry = fList[static_cast<std::size_t>(aIndex)];
  entry.rSettings = aValue;
  // An empty password does not count as a new one, so an edit of other fields keeps the unreadable
  // stored text. A non-empty one replaces it for good.
  if (!aValue.Pass.empty()) entry.rUnreadPass.clear();
}

void TFetchSettingsList::LoadFromRegistry() {
  Clear();
  const TRegSnapshot registry(HKEY_CURRENT_USER);
  std::vector<std::u16string> names;
  registry.SubKeyNames(fRegPath, names);
  for (const std::u16string& name : names) {
    const std::u16string key = fRegPath + u"\\" + name;
    TFetchSettings s;
    s.Enable = registry.Bool(key, cEnable, false);
    s.Path = registry.Str(key, cPath, u"");
    s.Protocol = registry.Int(key, cProtocol, fpGmailOAuth);
    s.Server = registry.Str(key, cServer, u"");
    s.Port = registry.Str(key, cPort, u"");
    s.User = registry.Str(key, cUser, u"");
    std::u16string stored = registry.Str(key, cPass, u"");
    const TUnprotectResult result = UnprotectPassword(stored, s.Pass);
    // On failure the stored text stays in the entry for SaveToRegistry; on success it is cleared,
    // because s.Pass now carries the password.
    if (result != TUnprotectResult::urOk)
      ReportUnreadablePass(name, stored, result);
    else
      stored.clear();
    s.UseSsl = registry.Bool(key, cUseSsl, true);
    s.DeleteAfterFetch = registry.Bool(key, cDeleteAfterFetch, false);
    fList.push_back({std::move(s), std::move(stored)});
  }
  // After loading there is at least one account, a default one if nothing was stored, so index 0
  // is valid.
  if (fList.empty()) Add();
}

void TFetchSettingsList::SaveToRegistry() const {
  TRegBatch batch(HKEY_CURRENT_USER);
  // The old subkeys go first; otherwise an account deleted from the list would survive in the
  // registry. The rest are renumbered from 1, so with three accounts, deleting index 1 leaves
  // subkeys 1 and 2.
  batch.DeleteKey(fRegPath);
  for (int i = 0; i < GetCount(); ++i) {
    const TEntry& entry = fList[static_cast<std::size_t>(i)];
    const TFetchSettings& s = entry.rSettings;
    const std::u16string key = NumberedSubKey(fRegPath, i + 1);
    batch.SetBool(key, cEnable, s.Enable);
    batch.SetStr(key, cPath, s.Path);
    batch.SetInt(key, cProtocol, s.Protocol);
    batch.SetStr(key, cServer, s.Server);
    batch.SetStr(key, cPort, s.Port);
    batch.SetStr(key, cUser, s.User);
    // The unread text is written back exactly as it was loaded, not protected again, so a failed
    // read does not cost the user the stored password.
    const bool keepUnread = s.Pass.empty() && !entry.rUnreadPass.empty();
    batch.SetStr(key, cPass, keepUnread ? entry.rUnreadPass : ProtectPassword(s.Pass));
    batch.SetBool(key, cUseSsl, s.UseSsl);
    batch.SetBool(key, cDeleteAfterFetch, s.DeleteAfterFetch);
  }
  batch.Commit();
}

// Gives one entry per account subkey, in the order the snapshot lists them, with an empty text
// where no folder is stored. No password is read here.
std::vector<std::u16string> FetcherAccountFolders(const TRegSnapshot& aRegistry) {
  std::vector<std::u16string> names, folders;
  aRegistry.SubKeyNames(cFetcherDefsKey, names);
  for (const std::u16string& name : names)
    folders.push_back(aRegistry.Str(std::u16string(cFetcherDefsKey) + u"\\" + name, cPath, u""));
  return folders;
}

}  // namespace vl
