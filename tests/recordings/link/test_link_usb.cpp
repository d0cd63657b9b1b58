// USB discovery and the recorder port through the real libusb binding, loaded from the fake
// libusb (VL_LIBUSB_PATH), whose recorders are simulator processes: listing in bus order with
// product names, a study read through the port, open failures that leave nothing open, an
// unplug while reading, and rescans when devices come and go.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/link/LibUsb.h"
#include "recordings/link/LibUsbPortDiscovery.h"
#include "recordings/link/NrvCom.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/sim_process.h"
#include "tests/recordings/link/LinkSettle.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;

// Open handles in the fake library (a name of its own, beside the libusb ones).
int OpenHandles() {
  void* lib = ::dlopen(LibUsbPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return -1;
  auto* count = reinterpret_cast<int (*)()>(::dlsym(lib, "fakeusb_open_handles"));
  const int n = count ? count() : -1;
  ::dlclose(lib);
  return n;
}

class LinkUsb : public ::testing::Test {
 protected:
  // Writes the fake library's device list; every test has a file of its own, so its devices
  // (and their simulators) are new.
  void Devices(const std::vector<std::string>& aLines) {
    std::ofstream out(fConfig, std::ios::trunc);
    out << "sim\t" << VL_RECORDER_SIM << "\n";
    for (const auto& line : aLines) out << line << "\n";
  }
  void SetUp() override {
    ::setenv("VL_FAKEUSB_CONFIG", fConfig.c_str(), 1);
    ASSERT_TRUE(LibUsbLoaded()) << LibUsbStatus();
  }

  // The ports of the next report, pumping the queue until one arrives (bounded).
  TPortList NextReport(TLibUsbPortDiscovery& aDiscovery, std::vector<TPortList>& aReports) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (aReports.empty() && std::chrono::steady_clock::now() < until) {
      fQueue.PumpPending();
      std::this_thread::sleep_for(2ms);
    }
    (void)aDiscovery;
    if (aReports.empty()) return {};
    TPortList ports = std::move(aReports.front());
    aReports.erase(aReports.begin());
    return ports;
  }

  vl::test::TTempDir fDir;
  std::string fConfig = fDir.File("fakeusb.conf");
  TManualUiQueue fQueue;
};

std::vector<std::pair<std::string, std::string>> NamesAndAddresses(const TPortList& aPorts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : aPorts) out.push_back({p->GetName(), p->GetAddress()});
  return out;
}

TEST_F(LinkUsb, TheBindingIsTheFakeLibrary) {
  EXPECT_EQ(LibUsbStatus(), "loaded from " + LibUsbPath());
  EXPECT_NE(LibUsbPath().find("libfakeusb.so"), std::string::npos);
}

TEST_F(LinkUsb, DiscoveryListsRecordersInBusOrderByProductName) {
  Devices({"device\t001\t002\t1915\t520F\tVL-3 Holter",
           "device\t001\t003\t046D\tC52B\tA mouse",
           "device\t002\t004\t1915\t520F\t"});
  TLibUsbPortDiscovery discovery(fQueue, TLibUsbPortDiscovery::TWatch::wPeriodic, 1h);
  std::vector<TPortList> reports;
  discovery.SetOnComplete([&](TBasePortDicovery*, TPortList aPorts) { reports.push_back(std::move(aPorts)); });
  discovery.Discovery(false);
  ASSERT_EQ(reports.size(), 1u);  // reported at once, on the calling thread
  EXPECT_EQ(NamesAndAddresses(reports[0]),
            (std::vector<std::pair<std::string, std::string>>{{"VL-3 Holter", "001/002"}, {"Dev1", "002/004"}}));
  EXPECT_EQ(OpenHandles(), 0);  // the product texts were read and their handles closed

  // No recorder at all: still one report, an empty list.
  Devices({"device\t001\t003\t046D\tC52B\tA mouse"});
  discovery.Discovery(false);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].empty());
}

