// The online update against the fake update server (tests/peers/update_server.py: HTTPS on
// 127.0.0.1 with a CA and a publisher key made at test time): the description, the version
// comparison, the download with progress and cancel, the signature check and the setup script.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "UpdateServer.h"
#include "station/online/OnlineUpdate.h"
#include "support/TempDir.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;
using test::TUpdateServer;

// Drives the update check against a local HTTPS server and records what it reports. Most cases
// publish an installer and a description, call RunCheck, and then compare the recorded stages,
// progress pairs, server requests and files left on disk. Stage 0 carries the result of the
// version check, stage 1 comes before the download and stage 2 closes the run. Connection and
// redirect cases call GetUpdateInfo and DownloadUpdate directly. Installers are shell scripts that
// write a marker file, so its presence shows whether one was run.
struct TStage {
  int rStage;
  int rResult;
  std::string rMessage;
  std::string rVersion;
};

// One run of the whole check with recorded stages and progress calls.
struct TRecordedRun {
  std::vector<TStage> rStages;
  // Percent and end flag of each progress call, in call order. The end arrives as (0, true), so a
  // percent of 0 alone does not tell the start from the end.
  std::vector<std::pair<int, bool>> rWork;
  // Starts at -2, a value outside the results -1, 0 and 1 that the tests expect, so an unset
  // result stands out.
  int rFinal = -2;
};

// aAnswer is returned from every stage call, and false after stage 0 declines the download.
// aCancelAtPercent below 0 never cancels. Both callbacks write to the local run by reference, so
// they may be called only while Run is executing.
TRecordedRun RunCheck(const TUpdateSettings& aSettings, const std::string& aCurrent, const std::string& aSetupPath,
                      bool aAnswer = true, int aCancelAtPercent = -1) {
  TRecordedRun run;
  run.rFinal = TOnlineUpdate::Run(
      aSettings, aCurrent, aSetupPath,
      [&](int aStage, int aResult, const std::string& aMessage, const std::string& aVersion) {
        run.rStages.push_back({aStage, aResult, aMessage, aVersion});
        return aAnswer;
      },
      [&](int aPercent, bool aEnd) {
        run.rWork.emplace_back(aPercent, aEnd);
        // False asks for a cancel. With aCancelAtPercent 1, a report of 0 continues, 1 or more
        // cancels, and the end call returns true whatever its percent.
        return aCancelAtPercent < 0 || aEnd || aPercent < aCancelAtPercent;
      });
  return run;
}

// Lists the direct entries, subfolders included, in no fixed order. A folder that does not exist
// gives an empty list, so an empty result means "nothing left" and not "folder present".
std::vector<std::string> FilesIn(const fs::path& aFolder) {
  std::vector<std::string> names;
  if (!fs::exists(aFolder)) return names;
  for (const auto& e : fs::directory_iterator(aFolder)) names.push_back(e.path().filename().string());
  return names;
}

