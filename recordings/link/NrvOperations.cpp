// The recorder operations of TNRVCommunicator: the mode dispatcher, the recorder-information
// chain with its clock check and battery poll, the get and set requests, the file list and the
// file downloads in portions, and delete-all. Everything here runs on the worker thread, except
// the request methods, which only queue a mode with its own parameters.

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdio>

#include "foundation/Debug.h"
#include "recordings/Stream.h"
#include "recordings/link/NrvCom.h"

namespace vl::link {
namespace {

// Turns queued modes into exchanges with the recorder. A request method packs its parameters into
// a mode, SetMode takes them out on the worker thread, and the matching Do method sends a packet,
// waits for the answer and stores or passes on the result. GetRequest and SetRequest hold the
// exchange that most operations share, while file data goes through DoGetFileData. Recorder state
// is guarded by fRecMutex, the file-data handlers by fFileDataMutex. The model read by
// DoGetRecInfo decides which requests are sent, so it has to come first.
struct TPortionParams {
  std::u16string Name;
  std::int64_t Pos = 0;
  std::int64_t Count = 0;
};

// Holds its own copies of the strings, because the mode runs later on the worker thread, when the
// caller's may be gone.
struct TGetFileParams {
  TFileInfo Info;
  std::string DestFileName;
};

// The two lists below are subsets of this one, so a Holter model also passes the SupportSaveParams
// check inside DoGetRecordingState. Model 40020 is only in this list: it gets the clock check but
// no Holter requests. A model in no list has all three features off.
constexpr std::uint16_t cModelsSaveParams[] = {40020, 40021, 40022, 40033, 40034, 40035, 40040, 40060, 40070};
constexpr std::uint16_t cModelsHolter[] = {40040, 40070};
constexpr std::uint16_t cModelsCompressEcg[] = {40022, 40034, 40035, 40040, 40060, 40070};

template <std::size_t N>
bool ModelIn(std::uint16_t aModel, const std::uint16_t (&aList)[N]) {
  return std::find(std::begin(aList), std::end(aList), aModel) != std::end(aList);
}

}  // namespace

// ---- requests ----

void TNRVCommunicator::SetIdentificationData(const TIdentificationData& aData) {
  // Stored before the mode is queued, because the worker builds the payload from Identification()
  // when the mode runs.
  SetIdentificationRec(aData);
  AddMode(cModeSetIdentification);
}

void TNRVCommunicator::GetFile(const TFileInfo& aFileInfo, const std::string& aDestFileName) {
  AddMode(cModeGetFile, TGetFileParams{aFileInfo, aDestFileName});
}

void TNRVCommunicator::GetFilePortion(const std::u16string& aFileName, std::int64_t aPos, std::int64_t aCount) {
  AddMode(cModeFilePortion, TPortionParams{aFileName, aPos, aCount});
}

void TNRVCommunicator::GetHolterParams() {
  if (SupportHolter()) AddMode(cModeGetHolterParams);
}
void TNRVCommunicator::SetHolterParams() {
  if (SupportHolter()) AddMode(cModeSetHolterParams);
}
void TNRVCommunicator::GetEcgParams() {
  if (IsEcgParamsModel()) AddMode(cModeGetEcgParams);
}
void TNRVCommunicator::SetEcgParams() {
  if (IsEcgParamsModel()) AddMode(cModeSetEcgParams);
}

// A model outside cModelsSaveParams does not take the new value: the request then repeats the mode
// already held. With 1 held, a call with 3 sends 3 on model 40033 but 1 on an unlisted model.
void TNRVCommunicator::SetRecorderOperationMode(std::int32_t aValue) {
  std::int32_t send = 0;
  {
    const bool keeps = SupportSaveParams();
    std::lock_guard lock(fRecMutex);
    if (keeps) fRecorderOperationMode = aValue;
    send = fRecorderOperationMode;
  }
  // The request carries the value of its own call, not whatever a later call stored.
  AddMode(cModeSetOperationMode, send);
}

// Stays off only until the recorder-information chain runs again, since that chain turns the timer
// on.
void TNRVCommunicator::StopRecvBatteryStatus() { fBatteryTimer->SetEnabled(false); }
bool TNRVCommunicator::BatteryPollEnabled() const { return fBatteryTimer->Enabled(); }

bool TNRVCommunicator::SupportSaveParams() const { return ModelIn(RecInfo().rModel, cModelsSaveParams); }
bool TNRVCommunicator::SupportHolter() const { return ModelIn(RecInfo().rModel, cModelsHolter); }
bool TNRVCommunicator::SupportCompressEcg() const { return ModelIn(RecInfo().rModel, cModelsCompressEcg); }

void TNRVCommunicator::SetLocalClock(std::function<TDateTime()> aNow) {
  std::lock_guard lock(fRecMutex);
  fLocalNow = std::move(aNow);
}

void TNRVCommunicator::SetOnDeleteAllFilesEvent(TResultEvent aProc) {
  std::lock_guard lock(fEventMutex);
  fOnDeleteAllFilesEvent = std::move(aProc);
}

// Waits while a file-data handler is running on the worker thread, because DoGetFilePortion holds
// the same lock during the call.
void TNRVCommunicator::SetOnFileDataEvent(TOnFileDataEvent aProc) {
  std::lock_guard lock(fFileDataMutex);
  fOnFileDataEvent = std::move(aProc);
}

void TNRVCommunicator::SetOnFileDataErrorEvent(TNotifyEvent aProc) {
  std::lock_guard lock(fFileDataMutex);
  fOnFileDataErrorEvent = std::move(aProc);
}

// ---- dispatcher ----

void TNRVCommunicator::SetMode(std::int32_t aMode) {
  switch (aMode) {
    case cModeRecInfo: DoRecInfoChain(); break;
    case cModeGetConfiguration: DoGetConfiguration(); break;
    case cModeSetConfiguration: DoSetConfiguration(); break;
    case cModeBattery: DoGetBatteryInfo(); break;
    case cModeEcgStreamStart: DoStartEcgStream(); break;
    case cModeEcgData: DoEcgDataLoop(); break;
    case cModeFirmware:
    case cModeFirmwareEcg: {
      // The pointer form of any_cast gives null for a missing or different type instead of
      // throwing, so such a mode does nothing. The type must match exactly what was queued; the
      // second test covers a null shared_ptr.
      const auto* image = std::any_cast<std::shared_ptr<const TBytes>>(&ModeParams());
      if (image && *image) {
        if (aMode == cModeFirmware) DoSendFirmware(**image);
        else DoSendFirmwareEcg(**image);
      }
      break;
    }
    case cModeStartFw: DoStartFirmware(cCommandStartFw); break;
    case cModeStartFw1: DoStartFirmware(cCommandStartFw1); break;
    case cModeSetIdentification: DoSetIdentificationData(); break;
    case cModeFileList: DoGetFileList(); break;
    case cModeGetFile: {
      const auto* p = std::any_cast<TGetFileParams>(&ModeParams());
      if (p) DoGetFile(p->Info, p->DestFileName);
      break;
    }
    case cModeFilePortion: {
      const auto* p = std::any_cast<TPortionParams>(&ModeParams());
      if (p) DoGetFilePortion(p->Name, p->Pos, p->Count);
      break;
    }
    case cModeHolterFileList: DoGetHolterFileList(); break;
    case cModeDeleteAllFiles: DoDeleteAllFiles(); break;
    case cModeGetHolterParams: DoGetHolterParams(); break;
    case cModeSetHolterParams: DoSetHolterParams(); break;
    case cModeGetPatientInfo: DoGetPatientInfo(); break;
    case cModeSetPatientInfo: DoSetPatientInfo(); break;
    case cModeStartHolter:
      // The deletion goes first and its result is not used, so the start request follows a refused
      // deletion too; only an exception keeps it back.
      DoDeleteHolterInv();
      DoStartHolterInv();
      break;
    case cModeStopHolter: DoStopRecording(); break;
    case cModePowerOff: DoPowerOffDevice(); break;
    case cModeSetOperationMode: {
      const auto* value = std::any_cast<std::int32_t>(&ModeParams());
      // A mode queued without a value falls back to the stored operation mode.
      DoSetOperationMode(value ? *value : RecorderOperationMode());
      break;
    }
    case cModeGetEcgParams: DoGetEcgParams(); break;
    case cModeSetEcgParams: DoSetEcgParams(); break;
    default: break;
  }
}

// ---- get and set requests ----

bool TNRVCommunicator::GetRequest(std::uint16_t aCode, const char* aText, const std::function<bool(TByteView)>& aDecode) {
  fTimeOut = cRequestTimeOut;
  LogMessage(1, aText);
  SendPacket(RequestPayload(aCode));
  TBytes payload;
  // The decoder runs only on an answer of at least one byte. A missing or empty answer returns
  // false without an error report from here.
  if (!ReceivePacket(payload) || payload.empty()) return false;
  return aDecode(payload);
}

// Fits decoders that return nothing to GetRequest and drops the result. When the request fails the
// decoder is not called, so the values stored earlier remain.
void TNRVCommunicator::GetInto(std::uint16_t aCode, const char* aText, void (TNRVCommunicator::*aDecode)(TByteView)) {
  GetRequest(aCode, aText, [&](TByteView aPayload) {
    (this->*aDecode)(aPayload);
    return true;
  });
}

// True only when the recorder answers with cResCodeOk. Any other code is also reported as an
// error, while a missing or empty answer just returns false here.
bool TNRVCommunicator::SetRequest(const TBytes& aPayload, const char* aText) {
  fTimeOut = cRequestTimeOut;
  LogMessage(1, aText);
  SendPacket(aPayload);
  TBytes payload;
  if (!ReceivePacket(payload)) return false;
  // Any received packet ends the wait, so the timer is stopped before the content is judged.
  StopTimer();
  if (payload.empty()) return false;
  if (RecvPacketResCode(payload) != cResCodeOk) {
    ReportError(nrvErrorUnknown, true, "RecvPacketResCode != cResCodeOk");
    return false;
  }
  return true;
}

void TNRVCommunicator::DoGetRecInfo() {
  GetInto(cCodeRecInfo, "SendPacket DoGetRecInfo", &TNRVCommunicator::RecvPacketRecInfo);
}
void TNRVCommunicator::DoGetOperationMode() {
  GetInto(cCodeOperationMode, "SendPacket DoGetRecInfo", &TNRVCommunicator::RecvPacketOperationMode);
}
void TNRVCommunicator::DoGetEcgParams() {
  GetInto(cCodeEcgParams, "SendPacket DoGetEcgParams", &TNRVCommunicator::RecvPacketEcgParams);
}
void TNRVCommunicator::DoGetHolterParams() {
  // The model is tested again here because the mode can be queued in one state of the recorder
  // information and run in another.
  if (!SupportHolter()) return;
  GetInto(cCodeHolterParams, "SendPacket DoGetHolterParams", &TNRVCommunicator::RecvPacketHolterParams);
}
void TNRVCommunicator::DoGetRecordingState() {
  if (!SupportSaveParams()) return;
  GetInto(cCodeRecordingState, "SendPacket DoGetRecordingState", &TNRVCommunicator::RecvPacketRecordingState);
}
void TNRVCommunicator::DoGetPatientInfo() {
  if (!SupportSaveParams()) return;
  GetInto(cCodePatientInfo, "SendPacket DoGetPatientInfo", &TNRVCommunicator::RecvPacketPatientInfo);
}
bool TNRVCommunicator::DoGetFileSystemInfo() {
  return GetRequest(cCodeFileSystemInfo, "SendPacket DoGetFileSystemInfo",
                    [this](TByteView p) { return RecvPacketFileSystemInfo(p); });
}
bool TNRVCommunicator::DoGetConfiguration() {
  return GetRequest(cCodeConfiguration, "SendPacket DoGetConfiguration",
                    [this](TByteView p) { return RecvPacketConfiguration(p); });
}
void TNRVCommunicator::DoGetBatteryInfo() {
  GetInto(cCodeBatteryInfo, "SendPacket DoGetBatteryInfo", &TNRVCommunicator::RecvPacketBatteryInfo);
}

// Like the other requests built from stored records, this sends what is stored when it runs, so a
// caller must store the record first.
bool TNRVCommunicator::DoSetConfiguration() {
  return SetRequest(ConfigurationPayload(Configuration()), "SendPacket DoSetConfiguration");
}
bool TNRVCommunicator::DoSetEcgParams() { return SetRequest(EcgParamsPayload(EcgParams()), "SendPacket DoSetEcgParams"); }
bool TNRVCommunicator::DoSetHolterParams() {
  return SetRequest(HolterParamsPayload(HolterParams()), "SendPacket DoSetHolterParams");
}
bool TNRVCommunicator::DoDeleteHolterInv() { return SetRequest(DeleteHolterPayload(), "SendPacket DoDeleteHolterInv"); }
bool TNRVCommunicator::DoStartHolterInv() { return SetRequest(StartHolterPayload(), "SendPacket DoStartHolterInv"); }
bool TNRVCommunicator::DoStopRecording() {
  return SetRequest(RequestPayload(cCodeStopRecording), "SendPacket DoStopRecordin");
}
bool TNRVCommunicator::DoPowerOffDevice() { return SetRequest(RequestPayload(cCodePowerOff), "SendPacket DoPowerOffDevice"); }
bool TNRVCommunicator::DoSetOperationMode(std::int32_t aMode) {
  return SetRequest(OperationModePayload(aMode), "SendPacket DoSetOperationMode");
}
bool TNRVCommunicator::DoSetIdentificationData() {
  return SetRequest(IdentificationPayload(Identification()), "SendPacket DoSetIdentificationData");
}
bool TNRVCommunicator::DoSetPatientInfo() {
  return SetRequest(PatientPayload(PatientInfo()), "SendPacket DoSetPatientInfo");
}

// ---- recorder-information chain ----

void TNRVCommunicator::DoClockCheck() {
  if (!DoGetConfiguration()) return;
  // A working copy: only date and time are replaced below, and the other settings go back to the
  // recorder as they were read.
  TConfigurationRec config = Configuration();
  TDateTimeParts parts;
  parts.Year = config.rDate.year;
  parts.Month = config.rDate.month;
  parts.Day = config.rDate.day;
  parts.Hour = config.rTime.hour;
  parts.Minute = config.rTime.minute;
  parts.Second = config.rTime.second;
  TDateTime recorder = 0;
  // A date that cannot be encoded, such as month 13, counts as time 0. That is far from the
  // present, so the clock gets set.
  if (!TryEncodeDateTime(parts, recorder)) recorder = 0;
  std::function<TDateTime()> localNow;
  {
    std::lock_guard lock(fRecMutex);
    localNow = fLocalNow;
  }
  // Called on a copy outside the lock, so the clock function may take its time or use this object.
  // It must be set: calling an empty std::function throws.
  const TDateTime now = localNow();
  // The absolute value treats a fast and a slow clock alike. The division drops the rest, so 5,999
  // ms counts as 5 seconds, and a difference equal to the tolerance is still accepted.
  const std::int64_t seconds = std::llabs(DateTimeToMSecs(now) - DateTimeToMSecs(recorder)) / 1000;
  if (seconds <= cClockTolerance) return;
  const TDateTimeParts n = DecodeDateTime(now);
  config.rDate.SetDate(static_cast<std::uint16_t>(n.Year), static_cast<std::uint8_t>(n.Month),
                       static_cast<std::uint8_t>(n.Day));
  config.rTime.SetTime(static_cast<std::uint8_t>(n.Hour), static_cast<std::uint8_t>(n.Minute),
                       static_cast<std::uint8_t>(n.Second));
  // Must precede DoSetConfiguration, which builds its payload from the stored configuration.
  SetConfigurationRec(config);
  DoSetConfiguration();
}

void TNRVCommunicator::DoRecInfoChain() {
  // Everything below depends on the model this request stores, so it has to stay first.
  DoGetRecInfo();
  if (SupportSaveParams()) {
    DoClockCheck();
    DoGetOperationMode();
  }
  if (SupportHolter()) {
    DoGetRecordingState();
    DoGetHolterParams();
  }
  if (IsEcgParamsModel()) DoGetEcgParams();
  // Queued after the parameters have been requested, so the handler can find them stored. Patient
  // data and battery state are requested later and may not be there yet.
  QueueEvent(fOnRecInfoEvent);
  if (SupportSaveParams()) DoGetPatientInfo();
  // The timer serves the later polls; the request after it gives a first reading at once.
  fBatteryTimer->SetEnabled(true);
  DoGetBatteryInfo();
}

// ---- files ----

void TNRVCommunicator::DoGetFileList() {
  {
    // Emptied before the first request, so entries of an earlier listing never mix with the new
    // ones.
    std::lock_guard lock(fRecMutex);
    fDevFileList.clear();
  }
  fTimeOut = cRequestTimeOut;
  // A failed request counts as no files; the list event is still queued, with an empty list.
  const std::int32_t count = DoGetFileSystemInfo() ? FileSystemInfo().rFilesCount : 0;
  // The recorder's entries are asked for by number from 1: a count of 3 requests 1, 2 and 3. An
  // entry that fails is skipped, so the list can be shorter than the count.
  for (std::int32_t i = 1; i <= count; ++i) {
    LogMessage(1, "SendPacket DoGetFileList");
    SendPacket(FileInfoRequestPayload(i));
    ReceiveFileEntry();
  }
  QueueEvent(fOnFileListEvent);
}

void TNRVCommunicator::DoGetHolterFileList() {
  fTimeOut = cRequestTimeOut;
  SendPacket(HolterFileListPayload());
  {
    std::lock_guard lock(fRecMutex);
    fDevFileList.clear();
  }
  // One request brings one answer here, so the list ends up with at most one entry.
  ReceiveFileEntry();
  QueueEvent(fOnFileListEvent);
}

void TNRVCommunicator::ReceiveFileEntry() {
  TByteView payload;
  TFileEntry entry;
  // The lock is taken only after the answer has arrived and been decoded, so readers of the list
  // are not held up by the wait.
  if (ReceivePacketInPlace(payload) && !payload.empty() && RecvPacketFileInfo(payload, entry)) {
    std::lock_guard lock(fRecMutex);
    fDevFileList.push_back(FileInfoFromEntry(entry));
  }
}

// Returns the number of file bytes received, 0 on failure. aData is a view that owns nothing, so
// callers use the bytes up before they send the next request.
std::int64_t TNRVCommunicator::DoGetFileData(std::int64_t aPos, const std::u16string& aName, std::int64_t aCount,
                                             TByteView& aData) {
  aData = {};
  fTimeOut = cRequestTimeOut;
  SendPacket(FileDataRequest(aName, aPos, aCount));
  TByteView payload;
  if (!ReceivePacketInPlace(payload) || payload.empty()) return 0;
  if (payload[0] != cTypeFileData) {
    ReportError(nrvErrorUnknown, true, "RecType != cTypeResCodeRs");
    return 0;
  }
  StopTimer();
  // The payload is one type byte followed by data. A 1,025-byte payload holds 1,024 bytes; if only
  // 1,000 were asked for, the other 24 are left out. A payload of the type byte alone gives 0.
  const std::int64_t got = std::min<std::int64_t>(static_cast<std::int64_t>(payload.size()) - 1, aCount);
  // The lower bound keeps a negative count from becoming a huge length when converted to size_t.
  aData = payload.subspan(1, static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));  // after the type byte
  return got;
}

