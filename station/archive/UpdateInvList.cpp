#include "station/archive/UpdateInvList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>

#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveImporter.h"

namespace vl {

// ---------------------------------------------------------------------------------------------
// Listing files

namespace {

void Log(const QString& aText) { DebugMsg(std::string_view(aText.toUtf8().constData())); }

// The extension of a name as the archive has always read it: from the last '.' on, or empty.
QString ExtensionOf(const QString& aName) {
  const qsizetype dot = aName.lastIndexOf(u'.');
  return dot < 0 ? QString() : aName.mid(dot);
}

// Lists one tree; each file goes to every target whose extension text its lower-cased extension
// contains.
struct TFolderWalk {
  std::vector<std::pair<QString, QStringList*>> Targets;  // extension text (lower case), list
  bool IncludeFolders = false;
  bool Recursive = false;
  QStringList* FolderTarget = nullptr;
  QSet<QString>* Regular = nullptr;  // listed files known to be regular files (not through a link)
  std::set<std::pair<dev_t, ino_t>> Visited;

  void Walk(const QString& aFolder, bool aTop) {
    const QByteArray path = aFolder.toUtf8();
    struct stat self {};
    if (::stat(path.constData(), &self) == 0 && !Visited.emplace(self.st_dev, self.st_ino).second) return;
    DIR* dir = ::opendir(path.constData());
    if (!dir) {
      // A missing folder is an ordinary answer (an archive on a drive that is not there).
      if (errno != ENOENT) Log(QString::fromStdString(ErrnoText("cannot list", path.toStdString(), errno)));
      return;
    }
    const bool listFolders = IncludeFolders && aTop && FolderTarget;
    QString prefix = aFolder;
    if (!prefix.endsWith(u'/')) prefix += u'/';
    std::vector<QString> subfolders;
    while (const dirent* e = ::readdir(dir)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      if (IncludeFolders && n[0] == '.') continue;  // hidden
      const QString name = QString::fromUtf8(n);
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st {};
        isDir = ::stat((prefix + name).toUtf8().constData(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) {
        if (Recursive) subfolders.push_back(prefix + name);
        if (listFolders) FolderTarget->push_back(prefix + name);
        continue;
      }
      const QString ext = ExtensionOf(name).toLower();
      if (ext.isEmpty()) continue;
      for (const auto& [text, target] : Targets)
        if (!text.isEmpty() && ext.contains(text)) {
          target->push_back(prefix + name);
          if (Regular && e->d_type == DT_REG) Regular->insert(target->back());
        }
    }
    ::closedir(dir);
    for (const QString& sub : subfolders) Walk(sub, false);
  }
};

// Sorted without regard to letter case (exact order among names that differ only in case), exact
// duplicates dropped.
void SortUnique(QStringList& aFiles) {
  std::sort(aFiles.begin(), aFiles.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  aFiles.erase(std::unique(aFiles.begin(), aFiles.end()), aFiles.end());
}

}  // namespace

void FindFilesByExt(const QString& aFolder, QStringList& aTarget, const QString& aExt, bool aIncludeFolders,
                    bool aRecursive) {
  QString folder = aFolder;
  if (!folder.endsWith(u'/')) folder += u'/';
  if (aIncludeFolders) aTarget.push_back(folder);
  TFolderWalk walk;
  walk.Targets = {{aExt.toLower(), &aTarget}};
  walk.IncludeFolders = aIncludeFolders;
  walk.Recursive = aRecursive;
  walk.FolderTarget = &aTarget;
  walk.Walk(folder, true);
}

// ---------------------------------------------------------------------------------------------
// The thread

TUpdateInvListThread::TUpdateInvListThread(TUiQueue& aQueue, QStringList aPathList, QString aDataPath,
                                           QString aSampleRecording)
    : fQueue(aQueue),
      fPathList(std::move(aPathList)),
      fDataPath(std::move(aDataPath)),
      fSampleRecording(std::move(aSampleRecording)) {}

TUpdateInvListThread::~TUpdateInvListThread() {
  fTerminated = true;
  WaitFor();
  fGuard.Revoke();
}

void TUpdateInvListThread::Start() {
  if (fThread.joinable()) return;
  fWorking = true;
  fThread = std::thread([this] { Execute(); });
}

void TUpdateInvListThread::WaitFor() {
  if (fThread.joinable()) fThread.join();
}

QString TUpdateInvListThread::SampleRecordingPath(const QString& aProgramFolder) {
  QString folder = aProgramFolder;
  if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
  return folder + QStringLiteral("Example/sample_rec.kvf");
}

void TUpdateInvListThread::Execute() {
  fWorking = true;
  try {
    ScanRecordFiles();
    ScanMessageFiles();
  } catch (const std::exception& e) {
    Log(QStringLiteral("Folder scan ended: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    Log(QStringLiteral("Folder scan ended by an unknown error"));
  }
  EndUpdate();
  fWorking = false;
}

void TUpdateInvListThread::ListFiles(QStringList& aRecordings, QStringList& aReceipts,
                                     QSet<QString>& aRegular) const {
  // One walk of each tree finds both kinds.
  TFolderWalk walk;
  walk.Targets = {{QStringLiteral(".kvf"), &aRecordings}, {QStringLiteral(".smsg"), &aReceipts}};
  walk.Recursive = true;
  walk.Regular = &aRegular;
  for (const QString& folder : fPathList) {
    if (fTerminated) break;
    QString top = folder;
    if (!top.endsWith(u'/')) top += u'/';
    walk.Walk(top, true);
  }
  SortUnique(aRecordings);
  SortUnique(aReceipts);
}

void TUpdateInvListThread::RunPass(const std::function<QStringList()>& aList,
                                   const std::function<void(const QString&)>& aOne,
                                   const std::function<void()>& aFlush) {
  struct TEnd {
    TUpdateInvListThread* Self;
    ~TEnd() { Self->DoProgress(TProgressEventMode::pmEnd, 0); }
  } end{this};
  DoProgress(TProgressEventMode::pmStart, 0);
  const QStringList files = aList();
  if (fTerminated) return;
  StartImportBatch();
  struct TBracket {
    const std::function<void()>& Flush;
    ~TBracket() {
      try {
        if (Flush) Flush();
        EndImportBatch();
      } catch (const std::exception& e) {
        Log(QStringLiteral("Folder scan: ") + QString::fromUtf8(e.what()));
      }
    }
  } bracket{aFlush};
  const qsizetype count = files.size();
  for (qsizetype i = 0; i < count; ++i) {
    if (fTerminated) return;
    aOne(files[i]);
    if (fTerminated) return;
    DoProgress(TProgressEventMode::pmProgress, static_cast<int>(i * 100 / count));
  }
}

namespace {

// Headers read but not yet stored, as the rows they give. The rows of several headers are written
// in one transaction (each header's rows always together), so that a first import is not
// dominated by commits; the files are read and their rows made outside it, and a batch is stored
// after cMaxBatch headers or cMaxBatchTime, so the window thread never waits long for the
// database.
class THeaderBatch {
 public:
  static constexpr std::size_t cMaxBatch = 256;
  static constexpr std::chrono::milliseconds cMaxBatchTime{50};

  THeaderBatch() { fItems.reserve(cMaxBatch); }

  void Add(THeaderRows aRows) {
    if (fItems.empty()) fStarted = std::chrono::steady_clock::now();
    fItems.push_back(std::move(aRows));
    if (fItems.size() >= cMaxBatch || std::chrono::steady_clock::now() - fStarted >= cMaxBatchTime) Store();
  }

  void Store() {
    if (fItems.empty()) return;
    try {
      TArchiveClientDB::Transaction([&] {
        for (const THeaderRows& h : fItems) ImportHeaderRows(h);
      });
    } catch (const std::exception&) {
      // The database refused one of them: each alone, so the others are still stored.
      for (const THeaderRows& h : fItems) {
        try {
          ImportHeaderRows(h);
        } catch (const std::exception& e) {
          Log(QStringLiteral("Error CheckFile ") + h.Record.FileName + QStringLiteral(": ") +
              QString::fromUtf8(e.what()));
        }
      }
    }
    fItems.clear();
  }

 private:
  std::vector<THeaderRows> fItems;
  std::chrono::steady_clock::time_point fStarted;
};

}  // namespace

void TUpdateInvListThread::ScanRecordFiles() {
  QSet<QString> known;
  THeaderBatch batch;
  // Kept for every file of the pass.
  THeaderBytes bytes;
  TFileInfo header;
  const auto list = [&] {
    QStringList files;
    fReceipts.clear();
    // The regular files the walk found exist; only the rows of other files are looked at again.
    QSet<QString> regular;
    ListFiles(files, fReceipts, regular);
    if (!fSampleRecording.isEmpty() && !files.contains(fSampleRecording)) files.push_back(fSampleRecording);
    if (!fTerminated) known = DeleteMissingRecords(regular);
    return files;
  };
  const auto one = [&](const QString& aFile) {
    // The sample recording is listed whether it is there or not; only its absence is quiet.
    if (known.contains(aFile) || (aFile == fSampleRecording && !QFileInfo::exists(aFile))) return;
    TRecordFileFacts facts;
    if (ReadHeaderFile(aFile, bytes, header, facts))
      batch.Add(MakeHeaderRows(aFile, header, facts, HdsFileExists(fDataPath, header.RecordId())));
  };
  RunPass(list, one, [&] { batch.Store(); });
}

void TUpdateInvListThread::ScanMessageFiles() {
  const auto list = [this] {
    QStringList files = fReceipts;
    // Only names whose extension begins with .smsg: a renamed receipt (.rsmsg) is done.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const QString& f) { return !ExtensionOf(f).toLower().startsWith(u".smsg"); }),
                files.end());
    return files;
  };
  RunPass(list, [](const QString& aFile) { ProcMsgFile(aFile); }, {});
}

void TUpdateInvListThread::DoProgress(TProgressEventMode aMode, int aValue) {
  if (!fOnProgress) return;
  TOnProgress handler = fOnProgress;
  fQueue.Post(
      [this, handler, aMode, aValue] {
        bool canceled = false;
        handler(this, aMode, aValue, canceled);
      },
      &fGuard);
}

void TUpdateInvListThread::EndUpdate() {
  if (!fOnEnd) return;
  TNotifyEvent handler = fOnEnd;
  fQueue.Post([this, handler] { handler(this); }, &fGuard);
}

// ---------------------------------------------------------------------------------------------
// One recording

bool TUpdateInvListThread::ReadHeaderFile(const QString& aFileName, THeaderBytes& aBytes, TFileInfo& aHeader,
                                          TRecordFileFacts& aFacts) {
  if (ExtensionOf(aFileName).compare(QStringLiteral(".kvf"), Qt::CaseInsensitive) != 0) return false;
  struct stat st {};
  if (::stat(aFileName.toUtf8().constData(), &st) != 0) {
    Log(QStringLiteral("<<< ") + aFileName + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno)));
    return false;
  }
  if (!S_ISREG(st.st_mode)) return false;

