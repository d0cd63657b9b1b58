#pragma once
// TNRVCommunicator: the station's side of the recorder packet protocol on top of the link base.
// It frames and sends payloads (SendPacket starts the request time-out), receives frames with
// resynchronisation (FrameReceiver.h), handles the recorder's unsolicited events, and decodes
// every answer into its record. Records are written by the worker thread and read by the owner
// in the queued events; every access goes through a lock, so a handler sees the values of the
// last completed decode.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "recordings/Stream.h"
#include "recordings/link/NrvBaseCom.h"
#include "recordings/link/NrvLiveEcg.h"
#include "recordings/link/NrvProtocol.h"

namespace vl::link {

class TNRVCommunicator : public TBaseCommunicator {
 public:
  using TNotifyEvent = std::function<void(TNRVCommunicator* aSender)>;
  // The live-ECG record, copied into the queued call.
  using TOnDataEvent = std::function<void(TNRVCommunicator* aSender, const TBytes& aData)>;
  // File data, called on the worker thread: the bytes received for the file position aPos.
  using TOnFileDataEvent =
      std::function<void(TNRVCommunicator* aSender, const std::uint8_t* aData, std::int64_t aPos, std::int32_t aCount)>;
  using TResultEvent = std::function<void(TNRVCommunicator* aSender, bool aOk)>;

  // Mode numbers of the operations.
  static constexpr std::int32_t cModeRecInfo = 2;
  static constexpr std::int32_t cModeGetConfiguration = 3;
  static constexpr std::int32_t cModeSetConfiguration = 4;
  static constexpr std::int32_t cModeBattery = 5;
  static constexpr std::int32_t cModeEcgStreamStart = 6;
  static constexpr std::int32_t cModeEcgData = 7;
  static constexpr std::int32_t cModeFirmware = 8;
  static constexpr std::int32_t cModeStartFw = 10;
  static constexpr std::int32_t cModeStartFw1 = 11;
  static constexpr std::int32_t cModeFirmwareEcg = 12;
  static constexpr std::int32_t cModeSetIdentification = 15;
  static constexpr std::int32_t cModeFileList = 16;
  static constexpr std::int32_t cModeGetFile = 17;
  static constexpr std::int32_t cModeFilePortion = 18;
  static constexpr std::int32_t cModeHolterFileList = 19;
  static constexpr std::int32_t cModeDeleteAllFiles = 20;
  static constexpr std::int32_t cModeGetHolterParams = 21;
  static constexpr std::int32_t cModeSetHolterParams = 22;
  static constexpr std::int32_t cModeGetPatientInfo = 23;
  static constexpr std::int32_t cModeSetPatientInfo = 24;
  static constexpr std::int32_t cModeStartHolter = 25;
  static constexpr std::int32_t cModeStopHolter = 26;
  static constexpr std::int32_t cModePowerOff = 27;
  static constexpr std::int32_t cModeSetOperationMode = 28;
  static constexpr std::int32_t cModeGetEcgParams = 29;
  static constexpr std::int32_t cModeSetEcgParams = 30;

  static constexpr std::int32_t cRequestTimeOut = 10000;
  static constexpr std::uint32_t cBatteryPollInterval = 15000;
  static constexpr std::int64_t cPortionRequestSize = 8192;
  static constexpr std::int64_t cWholeFileRequestSize = 2048;
  static constexpr std::int64_t cClockTolerance = 3;  // seconds a recorder clock may be off

  // aClock times the request time-out; aPollClock the battery poll (a timer thread of its own).
  explicit TNRVCommunicator(TUiQueue& aUiQueue, TTimerClock& aClock = TTimerClock::Steady(),
                            TTimerClock& aPollClock = TTimerClock::Steady());
  ~TNRVCommunicator() override;

  // Frames are sent with 0 in the CRC field and accepted only with 0 there.
  bool Crc320() const { return fCrc320.load(); }
  void SetCrc320(bool aValue) { fCrc320 = aValue; }
  std::uint8_t ClassMode() const { return fClassMode; }

