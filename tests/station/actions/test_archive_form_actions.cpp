// The main window's commands on a small archive of generated recordings, offscreen, with the
// dialogs answered by the test: the report, the beat-interval export, the marks and delete
// (which closes the open study first and names a file it cannot delete), and choosing a study
// in the chooser modes of a modal caller.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <memory>
#include <string>
#include <vector>

#include "../StationTestEnv.h"
#include "foundation/ConstList.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"
#include "station/ArchiveFrm.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/archive/ArchiveImporter.h"
#include "station/archive/UpdateInvList.h"
#include "station/list/StudyListModel.h"
#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace vl::test {
namespace {

constexpr TDateTime cMarch15 = 45366;  // 2024-03-15

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// Writes a recording (day aDay after March 15, 2024) into aDir and adds its rows to the archive;
// with aConvertible its recorder serial number is one the .hds conversion takes. Its record
// number's low 32 bits are aDay.
std::string AddRecording(const TTempDir& aDir, int aDay, bool aConvertible = false) {
  vltool::TGenOptions o;
  o.Seconds = 12;
  o.Seed = static_cast<std::uint64_t>(aDay);
  o.Start = cMarch15 + aDay + 0.4;
  o.Name = u"Петренко Іван " + std::u16string(1, static_cast<char16_t>(u'А' + aDay));
  o.KeepSamples = false;
  const std::string path = aDir.File("rec" + std::to_string(aDay) + ".kvf");
  vltool::GenerateRecording(o, path);
  if (aConvertible) {
    TKvfcRecordFile update(path, TRecordFileMode::rfmUpdate);
    update.SetRecorderSerialNo(u"17010");
    update.Close();
  }
  const TKvfLibSignal file(QString::fromStdString(path).toStdU16String());
  ImportRecordRows(QString::fromStdString(path), file.Info(), false);
  return path;
}

struct TMessage {
  QString Title;
  QString Text;
  TMsgDlgType Type;
};

class ArchiveFormActions : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    QDir().mkpath(fEnv.DataFolder());
    OpenArchiveDatabase(fEnv.DataFolder());
    LoadLanguage(TVlProgram::Station, 9, cStationRegKey);
    for (int day = 1; day <= 4; ++day) fFiles.push_back(QString::fromStdString(AddRecording(fDir, day)));
    fForm = std::make_unique<TArchiveForm>();
    TArchiveForm::TActionDialogs& d = fForm->ActionDialogs();
    d.rInterval = [this](QDate& aFrom, QDate& aTo) {
      aFrom = fFrom;
      aTo = fTo;
      return fIntervalOk;
    };
    d.rReportFile = [this] { return fReportFile; };
    d.rExportFolder = [this] { return fExportFolder; };
    d.rMessage = [this](const QString& aTitle, const QString& aMsg, TMsgDlgType aType, const QStringList&,
                        TMsgDlgButtons) {
      fMessages.push_back({aTitle, aMsg, aType});
      return fAnswer;
    };
    fForm->show();
    fForm->FillTable();
  }
  void TearDown() override {
    fForm.reset();
    CloseArchiveDatabase();
  }

  TStudyListModel& List() { return *fForm->StudyList(); }
  int RowOf(int aDay) { return List().RowOf(fFiles[aDay - 1]); }
  void Select(std::vector<int> aRows) {
    QItemSelection selection;
    for (int row : aRows) selection.select(List().index(row, 0), List().index(row, cStudyListColumns - 1));
    fForm->InvListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }
  std::vector<int> SelectedRows() {
    std::vector<int> rows;
    for (const QModelIndex& i : fForm->InvListView->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void FocusList() {
    QApplication::setActiveWindow(fForm.get());
    fForm->InvListView->setFocus();
    QCoreApplication::processEvents();
  }

  TStationTestEnv fEnv;
  TTempDir fDir{"actions"};
  TTempDir fOut{"actions_out"};
  QStringList fFiles;  // by day, 1 first
  std::unique_ptr<TArchiveForm> fForm;
  QDate fFrom = QDate(2024, 3, 17);
  QDate fTo = QDate(2024, 3, 17);
  bool fIntervalOk = true;
  QString fReportFile;
  QString fExportFolder;
  int fAnswer = mrYes;
  std::vector<TMessage> fMessages;
};

// The report: cancelled at either dialog writes nothing; a file that cannot be written gives an
// error message and no crash; else the file holds the sheet.
TEST_F(ArchiveFormActions, ReportWritesTheChosenFileOrNothing) {
  struct TCase {
    const char* fWhat;
    bool fIntervalOk;
    const char* fFile;
    bool fWritten;
    size_t fMessages;
  };
  const TCase cases[] = {
      {"interval cancelled", false, "a.xls", false, 0},
      {"save cancelled", true, "", false, 0},
      {"folder missing", true, "missing/c.xls", false, 1},
      {"written", true, "d.xls", true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fWhat);
    fMessages.clear();
    fIntervalOk = c.fIntervalOk;
    fReportFile = *c.fFile ? QString::fromStdString(fOut.File(c.fFile)) : QString();
    fForm->ReportActionExecute();
    EXPECT_EQ(!fReportFile.isEmpty() && QFileInfo::exists(fReportFile), c.fWritten);
    ASSERT_EQ(fMessages.size(), c.fMessages);
    if (c.fMessages) {
      EXPECT_EQ(fMessages[0].Type, mtError);
    }
  }
  EXPECT_EQ(ReadBytes(fOut.File("d.xls")).substr(0, 4), std::string("\xD0\xCF\x11\xE0", 4));
}

// The report is made from the archive database: chosen as the report's file, the database is
// refused in an error naming it, and stays as it was.
TEST_F(ArchiveFormActions, ReportIsNeverWrittenOverTheArchiveDatabase) {
  const std::string db = (fEnv.DataFolder() + cArchiveDbFileName).toStdString();
  const std::string before = ReadBytes(db);
  ASSERT_FALSE(before.empty());
  fReportFile = QString::fromStdString(db);
  fForm->ReportActionExecute();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Type, mtError);
  EXPECT_TRUE(fMessages[0].Text.contains(QStringLiteral("is the input file"))) << fMessages[0].Text.toStdString();
  EXPECT_TRUE(fMessages[0].Text.contains(fReportFile)) << fMessages[0].Text.toStdString();
  EXPECT_EQ(ReadBytes(db), before);
  EXPECT_EQ(TArchiveClientDB::GetRecordList({}, {}).size(), 4u);
}