TEST_F(LinkUsb, PortCompleteTakesTheAddressLookedFor) {
  Devices({"device\t001\t002\t1915\t520F\tFirst", "device\t001\t007\t1915\t520F\tSecond"});
  TLibUsbPortDiscovery discovery(fQueue, TLibUsbPortDiscovery::TWatch::wPeriodic, 1h);
  std::unique_ptr<TBasePort> found;
  discovery.SetOnPortComplete([&](TBasePortDicovery*, std::unique_ptr<TBasePort> aPort) { found = std::move(aPort); });
  discovery.Discovery("001/007", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetName(), "Second");
  auto clone = found->Clone();
  EXPECT_EQ(clone->GetAddress(), "001/007");
  EXPECT_EQ(clone->GetName(), "Second");
  EXPECT_FALSE(clone->GetActive());
}

TEST_F(LinkUsb, AStudyReadThroughThePortIsIdentical) {
  Devices({"device\t003\t009\t1915\t520F\tVL-3 Holter\t--crc0 --pattern STUDY.KVF=50000"});
  TLibUsbPort port;
  port.SetAddress("003/009");
  TManualTimerClock clock, pollClock;
  TManualUiQueue queue;
  TNRVCommunicator com(queue, clock, pollClock);
  com.SetCrc320(true);
  com.SetOnTxData([&](TBaseCommunicator*, const std::uint8_t* aData, std::int32_t aSize) {
    ASSERT_EQ(port.Write(aData, aSize), aSize);
  });
  std::vector<std::uint8_t> data;
  com.SetOnFileDataEvent([&](TNRVCommunicator*, const std::uint8_t* aData, std::int64_t, std::int32_t aCount) {
    data.insert(data.end(), aData, aData + aCount);
  });
  std::atomic<int> errors{0};
  com.SetOnFileDataErrorEvent([&](TNRVCommunicator*) { ++errors; });
  // The station's OnData: empty the ring into the link after every block.
  port.SetOnData([&](TBasePort* aPort) {
    std::uint8_t block[2048];
    for (std::int32_t n; (n = aPort->Read(block, sizeof block, false)) > 0;) com.RxData(block, n);
  });
  port.Open();
  EXPECT_TRUE(port.GetActive());
  EXPECT_EQ(OpenHandles(), 1);
  com.GetFilePortion(u"STUDY.KVF", 0, 50000);
  SettleLink(com, queue);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(data, vl::test::PatternBytes(50000, "STUDY.KVF"));
  int disconnects = 0;
  port.SetOnDisconnect([&](TBasePort*) { ++disconnects; });
  port.Close();
  EXPECT_FALSE(port.GetActive());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(OpenHandles(), 0);
  EXPECT_EQ(port.Write("x", 1), 0);  // closed: the library is not asked
}

TEST_F(LinkUsb, ReadErrorsBackOffAndReachTheDebugOutput) {
  Devices({"device\t001\t002\t1915\t520F\tA", "fail\t001/002\tread-errors\t4"});
  vl::test::TDebugCapture debug;
  TLibUsbPort port;
  port.SetAddress("001/002");
  std::atomic<bool> data{false};
  port.SetOnData([&](TBasePort*) { data = true; });
  const auto opened = std::chrono::steady_clock::now();
  port.Open();
  const auto frame = vl::test::TRecorderSim::MakeFrame({0x1A, 0x6C, 0x00}, 42, false);
  ASSERT_EQ(port.Write(frame.data(), static_cast<std::int32_t>(frame.size())), static_cast<int>(frame.size()));
  const auto until = opened + 10s;
  while (!data && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(data);
  // Four failed reads, each followed by a pause twice the one before: 10 + 20 + 40 + 80 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 150ms);
  const auto lines = debug.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "usb: DoRead usb_bulk_read error -5 fakeusb: Input/output error"), 4);
  EXPECT_FALSE(port.Lost());
  port.Close();
}

