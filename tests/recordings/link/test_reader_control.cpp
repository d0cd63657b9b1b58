// The reader control against the simulated recorder and folders of generated recordings: the
// device list, the study lists and their order, downloads from a folder and from the recorder
// (byte for byte, with the patient rewritten, converted to HDS, with an EDF+ copy and its .info
// text), and the downloads that must lose nothing: a failed chunk, a cancel, an existing name.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"
#include "foundation/UiQueue.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterRectangle.h"
#include "recordings/formats/EDFplus.h"
#include "recordings/formats/HdsFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/link/KvfComReaderControl.h"
#include "support/DebugCapture.h"
#include "support/Recordings.h"
#include "support/TempDir.h"
#include "tests/recordings/link/SimPort.h"

namespace vl::link {
namespace {

using namespace std::chrono_literals;
using vl::test::ReadBytes;
using vl::test::TRecorderSim;
namespace fs = std::filesystem;
using TReport = std::pair<TProgressEventMode, std::int32_t>;

// Points the registry store at a folder of the test while it lives.
class TRegistryDir {
 public:
  // Copies the old value into fOld before calling setenv, since getenv hands out a pointer into
  // the environment that setenv may invalidate. Whatever reads the registry store has to run while
  // this object lives.
  explicit TRegistryDir(const vl::test::TTempDir& aDir) {
    if (const char* old = std::getenv("VELSTRAND_REGISTRY_DIR")) fOld = old;
    ::setenv("VELSTRAND_REGISTRY_DIR", aDir.File("registry").c_str(), 1);
  }
  // Puts the previous value back. A variable that was unset and one that was set to an empty
  // string both leave fOld empty, so both end up unset.
  ~TRegistryDir() {
    if (fOld.empty()) ::unsetenv("VELSTRAND_REGISTRY_DIR");
    else ::setenv("VELSTRAND_REGISTRY_DIR", fOld.c_str(), 1);
  }

 private:
  std::string fOld;
};

// A recording written by the generator; aCueIndex False: as a recorder holds it.
std::string Generate(const vl::test::TTempDir& aDir, const std::string& aName, std::uint64_t aSeed, int aSeconds,
                     bool aCueIndex = false) {
  vltool::TGenOptions o;
  o.Layout = "bip3-adpcm";
  o.Seconds = aSeconds;
  o.Seed = aSeed;
  o.CueIndex = aCueIndex;
  o.KeepSamples = false;
  const std::string path = aDir.File(aName);
  // aName may hold a subfolder, as in "archive/1.kvf" or "gen/A.KVF", which has to exist before
  // the generator writes into it.
  fs::create_directories(fs::path(path).parent_path());
  vltool::GenerateRecording(o, path);
  return path;
}

// Lists the bare entry names of a folder, sorted because directory iteration has no defined order.
// The error_code overload turns a missing folder into an empty list, so a test can expect "no
// files" even where the output folder was never created. Dot files are included, so a leftover
// ".3.kvf.download" shows up and sorts before "3.kvf".
std::vector<std::string> FilesIn(const std::string& aFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(aFolder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReaderStudyOrder, NamesSortByTheNumberInTheirBaseName) {
  struct TCase {
    const char* A;
    const char* B;
    int Sign;
  };
  // Each row gives two names and the expected sign. 2 sorts before 10 because the base names
  // compare as numbers; as text "10" would come first. "B" sorts after "a" because case is
  // ignored: by character code B (66) would precede a (97). A number sorts before a name that is
  // not one, as "3" before "x".
  for (const TCase c : {TCase{"2.kvf", "10.kvf", -1}, TCase{"10.kvf", "2.kvf", 1}, TCase{"7.kvf", "7.KVF", 0},
                        TCase{"a.kvf", "b.kvf", -1}, TCase{"B.kvf", "a.kvf", 1}, TCase{"-1.kvf", "0.kvf", -1},
                        // Record ids beyond 32 bits compare as text.
                        TCase{"10000000000.kvf", "9000000000.kvf", -1}, TCase{"3.kvf", "x.kvf", -1}}) {
    SCOPED_TRACE(std::string(c.A) + " " + c.B);
    const int r = TInvStringList::Compare(c.A, c.B);
    // Reduces the result to -1, 0 or 1, because only the sign of Compare is checked here, not its
    // size.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign);
  }
  TInvStringList list;
  for (const char* name : {"10.kvf", "b.kvf", "2.kvf", "A.kvf", "1.kvf"}) list.Add(name);
  list.Sort();
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()),
            (std::vector<std::string>{"1.kvf", "2.kvf", "10.kvf", "A.kvf", "b.kvf"}));
}

TEST(ReaderArchiveList, SavesAsNumberedSubkeysAndLoadsBack) {
  vl::test::TTempDir dir;
  TRegistryDir registry(dir);
  ThvArchiveDefList list;
  list.AddItem("One", "/data/one/");
  list.AddItem("Two", "/data/two/");
  list.AddItem("Three", "/data/три/");
  list.SaveToRegistry();
  std::vector<std::u16string> keys;
  ASSERT_TRUE(ReadKeySection(HKEY_CURRENT_USER, cReaderArchDefsKey, keys));
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"AD00001", u"AD00002", u"AD00003"}));

  // Deleting moves a selection behind the entry down; saving leaves no gap.
  list.SetSelectedIndex(2);
  list.Delete(0);
  EXPECT_EQ(list.SelectedIndex(), 1);
  list.SaveToRegistry();
  ThvArchiveDefList loaded;
  loaded.LoadFromRegistry();
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded.Items(1).Title(), "Three");
  EXPECT_EQ(loaded.Items(1).Path(), "/data/три/");
  // Two entries were loaded, so index 2 is the first one out of range, and it throws instead of
  // giving an empty entry.
  EXPECT_THROW(loaded.Items(2), EReaderListError);
  ASSERT_TRUE(ReadKeySection(HKEY_CURRENT_USER, cReaderArchDefsKey, keys));
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"AD00001", u"AD00002"}));
  // The station's own archive list is a different key.
  EXPECT_FALSE(KeyExist(HKEY_CURRENT_USER, u"SOFTWARE\\Brantel\\Velstrand\\ArchDefs"));
}