TEST_F(ArchiveFormActions, ExportOfTwoRowsWritesSixFiles) {
  Select({RowOf(1), RowOf(3)});
  fExportFolder = QString::fromStdString(fOut.Str()) + "/";
  fForm->ExportRrActionExecute();
  EXPECT_EQ(QDir(fExportFolder).entryList(QDir::Files).size(), 6);
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Text, Text(75));
  // Cancelled folder choice: nothing happens.
  fMessages.clear();
  fExportFolder.clear();
  fForm->ExportRrActionExecute();
  EXPECT_TRUE(fMessages.empty());
}

// The export names its files with the user's short date format and writes the .imp card's start
// and end times in the user's time format (the locale's; no time zone).
TEST_F(ArchiveFormActions, ExportFollowsTheUserDateAndTimeFormats) {
  struct TCase {
    const char* fLocale;
    const char* fNameDate;  // the date part of the names, blanks as "_"
    const char16_t* fStart;
    const char16_t* fEnd;
  };
  const TCase cases[] = {
      {"en_US", "3_16_24", u"9:36:00 AM", u"9:36:12 AM"},
      {"ru_RU", "16.03.2024", u"09:36:00", u"09:36:12"},
      {"fr_CA", "2024-03-16", u"09 h 36 min 00 s", u"09 h 36 min 12 s"},
      {"bg_BG", "16.03.24_г.", u"9:36:00 ч.", u"9:36:12 ч."},
  };
  const QLocale before;
  Select({RowOf(1)});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.fLocale);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.fLocale)));
    TTempDir out("export_formats");
    fExportFolder = QString::fromStdString(out.Str()) + "/";
    fForm->ExportRrActionExecute();
    const QString base = QStringLiteral("Петренко_Іван_Б_%1_09_36_00").arg(QString::fromUtf8(c.fNameDate));
    EXPECT_EQ(QDir(fExportFolder).entryList(QDir::Files, QDir::Name).join(u'|').toStdString(),
              (QStringList{base + ".imp", base + ".nn", base + ".rr"}).join(u'|').toStdString());
    const std::string imp = ReadBytes(out.File((base + ".imp").toStdString()));
    EXPECT_NE(
        imp.find(EncodeSingleByte(u"Время начала:         " + std::u16string(c.fStart) + u"\r\n", TCodePage::cp866)),
        std::string::npos);
    EXPECT_NE(
        imp.find(EncodeSingleByte(u"Время окончания:      " + std::u16string(c.fEnd) + u"\r\n", TCodePage::cp866)),
        std::string::npos);
  }
  QLocale::setDefault(before);
}

