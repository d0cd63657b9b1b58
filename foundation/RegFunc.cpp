/*
 * Reads and writes single settings in the registry store, with one complete store access per call.
 * Reads of a value go through ReadValue, which loads the whole tree, finds the value and turns
 * every failure into an empty result, so the typed readers only check the type and fall back to
 * the default. Writes split the key path, check that the root is writable and hand an edit to
 * TRegistryStore::Modify, which does the locking and saving. TRegBatch records such edits instead
 * and applies them in a single Modify call.
 */
#include "foundation/RegFunc.h"

#include <cstring>
#include <optional>

#include "foundation/ByteOrder.h"
#include "foundation/RegistryStore.h"
#include "foundation/TextCodec.h"

namespace vl {
namespace {

// The programs never write the machine root; it is administered outside them.
TRegistryStore StoreFor(TRegRoot aRoot) { return TRegistryStore::ForRoot(aRoot, false); }

// The value as stored now, or nothing on any failure.
std::optional<TRegValue> ReadValue(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName) noexcept {
  // Loading the tree and copying the value can throw, and the typed readers are noexcept, where an
  // escaping exception would end the program.
  try {
    std::vector<std::u16string> path;
    if (!SplitRegPath(aKey, path)) return std::nullopt;
    TRegTree tree;
    if (!StoreFor(aRoot).Read(tree)) return std::nullopt;
    const TRegKeyNode* key = tree.Find(path);
    if (!key) return std::nullopt;
    const TRegValue* value = key->FindValue(aName);
    if (!value) return std::nullopt;
    // Returned as a copy, because the tree the pointer leads into is destroyed on return.
    return *value;
  } catch (...) {
    return std::nullopt;
  }
}

// A double is stored as exactly 8 bytes written by PutDoubleLE; GetFloatParamFromRegistry reads
// them with the counterpart and accepts no other length.
TRegValue FloatValue(double aValue) {
  std::vector<uint8_t> bytes(8);
  PutDoubleLE(bytes.data(), aValue);
  return TRegValue::Binary(std::move(bytes));
}

TRegValue BoolValue(bool aValue) { return TRegValue::FromDword(aValue ? 1u : 0u); }

// The bits are kept, so -1 is stored as 4294967295 and GetIntParamFromRegistry casts it back to
// -1.
TRegValue IntValue(int32_t aValue) { return TRegValue::FromDword(static_cast<uint32_t>(aValue)); }

// Opens the key for writing (creating it) and stores the value. False when the key cannot be
// opened: an invalid path or the read-only machine root. Store failures raise.
bool WriteValue(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, TRegValue aValue) {
  std::vector<std::u16string> path;
  if (!SplitRegPath(aKey, path)) return false;
  TRegistryStore store = StoreFor(aRoot);
  // Asked before Modify, which raises ERegistryError on a read-only store; here that case is a
  // plain False.
  if (!store.Writable()) return false;
  store.Modify([&](TRegTree& aTree) {
    // Create also returns a key that exists already, so new and old keys take the same way. The
    // value can be moved because Modify runs the edit at most once.
    aTree.Create(path).SetValue(aName, std::move(aValue));
    return true;
  });
  return true;
}

}  // namespace

bool KeyExist(TRegRoot aRoot, std::u16string_view aKey) noexcept {
  try {
    std::vector<std::u16string> path;
    if (!SplitRegPath(aKey, path)) return false;
    TRegTree tree;
    // A missing store file reads as an empty tree, so Read succeeds and Find decides. An empty
    // path finds the root itself, so an empty aKey gives True whenever the store can be read.
    return StoreFor(aRoot).Read(tree) && tree.Find(path) != nullptr;
  } catch (...) {
    return false;
  }
}

bool ReadKeySection(TRegRoot aRoot, std::u16string_view aKey, std::vector<std::u16string>& aList) noexcept {
  aList.clear();
  try {
    std::vector<std::u16string> path;
    if (!SplitRegPath(aKey, path)) return false;
    TRegTree tree;
    if (!StoreFor(aRoot).Read(tree)) return false;
    const TRegKeyNode* key = tree.Find(path);
    if (!key) return false;
    aList = key->SubKeyNames();
    return true;
  } catch (...) {
    aList.clear();
    return false;
  }
}

std::u16string GetStrParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                                       std::u16string_view aDefault) noexcept {
  try {
    const auto v = ReadValue(aRoot, aKey, aName);
    if (v && (v->Type == TRegType::rtSz || v->Type == TRegType::rtExpandSz) && !v->Text.empty()) return v->Text;
    return std::u16string(aDefault);
  } catch (...) {
    // Only an allocation failure can get here; an empty text is the best left to give.
    return {};
  }
}

