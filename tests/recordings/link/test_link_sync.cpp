// Synchronisation with the simulated recorder through the syncer's reader control: every study
// saved under its record id before the recorder is emptied, the patient question, and the runs
// that must lose nothing and hide nothing (a dropped portion, an unplugged recorder, a recorder
// that cannot be opened or will not delete, a cancelled question, files saved before).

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
#include "tests/recordings/link/RecorderStudy.h"
#include "tests/recordings/link/SimPort.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;
using vl::test::TRecorderSim;
using TFault = TRecorderSim::TFault;
using TEnds = std::vector<std::pair<std::int32_t, std::int32_t>>;
namespace fs = std::filesystem;

struct TStudy {
  TRecorderSim::TFile File;
  std::uint64_t RecordId = 0;
};

class LinkSync : public ::testing::Test {
 protected:
  LinkSync() : fTarget(fDir.File("archive")), fSyncer(fTarget, std::make_unique<TSimDiscovery>(fBus), fQueue, fClock) {
    fSyncer.SetOnProcessUpdate([this](TDeviceSyncer*, TSyncProgressMode aMode, std::int32_t aValue) {
      fProgress.push_back({aMode, aValue});
      if (fOnLoad && aMode == TSyncProgressMode::pmLoad && aValue > 0) fOnLoad(aValue);
    });
    fSyncer.SetOnEnd([this](TDeviceSyncer*, std::int32_t aResult, std::int32_t aCount) {
      fEnds.push_back({aResult, aCount});
      fPortOpenAtEnd = fBus.PortOpen();
    });
    fSyncer.SetOnNeedPatientInfo([this](TDeviceSyncer* aSender) {
      ++fQuestions;
      aSender->SetPatientInfo(fAnswer);
    });
  }

