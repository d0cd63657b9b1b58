#pragma once
// The folder scan: a background run that keeps the archive database in step with the recording
// files of the watched folders. It lists the .kvf files of every folder and its subfolders plus
// the program's sample recording, removes the rows of files that are gone, imports the header of
// each new file and reads again each known file whose size or last write differs from its row (a
// file caught half-written, or rewritten in place), then reads the delivery receipts (.smsg) of
// the same folders and marks the messages they confirm as received. File names that are not UTF-8
// are listed under their text in the ANSI code page (foundation/LocalFileName).
//
// The scan works on its own copy of the folder list, so the window may rebuild its list while a
// scan runs. Progress and end events are queued to the window thread through a TUiQueue and the
// scan never waits for them; only Terminate() stops a run (checked before and after each file),
// and the end event comes in every case. A recording or receipt that cannot be read is logged
// with its path and reason and skipped; the others are still processed. The object owns its
// thread: destroying it terminates the run and joins the thread, and events still queued for it
// are dropped. It may be destroyed from its own end handler.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QString>
#include <QStringList>

#include "foundation/UiQueue.h"
#include "recordings/FileInfo.h"
#include "station/archive/ArchiveImporter.h"

namespace vl {

// Lists the entries of aFolder into aTarget (appending; paths are aFolder joined with the name).
// With aIncludeFolders the folder itself comes first and its subfolders follow (without a trailing
// '/'; hidden entries are skipped then). Files are added when their lower-cased extension
// contains aExt (".kvf" matches .kvf, .KVF and .kvfx); an empty aExt adds no file. With
// aRecursive every subfolder is walked as well (a folder reached twice through links is walked
// once). A folder that cannot be read is logged and skipped.
void FindFilesByExt(const QString& aFolder, QStringList& aTarget, const QString& aExt, bool aIncludeFolders,
                    bool aRecursive);

class TUpdateInvListThread {
 public:
  enum class TProgressEventMode { pmStart, pmProgress, pmEnd };
  // aCanceled is there for the shape of the progress event; the scan does not read it.
  using TOnProgress =
      std::function<void(TUpdateInvListThread* aSender, TProgressEventMode aMode, int aValue, bool& aCanceled)>;
  using TNotifyEvent = std::function<void(TUpdateInvListThread* aSender)>;

  // aPathList: the folders to scan (copied). aDataPath: the data folder that holds the .hds
  // files. aSampleRecording: the program's sample recording, listed whether it exists or not
  // (empty: none). Events go through aQueue, which must outlive this object.
  TUpdateInvListThread(TUiQueue& aQueue, QStringList aPathList, QString aDataPath, QString aSampleRecording);
  ~TUpdateInvListThread();
  TUpdateInvListThread(const TUpdateInvListThread&) = delete;
  TUpdateInvListThread& operator=(const TUpdateInvListThread&) = delete;

  // Set before Start.
  void SetOnProgress(TOnProgress aHandler) { fOnProgress = std::move(aHandler); }
  void SetOnEnd(TNotifyEvent aHandler) { fOnEnd = std::move(aHandler); }

  void Start();
  // Asks the run to stop (any thread); the rows written so far stay.
  void Terminate() { fTerminated = true; }
  bool Terminated() const { return fTerminated; }
  // True from the start of the run until it has queued its end event.
  bool Working() const { return fWorking; }
  // Waits for the run to end (not from the window thread while it waits for queued calls).
  void WaitFor();

  // "<program folder>/Example/sample_rec.kvf".
  static QString SampleRecordingPath(const QString& aProgramFolder);

  // Imports one recording's header (only a file that exists and whose extension is .kvf in any
  // letter case). False when the file cannot be read (logged with its path and reason) or its
  // record number is known already.
  static bool ProcHeaderFile(const QString& aFileName, const QString& aDataPath);
  // Reads one delivery receipt, renames it (.smsg becomes .rsmsg) and marks its message as
  // received. False when it names no known message or is not a valid receipt (it stays renamed),
  // and when it cannot be read (logged; it keeps its name and is tried again at the next scan).
  static bool ProcMsgFile(const QString& aFileName);

  // Receipts larger than this are not read.
  static constexpr std::size_t cMaxReceiptSize = 64 * 1024;

 private:
  // A file a pass lists: its text (the archive's name of it), its path on disk, and the row of
  // its name when a known file is read again.
  struct TListedFile {
    QString Text;
    std::string Bytes;
    TID Known = 0;
  };
  // What a pass works through: Done files that need no work, then Files one by one.
  struct TPassList {
    std::size_t Done = 0;
    std::vector<TListedFile> Files;
  };

  void Execute();
  void ScanRecordFiles();
  void ScanMessageFiles();
  // One pass: pmStart, aList, then inside the bracket of writes a progress step for each listed
  // file (a value is posted when it differs from the last) and aOne for each file that needs work,
  // stopping when terminated; aFlush before the bracket closes, and pmEnd in every case.
  void RunPass(const std::function<TPassList()>& aList, const std::function<void(const TListedFile&)>& aOne,
               const std::function<void()>& aFlush);
  using THeaderBytes = std::array<std::uint8_t, cFileInfoRecSize>;
  // The header of a recording file (a .kvf name, any letter case; aPath its bytes on disk) into
  // aHeader, through aBytes, and what the file system said of the file just before it was opened;
  // False when it cannot be read (logged with the path and the reason).
  static bool ReadHeaderFile(const QString& aFileName, const std::string& aPath, THeaderBytes& aBytes,
                             TFileInfo& aHeader, TRecordFileFacts& aFacts);
  static bool ProcMsgFile(const QString& aFileName, const std::string& aPath);
  void DoProgress(TProgressEventMode aMode, int aValue);
  void EndUpdate();

  TUiQueue& fQueue;
  const QStringList fPathList;
  const QString fDataPath;
  const QString fSampleRecording;
  TOnProgress fOnProgress;
  TNotifyEvent fOnEnd;
  std::vector<TListedFile> fReceipts;  // listed by the recording pass for the receipt pass
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fWorking{false};
  TUiGuard fGuard;
  std::thread fThread;
};

}  // namespace vl
