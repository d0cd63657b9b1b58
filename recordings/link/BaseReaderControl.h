#pragma once
// TBaseReaderControl: what every reader of studies holds: the devices to read from (recorders
// found on USB, then the reader's archive folders), the studies of the selected device as
// TInvInfo entries, the selected device and study, an ECG signal filter over the selected
// study, the options of a download and the events through which a reader reports.
//
// A control lives on the window thread of its TUiQueue: its lists and selections are read and
// changed there only. Work in the background (listing a recorder, copying, converting) hands
// its results back through the queue, so every event reaches its handler on the window thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/UiQueue.h"
#include "recordings/InvInfo.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/link/ReaderArchiveDefs.h"

namespace vl {
class TKvfcRecordFile;
}

namespace vl::link {

// One entry of the device list. path: a recorder's USB address, or an archive folder ending
// with "/"; name: the recorder's product text, or the folder again; archIndex: the entry's index
// in the reader's archive list, -1 for a recorder.
struct TDeviceInfo {
  std::string path;
  std::string name;
  std::int32_t archIndex = -1;

  TDeviceInfo() = default;
  TDeviceInfo(std::string aPath, std::string aName, std::int32_t aArchIndex = -1)
      : path(std::move(aPath)), name(std::move(aName)), archIndex(aArchIndex) {}
  friend bool operator==(const TDeviceInfo&, const TDeviceInfo&) = default;
};

// The reader's progress reports; kept apart from the converter's namesake (vl::TProgressEventMode),
// which has no pmConvert.
enum class TProgressEventMode { pmStart, pmProgress, pmEnd, pmConvert };

class TBaseReaderControl;
// aCanceled holds the download's cancel flag; what the handler leaves there becomes the flag.
using TOnProgress =
    std::function<void(TBaseReaderControl* aSender, TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled)>;

// The value of a download's own (last) pmEnd.
inline constexpr std::int32_t cDownloadSaved = 0;     // every output asked for was written and checked
inline constexpr std::int32_t cDownloadNotSaved = 1;  // failed or cancelled; DownloadError() says why

// File names sorted by the number in their base name: two names whose base names (extension
// removed) are both 32-bit integers compare as numbers, any other pair as text without regard
// to letter case. Download names (0, 1, 2 ...) thus sort numerically, record-id names (beyond
// 32 bits) as text.
class TInvStringList {
 public:
  // Negative, 0 or positive as aA sorts before, with or after aB.
  static int Compare(const std::string& aA, const std::string& aB);

  void Add(std::string aName) { fItems.push_back(std::move(aName)); }
  void Sort();
  std::size_t Count() const { return fItems.size(); }
  const std::string& operator[](std::size_t aIndex) const { return fItems[aIndex]; }
  auto begin() const { return fItems.begin(); }
  auto end() const { return fItems.end(); }

 private:
  std::vector<std::string> fItems;
};

// Fills a study entry from an open recording (header fields, patient, recorder); a failure on
// the way sets HasError and ends the filling. A recording without a record id gets one from the
// clock and a random number.
void FillInvInfo(TKvfcRecordFile& aRecording, TInvInfo& aInfo);

class TBaseReaderControl {
 public:
  using TNotifyEvent = std::function<void(TBaseReaderControl* aSender)>;

  // aUiQueue's window thread is the control's; aArchiveDefs must outlive the control.
  TBaseReaderControl(TUiQueue& aUiQueue, ThvArchiveDefList& aArchiveDefs);
  virtual ~TBaseReaderControl();
  TBaseReaderControl(const TBaseReaderControl&) = delete;
  TBaseReaderControl& operator=(const TBaseReaderControl&) = delete;

  // ---- lists (an index outside a list raises EReaderListError) ----
  std::int32_t DeviceCount() const { return static_cast<std::int32_t>(fDeviceList.size()); }
  TDeviceInfo DeviceList(std::int32_t aIndex) const;
  std::int32_t InvCount() const { return static_cast<std::int32_t>(fInvLilst.size()); }
  TInvInfo InvList(std::int32_t aIndex) const;

  std::int32_t SelectedDevice() const { return fSelectedDevice; }
  // Selects the device and lists its studies (a folder at once, a recorder: opens its port).
  virtual void SetSelectedDevice(std::int32_t aValue);
  std::int32_t SelectedInvInd() const { return fSelectedInvInd; }
  // Selects the study and opens its data; outside the list the selection stays and
  // EReaderListError is raised.
  virtual void SetSelectedInvInd(std::int32_t aValue);
  const TInvInfo& SelectedInv() const { return fSelectedInv; }

