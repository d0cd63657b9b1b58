#pragma once
// The registry store: a tree of keys with typed values, kept in one text file per root.
//
// Files: the per-user root is $XDG_CONFIG_HOME/Velstrand/registry/HKCU.reg (~/.config when the
// variable is unset), shared by both programs; the machine root is
// /etc/velstrand/registry/HKLM.reg and is read-only for the programs. VELSTRAND_REGISTRY_DIR
// replaces the folder of both (tests point it at a temporary folder).
//
// Every read opens the file afresh, so a process sees another's writes at once. A write takes an
// exclusive flock on a lock file beside the store, re-reads the file, changes the tree and
// replaces the file atomically (temporary file, fsync, rename, fsync of the folder). Readers take
// no lock: a rename is atomic, so they always see a whole file. The user's file is created 0600 in a
// folder created 0700; the machine file, which every user reads, 0644 in a folder created 0755.
//
// Names of keys and values are matched without regard to case and kept as first written; subkeys
// are listed in Windows order (ordinal after upper-casing each UTF-16 unit).
//
// File format (UTF-8 text, one item per line):
//   VelstrandRegistry 1
//   key "SOFTWARE" "Brantel" "Velstrand"        a key, as its path components
//   value "LangCode" dword 9                    a value of the last key line
//   value "Path" sz "/home/a b/\"x\""           sz, expand: quoted text
//   value "Bin" binary "00ff10"                 binary: quoted hex bytes
//   end
// Quoted texts escape \\ \" \n \r \t and \uXXXX (other control characters and unpaired
// surrogates). A file that does not parse is treated as unreadable: readers see defaults; the
// next writer moves it aside to "<file>.corrupt-<time>-<pid>" (reported through DebugMsg) and
// starts a new one. A file of a newer format version is never overwritten (writes raise).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NameFolding.h"
#include "foundation/RegFunc.h"

namespace vl {

enum class TRegType { rtSz, rtExpandSz, rtDword, rtBinary };

struct TRegValue {
  TRegType Type = TRegType::rtSz;
  std::u16string Text;          // rtSz, rtExpandSz
  uint32_t Dword = 0;           // rtDword
  std::vector<uint8_t> Bytes;   // rtBinary

  static TRegValue Sz(std::u16string_view aText, bool aExpand = false);
  static TRegValue FromDword(uint32_t aValue);
  static TRegValue Binary(std::vector<uint8_t> aBytes);
  bool operator==(const TRegValue&) const = default;
};

const char* RegTypeName(TRegType aType);  // "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_BINARY"

// Names are compared by the registry rule of NameFolding.h (RegUpcase, RegFoldName).

// Splits a key path into its components. A leading and a trailing "\" are ignored; an empty path
// is the root. False for an invalid path: an empty component ("a\\b"), a component longer than
// 255 units, or more than 512 levels.
bool SplitRegPath(std::u16string_view aKey, std::vector<std::u16string>& aParts);

class TRegKeyNode {
 public:
  struct TNamedValue {
    std::u16string Name;  // as first written
    TRegValue Value;
  };
  struct TNamedKey {
    std::u16string Name;  // as first written
    std::unique_ptr<TRegKeyNode> Node;
  };

  // Keyed by the folded name; the map order is the Windows listing order.
  std::map<std::u16string, TNamedValue> Values;
  std::map<std::u16string, TNamedKey> SubKeys;

  const TRegKeyNode* FindSubKey(std::u16string_view aName) const;
  TRegKeyNode* FindSubKey(std::u16string_view aName);
  TRegKeyNode& CreateSubKey(std::u16string_view aName);
  const TRegValue* FindValue(std::u16string_view aName) const;
  // Sets the value; a new value keeps aName as its spelling, an existing one keeps its own.
  // Raises ERegistryError for a name longer than 16,383 units.
  void SetValue(std::u16string_view aName, TRegValue aValue);
  bool DeleteValue(std::u16string_view aName);
  std::vector<std::u16string> SubKeyNames() const;  // Windows order
};

class TRegTree {
 public:
  TRegKeyNode Root;

  const TRegKeyNode* Find(const std::vector<std::u16string>& aPath) const;
  TRegKeyNode* Find(const std::vector<std::u16string>& aPath);
  TRegKeyNode& Create(const std::vector<std::u16string>& aPath);
  // Removes the key and everything below it; False when it does not exist or is the root.
  bool Delete(const std::vector<std::u16string>& aPath);
};

// Text form of a tree (the file format above).
std::string SerializeRegTree(const TRegTree& aTree);
enum class TRegParseResult { rpOk, rpCorrupt, rpNewerVersion };
// Parses aText into aTree (replacing its content). Never throws on bad input; aError (optional)
// receives the first problem with its line number.
TRegParseResult ParseRegTree(std::string_view aText, TRegTree& aTree, std::string* aError = nullptr);

// A store file that could not be read, found before a program used it.
struct TRegRecovery {
  std::string rFileName;  // the store file
  std::string rReason;    // why it could not be read (with the line for a file that does not parse)
  std::string rKeptAs;    // where the original is kept: beside it when it was moved aside, else the
                          // file itself (it cannot be read at all, or has a newer format)
};

class TFd;

class TRegistryStore {
 public:
  // aWritable False: every write raises ERegistryError. The user's store is private (file 0600,
  // folders created 0700); a machine-wide store is read by every user's programs (file 0644,
  // folders created 0755).
  TRegistryStore(std::string aFileName, bool aWritable, bool aMachineWide = false);

  // The store of a root at its standard place. The machine root is read-only unless
  // aAllowMachineWrite (administration through the developer tool).
  static TRegistryStore ForRoot(TRegRoot aRoot, bool aAllowMachineWrite = false);
  static std::string FolderForRoot(TRegRoot aRoot);

  const std::string& FileName() const { return fFileName; }
  bool Writable() const { return fWritable; }

  // Reads the file into aTree. A missing file is an empty tree (True). False when the file cannot
  // be read or parsed (aTree is then empty).
  bool Read(TRegTree& aTree, std::string* aError = nullptr) const;

  // Locked read-modify-write: aEdit changes the current tree and returns whether anything is to be
  // written (False: the file is left as it is). Raises ERegistryError when the store is read-only,
  // the folder or file cannot be created or written, the file has a newer format version, or the
  // new file would be larger than readers accept (16 MiB).
  // Returns what aEdit returned.
  bool Modify(const std::function<bool(TRegTree&)>& aEdit);

  // Whether Modify would be allowed now. Creates nothing.
  bool CanWrite() const noexcept;

  // For a program's start, before it reads or writes settings: nothing when the file is missing
  // or reads well. A file that does not parse is moved aside under the write lock, as the next
  // writer would move it, so the program can tell its user where the original is; a file that
  // cannot be read at all, or has a newer format, is left where it is (writes to it will raise).
  // Raises ERegistryError when the lock cannot be had or the file cannot be moved.
  std::optional<TRegRecovery> SetAsideUnreadable();
  // SetAsideUnreadable of the user's store, as a program starts: a check that fails is logged
  // and reads as nothing.
  static std::optional<TRegRecovery> SetAsideUnreadableUserFile() noexcept;

 private:
  TFd LockForWriting() const;
  // Moves the unreadable file aside, logs it; the name it is kept under.
  std::string MoveAside(const std::string& aReason) const;

  std::string fFileName;
  bool fWritable;
  bool fMachineWide;
};

}  // namespace vl
