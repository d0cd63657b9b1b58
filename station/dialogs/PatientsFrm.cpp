/*
 * Lists the archive's patients and lets the user pick, add, edit or delete one. Showing the
 * window, typing in the search field, clicking a header and finishing an editing step all lead to
 * FillTable, which reads the matching rows, sorts them, replaces fTableList, resets the model and
 * selects the row whose id is fSelected. The model keeps no rows of its own but refers to
 * fTableList, so each change of that list must be followed by a model reset. Choose and Clear set
 * the result members first and then close with Accepted.
 */
#include "station/dialogs/PatientsFrm.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <string>

#include "foundation/ConstList.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/Debug.h"
#include "foundation/widgets/LoclQt.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/dialogs/PatientFrm.h"
#include "station/dialogs/ReportList.h"

namespace vl {

namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// An invalid date, or one that TryEncodeDate refuses, becomes 0.
TDate ToTDate(const QDate& aDate) {
  TDateTime v = 0;
  return aDate.isValid() && TryEncodeDate(aDate.year(), aDate.month(), aDate.day(), v) ? v : 0;
}

// The search text goes into the name field only for a new patient; an existing row shows its
// stored name. aId is written only after Accepted, so a cancelled card leaves the caller's id as
// it was.
bool DefaultCard(QWidget* aParent, TID& aId, const QString& aName) {
  TPatientForm card(aParent);
  LocalizeWithGlobal(&card);
  card.SetId(aId);
  if (aId <= 0) card.SetName(aName);
  const bool ok = card.exec() == QDialog::Accepted;
  if (ok) aId = card.Id();
  return ok;
}

}  // namespace

// The list's rows, drawn from the form's list on demand.
class TPatientsModel : public QAbstractTableModel {
 public:
  // aList is held by reference, not copied: it must stay the same vector object for as long as the
  // model is used, though its contents may be replaced.
  explicit TPatientsModel(const std::vector<TPatient>& aList, QObject* aParent)
      : QAbstractTableModel(aParent),
        fList(aList),
        fHeaders{QString::fromUtf8("Ф.И.О."), QString::fromUtf8("Дата рождения")} {}

  // Rows exist only under the invisible root; a valid parent has no children, which keeps the tree
  // view flat.
  int rowCount(const QModelIndex& aParent) const override {
    return aParent.isValid() ? 0 : static_cast<int>(fList.size());
  }
  int columnCount(const QModelIndex& aParent) const override { return aParent.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    // The row is checked against the list's present size because an index made before a refill may
    // point past the end of a shorter list.
    if (aRole != Qt::DisplayRole || !aIndex.isValid() || aIndex.row() >= static_cast<int>(fList.size())) return {};
    const TPatient& p = fList[static_cast<std::size_t>(aIndex.row())];
    if (aIndex.column() == 0) return p.Name;
    return QLocale().toString(p.Birthdate, QLocale::ShortFormat);
  }
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal || aSection < 0 || aSection > 1) return {};
    if (aRole == Qt::DisplayRole) return fHeaders[aSection];
    if (aRole == Qt::ToolTipRole && !fHints[aSection].isEmpty()) return fHints[aSection];
    return {};
  }
  // The base class refuses header changes, so this override is what makes captions and hints
  // replaceable. EditRole is the default role of setHeaderData, so a call without a role changes
  // the caption.
  bool setHeaderData(int aSection, Qt::Orientation aOrientation, const QVariant& aValue, int aRole) override {
    if (aOrientation != Qt::Horizontal || aSection < 0 || aSection > 1) return false;
    if (aRole == Qt::DisplayRole || aRole == Qt::EditRole)
      fHeaders[aSection] = aValue.toString();
    else if (aRole == Qt::ToolTipRole)
      fHints[aSection] = aValue.toString();
    else
      return false;
    emit headerDataChanged(aOrientation, aSection, aSection);
    return true;
  }
  // Makes the views drop their indexes and selection and ask for the rows again; the caller has to
  // select a row afterwards.
  void Reset() {
    beginResetModel();
    endResetModel();
  }

 private:
  const std::vector<TPatient>& fList;
  QString fHeaders[2];
  QString fHints[2];
};

void SortPatients(std::vector<TPatient>& aList, int aColumn, bool aAscending) {
  const auto byName = [](const TPatient& a, const TPatient& b) {
    // Code unit order puts capitals before small letters: "Z" (0x5A) comes before "a" (0x61).
    if (a.Name != b.Name) return a.Name < b.Name;  // ordinal: code unit by code unit
    return a.Birthdate < b.Birthdate;
  };
  const auto byDate = [](const TPatient& a, const TPatient& b) {
    if (a.Birthdate != b.Birthdate) return a.Birthdate < b.Birthdate;
    return a.Name < b.Name;
  };
  if (aColumn == 0) std::stable_sort(aList.begin(), aList.end(), byName);
  if (aColumn == 1) std::stable_sort(aList.begin(), aList.end(), byDate);
  // The reversal turns the second key round too. Rows A 1950, A 1980, B in ascending order become
  // B, A 1980, A 1950.
  if (!aAscending) std::reverse(aList.begin(), aList.end());
}

