#pragma once
// The messages a doctor's answer travels in: the conclusion message (its exact JSON text, which
// is stored in the database and in the numbered message file beside the recording), its time
// text, the numbering of the message files, the new-records notice and its run over the senders.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vl {

// Local time with milliseconds and the offset from UTC: "2026-12-17T14:05:09.007+03:00",
// "...-05:30", or "...Z" at offset 0.
QString MessageTimeText(const QDateTime& aLocal);

// A JSON string value (with its quotes) as the conclusion messages write it: '"', '\' and '/'
// escaped, backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r, every other
// character (non-ASCII and the other control characters) as it is.
QString MessageJsonString(const QString& aText);

// The conclusion message, compact, keys in their fixed order: msg_type "1", time, record_no,
// msg_file_name, msg_no, msg_content {conclusion}. Line breaks of the conclusion become CR LF.
// A draft has an empty number and file name.
QString CreateConclusionMessage(std::uint64_t aRecordNo, const QString& aMsgNo, const QString& aMsgFileName,
                                const QString& aConclusion, const QDateTime& aLocalTime);

// The conclusion inside a stored message text; the text itself when it is no such message.
QString ExtractConclusion(const QString& aText);

// Message files of a recording: its name with the extension replaced by aExt (".msg"), followed
// by the message number. The highest number among the existing files whose suffix is a whole
// decimal number, at least 0.
int GetLastMessageNo(const QString& aFileName, const QString& aExt);
// The file of the next message: the prefix followed by GetLastMessageNo + 1.
QString GetNextMessageFileName(const QString& aFileName);
// The message file of number aMsgNo: the prefix followed by the number.
QString MessageFileName(const QString& aFileName, int aMsgNo);
// The number of the next message: one above the highest of the message files and of
// aHighestStored, the highest number the database holds for the record's sent messages. A message
// that went out but whose file could not be written keeps its number that way.
int NextMessageNo(const QString& aFileName, int aHighestStored);

// Creates or replaces aFileName with aText in UTF-8 without a byte-order mark, atomically.
// Raises EAtomicWriteError naming the file and the system's reason.
void WriteTextFile(const QString& aFileName, const QString& aText);

// The new-records notice: {"msg_type":"2","record_nos":"n1,n2,..."}.
std::string NewRecordsMessage(const QStringList& aRecordNos);

// One record waiting for its notice.
struct TNotifyRecord {
  QString rRecordNo;
  QString rSenderAddress;
};

// The run of the new-records notice. Records are grouped by sender (senders in the order they
// first appear) and one notice goes to each. A sender with an empty address counts as notified
// without a push. A sender the service refused (aSend answers false) is left for later and the
// run goes on with the next; a sender that was refused is skipped until aRetryAfter has passed
// since its refusal (so a failing sender is not pushed again at every refill). A failure of the
// transport (aSend raises) ends the run. aMarkNotified is called for each number of a notified
// sender. The refusals are kept in aBackOff between runs.
using TSendNoticeProcedure = std::function<bool(const QString& aAddress, const QStringList& aRecordNos)>;
using TMarkNotifiedProcedure = std::function<void(const QString& aRecordNo)>;
struct TNoticeBackOff {
  std::map<QString, QDateTime> rRefusedAt;
};
void RunNewRecordsNotice(const std::vector<TNotifyRecord>& aRecords, const TSendNoticeProcedure& aSend,
                         const TMarkNotifiedProcedure& aMarkNotified, TNoticeBackOff& aBackOff, const QDateTime& aNow,
                         qint64 aRetryAfterSeconds);

}  // namespace vl
