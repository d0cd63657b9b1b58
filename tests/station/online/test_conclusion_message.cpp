// The conclusion message's exact text, its time text, the message-file numbering and the run of
// the new-records notice over the senders.

#include <gtest/gtest.h>


#include <stdexcept>

#include "station/online/ConclusionMessage.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

namespace vl::test {
namespace {

// One fixed wall-clock time; only the offset from UTC varies. The single-digit hour, minute,
// second and the 7 ms show whether the text is padded with zeros.
QDateTime At(int aOffsetSeconds) {
  return QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4, 7), Qt::OffsetFromUTC, aOffsetSeconds);
}

TEST(ConclusionMessage, TimeTextCarriesTheOffset) {
  // The offset is given in seconds: -(18000 + 1800) becomes -05:30. Zero is written as Z, not
  // +00:00, and 45 minutes checks an offset below one hour.
  const std::pair<int, const char*> cases[] = {
      {3 * 3600, "2026-03-07T09:05:04.007+03:00"},
      {-(5 * 3600 + 30 * 60), "2026-03-07T09:05:04.007-05:30"},
      {0, "2026-03-07T09:05:04.007Z"},
      {45 * 60, "2026-03-07T09:05:04.007+00:45"},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(MessageTimeText(At(offset)), QString::fromUtf8(text)) << offset;
}

TEST(ConclusionMessage, StringEscapesOnlyItsOwnSet) {
  // The slash is escaped too, which JSON allows but does not require, so a general JSON writer may
  // give a different text.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c\/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x01\x1f", "\"\x01\x1f\""},  // other control characters as they are
      {"Норма €", "\"Норма €\""},     // non-ASCII as it is
      {"", R"("")"},
  };
  for (const auto& [text, json] : cases)
    EXPECT_EQ(MessageJsonString(QString::fromUtf8(text)), QString::fromUtf8(json)) << json;
}

TEST(ConclusionMessage, SentAndDraftMessagesAreExact) {
  // The record number is 2^64 - 1, which no signed 64-bit integer or double can hold exactly, and
  // it is written as a quoted string. The lone \n of the conclusion leaves as \r\n.
  EXPECT_EQ(CreateConclusionMessage(18446744073709551615ull, "11", "rec.msg11", "Ритм 1/1\nНорма", At(3 * 3600)),
            QString::fromUtf8(R"({"msg_type":"1","time":"2026-03-07T09:05:04.007+03:00","record_no":"18446744073709551615",)"
                              R"("msg_file_name":"rec.msg11","msg_no":"11","msg_content":{"conclusion":"Ритм 1\/1\r\nНорма"}})"));
  // A draft: no number and no file; a CR LF typed as such stays one line break.
  EXPECT_EQ(CreateConclusionMessage(5, "", "", "a\r\nb", At(0)),
            QString::fromUtf8(R"({"msg_type":"1","time":"2026-03-07T09:05:04.007Z","record_no":"5",)"
                              R"("msg_file_name":"","msg_no":"","msg_content":{"conclusion":"a\r\nb"}})"));
}

TEST(ConclusionMessage, ConclusionIsReadBackOrTheTextItself) {
  const QString message = CreateConclusionMessage(5, "1", "r.msg1", "Норма\n/ok", At(0));
  // The line break comes back as \r\n, the form it has inside the message, not as the \n that was
  // put in.
  EXPECT_EQ(ExtractConclusion(message), "Норма\r\n/ok");
  // The cases fail at different depths: no JSON, msg_content that is no object, a conclusion that
  // is no string, an array at the top, and nothing at all. Each gives the input back unchanged.
  for (const char* raw : {"not json", R"({"msg_content":"x"})", R"({"msg_content":{"conclusion":5}})", "[1]", ""})
    EXPECT_EQ(ExtractConclusion(QString::fromUtf8(raw)), QString::fromUtf8(raw)) << raw;
}

