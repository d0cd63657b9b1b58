// The main window's study list and the open study: the refill from the archive database, the sort
// by a clicked column, the search box, the selection and the actions it enables, the 500 ms timer
// that clears the "new" mark of a study looked at, opening a study into the signal editor with
// its filter chain and flip, the patient panel, and the HRV analysis of the open recording.

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/PosixFile.h"
#include "foundation/RegFunc.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"
#include "recordings/PatInfo.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "station/ArchiveFrm.h"
#include "station/analysis/HrvFrm.h"
#include "station/analysis/HrvResults.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveImporter.h"
#include "station/list/StudyListModel.h"
#include "station/list/StudyListText.h"
#include "station/viewer/SigView.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }
QString Q(const std::u16string& aText) { return QString::fromStdU16String(aText); }

// The filter classes behind the editor's view-filter switches (ft005 has none).
constexpr TFilterClass cAdsFilterClass = &TBaselineFilter42000::Class;
constexpr TFilterClass c75FilterClass = &TFilter250::Class;
constexpr TFilterClass c50FilterClass = &TFilter50f250::Class;
const std::pair<TViewFilterType, TFilterClass> cViewFilterClasses[] = {
    {ftAds, cAdsFilterClass}, {ft75, c75FilterClass}, {ft50, c50FilterClass}};

constexpr int cNewTimerInterval = 500;

// Runs a handler for the events of another object (key presses of the list, focus of the search
// box, the hiding of a modal window).
class TEventHook : public QObject {
 public:
  TEventHook(QObject* aTarget, std::function<bool(QEvent*)> aHandler)
      : QObject(aTarget), fHandler(std::move(aHandler)) {
    aTarget->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    return aObject == parent() && fHandler(aEvent);
  }

 private:
  std::function<bool(QEvent*)> fHandler;
};

// Clears a flag when the scope ends, however it ends.
class TFlagScope {
 public:
  explicit TFlagScope(bool& aFlag) : fFlag(aFlag) { fFlag = true; }
  ~TFlagScope() { fFlag = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& fFlag;
};

void SetTextColour(QLineEdit* aEdit, bool aGrey) {
  QPalette palette = aEdit->palette();
  palette.setColor(QPalette::Text, aGrey ? palette.color(QPalette::Disabled, QPalette::Text)
                                         : palette.color(QPalette::Active, QPalette::WindowText));
  aEdit->setPalette(palette);
}

QString DateText(TDateTime aDate) {
  const QDate date = HeaderDate(aDate);
  return date.isValid() ? QLocale().toString(date, QLocale::ShortFormat) : QString();
}

}  // namespace

void TArchiveForm::CreateStudyList() {
  InvListView->header()->setSectionsClickable(true);
  InvListView->header()->setSortIndicatorShown(false);
  connect(InvListView->header(), &QHeaderView::sectionClicked, this, &TArchiveForm::InvListViewColumnClick);
  connect(InvListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TArchiveForm::InvListViewSelectionChanged);
  // Ctrl+A selects every row at once: the actions' states are worked out once afterwards, and no
  // study is opened by it.
  new TEventHook(InvListView, [this](QEvent* aEvent) {
    if (aEvent->type() != QEvent::KeyPress || !static_cast<QKeyEvent*>(aEvent)->matches(QKeySequence::SelectAll))
      return false;
    InvListViewSelectAll();
    return true;
  });
  // The search box: grey text while it holds nothing and has no focus, the window's text colour
  // while it is edited; every change refills the list.
  new TEventHook(FilterEdit, [this](QEvent* aEvent) {
    if (aEvent->type() == QEvent::FocusIn)
      SetTextColour(FilterEdit, false);
    else if (aEvent->type() == QEvent::FocusOut && FilterEdit->text().isEmpty())
      SetTextColour(FilterEdit, true);
    return false;
  });
  connect(FilterEdit, &QLineEdit::textChanged, this, [this] {
    try {
      FillTable();
    } catch (const std::exception& e) {
      SetStatusText(QString::fromUtf8(e.what()));
    }
  });
  fNewTimer = new QTimer(this);
  fNewTimer->setInterval(cNewTimerInterval);
  connect(fNewTimer, &QTimer::timeout, this, &TArchiveForm::NewTimerTimer);
  connect(ShowHrvAction, &QAction::triggered, this, &TArchiveForm::ShowHrvActionExecute);
  InvListViewChange();
}

