/*
 * Connects to a recorder, lists its studies and copies the selected one to disk, optionally
 * converting it while it still arrives. Received port bytes go to the communicator, whose file
 * list event starts a listing thread; that thread posts its result to the window thread. Selecting
 * a study opens a stream, which ProcessFile moves into a job for the download thread. The copy
 * grows under a temporary name and is renamed after its checks. A folder of recordings can stand
 * in for the recorder. fBusy bars a second download until the end of the first has reached the
 * window thread.
 */
#include "recordings/link/KvfComReaderControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <locale>
#include <sstream>

#include "foundation/DateTimeUtil.h"
#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"
#include "recordings/formats/EdfPlusRecordFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/link/AsyncStream.h"
#include "recordings/link/BufferedStream.h"
#include "recordings/link/LibUsbPortDiscovery.h"
#include "recordings/link/LinkFiles.h"
#include "recordings/link/NrvFileStream.h"

namespace vl::link {
namespace {

namespace fs = std::filesystem;

std::string Stem(const std::string& aName) { return fs::path(aName).stem().string(); }

std::string WithExtension(const std::string& aName, const char* aExtension) {
  return fs::path(aName).replace_extension(aExtension).string();
}

// The entry's patient and start time written into the downloaded recording.
void WriteInv(TKvfcRecordFile& aRecording, const TInvInfo& aInv) {
  aRecording.SetStartRecordTime(aInv.StartRecordTime);
  TPatientInfo& p = aRecording.PatientInfo();
  p.SetName(aInv.PatientName);
  p.SetGender(aInv.PatientGender == TGender::gMale);
  p.SetAddress(aInv.PatientAddress);
  // The recording takes 16 bits, so a value outside is held at the limit instead of wrapping: -5
  // becomes 0 and 70000 becomes 65535.
  p.SetHeight(static_cast<std::uint16_t>(std::clamp(aInv.PatientHeight, 0, 0xFFFF)));
  p.SetWeight(static_cast<std::uint16_t>(std::clamp(aInv.PatientWeight, 0, 0xFFFF)));
  p.SetBirthDate(aInv.PatientBirthDate);
  p.SetNote(aInv.PatientNote);
  p.SetOrganization(aInv.Organization);
  p.SetDoctor(aInv.Doctor);
}

// A date in the short form of the user's locale.
std::string ShortDate(TDateTime aValue) {
  int y = 0, m = 0, d = 0;
  DecodeDate(aValue, y, m, d);
  std::tm tm{};
  // std::tm counts years from 1900 and months from zero: 14 March 2024 is stored as 124, 2 and 14.
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  std::ostringstream out;
  try {
    out.imbue(std::locale(""));
  } catch (const std::exception&) {
    // An unknown locale in the environment: the classic form.
  }
  out << std::put_time(&tm, "%x");
  return out.str();
}

// The ".info" text: Name/Value lines with a tab between, CRLF line ends, in the ANSI code page.
void WriteInfoText(const std::string& aFileName, TKvfcRecordFile& aRecording) {
  const TPatientInfo& p = aRecording.PatientInfo();
  const std::pair<const char*, std::u16string> lines[] = {
      {"Name", p.Name()},
      {"Birthdate", Utf8ToUtf16(ShortDate(p.BirthDate()))},
      {"Sex", p.Gender() ? u"M" : u"F"},
      {"Height", Utf8ToUtf16(std::to_string(p.Height()))},
      {"Weight", Utf8ToUtf16(std::to_string(p.Weight()))},
      {"Address", p.Address()},
      {"Doctor", p.Doctor()},
      {"MedicalInstitution", p.Organization()},
      {"Note", p.Note()},
  };
  std::string text;
  for (const auto& [name, value] : lines) text += std::string(name) + "\t" + Utf16ToAnsi(value) + "\r\n";
  TFileStream out(aFileName, TFileMode::fmCreate);
  out.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  out.Flush();
}

}  // namespace

// What one download needs, taken over when it starts, so that later changes to the settings or the
// selection do not reach it. Shared works on Target and therefore has to go before it. CopyState
// tells the conversion whether more data may still come.
struct TKvfComReaderControl::TDownload {
  std::unique_ptr<TStream> Raw;
  std::unique_ptr<TFileStream> Target;
  std::unique_ptr<TAsyncStreamHelper> Shared;
  std::string TempName, TargetName, HdsName;
  bool Convert = false, ReadFileInfo = false, SaveOriginal = false, SaveEdf = false;
  TOnDownloaded OnDownloaded;
  TInvInfo Inv;
  std::int64_t Size = 0;
  std::atomic<TSourceState> CopyState{TSourceState::ssGrowing};
  std::mutex ErrorMutex;  // the copy and the conversion may fail at once
  std::string Error;      // the first reason the download is not saved
  // The first text is kept because later ones are often consequences: a failed conversion sets
  // fCanceled, and the copy then reports a cancel that nobody asked for.
  void Fail(const std::string& aText) {
    DebugMsg("ProcessFile: " + aText);
    std::lock_guard lock(ErrorMutex);
    if (Error.empty()) Error = aText;
  }
  bool Failed() {
    std::lock_guard lock(ErrorMutex);
    return !Error.empty();
  }
};

TKvfComReaderControl::TKvfComReaderControl(TUiQueue& aUiQueue, std::unique_ptr<TBasePortDicovery> aDiscovery,
                                           ThvArchiveDefList& aArchiveDefs, TTimerClock& aClock)
    : TBaseReaderControl(aUiQueue, aArchiveDefs),
      fClock(aClock),
      fDiscovery(std::move(aDiscovery)),
      f75FilterClass(&TFilter250::Class),
      f50FilterClass(&TFilter50f250::Class) {
  fUseArchives = true;
  fDiscovery->SetOnComplete([this](TBasePortDicovery*, TPortList aPorts) { HDiscoveryComplete(std::move(aPorts)); });
  fRecCom = std::make_unique<TNRVCommunicator>(aUiQueue, aClock);
  fRecCom->SetCrc320(true);
  fRecCom->SetLogLevel(1);
  fRecCom->SetOnLog([](TBaseCommunicator*, const std::string& aLine) { DebugMsg(aLine); });
  // The lock is held for the whole write, so Close cannot take the port away in the middle of it.
  // A missing port and a short write both end in an exception.
  fRecCom->SetOnTxData([this](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
    std::lock_guard lock(fPortMutex);
    if (!fPort) throw EUsbError("No recorder port is open");
    if (fPort->Write(aData, aSize) != aSize) throw EUsbError("The recorder took not every byte");
  });
  fRecCom->SetOnFileListEvent([this](TNRVCommunicator*) { HFileListEvent(); });
  fRecCom->SetOnError([this](TBaseCommunicator*, TNrvComError aError, const std::string& aText) {
    {
      // The lock covers just the text and is released before FireDeviceError, so a handler that
      // asks for LastDeviceError does not block on the same mutex.
      std::lock_guard lock(fJobMutex);
      fLastDeviceError = std::string(NrvComErrorName(aError)) + " " + aText;
    }
    ++fErrorCount;
    FireDeviceError();
  });
  fAdsFilteProc = [this]() -> std::unique_ptr<TFilter> {
    // The window is twice the study's rate, so 250 gives 500 samples. The rate is read when the
    // filter is made, not when the switch is set, and the lower limit keeps the window from being
    // empty.
    return std::make_unique<TFilterRectangleInt>(std::max(1, fAdsFreq.load() * 2000 / 1000), true);
  };
  fConverter = std::make_unique<TEcgHdsConverter>();
}

// The threads end before the things they use. fQuit stops the listing at its next file and
// fCanceled the copy at its next chunk; cancelling the stream is for a read that is still waiting
// for the recorder. The port and the communicator go after both joins.
TKvfComReaderControl::~TKvfComReaderControl() {
  fGuard.Revoke();
  fQuit = true;
  fCanceled = true;
  {
    std::lock_guard lock(fJobMutex);
    // FinishTarget clears this pointer under the same lock before it destroys the stream, so a
    // pointer found here still has its stream.
    if (fRunningStream) fRunningStream->Cancel();
  }
  JoinDownload();
  JoinList();
  fDiscovery->CancelDiscovery();
  ReleaseSelection();
  Close();
  fRecCom->SetOnTxData(nullptr);
  fRecCom.reset();
  fConverter.reset();
}

std::string TKvfComReaderControl::DownloadError() const {
  std::lock_guard lock(fJobMutex);
  return fDownloadError;
}

std::string TKvfComReaderControl::LastDeviceError() const {
  std::lock_guard lock(fJobMutex);
  return fLastDeviceError;
}

void TKvfComReaderControl::JoinList() {
  if (fListTask.joinable()) fListTask.join();
}

void TKvfComReaderControl::JoinDownload() {
  if (fDownloadTask.joinable()) fDownloadTask.join();
}

// ---- devices ----

void TKvfComReaderControl::UpdateDeviceList() {
  // The listing thread and the selected study read through the open port, so both are finished
  // before it closes. The old lists go as well, since their entries belong to the recorder that
  // was connected.
  JoinList();
  ReleaseSelection();
  Close();
  fInvLilst.clear();
  fRecorderFiles.clear();
  TBaseReaderControl::UpdateDeviceList();
  fDiscovery->Discovery(false);
}

void TKvfComReaderControl::HDiscoveryComplete(TPortList aPorts) {
  // The ports are kept because SetSelectedDevice finds its port again by address, which the device
  // list carries as the path.
  fPorts = std::move(aPorts);
  std::vector<TDeviceInfo> recorders;
  for (const auto& port : fPorts) recorders.emplace_back(port->GetAddress(), port->GetName());
  BuildDeviceList(recorders, true);
}

void TKvfComReaderControl::SetSelectedDevice(std::int32_t aValue) {
  TBaseReaderControl::SetSelectedDevice(aValue);
  const TDeviceInfo device = DeviceList(aValue);
  fInvPath = device.path;
  JoinList();
  ReleaseSelection();
  if (fFileMode) {
    Close();
    FileListByPath();
    return;
  }
  Close();
  std::unique_ptr<TBasePort> port;
  for (const auto& found : fPorts)
    if (found->GetAddress() == device.path) port = found->Clone();
  if (!port) throw EUsbError("Open error Dev = nil");
  // The handler is bound before the port opens, so data that arrives at once already has a
  // receiver. fPort is set after Open has succeeded; when Open throws, sending still meets a null
  // port.
  port->SetOnData([this](TBasePort* aPort) { HPortData(aPort); });
  port->Open();
  std::lock_guard lock(fPortMutex);
  fPort = std::move(port);
}

void TKvfComReaderControl::HPortData(TBasePort* aPort) {
  // The port is read until it gives nothing more, as one event may announce more than the buffer
  // holds.
  for (std::int32_t n; (n = aPort->Read(fBuff, cReceiveBufferSize, false)) > 0;) fRecCom->RxData(fBuff, n);
}

void TKvfComReaderControl::Close() {
  std::unique_ptr<TBasePort> port;
  {
    std::lock_guard lock(fPortMutex);
    // The port is taken out under the lock but closed outside it. A send that comes during the
    // closing finds no port and fails at once instead of waiting for the mutex.
    port = std::move(fPort);
  }
  ReleaseSelection();
  if (port) {
    port->SetOnData(nullptr);
    port->Close();
  }
}

void TKvfComReaderControl::ReleaseSelection() {
  // The recording goes before the data it reads.
  fEcgSignalFilter.SetEcgSignal(nullptr);
  fSelectedRecording.reset();
  fDeviceFileStream.reset();
}

// ---- studies ----

void TKvfComReaderControl::FileListByPath() {
  fInvLilst.clear();
  TInvStringList names;
  std::error_code ec;
  // The error code forms do not throw here: a folder that cannot be read gives an empty list, and
  // an error on the way ends the list at that point.
  for (fs::directory_iterator it(fInvPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length test leaves out a file called just ".kvf", and the comparison is case-sensitive,
    // so "A.KVF" is not listed.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".kvf") == 0) names.Add(name);
  }
  // A directory iterator promises no order; sorting keeps a study's index the same from one
  // listing to the next while the folder is unchanged.
  names.Sort();
  for (const std::string& name : names) {
    TInvInfo info;
    // The names are joined without a separator, so fInvPath has to end with one.
    info.FileName = Utf8ToUtf16(fInvPath + name);
    try {
      TKvfcRecordFile recording(fInvPath + name, TRecordFileMode::rfmRead);
      FillInvInfo(recording, info);
    } catch (const std::exception& e) {
      DebugMsg("FileListByPath " + name + ": " + e.what());
      // An unreadable recording stays in the list, marked, so the user sees that the file is
      // there.
      info.HasError = true;
    }
    fInvLilst.push_back(info);
  }
  FireInvListUpdated();
}

void TKvfComReaderControl::UpdateMonitorInvList() {
  fDiscovery->CancelDiscovery();
  fRecCom->GetFileList();
}

void TKvfComReaderControl::UpdateInvList() {
  fDiscovery->CancelDiscovery();
  // In file mode there is nothing to ask for, since SetSelectedDevice has built the list already.
  // In recorder mode the studies come later, through HFileListEvent.
  if (!fFileMode) fRecCom->GetHolterFileList();
}

void TKvfComReaderControl::HFileListEvent() {
  // The old thread must be joined first: assigning to a std::thread that is still joinable ends
  // the program.
  JoinList();
  // The listing's recorder streams take the link's file data: no older stream may wait for it.
  ReleaseSelection();
  fInvLilst.clear();
  fRecorderFiles.clear();
  // The file list and the switch are copied into the thread, so it does not read members that the
  // window thread may change meanwhile.
  fListTask = std::thread([this, files = fRecCom->DevFileList(), readInfo = fReadFileInfo] {
    ListRecorder(files, readInfo);
  });
}

// Builds the studies and their recorder files side by side, so that an index means the same study
// in both. An empty file, or one whose stream cannot be made, is left out; one whose contents
// cannot be read as a recording stays in with HasError set.
void TKvfComReaderControl::ListRecorder(std::vector<TFileInfo> aFiles, bool aReadInfo) {
  std::vector<TInvInfo> list;
  std::vector<TFileInfo> files;
  for (const TFileInfo& file : aFiles) {
    if (fQuit) break;
    try {
      auto stream = std::make_unique<TNrvFileStream>(*fRecCom, file);
      if (stream->Size() == 0) continue;
      TInvInfo info;
      info.FileName = file.rName;
      if (aReadInfo) {
        try {
          TKvfcRecordFile recording(std::move(stream), TRecordFileMode::rfmRead, Utf16ToUtf8(file.rName));
          FillInvInfo(recording, info);
        } catch (const std::exception& e) {
          DebugMsg("ListRecorder " + Utf16ToUtf8(file.rName) + ": " + e.what());
          info.HasError = true;
        }
      }
      list.push_back(info);
      files.push_back(file);
    } catch (const std::exception& e) {
      DebugMsg(std::string("ListRecorder: ") + e.what());
    }
  }
  // The result is posted and not waited for, because the window thread may be blocked in JoinList
  // at this moment. Both lists are replaced in the same call, so the window thread does not see
  // one without the other.
  fUiQueue.Post(
      [this, list = std::move(list), files = std::move(files)] {
        fInvLilst = list;
        fRecorderFiles = files;
        FireInvListUpdated();
      },
      &fGuard);
}

void TKvfComReaderControl::SetSelectedInvInd(std::int32_t aValue) {
  JoinList();
  TBaseReaderControl::SetSelectedInvInd(aValue);
  ReleaseSelection();
  // ReleaseSelection has run by now, so a study chosen during a download has no stream and must be
  // selected again before ProcessFile can take it.
  if (fBusy) return;  // the running download holds the study's data
  // A study that gives no rate is treated as 250, which sets the length of the fAdsFilteProc
  // window.
  fAdsFreq = fSelectedInv.EcgMeasFreq > 0 ? fSelectedInv.EcgMeasFreq : 250;
  if (fFileMode) {
    fDeviceFileStream = std::make_unique<TFileStream>(Utf16ToUtf8(fSelectedInv.FileName), TFileMode::fmOpenRead);
  } else {
    // The file is looked up by name, and a study the recorder list does not hold raises the same
    // error type as a bad index.
    const auto file = std::find_if(fRecorderFiles.begin(), fRecorderFiles.end(),
                                   [&](const TFileInfo& f) { return f.rName == fSelectedInv.FileName; });
    if (file == fRecorderFiles.end()) throw EReaderListError(aValue);
    fDeviceFileStream = std::make_unique<TNrvFileStream>(*fRecCom, *file);
  }
  try {
    // The buffered stream works on a reference while fDeviceFileStream keeps the ownership.
    // ProcessFile can therefore drop the recording and still take the raw stream.
    fSelectedRecording = std::make_unique<TKvfcRecordFile>(std::make_unique<TBufferedStream>(*fDeviceFileStream),
                                                           TRecordFileMode::rfmRead, Utf16ToUtf8(fSelectedInv.FileName));
    fEcgSignalFilter.SetEcgSignal(fSelectedRecording.get());
  } catch (const std::exception& e) {
    // The study's data stay selected for a download; the filter has no signal.
    DebugMsg("SelectedInvInd " + Utf16ToUtf8(fSelectedInv.FileName) + ": " + e.what());
  }
}

void TKvfComReaderControl::DeleteFiles() {
  // A listing still reads the files that are about to be deleted, so it has to end first.
  JoinList();
  TBaseReaderControl::DeleteFiles();
  fRecCom->DeleteAllFiles();
  // At most cDeletePolls x cPollInterval, looked at in short steps: a recorder that is done at
  // once is not waited for.
  const auto until = std::chrono::steady_clock::now() + cDeletePolls * cPollInterval;
  while (!fRecCom->Idle() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(cDeletePollStep);
}

// ---- filters ----

void TKvfComReaderControl::ApplyFilterSwitches() {
  auto apply = [this](auto& aTarget) {
    // All three filters are taken out before the enabled ones go in. Repeated calls therefore add
    // no filter twice, and the order in the chain does not depend on the order in which the user
    // switched them.
    aTarget.ExcludeFilter(f50FilterClass);
    aTarget.ExcludeFilter(f75FilterClass);
    aTarget.ExcludeFilter(cAdsFilterId);
    if (fFilter50Enable) aTarget.IncludeFilter(f50FilterClass);
    if (fFilter75Enable) aTarget.IncludeFilter(f75FilterClass);
    if (fFilterAdsEnable) aTarget.IncludeFilter(cAdsFilterId, fAdsFilteProc, 0);
  };
  apply(fEcgSignalFilter);
  if (!fBusy) apply(*fConverter);  // a running conversion keeps its chain; the next one takes the switches
}

void TKvfComReaderControl::SetFilter50Enable(bool aValue) {
  fFilter50Enable = aValue;
  ApplyFilterSwitches();
}

void TKvfComReaderControl::SetFilter75Enable(bool aValue) {
  fFilter75Enable = aValue;
  ApplyFilterSwitches();
}

void TKvfComReaderControl::SetFilterAdsEnable(bool aValue) {
  fFilterAdsEnable = aValue;
  ApplyFilterSwitches();
}

// ---- download ----

void TKvfComReaderControl::Report(TProgressEventMode aMode, std::int32_t aValue, bool aWait) {
  auto call = [this, aMode, aValue] {
    bool canceled = fCanceled.load();
    if (fOnProgress) fOnProgress(this, aMode, aValue, canceled);
    // A cancel stays: a queued report may run after the handler of a later one cancelled.
    if (canceled) fCanceled = true;
  };
  // On the window thread the handler is called directly, as waiting there for the queue would
  // block the thread that has to empty it. From another thread aWait decides whether the handler's
  // cancel is known before the caller goes on.
  if (fUiQueue.IsWindowThread()) call();
  else if (aWait)
    fUiQueue.InvokeAndWait(call, &fGuard);
  else
    fUiQueue.Post(call, &fGuard);
}

// Ends a download for the owner. The reason is stored before the event goes out, so a pmEnd
// handler can read DownloadError, and a failure without a text gets a general one.
void TKvfComReaderControl::EndDownload(bool aSaved, const std::string& aError) {
  {
    std::lock_guard lock(fJobMutex);
    fDownloadError = aSaved ? std::string() : (aError.empty() ? std::string("The download was not saved") : aError);
  }
  const std::int32_t value = aSaved ? cDownloadSaved : cDownloadNotSaved;
  // The download counts as running until its end reaches the window thread.
  auto call = [this, value] {
    // Cleared before the handler runs, since the handler may start the next download at once and
    // ProcessFile throws while fBusy is set.
    fBusy = false;
    bool canceled = fCanceled.load();
    if (fOnProgress) fOnProgress(this, TProgressEventMode::pmEnd, value, canceled);
  };
  if (fUiQueue.IsWindowThread()) call();
  else fUiQueue.Post(call, &fGuard);
}

// Starts the download and returns the planned target name, which is no sign of success: the
// outcome comes with pmEnd. Only a download that is already running is thrown to the caller; other
// errors of the start are reported as a failed download.
std::string TKvfComReaderControl::ProcessFile(const std::string& aDestFileName, bool aConvert) {
  if (fBusy) throw ERecordingError("A download is running");
  std::string target;
  try {
    JoinDownload();
    JoinList();
    fErrorCount = 0;
    fCanceled = false;
    if (!fDeviceFileStream) throw ERecordingError("No study is selected");
    if (fOriginalFilePath.empty()) throw ERecordingError("No target folder is set");
    // The folder and extension of aDestFileName are dropped: "x/Study7.hds" gives "Study7.kvf" in
    // the target folder, whose path must end with a separator.
    target = fOriginalFilePath + Stem(aDestFileName) + ".kvf";
    std::error_code ec;
    fs::create_directories(fOriginalFilePath, ec);
    if (ec || !fs::is_directory(fOriginalFilePath))
      throw ERecordingError("The target folder " + fOriginalFilePath + " cannot be used");
    // With an owner's step the final name is not known yet, so the test is left to the rename.
    // symlink_status does not follow links, so a link to a missing file also counts as a taken
    // name.
    if (!fOnDownloaded && fs::exists(fs::symlink_status(target, ec))) throw ERecordingError(target + " exists already");
    auto job = std::make_shared<TDownload>();
    job->TargetName = target;
    job->TempName = fOriginalFilePath + DownloadTempName(Stem(aDestFileName));
    job->HdsName = fOriginalFilePath + Stem(aDestFileName) + ".hds";
    job->Convert = aConvert;
    job->ReadFileInfo = fReadFileInfo;
    job->SaveOriginal = fSaveOriginalInvFile;
    job->SaveEdf = fSaveEdf;
    job->OnDownloaded = fOnDownloaded;
    job->Inv = fSelectedInv;
    job->Target = std::make_unique<TFileStream>(job->TempName, TFileMode::fmCreate);
    job->Shared = std::make_unique<TAsyncStreamHelper>(*job->Target);
    // The download takes the study's data; the filter's recording goes first.
    fEcgSignalFilter.SetEcgSignal(nullptr);
    fSelectedRecording.reset();
    // The stream now belongs to the job, so another download needs a new selection, even of the
    // same study.
    job->Raw = std::move(fDeviceFileStream);
    {
      std::lock_guard lock(fJobMutex);
      // Null for a study read from a folder. For a recorder study it lets the destructor cancel a
      // read that is waiting.
      fRunningStream = dynamic_cast<TNrvFileStream*>(job->Raw.get());
    }
    if (aConvert) {
      fConverter->InvInfo() = fSelectedInv;
      // Has to come before fBusy is set, because ApplyFilterSwitches leaves the converter alone
      // during a download.
      ApplyFilterSwitches();
    }
    fBusy = true;
    fDownloadTask = std::thread([this, job] { RunDownload(job); });
  } catch (const std::exception& e) {
    DebugMsg(std::string("ProcessFile: ") + e.what());
    // On the window thread this calls the pmEnd handler before ProcessFile returns.
    EndDownload(false, e.what());
  }
  return target;
}

void TKvfComReaderControl::RunDownload(const std::shared_ptr<TDownload>& aJob) {
  TDownload& job = *aJob;
  bool copied = false, saved = false;
  try {
    if (job.Convert) {
      // With a conversion the copy gets a thread of its own, while this one converts what has
      // arrived. The join comes before FinishTarget, which destroys the streams that both work on.
      std::thread copy([&] { copied = CopyStudy(job); });
      const bool converted = Convert(job);
      copy.join();
      // FinishTarget stands first so that it runs, and clears up the temporary file, whatever the
      // conversion gave.
      saved = FinishTarget(job, copied, false) && converted;
    } else {
      copied = CopyStudy(job);
      saved = FinishTarget(job, copied, true);
    }
  } catch (const std::exception& e) {
    job.Fail(e.what());
    ::unlink(job.TempName.c_str());
  }
  EndDownload(saved, job.Error);
}

// Copies the raw study chunk by chunk and returns whether it arrived whole. A cancel, a read error
// and a short read each record their own reason. FinishTarget later compares the file with the
// Size set here.
bool TKvfComReaderControl::CopyStudy(TDownload& aJob) {
  bool ok = false;
  try {
    TStream& raw = *aJob.Raw;
    TPostitionStream& out = aJob.Shared->WriteStream();
    aJob.Size = raw.Size();
    raw.Seek(0, TSeekOrigin::soBeginning);
    // A recorder study is read once from start to end: the recorder sends on while a chunk is written.
    if (auto* recorderFile = dynamic_cast<TNrvFileStream*>(&raw)) recorderFile->SetReadAhead();
    const std::int64_t chunk = std::min(aJob.Size, cCopyChunk);
    // An empty study makes the chunk zero; the buffer still gets one byte, and the loop below does
    // not run.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunk, 1)));
    if (!aJob.Convert) Report(TProgressEventMode::pmStart, 0);
    std::int64_t pos = 0;
    std::int32_t reported = -1;
    ok = true;
    while (pos < aJob.Size) {
      if (fCanceled) {
        aJob.Fail("The download was cancelled");
        ok = false;
        break;
      }
      const std::int64_t count = std::min(chunk, aJob.Size - pos);
      std::int64_t got = 0;
      try {
        got = raw.Read(buffer.data(), count);
      } catch (const std::exception& e) {
        DebugMsg(std::to_string(buffer.size()) + " " + std::to_string(count));
        aJob.Fail("Reading the study at byte " + std::to_string(pos) + " failed: " + e.what());
        ok = false;
        break;
      }
      if (got != count) {
        aJob.Fail("The study ended at byte " + std::to_string(pos + got) + " of " + std::to_string(aJob.Size));
        ok = false;
        break;
      }
      // Looked at again because the read may have waited long for the recorder; a chunk that
      // arrives after a cancel is not written.
      if (fCanceled) {
        aJob.Fail("The download was cancelled");
        ok = false;
        break;
      }
      out.WriteBuffer(buffer.data(), count);
      // The disk starts on the chunk now, so the closing flush does not wait for the whole study.
      ::sync_file_range(aJob.Target->Fd(), pos, count, SYNC_FILE_RANGE_WRITE);
      pos += count;
      if (!aJob.Convert) {
        const auto percent = static_cast<std::int32_t>(pos * 100 / aJob.Size);
        // A new percentage waits for the handler, so a cancel given there counts before the next
        // chunk; a repeated one is just queued. In a study of 1000 chunks about ten share each
        // percentage, and the copy waits at the first of them.
        Report(TProgressEventMode::pmProgress, percent, percent != reported);
        reported = percent;
      }
    }
    if (ok) aJob.Target->Flush();
  } catch (const std::exception& e) {
    aJob.Fail(e.what());
    ok = false;
  }
  // Set after a failure too, and last: the conversion waits as long as the state is ssGrowing, and
  // ssFinished must not show before the data were flushed.
  aJob.CopyState = ok ? TSourceState::ssFinished : TSourceState::ssFailed;
  return ok;
}

bool TKvfComReaderControl::Convert(TDownload& aJob) {
  // The wait ends with enough bytes, with the end of the copy or with a cancel, so the size is
  // tested again below. In the two cases that return there the copy has ended or is being
  // cancelled already and need not be stopped.
  while (aJob.Shared->Size() < cConvertStartBytes && aJob.CopyState == TSourceState::ssGrowing && !fCanceled)
    std::this_thread::sleep_for(cPollInterval);
  if (aJob.Shared->Size() < cConvertStartBytes) {
    aJob.Fail(fCanceled ? "The download was cancelled" : "The study holds no data block to convert");
    return false;
  }
  bool ok = false;
  try {
    auto input = std::make_unique<TBufferedStream>(aJob.Shared->ReadStream());
    input->SetReadBufferSize(cConvertReadBuffer);
    TKvfcRecordFile recording(std::move(input), TRecordFileMode::rfmRead, aJob.TempName);
    fConverter->SetInputSignal(&recording);
    fConverter->SetSourceState([&aJob] { return aJob.CopyState.load(); });
    fConverter->SetWait([](std::int32_t aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); });
    fConverter->SetOnProgress([this](vl::TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
      // The download's own pmEnd follows once the .kvf is finished.
      if (aMode == vl::TProgressEventMode::pmStart) Report(TProgressEventMode::pmStart, aValue);
      if (aMode == vl::TProgressEventMode::pmProgress) Report(TProgressEventMode::pmProgress, aValue);
      aCanceled = fCanceled;
    });
    fConverter->SetDestFileName(aJob.HdsName);
    fConverter->Convert2HDS();
    ok = !fConverter->Canceled();
    if (!ok) aJob.Fail("The download was cancelled");
  } catch (const std::exception& e) {
    DebugMsg(std::string("Convert2HDS Exception ") + e.what());
    aJob.Fail(std::string("The conversion failed: ") + e.what());
  }
  // The converter serves the next download as well, while the recording and the job its callbacks
  // refer to end with this one, so it is left without them.
  fConverter->SetInputSignal(nullptr);
  fConverter->SetSourceState(nullptr);
  fConverter->SetOnProgress(nullptr);
  if (!ok) {
    // The copy stops too: a study that is not converted whole is not kept half.
    fCanceled = true;
  }
  return ok;
}

// Checks the copied file, runs the optional steps on it and gives it its final name.
// aOptionalSteps is False after a conversion, which leaves out the patient, the EDF+ copy and the
// owner's step.
bool TKvfComReaderControl::FinishTarget(TDownload& aJob, bool aCopied, bool aOptionalSteps) {
  {
    std::lock_guard lock(fJobMutex);
    fRunningStream = nullptr;
  }
  // The helper goes before the stream it works on, and the target is closed before the file is
  // opened again by name.
  aJob.Shared.reset();
  aJob.Target.reset();
  aJob.Raw.reset();
  bool ok = aCopied;
  const bool ownerStep = aOptionalSteps && aJob.OnDownloaded;
  std::string finalName = aJob.TargetName;
  if (ok) {
    try {
      struct stat st {};
      if (::stat(aJob.TempName.c_str(), &st) != 0 || st.st_size != aJob.Size)
        throw ERecordingError("The download does not have the study's size");
      const bool update = aOptionalSteps && aJob.ReadFileInfo;
      // Opened for writing just when the patient or the owner's step may change the file;
      // otherwise reading is enough.
      TKvfcRecordFile recording(aJob.TempName,
                                update || ownerStep ? TRecordFileMode::rfmUpdate : TRecordFileMode::rfmRead);
      if (recording.CompleteBlockCount() <= 0) throw ERecordingError("The download holds no data block");
      if (update) {
        // A patient that cannot be written is logged and does not fail the download, as the
        // recorded data are still whole.
        try {
          WriteInv(recording, aJob.Inv);
        } catch (const std::exception& e) {
          DebugMsg(std::string("ProcessFile: the patient was not written: ") + e.what());
        }
      }
      // Runs after WriteInv, so the EDF+ copy and the .info text are made from a recording that
      // has the patient in it.
      if (aOptionalSteps && aJob.ReadFileInfo && aJob.SaveEdf) ExportEdf(aJob, recording);
      if (ownerStep) {
        try {
          // The step works on the open recording, on the download thread, and returns the full
          // name for the rename. If it throws, its text becomes the reason and the file is removed
          // below.
          finalName = aJob.OnDownloaded(recording);
        } catch (const std::exception& e) {
          aJob.Fail(e.what());
          ok = false;
        }
      }
      recording.Close();
    } catch (const std::exception& e) {
      aJob.Fail(Utf16ToUtf8(aJob.Inv.FileName) + " is not a readable recording: " + e.what());
      ok = false;
    }
  }
  // The owner's step keeps the file: it is the owner's now.
  if (ok && ownerStep && finalName.empty()) return !aJob.Failed();
  // Without SaveOriginal the copy was needed just for the steps above: it is removed, and the
  // download can still count as saved.
  if (ok && aJob.SaveOriginal) {
    int err = 0;
    if (!RenameNoReplace(aJob.TempName, finalName, err)) {
      aJob.Fail(err == EEXIST ? finalName + " exists already" : ErrnoText("cannot rename to", finalName, err));
      ok = false;
    }
  }
  ::unlink(aJob.TempName.c_str());
  return ok && !aJob.Failed();
}

void TKvfComReaderControl::ExportEdf(TDownload& aJob, TKvfcRecordFile& aRecording) {
  Report(TProgressEventMode::pmConvert, 0);
  const TEdfExportProcedure callback = [this](void*, void*, int aKind, bool& aAbort, int aValue) {
    static constexpr TProgressEventMode cModes[] = {TProgressEventMode::pmStart, TProgressEventMode::pmProgress,
                                                    TProgressEventMode::pmEnd};
    // Kinds 0, 1 and 2 are passed on as start, progress and end. This pmEnd belongs to the export
    // and comes while fBusy is still set; the download's own follows from EndDownload.
    if (aKind >= 0 && aKind <= 2) Report(cModes[aKind], aValue);
    aAbort = fCanceled;
  };
  std::string error;
  // Named after the planned target, so "7.kvf" gives "7.edf" even when the owner's step then picks
  // another name for the recording.
  if (!EcgToEdf(aRecording, WithExtension(aJob.TargetName, ".edf"), 0, callback, nullptr, 0, &error)) {
    aJob.Fail("The EDF+ copy was not written: " + error);
    return;
  }
  try {
    WriteInfoText(WithExtension(aJob.TargetName, ".info"), aRecording);
  } catch (const std::exception& e) {
    aJob.Fail(std::string("The .info text was not written: ") + e.what());
  }
}

std::unique_ptr<TKvfComReaderControl> MakeUsbReaderControl(TUiQueue& aUiQueue) {
  return std::make_unique<TKvfComReaderControl>(aUiQueue, std::make_unique<TLibUsbPortDiscovery>(aUiQueue),
                                                ReaderArchiveDefList());
}

}  // namespace vl::link
