// The main window's commands on the archive and on the selected studies: the beat-interval
// export, the spreadsheet report, delete, the read and important marks, the patient list, print
// and the import of the older view mode.

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLocale>
#include <QProgressBar>
#include <QTreeView>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/RegFunc.h"
#include "foundation/platform/QtUiQueue.h"
#include "foundation/widgets/LoclQt.h"
#include "recordings/formats/KvfExport.h"
#include "recordings/formats/HdsSourceConverters.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/FileItem.h"
#include "station/archive/ProcessInvThread.h"
#include "station/archive/UpdateInvList.h"
#include "station/dialogs/GroupProg.h"
#include "station/dialogs/PatientsFrm.h"
#include "station/dialogs/SelectTimeInterval.h"
#include "station/list/StudyListModel.h"
#include "station/reports/ReportArray.h"
#include "station/reports/ReportFrm.h"
#include "station/viewer/SigView.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// A date or time pattern of the locale in the tokens of the exports: day d, month m, year y,
// hour h, minute n, second s, milliseconds z, AMPM for the half-day texts (aUpper: Qt's AP or A,
// in upper case), quoted text kept as text. Month and day names become numbers (a file name
// takes no names); a time zone is left out (recordings carry local times).
std::string ExportPattern(const QString& aPattern, bool aTime, bool* aUpper = nullptr) {
  std::string out;
  auto quoted = [&out](const QString& aText) {
    if (aText.isEmpty()) return;
    const char quote = aText.contains(u'"') ? '\'' : '"';
    out += quote + aText.toStdString() + quote;
  };
  for (qsizetype i = 0; i < aPattern.size();) {
    const QChar c = aPattern[i];
    qsizetype j = i + 1;
    if (c == u'\'') {
      // Qt's quoted text; '' is a quote sign.
      QString text;
      while (j < aPattern.size()) {
        if (aPattern[j] == u'\'') {
          if (j + 1 < aPattern.size() && aPattern[j + 1] == u'\'') {
            text += u'\'';
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        text += aPattern[j++];
      }
      if (j == i + 2 && text.isEmpty()) text = QStringLiteral("'");
      quoted(text);
      i = j;
      continue;
    }
    while (j < aPattern.size() && aPattern[j] == c) ++j;
    const auto count = static_cast<std::size_t>(std::min<qsizetype>(j - i, 2));
    const char16_t u = c.unicode();
    if (!aTime && (u == u'd' || u == u'M' || u == u'y')) {
      out += std::string(u == u'y' ? static_cast<std::size_t>(j - i <= 2 ? 2 : 4) : count,
                         u == u'M' ? 'm' : static_cast<char>(u));
    } else if (aTime && (u == u'h' || u == u'H')) {
      out += std::string(count, 'h');
    } else if (aTime && u == u'm') {
      out += std::string(count, 'n');
    } else if (aTime && (u == u's' || u == u'z')) {
      out += std::string(u == u'z' ? 1 : count, static_cast<char>(u));
    } else if (aTime && (u == u'a' || u == u'A')) {
      // "AP", "A", "ap", "a": the half-day text in the case written; a "p" that follows goes with it.
      if (j < aPattern.size() && (aPattern[j] == u'p' || aPattern[j] == u'P')) ++j;
      out += "AMPM";
      if (aUpper) *aUpper = u == u'A';
    } else if (aTime && u == u't') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
    } else if (c.isLetter() && u < 0x80) {
      quoted(aPattern.mid(i, j - i));
    } else {
      out += aPattern.mid(i, j - i).toStdString();
    }
    i = j;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

TExportFormats TArchiveForm::UserExportFormats() {
  const QLocale locale;
  TExportFormats f;
  f.ShortDateFormat = ExportPattern(locale.dateFormat(QLocale::ShortFormat), false);
  bool upper = true;
  f.TimeFormat = ExportPattern(locale.timeFormat(QLocale::LongFormat), true, &upper);
  f.AmText = (upper ? locale.amText().toUpper() : locale.amText().toLower()).toStdString();
  f.PmText = (upper ? locale.pmText().toUpper() : locale.pmText().toLower()).toStdString();
  // A locale without patterns keeps the exports' own.
  if (f.ShortDateFormat.empty()) f.ShortDateFormat = TExportFormats{}.ShortDateFormat;
  if (f.TimeFormat.empty()) f.TimeFormat = TExportFormats{}.TimeFormat;
  return f;
}

const TArchiveForm::TActionDialogs& TArchiveForm::Dialogs() {
  TActionDialogs& d = fActionDialogs;
  if (!d.rInterval)
    d.rInterval = [this](QDate& aFrom, QDate& aTo) {
      TSelectTimeIntervalForm form(this);
      LocalizeWithGlobal(&form);
      form.SetIntervalFrom(QDateTime(aFrom, QTime(0, 0)));
      form.SetIntervalTo(QDateTime(aTo, QTime(0, 0)));
      if (form.exec() != QDialog::Accepted) return false;
      aFrom = form.IntervalFrom().date();
      aTo = form.IntervalTo().date();
      return true;
    };
  if (!d.rReportFile)
    d.rReportFile = [this] {
      QString file = QFileDialog::getSaveFileName(this, QString(), QString::fromLatin1(cReportFileName),
                                                  QStringLiteral("%1 (%1)").arg(QLatin1String(cReportFileFilter)));
      // A name typed without an extension gets the report's own.
      if (!file.isEmpty() && QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".xls");
      return file;
    };
  if (!d.rExportFolder)
    d.rExportFolder = [this] {
      QString folder = QFileDialog::getExistingDirectory(this, Text(18));
      if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
      return folder;
    };
  if (!d.rMessage) d.rMessage = MessageDlgTitle;
  return d;
}

void TArchiveForm::ShowActionFailures(int aText, const QStringList& aFailures) {
  if (aFailures.isEmpty()) return;
  Dialogs().rMessage(QString(), Text(aText) + u'\n' + aFailures.join(u'\n'), mtWarning, {},
                     MsgDlgBtn(mbOK));
}

QStringList TArchiveForm::ExportBeatIntervals(const QStringList& aFiles, const QString& aFolder,
                                              const TExportFormats& aFormats) {
  QStringList failures;
  const std::string folder = aFolder.toStdString();
  for (const QString& file : aFiles) {
    const std::string name = RecordingPath(file);
    std::string nnError, rrError;
    const bool nn = ExportNnFile(name, folder, 0, 0, aFormats, &nnError);
    const bool rr = ExportRrFile(name, folder, aFormats, &rrError);
    if (!nn || !rr) failures << file + QStringLiteral(": ") + QString::fromStdString(!nn ? nnError : rrError);
  }
  return failures;
}

int TArchiveForm::MarkRecords(const std::vector<const TFileItem*>& aItems, TRecordMark aMark, bool aValue,
                              const std::function<void(int)>& aProgress) {
  // What to write is fixed before the first write: the records' ids and current flags.
  struct TTarget {
    TID Record;
    bool Differs;
  };
  std::vector<TTarget> targets;
  for (const TFileItem* item : aItems) {
    if (item == nullptr) continue;
    const bool differs = aMark == rmRead ? item->New != !aValue : item->Important != aValue;
    targets.push_back({static_cast<TID>(item->RecordId), differs});
  }
  int written = 0;
  TArchiveClientDB::Transaction([&] {
    for (size_t k = 0; k < targets.size(); ++k) {
      if (aProgress) aProgress(static_cast<int>(k * 100 / targets.size()));
      if (!targets[k].Differs) continue;
      if (aMark == rmRead)
        TArchiveClientDB::SetRecordNew(targets[k].Record, !aValue);
      else
        TArchiveClientDB::SetRecordImportant(targets[k].Record, aValue);
      ++written;
    }
  });
  return written;
}

QStringList TArchiveForm::DeleteStudies(const QStringList& aFiles) {
  QStringList failures;
  for (const QString& file : aFiles) {
    const std::string name = file.toStdString();
    // A file already gone counts as deleted: its row goes too.
    if (::unlink(RecordingPath(file).c_str()) != 0 && errno != ENOENT) {
      failures << QString::fromStdString(ErrnoText("cannot delete", name, errno));
      continue;
    }
    try {
      TArchiveClientDB::DeleteRecordByFileName(file);
    } catch (const std::exception& e) {
      // The file is gone; the next scan drops the row.
      DebugMsg(std::string("Archive row of ") + name + " kept: " + e.what());
    }
  }
  return failures;
}

int TArchiveForm::RowAfterDelete(const std::vector<int>& aSelected, int aCount) {
  if (aSelected.empty()) return -1;
  if (aSelected.back() + 1 < aCount) return aSelected.back() + 1;
  return aSelected.front() - 1 >= 0 ? aSelected.front() - 1 : -1;
}

void TArchiveForm::ExportRrActionExecute() {
  const QString folder = Dialogs().rExportFolder();
  if (folder.isEmpty()) return;
  const std::vector<TFileItem*> selected = SelectedItems();
  QStringList files;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) files << (*it)->FileName;
  TProgForm progress(this);
  LocalizeWithGlobal(&progress);
  progress.SetStyle(TProgForm::pbstMarquee);
  // The dialog's Cancel does not stop the export: every chosen recording is written.
  QStringList failures;
  // The user's formats, read here on the window thread.
  const TExportFormats formats = UserExportFormats();
  TUiGuard guard;
  std::thread worker([&] {
    try {
      failures = ExportBeatIntervals(files, folder, formats);
    } catch (const std::exception& e) {
      failures << QString::fromStdString(e.what());
    }
    UiQueue().InvokeAndWait([&progress] { progress.CloseDialog(); }, &guard);
  });
  progress.exec();
  // Should the dialog have ended otherwise, a close still waiting is dropped so the worker ends.
  guard.Revoke();
  worker.join();
  Dialogs().rMessage(QString(), Text(75), mtInformation, {}, MsgDlgBtn(mbOK));
  ShowActionFailures(470, failures);
}

void TArchiveForm::ReportActionExecute() {
  QDate from = QDate::currentDate();
  QDate to = from;
  if (!Dialogs().rInterval(from, to)) return;
  const QString file = Dialogs().rReportFile();
  if (file.isEmpty()) return;
  std::vector<const TFileItem*> rows;
  for (int row = 0; row < StudyList()->rowCount(); ++row) rows.push_back(StudyList()->Item(row));
  try {
    WriteReportFile(file, rows, ReportIntervalOf(from, to));
  } catch (const std::exception& e) {
    Dialogs().rMessage(QString(), QString::fromStdString(e.what()), mtError, {}, MsgDlgBtn(mbOK));
  }
}

void TArchiveForm::DeleteActionExecute() {
  if (!InvListView->hasFocus()) return;
  std::vector<int> rows;
  for (const QModelIndex& index : InvListView->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  if (rows.empty()) return;
  QString question = Text(19);
  question.replace(QStringLiteral("%d"), QString::number(rows.size()));
  if (Dialogs().rMessage(Text(20), question, mtConfirmation, {Text(23), Text(22)}, mbYesNo) != mrYes) return;
  QStringList files;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (const TFileItem* item = StudyList()->Item(*it)) files << item->FileName;
  const int next = RowAfterDelete(rows, StudyList()->rowCount());
  const TFileItem* nextItem = next >= 0 ? StudyList()->Item(next) : nullptr;
  const QString nextFile = nextItem != nullptr ? nextItem->FileName : QString();
  // The open study lets go of its file before the file goes.
  if (const TFileItem* opened = OpenedItem(); opened != nullptr && files.contains(opened->FileName)) CloseRecord();
  InvListView->clearSelection();
  SuppressAnnouncement();
  const QStringList failures = DeleteStudies(files);
  FillTable();
  if (const int row = nextFile.isEmpty() ? -1 : StudyList()->RowOf(nextFile); row >= 0) {
    const QModelIndex index = StudyList()->index(row, 0);
    InvListView->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    InvListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    InvListView->scrollTo(index);
  }
  ShowActionFailures(471, failures);
}

void TArchiveForm::MarkSelected(TRecordMark aMark, bool aValue) {
  std::vector<const TFileItem*> items;
  for (const TFileItem* item : SelectedItems()) items.push_back(item);
  ProgressBar->setValue(0);
  ProgressBar->setVisible(true);
  try {
    MarkRecords(items, aMark, aValue, [this](int aPercent) { ProgressBar->setValue(aPercent); });
  } catch (const std::exception& e) {
    Dialogs().rMessage(QString(), QString::fromStdString(e.what()), mtError, {}, MsgDlgBtn(mbOK));
  }
  ProgressBar->setVisible(false);
  InvListView->clearSelection();
  FillTable();
}

void TArchiveForm::MarkRecordsRead(bool aRead) {
  MarkSelected(rmRead, aRead);
  StopNewTimer();
}

void TArchiveForm::MarkRecordsImportant(bool aValue) { MarkSelected(rmImportant, aValue); }


void TArchiveForm::PatientsActionExecute() {
  TPatientsForm form(this);
  LocalizeWithGlobal(&form);
  if (form.exec() != QDialog::Accepted) return;
  // The chosen patient's id, low 32 bits (Clear selection stores -1).
  SetIntParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"SelectedPatient",
                        static_cast<int32_t>(static_cast<uint32_t>(form.Selected())));
}

void TArchiveForm::PrintActionExecute() {
  const TFileItem* opened = OpenedItem();
  if (opened == nullptr || OpenedRecording() == nullptr || FilterSignal() == nullptr) return;
  try {
    // The header of the open recording; the strip shows the signal as the editor filters it.
    const TKvfcRecordFile header(RecordingPath(opened->FileName), TRecordFileMode::rfmRead);
    ShowStripReport(this, header, FilterSignal(), static_cast<std::int32_t>(SignalEditor()->MarkerTimeCount()),
                    QString::fromStdU16String(OpenedRecording()->Conclusion()));
  } catch (const std::exception& e) {
    Dialogs().rMessage(QString(), QString::fromStdString(NamingFile(opened->FileName.toStdString(), e.what())), mtError,
                       {}, MsgDlgBtn(mbOK));
  }
}
void TArchiveForm::ImportActionExecute() {
  // The rows are collected first, last to first; a finished item is found again by its place in
  // this collection, so a refill of the list while the run goes on cannot mix up the files.
  const std::vector<TFileItem*> selected = SelectedItems();
  if (selected.empty()) return;
  std::vector<TImportConvertItem> items;
  QStringList files;
  for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
    items.push_back({RecordingPath((*it)->FileName), (*it)->RecordNo, static_cast<std::int32_t>(items.size())});
    files << (*it)->FileName;
  }
  auto converter = std::make_unique<ThvKvfConverter>();
  for (TFilterClass filterClass : ViewFilterClasses(fViewFilterTypeSet)) converter->IncludeFilter(filterClass);

  TProgForm progress(this);
  LocalizeWithGlobal(&progress);
  TProcessInvThread thread(std::move(converter), std::move(items), fHvProgramDataPath.toStdString(), UiQueue());
  // The dialog's Cancel stops the run after the current portion; what was converted stays. The
  // dialog closes when the run has ended.
  thread.SetOnProcessUpdate([&progress, &thread](std::int32_t aProcess) {
    progress.SetProgress(aProcess);
    if (progress.Canceled()) thread.Terminate();
  });
  const QString dataPath = fHvProgramDataPath;
  thread.SetOnUpateItem([&progress, &thread, files, dataPath](std::int32_t aIndex, bool) {
    if (aIndex >= 0 && aIndex < files.size()) TUpdateInvListThread::ProcHeaderFile(files[aIndex], dataPath);
    if (progress.Canceled()) thread.Terminate();
  });
  thread.SetOnTerminate([this, &progress] {
    FillTable();
    progress.CloseDialog();
  });
  thread.Start();
  progress.exec();
  // A study chosen before its import (ChooseRecord in vmHV) is chosen now, once its import has
  // loaded it; a cancelled or failed import leaves the window open and nothing chosen.
  if (fOpenAfterLoad) {
    fOpenAfterLoad = false;
    const std::vector<TFileItem*> now = SelectedItems();
    if (!now.empty() && now.front()->Loaded) ChooseItem(*now.front());
  }
}

}  // namespace vl