class ReaderControl : public ::testing::Test {
 protected:
  // Builds the control on the simulated bus, the manual queue and the test's own archive list,
  // then hooks its three events to counters and to the report log. The members used here are
  // initialised in declaration order, so fDir, fQueue, fBus and fArchives have to stay declared
  // above their users.
  ReaderControl()
      : fRegistry(fDir),
        fOut(fDir.File("out") + "/"),
        fControl(std::make_unique<TKvfComReaderControl>(fQueue, std::make_unique<TSimDiscovery>(fBus), fArchives)) {
    fControl->SetOnDeviceListUpdated([this](TBaseReaderControl*) { ++fDeviceUpdates; });
    fControl->SetOnInvListUpdated([this](TBaseReaderControl*) { ++fInvUpdates; });
    fControl->SetOnProgress([this](TBaseReaderControl* aSender, TProgressEventMode aMode, std::int32_t aValue,
                                   bool& aCanceled) {
      fReports.emplace_back(aMode, aValue);
      // The counter goes up with every progress report, and the one whose number equals
      // fCancelAtProgress asks for the cancel. The counter starts at 0 and is raised before the
      // comparison, so the default of -1 matches no report.
      if (aMode == TProgressEventMode::pmProgress && ++fProgressSeen == fCancelAtProgress) aCanceled = true;
      if (fOnReport) fOnReport(aMode);
      // A pmEnd alone does not end the wait: an EDF export sends a pmEnd of its own in the middle
      // of a download. Only the one that arrives with Downloading() already false counts.
      if (aMode == TProgressEventMode::pmEnd && !static_cast<TKvfComReaderControl*>(aSender)->Downloading())
        fEnded = true;
    });
    fControl->SetOriginalFilePath(fOut);
  }
  ~ReaderControl() override { fControl.reset(); }