  // A study as a recorder holds it (no cue index); aPatient empty: it names no patient.
  TStudy AddStudy(std::uint64_t aSeed, const std::u16string& aPatient = u"Коваль Олена", int aSeconds = 20) {
    TStudy s;
    s.File = RecorderStudy(fDir, "REC" + std::to_string(aSeed) + ".KVF", aSeed, aPatient, s.RecordId, aSeconds);
    fBus.Sim.Files.push_back(s.File);
    fStudies.push_back(s);
    return s;
  }
  std::string Saved(std::uint64_t aRecordId, const std::string& aSuffix = "") const {
    return fTarget + "/" + std::to_string(static_cast<std::int64_t>(aRecordId)) + aSuffix + ".kvf";
  }
  std::string Saved(const TStudy& aStudy, const std::string& aSuffix = "") const {
    return Saved(aStudy.RecordId, aSuffix);
  }
  // Pumps the owner's events until the run has ended. A request the recorder swallows times out
  // on the link's clock, which runs on its own thread (the window thread may wait for the link):
  // when the recorder has heard nothing new for 50 ms, that time passes.
  void RunToEnd() {
    std::atomic<bool> done{false};
    std::thread clock([&] {
      std::size_t heard = 0;
      int quiet = 0;
      while (!done) {
        std::this_thread::sleep_for(1ms);
        const std::size_t now = fBus.Sim.Transcript().size();
        quiet = now == heard ? quiet + 1 : 0;
        heard = now;
        if (quiet >= 50) {
          fClock.Advance(std::chrono::milliseconds(TNRVCommunicator::cRequestTimeOut));
          quiet = 0;
        }
      }
    });
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (fEnds.empty() && std::chrono::steady_clock::now() < until) {
      fQueue.PumpPending();
      std::this_thread::sleep_for(1ms);
    }
    done = true;
    clock.join();
    ASSERT_FALSE(fEnds.empty()) << "the run never ended";
    fQueue.PumpPending();
  }
  // Sync and RunToEnd after the results of an earlier run were cleared.
  void SyncToEnd() {
    fEnds.clear();
    fBus.Sim.ClearTranscript();
    fSyncer.Sync();
    RunToEnd();
  }
  std::vector<std::string> FilesInTarget() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fTarget)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> SavedNames() const {
    std::vector<std::string> names;
    for (const auto& s : fStudies) names.push_back(fs::path(Saved(s)).filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  int Requests(const std::string& aPrefix) const {
    int n = 0;
    for (const auto& t : fBus.Sim.Transcript()) n += t.starts_with(aPrefix);
    return n;
  }
  static std::u16string PatientOf(const std::string& aFile) {
    return TKvfcRecordFile(aFile, TRecordFileMode::rfmRead).PatientInfo().Name();
  }

  vl::test::TTempDir fDir;
  TManualTimerClock fClock;
  TManualUiQueue fQueue;
  TSimBus fBus;
  std::string fTarget;
  std::vector<TStudy> fStudies;
  std::vector<std::pair<TSyncProgressMode, std::int32_t>> fProgress;
  TEnds fEnds;
  bool fPortOpenAtEnd = true;
  TPatInfoRec fAnswer;
  int fQuestions = 0;
  std::function<void(std::int32_t)> fOnLoad;
  TDeviceSyncer fSyncer;  // last: its threads end before the rest goes
};

TEST_F(LinkSync, StudiesBecomeFilesNamedByRecordIdAndTheRecorderIsEmptied) {
  for (std::uint64_t seed : {11, 12, 13}) AddStudy(seed);
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 3}}));
  EXPECT_EQ(fSyncer.LastMessage(), "");
  EXPECT_EQ(FilesInTarget(), SavedNames());
  std::vector<std::string> saved;
  for (const auto& s : fStudies) {
    SCOPED_TRACE(s.File.Name);
    saved.push_back(Saved(s));
    const auto bytes = vl::test::ReadBytes(Saved(s));
    ASSERT_GE(bytes.size(), s.File.Data.size());
    // The data blocks arrive as the recorder holds them; the header gains its finished fields.
    EXPECT_TRUE(std::equal(s.File.Data.begin() + 10240, s.File.Data.end(), bytes.begin() + 10240,
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
    TKvfcRecordFile file(Saved(s), TRecordFileMode::rfmRead);
    EXPECT_TRUE(file.HasCueIndex());
    EXPECT_EQ(file.PatientInfo().Name(), u"Коваль Олена");
  }
  EXPECT_EQ(fSyncer.SavedFiles(), saved);
  EXPECT_TRUE(fBus.Sim.FilesNow().empty());
  EXPECT_EQ(fQuestions, 0);
  ASSERT_GE(fProgress.size(), 3u);
  EXPECT_EQ(fProgress[0], std::make_pair(TSyncProgressMode::pmConnecting, 0));
  EXPECT_EQ(fProgress[1], std::make_pair(TSyncProgressMode::pmUpdateInvList, 0));
  EXPECT_EQ(fProgress.back(), std::make_pair(TSyncProgressMode::pmLoad, 100));
  EXPECT_FALSE(fPortOpenAtEnd);
}

// The overall percent while the second of four studies downloads: (1 x 100 + p) div 4.
TEST_F(LinkSync, ProgressCountsTheStudiesBefore) {
  AddStudy(15);
  AddStudy(16, u"Коваль Олена", 600);
  AddStudy(17);
  AddStudy(18);
  std::vector<std::int32_t> second;
  fOnLoad = [&](std::int32_t aValue) {
    if (aValue > 25 && aValue < 50) second.push_back(aValue);
  };
  fSyncer.Sync();
  RunToEnd();
  ASSERT_GE(second.size(), 3u);
  EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 4}}));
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
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 3}}));
  EXPECT_EQ(fQuestions, 1);
  {
    TKvfcRecordFile file(Saved(bare), TRecordFileMode::rfmRead);
    EXPECT_EQ(file.PatientInfo().Name(), u"Шевченко Тарас");
    EXPECT_EQ(file.PatientInfo().Height(), 180);
    EXPECT_FALSE(file.PatientInfo().Gender()) << "the picked patient is female";
    EXPECT_TRUE(file.HasCueIndex());
  }
  // The next run writes the remembered patient without asking.
  fStudies.clear();
  const TStudy later = AddStudy(24, u"");
  SyncToEnd();
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 1}}));
  EXPECT_EQ(fQuestions, 1);
  EXPECT_EQ(PatientOf(Saved(later)), u"Шевченко Тарас");
}

