// The main window's update check, offscreen, against the fake update server: what a silent and
// a user's check show, the question for a newer version, the download dialog closing on a failed
// download with the error shown, and Cancel in that dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>

#include <filesystem>
#include <string>
#include <vector>

#include "UpdateServer.h"
#include "foundation/ConstList.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/MessageDlg.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "station/ArchiveFrm.h"
#include "station/online/SerialTaskQueue.h"
#include "station/StationTestEnv.h"
#include "station/dialogs/GroupProg.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

// Drives a real main window through its update check and compares the messages it raises with the
// program's own texts, which Text looks up by number. A test starts a server, lets Configure write
// its address, certificate and key into the registry, arranges what the server offers, and then
// calls Check. Check swaps the window's message function for one that records into fShown and
// gives a fixed answer, so no message box blocks the run. fShown grows from call to call, so a
// test that checks more than once has to clear it in between.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

struct TShown {
  QString rMessage;
  int rType;
  // True for a question, which gets the test's answer; a plain notice gets mrOk.
  bool rYesNo;
};

class UpdateWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
  }

  // Has to run before the check starts, since these registry values are how the window learns of
  // the fake server.
  void Configure(const TUpdateServer& aServer) {
    for (auto [name, value] : {std::pair{u"UpdateBaseUrl", aServer.Base()}, std::pair{u"UpdateCaFile", aServer.CaFile()},
                               std::pair{u"UpdatePublicKeyFile", aServer.PublicKeyFile()}})
      SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, name, Utf8ToUtf16(value));
  }

  // Runs one check on the window, answering its questions with aAnswer, until its task has ended.
  void Check(TArchiveForm& aForm, bool aSilent, int aAnswer = mrNo) {
    // The handler holds this and a copy of the answer and stays set on the form, so the form must
    // not outlive the fixture.
    aForm.SetUpdateMessage([this, aAnswer](const QString& aMessage, int aType, bool aYesNo) {
      fShown.push_back({aMessage, aType, aYesNo});
      return aYesNo ? aAnswer : int(mrOk);
    });
    aForm.CheckForUpdates(aSilent);
    // Bounds the wait at 30 s. Running out of time raises no failure here; the caller's checks on
    // fShown have to notice it.
    const QDeadlineTimer deadline(30000);
    // The check works on a pool thread while its messages and dialog need this thread's event
    // loop, so events are pumped here instead of blocking on the pool.
    while (StationTaskPool().activeThreadCount() > 0 && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The task may post its last events just before its thread ends, after the loop's last pass;
    // this call delivers them.
    QCoreApplication::processEvents();
  }

  TStationTestEnv fEnv;
  std::vector<TShown> fShown;
};

