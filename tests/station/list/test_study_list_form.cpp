// The main window's study list over a small archive of generated recordings, offscreen: the
// refill, opening the clicked study into the editor, the search, the "new" mark timer, the
// selection across refills, a vanished file, the flip and filter switches, select-all, the sort
// arrows and the HRV action.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../StationTestEnv.h"
#include "foundation/ConstList.h"
#include "foundation/RegFunc.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "station/ArchiveFrm.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveImporter.h"
#include "station/list/StudyListModel.h"
#include "station/viewer/SigView.h"
#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace vl::test {
namespace {

constexpr TDateTime cMarch15 = 45366;  // 2024-03-15

void Pump(int aMilliseconds) {
  const QDeadlineTimer deadline(aMilliseconds);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Writes a recording into aDir and adds its rows to the archive.
std::string AddRecording(const TTempDir& aDir, const std::string& aName, int aSeconds, int aDay,
                         const std::u16string& aPatient = u"Петренко Іван Сергійович") {
  vltool::TGenOptions o;
  o.Seconds = aSeconds;
  o.Seed = static_cast<std::uint64_t>(aDay);
  o.Start = cMarch15 + aDay + 0.4;
  o.Name = aPatient;
  o.KeepSamples = false;
  const std::string path = aDir.File(aName);
  vltool::GenerateRecording(o, path);
  const TKvfLibSignal file(QString::fromStdString(path).toStdU16String());
  ImportRecordRows(QString::fromStdString(path), file.Info(), false);
  return path;
}

class StudyListForm : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    QDir().mkpath(fEnv.DataFolder());
    OpenArchiveDatabase(fEnv.DataFolder());
    LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
    // Registered on days 1, 2 and 3: the database gives the newest first.
    for (int day = 1; day <= 3; ++day) fFiles.push_back(AddRecording(fDir, "rec" + std::to_string(day) + ".kvf", 12, day));
    fForm = std::make_unique<TArchiveForm>();
    fForm->FillTable();
  }
  void TearDown() override {
    fForm.reset();
    CloseArchiveDatabase();
  }

  TStudyListModel& List() { return *fForm->StudyList(); }
  QString FileOfRow(int aRow) { return List().Item(aRow)->FileName; }
  int RowOfDay(int aDay) { return List().RowOf(QString::fromStdString(fFiles[aDay - 1])); }
  void Select(std::vector<int> aRows) {
    QItemSelection selection;
    for (int row : aRows) selection.select(List().index(row, 0), List().index(row, cStudyListColumns - 1));
    fForm->InvListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }
  QString StatusText() {
    return fForm->statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).front()->text();
  }
  QString Box(const char* aName) {
    auto* box = fForm->findChild<QLineEdit*>(aName);
    EXPECT_NE(box, nullptr) << aName;
    return box ? box->text() : QString();
  }
  // Whether every box of the information page is empty.
  bool InfoEmpty() {
    QStringList filled;
    for (const QLineEdit* box : fForm->findChild<QWidget*>("InfoTabSheet")->findChildren<QLineEdit*>())
      if (!box->text().isEmpty()) filled << box->objectName();
    if (!fForm->findChild<QPlainTextEdit*>("CommentMemo")->toPlainText().isEmpty()) filled << "CommentMemo";
    EXPECT_EQ(filled, QStringList());
    return filled.isEmpty();
  }

  TStationTestEnv fEnv;
  TTempDir fDir{"list"};
  std::vector<std::string> fFiles;
  std::unique_ptr<TArchiveForm> fForm;
};

