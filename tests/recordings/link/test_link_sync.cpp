// Synchronisation with the simulated recorder: every study saved under its record id before the
// recorder is emptied, the patient question, and the runs that must lose nothing (a dropped
// portion, an unplugged recorder, a cancelled question, an existing file of the same name).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TimerThread.h"
#include "foundation/UiQueue.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/link/DeviceSync.h"
#include "support/Recordings.h"
#include "support/TempDir.h"
#include "tests/peers/recorder_sim/recorder_sim.h"
#include "tests/recordings/link/SimConnector.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;
using vl::test::TRecorderSim;
using TFault = TRecorderSim::TFault;
namespace fs = std::filesystem;

struct TStudy {
  TRecorderSim::TFile File;
  std::uint64_t RecordId = 0;
};

class LinkSync : public ::testing::Test {
 protected:
  LinkSync()
      : fSim([this](const std::uint8_t* aData, std::size_t aSize) { fConnector.Deliver(aData, aSize); }),
        fConnector(fSim),
        fTarget(fDir.File("archive")),
        fSyncer(fTarget, fConnector, fQueue, fClock) {
    fSim.Crc320 = true;
    fSyncer.SetOnProcessUpdate([this](TDeviceSyncer*, TSyncProgressMode aMode, std::int32_t aValue) {
      fProgress.push_back({aMode, aValue});
      if (aMode == TSyncProgressMode::pmLoad && aValue > 0 && fCancelOnLoad) fSyncer.Cancel();
    });
    fSyncer.SetOnEnd([this](TDeviceSyncer*, std::int32_t aResult, std::int32_t aCount) {
      fEnds.push_back({aResult, aCount});
    });
    fSyncer.SetOnNeedPatientInfo([this](TDeviceSyncer* aSender) {
      ++fQuestions;
      aSender->SetPatientInfo(fAnswer);
    });
  }

  // A study as a recorder holds it (no cue index); aPatient empty: it names no patient.
  TStudy AddStudy(std::uint64_t aSeed, const std::u16string& aPatient = u"Коваль Олена") {
    TStudy s;
    s.File = RecorderStudy(fDir, "REC" + std::to_string(aSeed) + ".KVF", aSeed, aPatient, s.RecordId);
    fSim.Files.push_back(s.File);
    fStudies.push_back(s);
    return s;
  }
  std::string Saved(const TStudy& aStudy, const std::string& aSuffix = "") const {
    return fTarget + "/" + std::to_string(static_cast<std::int64_t>(aStudy.RecordId)) + aSuffix + ".kvf";
  }
  // Pumps the owner's events until the run has ended.
  void RunToEnd() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (fEnds.empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the run never ended";
      fQueue.PumpPending();
      std::this_thread::sleep_for(1ms);
    }
    fQueue.PumpPending();
  }
  // Lets aCount request time-outs pass on the link's clock, counted from aWaitsBefore waits.
  void PassTimeOuts(int aCount, std::uint64_t aWaitsBefore) {
    for (int i = 1; i <= aCount; ++i) {
      fClock.AwaitWaits(aWaitsBefore + static_cast<std::uint64_t>(i));
      EXPECT_TRUE(fClock.Advance(std::chrono::milliseconds(TNRVCommunicator::cRequestTimeOut)));
    }
  }
  std::vector<std::string> FilesInTarget() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fTarget)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> SavedNames() const {
    std::vector<std::string> names;
    for (const auto& s : fStudies) names.push_back(std::to_string(static_cast<std::int64_t>(s.RecordId)) + ".kvf");
    std::sort(names.begin(), names.end());
    return names;
  }
  int Requests(const std::string& aPrefix) const {
    int n = 0;
    for (const auto& t : fSim.Transcript()) n += t.starts_with(aPrefix);
    return n;
  }

  vl::test::TTempDir fDir;
  TManualTimerClock fClock;
  TManualUiQueue fQueue;
  TRecorderSim fSim;
  TSimConnector fConnector;
  std::string fTarget;
  std::vector<TStudy> fStudies;
  std::vector<std::pair<TSyncProgressMode, std::int32_t>> fProgress;
  std::vector<std::pair<std::int32_t, std::int32_t>> fEnds;
  TPatInfoRec fAnswer;
  int fQuestions = 0;
  bool fCancelOnLoad = false;
  TDeviceSyncer fSyncer;  // last: its thread ends before the rest goes
};