TPatInfoRec PatInfoOf(const TPatient& aPatient) {
  TPatInfoRec r;
  r.Id = aPatient.ID;
  r.Name = aPatient.Name.toStdU16String();
  r.Gender = aPatient.Gender;
  // A patient without a valid birth date is handed on with 0 here.
  r.Birthdate = ToTDate(aPatient.Birthdate);
  r.Height = aPatient.Height;
  r.Weight = aPatient.Weight;
  r.IdCode = aPatient.IdCode.toStdU16String();
  r.Note = aPatient.Note.toStdU16String();
  r.Address = aPatient.Address.toStdU16String();
  r.Telephone = aPatient.Telephone.toStdU16String();
  r.Email = aPatient.Email.toStdU16String();
  r.Uri = aPatient.Uri.toStdU16String();
  r.Extra = aPatient.Extra.toStdU16String();
  r.Status = aPatient.Status;
  return r;
}

TPatientsForm::TPatientsForm(QWidget* aOwner) : QDialog(aOwner), fCard(DefaultCard), fMessage(MessageDlgTitle) {
  setObjectName("PatientsForm");
  setWindowTitle(QString::fromUtf8("Пациенты"));
  setModal(true);
  resize(520, 420);

  ChooseAction = MakeNamedAction(this, "ChooseAction", QString::fromUtf8("Выбрать"), QStyle::SP_DialogApplyButton);
  ClearAction = MakeNamedAction(this, "ClearAction", QString::fromUtf8("Снять выбор"), QStyle::SP_DialogResetButton);
  AddAction = MakeNamedAction(this, "AddAction", QString::fromUtf8("Добавить"), QStyle::SP_FileDialogNewFolder);
  EditAction = MakeNamedAction(this, "EditAction", QString::fromUtf8("Изменить"), QStyle::SP_FileDialogDetailedView);
  DeleteAction = MakeNamedAction(this, "DeleteAction", QString::fromUtf8("Удалить"), QStyle::SP_TrashIcon);
  connect(ChooseAction, &QAction::triggered, this, [this] { ChooseActionExecute(); });
  connect(ClearAction, &QAction::triggered, this, [this] { ClearActionExecute(); });
  connect(AddAction, &QAction::triggered, this, [this] { AddActionExecute(); });
  connect(EditAction, &QAction::triggered, this, [this] { EditActionExecute(); });
  connect(DeleteAction, &QAction::triggered, this, [this] { DeleteActionExecute(); });

  FilterEdit = new QLineEdit(this);
  FilterEdit->setObjectName("FilterEdit");
  FilterEdit->setPlaceholderText(Text(39));
  FilterEdit->setClearButtonEnabled(true);
  FilterEdit->setMaximumWidth(220);
  // The list is read again from the archive at each change of the search text, including when the
  // clear button empties it.
  connect(FilterEdit, &QLineEdit::textChanged, this, [this] { FillTable(); });

  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar->addActions({ChooseAction, ClearAction, AddAction, EditAction, DeleteAction});
  ToolBar->addSeparator();
  ToolBar->addWidget(FilterEdit);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addActions({EditAction, DeleteAction});

  // The model gets a reference to fTableList, so FillTable assigns into that member and never
  // hands the model another list.
  fModel = new TPatientsModel(fTableList, this);
  ListView = new QTreeView(this);
  ListView->setObjectName("ListView");
  ListView->setModel(fModel);
  SetUpReportList(ListView);
  ListView->setColumnWidth(0, 300);
  // The header emits sectionClicked only while its sections are clickable.
  ListView->header()->setSectionsClickable(true);
  // The arrow stays hidden until the first header click, although the list is already sorted by
  // then.
  ListView->header()->setSortIndicatorShown(false);
  connect(ListView->header(), &QHeaderView::sectionClicked, this, [this](int aColumn) { HeaderClick(aColumn); });
  connect(ListView, &QTreeView::doubleClicked, this, [this] { ChooseActionExecute(); });
  // In a scroll area the requested position is in viewport coordinates, so it is mapped from the
  // viewport and not from ListView itself.
  connect(ListView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPos) { PopupMenu->popup(ListView->viewport()->mapToGlobal(aPos)); });
  // This must come after setModel, which creates the selection model; setting another model later
  // would replace it and lose this connection.
  connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(ListView);
  // Nothing is selected yet, so this starts the window with Choose, Edit and Delete disabled.
  UpdateActions();
}

