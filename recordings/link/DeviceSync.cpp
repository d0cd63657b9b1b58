#include "recordings/link/DeviceSync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/link/LinkFiles.h"

namespace vl::link {
namespace {

std::string WithSlash(std::string aPath) {
  if (!aPath.empty() && aPath.back() != '/') aPath += '/';
  return aPath;
}

bool WriteAll(int aFd, const std::uint8_t* aData, std::size_t aSize) {
  while (aSize > 0) {
    const ssize_t n = ::write(aFd, aData, aSize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    aData += n;
    aSize -= static_cast<std::size_t>(n);
  }
  return true;
}

// True when the two files hold the same bytes.
bool SameContent(const std::string& aA, const std::string& aB) {
  std::string error;
  TFd a = OpenRegularFile(aA, O_RDONLY, error), b = OpenRegularFile(aB, O_RDONLY, error);
  if (!a.Valid() || !b.Valid()) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    const ssize_t n = ::read(a.Get(), x.data(), x.size());
    if (n < 0) return false;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
      const ssize_t m = ::read(b.Get(), y.data() + got, static_cast<std::size_t>(n) - got);
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (!std::equal(x.begin(), x.begin() + n, y.begin())) return false;
    if (n == 0) return ::read(b.Get(), y.data(), 1) == 0;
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

}  // namespace

TDeviceSyncer::TDeviceSyncer(std::string aPath, IRecorderConnector& aConnector, TUiQueue& aUiQueue, TTimerClock& aClock)
    : fPath(WithSlash(std::move(aPath))), fConnector(aConnector), fUiQueue(aUiQueue), fClock(aClock) {}

TDeviceSyncer::~TDeviceSyncer() {
  fGuard.Revoke();
  fQuit = true;
  fCanceled = true;
  fCv.notify_all();
  if (fWorker.joinable()) fWorker.join();
}

std::string TDeviceSyncer::LastMessage() const {
  std::lock_guard lock(fMutex);
  return fMessage;
}

std::vector<std::string> TDeviceSyncer::SavedFiles() const {
  std::lock_guard lock(fMutex);
  return fSaved;
}

void TDeviceSyncer::Fail(const std::string& aMessage) {
  DebugMsg("Sync: " + aMessage);
  std::lock_guard lock(fMutex);
  if (fMessage.empty()) fMessage = aMessage;
}

void TDeviceSyncer::Post(std::function<void()> aCall) {
  if (fUiQueue.IsWindowThread()) aCall();
  else fUiQueue.Post(std::move(aCall), &fGuard);
}

void TDeviceSyncer::Progress(TSyncProgressMode aMode, std::int32_t aProcess) {
  Post([this, aMode, aProcess] {
    if (fOnProcessUpdate) fOnProcessUpdate(this, aMode, aProcess);
  });
}

void TDeviceSyncer::End(std::int32_t aResult, std::int32_t aCount) {
  // The port closes before the owner hears of the end, so no later plug-in belongs to this run.
  fConnector.Disconnect();
  fCom.reset();
  fRunning = false;
  Post([this, aResult, aCount] {
    if (fOnEnd) fOnEnd(this, aResult, aCount);
  });
}

void TDeviceSyncer::Cancel() {
  fCanceled = true;
  fCv.notify_all();
}

void TDeviceSyncer::SetPatientInfo(const TPatInfoRec& aPatient) {
  {
    std::lock_guard lock(fMutex);
    fAnswer = aPatient;
    fAnswered = true;
  }
  fCv.notify_all();
}

void TDeviceSyncer::Sync() {
  if (fRunning.exchange(true)) return;
  if (fWorker.joinable()) fWorker.join();
  fCanceled = false;
  {
    std::lock_guard lock(fMutex);
    fPatientNotSetFileList.clear();
    fSaved.clear();
    fMessage.clear();
    fAnswered = false;
  }
  Progress(TSyncProgressMode::pmConnecting, 0);
  std::error_code ec;
  std::filesystem::create_directories(fPath, ec);
  if (ec || !std::filesystem::is_directory(fPath)) {
    Fail("The target folder " + fPath + " cannot be used: " + (ec ? ec.message() : "not a folder"));
    fCanceled = true;
    End(cSyncNotAllSaved, 0);
    return;
  }
  fCom = std::make_unique<TNRVCommunicator>(fUiQueue, fClock);
  fCom->SetCrc320(true);
  fCom->SetLogLevel(1);
  fCom->SetOnLog([](TBaseCommunicator*, const std::string& aLine) { DebugMsg(aLine); });
  fCom->SetOnFileDataEvent([this](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount) {
    bool wake = false;
    {
      std::lock_guard lock(fMutex);
      if (aPos == fPortionPos + static_cast<std::int64_t>(fPortion.size())) fPortion.insert(fPortion.end(), aData, aData + aCount);
      else fPortionFailed = true;
      // The copy wakes for a chunk's worth of bytes, the end of the portion or a failure.
      wake = fPortionFailed || static_cast<std::int64_t>(fPortion.size()) >= cChunkSize ||
             fPortionPos + static_cast<std::int64_t>(fPortion.size()) == fPortionEnd;
    }
    if (wake) fCv.notify_all();
  });
  fCom->SetOnFileDataErrorEvent([this](TNRVCommunicator*) {
    {
      std::lock_guard lock(fMutex);
      fPortionFailed = true;
    }
    fCv.notify_all();
  });
  std::string error;
  if (!fConnector.Connect(*fCom, error)) {
    Fail(error.empty() ? "No recorder found" : error);
    fCanceled = true;
    End(cSyncNoRecorder, 0);
    return;
  }
  Progress(TSyncProgressMode::pmUpdateInvList, 0);
  fWorker = std::thread([this] { Run(); });
}

void TDeviceSyncer::WaitIdle() {
  while (!fCom->Idle() && !fQuit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TDeviceSyncer::Run() {
  fCom->GetFileList();
  WaitIdle();
  std::vector<TFileInfo> list = fCom->DevFileList();
  // A file of no bytes holds no study.
  std::erase_if(list, [](const TFileInfo& f) { return f.rFileSize <= 0; });
  const auto count = static_cast<std::int32_t>(list.size());
  if (count == 0) {
    fCanceled = true;
    End(cSyncNoStudies, 0);
    return;
  }
  Progress(TSyncProgressMode::pmLoad, 0);
  std::int32_t handled = 0;
  bool allSaved = true;
  for (std::int32_t i = 0; i < count && !fCanceled; ++i) {
    const std::string temp = fPath + "." + std::to_string(i) + ".kvf.download";
    std::string final;
    const bool saved = Download(i, count, list[i], temp) && FinishFile(temp, list[i], final);
    if (saved) {
      std::lock_guard lock(fMutex);
      fSaved.push_back(final);
    } else {
      allSaved = false;
      ::unlink(temp.c_str());
    }
    if (!fCanceled) handled = i + 1;
    ApplyPatientAnswer(false);
  }
  ApplyPatientAnswer(true);
  if (fCanceled) {
    End(cSyncCancelled, handled);
    return;
  }
  // The saved files' names reach the disk before the recorder forgets its studies.
  if (allSaved && !SyncFolder()) allSaved = false;
  if (!allSaved) {
    End(cSyncNotAllSaved, static_cast<std::int32_t>(SavedFiles().size()));
    return;
  }
  fCom->DeleteAllFiles();
  WaitIdle();
  End(cSyncDone, count);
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

bool TDeviceSyncer::Download(std::int32_t aIndex, std::int32_t aCount, const TFileInfo& aInfo, const std::string& aTemp) {
  std::string error;
  int err = 0;
  TFd fd = OpenRegularFile(aTemp, O_WRONLY | O_CREAT | O_TRUNC, error, &err, 0644);
  if (!fd.Valid()) {
    Fail(error);
    return false;
  }
  const std::int64_t size = aInfo.rFileSize;
  std::int64_t pos = 0;  // bytes written
  bool running = false;  // a portion is being fetched
  TBytes ready;          // bytes taken from the link, written outside the lock while it fetches on
  // A portion that is still running when the copy stops ends before the next one starts, so none
  // of its bytes reach another download.
  const auto stop = [&] {
    if (running) WaitIdle();
    return false;
  };
  while (pos < size) {
    if (fCanceled) return stop();
    if (!running) {
      const std::int64_t ask = std::min(cPortionSize, size - pos);
      {
        std::lock_guard lock(fMutex);
        fPortion.clear();
        fPortionPos = pos;
        fPortionEnd = pos + ask;
        fPortionFailed = false;
      }
      fCom->GetFilePortion(aInfo.rName, pos, ask);
      running = true;
    }
    bool failed = false;
    {
      std::unique_lock lock(fMutex);
      const auto arrived = [&] {
        return fPortionFailed || fQuit || static_cast<std::int64_t>(fPortion.size()) >= cChunkSize ||
               fPortionPos + static_cast<std::int64_t>(fPortion.size()) == fPortionEnd;
      };
      while (!arrived()) {
        if (fCv.wait_for(lock, std::chrono::milliseconds(5), arrived)) break;
        // The portion's mode ended without its bytes: they will not come.
        lock.unlock();
        const bool idle = fCom->Idle();
        lock.lock();
        if (idle && !arrived()) {
          fPortionFailed = true;
          break;
        }
      }
      failed = fPortionFailed || fQuit;
      ready.clear();
      ready.swap(fPortion);
      fPortionPos += static_cast<std::int64_t>(ready.size());
      if (fPortionPos == fPortionEnd) running = false;
    }
    if (failed) {
      stop();
      Fail("Study " + std::to_string(aIndex + 1) + " was not received whole (stopped at byte " + std::to_string(pos) +
           " of " + std::to_string(size) + ")");
      return false;
    }
    if (!WriteAll(fd.Get(), ready.data(), ready.size())) {
      Fail(ErrnoText("cannot write", aTemp, errno));
      return stop();
    }
    // The disk starts on the chunk now, so the closing flush does not wait for the whole study.
    ::sync_file_range(fd.Get(), pos, static_cast<off_t>(ready.size()), SYNC_FILE_RANGE_WRITE);
    pos += static_cast<std::int64_t>(ready.size());
    Progress(TSyncProgressMode::pmLoad, static_cast<std::int32_t>((aIndex * 100 + pos * 100 / size) / aCount));
  }
  if (::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0) {
    Fail(ErrnoText("cannot write", aTemp, errno));
    return false;
  }
  return true;
}

bool TDeviceSyncer::FinishFile(const std::string& aTemp, const TFileInfo& aInfo, std::string& aFinal) {
  struct stat st {};
  if (::stat(aTemp.c_str(), &st) != 0 || st.st_size != aInfo.rFileSize) {
    Fail("The download of " + std::string(aInfo.rName.begin(), aInfo.rName.end()) + " does not have the recorder's size");
    return false;
  }
  std::int64_t id = 0;
  bool needPatient = false;
  try {
    TPatInfoRec remembered;
    {
      std::lock_guard lock(fMutex);
      remembered = fPatientInfo;
    }
    // The index is built from every complete data block, so a block that does not read fails
    // the study here.
    TKvfcRecordFile file(aTemp, TRecordFileMode::rfmUpdate);
    file.BuildCueingData();
    if (file.CompleteBlockCount() <= 0) throw std::runtime_error("no data block");
    id = static_cast<std::int64_t>(file.RecordId());
    if (file.PatientInfo().Name().empty()) {
      if (!remembered.Name.empty()) WritePatient(file.PatientInfo(), remembered);
      else needPatient = true;
    }
    file.Close();
  } catch (const std::exception& e) {
    Fail("The download of " + std::string(aInfo.rName.begin(), aInfo.rName.end()) + " is not a readable recording: " +
         e.what());
    return false;
  }
  // Never over an existing file: the same study saved before counts as saved, another one gets
  // the next free name.
  for (int n = 1; n <= 100; ++n) {
    aFinal = fPath + std::to_string(id) + (n == 1 ? "" : "_" + std::to_string(n)) + ".kvf";
    int err = 0;
    if (RenameNoReplace(aTemp, aFinal, err)) break;
    if (err != EEXIST) {
      Fail(ErrnoText("cannot rename to", aFinal, err));
      return false;
    }
    if (SameContent(aTemp, aFinal)) {
      ::unlink(aTemp.c_str());
      needPatient = false;
      break;
    }
    if (n == 100) {
      Fail("No free name for record " + std::to_string(id) + " in " + fPath);
      return false;
    }
  }
  if (needPatient) {
    bool ask = false;
    {
      std::lock_guard lock(fMutex);
      fPatientNotSetFileList.push_back(aFinal);
      ask = fPatientNotSetFileList.size() == 1;
    }
    if (ask && fOnNeedPatientInfo) Post([this] { fOnNeedPatientInfo(this); });
  }
  return true;
}

bool TDeviceSyncer::WriteRememberedPatient(const std::string& aFile) {
  TPatInfoRec patient;
  {
    std::lock_guard lock(fMutex);
    patient = fPatientInfo;
  }
  try {
    TKvfcRecordFile file(aFile, TRecordFileMode::rfmUpdate);
    file.StreamUpdated();
    if (file.PatientInfo().Name().empty()) WritePatient(file.PatientInfo(), patient);
    file.Close();
    return true;
  } catch (const std::exception& e) {
    Fail("The patient could not be written into " + aFile + ": " + e.what());
    return false;
  }
}

void TDeviceSyncer::ApplyPatientAnswer(bool aWait) {
  std::vector<std::string> pending;
  TPatInfoRec answer;
  {
    std::unique_lock lock(fMutex);
    if (fPatientNotSetFileList.empty()) return;
    if (aWait) fCv.wait(lock, [this] { return fAnswered || fCanceled.load() || fQuit.load(); });
    if (fAnswered) {
      fAnswered = false;
      answer = fAnswer;
      fPatientInfo = answer;
    } else if (!fCanceled) {
      return;  // the question is still open
    }
    // Cancelled without an answer: the waiting downloads go like those of an empty answer.
    pending.swap(fPatientNotSetFileList);
  }
  if (answer.Name.empty()) {
    // Cancelled: the waiting downloads go, the recorder keeps every study.
    fCanceled = true;
    for (const auto& f : pending) {
      ::unlink(f.c_str());
      std::lock_guard lock(fMutex);
      std::erase(fSaved, f);
    }
    return;
  }
  for (const auto& f : pending) WriteRememberedPatient(f);
}

}  // namespace vl::link
