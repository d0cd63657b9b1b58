// The conclusion page of the main window, offscreen, against the fake push service: drafts saved
// while typing (and never by filling the box), the send end to end with its message file, push
// failures, a message file that cannot be written, the history's lines, the history box's keys,
// and the notice of new records to their senders.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "PushServer.h"
#include "station/StationTestEnv.h"
#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/RegFunc.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "station/ArchiveFrm.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

namespace vl::test {
namespace {

const std::string cServerKey = "AAAAbcdEf01:" + std::string(160, 'x') + "-_";
const QString cSender = QStringLiteral("+380501234567");

// Looks the text up by number in the program's own table, so expected notices and history lines
// follow that table's wording.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// Writes aSender into the recording's header through the recording library, and empties its
// stored conclusion.
void SetSenderAddress(const std::string& aPath, const QString& aSender) {
  const std::u16string name = QString::fromStdString(aPath).toStdU16String();
  const TKvfHandle handle = OpenKvfFile(name.c_str());
  // A failed ASSERT leaves only this helper, not the calling test, and it requires the helper to
  // return void.
  ASSERT_NE(handle, 0u);
  std::vector<std::uint8_t> bytes(cFileInfoRecSize);
  // The whole header is read, one field is changed and all of it is written back, so the other
  // fields keep their values.
  GetFileInfo(handle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  TFileInfoRec rec = TFileInfoRec::FromBytes(bytes.data());
  TextToStringByteArray(rec.rSenderAddress, aSender.toStdU16String());
  rec.ToBytes(bytes.data());
  EXPECT_EQ(SetFileInfo(handle, bytes.data(), static_cast<std::int32_t>(bytes.size())), 0);
  SetConclusion(handle, u"", 0);
  CloseKvfFile(handle);
}

// Drives a real archive window over a temporary data folder. A test points the settings at a
// service, adds a recording, opens it and types; the edits and sends are worked off in the
// background, so WaitIdle() has to come before stored rows are checked with Messages(). Notices
// that the window would show are collected in fNotices.
class ConclusionPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object has to exist before any widget is created, and the texts and the
    // database are in place before Form() builds the window.
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    QDir().mkpath(fEnv.DataFolder());
    OpenArchiveDatabase(fEnv.DataFolder());
  }
  void TearDown() override {
    // The window goes first: it holds plain pointers into fRecordings, and a send still under way
    // is stored while it closes, which needs the open database.
    fForm.reset();
    fRecordings.clear();
    CloseArchiveDatabase();
  }