TEST_F(StudyListForm, ClickedStudyOpensInTheEditorAndNoneEmptiesIt) {
  ASSERT_EQ(List().rowCount(), 3);
  EXPECT_EQ(RowOfDay(3), 0);  // newest registration first
  EXPECT_FALSE(fForm->DeleteAction->isEnabled());

  Select({1});
  ASSERT_NE(fForm->OpenedRecording(), nullptr);
  EXPECT_EQ(fForm->SelectedFile(), FileOfRow(1));
  EXPECT_EQ(fForm->OpenedItem(), List().Item(1));
  EXPECT_EQ(fForm->SignalEditor()->EcgProcessor(), fForm->FilterSignal());
  EXPECT_EQ(fForm->FilterSignal()->EcgSignal(), fForm->OpenedRecording());
  EXPECT_EQ(StatusText(), FileOfRow(1));
  EXPECT_EQ(Box("PatNameEdit"), QString::fromUtf8("Петренко Іван Сергійович"));
  EXPECT_TRUE(fForm->DeleteAction->isEnabled());
  EXPECT_TRUE(fForm->MarkReadAction->isVisible());  // every imported record is new
  EXPECT_FALSE(fForm->MarkUnReadAction->isVisible());

  Select({2});
  EXPECT_EQ(fForm->SelectedFile(), FileOfRow(2));
  EXPECT_EQ(fForm->SignalEditor()->StartTime(), fForm->OpenedRecording()->Info().StartRecordTime());

  fForm->InvListView->selectionModel()->clearSelection();
  EXPECT_EQ(fForm->OpenedRecording(), nullptr);
  EXPECT_EQ(fForm->OpenedItem(), nullptr);
  EXPECT_TRUE(fForm->SelectedFile().isEmpty());
  EXPECT_TRUE(InfoEmpty());
  EXPECT_TRUE(StatusText().isEmpty());
  EXPECT_FALSE(fForm->DeleteAction->isEnabled());
  EXPECT_FALSE(fForm->MarkReadAction->isVisible());
}

// The doctor and patient panels hold one captioned box per header field: every value lands in
// its own box (height and weight apart), in the user's date format and the language's gender.
TEST_F(StudyListForm, EachHeaderFieldHasItsOwnCaptionedBox) {
  Select({0});
  ASSERT_NE(fForm->OpenedRecording(), nullptr);
  const TFileInfo& h = fForm->OpenedRecording()->Info();
  const auto q = [](const std::u16string& aText) { return QString::fromStdU16String(aText); };
  const std::pair<const char*, QString> boxes[] = {
      {"PatNameEdit", q(h.Name())},
      {"BirthDateEdit", QLocale().toString(QDate(1975, 4, 12), QLocale::ShortFormat)},
      {"GenderEdit", QString::fromStdU16String(ConstText(h.Gender() == 0 ? 27 : 28))},
      {"IdCodeEdit", q(h.IdCode())},
      {"HeightEdit", QString::number(h.Height())},
      {"WeightEdit", QString::number(h.Weight())},
      {"PatAddressEdit", q(h.Address())},
      {"PatPhoneEdit", q(h.Phone())},
      {"PatEmailEdit", q(h.Email())},
      {"NoteEdit", q(h.Note())},
      {"OrganizationEdit", q(h.Organization())},
      {"DoctorEdit", q(h.Doctor())},
      {"OrgAddressEdit", q(h.OrganizationAddress())},
      {"OrgPhoneEdit", q(h.OrganizationPhone())},
      {"OrgEmailEdit", q(h.OrganizationEmail())},
      {"OrgWebEdit", QString()},
  };
  for (const auto& [name, text] : boxes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Box(name), text);
    // Its caption names it, and reaches it by its accelerator.
    const QString base = QString::fromLatin1(name).chopped(4);
    const auto* label = fForm->findChild<QLabel*>(base + "Label");
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->text().isEmpty());
    EXPECT_EQ(label->buddy(), fForm->findChild<QLineEdit*>(name));
  }
  EXPECT_NE(Box("HeightEdit"), Box("WeightEdit"));
  EXPECT_EQ(fForm->findChild<QPlainTextEdit*>("CommentMemo")->toPlainText(), q(h.RecordComment()));
  // Another study replaces every box.
  Select({RowOfDay(1)});
  EXPECT_EQ(Box("PatNameEdit"), q(fForm->OpenedRecording()->Info().Name()));
}

