#include "station/archive/UpdateInvList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <cctype>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QTimeZone>

#include "foundation/Debug.h"
#include "foundation/LocalFileName.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDateText.h"
#include "station/archive/ArchiveImporter.h"

namespace vl {

// ---------------------------------------------------------------------------------------------
// Listing files

namespace {

void Log(const QString& aText) { DebugMsg(std::string_view(aText.toUtf8().constData())); }

QString TextOf(std::string_view aUtf8) { return QString::fromUtf8(aUtf8.data(), static_cast<qsizetype>(aUtf8.size())); }

// The extension of a name as the archive has always read it: from the last '.' on, or empty.
QString ExtensionOf(const QString& aName) {
  const qsizetype dot = aName.lastIndexOf(u'.');
  return dot < 0 ? QString() : aName.mid(dot);
}

// Whether a name on disk has an extension (from its last '.') whose lower-cased text contains a
// given text; an empty text matches no name. ASCII extensions are tested on their bytes.
class TExtensionTest {
 public:
  explicit TExtensionTest(const QString& aText) : fText(aText.toLower()), fBytes(fText.toStdString()) {
    fAscii = IsAscii(fBytes);
  }

  bool Matches(std::string_view aName) const {
    const std::size_t dot = aName.rfind('.');
    if (fText.isEmpty() || dot == std::string_view::npos) return false;
    const std::string_view ext = aName.substr(dot);
    if (fAscii && IsAscii(ext)) {
      std::string lower(ext);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower.find(fBytes) != std::string::npos;
    }
    return ExtensionOf(QString::fromStdU16String(LocalNameText(aName))).toLower().contains(fText);
  }

 private:
  QString fText;
  std::string fBytes;
  bool fAscii = false;
};

// A name on disk appended to a path text (UTF-8) as the archive reads it.
void AppendName(std::string& aText, std::string_view aName) {
  if (IsAscii(aName) || IsValidUtf8(aName))
    aText += aName;
  else
    aText += LocalNameUtf8(aName);
}

// One entry of a folder that is not a folder itself.
struct TEntry {
  int Folder;             // descriptor of the folder that is being read
  std::string_view Name;  // as on disk (ends with a NUL)
  unsigned char Type;     // as the listing says (DT_REG, DT_LNK, ...)
};

// Walks folder trees by the bytes of their paths and keeps the text of each folder beside. A folder
// reached twice (through links, or listed twice) is walked once; one that cannot be read is logged
// and skipped.
class TTreeWalk {
 public:
  bool Recursive = false;
  // Hidden entries are skipped, and OnFolder gets each subfolder of a top folder.
  bool IncludeFolders = false;
  std::function<void(const std::string& aText)> OnFolder;

  // aBytes and aText name one folder and end with '/'. aOnFile(entry, bytes of its folder, text
  // of its folder) is called for every entry that is not a folder.
  template <class F>
  void Walk(const std::string& aBytes, const std::string& aText, F&& aOnFile, bool aTop = true) {
    const int fd = ::open(aBytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // A missing folder is an ordinary answer (an archive on a drive that is not there).
      if (errno != ENOENT) Log(TextOf(ErrnoText("cannot list", aText, errno)));
      return;
    }
    struct stat self {};
    if (::fstat(fd, &self) == 0 && !fVisited.emplace(self.st_dev, self.st_ino).second) {
      ::close(fd);
      return;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      Log(TextOf(ErrnoText("cannot list", aText, errno)));
      ::close(fd);
      return;
    }
    const bool listFolders = IncludeFolders && aTop && OnFolder;
    std::vector<std::pair<std::string, std::string>> subfolders;  // bytes, text
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (IncludeFolders && name[0] == '.') continue;  // hidden
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st {};
        isDir = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      if (isDir) {
        if (!Recursive && !listFolders) continue;
        std::string text = aText;
        AppendName(text, name);
        if (listFolders) OnFolder(text);
        if (Recursive) subfolders.emplace_back(aBytes + std::string(name) + '/', text + '/');
        continue;
      }
      aOnFile(TEntry{::dirfd(dir), name, e->d_type}, aBytes, aText);
    }
    ::closedir(dir);
    for (const auto& [bytes, text] : subfolders) Walk(bytes, text, aOnFile, false);
  }

