#pragma once
// Registry routines: free functions that read or write one value or key of the registry store
// per call, so settings code never holds a key open. Every call re-reads the store, so the two
// programs see each other's writes at once.
//
// Key paths are relative to the root; a leading (or trailing) "\" means the same. Key and value names are
// matched without regard to case and kept as first written. Readers never raise and never
// create anything: they return the caller's default. Writers create the key (and its missing
// parents) as needed and return False when the key cannot be opened for writing (an invalid path,
// or the machine root, which the programs never write); a write the store refuses (folder or file
// not writable, lock failure, a store file of a newer format) raises ERegistryError.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

// The two roots of the store: the per-user file (shared by both programs) and the read-only
// machine-wide file.
enum class TRegRoot { rrCurrentUser, rrLocalMachine };

inline constexpr TRegRoot HKEY_CURRENT_USER = TRegRoot::rrCurrentUser;
inline constexpr TRegRoot HKEY_LOCAL_MACHINE = TRegRoot::rrLocalMachine;

// A write the store refused.
class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the key exists and can be read.
bool KeyExist(TRegRoot aRoot, std::u16string_view aKey) noexcept;

// Clears aList, then fills it with the names of the key's direct subkeys in Windows order
// (ordinal, without regard to case). True when the key could be read; False (list empty)
// otherwise.
bool ReadKeySection(TRegRoot aRoot, std::u16string_view aKey, std::vector<std::u16string>& aList) noexcept;

// Readers: the stored value, or aDefault when the key or value is missing, the value has another
// type, or the store cannot be read. A string reader also returns aDefault for an empty text;
// REG_EXPAND_SZ is read unexpanded. A Boolean is any non-zero REG_DWORD.
std::u16string GetStrParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                                       std::u16string_view aDefault) noexcept;
int32_t GetIntParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                                int32_t aDefault) noexcept;
double GetFloatParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                                 double aDefault) noexcept;
bool GetBoolParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                              bool aDefault) noexcept;

// A deployment setting: the current user's string value, else the machine's (an administrator
// sets it for every user in the machine file), else aDefault.
std::u16string GetStrParamFromUserOrMachine(std::u16string_view aKey, std::u16string_view aName,
                                            std::u16string_view aDefault) noexcept;

// Writers: open the key, creating it and its missing parents, and write the value (REG_SZ,
// REG_DWORD, 8-byte REG_BINARY double, REG_DWORD 0/1). Return whether the key could be opened;
// a refused write raises ERegistryError.
bool SetStrParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                           std::u16string_view aValue);
bool SetIntParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, int32_t aValue);
bool SetFloatParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, double aValue);
bool SetBoolParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, bool aValue);

// Opens the key, creating it when needed; whether that succeeded.
bool OpenOrCreateKey(TRegRoot aRoot, std::u16string_view aKey);

// Deletes the key with all its subkeys and values; whether it was deleted (False when it did not
// exist or the key cannot be opened for writing; a write the store refuses raises).
bool DeleteKey(TRegRoot aRoot, std::u16string_view aKey);

// Opens the key, creating it when it does not exist, and deletes the named value; True when a
// value was deleted, False when there was none or the key could not be opened.
bool DeleteValueFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName);

// Whether a write to the key would be accepted now (the root is writable, the store can be parsed
// and written). Creates nothing: callers that choose between the machine and the user root use it
// instead of opening the key for writing.
bool CanWriteKey(TRegRoot aRoot, std::u16string_view aKey) noexcept;

// A group of writes applied under one lock as one atomic rewrite of the store, so another process
// never sees a half-saved list (a list save is DeleteKey of the list key, then its entries).
// Operations are recorded in order and applied by Commit; nothing is written before Commit.
class TRegBatch {
 public:
  explicit TRegBatch(TRegRoot aRoot);
  ~TRegBatch();
  TRegBatch(const TRegBatch&) = delete;
  TRegBatch& operator=(const TRegBatch&) = delete;

  void OpenOrCreateKey(std::u16string_view aKey);
  void DeleteKey(std::u16string_view aKey);
  void DeleteValue(std::u16string_view aKey, std::u16string_view aName);
  void SetStr(std::u16string_view aKey, std::u16string_view aName, std::u16string_view aValue);
  void SetInt(std::u16string_view aKey, std::u16string_view aName, int32_t aValue);
  void SetFloat(std::u16string_view aKey, std::u16string_view aName, double aValue);
  void SetBool(std::u16string_view aKey, std::u16string_view aName, bool aValue);

  bool Empty() const;
  // Applies every recorded operation in one locked read-modify-write. Deleting a missing key or
  // value is not an error. Raises ERegistryError when the store refuses the write (then nothing
  // of the batch is applied). The batch is empty afterwards.
  void Commit();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

}  // namespace vl
