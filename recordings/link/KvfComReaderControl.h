#pragma once
// TKvfComReaderControl: the reader of studies on a recorder connected over USB (through the
// communicator, NrvCom.h, over a port of the discovery it is given) or in an archive folder, and
// their download into .kvf files of its own, optionally converted to the HDS family, with the
// patient rewritten from the selected entry, an EDF+ copy and a ".info" text.
//
// No study may be lost by a download:
// - it is written to a hidden temporary name in the target folder and becomes "<name>.kvf" only
//   once complete and checked (its size is the source's, it opens as a recording and its blocks
//   read); an existing file of that name is never replaced (the download then fails). An owner
//   that names its files itself (the device synchronisation) gives the last step before the
//   rename (SetOnDownloaded): the checked file then takes the name that step returns;
// - a chunk that cannot be read fails the download (no stale bytes are written); a cancelled or
//   failed download leaves nothing behind;
// - the download's last report is pmEnd with cDownloadSaved or cDownloadNotSaved, and
//   DownloadError() says why a download was not saved.
//
// Threads: the control lives on the window thread of its queue. Listing a recorder's studies and
// each download run on a thread the control owns (a download with conversion copies on a second
// one that its thread joins); the control joins them before starting the next one and on
// destruction. Progress reports reach the window thread in order, one per chunk; the copy waits
// for those that move the percent on (a handler's cancel then takes effect before the next
// chunk) and only queues the others, so a long study does not wait for the window thread per
// chunk. The download's final pmEnd is queued after its thread has finished its work, so a
// handler may start the next download from it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "recordings/formats/HdsSourceConverters.h"
#include "recordings/link/BasePortDiscovery.h"
#include "recordings/link/BaseReaderControl.h"
#include "recordings/link/NrvCom.h"

namespace vl::link {

class TNrvFileStream;

class TKvfComReaderControl : public TBaseReaderControl {
 public:
  static constexpr std::int64_t cCopyChunk = 61440;
  static constexpr std::int32_t cReceiveBufferSize = 32768;
  static constexpr std::int64_t cConvertStartBytes = 10240;  // one container block
  static constexpr std::int32_t cConvertReadBuffer = 1048576;
  static constexpr std::int32_t cDeletePolls = 20;
  static constexpr std::chrono::milliseconds cPollInterval{100};
  static constexpr std::chrono::milliseconds cDeletePollStep{5};
  static constexpr std::intptr_t cAdsFilterId = 10;

  // The owner's last step on a download that passed its checks (and the optional steps), run on
  // the download thread with the temporary file open for update: it returns the name the file is
  // to take (in the target folder; never over an existing file), or an empty name when the owner
  // keeps the file under its temporary name (aRecording.FileName()), to rename or delete it
  // later. An exception fails the download. With a step set, ProcessFile does not refuse a
  // target name that exists: the step names the file.
  using TOnDownloaded = std::function<std::string(TKvfcRecordFile& aRecording)>;

  // aDiscovery finds the recorders (the libusb discovery in the programs). aArchiveDefs and
  // aClock (the link's request time-out) must outlive the control.
  TKvfComReaderControl(TUiQueue& aUiQueue, std::unique_ptr<TBasePortDicovery> aDiscovery,
                       ThvArchiveDefList& aArchiveDefs, TTimerClock& aClock = TTimerClock::Steady());
  ~TKvfComReaderControl() override;