std::u16string GetStrParamFromUserOrMachine(std::u16string_view aKey, std::u16string_view aName,
                                            std::u16string_view aDefault) noexcept {
  // The machine's text, or aDefault, becomes the default of the user lookup. An empty user text
  // therefore does not hide the machine's setting.
  const std::u16string machine = GetStrParamFromRegistry(HKEY_LOCAL_MACHINE, aKey, aName, aDefault);
  return GetStrParamFromRegistry(HKEY_CURRENT_USER, aKey, aName, machine);
}

int32_t GetIntParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                                int32_t aDefault) noexcept {
  const auto v = ReadValue(aRoot, aKey, aName);
  return (v && v->Type == TRegType::rtDword) ? static_cast<int32_t>(v->Dword) : aDefault;
}

double GetFloatParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                                 double aDefault) noexcept {
  const auto v = ReadValue(aRoot, aKey, aName);
  // The length is tested before decoding, since GetDoubleLE gets only a pointer and cannot know
  // how many bytes lie behind it.
  return (v && v->Type == TRegType::rtBinary && v->Bytes.size() == 8) ? GetDoubleLE(v->Bytes.data()) : aDefault;
}

bool GetBoolParamFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                              bool aDefault) noexcept {
  const auto v = ReadValue(aRoot, aKey, aName);
  return (v && v->Type == TRegType::rtDword) ? v->Dword != 0 : aDefault;
}

bool SetStrParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName,
                           std::u16string_view aValue) {
  return WriteValue(aRoot, aKey, aName, TRegValue::Sz(aValue));
}

bool SetIntParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, int32_t aValue) {
  return WriteValue(aRoot, aKey, aName, IntValue(aValue));
}

bool SetFloatParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, double aValue) {
  return WriteValue(aRoot, aKey, aName, FloatValue(aValue));
}

bool SetBoolParamToRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName, bool aValue) {
  return WriteValue(aRoot, aKey, aName, BoolValue(aValue));
}

bool OpenOrCreateKey(TRegRoot aRoot, std::u16string_view aKey) {
  std::vector<std::u16string> path;
  if (!SplitRegPath(aKey, path)) return false;
  TRegistryStore store = StoreFor(aRoot);
  if (!store.Writable()) return false;
  store.Modify([&](TRegTree& aTree) {
    if (aTree.Find(path)) return false;  // already there: nothing to write
    aTree.Create(path);
    return true;
  });
  return true;
}

bool DeleteKey(TRegRoot aRoot, std::u16string_view aKey) {
  std::vector<std::u16string> path;
  // An empty path means the root, which is not deleted through this call.
  if (!SplitRegPath(aKey, path) || path.empty()) return false;
  TRegistryStore store = StoreFor(aRoot);
  if (!store.Writable()) return false;
  return store.Modify([&](TRegTree& aTree) { return aTree.Delete(path); });
}

bool DeleteValueFromRegistry(TRegRoot aRoot, std::u16string_view aKey, std::u16string_view aName) {
  std::vector<std::u16string> path;
  if (!SplitRegPath(aKey, path)) return false;
  TRegistryStore store = StoreFor(aRoot);
  if (!store.Writable()) return false;
  bool deleted = false;
  store.Modify([&](TRegTree& aTree) {
    const bool existed = aTree.Find(path) != nullptr;
    // Create makes a missing key as a side effect, so existed has to be taken before it. The file
    // is saved when a value went or when the key is new; if the key was there without the value,
    // it stays untouched.
    deleted = aTree.Create(path).DeleteValue(aName);
    return deleted || !existed;
  });
  return deleted;
}

bool CanWriteKey(TRegRoot aRoot, std::u16string_view aKey) noexcept {
  std::vector<std::u16string> path;
  try {
    return SplitRegPath(aKey, path) && StoreFor(aRoot).CanWrite();
  } catch (...) {
    return false;
  }
}