  void UseService(const TPushServer& aServer) { UseEndpoint(aServer.Endpoint(), aServer.CaFile()); }
  void UseEndpoint(const std::string& aEndpoint, const std::string& aCaFile) {
    auto set = [](const char16_t* aName, const std::string& aValue) {
      SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, aName, QString::fromStdString(aValue).toStdU16String());
    };
    set(u"PushEndpoint", aEndpoint);
    set(u"PushServerKey", cServerKey);
    set(u"PushSenderId", "123456789012");
    set(u"PushCaFile", aCaFile);
    // A test that wants another time-out must set it after UseService() or UseEndpoint(), since
    // both write 10 here.
    SetIntParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"PushTimeout", 10);
  }

  // A generated recording with that sender, its record row and its list item. The sender was
  // told of it already unless aNotified is false (every list refill sends the notices due).
  TFileItem AddRecording(std::uint64_t aSeed, const QString& aSender, std::uint64_t aRecordNo,
                         bool aNotified = true) {
    // The seed becomes part of the file name: seed 1 gives bip3_1, whose first message file is
    // bip3_1.msg1. Recordings of one test therefore need different seeds.
    const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 4, aSeed);
    SetSenderAddress(g.Path, aSender);
    TRecord r;
    r.FileName = QString::fromStdString(g.Path);
    r.RecN = aRecordNo;
    r.SenderAddress = aSender;
    r.Registration = QDateTime::currentDateTime().addSecs(-3600);
    r.Notified = aNotified;
    TArchiveClientDB::Add(r);
    TFileItem item;
    item.FileName = r.FileName;
    item.RecordNo = aRecordNo;
    // Read after Add(), so that the item refers to the stored row; Messages() finds the message
    // rows by this id.
    item.RecordId = static_cast<std::uint32_t>(r.ID);
    return item;
  }

  TArchiveForm& Form() {
    // Built at first use, so a test can write its settings before. After fForm.reset() the next
    // call makes a new window, as when the program is opened again.
    if (!fForm) {
      fForm = std::make_unique<TArchiveForm>();
      fForm->SetConclusionNotice([this](const QString& aTitle, const QString& aMessage) {
        // Title and message are joined with a bar, so one string comparison covers both.
        fNotices << aTitle + u'|' + aMessage;
      });
    }
    return *fForm;
  }
  // Opens the item's recording and fills the page as opening the study does.
  void Open(const TFileItem& aItem) {
    // The page gets only a raw pointer, so the recording is kept here until TearDown(). Opening
    // another one leaves the earlier objects where they are, because the vector holds pointers.
    fRecordings.push_back(std::make_unique<TKvfLibSignal>(aItem.FileName.toStdU16String()));
    Form().LoadConclusion(&aItem, fRecordings.back().get());
  }
  template <class T>
  T* Child(const char* aName) {
    T* child = Form().findChild<T*>(QString::fromLatin1(aName));
    EXPECT_NE(child, nullptr) << aName;
    return child;
  }
  QPlainTextEdit* Box() { return Child<QPlainTextEdit>("ConclusionMemo"); }
  // findChild() matches the object name exactly, so the spelling must stay as the form has it.
  QPlainTextEdit* History() { return Child<QPlainTextEdit>("ConslusionsMemo"); }
  QPushButton* SendButton() { return Child<QPushButton>("SendButton"); }
  // Each character is a key press of its own and so a separate edit of the box.
  void Type(const QString& aText) { QTest::keyClicks(Box(), aText); }
  void WaitIdle() {
    const QDeadlineTimer deadline(20000);
    // Events must be processed while waiting, because results of background work are delivered
    // through the event loop of this thread. After 20 s the wait gives up and the check below
    // fails.
    while (!Form().ConclusionIdle() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(Form().ConclusionIdle());
  }
  static std::vector<TMessageRec> Messages(const TFileItem& aItem) { return TArchiveClientDB::GetMessages(aItem.RecordId); }

  // Members are destroyed in reverse order, so the window and the recordings go before the folders
  // they use.
  TStationTestEnv fEnv;
  TTempDir fDir{"concl"};
  std::unique_ptr<TArchiveForm> fForm;
  std::vector<std::unique_ptr<TKvfLibSignal>> fRecordings;
  QStringList fNotices;
};