// A recording whose name a Windows program wrote in Windows-1251 is listed under its text, opens
// in the editor, exports and goes with its file when deleted.
TEST_F(ArchiveFormActions, AStudyNamedInTheCodePageOpensExportsAndIsDeleted) {
  vltool::TGenOptions o;
  o.Seconds = 12;
  o.Seed = 9;
  o.Start = cMarch15 + 9 + 0.4;
  o.KeepSamples = false;
  const std::string bytes = fDir.File("\xCF\xF0\xE8\xE2\xE5\xF2.kvf");
  vltool::GenerateRecording(o, bytes);
  const QString text = QString::fromStdString(fDir.Str()) + QString::fromUtf8("/Привет.kvf");
  ASSERT_TRUE(TUpdateInvListThread::ProcHeaderFile(text, fEnv.DataFolder()));
  fForm->FillTable();
  const int row = List().RowOf(text);
  ASSERT_EQ(row, 0);

  FocusList();
  Select({row});
  ASSERT_NE(fForm->OpenedRecording(), nullptr);
  EXPECT_EQ(fForm->SelectedFile(), text);

  fExportFolder = QString::fromStdString(fOut.Str()) + "/";
  fForm->ExportRrActionExecute();
  EXPECT_EQ(QDir(fExportFolder).entryList(QDir::Files).size(), 3);
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Text, Text(75));

  FocusList();
  fForm->DeleteActionExecute();
  struct stat st {};
  EXPECT_NE(::stat(bytes.c_str(), &st), 0) << "the file is gone";
  EXPECT_EQ(List().RowOf(text), -1);
  EXPECT_EQ(List().rowCount(), 4);
}

TEST_F(ArchiveFormActions, MarksChangeTheSelectedRecordsOnly) {
  Select({RowOf(2), RowOf(4)});
  fForm->MarkRecordsImportant(true);
  EXPECT_TRUE(SelectedRows().empty());
  for (int day = 1; day <= 4; ++day) {
    SCOPED_TRACE(day);
    const TFileItem* item = List().Item(RowOf(day));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Important, day == 2 || day == 4);
  }
  Select({RowOf(1)});
  fForm->MarkRecordsRead(true);
  EXPECT_FALSE(List().Item(RowOf(1))->New);
  EXPECT_TRUE(List().Item(RowOf(2))->New);
}

