// The recording library's eleven C functions over a table of handles. A handle is a number that
// is never given out twice in the life of the process; 0 is never a valid handle. Each function
// looks its object up under the table's lock and works on it after letting the table go, so a
// slow read on one handle never holds up calls on another. Closing removes the entry; a call still
// running on that handle keeps the object alive until it returns. No exception crosses the C
// boundary: a failure is written to the debug output (naming the function, the file and the
// reason) and the function returns 0, or -1 for the two writes.

#include "recordings/kvflib/KvfLib.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/Debug.h"
#include "foundation/LocalFileName.h"
#include "recordings/kvflib/KvfLibFile.h"

namespace vl::kvflib {
namespace {

static_assert(sizeof(TKvfBeat) == 8, "beats are two 32-bit integers");

class THandleTable {
 public:
  TKvfHandle Add(std::shared_ptr<TKvfLibFile> aFile) {
    std::lock_guard guard(fLock);
    // After four billion opens there is no number left that was never used.
    if (fNext == 0) return 0;
    const TKvfHandle handle = fNext++;
    fFiles.emplace(handle, std::move(aFile));
    return handle;
  }
  std::shared_ptr<TKvfLibFile> Find(TKvfHandle aHandle) {
    if (aHandle == 0) return nullptr;
    std::lock_guard guard(fLock);
    const auto it = fFiles.find(aHandle);
    return it == fFiles.end() ? nullptr : it->second;
  }
  std::shared_ptr<TKvfLibFile> Remove(TKvfHandle aHandle) {
    if (aHandle == 0) return nullptr;
    std::lock_guard guard(fLock);
    const auto it = fFiles.find(aHandle);
    if (it == fFiles.end()) return nullptr;
    std::shared_ptr<TKvfLibFile> file = std::move(it->second);
    fFiles.erase(it);
    return file;
  }

 private:
  std::mutex fLock;
  TKvfHandle fNext = 1;
  std::unordered_map<TKvfHandle, std::shared_ptr<TKvfLibFile>> fFiles;
};

THandleTable& Handles() {
  // Never destroyed, so a call during process exit still finds a table.
  static auto* table = new THandleTable;
  return *table;
}

void Report(const char* aFunction, const std::string& aFileName, const std::exception* aError) {
  DebugMsg(std::string("kvflib: ") + aFunction + " failed" + (aFileName.empty() ? "" : " on " + aFileName) + ": " +
           (aError ? aError->what() : "unknown error"));
}

// Runs aCall on the handle's object; 0 for an unknown handle, aFailure when the call fails.
template <typename TCall>
std::int32_t WithFile(const char* aFunction, TKvfHandle aHandle, TCall aCall, std::int32_t aFailure = 0) noexcept {
  std::shared_ptr<TKvfLibFile> file;
  try {
    file = Handles().Find(aHandle);
    if (!file) return 0;
    return aCall(*file);
  } catch (const std::exception& e) {
    Report(aFunction, file ? file->FileName() : std::string(), &e);
  } catch (...) {
    Report(aFunction, file ? file->FileName() : std::string(), nullptr);
  }
  return aFailure;
}

// What a failed write returns: never the 0 of a write that was done.
constexpr std::int32_t cWriteFailed = -1;

}  // namespace
}  // namespace vl::kvflib

using vl::kvflib::TKvfLibFile;
using vl::kvflib::WithFile;

extern "C" {

TKvfHandle OpenKvfFile(const TKvfChar16* aFileName) {
  std::string name;
  try {
    if (!aFileName || !*aFileName) return 0;
    // The file the name stands for: a name read in the ANSI code page leads back to its bytes.
    name = vl::LocalPathBytes(std::u16string_view(aFileName));
    auto file = std::make_shared<TKvfLibFile>(name);
    return vl::kvflib::Handles().Add(std::move(file));
  } catch (const std::exception& e) {
    vl::kvflib::Report("OpenKvfFile", name, &e);
  } catch (...) {
    vl::kvflib::Report("OpenKvfFile", name, nullptr);
  }
  return 0;
}

int32_t CloseKvfFile(TKvfHandle aHandle) {
  try {
    // The object goes when the last call still using it returns.
    vl::kvflib::Handles().Remove(aHandle);
  } catch (const std::exception& e) {
    vl::kvflib::Report("CloseKvfFile", std::string(), &e);
  } catch (...) {
    vl::kvflib::Report("CloseKvfFile", std::string(), nullptr);
  }
  return 0;
}

int32_t GetFileInfo(TKvfHandle aHandle, void* aFileInfo, int32_t aSize) {
  return WithFile("GetFileInfo", aHandle, [&](TKvfLibFile& f) { return f.GetFileInfo(aFileInfo, aSize); });
}

int32_t SetFileInfo(TKvfHandle aHandle, const void* aFileInfo, int32_t aSize) {
  return WithFile(
      "SetFileInfo", aHandle, [&](TKvfLibFile& f) { return f.SetFileInfo(aFileInfo, aSize); },
      vl::kvflib::cWriteFailed);
}

int32_t GetChannelBuf(TKvfHandle aHandle, int32_t aChannel, int32_t aTimeCount, int32_t aLength, int16_t* aBuffer,
                      int32_t aCapacity) {
  return WithFile("GetChannelBuf", aHandle, [&](TKvfLibFile& f) {
    return f.GetChannelBuf(aChannel, aTimeCount, aLength, aBuffer, aCapacity);
  });
}

int32_t GetGetElQualityBuf(TKvfHandle aHandle, int32_t aChannel, int32_t aTimeCount, int32_t aLength,
                           int16_t* aBuffer, int32_t aCapacity) {
  return WithFile("GetGetElQualityBuf", aHandle, [&](TKvfLibFile& f) {
    return f.GetElQualityBuf(aChannel, aTimeCount, aLength, aBuffer, aCapacity);
  });
}

int32_t GetBatteryBuf(TKvfHandle aHandle, int32_t aTimeCount, int32_t aLength, int16_t* aBuffer, int32_t aCapacity) {
  return WithFile("GetBatteryBuf", aHandle,
                  [&](TKvfLibFile& f) { return f.GetBatteryBuf(aTimeCount, aLength, aBuffer, aCapacity); });
}

int32_t GetButtonBuf(TKvfHandle aHandle, int32_t aTimeCount, int32_t aLength, int32_t* aBuffer, int32_t aCapacity) {
  return WithFile("GetButtonBuf", aHandle,
                  [&](TKvfLibFile& f) { return f.GetButtonBuf(aTimeCount, aLength, aBuffer, aCapacity); });
}

int32_t GetBeatBuf(TKvfHandle aHandle, int32_t aStartMs, int32_t aLengthMs, TKvfBeat* aBuffer, int32_t aCapacity) {
  return WithFile("GetBeatBuf", aHandle,
                  [&](TKvfLibFile& f) { return f.GetBeatBuf(aStartMs, aLengthMs, aBuffer, aCapacity); });
}

int32_t GetConclusion(TKvfHandle aHandle, void* aBuffer, int32_t aSize) {
  return WithFile("GetConclusion", aHandle, [&](TKvfLibFile& f) { return f.GetConclusion(aBuffer, aSize); });
}

int32_t SetConclusion(TKvfHandle aHandle, const TKvfChar16* aText, int32_t aBytes) {
  return WithFile(
      "SetConclusion", aHandle, [&](TKvfLibFile& f) { return f.SetConclusion(aText, aBytes); },
      vl::kvflib::cWriteFailed);
}

}  // extern "C"