TEST_F(ConclusionPageTest, TypedConclusionIsSentStoredAndShown) {
  TPushServer server({"--keys", cSender + "=group-key-1"});
  UseService(server);
  const TFileItem item = AddRecording(1, cSender, 4242);
  Open(item);
  EXPECT_FALSE(SendButton()->isEnabled());
  Box()->insertPlainText(QString::fromUtf8("Ритм синусовый/норма"));  // typed, but not with ASCII keys
  // The key enters one line break; in the message it becomes \r\n.
  QTest::keyClick(Box(), Qt::Key_Return);
  Type("HR 72");
  WaitIdle();
  auto rows = Messages(item);
  // Many edits still give a single row: a later draft replaces the earlier one.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].Draft);
  EXPECT_EQ(rows[0].MessageTo, cSender);
  EXPECT_EQ(ExtractConclusion(rows[0].Text), QString::fromUtf8("Ритм синусовый/норма\r\nHR 72"));
  // The label counts down from 1990. The first line has 20 characters, the line break counts as
  // one and "HR 72" has 5, together 26.
  EXPECT_EQ(Child<QLabel>("LeftLabel")->text(), QString::number(1990 - 26));
  ASSERT_TRUE(SendButton()->isEnabled());

  SendButton()->click();
  // Checked before any event is processed: the click itself locks the page, so the text cannot
  // change under the send.
  EXPECT_FALSE(Box()->isEnabled());
  EXPECT_FALSE(SendButton()->isEnabled());
  WaitIdle();
  EXPECT_TRUE(fNotices.isEmpty()) << fNotices.join(u'\n').toStdString();
  EXPECT_TRUE(Box()->isEnabled());

  const auto requests = server.Requests();
  // One send makes two requests: a lookup of the sender's group key, then the push addressed to
  // that key.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/fcm/notification");
  EXPECT_EQ(requests[0]["query"]["notification_key_name"][0], cSender.toStdString());
  EXPECT_EQ(requests[1]["path"], "/fcm/send");
  // The log keeps the body as a string, so it has to be parsed a second time.
  const auto body = nlohmann::json::parse(requests[1]["body"].get<std::string>());
  EXPECT_EQ(body["to"], "group-key-1");
  EXPECT_EQ(body["data"]["msg_no"], "1");
  EXPECT_EQ(body["data"]["record_no"], "4242");
  EXPECT_EQ(body["data"]["msg_content"]["conclusion"], "Ритм синусовый/норма\r\nHR 72");

  // The message file beside the recording holds the exact text of the sent row.
  const QString msgFile = QFileInfo(item.FileName).path() + "/bip3_1.msg1";
  rows = Messages(item);
  // Still one row: the draft itself turned into the sent message.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Draft);
  EXPECT_EQ(rows[0].MessageNo, "1");
  EXPECT_EQ(QString::fromStdString(ReadBytes(msgFile.toStdString())), rows[0].Text);
  EXPECT_TRUE(rows[0].Text.contains(QStringLiteral("\"msg_file_name\":\"bip3_1.msg1\",\"msg_no\":\"1\"")));
  // The stored text is JSON, so the slash and the line break are compared in their escaped forms
  // here.
  EXPECT_TRUE(rows[0].Text.contains(QString::fromUtf8("синусовый\\/норма\\r\\nHR 72"))) << rows[0].Text.toStdString();
  // The recording keeps the conclusion; the history shows the sent message.
  EXPECT_EQ(QString::fromStdU16String(TKvfLibSignal(item.FileName.toStdU16String()).Conclusion()),
            QString::fromUtf8("Ритм синусовый/норма\r\nHR 72"));
  const QStringList history = History()->toPlainText().split(u'\n');
  // A message with two lines of text takes five: the head, a rule of dashes, the text and a
  // closing rule.
  ASSERT_EQ(history.size(), 5);
  // Only the part before the first %s is compared, since the rest of the head holds values filled
  // in at run time.
  EXPECT_TRUE(history[0].startsWith(Text(29).left(Text(29).indexOf(QLatin1String("%s"))))) << history[0].toStdString();
  EXPECT_EQ(history[1], QString(42, u'-'));
  EXPECT_EQ(history[2], QString::fromUtf8("Ритм синусовый/норма"));
  EXPECT_EQ(history[3], "HR 72");
  EXPECT_EQ(history[4], QString(31, u'='));
}