TEST_F(StudyListForm, CloseRecordReleasesTheFile) {
  Select({0});
  ASSERT_NE(fForm->OpenedRecording(), nullptr);
  // Opening put the recording's own conclusion into the box (the record has no draft).
  auto* box = fForm->findChild<QPlainTextEdit*>("ConclusionMemo");
  EXPECT_EQ(box->toPlainText(), QString::fromUtf8("Синусовий ритм"));
  fForm->CloseRecord();
  EXPECT_TRUE(box->toPlainText().isEmpty());
  EXPECT_EQ(fForm->OpenedRecording(), nullptr);
  EXPECT_EQ(fForm->SignalEditor()->EcgProcessor(), fForm->FilterSignal());
  EXPECT_EQ(fForm->FilterSignal()->EcgSignal(), nullptr);
  EXPECT_EQ(fForm->OpenedItem(), nullptr);
}

TEST_F(StudyListForm, LowerCaseCyrillicSearchFindsTheUpperCaseName) {
  AddRecording(fDir, "other.kvf", 12, 4, u"ИВАНОВА ОЛЕНА");
  fForm->FillTable();
  ASSERT_EQ(List().rowCount(), 4);
  fForm->FilterEdit->setText(QString::fromUtf8("іванова"));
  // "і" is the Ukrainian letter; the name holds the Russian "И": nothing found.
  EXPECT_EQ(List().rowCount(), 0);
  fForm->FilterEdit->setText(QString::fromUtf8("иванова"));
  ASSERT_EQ(List().rowCount(), 1);
  EXPECT_EQ(List().Item(0)->Name, QString::fromUtf8("ИВАНОВА ОЛЕНА"));
  fForm->FilterEdit->clear();
  EXPECT_EQ(List().rowCount(), 4);
}

TEST_F(StudyListForm, LoneNewStudyBecomesViewedAfterHalfASecond) {
  Select({0});
  EXPECT_TRUE(fForm->NewTimerActive());
  Pump(800);
  EXPECT_FALSE(List().Item(0)->New);
  EXPECT_EQ(List().data(List().index(0, 9)).toString(), "Viewed");
  EXPECT_FALSE(fForm->MarkReadAction->isVisible());
  // The database holds it too: a refill keeps it viewed.
  fForm->FillTable();
  EXPECT_FALSE(List().Item(0)->New);
  EXPECT_TRUE(List().Item(1)->New);
}

TEST_F(StudyListForm, TwoSelectedStudiesStayNew) {
  Select({0});
  Select({0, 1});
  Pump(800);
  EXPECT_TRUE(List().Item(0)->New);
  EXPECT_TRUE(List().Item(1)->New);
  fForm->FillTable();
  EXPECT_TRUE(List().Item(0)->New);
}

TEST_F(StudyListForm, RefillKeepsTheOpenStudySelectedAndVisibleWithoutReopening) {
  Select({1, 2});
  const QString open = fForm->SelectedFile();
  const TKvfLibSignal* recording = fForm->OpenedRecording();
  ASSERT_NE(recording, nullptr);
  // Sorting by the patient's start time ascending moves the rows; the refill selects the open
  // study's row alone.
  fForm->InvListViewColumnClick(1);
  EXPECT_EQ(fForm->OpenedRecording(), recording);
  EXPECT_EQ(fForm->SelectedFile(), open);
  const std::vector<TFileItem*> selected = fForm->SelectedItems();
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0]->FileName, open);
  EXPECT_EQ(fForm->CurrentItem()->FileName, open);
  EXPECT_EQ(fForm->OpenedItem()->FileName, open);
  EXPECT_TRUE(fForm->DeleteAction->isEnabled());

  // A search that hides the open study keeps it open with no row; clearing it selects it again.
  fForm->FilterEdit->setText("nobody");
  EXPECT_EQ(List().rowCount(), 0);
  EXPECT_EQ(fForm->OpenedRecording(), recording);
  EXPECT_EQ(fForm->OpenedItem(), nullptr);
  fForm->FilterEdit->clear();
  EXPECT_EQ(fForm->OpenedRecording(), recording);
  EXPECT_EQ(fForm->CurrentItem()->FileName, open);
}