// Deleting the last two rows (the oldest studies) removes their files and rows and selects the
// row before them; "No" deletes nothing; a list without the focus deletes nothing either.
TEST_F(ArchiveFormActions, DeleteRemovesFilesAndRowsAndSelectsTheRowBefore) {
  ASSERT_EQ(List().rowCount(), 4);
  Select({2, 3});
  const QStringList doomed = {List().Item(2)->FileName, List().Item(3)->FileName};
  const QString before = List().Item(1)->FileName;

  fForm->DeleteActionExecute();  // the list has no focus
  EXPECT_TRUE(fMessages.empty());

  FocusList();
  Select({2, 3});
  fAnswer = mrNo;
  fForm->DeleteActionExecute();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Title, Text(20));
  EXPECT_TRUE(fMessages[0].Text.contains("(2)")) << fMessages[0].Text.toStdString();
  EXPECT_EQ(List().rowCount(), 4);

  fAnswer = mrYes;
  fForm->DeleteActionExecute();
  for (const QString& f : doomed) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
  ASSERT_EQ(List().rowCount(), 2);
  ASSERT_EQ(SelectedRows(), std::vector<int>{1});
  EXPECT_EQ(List().Item(1)->FileName, before);
}

// The open study is closed before its file goes; a file that cannot be deleted keeps its row and
// is named in a warning.
TEST_F(ArchiveFormActions, DeleteClosesTheOpenStudyAndNamesWhatStays) {
  const int row = RowOf(2);
  Select({row});
  ASSERT_NE(fForm->OpenedItem(), nullptr);
  ASSERT_EQ(fForm->OpenedItem()->FileName, fFiles[1]);
  // Replaced by a folder of the same name, the fourth day's file cannot be deleted.
  const QString stuck = fFiles[3];
  ASSERT_TRUE(QFile::remove(stuck));
  ASSERT_EQ(::mkdir(stuck.toStdString().c_str(), 0700), 0);

  FocusList();
  Select({RowOf(2), RowOf(4)});
  fForm->DeleteActionExecute();
  // The row selected afterwards may open its own study; the deleted one is open no more.
  if (const TFileItem* opened = fForm->OpenedItem()) {
    EXPECT_NE(opened->FileName, fFiles[1]);
  }
  EXPECT_FALSE(QFileInfo::exists(fFiles[1]));
  ASSERT_EQ(fMessages.size(), 2u);
  EXPECT_EQ(fMessages[1].Type, mtWarning);
  EXPECT_TRUE(fMessages[1].Text.startsWith(Text(471))) << fMessages[1].Text.toStdString();
  EXPECT_TRUE(fMessages[1].Text.contains(stuck)) << fMessages[1].Text.toStdString();
  EXPECT_EQ(RowOf(2), -1);
  EXPECT_GE(RowOf(4), 0);
}

// Print shows the strip report of the open study, maximised; with none open it shows nothing.
TEST_F(ArchiveFormActions, PrintShowsTheStripReportOfTheOpenStudy) {
  QString shown;
  bool maximized = false;
  auto closeModal = [&] {
    QTimer::singleShot(200, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        shown = QString::fromLatin1(w->metaObject()->className());
        maximized = w->isMaximized();
        w->close();
      }
    });
  };
  closeModal();
  fForm->PrintActionExecute();
  EXPECT_TRUE(shown.isEmpty());
  Select({RowOf(3)});
  ASSERT_NE(fForm->OpenedItem(), nullptr);
  closeModal();
  fForm->PrintActionExecute();
  EXPECT_EQ(shown, "vl::TReportForm");
  EXPECT_TRUE(maximized);
  EXPECT_TRUE(fMessages.empty());
}

// A study whose file was replaced by something that is no recording after it was opened: Print
// refuses it in an error that names the file beside the reason.
TEST_F(ArchiveFormActions, PrintOfAStudyThatCannotBeReadNamesItsFile) {
  Select({RowOf(2)});
  ASSERT_NE(fForm->OpenedItem(), nullptr);
  const std::string file = fFiles[1].toStdString();
  const std::string bytes = ReadBytes(file);
  WriteBytes(file, "XXXX" + bytes.substr(4));
  fForm->PrintActionExecute();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Type, mtError);
  EXPECT_TRUE(fMessages[0].Text.startsWith(fFiles[1] + QStringLiteral(": "))) << fMessages[0].Text.toStdString();
  EXPECT_TRUE(fMessages[0].Text.contains(QStringLiteral("File Sign Corrupted"))) << fMessages[0].Text.toStdString();
  WriteBytes(file, bytes);
}