  // Runs queued work on the test's thread until aDone holds, for at most 30 seconds. On a timeout
  // ASSERT_LT leaves only this function; the caller goes on with its next statement, so the checks
  // after it may fail as well.
  void PumpUntil(const std::function<bool()>& aDone, const char* aWhat) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!aDone()) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << aWhat;
      fQueue.PumpPending();
      std::this_thread::sleep_for(1ms);
    }
    // One more round delivers what was queued just behind the event that made aDone true, so that
    // the caller's checks see it too.
    fQueue.PumpPending();
  }
  // Finds the recorder and lists its studies.
  void ListRecorder() {
    fControl->UpdateDeviceList();
    ASSERT_GE(fControl->DeviceCount(), 1);
    fControl->SetSelectedDevice(0);
    ASSERT_FALSE(fControl->FileMode());
    // The count is taken after the device is selected and before the list is asked for, so an
    // update from an earlier step cannot pass for the answer to this request.
    const int before = fInvUpdates;
    fControl->UpdateMonitorInvList();
    PumpUntil([&] { return fInvUpdates > before; }, "the study list never came");
  }
  // Lists the archive folder aFolder (the only device: no recorder on the bus).
  void ListFolder(const std::string& aFolder) {
    // With no recorder on the bus the folder becomes device 0. Unlike ListRecorder this does not
    // wait: the folder's studies are listed by the time the selection returns.
    fBus.Recorders = 0;
    fArchives.Clear();
    fArchives.AddItem("", aFolder);
    fControl->UpdateDeviceList();
    ASSERT_EQ(fControl->DeviceCount(), 1);
    fControl->SetSelectedDevice(0);
    ASSERT_TRUE(fControl->FileMode());
  }
  // Downloads the selected study under the base name aName and waits for its end.
  std::string Download(const std::string& aName, bool aConvert = false) {
    // Both are cleared before ProcessFile, because a download can end before that call returns.
    // Clearing them afterwards would wipe out that end, and PumpUntil would run into its limit.
    fReports.clear();
    fEnded = false;
    const std::string target = fControl->ProcessFile(aName, aConvert);
    PumpUntil([&] { return fEnded; }, "the download never ended");
    return target;
  }
  // Generates a study without a cue index, puts it on the simulated recorder and returns a copy
  // whose Data a test can compare with the download. It has to be called before ListRecorder for
  // the study to be in the list.
  TRecorderSim::TFile AddRecorderStudy(const std::string& aName, std::uint64_t aSeed, int aSeconds) {
    TRecorderSim::TFile f;
    f.Name = aName;
    const auto bytes = ReadBytes(Generate(fDir, "gen/" + aName, aSeed, aSeconds));
    f.Data.assign(bytes.begin(), bytes.end());
    fBus.Sim.Files.push_back(f);
    return f;
  }
  int Count(TProgressEventMode aMode) const {
    return static_cast<int>(std::count_if(fReports.begin(), fReports.end(), [&](const TReport& r) { return r.first == aMode; }));
  }
  // Counts the requests in the simulator's transcript that start with aPrefix. Earlier requests,
  // such as those made while listing, may be in it too, so a test that wants one download's share
  // takes the difference of two calls.
  int RequestsOf(const std::string& aPrefix) const {
    int n = 0;
    for (const auto& t : fBus.Sim.Transcript()) n += t.starts_with(aPrefix);
    return n;
  }

  vl::test::TDebugCapture fDebug;  // the link's and the download's diagnostics
  // fRegistry and fOut are both made from paths in this folder, so it must stay declared before
  // them; it is then also destroyed after them.
  vl::test::TTempDir fDir;
  TRegistryDir fRegistry;
  std::string fOut;
  TManualUiQueue fQueue;
  TSimBus fBus;
  ThvArchiveDefList fArchives;
  std::vector<TReport> fReports;
  std::function<void(TProgressEventMode)> fOnReport;
  int fProgressSeen = 0;
  int fCancelAtProgress = -1;
  bool fEnded = false;
  int fDeviceUpdates = 0;
  int fInvUpdates = 0;
  std::unique_ptr<TKvfComReaderControl> fControl;  // last: its threads end before the rest goes
};