TEST_F(LinkSync, StudiesBecomeFilesNamedByRecordIdAndTheRecorderIsEmptied) {
  for (std::uint64_t seed : {11, 12, 13}) AddStudy(seed);
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds, (std::vector<std::pair<std::int32_t, std::int32_t>>{{cSyncDone, 3}}));
  EXPECT_EQ(FilesInTarget(), SavedNames());
  for (const auto& s : fStudies) {
    SCOPED_TRACE(s.File.Name);
    const auto bytes = vl::test::ReadBytes(Saved(s));
    ASSERT_GE(bytes.size(), s.File.Data.size());
    // The data blocks arrive as the recorder holds them; the header gains its finished fields.
    EXPECT_TRUE(std::equal(s.File.Data.begin() + 10240, s.File.Data.end(), bytes.begin() + 10240,
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    TKvfcRecordFile file(Saved(s), TRecordFileMode::rfmRead);
    EXPECT_TRUE(file.HasCueIndex());
    EXPECT_EQ(file.PatientInfo().Name(), u"Коваль Олена");
  }
  EXPECT_TRUE(fSim.FilesNow().empty());
  EXPECT_EQ(fQuestions, 0);
  ASSERT_GE(fProgress.size(), 3u);
  EXPECT_EQ(fProgress[0], std::make_pair(TSyncProgressMode::pmConnecting, 0));
  EXPECT_EQ(fProgress[1], std::make_pair(TSyncProgressMode::pmUpdateInvList, 0));
  EXPECT_EQ(fProgress.back(), std::make_pair(TSyncProgressMode::pmLoad, 100));
  EXPECT_EQ(fConnector.Disconnects, 1);
}

TEST_F(LinkSync, AStudyWithoutPatientTakesThePickedOneAndLaterRunsKeepIt) {
  AddStudy(21);
  const TStudy bare = AddStudy(22, u"");
  AddStudy(23);
  fAnswer.Name = u"Шевченко Тарас";
  fAnswer.Gender = 1;  // female
  fAnswer.Height = 180;
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds.back(), std::make_pair(cSyncDone, 3));
  EXPECT_EQ(fQuestions, 1);
  {
    TKvfcRecordFile file(Saved(bare), TRecordFileMode::rfmRead);
    EXPECT_EQ(file.PatientInfo().Name(), u"Шевченко Тарас");
    EXPECT_EQ(file.PatientInfo().Height(), 180);
    EXPECT_FALSE(file.PatientInfo().Gender()) << "the picked patient is female";
  }
  // The next run writes the remembered patient without asking.
  fStudies.clear();
  const TStudy later = AddStudy(24, u"");
  fEnds.clear();
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds.back(), std::make_pair(cSyncDone, 1));
  EXPECT_EQ(fQuestions, 1);
  TKvfcRecordFile file(Saved(later), TRecordFileMode::rfmRead);
  EXPECT_EQ(file.PatientInfo().Name(), u"Шевченко Тарас");
}

// An empty answer, or a cancel while the question is open, deletes the download that waits.
TEST_F(LinkSync, ACancelledPatientQuestionDeletesTheWaitingDownloadAndKeepsTheRecorder) {
  AddStudy(31);
  const TStudy bare = AddStudy(32, u"");
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    fSim.ClearTranscript();
    fEnds.clear();
    if (!answer) fSyncer.SetOnNeedPatientInfo([](TDeviceSyncer* aSender) { aSender->Cancel(); });
    fSyncer.Sync();  // fAnswer has no name
    RunToEnd();
    EXPECT_EQ(fEnds.back().first, cSyncCancelled);
    EXPECT_FALSE(fs::exists(Saved(bare)));
    EXPECT_EQ(fSim.FilesNow().size(), 2u);
    EXPECT_EQ(Requests("1A 5A"), 0);
  }
}