  // Folder: lists its studies at once (OnInvListUpdated before returning). Recorder: opens its
  // port (EUsbError when it does not open; the control then has no port).
  void SetSelectedDevice(std::int32_t aValue) override;
  void SetSelectedInvInd(std::int32_t aValue) override;
  void SetFilter50Enable(bool aValue) override;
  void SetFilter75Enable(bool aValue) override;
  void SetFilterAdsEnable(bool aValue) override;
  // Clears the lists and the selection, closes the port, starts a discovery: OnDeviceListUpdated
  // follows when it reports.
  void UpdateDeviceList() override;
  void UpdateInvList() override;
  void UpdateMonitorInvList() override;
  // Clears the study list, asks the recorder to delete all its files and waits at most
  // cDeletePolls x cPollInterval for the request to end.
  void DeleteFiles() override;
  // Starts the download of the selected study into OriginalFilePath + the file part of
  // aDestFileName with the extension ".kvf" (the result). With aConvert the study is also
  // converted to "<same base>.hds" there while it downloads. A download that cannot start (none
  // selected, the target exists without an owner's last step, or it cannot be written) reports
  // pmEnd cDownloadNotSaved before returning. Raises ERecordingError while a download runs.
  std::string ProcessFile(const std::string& aDestFileName, bool aConvert) override;
  // Frees the selected study's data and the port.
  void Close() override;

  // Set on the window thread before ProcessFile; a running download keeps the step it started with.
  void SetOnDownloaded(TOnDownloaded aProc) { fOnDownloaded = std::move(aProc); }
  TNRVCommunicator& RecCom() { return *fRecCom; }
  // The kind and text of the last link error (empty before the first).
  std::string LastDeviceError() const;
  // True from the start of a download until its final pmEnd has reached the window thread.
  bool Downloading() const { return fBusy.load(); }
  std::string DownloadError() const;

 private:
  struct TDownload;
  void HDiscoveryComplete(TPortList aPorts);
  void HFileListEvent();
  void HPortData(TBasePort* aPort);
  void FileListByPath();
  void ListRecorder(std::vector<TFileInfo> aFiles, bool aReadInfo);
  void ReleaseSelection();
  void JoinList();
  void JoinDownload();
  void ApplyFilterSwitches();
  void RunDownload(const std::shared_ptr<TDownload>& aJob);
  bool CopyStudy(TDownload& aJob);
  bool Convert(TDownload& aJob);
  bool FinishTarget(TDownload& aJob, bool aCopied, bool aOptionalSteps);
  void ExportEdf(TDownload& aJob, TKvfcRecordFile& aRecording);
  // A report to OnProgress on the window thread, the handler's cancel kept; waited for unless
  // aWait is off (the report is then queued, in order with the others).
  void Report(TProgressEventMode aMode, std::int32_t aValue, bool aWait = true);
  void EndDownload(bool aSaved, const std::string& aError);

  TTimerClock& fClock;
  std::unique_ptr<TBasePortDicovery> fDiscovery;
  std::uint8_t fBuff[cReceiveBufferSize];  // the port's read thread only
  TPortList fPorts;                        // the recorders of the last discovery (closed)
  std::mutex fPortMutex;                   // fPort against the link's transmit handler
  std::unique_ptr<TBasePort> fPort;
  std::unique_ptr<TNRVCommunicator> fRecCom;
  std::unique_ptr<TEcgHdsConverter> fConverter;
  std::unique_ptr<TStream> fDeviceFileStream;      // the selected study's data
  std::unique_ptr<TKvfcRecordFile> fSelectedRecording;  // reads fDeviceFileStream; the filter's signal
  std::string fInvPath;
  std::vector<TFileInfo> fRecorderFiles;  // the recorder files behind the study list
  TFilterCreateProc fAdsFilteProc;
  TFilterClass f75FilterClass;
  TFilterClass f50FilterClass;
  std::atomic<std::int32_t> fAdsFreq{250};
  std::atomic<bool> fCanceled{false};
  std::atomic<bool> fBusy{false};
  std::atomic<bool> fQuit{false};
  std::thread fListTask;
  std::thread fDownloadTask;
  mutable std::mutex fJobMutex;  // fRunningStream, fDownloadError, fLastDeviceError
  TNrvFileStream* fRunningStream = nullptr;
  std::string fDownloadError;
  std::string fLastDeviceError;
  TOnDownloaded fOnDownloaded;
};

// The control the programs use: recorders found by the libusb discovery.
std::unique_ptr<TKvfComReaderControl> MakeUsbReaderControl(TUiQueue& aUiQueue);

}  // namespace vl::link