// Suffixes are compared as numbers: msg10 beats msg2, although it sorts before it as text. Signs
// and spaces, which common number parsers accept, must be turned down here.
TEST(ConclusionMessage, NextMessageNumberFollowsTheHighestFile) {
  struct TCase {
    const char* rWhat;
    std::vector<const char*> rFiles;
    int rLast;
  };
  const TCase cases[] = {
      {"none", {}, 0},
      {"1, 2 and 10", {"rec.msg1", "rec.msg2", "rec.msg10"}, 10},
      {"suffixes that are no number do not count", {"rec.msg", "rec.msgx", "rec.msg3a", "rec.msg-4", "rec.msg+5", "rec.msg 6"}, 0},
      {"other recordings do not count", {"rec2.msg9", "re.msg8", "rec.msg2"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rWhat);
    // A new folder for each case keeps the files of one case from counting in the next.
    TTempDir dir("msgno");
    WriteBytes(dir.File("rec.kvf"), "");
    for (const char* f : c.rFiles) WriteBytes(dir.File(f), "{}");
    const QString recording = QString::fromStdString(dir.File("rec.kvf"));
    EXPECT_EQ(GetLastMessageNo(recording, ".msg"), c.rLast);
    EXPECT_EQ(GetNextMessageFileName(recording), QString::fromStdString(dir.File("rec.msg" + std::to_string(c.rLast + 1))));
  }
}

TEST(ConclusionMessage, NumberOfASentMessageWithoutFileIsNotGivenAgain) {
  TTempDir dir("msgno");
  WriteBytes(dir.File("rec.msg2"), "{}");
  const QString recording = QString::fromStdString(dir.File("rec.kvf"));
  // The result is one more than the larger of the highest file, here 2, and the number passed in:
  // 0 and 2 both give 3.
  EXPECT_EQ(NextMessageNo(recording, 0), 3);
  EXPECT_EQ(NextMessageNo(recording, 2), 3);
  EXPECT_EQ(NextMessageNo(recording, 5), 6);  // message 5 went out, its file is missing
  EXPECT_EQ(MessageFileName(recording, 6), QString::fromStdString(dir.File("rec.msg6")));
}

TEST(ConclusionMessage, TextFileIsUtf8WithoutMarkAndFailuresRaise) {
  TTempDir dir("msgfile");
  const std::string name = dir.File("rec.msg1");
  WriteTextFile(QString::fromStdString(name), QString::fromUtf8("{\"c\":\"Ритм\"}"));
  // The comparison is by bytes, so a byte order mark at the start would make it fail.
  EXPECT_EQ(ReadBytes(name), "{\"c\":\"Ритм\"}");
  WriteTextFile(QString::fromStdString(name), "{}");  // replaced whole
  EXPECT_EQ(ReadBytes(name), "{}");
  // The folder "missing" does not exist, and the writer must raise instead of creating it or
  // failing silently.
  EXPECT_THROW(WriteTextFile(QString::fromStdString(dir.File("missing/rec.msg1")), "{}"), std::runtime_error);
}

TEST(NewRecordsNotice, MessageJoinsTheNumbers) {
  EXPECT_EQ(NewRecordsMessage({"7", "12", "3"}), R"({"msg_type":"2","record_nos":"7,12,3"})");
}

TEST(NewRecordsNotice, EachSenderGetsOneNoticeAndFailuresBackOff) {
  const std::vector<TNotifyRecord> records = {{"1", "a@x"}, {"2", "b@x"}, {"3", "a@x"}, {"4", ""}};
  const QDateTime t0(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
  TNoticeBackOff backOff;
  std::vector<std::pair<QString, QStringList>> pushed;
  QStringList marked;
  // The send callback captures this by reference, so clearing it later makes the same callback
  // accept a@x.
  bool refuseA = true;
  auto send = [&](const QString& aAddress, const QStringList& aNos) {
    // The push is noted before the answer is chosen, so refused pushes show up in the list too.
    pushed.emplace_back(aAddress, aNos);
    return !(refuseA && aAddress == "a@x");
  };
  auto mark = [&](const QString& aNo) { marked << aNo; };

  // a@x refused: b@x and the record without a sender go on.
  RunNewRecordsNotice(records, send, mark, backOff, t0, 3600);
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(pushed[0], (std::pair<QString, QStringList>{"a@x", {"1", "3"}}));
  // Records are grouped by sender, in the order in which the senders first appear. Record 4 has no
  // address: it is marked without a push, so it does not wait forever.
  EXPECT_EQ(pushed[1], (std::pair<QString, QStringList>{"b@x", {"2"}}));
  EXPECT_EQ(marked, (QStringList{"2", "4"}));

  // The next refill soon after: a@x is not pushed again yet.
  pushed.clear();
  marked.clear();
  // 60 s after the refusal is less than the 3600 s back-off, so nothing is pushed and nothing
  // marked.
  RunNewRecordsNotice({{"1", "a@x"}, {"3", "a@x"}}, send, mark, backOff, t0.addSecs(60), 3600);
  EXPECT_TRUE(pushed.empty());
  EXPECT_TRUE(marked.isEmpty());

  // Later it is tried again and, accepted now, marked.
  refuseA = false;
  // Exactly 3600 s after the refusal is already enough for a new try.
  RunNewRecordsNotice({{"1", "a@x"}, {"3", "a@x"}}, send, mark, backOff, t0.addSecs(3600), 3600);
  EXPECT_EQ(pushed.size(), 1u);
  EXPECT_EQ(marked, (QStringList{"1", "3"}));
}

// A send that returns false concerns one sender and the run goes on; one that throws ends the run.
// So b@x is never tried here, and the error goes to the debug log instead of reaching the caller.
TEST(NewRecordsNotice, TransportFailureEndsTheRun) {
  TDebugCapture capture;
  TNoticeBackOff backOff;
  QStringList tried, marked;
  RunNewRecordsNotice(
      {{"1", "a@x"}, {"2", "b@x"}},
      [&](const QString& aAddress, const QStringList&) -> bool {
        tried << aAddress;
        throw std::runtime_error("Could not connect");
      },
      [&](const QString& aNo) { marked << aNo; }, backOff, QDateTime::currentDateTimeUtc(), 3600);
  EXPECT_EQ(tried, QStringList{"a@x"});
  EXPECT_TRUE(marked.isEmpty());
  EXPECT_TRUE(backOff.rRefusedAt.empty());  // not the sender's fault: tried again at the next run
  EXPECT_TRUE(capture.Contains("Error NotifyReceivedNewFile Could not connect"));
}

}  // namespace
}  // namespace vl::test