void TArchiveForm::CreateSignalEditor() {
  fViewFilterTypeSet = 0;
  if (GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"Ads", false)) fViewFilterTypeSet |= ftAds;
  if (GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"F75", false)) fViewFilterTypeSet |= ft75;
  if (GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"F50", false)) fViewFilterTypeSet |= ft50;
  fFilterSignal = std::make_unique<TEcgSignalFilter>();
  auto* layout = new QVBoxLayout(SignalPanel);
  layout->setContentsMargins(0, 0, 0, 0);
  fSignalEditor = new ThvSignalEditor(SignalPanel);
  fSignalEditor->setObjectName(QStringLiteral("SignalEditor"));
  layout->addWidget(fSignalEditor);
  connect(fSignalEditor, &ThvSignalEditor::OnFilterChange, this, &TArchiveForm::HFilterChange);
  connect(fSignalEditor, &ThvSignalEditor::OnFlipChangeRequest, this, &TArchiveForm::HFlipChangeRequest);
  fSignalEditor->SetShowIsoline(false);
  fSignalEditor->SetShowHrView(fShowHrView);
  fSignalEditor->SetFilterStatus(fViewFilterTypeSet);
}

bool TArchiveForm::ShowHrView() const { return fSignalEditor ? fSignalEditor->ShowHrView() : fShowHrView; }

void TArchiveForm::SetShowHrView(bool aValue) {
  fShowHrView = aValue;
  if (fSignalEditor) fSignalEditor->SetShowHrView(aValue);
}

QString TArchiveForm::SearchText() const { return FilterEdit->text(); }

void TArchiveForm::FillTable() {
  if (fPauseUpdate || flock) return;
  {
    const TFlagScope lock(flock);
    DebugMsg("FillTable");
    const QString folder = fPathList.size() == 1 ? fPathList.front() : QString();
    // The same archive, folder, search and sort give the same rows: the list stays as it is and
    // only its selection is made again.
    std::optional<TListSource> source;
    if (GlobalArchiveClient())
      source = TListSource{TArchiveClientDB::DataVersion(), folder, SearchText(), fSortedColumn, fAscending};
    if (source && source == fListSource) {
      SelectOpenStudy(OpenedItem());
    } else {
      Refill(folder);
      fListSource = source;
    }
  }
  InvListViewChange();
  NotifyNewRec();
}

void TArchiveForm::Refill(const QString& aFolder) {
  // The rows become items as they come (no list of rows besides), and the open study's item is
  // noted while it is at hand; a window without an open archive (tools that only draw it) lists
  // nothing.
  TFileItems items;
  items.reserve(fStudyList->Items().size());
  const TFileItem* open = nullptr;
  if (GlobalArchiveClient())
    TArchiveClientDB::GetRecordList(aFolder, SearchText(), [&](TRecordListRow& aRow) {
      const TFileItem* item = items.emplace_back(std::make_unique<TFileItem>(FileItemOf(std::move(aRow)))).get();
      if (!open && !fSelectedFile.isEmpty() && item->FileName == fSelectedFile) open = item;
    });
  SortFileItems(items, fSortedColumn, fAscending);
  fStudyList->SetItems(std::move(items));
  SelectOpenStudy(open);
}

void TArchiveForm::SelectOpenStudy(const TFileItem* aOpen) {
  // Every other selection is dropped; the open study's row, when it is listed, is selected,
  // current and scrolled into view. The row is found by its item: no row's name is compared.
  QItemSelectionModel* model = InvListView->selectionModel();
  const TFileItems& items = fStudyList->Items();
  int open = -1;
  if (aOpen)
    for (int row = 0; row < static_cast<int>(items.size()) && open < 0; ++row)
      if (items[row].get() == aOpen) open = row;
  if (open < 0) {
    model->clearSelection();
  } else {
    items[open]->ItemIdex = open;
    model->select(QItemSelection(fStudyList->index(open, 0), fStudyList->index(open, cStudyListColumns - 1)),
                  QItemSelectionModel::ClearAndSelect);
    model->setCurrentIndex(fStudyList->index(open, 0), QItemSelectionModel::NoUpdate);
    InvListView->scrollTo(fStudyList->index(open, 0), QAbstractItemView::EnsureVisible);
  }
  InvListView->viewport()->update();
}

