// The main window's synchronise action against the simulated recorder, offscreen: the progress
// dialog runs while the studies download, they land in the selected archive's folder under their
// record ids, the recorder is emptied, and the patient question takes the picked patient.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <filesystem>

#include "foundation/ConstList.h"
#include "foundation/widgets/MessageProbe.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/ArchiveFrmSync.h"
#include "station/StationTestEnv.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/GroupProg.h"
#include "station/list/StudyListModel.h"
#include "support/TempDir.h"
#include "tests/recordings/link/RecorderStudy.h"
#include "tests/recordings/link/SimPort.h"
#include "tools/vltool/GenRecording.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

template <typename F>
bool PumpUntil(F&& aDone, int aMs = 10000) {
  const QDeadlineTimer deadline(aMs);
  while (!aDone() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return aDone();
}

class StationSync : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    GlobalArchiveDefList().LoadFromRegistry();
  }
  void TearDown() override { CloseArchiveDatabase(); }

  // A study as the recorder holds it; aPatient empty: it names none.
  void AddStudy(std::uint64_t aSeed, const std::u16string& aPatient) {
    std::uint64_t id = 0;
    fBus.Sim.Files.push_back(link::RecorderStudy(fScratch, "S" + std::to_string(aSeed) + ".KVF", aSeed, aPatient, id));
    fIds.push_back(std::to_string(static_cast<std::int64_t>(id)));
  }

  // The recorders of the simulated bus are what the action finds.
  void UseSimulatedBus(TArchiveForm& aForm) {
    aForm.SyncState().Discovery = std::make_unique<link::TSimDiscovery>(fBus);
  }

  TStationTestEnv fEnv;
  TTempDir fScratch;
  link::TSimBus fBus;
  std::vector<std::string> fIds;
};

TEST_F(StationSync, ActionShowsTheProgressAndSavesEveryStudy) {
  AddStudy(81, u"Бондар Ганна");
  AddStudy(82, u"");
  const std::string folder = fScratch.File("archive");
  GlobalArchiveDefList().AddItem("Clinic", QString::fromStdString(folder));

  TArchiveForm form;
  UseSimulatedBus(form);
  int questions = 0;
  form.SyncState().PickPatient = [&] {
    ++questions;
    TPatInfoRec p;
    p.Name = u"Мельник Петро";
    return p;
  };
  // Watches the modal progress dialog while the action runs.
  bool dialogSeen = false;
  int lastProgress = -1;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (auto* dlg = qobject_cast<TProgForm*>(QApplication::activeModalWidget())) {
      dialogSeen = dialogSeen || dlg->isVisible();
      lastProgress = dlg->Progress();
    }
  });
  probe.start(1);
  form.SyncDeviceAction->trigger();
  probe.stop();

  EXPECT_TRUE(dialogSeen);
  EXPECT_GE(lastProgress, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(questions, 1);
  for (const auto& id : fIds) EXPECT_TRUE(fs::exists(folder + "/" + id + ".kvf")) << id;
  {
    TKvfcRecordFile picked(folder + "/" + fIds[1] + ".kvf", TRecordFileMode::rfmRead);
    EXPECT_EQ(picked.PatientInfo().Name(), u"Мельник Петро");
  }
  EXPECT_TRUE(fBus.Sim.FilesNow().empty());
  EXPECT_FALSE(fBus.PortOpen());
}

// The downloaded studies join the archive through the station's rescan: once the action has
// returned and the scan has ended, the list shows a row per study. While the download runs, the
// folder updates are paused (no scan, no refill, no announcement of the files it writes).
TEST_F(StationSync, NewStudiesAppearInTheListAfterTheRun) {
  AddStudy(83, u"Бондар Ганна");
  AddStudy(84, u"Коваль Іван");
  const std::string folder = fScratch.File("archive");
  fs::create_directories(folder);
  fs::create_directories(fScratch.File("data"));
  OpenArchiveDatabase(QString::fromStdString(fScratch.File("data")));
  GlobalArchiveDefList().SetSelected(GlobalArchiveDefList().AddItem("Clinic", QString::fromStdString(folder)));

  TArchiveForm form;
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return !form.ScanRunning(); }));
  EXPECT_EQ(form.StudyList()->rowCount(), 0);
  const std::uint64_t scansBefore = form.ScansStarted();
  UseSimulatedBus(form);
  bool pausedWhileShown = true;
  bool dialogSeen = false;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (qobject_cast<TProgForm*>(QApplication::activeModalWidget())) {
      dialogSeen = true;
      pausedWhileShown = pausedWhileShown && form.PauseUpdate() && !form.ScanRunning();
    }
  });
  probe.start(1);
  form.SyncDeviceAction->trigger();
  probe.stop();
  ASSERT_TRUE(dialogSeen);
  EXPECT_TRUE(pausedWhileShown);
  EXPECT_FALSE(form.PauseUpdate());
  EXPECT_EQ(form.ScansStarted(), scansBefore + 1);
  ASSERT_TRUE(PumpUntil([&] { return !form.ScanRunning(); }));

  QStringList listed;
  for (const auto& item : form.StudyList()->Items()) listed << QFileInfo(item->FileName).fileName();
  listed.sort();
  QStringList expected;
  for (const auto& id : fIds) expected << QString::fromStdString(id + ".kvf");
  expected.sort();
  EXPECT_EQ(listed, expected);
}