// Polls up to 200 times at 50 ms, about 10 seconds, and returns as soon as the condition holds. It
// is meant for effects of the setup script that may come after Run has returned.
bool WaitFor(const std::function<bool()>& aCondition) {
  for (int i = 0; i < 200; ++i) {
    if (aCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the final sleep, so a condition met during that sleep still counts.
  return aCondition();
}

// A test installer: a shell script that writes its argument into a marker file.
std::string Installer(const std::string& aMarker) {
  // printf '%s' adds no line break, so the marker holds exactly the first argument. The path
  // stands in single quotes and must not contain one itself.
  return "#!/bin/sh\nprintf '%s' \"$1\" > '" + aMarker + "'\n";
}

TEST(CompareVersions, PartsComparedAsNumbersShorterPaddedWithZeros) {
  struct TCase {
    const char* a;
    const char* b;
    int expected;
  };
  const TCase cases[] = {
      {"1.2.10.0", "1.2.9.5", 1},  {"1.2.9.5", "1.2.10.0", -1}, {"1.2.9", "1.2.9.5", -1}, {"1.2.9.5", "1.2.9.5", 0},
      {"1.2.9", "1.2.9.0", 0},     {"1.3", "1.2.9.5", 1},       {" 1.2.3 ", "1.2.3", 0},  {"1. 2 .4", "1.2.3", 1},
      {"1.x.4", "1.0.4", 0},       {"2", "1.99.99.99", 1},      {"", "0.0", 0},           {"N/A", "0.1", -1},
  };
  for (const TCase& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(IsPlainFileName, OnlyLettersDigitsDotDashUnderscore) {
  // "..a" is accepted because only the exact names "." and ".." are special. A leading dot alone
  // is no reason to refuse.
  for (const char* good : {"VelstrandSetup-1.2.10_0.run", "a", "..a", "setup.bin"}) EXPECT_TRUE(IsPlainFileName(good)) << good;
  // "x\n" guards against a pattern match that tolerates a trailing line break, and "ä.run" shows
  // that letters means ASCII letters only.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc/passwd", "a b", "a\\b", "x\n", "ä.run"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
}

// googletest builds a new fixture for each test, so every test starts with its own server, request
// log and data folder. Cases looped inside one test share them.
class OnlineUpdateTest : public ::testing::Test {
 protected:
  TUpdateServer fServer;
  TTempDir fData{"update_data"};
  // Only a path at this point; the folder is not created here. It is built from fData and so must
  // stay declared after it, since members are initialised in declaration order.
  std::string fSetup = fData.File("setup");
  std::string fMarker = fData.File("installed");
};

TEST_F(OnlineUpdateTest, NewerVersionIsDownloadedVerifiedAndRunThenCleanedUp) {
  // The padding is one long shell comment line. It makes the file about 300 KB without changing
  // what the script does.
  const std::string installer = Installer(fMarker) + std::string(300000, '#') + "\n";
  fServer.Publish("VelstrandSetup.run", installer);
  fServer.DescribeSetup("1.2.10.0", "VelstrandSetup.run");
  const TRecordedRun run = RunCheck(fServer.Settings(), "1.2.9.5", fSetup);

  // ASSERT rather than EXPECT, because the lines below index the stages and would read past the
  // end of a shorter list.
  ASSERT_EQ(run.rStages.size(), 3u);
  EXPECT_EQ(run.rStages[0].rStage, 0);
  EXPECT_EQ(run.rStages[0].rResult, 1);
  EXPECT_EQ(run.rStages[0].rVersion, "1.2.10.0");
  EXPECT_EQ(run.rStages[1].rStage, 1);
  EXPECT_EQ(run.rStages[2].rStage, 2);
  EXPECT_EQ(run.rStages[2].rResult, 1) << run.rStages[2].rMessage;
  EXPECT_EQ(run.rFinal, 1);
  // Progress up to 100 %, the end reported once and last.
  ASSERT_FALSE(run.rWork.empty());
  EXPECT_EQ(run.rWork.back(), std::make_pair(0, true));
  EXPECT_EQ(std::count_if(run.rWork.begin(), run.rWork.end(), [](const auto& w) { return w.second; }), 1);
  // Looks for a genuine 100 percent report. The end call carries percent 0 and is excluded by its
  // flag.
  bool full = false;
  for (const auto& [percent, end] : run.rWork) full = full || (!end && percent == 100);
  EXPECT_TRUE(full);

  // The script ran the installer with its own path and "--silent", then removed both.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(fMarker); }));
  EXPECT_EQ(test::ReadBytes(fMarker), "--silent");
  EXPECT_TRUE(WaitFor([&] { return FilesIn(fSetup).empty(); }));
  // The exact list fixes the order too: description, installer, then signature, each fetched once.
  EXPECT_EQ(fServer.Requests(), (std::vector<std::string>{"/update/vl/velstrand_info.json",
                                                          "/update/vl/VelstrandSetup.run",
                                                          "/update/vl/VelstrandSetup.run.sig"}));
}

TEST_F(OnlineUpdateTest, SignatureThatDoesNotMatchRunsNothing) {
  struct TCase {
    const char* name;
    // Changes either the served files or the settings, after publishing and before the check.
    std::function<void(TUpdateServer&, TUpdateSettings&)> damage;
  };
  const std::vector<TCase> cases = {
      {"tampered signature",
       [](TUpdateServer& s, TUpdateSettings&) {
         std::string sig = test::ReadBytes(s.Www("Setup.run.sig"));
         // Flips one bit and keeps the length, so a mere length check cannot notice it and the
         // signature itself has to be verified.
         sig[10] = static_cast<char>(sig[10] ^ 0x01);
         test::WriteBytes(s.Www("Setup.run.sig"), sig);
       }},
      {"tampered installer",
       [](TUpdateServer& s, TUpdateSettings&) {
         // The signature still belongs to the shorter file, so the check has to cover the appended
         // bytes as well.
         test::WriteBytes(s.Www("Setup.run"), test::ReadBytes(s.Www("Setup.run")) + "rm -rf ~\n");
       }},
      {"no signature", [](TUpdateServer& s, TUpdateSettings&) { fs::remove(s.Www("Setup.run.sig")); }},
      {"short signature", [](TUpdateServer& s, TUpdateSettings&) { test::WriteBytes(s.Www("Setup.run.sig"), "abc"); }},
      {"no publisher key", [](TUpdateServer&, TUpdateSettings& aSettings) { aSettings.rPublicKeyFile.clear(); }},
      {"key is not Ed25519",
       [](TUpdateServer&, TUpdateSettings& aSettings) { aSettings.rPublicKeyFile = TUpdateServer::CaFile(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Publishing again for each case undoes the damage the previous case did to the files on the
    // shared server.
    fServer.Publish("Setup.run", Installer(fMarker));
    fServer.DescribeSetup("2.0", "Setup.run");
    // A copy, so a key setting changed by one case does not reach the next.
    TUpdateSettings settings = fServer.Settings();
    c.damage(fServer, settings);
    const TRecordedRun run = RunCheck(settings, "1.0", fSetup);
    ASSERT_EQ(run.rStages.size(), 3u);
    EXPECT_EQ(run.rStages[2].rResult, 0);
    EXPECT_FALSE(run.rStages[2].rMessage.empty());
    // The end of the progress is reported on failure too, so a progress display can be closed on
    // this path as well.
    EXPECT_EQ(run.rWork.back(), std::make_pair(0, true));
    EXPECT_TRUE(FilesIn(fSetup).empty());
  }
  // A script started by mistake might need a moment to write the marker. Without the pause its
  // absence would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(fMarker));
}

TEST_F(OnlineUpdateTest, HostileInstallerNamesAreRefusedBeforeAnyDownload) {
  // A real installer is served under "x", so names such as "../x" or "/x" have something to reach
  // if they were ever cleaned up instead of refused.
  fServer.Publish("x", Installer(fMarker));
  for (const char* name : {"../x", "a/b", "..", ".", "", "x y", "/x"}) {
    SCOPED_TRACE(name);
    fServer.DescribeSetup("9.0", name);
    const TRecordedRun run = RunCheck(fServer.Settings(), "1.0", fSetup);
    // Three stages mean that the name is refused after stage 1, in the download step, and not
    // while the description is read.
    ASSERT_EQ(run.rStages.size(), 3u);
    EXPECT_EQ(run.rStages[2].rResult, 0);
    EXPECT_NE(run.rStages[2].rMessage.find("plain file name"), std::string::npos) << run.rStages[2].rMessage;
    EXPECT_EQ(run.rWork.back(), std::make_pair(0, true));
  }
  EXPECT_TRUE(FilesIn(fData.Path()).empty());  // not even the setup folder was made
  for (const std::string& r : fServer.Requests()) EXPECT_EQ(r, "/update/vl/velstrand_info.json");
}

TEST_F(OnlineUpdateTest, CancelStopsTheTransferAndLeavesNoPartialFile) {
  // 4 << 20 is 4 MiB, so one percent is about 42 KB. That leaves plenty of transfer to go when the
  // cancel comes.
  fServer.Publish("Big.run", Installer(fMarker) + std::string(4 << 20, '#'));
  fServer.DescribeSetup("2.0", "Big.run");
  const TRecordedRun run = RunCheck(fServer.Settings(), "1.0", fSetup, true, 1);
  ASSERT_EQ(run.rStages.size(), 3u);
  EXPECT_EQ(run.rStages[2].rResult, 0);
  EXPECT_NE(run.rStages[2].rMessage.find("cancelled"), std::string::npos) << run.rStages[2].rMessage;
  // Cancelled at the first percent: no progress event after that, then the end.
  ASSERT_GE(run.rWork.size(), 2u);
  // The last entry is the end call, so the one before it is the report that was answered with
  // false.
  const auto& cancelled = run.rWork[run.rWork.size() - 2];
  // The percent is given as a range because one received block may carry the count past 1.
  EXPECT_TRUE(cancelled.first >= 1 && cancelled.first < 100 && !cancelled.second) << cancelled.first;
  EXPECT_EQ(run.rWork.back(), std::make_pair(0, true));
  EXPECT_TRUE(FilesIn(fSetup).empty());
  EXPECT_EQ(fServer.Requests().back(), "/update/vl/Big.run");  // the signature was never fetched
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(fMarker));
}

TEST(OnlineUpdateServer, InstallerWithoutAnnouncedLengthReportsZeroPercent) {
  // With no announced length there is no total to compute a percent from, so every report, the end
  // included, carries 0. The update itself must still succeed.
  TUpdateServer server({"--no-length"});
  TTempDir data("update_data");
  server.Publish("Setup.run", Installer(data.File("installed")) + std::string(200000, '#'));
  server.DescribeSetup("2.0", "Setup.run");
  const TRecordedRun run = RunCheck(server.Settings(), "1.0", data.File("setup"));
  ASSERT_EQ(run.rStages.size(), 3u);
  EXPECT_EQ(run.rStages[2].rResult, 1) << run.rStages[2].rMessage;
  for (const auto& [percent, end] : run.rWork) EXPECT_EQ(percent, 0);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(data.File("installed")); }));
}

TEST_F(OnlineUpdateTest, DescriptionDecidesTheStageZeroResult) {
  using nlohmann::json;
  // Current version in this test is 1.0, so both setup entries are newer. setupB is written
  // "SETUP" to show that the type is compared without regard to case.
  const json setupA = {{"type", "setup"}, {"setupInfo", {{"versionName", "1.5"}}}, {"path", "A.run"}};
  const json setupB = {{"type", "SETUP"}, {"setupInfo", {{"versionName", "1.1"}}}, {"path", "B.run"}};
  const json other = {{"type", "manual"}, {"path", "m.pdf"}};
  struct TCase {
    const char* name;
    std::string body;
    int result;
    const char* version;
  };
  // The last setup entry decides, not the highest version: A (1.5) followed by B (1.1) announces
  // 1.1. Result 0 means nothing newer, and -1 means the description could not be used. One entry
  // without a type spoils the whole list, even beside a valid one.
  const std::vector<TCase> cases = {
      {"two setup entries: the second wins", json::array({setupA, other, setupB}).dump(), 1, "1.1"},
      {"the last newer", json::array({setupB, setupA}).dump(), 1, "1.5"},
      {"no setup entry", json::array({other}).dump(), 0, ""},
      {"empty array", "[]", 0, ""},
      {"same version", json::array({{{"type", "setup"}, {"setupInfo", {{"versionName", "1.0"}}}, {"path", "A"}}}).dump(),
       0, "1.0"},
      {"entry without type", json::array({setupA, {{"path", "x"}}}).dump(), -1, ""},
      {"not an array", json{{"type", "setup"}}.dump(), -1, ""},
      {"not JSON", "<html>", -1, ""},
      {"setup without version", json::array({{{"type", "setup"}, {"path", "A.run"}}}).dump(), -1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(fServer.Www("velstrand_info.json"), c.body);
    const TRecordedRun run = RunCheck(fServer.Settings(), "1.0", fSetup, false);
    ASSERT_EQ(run.rStages.size(), 2u);  // answered False: no download
    EXPECT_EQ(run.rStages[0].rResult, c.result);
    if (c.result >= 0) {
      EXPECT_EQ(run.rStages[0].rVersion, c.version);
    }
    // A message comes with errors only; results 0 and 1 leave it empty.
    EXPECT_EQ(run.rStages[0].rMessage.empty(), c.result >= 0) << run.rStages[0].rMessage;
    EXPECT_EQ(run.rStages[1].rStage, 2);
    EXPECT_EQ(run.rStages[1].rResult, 0);
    // Without stage 1 there is no progress at all, not even the end call.
    EXPECT_TRUE(run.rWork.empty());
  }
  for (const std::string& r : fServer.Requests()) EXPECT_EQ(r, "/update/vl/velstrand_info.json");
}

TEST_F(OnlineUpdateTest, ConnectionFailuresGiveStageZeroErrors) {
  fServer.DescribeSetup("2.0", "Setup.run");
  struct TCase {
    const char* name;
    std::function<void(TUpdateSettings&)> change;
    const char* text;
  };
  const std::vector<TCase> cases = {
      {"server certificate not trusted", [](TUpdateSettings& s) { s.rCaFile.clear(); }, "certificate"},
      {"plain http address", [](TUpdateSettings& s) { s.rBaseUrl.replace(0, 5, "http"); }, "https"},
      {"nobody listening", [](TUpdateSettings& s) { s.rBaseUrl = "https://127.0.0.1:1"; }, "127.0.0.1:1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TUpdateSettings settings = fServer.Settings();
    c.change(settings);
    // Fresh strings for each case, so an error text left by an earlier case cannot satisfy the
    // search below.
    std::string version, path, error;
    EXPECT_FALSE(GetUpdateInfo(settings, version, path, error));
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
  }
  // A missing description is an HTTP status error.
  fs::remove(fServer.Www("velstrand_info.json"));
  std::string version, path, error;
  EXPECT_FALSE(GetUpdateInfo(fServer.Settings(), version, path, error));
  EXPECT_NE(error.find("404"), std::string::npos) << error;
}

TEST(OnlineUpdateServer, RedirectsAreFollowedOnlyToHttps) {
  TTempDir data("update_data");
  // The description moved to another https server; the installer "moved" to plain http.
  TUpdateServer probe;  // only for its port number in the redirect targets below
  const std::string https = probe.Base() + "/update/vl/info2.json";
  // rfind takes the last colon, the one before the port, since the scheme has a colon of its own.
  const std::string http = "http://127.0.0.1:" + probe.Base().substr(probe.Base().rfind(':') + 1) + "/update/vl/Setup.run";
  // The redirect targets are fixed when the server starts, so probe has to be running first.
  TUpdateServer server({"--redirect", QString::fromStdString("velstrand_info.json=" + https),
                        QString::fromStdString("Setup.run=" + http)});
  probe.DescribeSetup("2.0", "Setup.run");
  // Moves the description to the name the redirect points at. probe serves it from there, and its
  // request log shows what arrived.
  fs::rename(probe.Www("velstrand_info.json"), probe.Www("info2.json"));
  std::string version, path, error;
  ASSERT_TRUE(GetUpdateInfo(server.Settings(), version, path, error)) << error;
  EXPECT_EQ(version, "2.0");
  EXPECT_EQ(probe.Requests(), std::vector<std::string>{"/update/vl/info2.json"});

  probe.Publish("Setup.run", Installer(data.File("installed")));
  // Calls the download step alone, with no progress callback. The refused redirect must return
  // false, name the file and leave nothing in the folder.
  EXPECT_FALSE(DownloadUpdate(server.Settings(), data.File("setup"), "Setup.run", error, nullptr));
  EXPECT_NE(error.find("Setup.run"), std::string::npos) << error;
  EXPECT_TRUE(FilesIn(data.File("setup")).empty());
  EXPECT_EQ(probe.Requests(), std::vector<std::string>{"/update/vl/info2.json"});
}

}  // namespace
}  // namespace vl
