#pragma once
// A simulated recorder for the link tests and benchmarks. It takes the bytes the station sends
// (Receive), answers every request as a recorder of the VL series does, and hands its answers to
// a delivery callback (the communicator's RxData in-process, a file descriptor in the simulator
// process, sim_process.h). Its frame code is its own, written from the wire format independently
// of the station's, and checked against the same golden vectors.
//
// What it holds: identity and model, a clock with an offset from the local time, battery,
// operation mode, recording state, ECG and Holter parameters, patient, identification, and a
// flash folder of study files. Faults are injected per request kind and ordinal, and a
// transcript keeps every request it received.
//
// Requests are dispatched in Answer(), one switch on the payload type (and on the code of the
// 0x1A requests); answers of further kinds are added there as one case each.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/recorder_sim/bootloader.h"
#include "tests/peers/recorder_sim/live_ecg.h"

namespace vl::test {

class TRecorderSim {
 public:
  using TBytes = std::vector<std::uint8_t>;
  using TDeliver = std::function<void(const std::uint8_t* aData, std::size_t aSize)>;

  struct TFile {
    std::string Name;
    TBytes Data;
    int Year = 2026, Month = 12, Day = 17, Hour = 10, Minute = 0, Second = 0;
  };

  enum class TFault {
    fNoAnswer,    // the request is swallowed
    fLate,        // the answer waits until DeliverLate()
    fGarbage,     // five bytes of noise before the answer
    fBadCrc,      // the answer's CRC is wrong
    fBadHeader,   // the answer's header sum is wrong
    fWrongType,   // the answer comes with another payload type
    fWrongClass,  // the answer's class-mode byte differs
    fShortData,   // a file-data answer carries only ShortBytes data bytes
    fSplit,       // the answer arrives one byte at a time
    fMerged,      // the answer is held back and delivered together with the next one
    fUnplug,      // from this request on nothing is answered
  };

  // A fault for the Ordinal-th request (counted from 1; 0: every one) whose key matches: the
  // key is the payload type as two hex digits, followed for type 1A by a blank and the code
  // ("1A 69", "C6", "C8"). A longer key matches the requests whose transcript text begins with
  // it, counted among those ("C6 S.KVF 8192 ": the file-data requests of S.KVF at 8192).
  struct TFaultRule {
    std::string Key;
    int Ordinal = 0;
    TFault Fault = TFault::fNoAnswer;
    std::size_t ShortBytes = 0;
  };

  explicit TRecorderSim(TDeliver aDeliver);
  // Joins the thread that delivers delayed answers; answers still pending are dropped.
  ~TRecorderSim();
  TRecorderSim(const TRecorderSim&) = delete;
  TRecorderSim& operator=(const TRecorderSim&) = delete;

  // ---- what the recorder holds (set before the station talks to it) ----
  std::uint16_t Model = 40070;
  std::string ModelName = "VL-3 Holter";
  std::uint32_t Serial = 123456;
  std::int64_t ClockOffsetSeconds = 0;    // recorder clock minus local time
  std::function<double()> LocalNow;       // local time (days since 1899-12-30); the system clock by default
  std::uint16_t BatteryVoltage = 3700;
  std::uint8_t BatteryCharged = 90;
  std::uint8_t BatteryStatus = 1;
  std::uint8_t OperationMode = 1;
  std::uint8_t DeleteResult = 0x11;       // the result code of delete-all
  std::chrono::milliseconds DeleteDelay{0};  // delete-all answers (and empties the flash) this much later
  bool Crc320 = false;                    // frames carry 0 instead of the CRC
  std::vector<TFile> Files;

  // Stored by the set requests.
  TBytes EcgParams = TBytes(13, 0);
  TBytes HolterParams = TBytes(12, 0);
  TBytes RecordingState = TBytes(12, 0);
  TBytes Identification = TBytes(52, 0);
  TBytes PatientMessage;  // the whole C3 payload last set (empty: an empty patient)
  sim::TSimLiveEcg LiveEcg;        // live-ECG answers (B1)
  sim::TSimBootloader Bootloader;  // bootloader commands and firmware blocks (AC)

  void AddFault(const TFaultRule& aRule);
  // Forgets the faults and the request counts they are matched against.
  void ResetFaults();
  // Bytes from the station, in any pieces.
  void Receive(const std::uint8_t* aData, std::size_t aSize);
  // An unsolicited event frame.
  void SendEvent(std::uint8_t aType);
  // Delivers the answers held back by fLate.
  void DeliverLate();

  // Every request received, as "1A 69", "C8 3", "C6 NAME POS COUNT", "A7", ...
  std::vector<std::string> Transcript() const;
  void ClearTranscript();
  std::vector<TFile> FilesNow() const;

  // The simulator's own frame code.
  static std::uint32_t Crc32(const std::uint8_t* aData, std::size_t aSize);
  // Goes on from aCrc over more bytes; every piece but the last must be whole words.
  static std::uint32_t Crc32Update(std::uint32_t aCrc, const std::uint8_t* aData, std::size_t aSize);
  static TBytes MakeFrame(const TBytes& aPayload, std::uint8_t aClassMode, bool aCrc320);
  static constexpr std::size_t cHeadRoom = 7;  // the frame header's bytes

 private:
  // An answer's payload: Bytes from At on, followed by Tail. A large answer keeps room for the
  // frame header in front of it (At == cHeadRoom); file data is not copied at all: Tail points
  // into the flash (valid while fMutex is held) and the frame goes out in three deliveries, its
  // head, the data where it lies and the CRC.
  struct TAnswer {
    TBytes Bytes;
    std::size_t At = 0;
    const std::uint8_t* Tail = nullptr;
    std::size_t TailSize = 0;
    TAnswer() = default;
    TAnswer(TBytes aPayload) : Bytes(std::move(aPayload)) {}  // NOLINT: every small answer converts
    std::size_t Size() const { return Bytes.size() - At + TailSize; }
  };
  TAnswer Answer(const TBytes& aPayload, std::string& aKey, std::string& aText);
  void Send(TAnswer aAnswer, const std::string& aKey, const std::string& aText);
  const TFaultRule* FaultFor(const std::string& aKey, const std::string& aText);
  void Push(const TBytes& aFrame, bool aSplit);

  // An answer delivered later by fDelayThread (delete-all while the flash is erased).
  struct TDelayed {
    std::chrono::steady_clock::time_point At;
    TBytes Payload;
    std::string Key;
  };
  void DelayLoop();

  TDeliver fDeliver;
  mutable std::mutex fMutex;
  std::condition_variable fDelayCv;
  std::vector<TDelayed> fDelayed;
  bool fStopping = false;
  std::thread fDelayThread;
  TBytes fInput;
  std::vector<TFaultRule> fFaults;
  std::vector<std::pair<std::string, int>> fCounts;
  std::vector<std::string> fTranscript;
  std::vector<TBytes> fLate;
  TBytes fHeld;
  bool fUnplugged = false;
};

}  // namespace vl::test