TEST_F(ReaderControl, TheDeviceListHoldsTheRecordersThenTheArchiveFolders) {
  fBus.Recorders = 2;
  fArchives.AddItem("A", "/data/a");
  fArchives.AddItem("B", "/data/b/");
  fControl->UpdateDeviceList();
  EXPECT_EQ(fDeviceUpdates, 1);
  ASSERT_EQ(fControl->DeviceCount(), 4);
  // The last field is the index in the archive list, and -1 marks a recorder. An archive folder
  // therefore has two numbers: device 2 is archive 0 here.
  EXPECT_EQ(fControl->DeviceList(0), TDeviceInfo("sim/0", "VL-3 Holter", -1));
  EXPECT_EQ(fControl->DeviceList(1), TDeviceInfo("sim/1", "VL-3 Holter", -1));
  // The folder was added as "/data/a"; the list shows it with a closing slash, so a file name can
  // be appended directly.
  EXPECT_EQ(fControl->DeviceList(2), TDeviceInfo("/data/a/", "/data/a/", 0));
  EXPECT_EQ(fControl->DeviceList(3), TDeviceInfo("/data/b/", "/data/b/", 1));
  EXPECT_THROW(fControl->DeviceList(4), EReaderListError);
  // Archive operations act on archive entries only.
  EXPECT_THROW(fControl->ArchDel(0), EReaderListError);
  // ArchDel takes the position in the device list, not in the archive list: 2 removes archive 0,
  // and the second folder moves up to position 2.
  fControl->ArchDel(2);
  ASSERT_EQ(fControl->DeviceCount(), 3);
  EXPECT_EQ(fControl->DeviceList(2).path, "/data/b/");

  // No recorder and no archives: an empty list, still announced.
  fBus.Recorders = 0;
  fControl->SetUseArchives(false);
  fControl->UpdateDeviceList();
  EXPECT_EQ(fControl->DeviceCount(), 0);
  // The first update made one announcement. The steps since then add two, and the refused
  // ArchDel(0) adds none.
  EXPECT_EQ(fDeviceUpdates, 3);
}

TEST_F(ReaderControl, AFolderListsItsStudiesInNumberOrderAndKeepsUnreadableOnes) {
  const std::string folder = fDir.File("archive") + "/";
  // Generated out of order and with both one- and two-digit names, so neither the order of
  // creation nor a plain text sort ("1", "10", "2") would give the expected list.
  for (const auto& [name, seed] : std::vector<std::pair<std::string, int>>{{"10.kvf", 10}, {"2.kvf", 2}, {"1.kvf", 1}})
    Generate(fDir, "archive/" + name, seed, 20, true);
  // A file with the right extension but no valid content must stay in the list with HasError set,
  // in its number's place at index 2. The .txt file is left out by its extension.
  vl::test::WriteBytes(folder + "3.kvf", std::string(5000, 'x'));
  vl::test::WriteBytes(folder + "notes.txt", "not a study");
  ListFolder(folder);
  EXPECT_EQ(fInvUpdates, 1);
  ASSERT_EQ(fControl->InvCount(), 4);
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) names.push_back(fs::path(Utf16ToUtf8(fControl->InvList(i).FileName)).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"1.kvf", "2.kvf", "3.kvf", "10.kvf"}));
  EXPECT_TRUE(fControl->InvList(2).HasError);
  const TInvInfo first = fControl->InvList(0);
  EXPECT_FALSE(first.HasError);
  EXPECT_EQ(first.RecordId, TKvfcRecordFile(folder + "1.kvf", TRecordFileMode::rfmRead).RecordId());
  EXPECT_EQ(first.EcgLength, 20);
  EXPECT_EQ(first.PatientName, u"Петренко Іван Сергійович");

  // A study outside the list keeps the selection.
  fControl->SetSelectedInvInd(1);
  for (const int bad : {-1, 4}) EXPECT_THROW(fControl->SetSelectedInvInd(bad), EReaderListError);
  EXPECT_EQ(fControl->SelectedInvInd(), 1);
  EXPECT_EQ(fControl->SelectedInv().FileName, fControl->InvList(1).FileName);
  // The signal counts samples where the list entry counts seconds: 20 seconds at 250 samples each
  // give 5000.
  EXPECT_EQ(fControl->EcgSignal().EcgLength(), 20 * 250);
}