TEST_F(ConclusionPageTest, FillingTheBoxSavesNoDraftButEditsDo) {
  const TFileItem item = AddRecording(2, cSender, 7);
  {
    // The inner block ends this object before Open() makes another one for the same file.
    TKvfLibSignal recording(item.FileName.toStdU16String());
    recording.SetConclusion(u"Stored\r\ntext");
  }
  Open(item);
  WaitIdle();
  // The stored \r\n shows as \n, the line break that the edit box returns.
  EXPECT_EQ(Box()->toPlainText(), "Stored\ntext");
  EXPECT_TRUE(Messages(item).empty());
  auto* save = Child<QPushButton>("SaveConclusionButton");
  EXPECT_FALSE(save->isEnabled());
  // Typing continues at the end of the filled text, so the mark lands after "text".
  Type("!");
  WaitIdle();
  EXPECT_TRUE(save->isEnabled());
  ASSERT_EQ(Messages(item).size(), 1u);
  // Reopening fills the box with the draft, again without a save of its own.
  Open(item);
  WaitIdle();
  // The draft wins over the conclusion in the recording, which is still "Stored\r\ntext" at this
  // point.
  EXPECT_EQ(Box()->toPlainText(), "Stored\ntext!");
  ASSERT_EQ(Messages(item).size(), 1u);
  // Emptying the box deletes the draft.
  Box()->selectAll();
  QTest::keyClick(Box(), Qt::Key_Delete);
  WaitIdle();
  EXPECT_TRUE(Messages(item).empty());
  EXPECT_FALSE(SendButton()->isEnabled());
  // Saving stores the box in the recording.
  Type("Saved");
  save->click();
  WaitIdle();
  EXPECT_FALSE(save->isEnabled());
  // Checked in the file through a fresh object, not through the page.
  EXPECT_EQ(QString::fromStdU16String(TKvfLibSignal(item.FileName.toStdU16String()).Conclusion()), "Saved");
}

TEST_F(ConclusionPageTest, RecordWithoutSenderSavesNoDraftAndCannotBeSent) {
  const TFileItem item = AddRecording(3, {}, 8);
  Open(item);
  Type("Conclusion");
  WaitIdle();
  EXPECT_TRUE(Messages(item).empty());
  EXPECT_FALSE(SendButton()->isEnabled());
  // The counter works without a sender as well: 1990 less the 10 characters of "Conclusion".
  EXPECT_EQ(Child<QLabel>("LeftLabel")->text(), "1980");
}

TEST_F(ConclusionPageTest, FailedPushLeavesTheNumberedDraftAndTheText) {
  struct TCase {
    const char* rWhat;
    bool rService;  // false: nothing listens
    QString rNotice;
  };
  const TCase cases[] = {
      {"unknown sender", true, Text(34) + " (notification_key not found)"},
      {"no service", false, Text(34)},
  };
  // Each case gets its own recording, with the seed serving as record number too. The window is
  // shared, so the second case also shows that an already open window takes up a changed endpoint.
  std::uint64_t seed = 10;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.rWhat);
    fNotices.clear();
    std::unique_ptr<TPushServer> server;
    if (c.rService) {
      // The service knows another sender only, so the lookup is refused and its reason is added to
      // the notice in brackets.
      server = std::make_unique<TPushServer>(QStringList{"--keys", "someone-else=k"});
      UseService(*server);
    } else {
      UseEndpoint("https://127.0.0.1:1", "");
    }
    const TFileItem item = AddRecording(seed, cSender, seed);
    ++seed;
    Open(item);
    Type("Text");
    SendButton()->click();
    WaitIdle();
    // Exactly one notice is expected, with Text(20) as its title.
    EXPECT_EQ(fNotices, QStringList{Text(20) + u'|' + c.rNotice});
    EXPECT_TRUE(Box()->isEnabled());
    EXPECT_EQ(Box()->toPlainText(), "Text");
    EXPECT_TRUE(SendButton()->isEnabled());
    const auto rows = Messages(item);
    ASSERT_EQ(rows.size(), 1u);
    // The number is stored with the draft before the push, while the file appears only after a
    // successful one. So a failed send leaves "1" in the row and no file in the folder.
    EXPECT_TRUE(rows[0].Draft);
    EXPECT_EQ(rows[0].MessageNo, "1");
    EXPECT_TRUE(QDir(QFileInfo(item.FileName).path()).entryList({"*.msg*"}).isEmpty());
    if (server) {
      EXPECT_EQ(server->Requests().size(), 1u);  // the lookup only
    }
  }
}

