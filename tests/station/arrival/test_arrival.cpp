// The main window's arrivals, offscreen: the folder handlers with a hand-moved clock and a
// recording desktop (debounce, announcement gap, sound choice, pause and suppression, which names
// count), the scan start with its one pending rescan, and the same road over real files in a
// watched folder (a recording held open while it is written, a receipt, a deleted recording, a
// wait for a locked file that ends with the watch).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimeZone>
#include <QToolButton>

#include <filesystem>
#include <memory>
#include <string>

#include "station/StationTestEnv.h"
#include "foundation/ConstList.h"
#include "foundation/RegFunc.h"
#include "foundation/TimerThread.h"
#include "foundation/platform/DirMon.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "station/ArchiveFrm.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/archive/ArchiveImporter.h"
#include "station/archive/FileItem.h"
#include "station/archive/UpdateInvList.h"
#include "support/DebugCapture.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

template <typename F>
bool PumpUntil(F&& aDone, int aMs = 5000) {
  const QDeadlineTimer deadline(aMs);
  while (!aDone() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return aDone();
}

void PumpFor(int aMs) {
  const QDeadlineTimer deadline(aMs);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// A fresh user with an archive database and one archive folder (the inbox), and a main window.
class ArrivalBase : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    fBalloons.clear();
    fEnv.fDesktop.fSounds.clear();
    fEnv.fDesktop.fAlerts.clear();
    QDir().mkpath(fEnv.DataFolder());
    LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
    OpenArchiveDatabase(fEnv.DataFolder());
    ThvArchiveDefList& list = GlobalArchiveDefList();
    list.Clear();
    list.AddItem(QStringLiteral("Inbox"), Inbox());
    list.SetSelected(nullptr);
    fForm = std::make_unique<TArchiveForm>();
    QObject::connect(fForm->statusBar(), &QStatusBar::messageChanged, [this](const QString& aText) {
      if (!aText.isEmpty()) fBalloons << aText;
    });
  }
  void TearDown() override {
    fForm.reset();
    GlobalArchiveDefList().Clear();
    CloseArchiveDatabase();
  }

  QString Inbox() const { return QString::fromStdString(fInbox.Str()); }
  std::string InboxFile(const std::string& aName) const { return fInbox.File(aName); }
  bool WaitScanIdle() { return PumpUntil([this] { return !fForm->ScanRunning(); }); }
  int Balloons(int aText) const { return static_cast<int>(fBalloons.count(Text(aText))); }

  TStationTestEnv fEnv;
  TTempDir fInbox{"arrival_inbox"};
  std::unique_ptr<TArchiveForm> fForm;
  QStringList fBalloons;
};

// ---- Handlers with a hand-moved clock -------------------------------------------------------------

class ArrivalClockTest : public ArrivalBase {
 protected:
  void SetUp() override {
    ArrivalBase::SetUp();
    fClock = std::make_unique<TManualTimerClock>();
    fForm->SetArrivalClock(*fClock);
    fClock->AwaitWaits(1);  // the debounce thread waits, disabled
  }
  void TearDown() override {
    ArrivalBase::TearDown();  // the window (and its timer) goes before the clock
    fClock.reset();
  }

  // A folder event of one name as the wait thread reports it, and its hand-over run on the window
  // thread. aCreated: the file was added (a new recording), else it changed (deleted or renamed).
  void Event(const std::string& aName, bool aCreated = true) {
    const uint64_t waits = fClock->WaitsBegun();
    const std::string file = InboxFile(aName);  // not there: counts as free at once
    if (aCreated) fForm->HDirCreated(nullptr, file);
    fForm->HDirChange(nullptr, file);
    QCoreApplication::processEvents();
    ASSERT_TRUE(fForm->ChangeDirTimer().Enabled());
    fClock->AwaitWaits(waits + 1);  // the timer restarted its wait with the full interval
  }
  // Moves the clock; True when that fired the debounce timer (whose handler then ran here).
  bool Advance(std::chrono::milliseconds aStep) {
    const uint64_t waits = fClock->WaitsBegun();
    if (!fClock->Advance(aStep)) return false;
    EXPECT_TRUE(PumpUntil([&] { return fClock->WaitsBegun() > waits; }));
    return true;
  }
  // One burst: an event, then the full debounce interval.
  void Burst(bool aCreated = true) {
    fForm->statusBar()->clearMessage();  // the previous balloon's text has been read
    Event("burst.kvf", aCreated);
    EXPECT_FALSE(Advance(1499ms));
    EXPECT_TRUE(Advance(1ms));
    EXPECT_TRUE(WaitScanIdle());
  }
  int Announcements() const { return static_cast<int>(fEnv.fDesktop.fAlerts.size()); }