// A refill that finds the archive, the folder, the search and the sort as they were keeps its
// rows; any write to the archive (through the station or by another program) reads them again.
TEST_F(StudyListForm, RefillReadsTheRowsAgainOnlyWhenTheArchiveChanged) {
  Select({1});
  const TFileItem* kept = List().Item(0);
  fForm->FillTable();
  EXPECT_EQ(List().Item(0), kept) << "nothing changed: the rows stay";
  EXPECT_EQ(fForm->SelectedItems(), std::vector<TFileItem*>{List().Item(1)});

  const TID id = List().Item(0)->RecordId;
  TTempDir other("list_other");
  const struct {
    const char* fWhat;
    std::function<void()> fChange;
    std::function<bool()> fSeen;
  } cases[] = {
      {"a mark set by the station", [&] { TArchiveClientDB::SetRecordImportant(id, true); },
       [&] { return List().Item(0)->Important; }},
      {"a write by another program",
       [&] {
         sqlite3* db = nullptr;
         sqlite3_open((fEnv.DataFolder() + cArchiveDbFileName).toUtf8().constData(), &db);
         sqlite3_exec(db, "UPDATE Record SET Duration = 3725", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       [&] { return List().Item(0)->EcgLength == 3725; }},
      {"another archive opened",
       [&] {
         CloseArchiveDatabase();
         OpenArchiveDatabase(QString::fromStdString(other.Str()));
         AddRecording(other, "other.kvf", 12, 7);
         CloseArchiveDatabase();
         OpenArchiveDatabase(QString::fromStdString(other.Str()));
       },
       [&] { return List().rowCount() == 1; }},
  };
  for (const auto& c : cases) {
    c.fChange();
    fForm->FillTable();
    EXPECT_TRUE(c.fSeen()) << c.fWhat;
  }
}

TEST_F(StudyListForm, VanishedOrBrokenFileIsNamedAndTheListStaysUsable) {
  const struct {
    const char* fWhat;
    void (*fBreak)(const std::string&);
  } cases[] = {
      {"vanished", [](const std::string& aPath) { std::remove(aPath.c_str()); }},
      {"not a recording", [](const std::string& aPath) { WriteBytes(aPath, "not a recording"); }},
  };
  for (const auto& c : cases) {
    fForm->CloseRecord();
    fForm->InvListView->selectionModel()->clearSelection();
    const int row = RowOfDay(2);
    c.fBreak(fFiles[1]);
    Select({row});
    EXPECT_EQ(fForm->OpenedRecording(), nullptr) << c.fWhat;
    EXPECT_TRUE(StatusText().contains(FileOfRow(row))) << c.fWhat << ": " << StatusText().toStdString();
    EXPECT_GT(StatusText().size(), FileOfRow(row).size()) << c.fWhat;  // a reason follows the name
    EXPECT_TRUE(InfoEmpty()) << c.fWhat;
    Select({RowOfDay(1)});
    EXPECT_NE(fForm->OpenedRecording(), nullptr) << c.fWhat;
  }
}

TEST_F(StudyListForm, FlipIsWrittenOnlyWhenItChanges) {
  // Rewriting a flag with the value it has leaves the same bytes: the files' times tell a write.
  const auto written = [](const std::string& aPath) { return std::filesystem::last_write_time(aPath); };
  const auto before1 = written(fFiles[0]);
  const auto before2 = written(fFiles[1]);
  Select({RowOfDay(1)});
  EXPECT_EQ(written(fFiles[0]), before1);  // opening writes nothing
  fForm->SignalEditor()->SetFlip(true);
  EXPECT_TRUE(fForm->OpenedRecording()->Flip());
  EXPECT_TRUE(TKvfLibSignal(QString::fromStdString(fFiles[0]).toStdU16String()).Flip());
  // The next study's file holds no flip: the editor follows it and that file is not written.
  Select({RowOfDay(2)});
  EXPECT_FALSE(fForm->SignalEditor()->Flip());
  EXPECT_EQ(written(fFiles[1]), before2);
  // Back to the flipped one: the editor shows it flipped.
  Select({RowOfDay(1)});
  EXPECT_TRUE(fForm->SignalEditor()->Flip());
}

TEST_F(StudyListForm, FilterSwitchesReachTheChainAndTheRegistry) {
  Select({0});
  fForm->SignalEditor()->SetFilterStatus(ftAds | ft50 | ft005);
  EXPECT_EQ(fForm->ViewFilterTypeSet(), ftAds | ft50 | ft005);
  EXPECT_EQ(fForm->FilterSignal()->Filters().FactoryCount(), 2);  // 0.05 Hz has no filter
  EXPECT_TRUE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"Ads", false));
  EXPECT_TRUE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"F50", false));
  EXPECT_FALSE(GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"F75", true));
  // The next study gets a new chain with the same switches.
  Select({1});
  EXPECT_EQ(fForm->FilterSignal()->Filters().FactoryCount(), 2);
  fForm->SignalEditor()->SetFilterStatus(ft75);
  EXPECT_EQ(fForm->FilterSignal()->Filters().FactoryCount(), 1);
  // A new window starts with the stored switches.
  fForm = std::make_unique<TArchiveForm>();
  EXPECT_EQ(fForm->SignalEditor()->FilterStatus(), ft75);
}