TEST_F(ConclusionPageTest, MessageFileThatCannotBeWrittenIsShownAndItsNumberNotReused) {
  TPushServer server({"--keys", cSender + "=group-key-1"});
  UseService(server);
  const TFileItem item = AddRecording(20, cSender, 99);
  const QString folder = QFileInfo(item.FileName).path();
  // Message files 1 and 3 exist, one that does not count, and a folder where file 4 must go.
  WriteBytes((folder + "/bip3_20.msg1").toStdString(), "{}");
  WriteBytes((folder + "/bip3_20.msg3").toStdString(), "{}");
  WriteBytes((folder + "/bip3_20.msgx").toStdString(), "{}");
  // A folder of that name makes it impossible to create the file. Only files count for the number:
  // the highest is 3, so the message becomes 4 and the gap at 2 is not filled.
  ASSERT_TRUE(QDir(folder).mkdir("bip3_20.msg4"));
  Open(item);
  Type("First");
  SendButton()->click();
  WaitIdle();
  ASSERT_EQ(fNotices.size(), 1);
  // The push has succeeded by now; the notice is about the file and names it.
  EXPECT_TRUE(fNotices[0].contains("bip3_20.msg4")) << fNotices[0].toStdString();
  auto rows = Messages(item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Draft);  // it went out: the history shows it, its receipt finds it
  EXPECT_EQ(rows[0].MessageNo, "4");
  EXPECT_TRUE(History()->toPlainText().contains("First"));

  fNotices.clear();
  // With everything selected, the first key replaces the old text.
  Box()->selectAll();
  Type("Second");
  SendButton()->click();
  WaitIdle();
  EXPECT_TRUE(fNotices.isEmpty()) << fNotices.join(u'\n').toStdString();
  rows = Messages(item);
  ASSERT_EQ(rows.size(), 2u);
  // The files alone would give 4 again. The 5 comes from the stored row of message 4, so the
  // receiver never gets two messages with the same number.
  EXPECT_EQ(rows[1].MessageNo, "5");
  EXPECT_TRUE(QFileInfo(folder + "/bip3_20.msg5").isFile());
  const auto requests = server.Requests();
  // Two requests per send: the pushes are at index 1 and 3, the lookups at 0 and 2.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(requests[1]["body"].get<std::string>())["data"]["msg_no"], "4");
  EXPECT_EQ(nlohmann::json::parse(requests[3]["body"].get<std::string>())["data"]["msg_no"], "5");
}

TEST_F(ConclusionPageTest, DraftSavesAndTheSendReachTheRowsInOrder) {
  TPushServer server({"--keys", cSender + "=group-key-1"});
  UseService(server);
  const TFileItem item = AddRecording(30, cSender, 30);
  Open(item);
  // Every key queues a draft save; the send is queued behind them without waiting.
  Type("abcdefghijklmnop");
  // No wait before the click: the 16 edits may still be queued. A save that overtook the send
  // would leave a shorter text, and one that came after it would add a draft row.
  SendButton()->click();
  WaitIdle();
  const auto rows = Messages(item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Draft);
  EXPECT_EQ(ExtractConclusion(rows[0].Text), "abcdefghijklmnop");
}

