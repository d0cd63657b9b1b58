// vltool link live [--seconds N] [--gain G] [--freq HZ]: streams live ECG from the recorder the
// USB binding finds for N seconds (default 5) and prints one line per data record.
// vltool link flash FILE [--ecg-module]: sends a firmware image to that recorder through its
// bootloader (or to its ECG module) and prints the outcome.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "foundation/PosixFile.h"
#include "foundation/UiQueue.h"
#include "recordings/Stream.h"
#include "recordings/link/LibUsbPortDiscovery.h"
#include "recordings/link/NrvCom.h"
#include "tools/vltool/Command.h"

namespace {

using namespace std::chrono_literals;
using vl::link::TNRVCommunicator;

// A link wired to the first recorder one scan of the USB bus finds, with its errors collected;
// the connection ends with the object.
struct TLinkSession {
  // Declared first, so it is destroyed last: Com and the port discovery are built on this queue,
  // and it outlives Com and Port on every way out, including a constructor that throws.
  vl::TManualUiQueue Queue;
  std::unique_ptr<TNRVCommunicator> Com = std::make_unique<TNRVCommunicator>(Queue);
  std::unique_ptr<vl::link::TBasePort> Port;
  std::vector<std::string> Errors;

  TLinkSession() {
    Com->SetCrc320(true);
    Com->SetOnError([this](vl::link::TBaseCommunicator*, vl::link::TNrvComError, const std::string& aMessage) {
      Errors.push_back(aMessage);
    });
    vl::link::TPortList ports;
    {
      // The block ends the discovery before its result is used. The queue is not pumped here, so
      // ports counts on the completion callback having run by the end of the block; otherwise it
      // stays empty and the session fails as if no recorder were there.
      vl::link::TLibUsbPortDiscovery discovery(Queue);
      discovery.SetOnComplete(
          [&](vl::link::TBasePortDicovery*, vl::link::TPortList aPorts) { ports = std::move(aPorts); });
      discovery.Scan(false);
    }
    if (ports.empty()) throw std::runtime_error("No recorder found");
    Port = std::move(ports.front());
    Port->SetOnData([this](vl::link::TBasePort* aPort) {
      // Drains the port on each notification: blocks of up to 32768 bytes go to Com in arrival
      // order until Read returns zero or less.
      std::uint8_t block[32768];
      for (std::int32_t n; (n = aPort->Read(block, sizeof block, false)) > 0;) Com->RxData(block, n);
    });
    try {
      Port->Open();
    } catch (const std::exception& e) {
      // The destructor does not run for an object whose constructor throws, so the callback that
      // captures this is removed by hand before the error leaves.
      Port->SetOnData(nullptr);
      throw std::runtime_error("The recorder " + Port->GetAddress() + " could not be opened: " + e.what());
    }
    // Set only once the port is open. A short write becomes an exception that leaves through the
    // Com call that was sending, so a truncated packet does not pass as sent.
    Com->SetOnTxData([this](vl::link::TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
      if (Port->Write(aData, aSize) != aSize) throw std::runtime_error("the recorder took not every byte");
    });
  }
  // The order matters: both callbacks use Com and Port through this, so they are cut before the
  // port closes. Com is then reset explicitly, because plain member destruction would run in
  // reverse order and remove Port first.
  ~TLinkSession() {
    Com->SetOnTxData(nullptr);
    Port->SetOnData(nullptr);
    Port->Close();
    Com.reset();
  }
  // Runs the queued events until aDone() or aLimit has passed.
  template <typename TDone>
  bool PumpUntil(TDone aDone, std::chrono::milliseconds aLimit) {
    // The steady clock keeps the limit right when the system time is changed during a run.
    const auto until = std::chrono::steady_clock::now() + aLimit;
    // The condition is tested before the deadline, so a goal already met returns true even with no
    // time left.
    while (!aDone()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      Queue.PumpPending();
      std::this_thread::sleep_for(2ms);
    }
    // One more pass delivers events still queued when aDone turned true; a timeout returns without
    // it.
    Queue.PumpPending();
    return true;
  }
};

int RunLive(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--seconds", "--gain", "--freq"}, {});
  if (!o.Positional().empty()) throw vltool::EUsageError("unexpected argument '" + o.Positional()[0] + "'");
  const auto seconds = o.WholeNumber("--seconds", 5, 1, 3600);
  TLinkSession s;
  // Without the option the setter is not called and the communicator keeps its own setting, so the
  // fallback 1 here, like 250 below, has no effect.
  if (o.Has("--gain")) s.Com->SetGainCode(static_cast<std::int32_t>(o.WholeNumber("--gain", 1, 0, 255)));
  if (o.Has("--freq")) s.Com->SetMeasFreq(static_cast<std::int32_t>(o.WholeNumber("--freq", 250, 1, 100000)));
  long records = 0;
  bool ended = false;
  s.Com->SetOnEcgData([&](TNRVCommunicator*, const vl::link::TBytes& aRecord) {
    const auto h = vl::link::TEcgDataHeader::Read(aRecord);
    ++records;
    std::printf("sample %u count %u heart rate %u\n", static_cast<unsigned>(h.StartSample),
                static_cast<unsigned>(h.ECG_Data_Cnt), static_cast<unsigned>(h.HeartRate));
  });
  s.Com->SetOnCableNotConnectedEvent([](TNRVCommunicator*) { std::printf("ECG cable not connected\n"); });
  s.Com->SetOnCancelTransfer([&](TNRVCommunicator*) { ended = true; });
  s.Com->StartEcgStream();
  // The wait ends on a cancelled transfer, on a stream that is over with the link idle, or at the
  // time limit. Its result is ignored because reaching the limit is the normal end.
  s.PumpUntil([&] { return ended || (!s.Com->EcgStreamActive() && s.Com->Idle()); }, std::chrono::seconds(seconds));
  if (s.Com->EcgStreamActive()) {
    s.Com->Stop();
    // Stopping needs the queue pumped too, for at most 30 s more, so a run with --seconds 5 can
    // wait 35 s. Records that arrive meanwhile are still printed and counted.
    s.PumpUntil([&] { return !s.Com->EcgStreamActive(); }, 30s);
  }
  std::printf("%ld records, next sample %u\n", records, static_cast<unsigned>(s.Com->CurrentSample()));
  // Collected errors decide the outcome only when no record came; the first one is then reported.
  if (records == 0) throw std::runtime_error(s.Errors.empty() ? "the recorder sent no ECG data" : s.Errors.front());
  return 0;
}

int RunFlash(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {}, {"--ecg-module"});
  if (o.Positional().size() != 1) throw vltool::EUsageError(vltool::UsageText("link flash"));
  std::string data, error;
  // The image is read before the session is made, so an unreadable file ends the command without
  // touching the recorder.
  const auto read = vl::ReadWholeFile(o.Positional()[0], data, error, static_cast<std::size_t>(vl::link::cMaxFirmwareSize));
  if (read == vl::TReadFileResult::rfMissing) throw std::runtime_error("no file " + o.Positional()[0]);
  if (read != vl::TReadFileResult::rfOk) throw std::runtime_error(error);
  vl::TMemoryStream image(data.data(), data.size());
  TLinkSession s;
  std::string outcome;
  // ok starts as false, so a wait that runs out without a result also ends as a failure.
  bool ok = false, done = false;
  s.Com->SetOnFirmwareResult([&](TNRVCommunicator*, bool aOk, const std::string& aMessage) {
    ok = aOk;
    outcome = aMessage;
    done = true;
  });
  // A true result means only that the transfer was queued. The outcome arrives through the
  // callback set above, while PumpUntil runs.
  const bool queued = o.Has("--ecg-module") ? s.Com->SendFirmwareEcg(image, error) : s.Com->SendFirmware(image, error);
  if (!queued) throw std::runtime_error(error);
  s.PumpUntil([&] { return done; }, std::chrono::hours(1));
  if (!ok) throw std::runtime_error(outcome);
  std::printf("%s\n", outcome.c_str());
  return 0;
}

const vltool::VlCommand cLinkLive("link live", RunLive);
const vltool::VlCommand cLinkFlash("link flash", RunFlash);

}  // namespace