void TNRVCommunicator::DoGetFilePortion(const std::u16string& aName, std::int64_t aPos, std::int64_t aCount) {
  DebugMsgF("GetFilePortion %lld/%lld", static_cast<long long>(aPos), static_cast<long long>(aCount));
  // The handlers run under the lock their setters take, so a stream that unbinds them is never
  // called afterwards.
  const auto fail = [this] {
    std::lock_guard lock(fFileDataMutex);
    if (fOnFileDataErrorEvent) fOnFileDataErrorEvent(this);
  };
  // A request the wire cannot carry, or one that asks for nothing, can never bring data.
  if (aPos < 0 || aCount <= 0 || aPos > 0xFFFFFFFFll || aCount > 0xFFFFFFFFll - aPos) {
    // The limit is tested by subtraction so that the sum cannot overflow. At position 0xFFFFFFF0,
    // 15 bytes remain: a count of 15 passes and 16 ends here.
    fail();
    return;
  }
  std::int64_t done = 0;
  TByteView data;
  try {
    while (done < aCount) {
      // A short answer does not end the portion. If 30,000 bytes were asked for and 20,000 came,
      // the next request starts 20,000 further on.
      const std::int64_t ask = std::min(aCount - done, cPortionRequestSize);
      const std::int64_t got = DoGetFileData(aPos + done, aName, ask, data);
      DebugMsgInt("GetFilePortion received ", got);
      // No bytes, whether from a failure or past the end of the file, ends the portion with the
      // error event. Pieces handed over before stay valid for the receiver.
      if (got <= 0) {
        fail();
        return;
      }
      {
        // Held for one handler call, not for the whole portion, so a setter waits briefly. The
        // block also releases the lock when the handler throws, before fail takes it again.
        std::lock_guard lock(fFileDataMutex);
        if (fOnFileDataEvent) fOnFileDataEvent(this, data.data(), aPos + done, static_cast<std::int32_t>(got));
      }
      done += got;
    }
  } catch (...) {
    // Whatever failed inside, whoever waits for this portion learns that it ended.
    fail();
    // Passed on so that the caller of the mode learns of the failure as well as the receiver of
    // the portion.
    throw;
  }
}