// The message a run ends with, as the user meets it: the real message box, its text and its
// button, pressed. A recorder that is really absent gets text 71 alone; one that is there but
// cannot be opened gets the reason below it; a recorder that keeps its files after every study
// was saved is not a quiet "done".
TEST_F(StationSync, TheEndMessageSaysWhyTheRecorderCouldNotBeUsed) {
  struct TCase {
    const char* Name;
    int Recorders;
    const char* OpenError;
    std::uint8_t DeleteResult;
    int Text;            // the message's first line
    const char* Reason;  // what follows it (empty: nothing)
  };
  const TCase cases[] = {
      {"no recorder", 0, "", 0x11, 71, ""},
      {"a recorder that cannot be opened", 1, "usb_claim_interface error -16 (Device or resource busy)", 0x11, 71,
       "The recorder VL-3 Holter (sim/0) could not be opened: usb_claim_interface error -16 (Device or resource busy)"},
      {"a recorder that refuses to delete", 1, "", 0x07, 91,
       "The recorder did not delete its studies: nrvErrorUnknown RecvPacketResCode != cResCodeOk"},
  };
  const std::string folder = fScratch.File("archive");
  GlobalArchiveDefList().AddItem("Clinic", QString::fromStdString(folder));
  AddStudy(85, u"Бондар Ганна");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fBus.Recorders = c.Recorders;
    fBus.OpenError = c.OpenError;
    fBus.Sim.DeleteResult = c.DeleteResult;
    TArchiveForm form;
    UseSimulatedBus(form);
    std::vector<vltest::TShownMessage> shown;
    {
      vltest::TMessageProbe probe;
      form.SyncDeviceAction->trigger();
      shown = probe.Shown();
    }
    QString expected = QString::fromStdU16String(ConstText(c.Text));
    if (*c.Reason) expected += "\n" + QString::fromUtf8(c.Reason);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, expected);
    EXPECT_EQ(shown[0].Buttons.size(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(fBus.Sim.FilesNow().size(), 1u) << "the recorder keeps its study";
    EXPECT_EQ(fs::exists(folder + "/" + fIds[0] + ".kvf"), c.DeleteResult != 0x11);
  }
}

// A study that differs from the saved one with its record id is listed as a study of its own,
// beside it; the same study synchronised again after it was annotated gets no hidden copy.
TEST_F(StationSync, ADifferentStudyUnderATakenRecordIdIsListed) {
  const std::string folder = fScratch.File("archive");
  fs::create_directories(folder);
  fs::create_directories(fScratch.File("data"));
  OpenArchiveDatabase(QString::fromStdString(fScratch.File("data")));
  GlobalArchiveDefList().SetSelected(GlobalArchiveDefList().AddItem("Clinic", QString::fromStdString(folder)));
  AddStudy(86, u"Бондар Ганна");
  // A different recording already in the archive under the study's record id, annotated.
  std::uint64_t otherId = 0;
  const auto other = link::RecorderStudy(fScratch, "OTHER.KVF", 87, u"Коваль Іван", otherId);
  const std::string taken = folder + "/" + fIds[0] + ".kvf";
  WriteBytes(taken, std::string(other.Data.begin(), other.Data.end()));
  {
    TKvfcRecordFile file(taken, TRecordFileMode::rfmUpdate);
    file.SetRecordId(std::stoull(fIds[0]));
    file.SetConclusion(u"Синусовий ритм.");
    file.Close();
  }
  TArchiveForm form;
  form.show();
  ASSERT_TRUE(PumpUntil([&] { return !form.ScanRunning(); }));
  ASSERT_EQ(form.StudyList()->rowCount(), 1);
  UseSimulatedBus(form);
  const auto recorderStudy = fBus.Sim.Files;
  for (int run = 0; run < 2; ++run) {
    fBus.Sim.Files = recorderStudy;
    form.SyncDeviceAction->trigger();
    ASSERT_TRUE(PumpUntil([&] { return !form.ScanRunning(); }));
    EXPECT_TRUE(fBus.Sim.FilesNow().empty()) << run;
    // Both studies are listed, each once, and no file in the folder is left out of the list.
    QStringList listed;
    for (const auto& item : form.StudyList()->Items()) listed << QFileInfo(item->FileName).fileName();
    listed.sort();
    QStringList files = QDir(QString::fromStdString(folder)).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(listed, files) << run;
    EXPECT_EQ(listed.size(), 2) << run;
  }
}

}  // namespace
}  // namespace vl::test