TPatientsForm::~TPatientsForm() = default;

void TPatientsForm::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  // An event handler must not throw: without the archive the list stays empty.
  try {
    FillTable();
  } catch (const std::exception& e) {
    DebugMsg(std::string("Patients: ") + e.what());
  }
}

// Gives -1 also when the selected row lies past the end of fTableList, so callers may index the
// list with any result that is not negative.
int TPatientsForm::SelectedRow() const {
  const QModelIndexList rows = ListView->selectionModel()->selectedRows();
  if (rows.isEmpty()) return -1;
  const int row = rows.first().row();
  return row < static_cast<int>(fTableList.size()) ? row : -1;
}

void TPatientsForm::SelectRow(int aRow) {
  if (aRow < 0 || aRow >= static_cast<int>(fTableList.size())) {
    ListView->selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = fModel->index(aRow, 0);
  // The Rows flag selects both columns. selectedRows reports only rows selected in full, so
  // without the flag SelectedRow would return -1.
  ListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  ListView->scrollTo(index);
}

// Clear and Add need no row and stay enabled.
void TPatientsForm::UpdateActions() {
  const bool selected = SelectedRow() >= 0;
  ChooseAction->setEnabled(selected);
  EditAction->setEnabled(selected);
  DeleteAction->setEnabled(selected);
}

void TPatientsForm::FillTable() {
  // A refill requested while one is running is dropped. The guard object releases the lock on
  // every way out, also when the archive read throws; otherwise no later refill would run.
  if (fLock) return;
  fLock = true;
  struct TUnlock {
    bool& Lock;
    ~TUnlock() { Lock = false; }
  } unlock{fLock};

  // Reading and sorting work on a local list, so an exception here leaves the rows on screen and
  // the model as they were.
  std::vector<TPatient> list = TArchiveClientDB::GetPatients(FilterEdit->text());
  SortPatients(list, fSortedColumn, fAscending);
  fTableList = std::move(list);
  fModel->Reset();

  // The row is found by id because a new search or sort order moves it. When the patient is not
  // among the results, row stays -1 and the selection is cleared, while fSelected keeps its id.
  int row = -1;
  for (std::size_t i = 0; i < fTableList.size(); ++i)
    if (fTableList[i].ID == fSelected) row = static_cast<int>(i);
  SelectRow(row);
  // Called directly because a model reset clears the selection without emitting selectionChanged,
  // and clearing an empty selection emits nothing either.
  UpdateActions();
}

// A new window is sorted by column 0 descending, so a first click on column 0 turns it ascending,
// and a first click on column 1 sorts by date ascending.
void TPatientsForm::HeaderClick(int aColumn) {
  if (aColumn == fSortedColumn) {
    fAscending = !fAscending;
  } else {
    fSortedColumn = aColumn;
    fAscending = true;
  }
  ListView->header()->setSortIndicatorShown(true);
  ListView->header()->setSortIndicator(fSortedColumn, fAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
  FillTable();
}

void TPatientsForm::ChooseActionExecute() {
  const int row = SelectedRow();
  if (row < 0) return;
  // The record is a full copy, so PatientInfo() stays valid when the list is refilled later.
  fPatientInfo = PatInfoOf(fTableList[static_cast<std::size_t>(row)]);
  fSelected = fPatientInfo.Id;
  accept();
}

void TPatientsForm::ClearActionExecute() {
  // Only the id marks the cleared choice; a caller must test Selected() before it uses
  // PatientInfo().
  fSelected = -1;
  accept();
}

void TPatientsForm::AddActionExecute() {
  TID id = 0;
  // The card replaces the 0 with the stored row's id, and the refill then selects the new patient
  // if its name matches the search text. After a cancel the earlier selection id stays.
  if (fCard(this, id, FilterEdit->text())) fSelected = id;
  FillTable();
}

void TPatientsForm::EditActionExecute() {
  const int row = SelectedRow();
  if (row < 0) return;
  TID id = fTableList[static_cast<std::size_t>(row)].ID;
  // The result is not needed: the id is already known, and the refill runs after a cancel as well.
  fCard(this, id, {});
  FillTable();
}

void TPatientsForm::DeleteActionExecute() {
  const int row = SelectedRow();
  if (row < 0) return;
  // A copy, because a refill while the question is open would invalidate a reference into
  // fTableList.
  const TPatient p = fTableList[static_cast<std::size_t>(row)];
  const int answer = fMessage(Text(20), Text(54).replace(QLatin1String("%s"), p.Name), mtConfirmation,
                              {Text(23), Text(22)}, mbYes | mbNo);
  // Every answer except Yes, closing the message included, leaves the patient in place.
  if (answer != mrYes) return;
  TArchiveClientDB::DeletePatient(p.ID);
  FillTable();
}

}  // namespace vl