  std::unique_ptr<TManualTimerClock> fClock;
};

TEST_F(ArrivalClockTest, TenEventsOverThreeSecondsGiveOneScanAfterTheLast) {
  for (int i = 0; i < 10; ++i) {
    Event("copy.kvf", i == 0);
    if (i < 9) {
      EXPECT_FALSE(Advance(333ms));
    }
  }
  EXPECT_FALSE(Advance(1499ms));
  EXPECT_EQ(fForm->ScansStarted(), 0u);
  EXPECT_TRUE(Advance(1ms));
  EXPECT_EQ(fForm->ScansStarted(), 1u);
  EXPECT_FALSE(fForm->ChangeDirTimer().Enabled());  // one shot per burst
  EXPECT_EQ(Announcements(), 1);
  EXPECT_EQ(fEnv.fDesktop.fSounds.size(), 1u);
  EXPECT_EQ(Balloons(38), 1);
  EXPECT_TRUE(WaitScanIdle());
  EXPECT_FALSE(Advance(10000ms));
  EXPECT_EQ(fForm->ScansStarted(), 1u);
}

TEST_F(ArrivalClockTest, AnnouncementsAtMostOnceInFiveSeconds) {
  struct TCase {
    const char* Name;
    std::chrono::milliseconds Gap;  // from the end of one burst to the start of the next
    bool Created;                   // the bursts bring new recordings
    std::function<void(TArchiveForm&)> Before;  // done before the first burst
    int Scans;
    int Announced;
  } const cases[] = {
      {"4 s apart", 2500ms, true, {}, 2, 1},
      {"6 s apart", 4500ms, true, {}, 2, 2},
      {"only changes (deleted or renamed recordings)", 4500ms, false, {}, 2, 0},
      // The first burst comes 1.5 s after the suppression, the second 5.5 s after it.
      {"suppressed by the delete action", 2500ms, true, [](TArchiveForm& f) { f.SuppressAnnouncement(); }, 2, 1},
      {"paused by a synchronisation", 4500ms, true, [](TArchiveForm& f) { f.SetPauseUpdate(true); }, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    if (c.Before) c.Before(*fForm);
    Burst(c.Created);
    EXPECT_FALSE(Advance(c.Gap));
    Burst(c.Created);
    EXPECT_EQ(fForm->ScansStarted(), static_cast<uint64_t>(c.Scans));
    EXPECT_EQ(Announcements(), c.Announced);
    EXPECT_EQ(Balloons(38), c.Announced);
  }
}

TEST_F(ArrivalClockTest, RenameToARecordingNameIsAnArrival) {
  // The events of one rename as the wait thread reports them, or of a deletion.
  struct TCase {
    const char* Name;
    const char* From;  // empty: To is deleted
    const char* To;
    bool Announced;
  } const cases[] = {
      {"saved under a temporary name", ".a.kvf.part", "a.kvf", true},
      {"capital letters", "b.tmp", "B.KVF", true},
      {"renamed away", "c.kvf", "c.kvf.bak", false},
      {"one recording name to another", "d.kvf", "e.kvf", false},
      {"deleted", "", "f.kvf", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    const std::string to = InboxFile(c.To);
    const uint64_t waits = fClock->WaitsBegun();
    if (*c.From) {
      const std::string from = InboxFile(c.From);
      fForm->HDirChange(nullptr, from);
      fForm->HDirRenamed(nullptr, from, to);
    } else {
      fForm->HDirDeleted(nullptr, to);
    }
    fForm->HDirChange(nullptr, to);
    QCoreApplication::processEvents();
    fClock->AwaitWaits(waits + 1);
    EXPECT_TRUE(Advance(1500ms));
    EXPECT_TRUE(WaitScanIdle());
    EXPECT_EQ(fForm->ScansStarted(), 1u);
    EXPECT_EQ(Announcements(), c.Announced ? 1 : 0);
    EXPECT_EQ(Balloons(38), c.Announced ? 1 : 0);
  }
}

// A file named in the code page (as Windows mail clients save them) is found by its row when it
// is deleted or renamed, under the text the folder scan gave it.
TEST_F(ArrivalClockTest, DeletionsAndRenamesOfCodePageNamesFindTheirRows) {
  TTempDir source{"arrival_cp"};
  const std::string recording = GenerateRecordingIn(source, "bip3", 4).Path;
  const std::string bytes = InboxFile("\xCF\xF0\xE8\xE2\xE5\xF2.kvf");  // "Привет" in Windows-1251
  const QString text = Inbox() + QString::fromUtf8("/Привет.kvf");
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "deleted");
    fs::copy_file(recording, bytes, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(TUpdateInvListThread::ProcHeaderFile(text, fEnv.DataFolder()));
    ASSERT_TRUE(RecordFileKnown(text));
    if (renamed) {
      const std::string moved = InboxFile("\xD1\xEE\xED.kvf");  // "Сон"
      fs::rename(bytes, moved);
      fForm->HDirRenamed(nullptr, bytes, moved);
      EXPECT_TRUE(RecordFileKnown(Inbox() + QString::fromUtf8("/Сон.kvf")));
      fs::remove(moved);
    } else {
      fs::remove(bytes);
      fForm->HDirDeleted(nullptr, bytes);
    }
    EXPECT_FALSE(RecordFileKnown(text));
    DeleteRecordByFileName(Inbox() + QString::fromUtf8("/Сон.kvf"));
  }
}

TEST_F(ArrivalClockTest, SoundFollowsTheSettingAndTheChosenFile) {
  const std::string own = InboxFile("own.wav");
  WriteBytes(own, "RIFF");
  struct TCase {
    const char* Name;
    bool SoundOn;
    std::string File;  // NotificationSoundFile
    QString Played;    // empty: nothing played
  } const cases[] = {
      {"built-in by default", true, "", TArchiveForm::BuiltInNotificationSound()},
      {"the chosen file", true, own, QString::fromStdString(own)},
      {"a missing file gives the built-in sound", true, InboxFile("gone.wav"), TArchiveForm::BuiltInNotificationSound()},
      {"sound off still flashes and shows the balloon", false, own, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSoundFile",
                          QString::fromStdString(c.File).toStdU16String());
    if (!c.SoundOn) fForm->NotificationSoundAction->trigger();
    EXPECT_EQ(fForm->NotificationSound(), c.SoundOn);
    Burst();
    EXPECT_EQ(fEnv.fDesktop.fSounds, c.Played.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.Played});
    ASSERT_EQ(fEnv.fDesktop.fAlerts.size(), 1u);
    EXPECT_EQ(fEnv.fDesktop.fAlerts[0], fForm.get());
    EXPECT_EQ(Balloons(38), 1);
    fEnv.fDesktop.fSounds.clear();
    fEnv.fDesktop.fAlerts.clear();
  }
}