// While the question is open, later studies finish: one that names its own patient is saved at
// once, one without joins the question. Until the answer, no study without a patient is in the
// folder under a name the archive lists; the run ends only after the answer.
TEST_F(LinkSync, StudiesWithoutPatientWaitHiddenForTheAnswer) {
  const TStudy bare1 = AddStudy(25, u"");
  const TStudy named = AddStudy(26);
  const TStudy bare2 = AddStudy(27, u"");
  std::vector<std::string> listedWhileAsked;
  TDeviceSyncer* asked = nullptr;
  fSyncer.SetOnNeedPatientInfo([&](TDeviceSyncer* aSender) {
    ++fQuestions;
    asked = aSender;
  });
  fSyncer.Sync();
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Until the last download has ended: it waits under its temporary name.
  while (!(asked && fs::exists(fTarget + "/.2.kvf.download") && !fSyncer.ComReaderControl().Downloading())) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    fQueue.PumpPending();
    std::this_thread::sleep_for(1ms);
  }
  // Every download has ended; the run waits for the answer.
  for (int i = 0; i < 50; ++i) {
    fQueue.PumpPending();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(fEnds.empty());
  for (const auto& name : FilesInTarget())
    if (name.ends_with(".kvf")) listedWhileAsked.push_back(name);
  EXPECT_EQ(listedWhileAsked, std::vector<std::string>{fs::path(Saved(named)).filename().string()});
  TPatInfoRec patient;
  patient.Name = u"Мельник Петро";
  asked->SetPatientInfo(patient);
  RunToEnd();
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 3}}));
  EXPECT_EQ(fQuestions, 1);
  EXPECT_EQ(FilesInTarget(), SavedNames());
  EXPECT_EQ(PatientOf(Saved(bare1)), u"Мельник Петро");
  EXPECT_EQ(PatientOf(Saved(bare2)), u"Мельник Петро");
  EXPECT_EQ(PatientOf(Saved(named)), u"Коваль Олена");
}

// An empty answer, or a cancel while the question is open, deletes the download that waits.
TEST_F(LinkSync, ACancelledPatientQuestionDeletesTheWaitingDownloadAndKeepsTheRecorder) {
  const TStudy named = AddStudy(31);
  const TStudy bare = AddStudy(32, u"");
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    fs::remove_all(fTarget);
    if (!answer) fSyncer.SetOnNeedPatientInfo([](TDeviceSyncer* aSender) { aSender->Cancel(); });
    SyncToEnd();  // fAnswer has no name
    EXPECT_EQ(fEnds, (TEnds{{cSyncCancelled, 2}}));
    EXPECT_EQ(FilesInTarget(), std::vector<std::string>{fs::path(Saved(named)).filename().string()});
    EXPECT_EQ(fBus.Sim.FilesNow().size(), 2u);
    EXPECT_EQ(Requests("1A 5A"), 0);
  }
}

