#pragma once
// TProcessInvThread: the import's conversion run. On a thread of its own it converts chosen
// recordings one after the other to .hds files in the data folder, each named after its record
// number, and hands progress, each finished item and the end of the run to the window thread
// through the TUiQueue (queued, never waited for).
//
// The converter writes under a temporary name and renames only a completed file, so a cancelled
// or failed conversion leaves nothing that could be taken for an imported recording. A
// recording whose conversion raises is skipped: no item update is sent for it (the row keeps its
// Loaded value) and the run goes on. The thread owns its converter and frees it when the run
// ends, however it ends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UiQueue.h"
#include "recordings/formats/HdsConverter.h"

namespace vl {

// One recording to convert: what the thread needs of a study-list row.
struct TImportConvertItem {
  std::string FileName;        // the recording (UTF-8)
  std::uint64_t RecordNo = 0;  // names the .hds file
  std::int32_t ItemIdex = 0;   // the row in the list view, handed back in the item update
};

class TProcessInvThread {
 public:
  // Percent of the whole run.
  using TProcessUpdate = std::function<void(std::int32_t aProcess)>;
  // A finished item: its row index and whether its .hds file now exists.
  using TUpateItem = std::function<void(std::int32_t aIndex, bool aLoaded)>;
  using TRunEnded = std::function<void()>;

  // aConverter may be null: the run then converts nothing and only reports its end.
  TProcessInvThread(std::unique_ptr<ThvBaseConverter> aConverter, std::vector<TImportConvertItem> aFileList,
                    std::string aDataPath, TUiQueue& aQueue);
  // Terminates the run and waits for the thread; queued updates not yet delivered are dropped.
  ~TProcessInvThread();
  TProcessInvThread(const TProcessInvThread&) = delete;
  TProcessInvThread& operator=(const TProcessInvThread&) = delete;

  // Set before Start; they run on the window thread.
  void SetOnProcessUpdate(TProcessUpdate aHandler) { fOnProcessUpdate = std::move(aHandler); }
  void SetOnUpateItem(TUpateItem aHandler) { fOnUpateItem = std::move(aHandler); }
  void SetOnTerminate(TRunEnded aHandler) { fOnTerminate = std::move(aHandler); }

  void Start();
  // Asks the run to stop: the running conversion is cancelled after its current portion and no
  // further item is started.
  void Terminate() { fTerminated = true; }
  bool Terminated() const { return fTerminated; }
  // Waits for the run to end (not from the window thread while it waits for updates).
  void WaitFor();
  bool Finished() const { return fFinished; }

  // The .hds file of a record: the low 32 bits of the record number as 8 upper-case hexadecimal
  // digits and ".hds".
  static std::string HdsFileName(std::uint64_t aRecordNo);

 private:
  void Execute();
  void HConverterProgress(TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled);
  void DoProgress(std::int32_t aProcess);
  void DoUpateItem(std::int32_t aIndex, bool aLoaded);

  std::unique_ptr<ThvBaseConverter> fConverter;
  const std::vector<TImportConvertItem> fFileList;
  const std::string fDataPath;
  TUiQueue& fQueue;
  TUiGuard fGuard;
  TProcessUpdate fOnProcessUpdate;
  TUpateItem fOnUpateItem;
  TRunEnded fOnTerminate;
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::int32_t fFileIndex = 0;  // the worker's own
  std::thread fThread;
};

}  // namespace vl