// Runs that cannot save every study end "not all studies saved": the recorder keeps everything,
// and no partial or temporary file stays in the folder.
TEST_F(LinkSync, ARunThatCannotSaveEveryStudyKeepsTheRecorderFiles) {
  struct TCase {
    const char* Name;
    TFault Fault;
    int Saved;    // studies saved before the fault
    int Request;  // the request of the second study the fault meets, from 1
  };
  for (const TCase c : {TCase{"dropped portion request", TFault::fNoAnswer, 2, 1},
                        TCase{"dropped request inside a portion", TFault::fNoAnswer, 2, 3},
                        TCase{"unplugged", TFault::fUnplug, 1, 1}}) {
    SCOPED_TRACE(c.Name);
    vl::test::TTempDir scratch;
    fSim.Files.clear();
    fSim.ResetFaults();
    fSim.ClearTranscript();
    fStudies.clear();
    fEnds.clear();
    fs::remove_all(fTarget);
    for (std::uint64_t seed : {41, 42, 43}) AddStudy(seed);
    // The fault meets a request of the second study (the bytes before it have arrived).
    ASSERT_GT(fStudies[1].File.Data.size(), 3u * 8192);
    const int first = static_cast<int>((fStudies[0].File.Data.size() + 8191) / 8192);
    fSim.AddFault({"C6", first + c.Request, c.Fault});
    const auto before = fSim.FilesNow();
    const std::uint64_t waits = fClock.WaitsBegun();
    fSyncer.Sync();
    PassTimeOuts(c.Fault == TFault::fUnplug ? 2 : 1, waits);
    RunToEnd();
    EXPECT_EQ(fEnds.back(), std::make_pair(cSyncNotAllSaved, c.Saved));
    EXPECT_EQ(fSim.FilesNow().size(), before.size());
    EXPECT_EQ(Requests("1A 5A"), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
      if (i == 0 || (c.Saved == 2 && i == 2)) expected.push_back(fs::path(Saved(fStudies[i])).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesInTarget(), expected);
    EXPECT_NE(fSyncer.LastMessage().find("was not received whole"), std::string::npos) << fSyncer.LastMessage();
  }
}

TEST_F(LinkSync, CancellingStopsTheCopyAndKeepsTheRecorder) {
  for (std::uint64_t seed : {51, 52}) AddStudy(seed);
  fCancelOnLoad = true;
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds.back().first, cSyncCancelled);
  EXPECT_EQ(fSim.FilesNow().size(), 2u);
  EXPECT_EQ(Requests("1A 5A"), 0);
  for (const auto& name : FilesInTarget()) EXPECT_EQ(name.find(".download"), std::string::npos) << name;
}

TEST_F(LinkSync, AnExistingFileOfTheSameNameIsNeverReplaced) {
  const TStudy s = AddStudy(61);
  fs::create_directories(fTarget);
  vl::test::WriteBytes(Saved(s), std::string("kept as it was"));
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds.back(), std::make_pair(cSyncDone, 1));
  EXPECT_EQ(vl::test::ReadBytes(Saved(s)), std::string("kept as it was"));
  EXPECT_TRUE(fs::exists(Saved(s, "_2")));
}

TEST_F(LinkSync, RunsThatEndBeforeAnyDownload) {
  struct TCase {
    const char* Name;
    bool Present;
    bool Studies;
    bool TargetIsFile;
    std::int32_t Code;
  };
  const TCase cases[] = {
      {"no recorder", false, true, false, cSyncNoRecorder},
      {"no studies", true, false, false, cSyncNoStudies},
      {"target folder unusable", true, true, true, cSyncNotAllSaved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fSim.Files.clear();
    fSim.ClearTranscript();
    fEnds.clear();
    fs::remove_all(fTarget);
    if (c.Studies) AddStudy(71);
    if (c.TargetIsFile) vl::test::WriteBytes(fTarget, std::string("x"));
    fConnector.Present = c.Present;
    fSyncer.Sync();
    if (c.Code != cSyncNoStudies) {
      // Ended before Sync returned.
      EXPECT_EQ(fEnds, (std::vector<std::pair<std::int32_t, std::int32_t>>{{c.Code, 0}}));
      EXPECT_TRUE(fSyncer.Canceled());
    }
    RunToEnd();
    EXPECT_EQ(fEnds.back(), std::make_pair(c.Code, 0));
    EXPECT_EQ(Requests("1A 5A"), 0);
    EXPECT_EQ(fSim.FilesNow().size(), c.Studies ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vl::link