void TArchiveForm::SortTable() {
  emit fStudyList->layoutAboutToBeChanged();
  SortFileItems(fStudyList->Items(), fSortedColumn, fAscending);
  emit fStudyList->layoutChanged();
}

void TArchiveForm::InvListViewColumnClick(int aColumn) {
  if (aColumn == fSortedColumn) {
    fAscending = !fAscending;
  } else {
    fSortedColumn = aColumn;
    fAscending = true;
  }
  InvListView->header()->setSortIndicatorShown(true);
  InvListView->header()->setSortIndicator(aColumn, fAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  try {
    FillTable();
  } catch (const std::exception& e) {
    SetStatusText(QString::fromUtf8(e.what()));
  }
}

std::vector<TFileItem*> TArchiveForm::SelectedItems() const {
  QModelIndexList rows = InvListView->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<TFileItem*> items;
  items.reserve(rows.size());
  for (const QModelIndex& index : rows)
    if (TFileItem* item = fStudyList->Item(index.row())) items.push_back(item);
  return items;
}

TFileItem* TArchiveForm::CurrentItem() const { return fStudyList->Item(InvListView->currentIndex().row()); }

TFileItem* TArchiveForm::OpenedItem() const {
  if (fSelectedFile.isEmpty()) return nullptr;
  return fStudyList->Item(fStudyList->RowOf(fSelectedFile));
}

void TArchiveForm::InvListViewChange() {
  if (flock) return;
  const std::vector<TFileItem*> selected = SelectedItems();
  const bool any = !selected.empty();
  DeleteAction->setEnabled(any);
  PrintAction->setEnabled(any);
  ExportRrAction->setEnabled(any);
  ImportAction->setEnabled(any && fViewMode == vmHV);
  OpenAction->setEnabled(any && fViewMode != vmStation);
  const auto anyOf = [&selected](auto aTest) { return std::any_of(selected.begin(), selected.end(), aTest); };
  MarkReadAction->setVisible(anyOf([](const TFileItem* i) { return i->New; }));
  MarkUnReadAction->setVisible(anyOf([](const TFileItem* i) { return !i->New; }));
  MarkImportantAction->setVisible(anyOf([](const TFileItem* i) { return !i->Important; }));
  MarkNotImportantAction->setVisible(anyOf([](const TFileItem* i) { return i->Important; }));
}

void TArchiveForm::InvListViewSelectionChanged() {
  if (flock) return;
  InvListViewChange();
  // Only the first selected row opens; adding or removing other rows leaves the open study.
  const std::vector<TFileItem*> selected = SelectedItems();
  if (selected.empty()) {
    OpenRecord(nullptr);
    return;
  }
  TFileItem* first = selected.front();
  if (first->FileName == fSelectedFile && fKvfLibSignal) return;
  first->ItemIdex = fStudyList->RowOf(first->FileName);
  OpenRecord(first);
}

void TArchiveForm::InvListViewSelectAll() {
  {
    const TFlagScope lock(flock);
    InvListView->selectAll();
  }
  InvListViewChange();
}

void TArchiveForm::ChooseRecord() {
  const std::vector<TFileItem*> selected = SelectedItems();
  if (selected.empty()) return;
  const TFileItem* item = selected.front();
  if (fViewMode == vmHV && !item->Loaded) {
    fOpenAfterLoad = true;
    ImportActionExecute();
    return;
  }
  ChooseItem(*item);
}

void TArchiveForm::ChooseItem(const TFileItem& aItem) {
  fSelectedFileName = aItem.FileName;
  SetModalResult(fViewMode == vmHV ? RecordModalResult(aItem.RecordNo) : int(mrOk));
}

void TArchiveForm::StopNewTimer() { fNewTimer->stop(); }

bool TArchiveForm::NewTimerActive() const { return fNewTimer->isActive(); }

void TArchiveForm::NewTimerTimer() {
  const std::vector<TFileItem*> selected = SelectedItems();
  if (selected.size() != 1 || !selected.front()->New) return;
  TFileItem* item = selected.front();
  try {
    TArchiveClientDB::SetRecordNew(item->RecordId, false);
  } catch (const std::exception& e) {
    DebugMsg(std::string("SetRecordNew: ") + e.what());
    return;
  }
  item->New = false;
  fStudyList->RowChanged(fStudyList->RowOf(item->FileName));
  InvListViewChange();
}

void TArchiveForm::SetStatusText(const QString& aText) {
  const QList<QLabel*> panels = statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  if (!panels.isEmpty()) panels.front()->setText(aText);
}

void TArchiveForm::ShowOpenError(const QString& aText) {
  // In the status bar, not in a dialog: a user stepping through the list with the arrow keys
  // reads it and goes on.
  DebugMsg(aText.toStdU16String());
  SetStatusText(aText);
}

void TArchiveForm::FreeOpenRecord() {
  if (fSignalEditor) {
    fSignalEditor->DeleteMeasures();
    fSignalEditor->SetEcgProcessor(nullptr);
  }
  if (fFilterSignal) fFilterSignal->SetEcgSignal(nullptr);
  fKvfLibSignal.reset();
}

void TArchiveForm::OpenRecord(TFileItem* aItem) {
  fNewTimer->stop();
  if (aItem && aItem->FileName == fSelectedFile) return;
  FreeOpenRecord();
  if (aItem) {
    fSelectedFile = aItem->FileName;
    if (aItem->New) fNewTimer->start();
    SetStatusText(fSelectedFile);
    struct stat st {};
    if (::stat(RecordingPath(fSelectedFile).c_str(), &st) != 0) {
      ShowOpenError(QString::fromStdString(ErrnoText("Cannot open recording", fSelectedFile.toStdString(), errno)));
    } else {
      try {
        fKvfLibSignal = std::make_unique<TKvfLibSignal>(fSelectedFile.toStdU16String());
      } catch (const std::exception& e) {
        ShowOpenError(QString::fromStdString(NamingFile(fSelectedFile.toStdString(), e.what())));
      }
    }
  } else {
    fSelectedFile.clear();
    SetStatusText({});
  }
  // The message history of the row (also when its file cannot be read), and the conclusion box:
  // the record's draft, else the recording's own conclusion; emptied without a row.
  LoadConclusion(aItem, fKvfLibSignal.get());
  try {
    fFilterSignal = std::make_unique<TEcgSignalFilter>();
    fFilterSignal->SetEcgSignal(fKvfLibSignal.get());
    if (fKvfLibSignal) {
      const TFileInfo& header = fKvfLibSignal->Info();
      fSignalEditor->SetStartTime(header.StartRecordTime());
      fSignalEditor->SetFlip(header.Flip());
      fSignalEditor->SetFlipEnabled(fFilterSignal->EcgChannelCount() == 1);
      fSignalEditor->SetShowBeatMarkers(CanShowBeatMarkers(Q(header.RecorderModel()), header.RecorderFwVersionCode()));
      ShowPatientInfo(&header);
    } else {
      fSignalEditor->SetStartTime(0);
      ShowPatientInfo(nullptr);
    }
    fSignalEditor->SetEcgProcessor(fFilterSignal.get());
    HFilterChange(fSignalEditor->FilterStatus());
  } catch (const std::exception& e) {
    DebugMsg(std::string("OpenRecord: ") + e.what());
  }
}

void TArchiveForm::CloseRecord() { OpenRecord(nullptr); }

std::vector<TFilterClass> TArchiveForm::ViewFilterClasses(TViewFilterTypeSet aFilters) {
  std::vector<TFilterClass> included;
  for (const auto& [type, filterClass] : cViewFilterClasses)
    if (aFilters & type) included.push_back(filterClass);
  return included;
}

void TArchiveForm::HFilterChange(TViewFilterTypeSet aFilters) {
  fViewFilterTypeSet = aFilters;
  if (fFilterSignal) {
    for (const auto& [type, filterClass] : cViewFilterClasses) {
      if (aFilters & type)
        fFilterSignal->IncludeFilter(filterClass);
      else
        fFilterSignal->ExcludeFilter(filterClass);
    }
  }
  SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"Ads", (aFilters & ftAds) != 0);
  SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"F75", (aFilters & ft75) != 0);
  SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"F50", (aFilters & ft50) != 0);
  if (fSignalEditor) fSignalEditor->UpdateView();
}

