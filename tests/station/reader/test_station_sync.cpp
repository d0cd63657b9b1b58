// The main window's synchronise action against the simulated recorder, offscreen: the progress
// dialog runs while the studies download, they land in the selected archive's folder under their
// record ids, the recorder is emptied, and the patient question takes the picked patient.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>

#include <filesystem>

#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/ArchiveFrmSync.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/GroupProg.h"
#include "station/list/StudyListModel.h"
#include "support/TempDir.h"
#include "tests/recordings/link/SimConnector.h"
#include "station/StationTestEnv.h"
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
    fSim.Files.push_back(link::RecorderStudy(fScratch, "S" + std::to_string(aSeed) + ".KVF", aSeed, aPatient, id));
    fIds.push_back(std::to_string(static_cast<std::int64_t>(id)));
  }

  TStationTestEnv fEnv;
  TTempDir fScratch;
  link::TSimConnector* fConnector = nullptr;
  TRecorderSim fSim{[this](const std::uint8_t* aData, std::size_t aSize) { fConnector->Deliver(aData, aSize); }};
  std::vector<std::string> fIds;
};

TEST_F(StationSync, ActionShowsTheProgressAndSavesEveryStudy) {
  fSim.Crc320 = true;
  AddStudy(81, u"Бондар Ганна");
  AddStudy(82, u"");
  const std::string folder = fScratch.File("archive");
  GlobalArchiveDefList().AddItem("Clinic", QString::fromStdString(folder));

  TArchiveForm form;
  auto connector = std::make_unique<link::TSimConnector>(fSim);
  fConnector = connector.get();
  form.SyncState().Connector = std::move(connector);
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
  EXPECT_TRUE(fSim.FilesNow().empty());
  EXPECT_EQ(fConnector->Disconnects, 1);
}

// The downloaded studies join the archive through the station's rescan: once the action has
// returned and the scan has ended, the list shows a row per study. While the download runs, the
// folder updates are paused (no scan, no refill, no announcement of the files it writes).
TEST_F(StationSync, NewStudiesAppearInTheListAfterTheRun) {
  fSim.Crc320 = true;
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
  auto connector = std::make_unique<link::TSimConnector>(fSim);
  fConnector = connector.get();
  form.SyncState().Connector = std::move(connector);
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

}  // namespace
}  // namespace vl::test