  // ---- requests (any thread; each queues its mode and returns at once) ----
  // The recorder-information chain: information, clock check and operation mode, recording
  // state and Holter parameters, ECG parameters, OnRecInfoEvent, patient, then the battery poll.
  void GetRecInfo() { AddMode(cModeRecInfo); }
  void GetConfiguration() { AddMode(cModeGetConfiguration); }
  // The set requests send the record written beforehand with Set...Rec.
  void SetConfiguration() { AddMode(cModeSetConfiguration); }
  void GetBattery() { AddMode(cModeBattery); }
  void SetIdentificationData(const TIdentificationData& aData);
  void GetFileList() { AddMode(cModeFileList); }
  // Downloads a whole file into aDestFileName in requests of 2,048 bytes.
  void GetFile(const TFileInfo& aFileInfo, const std::string& aDestFileName);
  // Reads aCount bytes at aPos in requests of at most 8,192 bytes; each request's bytes reach
  // OnFileDataEvent, and the portion ends in OnFileDataErrorEvent when any request fails.
  void GetFilePortion(const std::u16string& aFileName, std::int64_t aPos, std::int64_t aCount);
  void GetHolterFileList() { AddMode(cModeHolterFileList); }
  // Its outcome reaches OnDeleteAllFilesEvent.
  void DeleteAllFiles() { AddMode(cModeDeleteAllFiles); }
  void GetHolterParams();  // only for Holter models
  void SetHolterParams();
  void GetPatientInfo() { AddMode(cModeGetPatientInfo); }
  void SetPatientInfo() { AddMode(cModeSetPatientInfo); }
  void StartHolterInv() { AddMode(cModeStartHolter); }
  void StopHolterInv() { AddMode(cModeStopHolter); }
  void PowerOffDevice() { AddMode(cModePowerOff); }
  void GetEcgParams();  // only for the ECG-parameter models
  void SetEcgParams();
  // Stores the value for the models that keep it, and in every case queues the request.
  void SetRecorderOperationMode(std::int32_t aValue);

  // ---- live ECG and firmware (NrvLiveEcg.cpp, NrvBootloader.cpp) ----
  using TFirmwareEvent = std::function<void(TNRVCommunicator* aSender, bool aOk, const std::string& aMessage)>;
  using TPauseProc = std::function<void(std::chrono::milliseconds aPause)>;
  static constexpr std::int32_t cEcgDataRequestsPerRun = 5;  // answered requests before the queue is served
  static constexpr std::int32_t cEcgDataFailureLimit = 2;    // more failed requests in a row end the stream
  static constexpr std::int32_t cFirmwareAttempts = 5;       // more sends of one block without success fail
  static constexpr std::chrono::milliseconds cPauseRefusedBlock{1500};
  static constexpr std::chrono::milliseconds cPauseEmptyAnswer{500};

  // Starts the live stream: setup, start, then the data loop. A stream counts as running from
  // this call until its loop has ended, so a second start meanwhile stops the running one.
  void StartEcgStream();
  // Asks the stream (with a stop request to the recorder) or a firmware transfer to end.
  void Stop() { fStop = true; }
  // True from StartEcgStream until the stream has ended.
  bool EcgStreamActive() const { return fStreamActive.load(); }
  // The sample the next data request asks for; never reset, so a new stream continues after
  // the last sample received.
  std::uint32_t CurrentSample() const { return fCurrentSample.load(); }
  // Live-ECG settings. Filters, gain and electrodes are sent again before the next data request
  // and stay pending until a setup was answered with success; frequency and sampling mode are
  // sent with the next setup only.
  void SetMeasFreq(std::int32_t aValue);
  void SetSamplingMode(std::int32_t aValue);
  void SetFilters(TFiltersModule aValue);
  void SetGainCode(std::int32_t aValue);
  void SetElectrodesEnable(bool aValue);
  bool EcgSettingsPending() const;

  // Sends a firmware image through the recorder's bootloader (mode 8) or to its ECG module
  // (mode 12). The image is copied and checked first; a refused image queues nothing and
  // aError says why. The outcome reaches OnFirmwareResult, never success after a failure.
  bool SendFirmware(TStream& aFwStream, std::string& aError);
  bool SendFirmwareEcg(TStream& aFwEcgStream, std::string& aError);
  // Starts the recorder's firmware: command 0x77 for firmware number 1, else 0x76.
  void StartBootloader(std::int32_t aFwNum);
  // The pauses after a refused block or an empty answer (tests make them short).
  void SetPause(TPauseProc aPause);

  void SetOnStartTransfer(TNotifyEvent aProc) { SetEvent(fOnStartTransfer, std::move(aProc)); }
  void SetOnCancelTransfer(TNotifyEvent aProc) { SetEvent(fOnCancelTransfer, std::move(aProc)); }
  void SetOnStartBootloader(TNotifyEvent aProc) { SetEvent(fOnStartBootloader, std::move(aProc)); }
  void SetOnFirmwareResult(TFirmwareEvent aProc);