void TArchiveForm::HFlipChangeRequest() {
  // The file is written only when the flag differs from what it holds (opening a study sets the
  // editor to the file's own flag).
  if (!fKvfLibSignal || fKvfLibSignal->Flip() == fSignalEditor->Flip()) return;
  try {
    fKvfLibSignal->SetFlip(fSignalEditor->Flip());
  } catch (const std::exception& e) {
    ShowOpenError(QString::fromStdString(NamingFile(fSelectedFile.toStdString(), e.what())));
  }
}

void TArchiveForm::ShowPatientInfo(const TFileInfo* aHeader) {
  const auto box = [this](const char* aName, const QString& aText) {
    if (auto* edit = findChild<QLineEdit*>(QString::fromLatin1(aName))) edit->setText(aText);
  };
  auto* comment = findChild<QPlainTextEdit*>(QStringLiteral("CommentMemo"));
  if (!aHeader) {
    if (auto* page = findChild<QWidget*>(QStringLiteral("InfoTabSheet")))
      for (QLineEdit* edit : page->findChildren<QLineEdit*>()) edit->clear();
    if (comment) comment->clear();
    return;
  }
  const TFileInfo& h = *aHeader;
  box("PatNameEdit", Q(h.Name()));
  box("BirthDateEdit", DateText(h.BirthDate()));
  // A gender code other than male or female shows nothing (never the previous study's).
  box("GenderEdit", h.Gender() == 0 || h.Gender() == 1 ? Text(h.Gender() == 0 ? 27 : 28) : QString());
  box("IdCodeEdit", Q(h.IdCode()));
  box("HeightEdit", QString::number(h.Height()));
  box("WeightEdit", QString::number(h.Weight()));
  box("PatAddressEdit", Q(h.Address()));
  box("PatPhoneEdit", Q(h.Phone()));
  box("PatEmailEdit", Q(h.Email()));
  box("NoteEdit", Q(h.Note()));
  box("OrganizationEdit", Q(h.Organization()));
  box("DoctorEdit", Q(h.Doctor()));
  box("OrgAddressEdit", Q(h.OrganizationAddress()));
  box("OrgPhoneEdit", Q(h.OrganizationPhone()));
  box("OrgEmailEdit", Q(h.OrganizationEmail()));
  // The organisation's web box has no header field to show.
  if (comment) comment->setPlainText(Q(h.RecordComment()));
}