 private:
  std::set<std::pair<dev_t, ino_t>> fVisited;
};

// The rows of a rescan by file name: an open-addressing table of row numbers (the first row where
// several share a name), so that looking up a hundred thousand names costs no allocation each.
class TNameIndex {
 public:
  explicit TNameIndex(const TArchiveClientDB::TRecordFiles& aRows) : fRows(aRows) {
    std::size_t size = 16;
    while (size < aRows.Rows.size() * 2) size *= 2;
    fMask = size - 1;
    fSlots.assign(size, TSlot{});
    for (std::size_t i = 0; i < aRows.Rows.size(); ++i) {
      const std::string_view name = aRows.Name(i);
      const std::size_t hash = std::hash<std::string_view>{}(name);
      TSlot& slot = fSlots[Probe(name, hash)];
      if (slot.Row < 0) slot = {static_cast<std::uint32_t>(hash), static_cast<std::int32_t>(i)};
    }
  }

  // The row of that name, or -1.
  std::ptrdiff_t Find(std::string_view aName) const {
    return fSlots[Probe(aName, std::hash<std::string_view>{}(aName))].Row;
  }

 private:
  struct TSlot {
    std::uint32_t Hash = 0;
    std::int32_t Row = -1;
  };

  // The slot that holds aName, or the free slot where it would go.
  std::size_t Probe(std::string_view aName, std::size_t aHash) const {
    const auto hash = static_cast<std::uint32_t>(aHash);
    std::size_t at = aHash & fMask;
    while (fSlots[at].Row >= 0 && (fSlots[at].Hash != hash || fRows.Name(static_cast<std::size_t>(fSlots[at].Row)) != aName))
      at = (at + 1) & fMask;
    return at;
  }