TEST_F(ReaderControl, FilterSwitchesIncludeAndExcludeTheirFilters) {
  Generate(fDir, "archive/1.kvf", 6, 20, true);
  ListFolder(fDir.File("archive"));
  fControl->SetSelectedInvInd(0);
  // A reference and not a copy, so that ids() sees the filters of the moment after each switch.
  const TFilters& filters = fControl->EcgSignal().Filters();
  auto ids = [&] {
    std::vector<std::intptr_t> list;
    for (int i = 0; i < filters.FactoryCount(); ++i) list.push_back(filters.Factory(i).FilterId());
    std::sort(list.begin(), list.end());
    return list;
  };
  fControl->SetFilter50Enable(true);
  fControl->SetFilter75Enable(true);
  fControl->SetFilterAdsEnable(true);
  std::vector<std::intptr_t> all = {reinterpret_cast<std::intptr_t>(&TFilter50f250::Class),
                                    reinterpret_cast<std::intptr_t>(&TFilter250::Class),
                                    TKvfComReaderControl::cAdsFilterId};
  // Two of the ids are addresses of class objects, whose order can differ from build to build or
  // run to run. Both lists are sorted, so only the set of included filters is compared.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(ids(), all);
  // The drift filter subtracts the mean of two seconds of samples.
  for (int i = 0; i < filters.FactoryCount(); ++i)
    if (filters.Factory(i).FilterId() == TKvfComReaderControl::cAdsFilterId) {
      const auto made = const_cast<TFilterFactory&>(filters.Factory(i)).CreateFilter();
      const auto* drift = dynamic_cast<const TFilterRectangleInt*>(made.get());
      ASSERT_NE(drift, nullptr);
      EXPECT_EQ(drift->Width(), 2 * 250);
      EXPECT_TRUE(drift->Subtract());
    }
  fControl->SetFilter75Enable(false);
  fControl->SetFilterAdsEnable(false);
  EXPECT_EQ(ids(), std::vector<std::intptr_t>{reinterpret_cast<std::intptr_t>(&TFilter50f250::Class)});
  fControl->SetFilter50Enable(false);
  EXPECT_EQ(filters.FactoryCount(), 0);
}

TEST_F(ReaderControl, AFolderStudyIsCopiedByteForByteInChunks) {
  const std::string source = Generate(fDir, "archive/1.kvf", 5, 600, true);
  ListFolder(fDir.File("archive"));
  // With this left on, the patient of the selected entry is written into the download. It has to
  // be off where the result is compared byte for byte with its source.
  fControl->SetReadFileInfo(false);
  fControl->SetSaveOriginalInvFile(true);
  fControl->SetSelectedInvInd(0);
  const std::string target = Download("5");
  EXPECT_EQ(target, fOut + "5.kvf");
  EXPECT_EQ(ReadBytes(target), ReadBytes(source));
  EXPECT_EQ(fControl->DownloadError(), "");
  const auto size = static_cast<std::int64_t>(fs::file_size(source));
  // Makes sure that the study spans at least three chunks, so the copy has a first, a middle and a
  // last one.
  ASSERT_GT(size, 2 * TKvfComReaderControl::cCopyChunk);
  EXPECT_EQ(fReports.front(), TReport(TProgressEventMode::pmStart, 0));
  // One progress report per chunk, rounded up so that a partial last chunk counts: two full chunks
  // and one byte more make three reports.
  EXPECT_EQ(Count(TProgressEventMode::pmProgress), (size + TKvfComReaderControl::cCopyChunk - 1) / TKvfComReaderControl::cCopyChunk);
  EXPECT_EQ(fReports[fReports.size() - 2], TReport(TProgressEventMode::pmProgress, 100));
  EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved));
  EXPECT_EQ(FilesIn(fOut), std::vector<std::string>{"5.kvf"});
}

TEST_F(ReaderControl, ARecorderListsItsStudiesAndCopiesOneByteForByte) {
  const auto a = AddRecorderStudy("A.KVF", 1, 60);
  // The empty file stands between the two studies on purpose. If its missing header shifted the
  // answers, B.KVF would show wrong data; its length of 300 seconds, against 60 for A.KVF, proves
  // that it got its own.
  fBus.Sim.Files.push_back({"EMPTY.KVF", {}});
  const auto b = AddRecorderStudy("B.KVF", 2, 300);
  ListRecorder();
  // The empty file gives no study; the one after it reads its own header.
  ASSERT_EQ(fControl->InvCount(), 2);
  EXPECT_EQ(fControl->InvList(0).FileName, u"A.KVF");
  EXPECT_EQ(fControl->InvList(1).FileName, u"B.KVF");
  EXPECT_EQ(fControl->InvList(1).EcgLength, 300);
  EXPECT_FALSE(fControl->InvList(1).HasError);

  fControl->SetReadFileInfo(false);
  fControl->SetSaveOriginalInvFile(true);
  fControl->SetSelectedInvInd(1);
  const std::string target = Download("1");
  EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
  const auto bytes = ReadBytes(target);
  // The simulator keeps unsigned bytes and ReadBytes gives char, so each pair is compared after a
  // cast; otherwise values from 0x80 up could differ by sign alone. The size is checked first,
  // which keeps std::equal within both buffers.
  EXPECT_TRUE(bytes.size() == b.Data.size() && std::equal(b.Data.begin(), b.Data.end(), bytes.begin(),
                                                          [](std::uint8_t x, char y) { return x == static_cast<std::uint8_t>(y); }));
  EXPECT_EQ(fBus.Sim.FilesNow().size(), 3u) << "a download deletes nothing on the recorder";
}

