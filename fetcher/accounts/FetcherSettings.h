#pragma once
// The fetcher's mailbox accounts, kept in the current user's registry under the fetcher's key:
//
//   \Software\Brantel\VelstrandFetcher\FetcherDefs\AD00001, AD00002 ...   one subkey per account,
//   numbered by position (contiguous from AD00001 after every save), with the values
//   Enable (REG_DWORD 0/1), Path (REG_SZ), Protocol (REG_DWORD), Server, Port, User, Pass
//   (REG_SZ), UseSsl, DeleteAfterFetch (REG_DWORD 0/1).
//
// "Pass" holds the password sealed by ProtectPassword (fetcher/accounts/PasswordVault.h), never in
// clear. A value that cannot be opened (another key, damaged, an older form) reads as an empty
// password and is reported once per value through DebugMsg, without the value. Saving keeps such
// a value as it was stored until the account gets a new password, so a key that is missing for a
// while (the Secret Service not yet running) costs no stored password.
//
// The whole list is read from one snapshot of the store and saved as one batch, so the station,
// which reads the account folders, never sees half a list. The station only reads this key.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

class TRegSnapshot;

// The fetcher's program key, and the key of its account list below it.
inline constexpr std::u16string_view cFetcherProgramKey = u"\\Software\\Brantel\\VelstrandFetcher";
inline constexpr std::u16string_view cFetcherDefsKey = u"\\Software\\Brantel\\VelstrandFetcher\\FetcherDefs";

// The items of the settings window's protocol list, in this order.
enum TFetchProtocol : int32_t { fpGmailOAuth = 0, fpImap4 = 1, fpPop3 = 2 };

struct TFetchSettings {
  bool Enable = false;
  std::u16string Path;
  int32_t Protocol = fpGmailOAuth;
  std::u16string Server;
  std::u16string Port;  // decimal text
  std::u16string User;
  std::u16string Pass;  // in clear in memory only
  bool UseSsl = false;
  bool DeleteAfterFetch = false;

  bool operator==(const TFetchSettings&) const = default;
};

class TFetchSettingsList {
 public:
  // aRegistryPath: the program key (cFetcherProgramKey); the accounts live in its "FetcherDefs".
  explicit TFetchSettingsList(std::u16string_view aRegistryPath = cFetcherProgramKey);

  const std::u16string& RegPath() const { return fRegPath; }

  // Appends an empty record (every field zero or empty) or a copy; returns its index.
  int Add();
  int Add(const TFetchSettings& aItem);
  void Clear();
  // Raise std::out_of_range for an index outside the list.
  void Delete(int aIndex);
  TFetchSettings GetItem(int aIndex) const;
  void SetItem(int aIndex, const TFetchSettings& aValue);
  int GetCount() const { return static_cast<int>(fList.size()); }

  // Replaces the list with the stored accounts, subkeys in the order the store lists them. A
  // missing or mistyped value gives its default (Enable False, Protocol 0, UseSsl True,
  // DeleteAfterFetch False, texts empty). With no account stored the list holds one empty
  // record. Never raises.
  void LoadFromRegistry();
  // Replaces the stored list with this one in one batch: the key is deleted and every record
  // written to AD00001, AD00002 ... An account whose stored password could not be read and
  // that still has an empty one keeps its stored value. Raises EPasswordKeyError when a password
  // cannot be sealed and ERegistryError when the store refuses the write; the stored list is
  // then unchanged.
  void SaveToRegistry() const;

 private:
  struct TEntry {
    TFetchSettings rSettings;
    std::u16string rUnreadPass;  // the stored value of a password that could not be read
  };
  void CheckIndex(int aIndex) const;

  std::u16string fRegPath;
  std::vector<TEntry> fList;
};

// The folder (value Path, empty when missing) of every stored account, in the listing order,
// enabled or not. The station adds these to its archive folders.
std::vector<std::u16string> FetcherAccountFolders(const TRegSnapshot& aRegistry);

}  // namespace vl