TEST_F(StudyListForm, CtrlAOpensNothingAndSetsTheActionsOnce) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
  QApplication::sendEvent(fForm->InvListView, &press);
  EXPECT_EQ(fForm->SelectedItems().size(), 3u);
  EXPECT_EQ(fForm->OpenedRecording(), nullptr);
  EXPECT_TRUE(fForm->DeleteAction->isEnabled());
  EXPECT_TRUE(fForm->MarkReadAction->isVisible());
  EXPECT_TRUE(fForm->MarkImportantAction->isVisible());
  EXPECT_FALSE(fForm->MarkNotImportantAction->isVisible());
}

TEST_F(StudyListForm, ColumnClicksToggleTheDirectionAndTheArrow) {
  QHeaderView* header = fForm->InvListView->header();
  const struct {
    int fClick;
    bool fAscending;
    int fFirstDay;
  } steps[] = {{1, true, 1}, {1, false, 3}, {4, true, 1}, {1, true, 1}};
  for (const auto& s : steps) {
    fForm->InvListViewColumnClick(s.fClick);
    EXPECT_EQ(fForm->SortedColumn(), s.fClick);
    EXPECT_EQ(fForm->Ascending(), s.fAscending);
    EXPECT_EQ(header->sortIndicatorSection(), s.fClick);
    EXPECT_EQ(header->sortIndicatorOrder(), s.fAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    EXPECT_EQ(RowOfDay(s.fFirstDay), 0) << s.fClick;
  }
}

TEST_F(StudyListForm, HrvActionNeedsThreeMinutesAndOpensTheWindow) {
  QString shown;
  auto closeNext = [&shown] {
    QTimer::singleShot(300, [&shown] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        shown = QString::fromLatin1(w->metaObject()->className());
        w->close();
      }
    });
  };
  // Nothing open: nothing happens.
  fForm->ShowHrvActionExecute();
  Select({0});
  closeNext();
  fForm->ShowHrvActionExecute();
  EXPECT_EQ(shown, "vl::TMessageDlg");

  const std::string longer = AddRecording(fDir, "long.kvf", 200, 5);
  fForm->FillTable();
  Select({List().RowOf(QString::fromStdString(longer))});
  ASSERT_NE(fForm->OpenedRecording(), nullptr);
  shown.clear();
  closeNext();
  fForm->ShowHrvActionExecute();
  EXPECT_EQ(shown, "vl::THrvForm");
}

}  // namespace
}  // namespace vl::test