// Import converts the selected rows behind its progress dialog, which closes by itself when the
// run ends: a recording the conversion takes gives its finished .hds file in the program's data
// folder; one it refuses (a serial number that is not a number) leaves no file, nor anything
// half-written.
TEST_F(ArchiveFormActions, ImportEndsWithItsDialogAndLeavesNoPartialFile) {
  {
    TKvfcRecordFile f(fFiles[2].toStdString(), TRecordFileMode::rfmUpdate);
    f.SetRecorderSerialNo(u"SN-3");
    f.Close();
  }
  const QString programFolder = QString::fromStdString(fOut.Str()) + "/program";
  SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"Path", programFolder.toStdU16String());
  fForm = std::make_unique<TArchiveForm>();
  fForm->show();
  fForm->FillTable();
  ASSERT_EQ(fForm->HvProgramDataPath(), programFolder + "/DATA/");
  QDir().mkpath(fForm->HvProgramDataPath());
  Select({RowOf(1), RowOf(3)});
  fForm->ImportActionExecute();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(QDir(fForm->HvProgramDataPath()).entryList(QDir::Files), QStringList{"00000001.hds"});
  EXPECT_EQ(List().rowCount(), 4);
}

// The chooser modes, as a modal caller uses the window (Show): the study is chosen by a double
// click, by Enter on the list or by the Choose command, on the first selected row.
class ChooserModes : public ArchiveFormActions {
 protected:
  // Shows the window modally, runs aChoose once it is up, and answers Show's result.
  int ShowAndDo(std::function<void()> aChoose) {
    QTimer::singleShot(0, fForm.get(), [this, aChoose] {
      EXPECT_TRUE(fForm->isVisible());
      EXPECT_TRUE(fForm->isModal());
      aChoose();
    });
    return fForm->Show();
  }
  void DoubleClick(int aDay) {
    const QModelIndex index = List().index(RowOf(aDay), 0);
    fForm->InvListView->scrollTo(index);
    const QRect rect = fForm->InvListView->visualRect(index);
    QTest::mouseClick(fForm->InvListView->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(fForm->InvListView->viewport(), Qt::LeftButton, {}, rect.center());
  }
  void PressEnter(int aDay) {
    Select({RowOf(aDay)});
    FocusList();
    QTest::keyClick(fForm->InvListView, Qt::Key_Return);
  }
  // vmHV over a program-data folder of its own, with the archive folder listed and the start
  // page switched off.
  void ImportMode() {
    const QString program = QString::fromStdString(fOut.Str()) + "/program";
    SetStrParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"Path", program.toStdU16String());
    SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"ShowKvfReaderStartWindow", false);
    GlobalArchiveDefList().Clear();
    GlobalArchiveDefList().AddItem("", QString::fromStdString(fDir.Str()) + "/");
    fForm = std::make_unique<TArchiveForm>();
    fForm->SetViewMode(vmHV);
    QDir().mkpath(fForm->HvProgramDataPath());
    fForm->FillTable();
  }
  void TearDown() override {
    GlobalArchiveDefList().Clear();
    ArchiveFormActions::TearDown();
  }
};