TEST_F(ConclusionPageTest, ClosingCutsAHungSendOffAndKeepsItsDraft) {
  // The service takes the request and never answers; the push's own time-out is two minutes.
  TPushServer server({"--keys", cSender + "=group-key-1", "--hang"});
  UseService(server);
  // Must follow UseService(), which has just set 10 seconds.
  SetIntParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"PushTimeout", 120);
  const TFileItem item = AddRecording(70, cSender, 70);
  Open(item);
  Type("Hung");
  SendButton()->click();
  // Waits until the request is logged, so the window is closed while the push is really under way
  // and not before it began.
  const QDeadlineTimer asked(20000);
  while (server.Requests().empty() && !asked.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The lookup never gets an answer, so the push itself is not reached.
  ASSERT_EQ(server.Requests().size(), 1u);
  // Closing is not held by the push: it waits a few seconds, then cuts it off.
  const QElapsedTimer closing = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  fForm.reset();
  // The limit lies far below the time-out of 120 s, so passing means that the push was cut off and
  // did not simply run out.
  EXPECT_LT(closing.elapsed(), 30000);
  const auto rows = Messages(item);
  ASSERT_EQ(rows.size(), 1u);
  // The outcome of the cut-off send counts as a failure: the row stays a draft, keeps its number
  // and has no message file.
  EXPECT_TRUE(rows[0].Draft);
  EXPECT_EQ(rows[0].MessageNo, "1");
  EXPECT_EQ(ExtractConclusion(rows[0].Text), "Hung");
  EXPECT_TRUE(QDir(QFileInfo(item.FileName).path()).entryList({"*.msg*"}).isEmpty());
  // Opened again, the text is back in the box and goes out as message 1.
  TPushServer answering({"--keys", cSender + "=group-key-1"});
  // Points the settings to the new server's port and puts the time-out back to 10.
  UseService(answering);
  // The old window is gone, so this builds a new one, which can know the text only from the stored
  // draft.
  Open(item);
  EXPECT_EQ(Box()->toPlainText(), "Hung");
  SendButton()->click();
  WaitIdle();
  EXPECT_TRUE(fNotices.isEmpty()) << fNotices.join(u'\n').toStdString();
  ASSERT_EQ(Messages(item).size(), 1u);
  EXPECT_FALSE(Messages(item)[0].Draft);
  EXPECT_TRUE(QFileInfo(QFileInfo(item.FileName).path() + "/bip3_70.msg1").isFile());
}

TEST_F(ConclusionPageTest, SendThatWentOutIsStoredAlthoughTheWindowClosed) {
  TPushServer server({"--keys", cSender + "=group-key-1"});
  UseService(server);
  const TFileItem item = AddRecording(71, cSender, 71);
  Open(item);
  Type("Closed at once");
  SendButton()->click();
  // No events are processed between the click and this line, so closing has to finish the send and
  // store its result by itself.
  fForm.reset();  // before the window thread ever ran the send's end
  // Both requests are in the log when the window is gone: an answering service is given the time
  // to complete, unlike the hung one in the test before.
  ASSERT_EQ(server.Requests().size(), 2u);
  const auto rows = Messages(item);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].Draft);
  EXPECT_EQ(rows[0].MessageNo, "1");
  EXPECT_TRUE(QFileInfo(QFileInfo(item.FileName).path() + "/bip3_71.msg1").isFile());
}

TEST_F(ConclusionPageTest, HistoryListsSentMessagesWithReceipts) {
  const TFileItem item = AddRecording(40, cSender, 40);
  const QDateTime sent(QDate(2026, 3, 4), QTime(10, 5, 6));
  // The rows are written straight into the database, so no service is needed. The last argument
  // tells a draft (true) from a sent message (false).
  TArchiveClientDB::UpdateMessage(item.RecordId, 40, "1",
                                  CreateConclusionMessage(40, "1", "a.msg1", "One", sent), {}, cSender, false);
  TArchiveClientDB::UpdateMessage(item.RecordId, 40, "2", "not a message", {}, cSender, false);
  // Message 1 alone gets a receipt, one minute after it was sent; message 2 stays without one.
  TArchiveClientDB::UpdateMessageReceived(40, "1", sent.addSecs(60));
  TArchiveClientDB::UpdateMessage(item.RecordId, 40, {}, CreateConclusionMessage(40, {}, {}, "Draft\ntext", sent), {},
                                  cSender, true);
  Open(item);
  WaitIdle();
  // The draft fills the box and does not appear in the history.
  EXPECT_EQ(Box()->toPlainText(), "Draft\ntext");
  const QStringList lines = History()->toPlainText().split(u'\n');
  ASSERT_EQ(lines.size(), 9) << History()->toPlainText().toStdString();
  EXPECT_TRUE(lines[0].startsWith(Text(29).left(Text(29).indexOf(QLatin1String("%s"))))) << lines[0].toStdString();
  // Sent at 10:05:06 plus 60 s gives 10:06:06. The date follows the user's locale, so it is
  // formatted the same way here instead of being a literal.
  EXPECT_EQ(lines[1], Text(36).replace(QLatin1String("%s"),
                                       QLocale().toString(sent.date(), QLocale::ShortFormat) + QStringLiteral(" 10:06:06")));
  EXPECT_EQ(lines[2], QString(42, u'-'));
  EXPECT_EQ(lines[3], "One");
  EXPECT_EQ(lines[7], "not a message");  // an unreadable text as it is
  EXPECT_EQ(lines[8], QString(31, u'='));
  // Without an opened study the page is empty.
  Form().LoadConclusion(nullptr, nullptr);
  EXPECT_TRUE(History()->toPlainText().isEmpty());
  EXPECT_TRUE(Box()->toPlainText().isEmpty());
}