TEST_F(ArrivalClockTest, OnlyRecordingNamesRestartTheDebounce) {
  struct TCase {
    const char* Name;
    bool Restarts;
  } const cases[] = {
      {"a.kvf", true}, {"B.KVF", true}, {"c.Kvf", true}, {"d.txt", false}, {"e.kvfx", false},
      {"f.smsg", false}, {"g.rsmsg", false}, {"kvf", false}, {"h.kvf.part", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fForm->ChangeDirTimer().SetEnabled(false);
    fForm->HDirChange(nullptr, InboxFile(c.Name));
    QCoreApplication::processEvents();
    EXPECT_EQ(fForm->ChangeDirTimer().Enabled(), c.Restarts);
  }
}

TEST_F(ArrivalClockTest, OverflowRescans) {
  TDirMon mon;
  mon.SetPath(fInbox.Str());
  fForm->HDirChange(&mon, mon.Path());
  EXPECT_TRUE(PumpUntil([&] { return fForm->ScansStarted() == 1; }));
  EXPECT_FALSE(fForm->ChangeDirTimer().Enabled());
  EXPECT_TRUE(WaitScanIdle());
  EXPECT_TRUE(fEnv.fDesktop.fAlerts.empty());
}

TEST_F(ArrivalClockTest, ChangesDuringAScanLeaveOneRescanPending) {
  fForm->UpdatePathList();
  EXPECT_TRUE(fForm->ScanRunning());
  // The selection changes twice while the scan runs (its end is still queued).
  GlobalArchiveDefList().SetSelected(GlobalArchiveDefList().GetItem(0));
  fForm->UpdatePathList();
  fForm->StartInvListUpdate();
  EXPECT_EQ(fForm->ScansStarted(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return fForm->ScansStarted() == 2; }));
  EXPECT_TRUE(WaitScanIdle());
  PumpFor(100);
  EXPECT_EQ(fForm->ScansStarted(), 2u);
  EXPECT_FALSE(fForm->findChild<QProgressBar*>(QStringLiteral("ProgressBar"))->isVisible());
}