  // ---- options ----
  bool ReadFileInfo() const { return fReadFileInfo; }
  void SetReadFileInfo(bool aValue) { fReadFileInfo = aValue; }
  bool SaveOriginalInvFile() const { return fSaveOriginalInvFile; }
  virtual void SetSaveOriginalInvFile(bool aValue) { fSaveOriginalInvFile = aValue; }
  bool SaveEdf() const { return fSaveEdf; }
  void SetSaveEdf(bool aValue) { fSaveEdf = aValue; }
  // The target folder of downloads; a missing "/" at the end is added.
  const std::string& OriginalFilePath() const { return fOriginalFilePath; }
  void SetOriginalFilePath(std::string aValue);
  bool UseArchives() const { return fUseArchives; }
  void SetUseArchives(bool aValue) { fUseArchives = aValue; }
  bool Filter50Enable() const { return fFilter50Enable; }
  virtual void SetFilter50Enable(bool aValue) { fFilter50Enable = aValue; }
  bool Filter75Enable() const { return fFilter75Enable; }
  virtual void SetFilter75Enable(bool aValue) { fFilter75Enable = aValue; }
  bool FilterAdsEnable() const { return fFilterAdsEnable; }
  virtual void SetFilterAdsEnable(bool aValue) { fFilterAdsEnable = aValue; }

  // The filter over the selected study (no signal while none is selected or a download has
  // taken the study's data).
  TEcgSignalFilter& EcgSignal() { return fEcgSignalFilter; }
  std::int32_t ErrorCount() const { return fErrorCount.load(); }
  bool FileMode() const { return fFileMode; }
  ThvArchiveDefList& ArchiveDefs() { return fArchiveDefs; }

  // ---- operations ----
  // Appends an archive with an empty title, saves the list, rebuilds the device list.
  virtual void ArchNew(const std::string& aPath);
  // Sets the folder of the archive behind device aIndex, saves, rebuilds; a device that is not
  // an archive raises EReaderListError (as do ArchDel's).
  virtual void ArchEdit(std::int32_t aIndex, const std::string& aPath);
  virtual void ArchDel(std::int32_t aIndex);
  virtual void UpdateDeviceList();
  virtual void UpdateInvList();
  virtual void UpdateMonitorInvList();
  virtual void DeleteFiles();
  // Starts the download of the selected study; returns the full name of the .kvf file it saves.
  virtual std::string ProcessFile(const std::string& aDestFileName, bool aConvert);
  virtual void Close() {}

  void SetOnDeviceListUpdated(TNotifyEvent aProc) { fOnDeviceListUpdated = std::move(aProc); }
  void SetOnInvListUpdated(TNotifyEvent aProc) { fOnInvListUpdated = std::move(aProc); }
  void SetOnDeviceError(TNotifyEvent aProc) { fOnDeviceError = std::move(aProc); }
  void SetOnProgress(TOnProgress aProc) { fOnProgress = std::move(aProc); }

 protected:
  // Rebuilds the device list from the recorders given (address, name) and, when UseArchives,
  // the archive folders; fires OnDeviceListUpdated when aReported (a discovery has reported).
  void BuildDeviceList(const std::vector<TDeviceInfo>& aRecorders, bool aReported);
  void FireDeviceListUpdated();
  void FireInvListUpdated();
  void FireDeviceError();

  TUiQueue& fUiQueue;
  TUiGuard fGuard;  // revoked first on destruction: nothing queued for the control runs later
  TNotifyEvent fOnDeviceListUpdated;
  TNotifyEvent fOnInvListUpdated;
  TNotifyEvent fOnDeviceError;
  bool fFileMode = false;
  std::atomic<std::int32_t> fErrorCount{0};
  bool fReadFileInfo = true;
  bool fSaveOriginalInvFile = false;
  std::string fOriginalFilePath;
  bool fFilter50Enable = false;
  bool fFilter75Enable = false;
  bool fFilterAdsEnable = false;
  TOnProgress fOnProgress;
  std::int32_t fSelectedDevice = -1;
  std::int32_t fSelectedInvInd = -1;
  TInvInfo fSelectedInv;
  std::vector<TDeviceInfo> fDeviceList;
  std::vector<TInvInfo> fInvLilst;
  TEcgSignalFilter fEcgSignalFilter;
  ThvArchiveDefList& fArchiveDefs;
  bool fSaveEdf = false;
  bool fUseArchives = false;
};

}  // namespace vl::link