// Runs that cannot save every study end "not all studies saved": the recorder keeps everything,
// and no partial or temporary file stays in the folder.
TEST_F(LinkSync, ARunThatCannotSaveEveryStudyKeepsTheRecorderFiles) {
  struct TCase {
    const char* Name;
    TFault Fault;
    int Saved;            // studies saved in the end
    const char* Request;  // the second study's request the fault meets
    int Ordinal;          // among the requests of that text
  };
  // Selecting the study reads its header first (the request at 0); its copy follows.
  for (const TCase c : {TCase{"dropped portion request", TFault::fNoAnswer, 2, "C6 REC42.KVF 0 ", 2},
                        TCase{"dropped request inside a portion", TFault::fNoAnswer, 2, "C6 REC42.KVF 98304 ", 1},
                        TCase{"unplugged", TFault::fUnplug, 1, "C6 REC42.KVF 98304 ", 1}}) {
    SCOPED_TRACE(c.Name);
    fBus.Sim.Files.clear();
    fBus.Sim.ResetFaults();
    fStudies.clear();
    fs::remove_all(fTarget);
    AddStudy(41);
    AddStudy(42, u"Коваль Олена", 1800);
    AddStudy(43);
    ASSERT_GT(fStudies[1].File.Data.size(), 4 * 98304u);
    fBus.Sim.AddFault({c.Request, c.Ordinal, c.Fault});
    const auto before = fBus.Sim.FilesNow();
    SyncToEnd();
    EXPECT_EQ(fEnds, (TEnds{{cSyncNotAllSaved, c.Saved}}));
    EXPECT_EQ(fBus.Sim.FilesNow().size(), before.size());
    EXPECT_EQ(Requests("1A 5A"), 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
      if (i == 0 || (c.Saved == 2 && i == 2)) expected.push_back(fs::path(Saved(fStudies[i])).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesInTarget(), expected);
    EXPECT_NE(fSyncer.LastMessage().find("Study 2 was not saved"), std::string::npos) << fSyncer.LastMessage();
    EXPECT_GE(Requests(c.Request), c.Ordinal);
  }
}

// A recorder whose file list lacks an entry it counts is not emptied; one that does not answer
// the listing at all is not reported as holding no studies.
TEST_F(LinkSync, AnIncompleteStudyListKeepsTheRecorderFiles) {
  struct TCase {
    const char* Name;
    const char* Request;  // the listing request the recorder does not answer
    int Saved;
    const char* Message;
  };
  for (const TCase c : {TCase{"an entry missing", "C8", 2, "listed 2 of its 3 files (nrvErrorTimeout ErrorTimeout)"},
                        TCase{"no listing", "1A 55", 0, "did not list its files: nrvErrorTimeout ErrorTimeout"}}) {
    SCOPED_TRACE(c.Name);
    fBus.Sim.Files.clear();
    fBus.Sim.ResetFaults();
    fStudies.clear();
    fs::remove_all(fTarget);
    for (std::uint64_t seed : {44, 45, 46}) AddStudy(seed);
    fBus.Sim.AddFault({c.Request, c.Saved == 0 ? 1 : 2, TFault::fNoAnswer});
    SyncToEnd();
    EXPECT_EQ(fEnds, (TEnds{{cSyncNotAllSaved, c.Saved}}));
    EXPECT_EQ(fBus.Sim.FilesNow().size(), 3u);
    EXPECT_EQ(Requests("1A 5A"), 0);
    EXPECT_NE(fSyncer.LastMessage().find(c.Message), std::string::npos) << fSyncer.LastMessage();
  }
}

TEST_F(LinkSync, CancellingStopsTheCopyAndKeepsTheRecorder) {
  AddStudy(51, u"Коваль Олена", 300);
  AddStudy(52);
  fOnLoad = [&](std::int32_t) { fSyncer.Cancel(); };
  fSyncer.Sync();
  RunToEnd();
  EXPECT_EQ(fEnds, (TEnds{{cSyncCancelled, 1}}));
  EXPECT_EQ(fBus.Sim.FilesNow().size(), 2u);
  EXPECT_EQ(Requests("1A 5A"), 0);
  EXPECT_EQ(FilesInTarget(), std::vector<std::string>{});
}

// A recorder that refuses to delete its files, or never says it did: every study is saved, but
// the run does not end "done", and says why.
TEST_F(LinkSync, ARecorderThatKeepsItsFilesIsReported) {
  for (const bool refused : {true, false}) {
    SCOPED_TRACE(refused ? "refused" : "no answer");
    fBus.Sim.Files.clear();
    fBus.Sim.ResetFaults();
    fStudies.clear();
    fs::remove_all(fTarget);
    AddStudy(53);
    AddStudy(54);
    if (refused)
      fBus.Sim.DeleteResult = 0x07;
    else
      fBus.Sim.AddFault({"1A 5A", 1, TFault::fNoAnswer});
    SyncToEnd();
    fBus.Sim.DeleteResult = 0x11;
    EXPECT_EQ(fEnds, (TEnds{{cSyncNotEmptied, 2}}));
    EXPECT_EQ(FilesInTarget(), SavedNames());
    // (A recorder that does not answer may have deleted them or not.)
    if (refused) {
      EXPECT_EQ(fBus.Sim.FilesNow().size(), 2u);
    }
    EXPECT_NE(fSyncer.LastMessage().find(refused ? "RecvPacketResCode" : "ErrorTimeout"), std::string::npos)
        << fSyncer.LastMessage();
    EXPECT_TRUE(fSyncer.LastMessage().starts_with("The recorder did not delete its studies")) << fSyncer.LastMessage();
  }
}

// Files in the folder under a study's name: the same study (also annotated since, or a copy an
// earlier run left) counts as saved and gets no second file; a different recording under the same
// record id makes the study a recording of its own, named after a record id from its data, on
// every run the same; a file that is no recording of that id only moves the study to "_2".
TEST_F(LinkSync, FilesSavedBeforeAreNeverReplacedNorCopiedAgain) {
  enum TExisting { exSame, exAnnotated, exEarlierCopy, exOtherStudy, exNoRecording };
  struct TCase {
    const char* Name;
    TExisting Existing;
  };
  for (const TCase c :
       {TCase{"the same study", exSame}, TCase{"annotated since", exAnnotated},
        TCase{"a copy an earlier run left", exEarlierCopy}, TCase{"another study with the record id", exOtherStudy},
        TCase{"a file that is no recording", exNoRecording}}) {
    SCOPED_TRACE(c.Name);
    fBus.Sim.Files.clear();
    fStudies.clear();
    fs::remove_all(fTarget);
    const TStudy s = AddStudy(61);
    // What an earlier run saved of this study.
    SyncToEnd();
    ASSERT_EQ(fEnds, (TEnds{{cSyncDone, 1}}));
    const std::string first = Saved(s);
    switch (c.Existing) {
      case exSame: break;
      case exAnnotated: {
        TKvfcRecordFile file(first, TRecordFileMode::rfmUpdate);
        file.PatientInfo().SetName(u"Ткаченко Марія");
        file.SetConclusion(u"Синусовий ритм.");
        file.Close();
        break;
      }
      case exEarlierCopy:
        fs::rename(first, Saved(s, "_2"));
        vl::test::WriteBytes(first, std::string("kept"));
        break;
      case exOtherStudy: {
        std::uint64_t other = 0;
        const auto f = RecorderStudy(fDir, "OTHER.KVF", 62, u"Бондар Ганна", other);
        vl::test::WriteBytes(first, std::string(f.Data.begin(), f.Data.end()));
        TKvfcRecordFile file(first, TRecordFileMode::rfmUpdate);
        file.SetRecordId(s.RecordId);
        file.Close();
        break;
      }
      case exNoRecording: vl::test::WriteBytes(first, std::string("kept as it was")); break;
    }
    const auto before = FilesInTarget();
    const std::string firstBytes = vl::test::ReadBytes(first);
    // The recorder offers the study again, on two runs.
    for (int run = 0; run < 2; ++run) {
      fBus.Sim.Files = {s.File};
      SyncToEnd();
      EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 1}})) << run;
      EXPECT_TRUE(fBus.Sim.FilesNow().empty());
      EXPECT_EQ(vl::test::ReadBytes(first), firstBytes) << "never replaced";
    }
    const auto after = FilesInTarget();
    if (c.Existing == exOtherStudy || c.Existing == exNoRecording) {
      ASSERT_EQ(after.size(), before.size() + 1);
      std::vector<std::string> added;
      std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
      ASSERT_EQ(added.size(), 1u);
      const std::string file = fTarget + "/" + added[0];
      const std::uint64_t id = TKvfcRecordFile(file, TRecordFileMode::rfmRead).RecordId();
      if (c.Existing == exNoRecording) {
        EXPECT_EQ(file, Saved(s, "_2"));
        EXPECT_EQ(id, s.RecordId);
      } else {
        EXPECT_NE(id, s.RecordId);
        EXPECT_EQ(file, Saved(id));
      }
      EXPECT_EQ(fSyncer.SavedFiles(), std::vector<std::string>{file});
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(fSyncer.SavedFiles(), std::vector<std::string>{c.Existing == exEarlierCopy ? Saved(s, "_2") : first});
    }
  }
}

