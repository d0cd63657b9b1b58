// The work behind the main window's commands on selected studies, on rows collected from the
// list: the beat-interval export, the read and important marks, delete and the row selected
// after it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveFixture.h"
#include "station/archive/FileItem.h"
#include "support/Recordings.h"

namespace vl::test {
namespace {

using Form = TArchiveForm;

class ArchiveActionsTest : public ArchiveFixture {
 protected:
  // One list item per record, as the list would hold them.
  std::vector<TFileItem> Items() const {
    std::vector<TFileItem> items;
    for (const TRecordListRow& row : Db::GetRecordList({}, {})) items.push_back(FileItemOf(row));
    return items;
  }
  static std::vector<const TFileItem*> Pointers(const std::vector<TFileItem>& aItems) {
    std::vector<const TFileItem*> out;
    for (const TFileItem& i : aItems) out.push_back(&i);
    return out;
  }
  static TRecord Record(TID aId) { return Db::Retrieve<TRecord>(aId).value(); }

  TTempDir fFiles{"actions"};
};

TEST_F(ArchiveActionsTest, ExportWritesThreeFilesPerRecordingAndNamesTheFailures) {
  const TGeneratedRecording a = GenerateRecordingIn(fFiles, "bip3", 30, 1);
  // A second patient's study (the export names its files after the patient and the start).
  vltool::TGenOptions o;
  o.Layout = "mono12-adpcm";
  o.Seconds = 30;
  o.Name = u"Коваль Олена";
  const std::string b = fFiles.File("b.kvf");
  vltool::GenerateRecording(o, b);
  TTempDir out("export");
  const QString folder = QString::fromStdString(out.Str()) + "/";
  const QString missing = QString::fromStdString(fFiles.File("gone.kvf"));
  const QStringList failures = Form::ExportBeatIntervals(
      {QString::fromStdString(a.Path), missing, QString::fromStdString(b)}, folder, TExportFormats{});
  ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
  EXPECT_TRUE(failures[0].startsWith(missing + ": ")) << failures[0].toStdString();
  QStringList written = QDir(folder).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(written.size(), 6) << written.join(' ').toStdString();
  for (const char* ext : {".nn", ".imp", ".rr"}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(std::count_if(written.begin(), written.end(), [&](const QString& f) { return f.endsWith(ext); }), 2);
  }
}

// Which records a mark writes: only those whose flag differs from the wanted value.
TEST_F(ArchiveActionsTest, MarksWriteOnlyTheRecordsThatDiffer) {
  struct TCase {
    const char* fWhat;
    Form::TRecordMark fMark;
    bool fValue;
    std::vector<bool> fBefore;  // New (read mark) or Important, per record
    int fWritten;
  };
  const TCase cases[] = {
      {"read, every record already read", Form::rmRead, true, {false, false, false}, 0},
      {"read, two new", Form::rmRead, true, {true, false, true}, 2},
      {"unread, one new", Form::rmRead, false, {true, false, false}, 2},
      {"important, none yet", Form::rmImportant, true, {false, false, false}, 3},
      {"not important, one", Form::rmImportant, false, {false, true, false}, 1},
  };
  std::vector<TID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddStudy(QString("/a/%1.kvf").arg(i), At(1 + i)));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    for (size_t i = 0; i < ids.size(); ++i) {
      Db::SetRecordNew(ids[i], c.fMark == Form::rmRead && c.fBefore[i]);
      Db::SetRecordImportant(ids[i], c.fMark == Form::rmImportant && c.fBefore[i]);
    }
    const std::vector<TFileItem> items = Items();
    std::vector<int> progress;
    EXPECT_EQ(Form::MarkRecords(Pointers(items), c.fMark, c.fValue, [&](int p) { progress.push_back(p); }),
              c.fWritten);
    EXPECT_EQ(progress, (std::vector<int>{0, 33, 66}));
    for (TID id : ids) {
      const TRecord r = Record(id);
      if (c.fMark == Form::rmRead)
        EXPECT_EQ(r.New, !c.fValue);
      else
        EXPECT_EQ((r.Mark & 1) != 0, c.fValue);
    }
  }
}

// The records are fixed before the loop: a refill of the list during it (here the items change
// under the loop) cannot mark other records. A failure inside the run writes nothing at all.
TEST_F(ArchiveActionsTest, MarksGoToTheCollectedRecordsInOneTransaction) {
  const TID first = AddStudy("/a/1.kvf", At(1));
  const TID second = AddStudy("/a/2.kvf", At(2));
  const TID other = AddStudy("/a/3.kvf", At(3));
  std::vector<TFileItem> items = Items();  // newest first: 3, 2, 1
  std::vector<const TFileItem*> chosen = {&items[1], &items[2]};
  Form::MarkRecords(chosen, Form::rmImportant, true, [&](int) {
    // The refill: the rows now hold other records.
    for (TFileItem& i : items) {
      i.RecordId = static_cast<uint32_t>(other);
      i.Important = false;
    }
  });
  EXPECT_TRUE(Record(first).Mark & 1);
  EXPECT_TRUE(Record(second).Mark & 1);
  EXPECT_FALSE(Record(other).Mark & 1);

  items = Items();
  EXPECT_THROW(Form::MarkRecords(Pointers(items), Form::rmRead, true,
                                 [](int aPercent) {
                                   if (aPercent > 50) throw std::runtime_error("stopped");
                                 }),
               std::runtime_error);
  for (TID id : {first, second, other}) EXPECT_TRUE(Record(id).New) << id;
}

TEST_F(ArchiveActionsTest, DeleteRemovesFilesAndRowsAndNamesWhatItCannotDelete) {
  const QString a = QString::fromStdString(fFiles.File("a.kvf"));
  const QString b = QString::fromStdString(fFiles.File("b.kvf"));
  const QString gone = QString::fromStdString(fFiles.File("gone.kvf"));
  const QString stuck = QString::fromStdString(fFiles.File("stuck.kvf"));
  WriteBytes(a.toStdString(), "a");
  WriteBytes(b.toStdString(), "b");
  // A folder under a study's name cannot be unlinked (not even by root).
  ASSERT_EQ(::mkdir(stuck.toStdString().c_str(), 0700), 0);
  for (const QString& f : {a, b, gone, stuck}) AddStudy(f, At(1));

  const QStringList failures = Form::DeleteStudies({a, b, gone, stuck});
  ASSERT_EQ(failures.size(), 1);
  EXPECT_TRUE(failures[0].contains(stuck)) << failures[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(a));
  EXPECT_FALSE(QFileInfo::exists(b));
  QStringList left;
  for (const TFileItem& i : Items()) left << i.FileName;
  EXPECT_EQ(left, QStringList{stuck});  // a file already gone loses its row too
}

TEST(ArchiveActions, RowSelectedAfterDelete) {
  struct TCase {
    const char* fWhat;
    std::vector<int> fSelected;
    int fCount;
    int fRow;
  };
  const TCase cases[] = {
      {"rows in the middle", {2, 3}, 6, 4},
      {"scattered rows", {0, 2, 4}, 6, 5},
      {"the last two rows", {4, 5}, 6, 3},
      {"every row", {0, 1, 2}, 3, -1},
      {"the only row", {0}, 1, -1},
      {"nothing selected", {}, 4, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    EXPECT_EQ(Form::RowAfterDelete(c.fSelected, c.fCount), c.fRow);
  }
}

}  // namespace
}  // namespace vl::test
