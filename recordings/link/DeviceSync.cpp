#include "recordings/link/DeviceSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "recordings/formats/ContainerTypes.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/link/LinkFiles.h"

namespace vl::link {
namespace {

std::string WithSlash(std::string aPath) {
  if (!aPath.empty() && aPath.back() != '/') aPath += '/';
  return aPath;
}

bool Exists(const std::string& aPath) {
  struct stat st {};
  return ::lstat(aPath.c_str(), &st) == 0;
}

// Reads the next piece of an open file; False on an error or at its end.
bool ReadPiece(int aFd, std::vector<char>& aBuffer, std::size_t aCount) {
  std::size_t got = 0;
  while (got < aCount) {
    const ssize_t n = ::read(aFd, aBuffer.data() + got, aCount - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Calls aVisit with the successive pieces of a study's data blocks (the bytes after the header
// area up to aDataEnd) of aFile, and of aOther when given; False when a file is shorter or cannot
// be read, or when aVisit says stop.
bool ForDataPieces(const std::string& aFile, const std::string* aOther, std::int64_t aDataEnd,
                   const std::function<bool(const char*, const char*, std::size_t)>& aVisit) {
  std::string error;
  TFd a = OpenRegularFile(aFile, O_RDONLY, error);
  TFd b = aOther ? OpenRegularFile(*aOther, O_RDONLY, error) : TFd();
  if (!a.Valid() || (aOther && !b.Valid())) return false;
  if (::lseek(a.Get(), cDataBlockSize, SEEK_SET) < 0 || (aOther && ::lseek(b.Get(), cDataBlockSize, SEEK_SET) < 0))
    return false;
  std::vector<char> x(1 << 20), y(aOther ? 1 << 20 : 0);
  for (std::int64_t at = cDataBlockSize; at < aDataEnd;) {
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(aDataEnd - at, static_cast<std::int64_t>(x.size())));
    if (!ReadPiece(a.Get(), x, n) || (aOther && !ReadPiece(b.Get(), y, n))) return false;
    if (!aVisit(x.data(), aOther ? y.data() : nullptr, n)) return false;
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

// True when aOther holds the same data blocks as the download aFile (whose data end at
// aDataEnd): the same study, whatever was written into its header since.
bool SameData(const std::string& aFile, const std::string& aOther, std::int64_t aDataEnd) {
  return ForDataPieces(aFile, &aOther, aDataEnd, [](const char* aX, const char* aY, std::size_t aSize) {
    return std::equal(aX, aX + aSize, aY);
  });
}

// A record id made from a study's data blocks: the same study gets the same one on every run.
std::uint64_t DataRecordId(const std::string& aFile, std::int64_t aDataEnd) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  if (!ForDataPieces(aFile, nullptr, aDataEnd, [&](const char* aX, const char*, std::size_t aSize) {
        for (std::size_t i = 0; i < aSize; ++i) hash = (hash ^ static_cast<std::uint8_t>(aX[i])) * 1099511628211ull;
        return true;
      }))
    throw ERecordingError(aFile + ": the data blocks cannot be read");
  // Named by its signed decimal text: kept positive, and never 0.
  hash &= 0x7FFFFFFFFFFFFFFFull;
  return hash == 0 ? 1 : hash;
}

std::optional<std::uint64_t> RecordIdOf(const std::string& aFile) {
  try {
    return TKvfcRecordFile(aFile, TRecordFileMode::rfmRead).RecordId();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void WritePatient(TPatientInfo& aTag, const TPatInfoRec& aPatient) {
  aTag.SetName(aPatient.Name);
  aTag.SetGender(aPatient.Gender == 0);  // the patient list's 0 is male, as the tag's True
  aTag.SetBirthDate(aPatient.Birthdate);
  aTag.SetHeight(static_cast<std::uint16_t>(std::clamp(aPatient.Height, 0, 0xFFFF)));
  aTag.SetWeight(static_cast<std::uint16_t>(std::clamp(aPatient.Weight, 0, 0xFFFF)));
  aTag.SetIdCode(aPatient.IdCode);
  aTag.SetNote(aPatient.Note);
  aTag.SetAddress(aPatient.Address);
  aTag.SetPhone(aPatient.Telephone);
  aTag.SetEmail(aPatient.Email);
  aTag.SetExtra(aPatient.Extra);
}

// Writes aPatient into a saved recording that still names no patient.
void WritePatientInto(const std::string& aFile, const TPatInfoRec& aPatient) {
  TKvfcRecordFile file(aFile, TRecordFileMode::rfmUpdate);
  if (file.PatientInfo().Name().empty()) WritePatient(file.PatientInfo(), aPatient);
  file.Close();
}

bool NamesPatient(const std::string& aFile) {
  return !TKvfcRecordFile(aFile, TRecordFileMode::rfmRead).PatientInfo().Name().empty();
}

}  // namespace

TDeviceSyncer::TDeviceSyncer(std::string aPath, std::unique_ptr<TBasePortDicovery> aDiscovery, TUiQueue& aUiQueue,
                             TTimerClock& aClock)
    : fPath(WithSlash(std::move(aPath))), fUiQueue(aUiQueue), fDiscovery(aDiscovery.get()) {
  fComReaderControl = std::make_unique<TKvfComReaderControl>(aUiQueue, std::move(aDiscovery), fArchiveDefs, aClock);
  TKvfComReaderControl& reader = *fComReaderControl;
  reader.SetReadFileInfo(false);
  reader.SetOriginalFilePath(fPath);
  reader.SetSaveOriginalInvFile(true);
  reader.SetUseArchives(false);
  reader.SetOnDeviceListUpdated([this](TBaseReaderControl*) { HDeviceListUpdated(); });
  reader.SetOnInvListUpdated([this](TBaseReaderControl*) { HInvListUpdated(); });
  reader.SetOnProgress([this](TBaseReaderControl*, TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
    HProgress(aMode, aValue, aCanceled);
  });
  reader.SetOnDownloaded([this](TKvfcRecordFile& aFile) { return FinishDownload(aFile); });
  reader.RecCom().SetOnDeleteAllFilesEvent([this](TNRVCommunicator*, bool aOk) { HDeleteDone(aOk); });
}

TDeviceSyncer::~TDeviceSyncer() {
  fGuard.Revoke();
  // The reader control goes first: it joins its threads, which may be in the syncer's last step.
  fComReaderControl.reset();
}

std::string TDeviceSyncer::LastMessage() const {
  std::lock_guard lock(fMutex);
  return fMessage;
}

TPatInfoRec TDeviceSyncer::Remembered() const {
  std::lock_guard lock(fMutex);
  return fPatientInfo;
}

void TDeviceSyncer::Fail(const std::string& aMessage) {
  DebugMsg("Sync: " + aMessage);
  std::lock_guard lock(fMutex);
  if (fMessage.empty()) fMessage = aMessage;
}

void TDeviceSyncer::Post(std::function<void()> aCall) { fUiQueue.Post(std::move(aCall), &fGuard); }

void TDeviceSyncer::Progress(TSyncProgressMode aMode, std::int32_t aProcess) {
  if (fOnProcessUpdate) fOnProcessUpdate(this, aMode, aProcess);
}

// ---- a run ----

void TDeviceSyncer::Sync() {
  if (fPhase != TPhase::phIdle) return;
  fCanceled = false;
  fDownloading = false;
  fAllSaved = true;
  fListComplete = true;
  fQuestionOpen = false;
  fSelectedInvInd = 0;
  fPatientNotSetFileList.clear();
  fSaved.clear();
  {
    std::lock_guard lock(fMutex);
    fMessage.clear();
  }
  fPhase = TPhase::phConnecting;
  Progress(TSyncProgressMode::pmConnecting, 0);
  std::error_code ec;
  std::filesystem::create_directories(fPath, ec);
  if (ec || !std::filesystem::is_directory(fPath)) {
    Fail("The target folder " + fPath + " cannot be used: " + (ec ? ec.message() : "not a folder"));
    fCanceled = true;
    End(cSyncNotAllSaved, 0);
    return;
  }
  RemoveLeftovers();
  // The discovery reports at once: the next step runs before this call returns.
  fComReaderControl->UpdateDeviceList();
}

void TDeviceSyncer::RemoveLeftovers() {
  // Downloads of a run that was cut off (the recorder still holds those studies: it is emptied
  // only once every study was saved). No other program writes names of this form.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(fPath, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsNumberedDownloadName(name) && ::unlink((fPath + name).c_str()) == 0) DebugMsg("Sync: removed " + name);
  }
}

void TDeviceSyncer::HDeviceListUpdated() {
  if (fPhase != TPhase::phConnecting) return;
  TKvfComReaderControl& reader = *fComReaderControl;
  if (reader.DeviceCount() == 0) {
    fCanceled = true;
    End(cSyncNoRecorder, 0);
    return;
  }
  Progress(TSyncProgressMode::pmUpdateInvList, 0);
  const TDeviceInfo device = reader.DeviceList(0);
  try {
    reader.SetSelectedDevice(0);
  } catch (const std::exception& e) {
    // A recorder that is there but cannot be opened: the reason is what the user can act on.
    Fail("The recorder " + device.name + " (" + device.path + ") could not be opened: " + e.what());
    fCanceled = true;
    End(cSyncNoRecorder, 0);
    return;
  }
  fPhase = TPhase::phListing;
  fListingErrors = reader.ErrorCount();
  reader.UpdateMonitorInvList();
}

void TDeviceSyncer::HInvListUpdated() {
  if (fPhase != TPhase::phListing) return;
  TKvfComReaderControl& reader = *fComReaderControl;
  // Every file the recorder counts must be listed, or the recorder is not emptied afterwards.
  const std::vector<TFileInfo> files = reader.RecCom().DevFileList();
  const std::int32_t counted = reader.RecCom().FileSystemInfo().rFilesCount;
  const auto withData = std::count_if(files.begin(), files.end(), [](const TFileInfo& f) { return f.rFileSize > 0; });
  // A recorder that did not answer the listing has not said it holds nothing.
  if (files.empty() && reader.ErrorCount() > fListingErrors) {
    fListComplete = false;
    Fail("The recorder did not list its files: " + reader.LastDeviceError());
  } else if (static_cast<std::int64_t>(files.size()) < counted || reader.InvCount() < withData) {
    fListComplete = false;
    const std::string why = reader.LastDeviceError();
    Fail("The recorder listed " + std::to_string(reader.InvCount()) + " of its " + std::to_string(counted) + " files" +
         (why.empty() ? "" : " (" + why + ")"));
  }
  if (fCanceled) {
    End(cSyncCancelled, 0);
    return;
  }
  if (reader.InvCount() == 0) {
    fCanceled = true;
    End(fListComplete ? cSyncNoStudies : cSyncNotAllSaved, 0);
    return;
  }
  Progress(TSyncProgressMode::pmLoad, 0);
  fPhase = TPhase::phLoading;
  fSelectedInvInd = 0;
  DownloadNext();
}

void TDeviceSyncer::DownloadNext() {
  TKvfComReaderControl& reader = *fComReaderControl;
  {
    std::lock_guard lock(fMutex);
    fOutcome = {};
  }
  fDownloading = true;
  try {
    reader.SetSelectedInvInd(fSelectedInvInd);
  } catch (const std::exception& e) {
    // ProcessFile reports the end of a download without its study.
    DebugMsg(std::string("Sync: SelectedInvInd: ") + e.what());
  }
  // A download that cannot start has reported its end before ProcessFile returns.
  reader.ProcessFile(std::to_string(fSelectedInvInd), false);
}

void TDeviceSyncer::HProgress(TProgressEventMode aMode, std::int32_t aValue, bool& aCanceled) {
  if (fPhase != TPhase::phLoading || !fDownloading) return;
  TKvfComReaderControl& reader = *fComReaderControl;
  if (aMode == TProgressEventMode::pmProgress) {
    Progress(TSyncProgressMode::pmLoad, (fSelectedInvInd * 100 + aValue) / reader.InvCount());
    if (fCanceled)
      aCanceled = true;
    else
      fCanceled = aCanceled;
  } else if (aMode == TProgressEventMode::pmEnd && !reader.Downloading()) {
    // The download's own end (an EDF+ export ends before it): the next step runs outside the
    // reader control's report.
    fDownloading = false;
    const bool saved = aValue == cDownloadSaved;
    Post([this, saved] { AfterDownload(saved); });
  }
}

void TDeviceSyncer::AfterDownload(bool aSaved) {
  if (fPhase != TPhase::phLoading) return;
  TOutcome outcome;
  {
    std::lock_guard lock(fMutex);
    outcome = fOutcome;
  }
  const std::int32_t study = fSelectedInvInd + 1;
  if (!aSaved) {
    fAllSaved = false;
    if (!fCanceled) Fail("Study " + std::to_string(study) + " was not saved: " + fComReaderControl->DownloadError());
  } else if (!outcome.Pending) {
    fSaved.push_back(outcome.Study.File);
  } else {
    const TPatInfoRec remembered = Remembered();
    if (!remembered.Name.empty()) {
      // The answer came while the study was being finished.
      if (const auto saved = SavePending(outcome.Study, remembered)) fSaved.push_back(*saved);
    } else {
      fPatientNotSetFileList.push_back(outcome.Study);
      // One question per batch: the files that join while it is open get the same answer.
      if (!fQuestionOpen && fOnNeedPatientInfo) {
        fQuestionOpen = true;
        Post([this] {
          if (fOnNeedPatientInfo) fOnNeedPatientInfo(this);
        });
      }
    }
  }
  ++fSelectedInvInd;
  if (fSelectedInvInd < fComReaderControl->InvCount() && !fCanceled)
    DownloadNext();
  else
    TryEnd();
}

std::string TDeviceSyncer::FinishDownload(TKvfcRecordFile& aFile) {
  const std::string temp = aFile.FileName();
  struct stat st {};
  if (::stat(temp.c_str(), &st) != 0) throw ERecordingError(ErrnoText("cannot read", temp, errno));
  const std::int64_t dataEnd = st.st_size;
  // The index is built from every complete data block, so a block that does not read fails the
  // study here.
  aFile.BuildCueingData();
  const bool nameless = aFile.PatientInfo().Name().empty();
  const TPatInfoRec remembered = Remembered();
  const TPlace place = Locate(aFile, dataEnd);
  TOutcome outcome;
  outcome.Study.DataEnd = dataEnd;
  if (place.SavedBefore) {
    // The same study was saved before: that copy counts, this one goes. A copy that names no
    // patient still needs one.
    ::unlink(temp.c_str());
    outcome.Study.File = place.Name;
    if (nameless && !NamesPatient(place.Name)) {
      if (!remembered.Name.empty())
        WritePatientInto(place.Name, remembered);
      else
        outcome.Pending = outcome.Study.Existing = true;
    }
  } else if (nameless && remembered.Name.empty()) {
    outcome.Study.File = temp;
    outcome.Pending = true;
  } else {
    if (nameless) WritePatient(aFile.PatientInfo(), remembered);
    outcome.Study.File = place.Name;
  }
  {
    std::lock_guard lock(fMutex);
    fOutcome = outcome;
  }
  return place.SavedBefore || outcome.Pending ? std::string() : place.Name;
}

TDeviceSyncer::TPlace TDeviceSyncer::Locate(TKvfcRecordFile& aFile, std::int64_t aDataEnd) {
  const std::string temp = aFile.FileName();
  std::uint64_t id = aFile.RecordId();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string free;
    bool taken = false;
    for (int n = 1; n <= cMaxNames; ++n) {
      std::string name = fPath + std::to_string(static_cast<std::int64_t>(id));
      if (n > 1) name.append(1, '_').append(std::to_string(n));
      name += ".kvf";
      if (!Exists(name)) {
        if (free.empty()) free = name;
        continue;
      }
      if (SameData(temp, name, aDataEnd)) return {name, true};
      taken = taken || RecordIdOf(name) == id;
    }
    if (!taken) {
      if (free.empty()) throw ERecordingError("No free name for record " + std::to_string(id) + " in " + fPath);
      return {free, false};
    }
    // A different study under a record id that a saved recording has: a recording of its own.
    id = DataRecordId(temp, aDataEnd);
    DebugMsg("Sync: " + temp + " differs from the saved recording of its record id; its record id is now " +
             std::to_string(static_cast<std::int64_t>(id)));
    aFile.SetRecordId(id);
  }
  throw ERecordingError("No free record id for " + temp + " in " + fPath);
}

std::optional<std::string> TDeviceSyncer::SavePending(const TPending& aPending, const TPatInfoRec& aPatient) {
  try {
    if (aPending.Existing) {
      WritePatientInto(aPending.File, aPatient);
      return aPending.File;
    }
    // The patient is in the file before it takes its name: no study is saved without it.
    TKvfcRecordFile file(aPending.File, TRecordFileMode::rfmUpdate);
    if (file.PatientInfo().Name().empty()) WritePatient(file.PatientInfo(), aPatient);
    const TPlace place = Locate(file, aPending.DataEnd);
    file.Close();
    if (place.SavedBefore) {
      ::unlink(aPending.File.c_str());
      WritePatientInto(place.Name, aPatient);
      return place.Name;
    }
    int err = 0;
    if (!RenameNoReplace(aPending.File, place.Name, err))
      throw ERecordingError(err == EEXIST ? place.Name + " exists already"
                                          : ErrnoText("cannot rename to", place.Name, err));
    return place.Name;
  } catch (const std::exception& e) {
    Fail("The patient could not be written into " + aPending.File + ": " + e.what());
    fAllSaved = false;
    if (!aPending.Existing) ::unlink(aPending.File.c_str());
    return std::nullopt;
  }
}

void TDeviceSyncer::DropPending() {
  for (const TPending& p : fPatientNotSetFileList)
    if (!p.Existing) ::unlink(p.File.c_str());
  fPatientNotSetFileList.clear();
}

void TDeviceSyncer::SetPatientInfo(const TPatInfoRec& aPatient) {
  {
    std::lock_guard lock(fMutex);
    // An empty answer clears the remembered patient: the next run asks again.
    fPatientInfo = aPatient.Name.empty() ? TPatInfoRec() : aPatient;
  }
  fQuestionOpen = false;
  if (fPhase != TPhase::phLoading) return;
  if (aPatient.Name.empty()) {
    fCanceled = true;
  } else {
    for (const TPending& p : fPatientNotSetFileList)
      if (const auto saved = SavePending(p, aPatient)) fSaved.push_back(*saved);
    fPatientNotSetFileList.clear();
  }
  TryEnd();
}

void TDeviceSyncer::Cancel() {
  fCanceled = true;
  // A running download stops at its next chunk and ends the run then.
  TryEnd();
}

void TDeviceSyncer::TryEnd() {
  if (fPhase != TPhase::phLoading || fDownloading) return;
  TKvfComReaderControl& reader = *fComReaderControl;
  if (fCanceled) {
    DropPending();
    End(cSyncCancelled, fSelectedInvInd);
    return;
  }
  if (fSelectedInvInd < reader.InvCount() || !fPatientNotSetFileList.empty()) return;
  // The saved files' names reach the disk before the recorder forgets its studies.
  if (!fAllSaved || !fListComplete || !SyncFolder()) {
    End(cSyncNotAllSaved, static_cast<std::int32_t>(fSaved.size()));
    return;
  }
  fPhase = TPhase::phDeleting;
  reader.DeleteFiles();
  // The recorder's answer ends the run (HDeleteDone).
}

void TDeviceSyncer::HDeleteDone(bool aOk) {
  if (fPhase != TPhase::phDeleting) return;
  if (aOk) {
    End(cSyncDone, fSelectedInvInd);
    return;
  }
  const std::string why = fComReaderControl->LastDeviceError();
  Fail("The recorder did not delete its studies" + (why.empty() ? std::string() : ": " + why));
  End(cSyncNotEmptied, fSelectedInvInd);
}

bool TDeviceSyncer::SyncFolder() {
  const int fd = ::open(fPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    Fail(ErrnoText("cannot flush the folder", fPath, err));
    return false;
  }
  ::close(fd);
  return true;
}

void TDeviceSyncer::End(std::int32_t aResult, std::int32_t aCount) {
  // The port closes before the owner hears of the end, and no discovery listens on: no later
  // plug-in belongs to this run.
  fPhase = TPhase::phIdle;
  fDiscovery->CancelDiscovery();
  fComReaderControl->Close();
  if (fOnEnd) fOnEnd(this, aResult, aCount);
}

}  // namespace vl::link