TEST_F(ArrivalClockTest, RightClickOnTheSoundButtonStoresTheChosenFile) {
  auto* button = fForm->findChild<QToolButton*>(QStringLiteral("NotificationSoundToolButton"));
  ASSERT_NE(button, nullptr);
  const auto stored = [] {
    return GetStrParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSoundFile", u"<none>");
  };
  const bool soundOn = fForm->NotificationSound();
  QString answer;
  int asked = 0;
  fForm->SetSoundFileChooser([&] {
    ++asked;
    return answer;
  });
  const auto rightRelease = [&] {
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), button->mapToGlobal(QPointF(3, 3)),
                        Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &release);
  };
  rightRelease();  // cancelled: nothing stored
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(stored(), u"<none>");
  answer = QStringLiteral("/home/doctor/bell.wav");
  rightRelease();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(stored(), u"/home/doctor/bell.wav");
  EXPECT_EQ(fForm->NotificationSound(), soundOn);  // the toggle is the left click only
}

// ---- Real files in a watched folder -----------------------------------------------------------

class ArrivalFilesTest : public ArrivalBase {
 protected:
  void SetUp() override {
    ArrivalBase::SetUp();
    fForm->UpdatePathList();
    ASSERT_TRUE(WaitScanIdle());
    ASSERT_EQ(fForm->DirMonList().Count(), 1u);
    ASSERT_TRUE(fForm->DirMonList().Item(0).Active());
  }

  TTempDir fElsewhere{"arrival_src"};
};

TEST_F(ArrivalFilesTest, RecordingHeldOpenIsImportedOnlyOnceClosed) {
  const std::string bytes = ReadBytes(GenerateRecordingIn(fElsewhere, "bip3", 4).Path);
  const std::string target = InboxFile("mailed.kvf");
  const QString name = QString::fromStdString(target);
  const uint64_t scans = fForm->ScansStarted();
  {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::size_t chunk = bytes.size() / 10 + 1;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      ASSERT_EQ(::write(fd, bytes.data() + at, n), static_cast<ssize_t>(n));
      PumpFor(300);
      EXPECT_FALSE(RecordFileKnown(name));
    }
    EXPECT_EQ(fForm->ScansStarted(), scans);
    ::close(fd);
  }
  EXPECT_TRUE(PumpUntil([&] { return RecordFileKnown(name); }, 8000));
  EXPECT_EQ(fEnv.fDesktop.fAlerts.size(), 1u);
  EXPECT_EQ(Balloons(38), 1);

  // Deleted outside the program: its row goes.
  fs::remove(target);
  EXPECT_TRUE(PumpUntil([&] { return !RecordFileKnown(name); }));
}

