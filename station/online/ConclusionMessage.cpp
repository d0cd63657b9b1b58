/*
 * Builds and reads the JSON texts of conclusion messages, numbers the message files that lie
 * beside a recording, and notifies senders of newly received records. A message file is named
 * after the recording, with its extension replaced by ".msg" and a number, and the next number
 * comes from a scan of the folder. The notice run does no sending or storing itself: it works
 * through two callbacks and a back-off table that the caller keeps between runs.
 */
#include "station/online/ConclusionMessage.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>

#include "foundation/AtomicFile.h"
#include "foundation/Debug.h"

namespace vl {

QString MessageTimeText(const QDateTime& aLocal) {
  const QDate d = aLocal.date();
  const QTime t = aLocal.time();
  QString text = QString::asprintf("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d", d.year(), d.month(), d.day(), t.hour(),
                                   t.minute(), t.second(), t.msec());
  const int offset = aLocal.offsetFromUtc();
  if (offset == 0) return text + u'Z';
  // The sign is printed separately, so the division works on the absolute value: an offset of
  // -12600 seconds is 210 minutes and gives "-03:30".
  const int minutes = std::abs(offset) / 60;
  return text + QString::asprintf("%c%.2d:%.2d", offset > 0 ? '+' : '-', minutes / 60, minutes % 60);
}

// Works character by character, so the backslashes it adds are not escaped again. Escaping "/" is
// optional in JSON and reads back as the same character.
QString MessageJsonString(const QString& aText) {
  QString out;
  out.reserve(aText.size() + 2);
  out += u'"';
  for (const QChar c : aText) {
    switch (c.unicode()) {
      case u'"': out += QStringLiteral("\\\""); break;
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'/': out += QStringLiteral("\\/"); break;
      case u'\b': out += QStringLiteral("\\b"); break;
      case u'\t': out += QStringLiteral("\\t"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\f': out += QStringLiteral("\\f"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      default: out += c;
    }
  }
  out += u'"';
  return out;
}

QString CreateConclusionMessage(std::uint64_t aRecordNo, const QString& aMsgNo, const QString& aMsgFileName,
                                const QString& aConclusion, const QDateTime& aLocalTime) {
  QString conclusion = aConclusion;
  // Reduces CRLF to LF first; otherwise the next step would turn an existing CRLF into CR CR LF.
  // Mixed line ends all come out as CRLF.
  conclusion.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  conclusion.replace(u'\n', QStringLiteral("\r\n"));
  // Joined by hand to fix the order of the members, as QJsonObject would sort them by key. The
  // record and message numbers are written as strings.
  return QStringLiteral("{\"msg_type\":\"1\",\"time\":") + MessageJsonString(MessageTimeText(aLocalTime)) +
         QStringLiteral(",\"record_no\":") + MessageJsonString(QString::number(aRecordNo)) +
         QStringLiteral(",\"msg_file_name\":") + MessageJsonString(aMsgFileName) + QStringLiteral(",\"msg_no\":") +
         MessageJsonString(aMsgNo) + QStringLiteral(",\"msg_content\":{\"conclusion\":") +
         MessageJsonString(conclusion) + QStringLiteral("}}");
}

// Text that is not JSON, or lacks a string at msg_content.conclusion, comes back whole. An empty
// conclusion string is a valid result and comes back empty.
QString ExtractConclusion(const QString& aText) {
  const QJsonDocument doc = QJsonDocument::fromJson(aText.toUtf8());
  if (!doc.isObject()) return aText;
  const QJsonValue content = doc.object().value(QStringLiteral("msg_content"));
  if (!content.isObject()) return aText;
  const QJsonValue conclusion = content.toObject().value(QStringLiteral("conclusion"));
  return conclusion.isString() ? conclusion.toString() : aText;
}

namespace {
// The recording's name with its extension replaced by aExt.
QString MessagePrefix(const QString& aFileName, const QString& aExt) {
  const QFileInfo info(aFileName);
  const QString base = info.fileName();
  const qsizetype dot = base.lastIndexOf(u'.');
  // Only the last extension goes: "a.b.dat" gives "a.b". A name whose only dot comes first, such
  // as ".rec", is kept whole.
  const QString stem = dot > 0 ? base.left(dot) : base;
  // Cut from the path as given, so a relative path stays relative and a bare name gets no folder.
  const QString folder = aFileName.left(aFileName.size() - base.size());
  return folder + stem + aExt;
}
}  // namespace

// Reads the folder afresh on each call and returns 0 when no message file exists. With a.msg2,
// a.msg10 and a.msg3.tmp beside a.dat the result is 10.
int GetLastMessageNo(const QString& aFileName, const QString& aExt) {
  const QString prefix = MessagePrefix(aFileName, aExt);
  const QFileInfo prefixInfo(prefix);
  const QString start = prefixInfo.fileName();
  QDir dir(prefixInfo.path());
  int last = 0;
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    if (!name.startsWith(start)) continue;
    const QString suffix = name.mid(start.size());
    // toInt alone would also take a sign, as in "+5"; only plain digits count as a message number.
    if (suffix.isEmpty() || !std::all_of(suffix.begin(), suffix.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
      continue;
    bool ok = false;
    const int n = suffix.toInt(&ok);
    // Digits too large for an int leave ok false, and the file is passed over.
    if (ok) last = std::max(last, n);
  }
  return last;
}

// Only works out a name and creates nothing: a second call before the file is written returns the
// same one.
QString GetNextMessageFileName(const QString& aFileName) {
  return MessageFileName(aFileName, GetLastMessageNo(aFileName, QStringLiteral(".msg")) + 1);
}

QString MessageFileName(const QString& aFileName, int aMsgNo) {
  return MessagePrefix(aFileName, QStringLiteral(".msg")) + QString::number(aMsgNo);
}

// Takes the higher of both sources, so a stored number is not reused when its file is gone: files
// up to 3 and a stored 5 give 6.
int NextMessageNo(const QString& aFileName, int aHighestStored) {
  return std::max(GetLastMessageNo(aFileName, QStringLiteral(".msg")), aHighestStored) + 1;
}

void WriteTextFile(const QString& aFileName, const QString& aText) {
  const QByteArray data = aText.toUtf8();
  // The view does not copy, so data must live until the call returns.
  WriteFileAtomically(aFileName.toStdString(), std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

std::string NewRecordsMessage(const QStringList& aRecordNos) {
  return "{\"msg_type\":\"2\",\"record_nos\":\"" + aRecordNos.join(u',').toStdString() + "\"}";
}

// Groups the records by sender in order of first appearance and sends one notice per sender.
// Records are marked only after their notice was accepted; those of a refused or postponed sender
// stay unmarked.
void RunNewRecordsNotice(const std::vector<TNotifyRecord>& aRecords, const TSendNoticeProcedure& aSend,
                         const TMarkNotifiedProcedure& aMarkNotified, TNoticeBackOff& aBackOff, const QDateTime& aNow,
                         qint64 aRetryAfterSeconds) {
  std::vector<std::pair<QString, QStringList>> senders;
  for (const TNotifyRecord& r : aRecords) {
    auto it = std::find_if(senders.begin(), senders.end(), [&](const auto& s) { return s.first == r.rSenderAddress; });
    if (it == senders.end()) it = senders.insert(senders.end(), {r.rSenderAddress, {}});
    it->second << r.rRecordNo;
  }
  for (const auto& [address, numbers] : senders) {
    // Without an address there is nobody to tell, so these records are marked without a notice.
    if (!address.isEmpty()) {
      const auto refused = aBackOff.rRefusedAt.find(address);
      // With a retry time of 600, a sender refused 200 seconds ago is skipped, and one refused
      // exactly 600 seconds ago is tried again.
      if (refused != aBackOff.rRefusedAt.end() && refused->second.secsTo(aNow) < aRetryAfterSeconds) continue;
      bool sent = false;
      try {
        sent = aSend(address, numbers);
      } catch (const std::exception& e) {
        // An exception ends the whole run without recording a refusal, so no back-off holds this
        // sender up next time. Senders handled earlier in the run stay marked.
        DebugMsg(std::string("Error NotifyReceivedNewFile ") + e.what());
        return;  // no connection: the others wait for the next run
      }
      if (!sent) {
        aBackOff.rRefusedAt[address] = aNow;
        continue;
      }
      aBackOff.rRefusedAt.erase(address);
    }
    for (const QString& n : numbers) aMarkNotified(n);
  }
}

}  // namespace vl