TEST_F(ConclusionPageTest, TypingIntoTheHistoryWritesIntoTheBox) {
  const TFileItem item = AddRecording(50, cSender, 50);
  Open(item);
  Type("ab");
  // The key goes to the history box, which passes it on and stays unchanged itself.
  QTest::keyClicks(History(), "c");
  WaitIdle();
  EXPECT_EQ(Box()->toPlainText(), "abc");
  // The cursor stands behind the new letter, so further typing goes on from there.
  EXPECT_EQ(Box()->textCursor().position(), 3);
  EXPECT_TRUE(History()->toPlainText().isEmpty());
  ASSERT_EQ(Messages(item).size(), 1u);
  // A letter that came in this way is saved as a draft like one typed into the box.
  EXPECT_EQ(ExtractConclusion(Messages(item)[0].Text), "abc");
}

TEST_F(ConclusionPageTest, NewRecordsAreNoticedPerSender) {
  TPushServer server({"--keys", "sender-a=key-a", "sender-b=key-b"});
  UseService(server);
  // Added with aNotified false, so these records are due for a notice. The two of sender-a are not
  // adjacent, which shows that grouping does not depend on neighbours.
  const TFileItem a1 = AddRecording(60, "sender-a", 601, false);
  const TFileItem b1 = AddRecording(61, "sender-b", 611, false);
  const TFileItem a2 = AddRecording(62, "sender-a", 602, false);
  const TFileItem c1 = AddRecording(63, "sender-c", 631, false);  // unknown to the service
  Form().NotifyNewRec();
  WaitIdle();
  std::vector<std::pair<std::string, std::string>> pushed;  // key, record numbers
  // Lookups are logged as well, so only the requests to the send path are collected.
  for (const auto& r : server.Requests())
    if (r["path"] == "/fcm/send") {
      const auto body = nlohmann::json::parse(r["body"].get<std::string>());
      EXPECT_EQ(body["data"]["msg_type"], "2");
      pushed.emplace_back(body["to"], body["data"]["record_nos"]);
    }
  // One push per sender, with the record numbers joined by commas; sender-c gets none because its
  // lookup is refused.
  const std::vector<std::pair<std::string, std::string>> expected{{"key-a", "601,602"}, {"key-b", "611"}};
  EXPECT_EQ(pushed, expected);
  std::vector<std::uint64_t> waiting;
  for (const TRecord& r : TArchiveClientDB::GetNotNotifiedRecord()) waiting.push_back(r.RecN);
  // Only the refused record still waits: the accepted ones were marked as notified, while 631 is
  // kept for a later try.
  EXPECT_EQ(waiting, std::vector<std::uint64_t>{631});
  // The refused sender is not asked again at the next refill.
  const std::size_t before = server.Requests().size();
  Form().NotifyNewRec();
  WaitIdle();
  // The total includes lookups, so an unchanged count means that the service was not contacted at
  // all.
  EXPECT_EQ(server.Requests().size(), before);
}

}  // namespace
}  // namespace vl::test