TEST_F(ArrivalFilesTest, RecordingSavedUnderATemporaryNameIsAnnounced) {
  // cp a.kvf arch/.a.kvf.part && mv arch/.a.kvf.part arch/a.kvf
  const std::string part = InboxFile(".a.kvf.part");
  fs::copy_file(GenerateRecordingIn(fElsewhere, "bip3", 4).Path, part);
  PumpFor(300);
  fs::rename(part, InboxFile("a.kvf"));
  const QString name = QString::fromStdString(InboxFile("a.kvf"));
  EXPECT_TRUE(PumpUntil([&] { return RecordFileKnown(name); }, 8000));
  EXPECT_TRUE(PumpUntil([&] { return Balloons(38) == 1; }));
  EXPECT_EQ(fEnv.fDesktop.fAlerts.size(), 1u);
  EXPECT_EQ(fEnv.fDesktop.fSounds.size(), 1u);
}

TEST_F(ArrivalFilesTest, ReceiptIsRenamedMarkedAndShown) {
  TInv inv;
  TRecord rec;
  rec.Inv = TArchiveClientDB::Add(inv);
  rec.FileName = Inbox() + "/sent.kvf";
  rec.RecN = 0x5600000000000077ULL;
  const TID recId = TArchiveClientDB::Add(rec);
  TMessageRec msg;
  msg.Rec = recId;
  msg.RecN = rec.RecN;
  msg.MessageNo = QStringLiteral("7");
  msg.Own = true;
  TArchiveClientDB::Add(msg);

  // The study is open on the conclusion page.
  TFileItem item;
  item.RecordId = static_cast<std::uint32_t>(recId);
  item.FileName = rec.FileName;
  fForm->LoadConclusion(&item, nullptr);
  auto* history = fForm->findChild<QPlainTextEdit*>(QStringLiteral("ConslusionsMemo"));
  ASSERT_NE(history, nullptr);
  const QString delivered = Text(36).section(QStringLiteral("%s"), 0, 0);
  EXPECT_FALSE(history->toPlainText().contains(delivered));

  // Written elsewhere and moved in, as a mail program delivers it.
  const std::string staged = fElsewhere.File("d.smsg");
  WriteBytes(staged, R"({"msg_no":"7","record_no":6196953087261802615,"time":"2026-03-10T08:15:30Z"})");
  fs::rename(staged, InboxFile("d.smsg"));
  EXPECT_TRUE(PumpUntil([&] { return fs::exists(InboxFile("d.rsmsg")); }));
  EXPECT_FALSE(fs::exists(InboxFile("d.smsg")));
  EXPECT_TRUE(PumpUntil([&] { return Balloons(37) == 1; }));
  const auto messages = TArchiveClientDB::GetMessages(recId);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].Received);
  EXPECT_EQ(messages[0].ReceivedTime.toUTC(), QDateTime(QDate(2026, 3, 10), QTime(8, 15, 30), QTimeZone::utc()));
  EXPECT_TRUE(history->toPlainText().contains(delivered)) << history->toPlainText().toStdString();
  // The rename raises no announcement and no rescan.
  PumpFor(1800);
  EXPECT_TRUE(fEnv.fDesktop.fAlerts.empty());
  EXPECT_EQ(Balloons(38), 0);

  // A receipt that confirms nothing is renamed all the same and shows nothing.
  WriteBytes(staged, "not json");
  fs::rename(staged, InboxFile("e.smsg"));
  EXPECT_TRUE(PumpUntil([&] { return fs::exists(InboxFile("e.rsmsg")); }));
  PumpFor(200);
  EXPECT_EQ(Balloons(37), 1);
}

TEST_F(ArrivalFilesTest, WaitForALockedFileEndsWithTheWatch) {
  TDebugCapture log;
  const std::string target = InboxFile("held.kvf");
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(PumpUntil([&] { return log.Contains("<<<< Used !!!!"); }));
  // Closing the window stops the watch while its handler still waits for the file.
  fForm.reset();
  ::close(fd);
}

}  // namespace
}  // namespace vl::test