TEST_F(ReaderControl, ThePatientOfTheSelectedEntryIsWrittenIntoTheDownload) {
  const std::string source = Generate(fDir, "archive/1.kvf", 7, 40, true);
  {
    // The inner block makes sure that the edited study is closed before the folder is listed and
    // its header read.
    TKvfcRecordFile file(source, TRecordFileMode::rfmUpdate);
    file.PatientInfo().SetName(u"Коваль Олена");
    file.PatientInfo().SetGender(false);
    file.PatientInfo().SetHeight(171);
    file.PatientInfo().SetDoctor(u"Бондар");
    file.Close();
  }
  ListFolder(fDir.File("archive"));
  fControl->SetSaveOriginalInvFile(true);
  fControl->SetSelectedInvInd(0);
  EXPECT_EQ(fControl->SelectedInv().PatientGender, TGender::gFemale);
  const std::string target = Download("p");
  EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
  TKvfcRecordFile file(target, TRecordFileMode::rfmRead);
  EXPECT_EQ(file.PatientInfo().Name(), u"Коваль Олена");
  EXPECT_FALSE(file.PatientInfo().Gender());
  EXPECT_EQ(file.PatientInfo().Height(), 171);
  EXPECT_EQ(file.PatientInfo().Doctor(), u"Бондар");
  // Rewriting the patient must leave the recording itself alone: the start time is that of the
  // source, and the length is still 40 × 250 = 10000 samples.
  EXPECT_EQ(file.StartRecordTime(), TKvfcRecordFile(source, TRecordFileMode::rfmRead).StartRecordTime());
  EXPECT_EQ(file.EcgLength(), 40 * 250);
}

TEST_F(ReaderControl, AConvertedDownloadWritesTheHdsFamilyAndDropsTheKvfUnlessAsked) {
  Generate(fDir, "archive/1.kvf", 8, 64, true);
  ListFolder(fDir.File("archive"));
  fControl->SetSelectedInvInd(0);
  Download("c", true);
  EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
  EXPECT_EQ(fReports.front().first, TProgressEventMode::pmStart);
  EXPECT_EQ(FilesIn(fOut), (std::vector<std::string>{"c.hde", "c.hds"}));
  THdsFile hds(fOut + "c.hds");
  // One HDS block covers eight samples: 64 seconds × 250 / 8 = 2000 blocks.
  EXPECT_EQ(hds.BlockCount(), 64 * 250 / 8);
  EXPECT_EQ(hds.PatientCard().rName, u"Петренко Іван Сергійович");
}

TEST_F(ReaderControl, AnEdfCopyAndItsInfoTextFollowTheDownload) {
  Generate(fDir, "archive/1.kvf", 9, 40, true);
  ListFolder(fDir.File("archive"));
  fControl->SetSaveOriginalInvFile(true);
  fControl->SetSaveEdf(true);
  fControl->SetSelectedInvInd(0);
  const std::string target = Download("e");
  EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
  EXPECT_EQ(FilesIn(fOut), (std::vector<std::string>{"e.edf", "e.info", "e.kvf"}));
  // The export's reports come between pmConvert and the download's own end.
  const auto convert = std::find(fReports.begin(), fReports.end(), TReport(TProgressEventMode::pmConvert, 0));
  ASSERT_NE(convert, fReports.end());
  EXPECT_EQ((convert + 1)->first, TProgressEventMode::pmStart);
  // One pmEnd comes from the export and one from the download, which is why the fixture also asks
  // Downloading() before it takes an end for the last.
  EXPECT_EQ(Count(TProgressEventMode::pmEnd), 2);

  TKvfcRecordFile file(target, TRecordFileMode::rfmRead);
  TEDFplusDoc edf;
  edf.ReadFromFile(fOut + "e.edf");
  ASSERT_EQ(edf.StatusCode(), 0) << edf.StatusText();
  // The record id is cast to a whole number first, so that its text has no decimals and can be
  // found in the EDF header field.
  EXPECT_NE(edf.LocalRecID().find(std::to_string(static_cast<std::int64_t>(file.RecordId()))), std::string::npos);
  EXPECT_EQ(edf.iNumOfSignals(), 4);  // three ECG leads and the annotations
  const std::string info = ReadBytes(fOut + "e.info");
  EXPECT_TRUE(info.starts_with("Name\t" + Utf16ToAnsi(u"Петренко Іван Сергійович") + "\r\nBirthdate\t")) << info;
  EXPECT_NE(info.find(std::string("\r\nSex\t") + (file.PatientInfo().Gender() ? "M" : "F") + "\r\nHeight\t" +
                      std::to_string(file.PatientInfo().Height()) + "\r\nWeight\t"),
            std::string::npos)
      << info;
  EXPECT_TRUE(info.ends_with("\r\nNote\t" + Utf16ToAnsi(file.PatientInfo().Note()) + "\r\n")) << info;
}

