/*
 * Turns request payloads into frames and received frames into records that other threads can read.
 * A request goes out through SendPacket, which also starts its time-out; ReceivePacket then
 * delivers the next payload that is not an event, and a decoder checks its type, stores the record
 * under fRecMutex and usually queues an event. Handlers sit under a separate lock, fEventMutex,
 * and are looked up when the queued call is delivered. The frame buffers belong to the worker
 * thread, so sending, receiving and decoding have to stay on it, while record getters and setters
 * work from other threads.
 */
#include "recordings/link/NrvCom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "recordings/Stream.h"

#include "foundation/ByteOrder.h"

namespace vl::link {


TNRVCommunicator::TNRVCommunicator(TUiQueue& aUiQueue, TTimerClock& aClock, TTimerClock& aPollClock)
    : TBaseCommunicator(aUiQueue, aClock), fLocalNow([] { return Now(); }) {
  // Until a configuration is received or set, Configuration() returns the record read from bytes
  // of 0xFF, not a zeroed one.
  std::uint8_t filled[TConfigurationRec::cSize];
  std::fill(std::begin(filled), std::end(filled), std::uint8_t{0xFF});
  fConfiguration.Read(filled);
  fBatteryTimer = std::make_unique<TTimerThread>(aUiQueue, aPollClock);
  fBatteryTimer->SetInterval(cBatteryPollInterval);
  // The poll only queues a mode; the exchange itself runs on the worker, in turn with the other
  // requests.
  fBatteryTimer->SetOnTimer([this](TTimerThread*) { GetBattery(); });
}

TNRVCommunicator::~TNRVCommunicator() {
  // Comes before StopWorker, whose join would otherwise wait until a running firmware pause has
  // passed.
  CancelPauses();
  // The modes use this class's members and overrides, so the worker must be joined before any of
  // them is destroyed; the base destructor would be too late.
  StopWorker();
  // The poll stops before anything it would queue is gone; the timer joins its thread.
  fBatteryTimer->FinishThread();
  fBatteryTimer.reset();
}

// ---- records ----

#define VL_GUARDED_GET(Type, Name, Field) \
  Type TNRVCommunicator::Name() const {   \
    std::lock_guard lock(fRecMutex);      \
    return Field;                         \
  }
// These setters change only the local copy and send nothing. The decoders write the same fields,
// so an answer decoded later replaces what was set here.
#define VL_GUARDED_SET(Type, Name, Field)         \
  void TNRVCommunicator::Name(const Type& aValue) { \
    std::lock_guard lock(fRecMutex);               \
    Field = aValue;                                \
  }

// Each getter copies under its own lock. Two calls in a row, such as EcgParams() and Filters(),
// may therefore show the results of different decodes.
VL_GUARDED_GET(TRecInfoRec, RecInfo, fRecInfo)
VL_GUARDED_GET(TConfigurationRec, Configuration, fConfiguration)
VL_GUARDED_SET(TConfigurationRec, SetConfigurationRec, fConfiguration)
VL_GUARDED_GET(TEcgParamsRec, EcgParams, fEcgParams)
VL_GUARDED_SET(TEcgParamsRec, SetEcgParamsRec, fEcgParams)
VL_GUARDED_GET(THolterParamsRec, HolterParams, fHolterParams)
VL_GUARDED_SET(THolterParamsRec, SetHolterParamsRec, fHolterParams)
VL_GUARDED_GET(TRecordingState, RecordingState, fRecordingState)
VL_GUARDED_GET(std::int32_t, RecorderOperationMode, fRecorderOperationMode)
VL_GUARDED_GET(TIdentificationData, Identification, fIdentificationData)
VL_GUARDED_SET(TIdentificationData, SetIdentificationRec, fIdentificationData)
VL_GUARDED_GET(TBatteryRec, Battery, fBattery)
VL_GUARDED_GET(std::int32_t, BatteryStatus, fBattery.rBattaryStatus)
VL_GUARDED_GET(TFileSystemInfoRec, FileSystemInfo, fFileSystemInfo)
VL_GUARDED_GET(TPatientInfoRec, PatientInfo, fPatientInfo)
VL_GUARDED_SET(TPatientInfoRec, SetPatientInfoRec, fPatientInfo)
VL_GUARDED_GET(TFiltersModule, Filters, fFilters)
VL_GUARDED_GET(std::int32_t, CableType, fCableType)
VL_GUARDED_GET(TLiveEcgSettings, LiveEcgSettings, fLiveEcg)
VL_GUARDED_GET(TBytes, LastFrame, fLastFrame)
VL_GUARDED_GET(std::vector<TFileInfo>, DevFileList, fDevFileList)

#undef VL_GUARDED_GET
#undef VL_GUARDED_SET

std::u16string TNRVCommunicator::RecorderModel() const {
  // One named copy keeps the name's bytes alive and unchanged for the conversion, after the record
  // lock is released.
  const TRecInfoRec info = RecInfo();
  return AnsiBytesToStr(info.rName.data(), info.rName.size());
}

// ---- events ----

void TNRVCommunicator::SetEvent(TNotifyEvent& aSlot, TNotifyEvent aProc) {
  // Handlers are called outside this lock, so a replaced one may still be running when the setter
  // returns.
  std::lock_guard lock(fEventMutex);
  aSlot = std::move(aProc);
}

void TNRVCommunicator::SetOnEcgData(TOnDataEvent aProc) {
  std::lock_guard lock(fEventMutex);
  fOnEcgData = std::move(aProc);
}

void TNRVCommunicator::QueueEvent(const TNotifyEvent& aSlot) {
  // The address of the slot is kept until delivery, so aSlot must be a member of the link and
  // never a local or a temporary. The handler is copied and then called unlocked, because it may
  // set handlers itself and fEventMutex is not recursive.
  QueueProc([this, slot = &aSlot] {
    TNotifyEvent proc;
    {
      std::lock_guard lock(fEventMutex);
      proc = *slot;
    }
    if (proc) proc(this);
  });
}

// ---- sending and receiving ----

void TNRVCommunicator::SendPacket(const std::uint8_t* aData, std::size_t aSize) {
  BuildFrameInto(fFrame, TByteView(aData, aSize), fClassMode, fCrc320.load());
  {
    std::lock_guard lock(fRecMutex);
    // LastFrame() may be called from another thread, so it reads this copy; fFrame stays with the
    // worker and needs no lock.
    fLastFrame = fFrame;
  }
  TxData(fFrame.data(), fFrame.size());
  // Started after the transmit call, so the time the handler spends writing does not count against
  // the answer.
  StartTimer(static_cast<std::uint32_t>(fTimeOut.load()));
}

const TBytes& TNRVCommunicator::FileDataRequest(std::u16string_view aName, std::int64_t aPos, std::int64_t aCount) {
  // For the same file only the range in the stored payload is rewritten. The test for an empty
  // payload covers a first call with an empty name, which would otherwise match the initial
  // fFileRequestName and patch a buffer that was never built.
  if (fFileRequest.empty() || aName != fFileRequestName) {
    fFileRequest = FileDataRequestPayload(aName, aPos, aCount);
    fFileRequestName = aName;
  } else {
    SetFileDataRange(fFileRequest, aPos, aCount);
  }
  return fFileRequest;
}

bool TNRVCommunicator::DoExecRecvPackedInPlace(TByteView& aPayload) {
  aPayload = {};
  TFrameRules rules;
  rules.ClassMode = fClassMode;
  rules.Crc320 = fCrc320.load();
  rules.MaxFrame = cRingCapacity;
  std::size_t at = 0;
  if (!ExecRecvFrameInPlace(*this, rules, fIn_Buffer, at)) return false;
  // The payload starts at offset at inside fIn_Buffer, so the view ends with the next receive. An
  // accepted frame may have an empty payload: the result is then still true, but OnRecvPacket is
  // not called.
  aPayload = TByteView(fIn_Buffer).subspan(at);
  if (!aPayload.empty()) DoRecvPacket(aPayload.data(), aPayload.size());
  return true;
}

bool TNRVCommunicator::DoExecRecvPacked(TBytes& aPayload) {
  TByteView view;
  const bool ok = DoExecRecvPackedInPlace(view);
  aPayload.assign(view.begin(), view.end());
  return ok;
}

bool TNRVCommunicator::ReceivePacketInPlace(TByteView& aPayload) {
  // Events are handled and skipped without restarting the time-out here, so they do not extend the
  // wait for the answer. An empty payload is returned as an answer, and callers have to check for
  // it.
  for (;;) {
    if (!DoExecRecvPackedInPlace(aPayload)) return false;
    if (!aPayload.empty() && aPayload[0] == cTypeEvent) {
      HandleEvent(aPayload);
      continue;
    }
    return true;
  }
}

bool TNRVCommunicator::ReceivePacket(TBytes& aPayload) {
  TByteView view;
  const bool ok = ReceivePacketInPlace(view);
  aPayload.assign(view.begin(), view.end());
  return ok;
}

void TNRVCommunicator::HandleEvent(TByteView aPayload) {
  if (aPayload.size() < 2) {
    // An event without its type byte tells nothing; the awaited answer may still follow.
    ReportError(nrvErrorUnknown, false, "Event without type");
    return;
  }
  const int type = aPayload[1];
  LogMessage(1, "Event Occured " + std::to_string(type));
  // GetRecInfo only queues its mode, so the exchange in progress goes on undisturbed and the chain
  // runs after the modes already waiting. Types not listed here are just logged.
  if (type == 2 || type == 4 || type == 5) GetRecInfo();
  else if (type == 15) QueueEvent(fOnCableNotConnectedEvent);
}

std::uint8_t TNRVCommunicator::SendCommand(std::uint16_t aCode) {
  char text[40];
  std::snprintf(text, sizeof text, "SendPacket command 0x%02X", aCode);
  SendPacket(RequestPayload(aCode));
  LogMessage(1, text);
  TBytes payload;
  // The result 0 can also come from an answer of another type or one without a code byte, so the
  // value alone does not tell these cases apart.
  if (!ReceivePacket(payload)) return 0;
  return RecvPacketResCode(payload);
}

// ---- answer decoders ----

void TNRVCommunicator::WrongType(const char* aExpected) {
  ReportError(nrvErrorUnknown, true, std::string("RecType != ") + aExpected);
}

void TNRVCommunicator::RecvPacketRecInfo(TByteView aPayload) {
  TRecInfoRec rec;
  // Decoding works on a local record, so the lock is held just for the copy. The record is stored
  // even when decoding failed, so values of an earlier answer do not pass for current ones.
  const bool ok = DecodeRecord(aPayload, cRecInfoRecType, rec);
  {
    std::lock_guard lock(fRecMutex);
    fRecInfo = rec;
  }
  if (!ok) WrongType("cRecInfoRecType");
}

void TNRVCommunicator::RecvPacketOperationMode(TByteView aPayload) {
  // Unlike the record decoders, this one keeps the old value when the type is wrong. An answer of
  // the right type without a mode byte stores 0.
  if (aPayload.size() >= 1 && aPayload[0] == cTypeOperationMode) {
    std::lock_guard lock(fRecMutex);
    fRecorderOperationMode = aPayload.size() >= 2 ? aPayload[1] : 0;
    return;
  }
  WrongType("cRecInfoRecType");
}

template <typename TRec>
void TNRVCommunicator::RecvParams(TByteView aPayload, std::uint8_t aType, TRec& aField, const TNotifyEvent& aEvent) {
  TRec rec;
  const bool ok = DecodeRecord(aPayload, aType, rec);
  {
    std::lock_guard lock(fRecMutex);
    aField = rec;
    // The filter set and the cable type change only with a good answer, so after a failed one they
    // keep their last values although the record itself was replaced. ECG and Holter answers share
    // both fields, and the later one wins.
    if (ok) {
      fFilters = FiltersFromCode(rec.rFilterCode);
      fCableType = rec.rCableType;
    }
  }
  // Events and errors are raised after the lock is released: a handler will call the getters, and
  // fRecMutex is not recursive.
  if (ok) QueueEvent(aEvent);
  else WrongType("cRecInfoRecType");
}

void TNRVCommunicator::RecvPacketEcgParams(TByteView aPayload) {
  RecvParams(aPayload, cTypeEcgParams, fEcgParams, fOnEcgParamsEvent);
}

void TNRVCommunicator::RecvPacketHolterParams(TByteView aPayload) {
  RecvParams(aPayload, cTypeHolterParams, fHolterParams, fOnHolterParamsEvent);
}

void TNRVCommunicator::RecvPacketRecordingState(TByteView aPayload) {
  TRecordingState rec;
  const bool ok = DecodeRecord(aPayload, cTypeRecordingState, rec);
  {
    std::lock_guard lock(fRecMutex);
    fRecordingState = rec;
  }
  // A mismatch replaces the record but queues no event and reports no error, so the running mode
  // is not aborted by it.
  if (ok) QueueEvent(fOnRecordingStateEvent);
}

void TNRVCommunicator::RecvPacketPatientInfo(TByteView aPayload) {
  TPatientInfoRec patient;
  const bool ok = DecodePatient(aPayload, patient);
  {
    std::lock_guard lock(fRecMutex);
    fPatientInfo = patient;
  }
  if (ok) QueueEvent(fOnPatientInfoEvent);
  else WrongType("cRecInfoRecType");
}

bool TNRVCommunicator::RecvPacketFileSystemInfo(TByteView aPayload) {
  TFileSystemInfoRec rec;
  const bool ok = DecodeRecord(aPayload, cTypeFileSystemInfo, rec);
  {
    std::lock_guard lock(fRecMutex);
    fFileSystemInfo = rec;
  }
  if (!ok) WrongType("cRecInfoRecType");
  // No event belongs to this record; the caller goes by the result.
  return ok;
}

bool TNRVCommunicator::RecvPacketFileInfo(TByteView aPayload, TFileEntry& aEntry) {
  // The entry belongs to the caller, so no record lock is needed.
  if (DecodeRecord(aPayload, cTypeFileInfo, aEntry)) return true;
  WrongType("cTypeFileInfo");
  return false;
}

bool TNRVCommunicator::RecvPacketConfiguration(TByteView aPayload) {
  TConfigurationRec rec;
  const bool ok = DecodeRecord(aPayload, cTypeConfiguration, rec);
  {
    std::lock_guard lock(fRecMutex);
    fConfiguration = rec;
  }
  if (ok) QueueEvent(fOnConfigurationEvent);
  else WrongType("cTypeConfiguration");
  return ok;
}

void TNRVCommunicator::RecvPacketBatteryInfo(TByteView aPayload) {
  TBatteryRec rec;
  const bool ok = DecodeRecord(aPayload, cTypeBatteryInfo, rec);
  {
    std::lock_guard lock(fRecMutex);
    fBattery = rec;
  }
  if (ok) QueueEvent(fOnBatteryEvent);
  else WrongType("cTypeBatteryInfo");
}

std::uint8_t TNRVCommunicator::RecvPacketResCode(TByteView aPayload) {
  // The payload is the type byte followed by the code. A lone type byte gives 0 without an error,
  // whereas another type gives 0 and aborts the mode.
  if (!aPayload.empty() && aPayload[0] == cTypeResCodeRs) return aPayload.size() >= 2 ? aPayload[1] : 0;
  WrongType("cTypeResCodeRs");
  return 0;
}

bool TNRVCommunicator::RecvPacketEcgStream(TByteView aPayload) {
  const std::size_t size = aPayload.size();
  if (size >= 3 && aPayload[2] != 0) LogMessage(1, "lHeader.rFlags = " + std::to_string(aPayload[2]));
  if (size < 4) {
    ReportError(nrvErrorUnknown, true, "RecvPacketEcgStream Size < 4 " + std::to_string(size));
    return false;
  }
  // Three header bytes precede the record, which ends in its CRC: with a four-byte CRC, a payload
  // of 10 bytes leaves a record of 7, of which 3 are checked. The length test has to stay first in
  // the condition below, since the unsigned subtraction would wrap on a shorter record.
  const TByteView record = aPayload.subspan(3);
  // A record needs its type and its CRC; a shorter one cannot match any CRC.
  if (record.size() < 1 + cCrcSize ||
      PacketCrc(record.data(), record.size() - cCrcSize, fCrc320.load()) !=
          GetLE<std::uint32_t>(record.data() + record.size() - cCrcSize)) {
    ReportError(nrvErrorCrc, true, "ErrorCrc3");
    return false;
  }
  const std::uint8_t type = record[0];
  // A response that carries no status byte counts as status 0, which means success below.
  const int status = record.size() >= 2 + cCrcSize ? record[1] : 0;
  if (type == cLiveSetConfigurationRsp) {
    if (status == 0) {
      LogMessage(1, "SET_CONFIGURATION_RSP ok");
      StopTimer();
      return true;
    }
    ReportError(nrvErrorUnknown, true, "ErrorUnknown SET_CONFIGURATION_RSP Cmd " + std::to_string(status));
    return false;
  }
  if (type == cLiveAcquireCtrRsp) {
    if (status == 0) {
      LogMessage(1, "ACQUIRE_CTR_RSP ok");
      StopTimer();
      return true;
    }
    // Status 3 still returns true because the answer was understood; the missing cable is told
    // only through the event.
    if (status == 3) {
      LogMessage(1, "ACQUIRE_CTR_RSP ERROR_ECG_CABLE_NOT_CONNECTED");
      QueueEvent(fOnCableNotConnectedEvent);
      StopTimer();
      return true;
    }
    ReportError(nrvErrorUnknown, true, "ErrorUnknown ACQUIRE_CTR_RSP Cmd " + std::to_string(status));
    return false;
  }
  // The record is passed on whole, with its type byte and its CRC.
  if (type >= cLiveDataFirst && type <= cLiveDataLast) return ProcEcgData(record);
  ReportError(nrvErrorUnknown, true, "ErrorUnknown Type");
  return false;
}

}  // namespace vl::link