TEST_F(LinkUsb, OpenFailuresLeaveNothingOpen) {
  Devices({"device\t001\t002\t1915\t520F\tA", "device\t001\t003\t1915\t520F\tB", "fail\t001/002\tclaim",
           "fail\t001/003\topen"});
  const struct {
    const char* Address;
    const char* Error;
  } cases[] = {
      {"001/002", "usb_claim_interface error -16 (Device or resource busy)"},
      {"001/003", "usb_open error: fakeusb: Permission denied"},
      {"009/009", "Open error Dev = nil"},
      {"001/2", "Open error Dev = nil"},  // addresses match exactly
  };
  for (const auto& c : cases) {
    TLibUsbPort port;
    port.SetAddress(c.Address);
    try {
      port.Open();
      ADD_FAILURE() << c.Address << " opened";
    } catch (const EUsbError& e) {
      EXPECT_STREQ(e.what(), c.Error) << c.Address;
    }
    EXPECT_FALSE(port.GetActive()) << c.Address;
    EXPECT_EQ(OpenHandles(), 0) << c.Address;
  }
}

TEST_F(LinkUsb, AnUnplugWhileReadingRaisesOneDisconnect) {
  Devices({"device\t001\t002\t1915\t520F\tA\t--crc0 --pattern S.KVF=30000", "fail\t001/002\tunplug-after\t9000"});
  TLibUsbPort port;
  port.SetAddress("001/002");
  std::atomic<int> disconnects{0};
  port.SetOnDisconnect([&](TBasePort*) { ++disconnects; });
  port.Open();
  // Ask for 16 KB; the device goes away after 9,000 bytes of the answers.
  std::vector<std::uint8_t> ask(1 + 32 + 8, 0);
  ask[0] = 0xC6;
  std::copy_n("S.KVF", 5, ask.begin() + 1);
  ask[33 + 5] = 0x40;  // count 16384
  const auto frame = vl::test::TRecorderSim::MakeFrame(ask, 42, true);
  ASSERT_EQ(port.Write(frame.data(), static_cast<std::int32_t>(frame.size())), static_cast<int>(frame.size()));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (disconnects == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(port.Lost());
  EXPECT_LT(port.Write(frame.data(), static_cast<std::int32_t>(frame.size())), 0);
  port.Close();
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(OpenHandles(), 0);
}

TEST_F(LinkUsb, DevicesComingAndGoingRescan) {
  Devices({});
  TLibUsbPortDiscovery discovery(fQueue, TLibUsbPortDiscovery::TWatch::wPeriodic, 20ms);
  std::vector<TPortList> reports;
  discovery.SetOnComplete([&](TBasePortDicovery*, TPortList aPorts) { reports.push_back(std::move(aPorts)); });
  discovery.Discovery(false);
  discovery.Discovery(false);  // again without cancelling: still one watch
  ASSERT_EQ(reports.size(), 2u);
  reports.clear();
  EXPECT_FALSE(discovery.WatchesUdev());

  Devices({"device\t001\t005\t1915\t520F\tA"});
  TPortList ports = NextReport(discovery, reports);
  EXPECT_EQ(NamesAndAddresses(ports), (std::vector<std::pair<std::string, std::string>>{{"A", "001/005"}}));
  std::this_thread::sleep_for(100ms);
  fQueue.PumpPending();
  EXPECT_TRUE(reports.empty());  // one change, one rescan

  // A recorder leaving the bus with none left reports nothing.
  Devices({});
  std::this_thread::sleep_for(100ms);
  fQueue.PumpPending();
  EXPECT_TRUE(reports.empty());

  discovery.CancelDiscovery();
  Devices({"device\t001\t006\t1915\t520F\tB"});
  std::this_thread::sleep_for(100ms);
  fQueue.PumpPending();
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace vl::link