  // Disables the battery poll.
  void StopRecvBatteryStatus();
  bool BatteryPollEnabled() const;

  // Model predicates by the model code of the last recorder information (all False before).
  bool SupportSaveParams() const;
  bool SupportHolter() const;
  bool SupportCompressEcg() const;
  bool IsEcgParamsModel() const { return SupportSaveParams(); }

  // The files on the recorder, rebuilt by every list operation.
  std::vector<TFileInfo> DevFileList() const;
  // The local time the clock check compares the recorder's clock with (tests inject it).
  void SetLocalClock(std::function<TDateTime()> aNow);

  // ---- records (any thread; copies taken under the record lock) ----
  TRecInfoRec RecInfo() const;
  std::u16string RecorderModel() const;
  TConfigurationRec Configuration() const;
  void SetConfigurationRec(const TConfigurationRec& aRec);
  TEcgParamsRec EcgParams() const;
  void SetEcgParamsRec(const TEcgParamsRec& aRec);
  THolterParamsRec HolterParams() const;
  void SetHolterParamsRec(const THolterParamsRec& aRec);
  TRecordingState RecordingState() const;
  std::int32_t RecorderOperationMode() const;
  TIdentificationData Identification() const;
  void SetIdentificationRec(const TIdentificationData& aData);
  TBatteryRec Battery() const;
  std::int32_t BatteryStatus() const;
  TFileSystemInfoRec FileSystemInfo() const;
  TPatientInfoRec PatientInfo() const;
  void SetPatientInfoRec(const TPatientInfoRec& aPatient);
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
  void SetOnRecInfoEvent(TNotifyEvent aProc) { SetEvent(fOnRecInfoEvent, std::move(aProc)); }
  void SetOnFileListEvent(TNotifyEvent aProc) { SetEvent(fOnFileListEvent, std::move(aProc)); }
  void SetOnDeleteAllFilesEvent(TResultEvent aProc);
  // Called on the worker thread, under the lock these two setters take: once a setter has
  // returned, the handler it replaced has finished and is not called again.
  void SetOnFileDataEvent(TOnFileDataEvent aProc);
  void SetOnFileDataErrorEvent(TNotifyEvent aProc);

  // ---- protocol (worker thread) ----
  // Frames the payload, transmits it as one write and starts the request time-out.
  void SendPacket(const std::uint8_t* aData, std::size_t aSize) override;
  void SendPacket(const TBytes& aPayload) { SendPacket(aPayload.data(), aPayload.size()); }
  // The file-data request payload for a range of aName; the buffer is reused from request to
  // request (valid until the next call).
  const TBytes& FileDataRequest(std::u16string_view aName, std::int64_t aPos, std::int64_t aCount);
  // One frame: True with its payload when one was read and accepted.
  bool DoExecRecvPacked(TBytes& aPayload);
  // The next payload that is not an event (events met on the way are handled).
  bool ReceivePacket(TBytes& aPayload);
  // The same without a copy: aPayload views the link's frame buffer until the next receive.
  bool DoExecRecvPackedInPlace(TByteView& aPayload);
  bool ReceivePacketInPlace(TByteView& aPayload);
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
  bool RecvPacketFileSystemInfo(TByteView aPayload);
  bool RecvPacketFileInfo(TByteView aPayload, TFileEntry& aEntry);
  bool RecvPacketConfiguration(TByteView aPayload);
  void RecvPacketBatteryInfo(TByteView aPayload);
  std::uint8_t RecvPacketResCode(TByteView aPayload);
  // A live-ECG answer: True when the record was understood.
  bool RecvPacketEcgStream(TByteView aPayload);

 protected:
  // The dispatcher: runs the operation of the mode number (others run nothing).
  void SetMode(std::int32_t aMode) override;