// ---- batch ----------------------------------------------------------------------------------

struct TRegBatch::TImpl {
  enum class TOp { opCreate, opDeleteKey, opDeleteValue, opSet };
  struct TEntry {
    TOp Op;
    std::vector<std::u16string> Path;
    std::u16string Name;
    TRegValue Value;
  };
  TRegRoot Root;
  std::vector<TEntry> Entries;
  std::u16string BadKey;  // the first invalid key path recorded, if any
  bool HasBadKey = false;

  void Add(TOp aOp, std::u16string_view aKey, std::u16string_view aName = {}, TRegValue aValue = {}) {
    TEntry e{aOp, {}, std::u16string(aName), std::move(aValue)};
    // An invalid path, or the root for a key deletion, is not reported here: the first one is
    // remembered and makes Commit refuse the whole batch.
    if (!SplitRegPath(aKey, e.Path) || (aOp == TOp::opDeleteKey && e.Path.empty())) {
      if (!HasBadKey) BadKey.assign(aKey);
      HasBadKey = true;
      return;
    }
    Entries.push_back(std::move(e));
  }
};

TRegBatch::TRegBatch(TRegRoot aRoot) : fImpl(std::make_unique<TImpl>()) { fImpl->Root = aRoot; }
TRegBatch::~TRegBatch() = default;

void TRegBatch::OpenOrCreateKey(std::u16string_view aKey) { fImpl->Add(TImpl::TOp::opCreate, aKey); }
void TRegBatch::DeleteKey(std::u16string_view aKey) { fImpl->Add(TImpl::TOp::opDeleteKey, aKey); }
void TRegBatch::DeleteValue(std::u16string_view aKey, std::u16string_view aName) {
  fImpl->Add(TImpl::TOp::opDeleteValue, aKey, aName);
}
void TRegBatch::SetStr(std::u16string_view aKey, std::u16string_view aName, std::u16string_view aValue) {
  fImpl->Add(TImpl::TOp::opSet, aKey, aName, TRegValue::Sz(aValue));
}
void TRegBatch::SetInt(std::u16string_view aKey, std::u16string_view aName, int32_t aValue) {
  fImpl->Add(TImpl::TOp::opSet, aKey, aName, IntValue(aValue));
}
void TRegBatch::SetFloat(std::u16string_view aKey, std::u16string_view aName, double aValue) {
  fImpl->Add(TImpl::TOp::opSet, aKey, aName, FloatValue(aValue));
}
void TRegBatch::SetBool(std::u16string_view aKey, std::u16string_view aName, bool aValue) {
  fImpl->Add(TImpl::TOp::opSet, aKey, aName, BoolValue(aValue));
}

// A batch holding only a bad key is not empty, so a caller that skips Commit for empty batches
// does not lose the error.
bool TRegBatch::Empty() const { return fImpl->Entries.empty() && !fImpl->HasBadKey; }

void TRegBatch::Commit() {
  TImpl& impl = *fImpl;
  if (impl.HasBadKey) {
    const std::u16string bad = impl.BadKey;
    // The batch is reset before the throw, so the object can be used again.
    impl.Entries.clear();
    impl.HasBadKey = false;
    throw ERegistryError("invalid registry key path in batch: " + Utf16ToUtf8(bad));
  }
  // The entries leave the batch before the store is touched, so they are gone even when Modify
  // raises; a caller that tries again must record them again.
  std::vector<TImpl::TEntry> entries = std::move(impl.Entries);
  impl.Entries.clear();
  if (entries.empty()) return;
  // A batch on the machine root gets no quiet False as the single writers do: Modify raises on the
  // read-only store.
  TRegistryStore::ForRoot(impl.Root, false).Modify([&](TRegTree& aTree) {
    for (auto& e : entries) {
      switch (e.Op) {
        case TImpl::TOp::opCreate: aTree.Create(e.Path); break;
        case TImpl::TOp::opDeleteKey: aTree.Delete(e.Path); break;
        case TImpl::TOp::opDeleteValue: aTree.Create(e.Path).DeleteValue(e.Name); break;
        case TImpl::TOp::opSet: aTree.Create(e.Path).SetValue(e.Name, e.Value); break;
      }
    }
    return true;
  });
}

}  // namespace vl