// A study saved before without its patient (a run cut off by an older program) still gets the
// patient the user picks, in place.
TEST_F(LinkSync, ASavedCopyWithoutPatientStillGetsItsPatient) {
  const TStudy bare = AddStudy(63, u"");
  fAnswer.Name = u"Лисенко Олег";
  SyncToEnd();
  ASSERT_EQ(fEnds, (TEnds{{cSyncDone, 1}}));
  {
    TKvfcRecordFile file(Saved(bare), TRecordFileMode::rfmUpdate);
    file.PatientInfo().SetName(u"");
    file.Close();
  }
  fBus.Sim.Files = {bare.File};
  fAnswer.Name = u"Лисенко Олег";
  fSyncer.SetPatientInfo({});  // the remembered patient is cleared: the run asks
  SyncToEnd();
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 1}}));
  EXPECT_EQ(fQuestions, 2);
  EXPECT_EQ(FilesInTarget(), SavedNames());
  EXPECT_EQ(PatientOf(Saved(bare)), u"Лисенко Олег");
}

TEST_F(LinkSync, RunsThatEndBeforeAnyDownload) {
  struct TCase {
    const char* Name;
    int Recorders;
    const char* OpenError;
    bool Studies;
    bool TargetIsFile;
    std::int32_t Code;
    const char* Message;  // what LastMessage holds
  };
  const TCase cases[] = {
      {"no recorder", 0, "", true, false, cSyncNoRecorder, ""},
      {"a recorder that cannot be opened", 1, "usb_claim_interface error -16 (Device or resource busy)", true, false,
       cSyncNoRecorder, "could not be opened: usb_claim_interface error -16 (Device or resource busy)"},
      {"no studies", 1, "", false, false, cSyncNoStudies, ""},
      {"target folder unusable", 1, "", true, true, cSyncNotAllSaved, "cannot be used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fBus.Sim.Files.clear();
    fs::remove_all(fTarget);
    if (c.Studies) AddStudy(71);
    if (c.TargetIsFile) vl::test::WriteBytes(fTarget, std::string("x"));
    fBus.Recorders = c.Recorders;
    fBus.OpenError = c.OpenError;
    fEnds.clear();
    fBus.Sim.ClearTranscript();
    fSyncer.Sync();
    if (c.Code != cSyncNoStudies) {
      // Ended before Sync returned.
      EXPECT_EQ(fEnds, (TEnds{{c.Code, 0}}));
      EXPECT_TRUE(fSyncer.Canceled());
      EXPECT_FALSE(fSyncer.Running());
    }
    RunToEnd();
    EXPECT_EQ(fEnds, (TEnds{{c.Code, 0}}));
    if (std::string(c.Message).empty())
      EXPECT_EQ(fSyncer.LastMessage(), "");
    else
      EXPECT_NE(fSyncer.LastMessage().find(c.Message), std::string::npos) << fSyncer.LastMessage();
    EXPECT_EQ(Requests("1A 5A"), 0);
    EXPECT_EQ(fBus.Sim.FilesNow().size(), c.Studies ? 1u : 0u);
    EXPECT_FALSE(fBus.PortOpen());
  }
}

// Downloads a run cut off left behind (the recorder still holds those studies) go at the next
// run; nothing else in the folder is touched.
TEST_F(LinkSync, ADownloadLeftByARunCutOffGoesAtTheNextRun) {
  const TStudy s = AddStudy(72);
  fs::create_directories(fTarget);
  vl::test::WriteBytes(fTarget + "/.0.kvf.download", std::string(20000, 'x'));
  vl::test::WriteBytes(fTarget + "/.5.kvf.download", std::string(20000, 'x'));
  vl::test::WriteBytes(fTarget + "/.notes.kvf.download", std::string("kept"));
  SyncToEnd();
  EXPECT_EQ(fEnds, (TEnds{{cSyncDone, 1}}));
  EXPECT_EQ(FilesInTarget(), (std::vector<std::string>{".notes.kvf.download", fs::path(Saved(s)).filename().string()}));
}

}  // namespace
}  // namespace vl::link