  const TArchiveClientDB::TRecordFiles& fRows;
  std::vector<TSlot> fSlots;
  std::size_t fMask = 0;
};

std::string FolderText(const QString& aFolder) {
  std::string text = aFolder.toStdString();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// Sorted without regard to letter case (exact order among names that differ only in case).
template <class T>
void SortByText(std::vector<T>& aFiles) {
  std::sort(aFiles.begin(), aFiles.end(), [](const T& a, const T& b) {
    const int c = a.Text.compare(b.Text, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.Text < b.Text;
  });
}

}  // namespace

void FindFilesByExt(const QString& aFolder, QStringList& aTarget, const QString& aExt, bool aIncludeFolders,
                    bool aRecursive) {
  QString folder = aFolder;
  if (!folder.endsWith(u'/')) folder += u'/';
  if (aIncludeFolders) aTarget.push_back(folder);
  const TExtensionTest extension(aExt);
  TTreeWalk walk;
  walk.IncludeFolders = aIncludeFolders;
  walk.Recursive = aRecursive;
  walk.OnFolder = [&](const std::string& aText) { aTarget.push_back(TextOf(aText)); };
  const std::string text = FolderText(folder);
  walk.Walk(LocalPathBytes(text), text, [&](const TEntry& aEntry, const std::string&, const std::string& aFolderText) {
    if (!extension.Matches(aEntry.Name)) return;
    std::string file = aFolderText;
    AppendName(file, aEntry.Name);
    aTarget.push_back(TextOf(file));
  });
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

void TUpdateInvListThread::RunPass(const std::function<TPassList()>& aList,
                                   const std::function<void(const TListedFile&)>& aOne,
                                   const std::function<void()>& aFlush) {
  struct TEnd {
    TUpdateInvListThread* Self;
    ~TEnd() { Self->DoProgress(TProgressEventMode::pmEnd, 0); }
  } end{this};
  DoProgress(TProgressEventMode::pmStart, 0);
  int last = -1;
  // Posted only when the value changes: the window sees each percent once, not each file.
  const auto step = [&](std::size_t aIndex, std::size_t aCount) {
    const int value = static_cast<int>(aIndex * 100 / aCount);
    if (value != last) DoProgress(TProgressEventMode::pmProgress, last = value);
  };
  const TPassList list = aList();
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
  // The files that need no work count first, then each file that does, in the order listed.
  const std::size_t count = list.Done + list.Files.size();
  std::size_t index = 0;
  for (; index < list.Done; ++index) {
    if (fTerminated) return;
    step(index, count);
  }
  for (const TListedFile& file : list.Files) {
    if (fTerminated) return;
    aOne(file);
    if (fTerminated) return;
    step(index++, count);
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
        for (const THeaderRows& h : fItems) StoreHeaderRows(h);
      });
    } catch (const std::exception&) {
      // The database refused one of them: each alone, so the others are still stored.
      for (const THeaderRows& h : fItems) {
        try {
          StoreHeaderRows(h);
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

// Whether a file is as its row says: the same size and the same last write (in the two-second
// steps of the row).
bool Unchanged(const TArchiveClientDB::TRecordFile& aRow, const struct stat& aStat, TWallClockSeconds& aWallClock) {
  if (aRow.RecSize != static_cast<std::int64_t>(aStat.st_size) || !aRow.Received) return false;
  return aWallClock(LastWriteSeconds(aStat)) == *aRow.Received;
}

}  // namespace

// The list of a rescan is made without sorting or converting the names of the files it knows: each
// file the walk finds is looked up by its text among the rows, and a known one is compared with
// its row by what the walk's folder says of it (one fstatat, no path lookup from the root). Only
// new and changed files are read, in sorted order.
void TUpdateInvListThread::ScanRecordFiles() {
  THeaderBatch batch;
  // Kept for every file of the pass.
  THeaderBytes bytes;
  TFileInfo header;
  const auto list = [&] {
    TPassList out;
    fReceipts.clear();
    const TArchiveClientDB::TRecordFiles rows = TArchiveClientDB::GetRecordFiles();
    const TNameIndex byName(rows);
    std::vector<char> listedRow(rows.Rows.size(), 0);
    std::vector<char> vouched(rows.Rows.size(), 0);  // the file is there as a regular file
    std::unordered_set<std::string> newNames;
    TWallClockSeconds wallClock;
    // A recording listed by its text: new, known and as its row says, or known and to be read again
    // (changed, or not found as a regular file: the check of missing files decides about its row).
    // aBytes() gives its path on disk, aStat(st) looks at it.
    const auto take = [&](const std::string& aText, auto&& aBytes, auto&& aStat) {
      const std::ptrdiff_t found = byName.Find(aText);
      if (found < 0) {
        if (newNames.insert(aText).second) out.Files.push_back({TextOf(aText), aBytes(), 0});
        return;
      }
      const auto row = static_cast<std::size_t>(found);
      if (listedRow[row]) return;
      listedRow[row] = 1;
      struct stat st {};
      vouched[row] = aStat(st) && S_ISREG(st.st_mode);
      if (vouched[row] && Unchanged(rows.Rows[row], st, wallClock))
        ++out.Done;
      else
        out.Files.push_back({TextOf(aText), aBytes(), rows.Rows[row].ID});
    };

    const TExtensionTest recordings(QStringLiteral(".kvf"));
    const TExtensionTest receipts(QStringLiteral(".smsg"));
    TTreeWalk walk;
    walk.Recursive = true;
    std::string text;
    const auto onFile = [&](const TEntry& aEntry, const std::string& aFolderBytes, const std::string& aFolderText) {
      const bool recording = recordings.Matches(aEntry.Name);
      if (!recording && !receipts.Matches(aEntry.Name)) return;
      text = aFolderText;
      AppendName(text, aEntry.Name);
      const auto path = [&] { return aFolderBytes + std::string(aEntry.Name); };
      if (!recording) {
        fReceipts.push_back({TextOf(text), path(), 0});
        return;
      }
      take(text, path, [&](struct stat& aSt) {
        // A regular file as listed, or whatever a link leads to.
        const int flags = aEntry.Type == DT_REG ? AT_SYMLINK_NOFOLLOW : 0;
        return ::fstatat(aEntry.Folder, aEntry.Name.data(), &aSt, flags) == 0;
      });
    };
    for (const QString& folder : fPathList) {
      if (fTerminated) return out;
      const std::string top = FolderText(folder);
      walk.Walk(LocalPathBytes(top), top, onFile);
    }
    // The sample recording is listed whether it is there or not; only its absence is quiet.
    if (!fSampleRecording.isEmpty()) {
      const std::string sample = fSampleRecording.toStdString();
      const std::string sampleBytes = LocalPathBytes(sample);
      struct stat sampleStat {};
      const bool there = ::stat(sampleBytes.c_str(), &sampleStat) == 0 && S_ISREG(sampleStat.st_mode);
      const std::size_t before = out.Files.size();
      take(sample, [&] { return sampleBytes; }, [&](struct stat& aSt) {
        aSt = sampleStat;
        return there;
      });
      if (!there && out.Files.size() > before) {
        out.Files.pop_back();
        ++out.Done;
      }
    }
    if (!fTerminated) DeleteMissingRecordRows(rows, vouched);
    SortByText(out.Files);
    return out;
  };
  const auto one = [&](const TListedFile& aFile) {
    TRecordFileFacts facts;
    if (!ReadHeaderFile(aFile.Text, aFile.Bytes, bytes, header, facts)) return;
    THeaderRows rows = MakeHeaderRows(aFile.Text, header, facts, HdsFileExists(fDataPath, header.RecordId()));
    rows.Known = aFile.Known;
    batch.Add(std::move(rows));
  };
  RunPass(list, one, [&] { batch.Store(); });
}

void TUpdateInvListThread::ScanMessageFiles() {
  const auto list = [this] {
    TPassList out;
    // Only names whose extension begins with .smsg: a renamed receipt (.rsmsg) is done.
    for (TListedFile& f : fReceipts)
      if (ExtensionOf(f.Text).toLower().startsWith(u".smsg")) out.Files.push_back(std::move(f));
    SortByText(out.Files);
    out.Files.erase(std::unique(out.Files.begin(), out.Files.end(),
                                [](const TListedFile& a, const TListedFile& b) { return a.Text == b.Text; }),
                    out.Files.end());
    return out;
  };
  RunPass(list, [](const TListedFile& aFile) { ProcMsgFile(aFile.Text, aFile.Bytes); }, {});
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

bool TUpdateInvListThread::ReadHeaderFile(const QString& aFileName, const std::string& aBytes, THeaderBytes& aHeaderBytes,
                                          TFileInfo& aHeader, TRecordFileFacts& aFacts) {
  if (ExtensionOf(aFileName).compare(QStringLiteral(".kvf"), Qt::CaseInsensitive) != 0) return false;
  struct stat st {};
  if (::stat(aBytes.c_str(), &st) != 0) {
    Log(QStringLiteral("<<< ") + aFileName + QStringLiteral(": ") + QString::fromUtf8(std::strerror(errno)));
    return false;
  }
  if (!S_ISREG(st.st_mode)) return false;

  // The recording library finds the file by the same text (LocalPathBytes).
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
  if (GetFileInfo(handle, aHeaderBytes.data(), static_cast<std::int32_t>(aHeaderBytes.size())) <= 0) {
    Log(QStringLiteral("<<< ") + aFileName + QStringLiteral(": its header cannot be read"));
    return false;
  }
  aHeader = TFileInfo(TFileInfoRec::FromBytes(aHeaderBytes.data()));
  aFacts = RecordFileFacts(st);
  return true;
}

bool TUpdateInvListThread::ProcHeaderFile(const QString& aFileName, const QString& aDataPath) {
  try {
    THeaderBytes bytes;
    TFileInfo header;
    TRecordFileFacts facts;
    return ReadHeaderFile(aFileName, RecordingPath(aFileName), bytes, header, facts) &&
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
  return ProcMsgFile(aFileName, RecordingPath(aFileName));
}

bool TUpdateInvListThread::ProcMsgFile(const QString& aFileName, const std::string& aPath) {
  std::string bytes, error;
  if (ReadWholeFile(aPath, bytes, error, cMaxReceiptSize) != TReadFileResult::rfOk) {
    Log(QStringLiteral("Receipt skipped: ") +
        (error.empty() ? aFileName + QStringLiteral(": no such file") : QString::fromStdString(error)));
    return false;
  }
  // The extension from its last '.' gets an "r" in front: a.smsg becomes a.rsmsg.
  const std::size_t dot = aPath.rfind('.');
  const std::string newPath =
      dot == std::string::npos ? aPath + ".r" : aPath.substr(0, dot) + ".r" + aPath.substr(dot + 1);
  if (::rename(aPath.c_str(), newPath.c_str()) != 0)
    Log(QString::fromStdString(ErrnoText("cannot rename receipt", aFileName.toStdString(), errno)));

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