// Downloads that cannot be saved whole leave no file behind and end "not saved".
TEST_F(ReaderControl, AFailedChunkOrACancelLeavesNothingBehind) {
  AddRecorderStudy("A.KVF", 3, 600);
  ListRecorder();
  fControl->SetReadFileInfo(false);
  fControl->SetSaveOriginalInvFile(true);
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "failed chunk");
    fControl->SetSelectedInvInd(0);
    // Clears the fault of the first pass, so that the second one fails through the cancel alone.
    fBus.Sim.ResetFaults();
    // The counter runs on across downloads. Without this reset the progress reports of the failed
    // pass would be counted too, and the first report of the cancelled pass might not be number 1.
    fProgressSeen = 0;
    if (cancel) fCancelAtProgress = 1;
    else fBus.Sim.AddFault({"C6", 20, TRecorderSim::TFault::fShortData, 0});  // counted from the reset
    const int before = RequestsOf("C6");
    Download("0");
    EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadNotSaved));
    EXPECT_NE(fControl->DownloadError(), "");
    EXPECT_EQ(FilesIn(fOut), std::vector<std::string>{});
    if (cancel) {
      EXPECT_EQ(Count(TProgressEventMode::pmProgress), 1);
    } else {
      EXPECT_GE(RequestsOf("C6") - before, 20);
      // The failed read is logged with the buffer length and the count asked for.
      EXPECT_TRUE(fDebug.Contains("61440 61440"));
    }
  }
  // The same study downloads whole afterwards.
  fBus.Sim.ResetFaults();
  fCancelAtProgress = -1;
  fControl->SetSelectedInvInd(0);
  Download("0");
  EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
}

// An existing file of the target name is never replaced: found at the start, or appearing while
// the study downloads.
TEST_F(ReaderControl, AnExistingTargetIsNeverReplaced) {
  // Long enough that the file written at pmStart appears before the download reaches its final
  // name. fOnReport stays set after the second pass, so the pass without it has to come first.
  Generate(fDir, "archive/1.kvf", 4, 300, true);
  ListFolder(fDir.File("archive"));
  fControl->SetSaveOriginalInvFile(true);
  fs::create_directories(fOut);
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "at the start" : "during the download");
    fs::remove(fOut + "7.kvf");
    if (early) vl::test::WriteBytes(fOut + "7.kvf", "older study");
    else fOnReport = [&](TProgressEventMode aMode) {
      if (aMode == TProgressEventMode::pmStart) vl::test::WriteBytes(fOut + "7.kvf", "older study");
    };
    fControl->SetSelectedInvInd(0);
    fReports.clear();
    fEnded = false;
    // Called directly and not through Download, so that fEnded can be checked between the return
    // of ProcessFile and the first pumping of the queue.
    fControl->ProcessFile("7", false);
    if (early) {
      EXPECT_TRUE(fEnded) << "reported before ProcessFile returned";
    }
    PumpUntil([&] { return fEnded; }, "the download never ended");
    EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadNotSaved));
    EXPECT_NE(fControl->DownloadError().find("exists"), std::string::npos) << fControl->DownloadError();
    EXPECT_EQ(ReadBytes(fOut + "7.kvf"), "older study");
    // The older study must be the only entry: a temporary download file left beside it would show
    // up here.
    EXPECT_EQ(FilesIn(fOut), std::vector<std::string>{"7.kvf"});
  }
}