void TNRVCommunicator::DoGetFile(const TFileInfo& aInfo, const std::string& aDestFileName) {
  // The destination is created before any data is requested, so a study of size 0 still gives an
  // empty file.
  TFileStream out(aDestFileName, TFileMode::fmCreate);
  std::int64_t pos = 0;
  TByteView data;
  while (pos < aInfo.rFileSize) {
    const std::int64_t got = DoGetFileData(pos, aInfo.rName, cWholeFileRequestSize, data);
    // Ends the copy without raising; the file keeps the bytes written so far. It is closed when
    // out goes out of scope, also after an exception.
    if (got <= 0) break;
    out.WriteBuffer(data.data(), got);
    pos += got;
  }
}

bool TNRVCommunicator::DoDeleteAllFiles() {
  fTimeOut = cRequestTimeOut;
  bool ok = false;
  try {
    // An exception counts as a failed deletion, so the result event below is queued in either
    // case.
    ok = SetRequest(RequestPayload(cCodeDeleteAllFiles), "SendPacket DeleteAllFiles");
  } catch (...) {
    ok = false;
  }
  LogMessage(1, ok ? "DeleteAllFiles ok" : "DeleteAllFiles failed");
  // ok is captured by value because the call runs after this method may have returned. The handler
  // is the one set at that later moment.
  QueueProc([this, ok] {
    TResultEvent proc;
    {
      std::lock_guard lock(fEventMutex);
      proc = fOnDeleteAllFilesEvent;
    }
    if (proc) proc(this, ok);
  });
  return ok;
}

}  // namespace vl::link
