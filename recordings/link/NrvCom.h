#pragma once
// TNRVCommunicator: the station's side of the recorder packet protocol on top of the link base.
// It frames and sends payloads (SendPacket starts the request time-out), receives frames with
// resynchronisation (FrameReceiver.h), handles the recorder's unsolicited events, and decodes
// every answer into its record. Records are written by the worker thread and read by the owner
// in the queued events; every access goes through a lock, so a handler sees the values of the
// last completed decode.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recordings/link/NrvBaseCom.h"
#include "recordings/link/NrvProtocol.h"

namespace vl::link {

class TNRVCommunicator : public TBaseCommunicator {
 public:
  using TNotifyEvent = std::function<void(TNRVCommunicator* aSender)>;
  // The live-ECG record, copied into the queued call.
  using TOnDataEvent = std::function<void(TNRVCommunicator* aSender, const TBytes& aData)>;

  static constexpr std::int32_t cModeRecInfo = 2;
  static constexpr std::int32_t cRequestTimeOut = 10000;

  explicit TNRVCommunicator(TUiQueue& aUiQueue, TTimerClock& aClock = TTimerClock::Steady());
  ~TNRVCommunicator() override;

  // Frames are sent with 0 in the CRC field and accepted only with 0 there.
  bool Crc320() const { return fCrc320.load(); }
  void SetCrc320(bool aValue) { fCrc320 = aValue; }
  std::uint8_t ClassMode() const { return fClassMode; }

  // Queues the recorder-information chain.
  void GetRecInfo() { AddMode(cModeRecInfo); }

  // ---- records (any thread; copies taken under the record lock) ----
  TRecInfoRec RecInfo() const;
  std::u16string RecorderModel() const;
  TConfigurationRec Configuration() const;
  void SetConfiguration(const TConfigurationRec& aRec);
  TEcgParamsRec EcgParams() const;
  void SetEcgParams(const TEcgParamsRec& aRec);
  THolterParamsRec HolterParams() const;
  void SetHolterParams(const THolterParamsRec& aRec);
  TRecordingState RecordingState() const;
  std::int32_t RecorderOperationMode() const;
  TIdentificationData Identification() const;
  void SetIdentification(const TIdentificationData& aData);
  TBatteryRec Battery() const;
  std::int32_t BatteryStatus() const;
  TFileSystemInfoRec FileSystemInfo() const;
  TPatientInfoRec PatientInfo() const;
  void SetPatientInfo(const TPatientInfoRec& aPatient);
  TFiltersModule Filters() const;
  std::int32_t CableType() const;
  TLiveEcgSettings LiveEcgSettings() const;
  void SetLiveEcgSettings(const TLiveEcgSettings& aSettings);

  // ---- events (queued to the window thread) ----
  void SetOnBatteryEvent(TNotifyEvent aProc) { SetEvent(fOnBatteryEvent, std::move(aProc)); }
  void SetOnConfigurationEvent(TNotifyEvent aProc) { SetEvent(fOnConfigurationEvent, std::move(aProc)); }
  void SetOnEcgParamsEvent(TNotifyEvent aProc) { SetEvent(fOnEcgParamsEvent, std::move(aProc)); }
  void SetOnHolterParamsEvent(TNotifyEvent aProc) { SetEvent(fOnHolterParamsEvent, std::move(aProc)); }
  void SetOnPatientInfoEvent(TNotifyEvent aProc) { SetEvent(fOnPatientInfoEvent, std::move(aProc)); }
  void SetOnRecordingStateEvent(TNotifyEvent aProc) { SetEvent(fOnRecordingStateEvent, std::move(aProc)); }
  void SetOnCableNotConnectedEvent(TNotifyEvent aProc) { SetEvent(fOnCableNotConnectedEvent, std::move(aProc)); }
  void SetOnEcgData(TOnDataEvent aProc);

  // ---- protocol (worker thread) ----
  // Frames the payload, transmits it as one write and starts the request time-out.
  void SendPacket(const std::uint8_t* aData, std::size_t aSize) override;
  void SendPacket(const TBytes& aPayload) { SendPacket(aPayload.data(), aPayload.size()); }
  // One frame: True with its payload when one was read and accepted.
  bool DoExecRecvPacked(TBytes& aPayload);
  // The next payload that is not an event (events met on the way are handled).
  bool ReceivePacket(TBytes& aPayload);
  // Sends the 0x1A command and returns the answer's result code (0 when there was none).
  std::uint8_t SendCommand(std::uint16_t aCode);
  // The last frame built by SendPacket.
  TBytes LastFrame() const;

  void SetTimeOut(std::int32_t aMs) { fTimeOut = aMs; }

  // Answer decoders: each clears its record first, then stores the answer of its type and queues
  // its event; another type reports nrvErrorUnknown with abort.
  void RecvPacketRecInfo(TByteView aPayload);
  void RecvPacketOperationMode(TByteView aPayload);
  void RecvPacketEcgParams(TByteView aPayload);
  void RecvPacketHolterParams(TByteView aPayload);
  void RecvPacketRecordingState(TByteView aPayload);
  void RecvPacketPatientInfo(TByteView aPayload);
  void RecvPacketFileSystemInfo(TByteView aPayload);
  bool RecvPacketFileInfo(TByteView aPayload, TFileEntry& aEntry);
  void RecvPacketConfiguration(TByteView aPayload);
  void RecvPacketBatteryInfo(TByteView aPayload);
  std::uint8_t RecvPacketResCode(TByteView aPayload);
  // A live-ECG answer: True when the record was understood.
  bool RecvPacketEcgStream(TByteView aPayload);

 protected:
  // Hands one ECG data record (its CRC checked) to OnEcgData.
  virtual bool ProcEcgData(TByteView aRecord);
  void HandleEvent(TByteView aPayload);
  void QueueEvent(const TNotifyEvent& aSlot);

 private:
  void SetEvent(TNotifyEvent& aSlot, TNotifyEvent aProc);
  void WrongType(const char* aExpected);
  // The ECG and Holter parameters: stored, with the filter set and cable type derived from them.
  template <typename TRec>
  void RecvParams(TByteView aPayload, std::uint8_t aType, TRec& aField, const TNotifyEvent& aEvent);

  std::atomic<bool> fCrc320{false};
  std::uint8_t fClassMode = cClassMode;
  std::atomic<std::int32_t> fTimeOut{cRequestTimeOut};
  TBytes fIn_Buffer;
  TBytes fLastFrame;  // worker only, copied out under fRecMutex

  mutable std::mutex fRecMutex;
  TRecInfoRec fRecInfo;
  TConfigurationRec fConfiguration;
  TEcgParamsRec fEcgParams;
  THolterParamsRec fHolterParams;
  TRecordingState fRecordingState;
  std::int32_t fRecorderOperationMode = 0;
  TIdentificationData fIdentificationData;
  TBatteryRec fBattery;
  TFileSystemInfoRec fFileSystemInfo;
  TPatientInfoRec fPatientInfo;
  TFiltersModule fFilters;
  std::int32_t fCableType = 0;
  TLiveEcgSettings fLiveEcg;

  mutable std::mutex fEventMutex;
  TNotifyEvent fOnBatteryEvent, fOnConfigurationEvent, fOnEcgParamsEvent, fOnHolterParamsEvent, fOnPatientInfoEvent,
      fOnRecordingStateEvent, fOnCableNotConnectedEvent;
  TOnDataEvent fOnEcgData;
};

}  // namespace vl::link