  const std::u16string name = aFileName.toStdU16String();
  const TKvfHandle handle = OpenKvfFile(name.c_str());
  if (handle == 0) {
    Log(QStringLiteral("<<< ") + aFileName + QStringLiteral(": cannot be read as a recording"));
    return false;
  }
  struct TClose {
    TKvfHandle H;
    ~TClose() { CloseKvfFile(H); }
  } close{handle};
  if (GetFileInfo(handle, aBytes.data(), static_cast<std::int32_t>(aBytes.size())) <= 0) {
    Log(QStringLiteral("<<< ") + aFileName + QStringLiteral(": its header cannot be read"));
    return false;
  }
  aHeader = TFileInfo(TFileInfoRec::FromBytes(aBytes.data()));
  aFacts = RecordFileFacts(st);
  return true;
}

bool TUpdateInvListThread::ProcHeaderFile(const QString& aFileName, const QString& aDataPath) {
  try {
    THeaderBytes bytes;
    TFileInfo header;
    TRecordFileFacts facts;
    return ReadHeaderFile(aFileName, bytes, header, facts) &&
           ImportHeaderRows(MakeHeaderRows(aFileName, header, facts, HdsFileExists(aDataPath, header.RecordId())));
  } catch (const std::exception& e) {
    Log(QStringLiteral("<<< ") + aFileName + QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// One receipt

namespace {

// The text of a receipt: a byte-order mark selects UTF-8 or UTF-16; otherwise the ANSI code page.
QString ReceiptText(const std::string& aBytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(aBytes.data());
  const std::size_t n = aBytes.size();
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return QString::fromUtf8(aBytes.data() + 3, n - 3);
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool bigEndian = b[0] == 0xFE;
    std::u16string text;
    text.reserve((n - 2) / 2);
    for (std::size_t i = 2; i + 1 < n; i += 2)
      text.push_back(static_cast<char16_t>(bigEndian ? (b[i] << 8) | b[i + 1] : b[i] | (b[i + 1] << 8)));
    return QString::fromStdU16String(text);
  }
  return QString::fromStdU16String(AnsiToUtf16(aBytes));
}

// A record number: a non-negative integer, or a text of decimal digits, up to 2^64 - 1.
bool ReadRecordNo(const nlohmann::json& aValue, std::uint64_t& aOut) {
  if (aValue.is_number_unsigned()) {
    aOut = aValue.get<std::uint64_t>();
    return true;
  }
  if (aValue.is_number_integer()) return false;  // negative
  if (!aValue.is_string()) return false;
  const QString text = QString::fromStdString(aValue.get<std::string>()).trimmed();
  bool ok = false;
  aOut = text.toULongLong(&ok, 10);
  return ok && !text.startsWith(u'+') && !text.startsWith(u'-');
}

// The delivery time as local time: the text's own offset, or UTC when it names none.
QDateTime ReadDeliveryTime(const QString& aText) {
  QDateTime t = QDateTime::fromString(aText.trimmed(), Qt::ISODateWithMs);
  if (!t.isValid()) return {};
  if (t.timeSpec() == Qt::LocalTime) t = QDateTime(t.date(), t.time(), QTimeZone::utc());
  return t.toLocalTime();
}

}  // namespace

bool TUpdateInvListThread::ProcMsgFile(const QString& aFileName) {
  const std::string path = aFileName.toStdString();
  std::string bytes, error;
  if (ReadWholeFile(path, bytes, error, cMaxReceiptSize) != TReadFileResult::rfOk) {
    Log(QStringLiteral("Receipt skipped: ") +
        (error.empty() ? aFileName + QStringLiteral(": no such file") : QString::fromStdString(error)));
    return false;
  }
  const QString ext = ExtensionOf(aFileName);
  const QString newName = aFileName.left(aFileName.size() - ext.size()) + QStringLiteral(".r") + ext.mid(1);
  if (::rename(path.c_str(), newName.toUtf8().constData()) != 0)
    Log(QString::fromStdString(ErrnoText("cannot rename receipt", path, errno)));

  const auto json = nlohmann::json::parse(ReceiptText(bytes).toStdString(), nullptr, false);
  const auto fail = [&](const char* aWhy) {
    Log(QStringLiteral("Receipt ") + aFileName + QStringLiteral(": ") + QString::fromUtf8(aWhy));
    return false;
  };
  if (json.is_discarded() || !json.is_object()) return fail("not a JSON object");
  const auto msgNo = json.find("msg_no");
  const auto recordNo = json.find("record_no");
  const auto time = json.find("time");
  if (msgNo == json.end() || recordNo == json.end() || time == json.end())
    return fail("\"msg_no\", \"record_no\" or \"time\" is missing");
  QString msgText;
  if (msgNo->is_string())
    msgText = QString::fromStdString(msgNo->get<std::string>());
  else if (msgNo->is_number())
    msgText = QString::fromStdString(msgNo->dump());
  else
    return fail("\"msg_no\" is neither a text nor a number");
  std::uint64_t recN = 0;
  if (!ReadRecordNo(*recordNo, recN)) return fail("\"record_no\" is not a record number");
  if (!time->is_string()) return fail("\"time\" is not a text");
  const QDateTime delivered = ReadDeliveryTime(QString::fromStdString(time->get<std::string>()));
  if (!delivered.isValid()) return fail("\"time\" is not an ISO 8601 date and time");
  return TArchiveClientDB::UpdateMessageReceived(recN, msgText, delivered);
}

}  // namespace vl
