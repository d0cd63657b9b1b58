// What the synchronise action tells the user when it cannot do its work, as the real message box
// shows it: no archive folder, no recorder, a recorder without studies, and studies not all saved.
// Each is a notice with one OK button.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>

#include <memory>

#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/MessageProbe.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "station/ArchiveFrmSync.h"
#include "station/StationTestEnv.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "support/TempDir.h"
#include "tests/recordings/link/SimPort.h"

namespace vl::test {
namespace {

QString T(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

class SyncMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    GlobalArchiveDefList().LoadFromRegistry();
  }
  void TearDown() override { CloseArchiveDatabase(); }

  // Runs the synchronise action of a new main window over the simulated bus (one empty recorder,
  // or none); the messages it showed, each answered with its first button.
  std::vector<vltest::TShownMessage> RunSync(bool aWithArchive, bool aRecorderPresent) {
    if (aWithArchive) GlobalArchiveDefList().AddItem("Clinic", QString::fromStdString(fScratch.File("archive")));
    TArchiveForm form;
    fBus.Recorders = aRecorderPresent ? 1 : 0;
    form.SyncState().Discovery = std::make_unique<link::TSimDiscovery>(fBus);
    vltest::TMessageProbe probe;
    form.SyncDeviceAction->trigger();
    return probe.Shown();
  }

  TStationTestEnv fEnv;
  TTempDir fScratch;
  link::TSimBus fBus;
};

TEST_F(SyncMessages, EveryNoticeHasOneOkButton) {
  struct TCase {
    const char* rWhat;
    bool rArchive;
    bool rPresent;
    QString rTitle;
    QString rTextStart;
  };
  const TCase cases[] = {
      {"no archive folder", false, true, T(3000), "Path not found"},
      {"no recorder", true, false, T(3003), T(71)},
      {"a recorder without studies", true, true, T(3003), T(74)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    GlobalArchiveDefList().Clear();
    const auto shown = RunSync(c.rArchive, c.rPresent);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Title, c.rTitle);
    EXPECT_TRUE(shown[0].Text.startsWith(c.rTextStart)) << shown[0].Text.toStdString();
    EXPECT_EQ(shown[0].Buttons, QStringList{"OK"});
    EXPECT_EQ(shown[0].Captions, QStringList{T(3007)});
  }
}

TEST_F(SyncMessages, StudiesNotAllSavedIsAWarningWithOneOkButton) {
  TArchiveForm form;
  vltest::TMessageProbe probe;
  form.HSyncerEnd(link::cSyncNotAllSaved, 2);
  ASSERT_EQ(probe.Shown().size(), 1u);
  EXPECT_EQ(probe.Shown()[0].Title, T(3000));
  EXPECT_TRUE(probe.Shown()[0].Text.startsWith(T(90)));
  EXPECT_EQ(probe.Shown()[0].Buttons, QStringList{"OK"});
  EXPECT_EQ(probe.Shown()[0].Captions, QStringList{T(3007)});
}

}  // namespace
}  // namespace vl::test