TEST_F(UpdateWindowTest, SilentCheckShowsOnlyANewerVersionAndTheUsersCheckShowsEverything) {
  TUpdateServer server;
  Configure(server);
  TArchiveForm form;
  struct TCase {
    const char* name;
    std::function<void()> serve;
    bool silent;
    QString shown;  // empty: nothing
    bool question;
  };
  // 0.0 stands for a version that is not newer and 999.1 for one that is. Removing the description
  // a second time is harmless, as fs::remove just returns false for an absent file, and the last
  // case writes it anew.
  const std::vector<TCase> cases = {
      {"nothing newer, silent", [&] { server.DescribeSetup("0.0", "S.run"); }, true, {}, false},
      {"nothing newer, asked", [&] { server.DescribeSetup("0.0", "S.run"); }, false, Text(43), false},
      {"error, silent", [&] { fs::remove(server.Www("velstrand_info.json")); }, true, {}, false},
      {"error, asked", [&] { fs::remove(server.Www("velstrand_info.json")); }, false, Text(42) + " (", false},
      {"newer, silent", [&] { server.DescribeSetup("999.1", "S.run"); }, true, QString(Text(44)).replace("%s", "999.1"),
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fShown.clear();
    // Back to zero, so that a recent time found below was written by this case and not by the one
    // before.
    SetFloatParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LastCheckUpdate", 0);
    c.serve();
    Check(form, c.silent);
    // Times count in days, so 1.0 / 24 is one hour. Failed checks must store the time as well.
    EXPECT_GT(GetFloatParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LastCheckUpdate", 0), Now() - 1.0 / 24);
    if (c.shown.isEmpty()) {
      EXPECT_TRUE(fShown.empty());
      continue;
    }
    ASSERT_EQ(fShown.size(), 1u);
    EXPECT_TRUE(fShown[0].rMessage.startsWith(c.shown)) << fShown[0].rMessage.toStdString();
    EXPECT_EQ(fShown[0].rYesNo, c.question);
  }
  // Answered No: nothing was downloaded.
  for (const std::string& r : server.Requests()) EXPECT_EQ(r, "/update/vl/velstrand_info.json");
}

TEST_F(UpdateWindowTest, FailedDownloadClosesTheDialogAndShowsTheError) {
  TUpdateServer server;
  Configure(server);
  server.Publish("S.run", "#!/bin/sh\ntouch marker\n");
  // Written after Publish, so these 64 bytes are what the server offers as the signature.
  test::WriteBytes(server.Www("S.run.sig"), std::string(64, 'x'));
  server.DescribeSetup("999.1", "S.run");
  TArchiveForm form;
  form.show();
  // The check is silent, yet after a Yes the failure must still be shown: the question first, then
  // the warning.
  Check(form, true, mrYes);
  ASSERT_EQ(fShown.size(), 2u);
  EXPECT_TRUE(fShown[0].rYesNo);
  EXPECT_TRUE(fShown[1].rMessage.startsWith(Text(42) + " (")) << fShown[1].rMessage.toStdString();
  EXPECT_TRUE(fShown[1].rMessage.contains("signature")) << fShown[1].rMessage.toStdString();
  EXPECT_EQ(fShown[1].rType, mtWarning);
  // findChildren also returns hidden widgets, so an empty list means the dialog is gone and not
  // merely closed.
  EXPECT_TRUE(form.findChildren<TProgForm*>().isEmpty());
  EXPECT_TRUE(form.isVisible());
  const fs::path setup = fEnv.DataFolder().toStdString() + "setup";
  EXPECT_TRUE(!fs::exists(setup) || fs::is_empty(setup));
}

TEST_F(UpdateWindowTest, CancelInTheDownloadDialogStopsWithoutAnError) {
  TUpdateServer server({"--slow"});
  Configure(server);
  // One mebibyte of padding (1 << 20 bytes) on a slow server leaves the timer time to see the
  // download in progress.
  server.Publish("S.run", "#!/bin/sh\n" + std::string(1 << 20, '#'));
  server.DescribeSetup("999.1", "S.run");
  TArchiveForm form;
  form.show();
  // Presses Cancel once the dialog has shown some progress.
  QTimer presser;
  // Keeps later ticks from rejecting a dialog that is still among the form's children.
  bool pressed = false;
  // Runs inside Check's event pumping, on the same thread as the dialog, so it may touch the
  // widget directly.
  QObject::connect(&presser, &QTimer::timeout, [&] {
    for (TProgForm* dialog : form.findChildren<TProgForm*>())
      if (dialog->isVisible() && dialog->Progress() > 0 && !pressed) {
        EXPECT_EQ(dialog->windowTitle(), Text(41));
        dialog->reject();
        pressed = true;
      }
  });
  presser.start(10);
  Check(form, false, mrYes);
  EXPECT_TRUE(pressed);
  ASSERT_EQ(fShown.size(), 1u);  // only the question
  EXPECT_TRUE(form.findChildren<TProgForm*>().isEmpty());
  const fs::path setup = fEnv.DataFolder().toStdString() + "setup";
  EXPECT_TRUE(!fs::exists(setup) || fs::is_empty(setup));
  EXPECT_EQ(server.Requests().back(), "/update/vl/S.run");  // the signature was never fetched
}

}  // namespace
}  // namespace vl::test