// The owner's last step runs on the checked download before the rename, with the file open for
// update: it names the file (also when the default target exists), keeps it under its temporary
// name, or fails the download, which then leaves nothing.
TEST_F(ReaderControl, TheOwnersLastStepNamesKeepsOrFailsTheDownload) {
  Generate(fDir, "archive/1.kvf", 12, 60, true);
  ListFolder(fDir.File("archive"));
  fControl->SetReadFileInfo(false);
  fControl->SetSaveOriginalInvFile(true);
  fs::create_directories(fOut);
  vl::test::WriteBytes(fOut + "3.kvf", "older study");
  enum TStep { stName, stKeep, stFail };
  for (const TStep step : {stName, stKeep, stFail}) {
    SCOPED_TRACE(static_cast<int>(step));
    std::string seen;
    // The hook refers to this pass's step and seen, so each pass has to install its own before it
    // downloads.
    fControl->SetOnDownloaded([&](TKvfcRecordFile& aFile) -> std::string {
      seen = aFile.FileName();
      EXPECT_EQ(aFile.RecordMode(), TRecordFileMode::rfmUpdate);
      if (step == stFail) throw ERecordingError("the owner refuses");
      if (step == stKeep) return {};
      aFile.PatientInfo().SetName(u"Лисенко Олег");
      return fOut + "named.kvf";
    });
    fControl->SetSelectedInvInd(0);
    Download("3");
    // The hook sees the temporary name, built from the target "3.kvf" with a leading dot and
    // ".download" behind it, in the output folder itself.
    EXPECT_EQ(seen, fOut + ".3.kvf.download");
    EXPECT_EQ(ReadBytes(fOut + "3.kvf"), "older study");
    switch (step) {
      case stName:
        EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
        EXPECT_EQ(FilesIn(fOut), (std::vector<std::string>{"3.kvf", "named.kvf"}));
        // Reopening the renamed file shows that a change made inside the hook is saved before the
        // download ends.
        EXPECT_EQ(TKvfcRecordFile(fOut + "named.kvf", TRecordFileMode::rfmRead).PatientInfo().Name(), u"Лисенко Олег");
        // Each pass compares the whole folder, so what this one produced is removed and only the
        // older study remains for the next.
        fs::remove(fOut + "named.kvf");
        break;
      case stKeep:
        EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadSaved)) << fControl->DownloadError();
        EXPECT_EQ(FilesIn(fOut), (std::vector<std::string>{".3.kvf.download", "3.kvf"}));
        fs::remove(seen);
        break;
      case stFail:
        EXPECT_EQ(fReports.back(), TReport(TProgressEventMode::pmEnd, cDownloadNotSaved));
        EXPECT_EQ(fControl->DownloadError(), "the owner refuses");
        EXPECT_EQ(FilesIn(fOut), std::vector<std::string>{"3.kvf"});
        break;
    }
  }
}

TEST_F(ReaderControl, DeleteFilesEmptiesTheRecorderAndWaitsOnlySoLong) {
  AddRecorderStudy("A.KVF", 1, 20);
  ListRecorder();
  ASSERT_EQ(fControl->InvCount(), 1);
  fControl->DeleteFiles();
  EXPECT_EQ(fControl->InvCount(), 0);
  EXPECT_TRUE(fBus.Sim.FilesNow().empty());

  // A recorder that takes longer than the wait: DeleteFiles returns before it is done.
  AddRecorderStudy("B.KVF", 2, 20);
  // The file is still there when the second DeleteFiles returns, so its wait is shorter than this
  // delay. A longer wait in the control would need a longer delay here.
  fBus.Sim.DeleteDelay = 4s;
  fControl->DeleteFiles();
  EXPECT_EQ(fBus.Sim.FilesNow().size(), 1u);
}

TEST_F(ReaderControl, ADownloadWithoutASelectedStudyEndsAtOnce) {
  fControl->UpdateDeviceList();
  fControl->ProcessFile("0", false);
  // The queue is not pumped, so the report came from within ProcessFile. It is a single pmEnd with
  // no pmStart before it.
  EXPECT_EQ(fReports, (std::vector<TReport>{{TProgressEventMode::pmEnd, cDownloadNotSaved}}));
  EXPECT_NE(fControl->DownloadError(), "");
}

}  // namespace
}  // namespace vl::link