  // ---- operations (worker thread) ----
  void DoRecInfoChain();
  void DoGetRecInfo();
  void DoGetOperationMode();
  void DoGetEcgParams();
  void DoGetHolterParams();
  void DoGetRecordingState();
  void DoGetPatientInfo();
  bool DoGetFileSystemInfo();
  bool DoGetConfiguration();
  void DoGetBatteryInfo();
  void DoClockCheck();
  bool DoSetConfiguration();
  bool DoSetEcgParams();
  bool DoSetHolterParams();
  bool DoDeleteHolterInv();
  bool DoStartHolterInv();
  bool DoStopRecording();
  bool DoPowerOffDevice();
  bool DoSetOperationMode(std::int32_t aMode);
  bool DoSetIdentificationData();
  bool DoSetPatientInfo();
  void DoGetFileList();
  void DoGetHolterFileList();
  // Receives the answer to the file-entry request just sent and adds its entry to the file list
  // (nothing when no entry came).
  void ReceiveFileEntry();
  // The bytes received for one request (at most aCount); 0 when it failed. aData views them in
  // the link's frame buffer until the next receive.
  std::int64_t DoGetFileData(std::int64_t aPos, const std::u16string& aName, std::int64_t aCount, TByteView& aData);
  void DoGetFilePortion(const std::u16string& aName, std::int64_t aPos, std::int64_t aCount);
  void DoGetFile(const TFileInfo& aInfo, const std::string& aDestFileName);
  bool DoDeleteAllFiles();

  // Sends a 0x1A request and hands a non-empty answer to aDecode; False when none came.
  bool GetRequest(std::uint16_t aCode, const char* aText, const std::function<bool(TByteView)>& aDecode);
  // A get request whose answer goes to a decoder that stores it.
  void GetInto(std::uint16_t aCode, const char* aText, void (TNRVCommunicator::*aDecode)(TByteView));
  // Sends a set payload; True when the recorder answered with cResCodeOk.
  bool SetRequest(const TBytes& aPayload, const char* aText);

  // Hands one ECG data record (its CRC checked) to OnEcgData and moves the next sample on.
  virtual bool ProcEcgData(TByteView aRecord);

  // ---- live ECG and firmware (worker thread) ----
  bool SetupEcg();
  bool StartEcgRecv();
  bool StopEcgRecv();
  void DoStartEcgStream();
  void DoEcgDataLoop();
  void DoSendFirmware(const TBytes& aImage);
  void DoSendFirmwareEcg(const TBytes& aImage);
  void DoStartFirmware(std::uint16_t aCommand);
  // Sends the image in blocks of at most 1,024 bytes; False when it ended without the last
  // block accepted (aFailedAt: the position of the block that failed).
  bool SendFwStream(const TBytes& aImage, bool aEcgModule, std::int64_t& aFailedAt, bool& aStopped);
  void Pause(std::chrono::milliseconds aPause);
  bool QueueFirmware(TStream& aStream, std::int32_t aMode, const char* aText, std::string& aError);
  void FirmwareResult(bool aOk, const std::string& aMessage);
  // Ends a running pause at once and every later one (destruction).
  void CancelPauses();
  void EndEcgStream();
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
  TBytes fFrame;      // worker only: the frame being sent
  // Worker only: the last file-data request, kept for the next one of the same file.
  TBytes fFileRequest;
  std::u16string fFileRequestName;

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

  std::unique_ptr<TTimerThread> fBatteryTimer;
  std::function<TDateTime()> fLocalNow;
  std::vector<TFileInfo> fDevFileList;

  mutable std::mutex fEventMutex;
  TNotifyEvent fOnRecInfoEvent, fOnFileListEvent;
  // The file-data handlers, called on the worker thread while it holds fFileDataMutex; recursive,
  // so a handler may rebind them.
  std::recursive_mutex fFileDataMutex;
  TNotifyEvent fOnFileDataErrorEvent;
  TResultEvent fOnDeleteAllFilesEvent;
  TOnFileDataEvent fOnFileDataEvent;
  TNotifyEvent fOnBatteryEvent, fOnConfigurationEvent, fOnEcgParamsEvent, fOnHolterParamsEvent, fOnPatientInfoEvent,
      fOnRecordingStateEvent, fOnCableNotConnectedEvent;
  TOnDataEvent fOnEcgData;

  // Live ECG and firmware.
  std::atomic<bool> fStop{false};
  std::atomic<bool> fStreamActive{false};
  std::atomic<bool> fStarted{false};
  std::atomic<std::uint32_t> fCurrentSample{0};
  std::uint64_t fLiveEcgChanged = 0;  // under fRecMutex: changes that must reach the recorder
  std::uint64_t fLiveEcgSent = 0;     // under fRecMutex: the change count of the last setup answered ok
  TNotifyEvent fOnStartTransfer, fOnCancelTransfer, fOnStartBootloader;
  TFirmwareEvent fOnFirmwareResult;
  TPauseProc fPauseProc;  // under fEventMutex
  std::mutex fPauseMutex;
  std::condition_variable fPauseCv;
  bool fPauseCancelled = false;
};

}  // namespace vl::link
