// The live-ECG stream of TNRVCommunicator: its settings, the setup, start and stop requests, the
// stream start (mode 6) and the data loop (mode 7), and the handling of the data records.
// Everything here runs on the worker thread except the settings and StartEcgStream.

#include <algorithm>

#include "foundation/ByteOrder.h"
#include "recordings/link/NrvCom.h"

namespace vl::link {

// Polls the recorder for live samples and hands the records on. StartEcgStream claims
// fStreamActive and queues the start mode; the worker then sends the settings and the start
// command and queues the data mode, which queues itself again after each run of answered requests.
// fCurrentSample carries the position from one record to the next request. fStreamActive stays set
// until the stream fails to start, is stopped, gets no answers or throws. Settings and their
// change counters are shared with the setters' threads under fRecMutex.
TEcgDataHeader TEcgDataHeader::Read(TByteView aRecord) {
  std::uint8_t b[cDataOffset] = {};
  std::copy_n(aRecord.begin(), std::min(aRecord.size(), cDataOffset), b);
  TEcgDataHeader h;
  h.T = b[0];
  // The fields are packed, so this 32-bit value starts at the odd offset 1 and is read from its
  // bytes: E8 03 00 00 gives 1000.
  h.StartSample = GetLE<std::uint32_t>(b + 1);
  h.Leads = GetLE<std::uint16_t>(b + 5);
  h.HeartRate = GetLE<std::uint16_t>(b + 7);
  h.HR_Events_Offset = b[9];
  h.HR_Events_Cnt = b[10];
  h.PM_Events_Offset = b[11];
  h.PM_Events_Cnt = b[12];
  h.ECG_Data_Offset = b[13];
  h.ECG_Data_Cnt = GetLE<std::uint16_t>(b + 14);
  h.Base_Offset = b[16];
  h.Base_Cnt = b[17];
  return h;
}

// ---- settings ----

void TNRVCommunicator::SetLiveEcgSettings(const TLiveEcgSettings& aSettings) {
  std::lock_guard lock(fRecMutex);
  // MeasFreq and SamplingMode are stored but not counted as a change, so altering only those does
  // not make a running stream send its setup again.
  if (!(aSettings.Filters == fLiveEcg.Filters) || aSettings.GainCode != fLiveEcg.GainCode ||
      aSettings.ElectrodesEnable != fLiveEcg.ElectrodesEnable)
    ++fLiveEcgChanged;
  fLiveEcg = aSettings;
}

void TNRVCommunicator::SetMeasFreq(std::int32_t aValue) {
  std::lock_guard lock(fRecMutex);
  fLiveEcg.MeasFreq = aValue;
}

void TNRVCommunicator::SetSamplingMode(std::int32_t aValue) {
  std::lock_guard lock(fRecMutex);
  fLiveEcg.SamplingMode = aValue;
}

// Counts as a change even when the value is the same; several calls before the next setup request
// share that one request.
void TNRVCommunicator::SetFilters(TFiltersModule aValue) {
  std::lock_guard lock(fRecMutex);
  fLiveEcg.Filters = aValue;
  ++fLiveEcgChanged;
}

void TNRVCommunicator::SetGainCode(std::int32_t aValue) {
  std::lock_guard lock(fRecMutex);
  fLiveEcg.GainCode = aValue;
  ++fLiveEcgChanged;
}

void TNRVCommunicator::SetElectrodesEnable(bool aValue) {
  std::lock_guard lock(fRecMutex);
  fLiveEcg.ElectrodesEnable = aValue;
  ++fLiveEcgChanged;
}

bool TNRVCommunicator::EcgSettingsPending() const {
  std::lock_guard lock(fRecMutex);
  return fLiveEcgChanged != fLiveEcgSent;
}

// ---- requests ----

void TNRVCommunicator::StartEcgStream() {
  // Both flags are reset so that an old stop request does not end the new stream and its first
  // samples queue fOnStartTransfer again.
  fStop = false;
  fStarted = false;
  bool idle = false;
  // Only one caller can turn the flag from false to true, so a second call never queues a second
  // stream; it goes to Stop instead.
  if (!fStreamActive.compare_exchange_strong(idle, true)) {
    LogMessage(1, "StartEcgStream already");
    Stop();
    return;
  }
  LogMessage(1, "StartEcgStream");
  AddMode(cModeEcgStreamStart);
}

bool TNRVCommunicator::SetupEcg() {
  TLiveEcgSettings settings;
  std::uint64_t changes = 0;
  {
    std::lock_guard lock(fRecMutex);
    // Copied under one lock, so the counter belongs to exactly these settings. If changes is 5 and
    // a setter makes it 6 during the exchange, fLiveEcgSent becomes 5 and EcgSettingsPending stays
    // true.
    settings = fLiveEcg;
    changes = fLiveEcgChanged;
  }
  fTimeOut = cRequestTimeOut;
  const TBytes payload = LiveEcgPayload(SetupEcgRecord(settings, fCrc320.load()), cLiveAnswerShort);
  LogMessage(1, "SendPacket SetupEcg");
  SendPacket(payload);
  TBytes answer;
  const bool ok = ReceivePacket(answer) && !answer.empty() && RecvPacketEcgStream(answer);
  // Only settings the recorder confirmed count as sent; a change made meanwhile stays pending.
  if (ok) {
    std::lock_guard lock(fRecMutex);
    fLiveEcgSent = std::max(fLiveEcgSent, changes);
  }
  return ok;
}

namespace {
bool StartStop(TNRVCommunicator& aCom, bool aStart, bool aCrc320, const char* aText) {
  aCom.SetTimeOut(TNRVCommunicator::cRequestTimeOut);
  const TBytes payload = LiveEcgPayload(StartStopEcgRecord(aStart, aCrc320), cLiveAnswerShort);
  aCom.LogMessage(1, aText);
  aCom.SendPacket(payload);
  TBytes answer;
  return aCom.ReceivePacket(answer) && !answer.empty() && aCom.RecvPacketEcgStream(answer);
}
}  // namespace

bool TNRVCommunicator::StartEcgRecv() { return StartStop(*this, true, fCrc320.load(), "SendPacket StartEcgRecv"); }
bool TNRVCommunicator::StopEcgRecv() { return StartStop(*this, false, fCrc320.load(), "SendPacket StopEcgRecv"); }

// ---- stream ----

void TNRVCommunicator::EndEcgStream() {
  // Cleared before the event is queued, so a handler that starts a new stream is not taken for a
  // second call on a running one.
  fStreamActive = false;
  QueueEvent(fOnCancelTransfer);
}

void TNRVCommunicator::DoStartEcgStream() {
  bool started = false;
  try {
    ClearRxBuffer();
    // The start command goes out only after the recorder has accepted the setup.
    started = SetupEcg() && StartEcgRecv();
  } catch (...) {
    fStreamActive = false;
    throw;
  }
  // A stream the recorder did not take never runs; its errors have been reported.
  if (started) AddMode(cModeEcgData);
  else fStreamActive = false;
}

void TNRVCommunicator::DoEcgDataLoop() {
  try {
    int failures = 0;
    int answered = 0;
    while (answered < cEcgDataRequestsPerRun) {
      // Changed settings go out between two data requests. A setup that fails stays pending and is
      // tried again on the next pass; it does not count as a failure here.
      if (EcgSettingsPending()) SetupEcg();
      fTimeOut = cRequestTimeOut;
      const TBytes payload = LiveEcgPayload(EcgDataRqRecord(fCurrentSample.load(), fCrc320.load()), cLiveAnswerData);
      SendPacket(payload);
      LogMessage(1, "SendPacket EcgDataRq");
      TBytes answer;
      // Any received packet, even an empty one, resets the count, so only failures in a row end
      // the stream.
      if (ReceivePacket(answer)) {
        if (!answer.empty()) RecvPacketEcgStream(answer);
        failures = 0;
        ++answered;
      } else {
        ++failures;
      }
      if (failures > cEcgDataFailureLimit) {
        LogMessage(1, "ecgDataRq attempt > 2 break");
        EndEcgStream();
        return;
      }
      // The exchange uses the stop request up. It is looked at once per pass, so a stop waits for
      // the request in progress to end.
      if (fStop.exchange(false)) {
        LogMessage(1, "fStop");
        if (!StopEcgRecv()) LogMessage(1, "StopEcgRecv error");
        EndEcgStream();
        return;
      }
    }
  } catch (...) {
    EndEcgStream();
    throw;
  }
  // Other queued modes (the battery poll) run before the stream goes on.
  AddMode(cModeEcgData);
}

bool TNRVCommunicator::ProcEcgData(TByteView aRecord) {
  TBytes record(cEcgDataCmdRspSize, 0);
  std::copy_n(aRecord.begin(), std::min(aRecord.size(), cEcgDataCmdRspSize), record.begin());
  const TEcgDataHeader header = TEcgDataHeader::Read(record);
  if (header.T < cLiveDataFirst || header.T > cLiveDataLast) {
    ReportError(nrvErrorUnknown, true, "ErrorUnknown");
    return false;
  }
  if (header.ECG_Data_Cnt != 0) {
    LogMessage(1, "lEcgDataRsp.StartSample = " + std::to_string(header.StartSample));
    if (!fStarted.exchange(true)) QueueEvent(fOnStartTransfer);
    // The next request starts right after this record: StartSample 1000 with 250 samples gives
    // 1250. A record without samples leaves the position alone, so the same one is asked for
    // again.
    fCurrentSample = header.StartSample + header.ECG_Data_Cnt;
    QueueProc([this, record = std::move(record)] {
      // The handler is looked up when the queued call runs, and called after the lock is released,
      // so it may itself use a setter that takes fEventMutex.
      TOnDataEvent proc;
      {
        std::lock_guard lock(fEventMutex);
        proc = fOnEcgData;
      }
      if (proc) proc(this, record);
    });
  } else {
    ReportError(nrvErrorUnknown, false, "lEcgDataRsp.Cnt = 0");
  }
  StopTimer();
  return true;
}

}  // namespace vl::link
