/*
 * Start launches Execute on the worker thread, which routes the converter's progress callback to
 * HConverterProgress. That callback reports the overall percentage and hands the stop flag back,
 * so Terminate reaches a running conversion as well as the gap between items. Handlers are copied
 * into the queued calls, which are posted under fGuard.
 */
#include "station/archive/ProcessInvThread.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "foundation/Debug.h"

namespace vl {

TProcessInvThread::TProcessInvThread(std::unique_ptr<ThvBaseConverter> aConverter,
                                     std::vector<TImportConvertItem> aFileList, std::string aDataPath,
                                     TUiQueue& aQueue)
    : fConverter(std::move(aConverter)), fFileList(std::move(aFileList)), fDataPath(std::move(aDataPath)),
      fQueue(aQueue) {}

TProcessInvThread::~TProcessInvThread() {
  // Terminate must precede WaitFor, or the join would last until the whole list is converted.
  fGuard.Revoke();
  Terminate();
  WaitFor();
}

void TProcessInvThread::Start() {
  // A finished thread stays joinable until WaitFor joins it, so a repeated Start does nothing
  // before then.
  if (fThread.joinable()) return;
  fThread = std::thread([this] { Execute(); });
}

void TProcessInvThread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

std::string TProcessInvThread::HdsFileName(std::uint64_t aRecordNo) {
  char name[16];
  // Record 255 gives 000000FF.hds: 12 characters and the NUL, within the 16 bytes.
  std::snprintf(name, sizeof name, "%08X.hds", static_cast<unsigned>(aRecordNo & 0xFFFFFFFFu));
  return name;
}

void TProcessInvThread::DoProgress(std::int32_t aProcess) {
  if (!fOnProcessUpdate) return;
  fQueue.Post([handler = fOnProcessUpdate, aProcess] { handler(aProcess); }, &fGuard);
}

void TProcessInvThread::DoUpateItem(std::int32_t aIndex, bool aLoaded) {
  if (!fOnUpateItem) return;
  fQueue.Post([handler = fOnUpateItem, aIndex, aLoaded] { handler(aIndex, aLoaded); }, &fGuard);
}

void TProcessInvThread::HConverterProgress(TProgressEventMode, std::int32_t aValue, bool& aCanceled) {
  // Guards the division. With fFileIndex 1 of 4 files and aValue 50, (100 + 50) / 4 posts 37.
  if (!fFileList.empty())
    DoProgress(static_cast<std::int32_t>((static_cast<std::int64_t>(fFileIndex) * 100 + aValue) /
                                         static_cast<std::int64_t>(fFileList.size())));
  aCanceled = fTerminated;
}

void TProcessInvThread::Execute() {
  if (fConverter) {
    fConverter->SetOnProgress(
        [this](TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) { HConverterProgress(aMode, aValue, aCanceled); });
    fFileIndex = 0;
    for (const TImportConvertItem& item : fFileList) {
      if (fTerminated) break;
      const std::string dest = (std::filesystem::path(fDataPath) / HdsFileName(item.RecordNo)).string();
      try {
        fConverter->Convert2HDS(item.FileName, dest);
        // With an error code, exists returns false instead of throwing when the check fails.
        std::error_code ignored;
        DoUpateItem(item.ItemIdex, std::filesystem::exists(dest, ignored));
      } catch (const std::exception& e) {
        DebugMsg("Import conversion of " + item.FileName + " failed: " + e.what());
      } catch (...) {
        DebugMsg("Import conversion of " + item.FileName + " failed");
      }
      // Failed items count too, so the percentage keeps advancing.
      ++fFileIndex;
    }
  }
  // Freed before fFinished is set and the end is posted, so whoever sees either finds the
  // converter gone.
  fConverter.reset();
  fFinished = true;
  if (fOnTerminate) fQueue.Post([handler = fOnTerminate] { handler(); }, &fGuard);
}

}  // namespace vl