TEST_F(ChooserModes, ChoosingEndsTheModalWindowWithOkAndTheFile) {
  Select({RowOf(1)});
  EXPECT_FALSE(fForm->OpenAction->isEnabled());
  fForm->SetViewMode(vmNrv);
  EXPECT_TRUE(fForm->OpenAction->isEnabled());  // the selection's actions follow the mode
  struct TCase {
    const char* rHow;
    int rDay;
    std::function<void(int aDay)> rChoose;
  };
  const TCase cases[] = {
      {"double click", 2, [this](int aDay) { DoubleClick(aDay); }},
      {"Enter", 3, [this](int aDay) { PressEnter(aDay); }},
      {"Choose command", 4,
       [this](int aDay) {
         Select({RowOf(aDay)});
         fForm->OpenAction->trigger();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rHow);
    EXPECT_EQ(ShowAndDo([&] { c.rChoose(c.rDay); }), mrOk);
    EXPECT_EQ(fForm->SelectedFileName(), fFiles[c.rDay - 1]);
    EXPECT_FALSE(fForm->isVisible());
    EXPECT_FALSE(fForm->IsModalUse());
  }
  // Closed without a choice: Cancel.
  EXPECT_EQ(ShowAndDo([this] { fForm->close(); }), mrCancel);
  EXPECT_FALSE(fForm->isVisible());
}

TEST_F(ChooserModes, InStationModeChoosingShowsNothing) {
  EXPECT_FALSE(fForm->OpenAction->isEnabled());
  DoubleClick(2);
  EXPECT_TRUE(fForm->isVisible());
  EXPECT_EQ(fForm->ModalResult(), mrOk);
  EXPECT_EQ(fForm->SelectedFileName(), fFiles[1]);
  Select({RowOf(3)});
  FocusList();
  QTest::keyClick(fForm->InvListView, Qt::Key_Return);  // the Choose command is off: nothing
  EXPECT_EQ(fForm->SelectedFileName(), fFiles[1]);
}

// vmHV: a row already imported is chosen at once by its record number; one not imported yet is
// imported first and chosen when its import has loaded it.
TEST_F(ChooserModes, ImportModeChoosesByRecordNumberOnceTheStudyIsLoaded) {
  const QString convertible = QString::fromStdString(AddRecording(fDir, 5, true));
  ImportMode();
  TFileItem* loaded = List().Item(RowOf(2));
  ASSERT_NE(loaded, nullptr);
  TArchiveClientDB::SetRecordLoaded(loaded->RecordId, true);
  fForm->FillTable();
  EXPECT_EQ(ShowAndDo([this] { DoubleClick(2); }), RecordModalResult(List().Item(RowOf(2))->RecordNo));
  EXPECT_EQ(RecordModalResult(List().Item(RowOf(2))->RecordNo), 2);
  EXPECT_EQ(fForm->SelectedFileName(), fFiles[1]);

  fFiles.push_back(convertible);
  EXPECT_EQ(ShowAndDo([this] { DoubleClick(5); }), 5);
  EXPECT_EQ(fForm->SelectedFileName(), convertible);
  EXPECT_FALSE(fForm->OpenAfterLoad());
  EXPECT_TRUE(List().Item(RowOf(5))->Loaded);
  EXPECT_TRUE(QFileInfo::exists(fForm->HvProgramDataPath() + "00000005.hds"));
}

// A study whose import fails is not chosen: the window stays open with nothing chosen (choosing
// it anyway would hand the caller a study that was never loaded).
TEST_F(ChooserModes, ImportModeDoesNotChooseAStudyWhoseImportFailed) {
  {
    // A serial number that is not a number: the conversion refuses the study.
    TKvfcRecordFile update(fFiles[0].toStdString(), TRecordFileMode::rfmUpdate);
    update.SetRecorderSerialNo(u"VL-17010");
    update.Close();
  }
  ImportMode();
  bool stillOpen = false;
  EXPECT_EQ(ShowAndDo([&] {
              DoubleClick(1);
              stillOpen = fForm->isVisible() && fForm->IsModalUse();
              EXPECT_FALSE(fForm->OpenAfterLoad());
              EXPECT_FALSE(List().Item(RowOf(1))->Loaded);
              fForm->close();
            }),
            mrCancel);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(fForm->SelectedFileName().isEmpty());
}

// Show answers 0 without showing the window when the start page is cancelled.
TEST_F(ChooserModes, ShowAnswersZeroWhenTheStartPageIsCancelled) {
  fForm = std::make_unique<TArchiveForm>();
  fForm->SetViewMode(vmHV);
  bool pageSeen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* page = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      pageSeen = true;
      EXPECT_FALSE(fForm->isVisible());
      page->reject();
    }
  });
  poll.start(5);
  EXPECT_EQ(fForm->Show(), 0);
  EXPECT_TRUE(pageSeen);
  EXPECT_FALSE(fForm->isVisible());
}

}  // namespace
}  // namespace vl::test