void TArchiveForm::ShowHrvActionExecute() {
  if (!fKvfLibSignal) return;
  const TFileInfo& header = fKvfLibSignal->Info();
  const THrvRange range =
      HrvRangeOf(fKvfLibSignal->EcgLength(), fKvfLibSignal->EcgMeasFreq(), fSignalEditor->MarkerTimeCount());
  if (range.TooShort) {
    MessageDlgTitle(QString(), Text(451), mtInformation, {}, MsgDlgBtn(mbOK));
    return;
  }
  TPatInfoRec patient;
  patient.Name = header.Name();
  patient.Gender = header.Gender() != 0 ? 1 : 0;
  patient.Birthdate = header.BirthDate();
  patient.Note = header.Note();
  std::unique_ptr<THrvForm> form =
      ShowHrvAnalysis(*fKvfLibSignal, patient, range.Start, range.Length, header.StartRecordTime());
  if (!form) return;
  LocalizeWithGlobal(form.get());
  // Shown modally: the window thread waits here, serving events, until the window is closed.
  form->setWindowModality(Qt::ApplicationModal);
  QEventLoop loop;
  new TEventHook(form.get(), [&loop](QEvent* aEvent) {
    if (aEvent->type() == QEvent::Hide) loop.quit();
    return false;
  });
  form->show();
  loop.exec();
}

}  // namespace vl
