#pragma once
// TPatientsForm: the patient list. The user searches (the name contains the search text), sorts
// by a header click, adds, edits and deletes patients through the patient card, and picks one.
//
// Result: Accepted after Choose (Selected() is the row's id and PatientInfo() its record) or after
// Clear selection (Selected() is -1, PatientInfo() unchanged); Rejected when the window is closed.
// Device synchronisation and the Patients command read both.
//
// The list is virtual: its rows are drawn from TableList(), the patient rows that every refill
// reads afresh from the archive; the chosen one is handed on as a TPatInfoRec. Sorting: by Name (ordinal comparison,
// then the birth date) or by Date of Birth (then the name); a new window sorts by name descending until the first
// header click; a click on the sorted column flips the direction, on the other column sorts it ascending. Delete asks
// first (texts 20, 54, 23, 22); the patient's studies stay and lose their patient link.
//
// Object names (section "PatientsForm"): ListView (columns Item0 "Name", Item1 "Date of
// Birth"), ToolBar, FilterEdit (placeholder text 39), PopupMenu, ChooseAction, ClearAction,
// AddAction, EditAction, DeleteAction.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "foundation/widgets/MessageDlg.h"
#include "recordings/PatInfo.h"
#include "station/archive/ArchiveModel.h"

class QAction;
class QLineEdit;
class QMenu;
class QToolBar;
class QTreeView;

namespace vl {

class TPatientsModel;

// Sorts aList as the list does: aColumn 0 by name (ordinal) then birth date, 1 by birth date then
// name, others keep the order; descending is the ascending order reversed.
void SortPatients(std::vector<TPatient>& aList, int aColumn, bool aAscending);
// The list's record of one patient row.
TPatInfoRec PatInfoOf(const TPatient& aPatient);

class TPatientsForm : public QDialog {
  Q_OBJECT
 public:
  // Opens the patient card for aId (0: a new patient, its name field filled with aName); True
  // when the card was applied, aId then naming the stored row.
  using TCardProc = std::function<bool(QWidget* aParent, TID& aId, const QString& aName)>;
  using TMessageProc = std::function<int(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                                         const QStringList& aButtonCaptions, TMsgDlgButtons aButtons)>;

  explicit TPatientsForm(QWidget* aOwner = nullptr);
  ~TPatientsForm() override;

  TID Selected() const { return fSelected; }
  const TPatInfoRec& PatientInfo() const { return fPatientInfo; }
  const std::vector<TPatient>& TableList() const { return fTableList; }
  int SortedColumn() const { return fSortedColumn; }
  bool Ascending() const { return fAscending; }
  // The row selected in the list, -1 when none.
  int SelectedRow() const;
  void SelectRow(int aRow);

  void SetCardProc(TCardProc aProc) { fCard = std::move(aProc); }
  void SetMessageProc(TMessageProc aProc) { fMessage = std::move(aProc); }

  void FillTable();
  void HeaderClick(int aColumn);
  void ChooseActionExecute();
  void ClearActionExecute();
  void AddActionExecute();
  void EditActionExecute();
  void DeleteActionExecute();

 protected:
  void showEvent(QShowEvent* aEvent) override;

 private:
  void UpdateActions();

  bool fLock = false;
  int fSortedColumn = 0;
  bool fAscending = false;
  std::vector<TPatient> fTableList;
  TID fSelected = 0;
  TPatInfoRec fPatientInfo;
  TCardProc fCard;
  TMessageProc fMessage;

  TPatientsModel* fModel = nullptr;
  QTreeView* ListView = nullptr;
  QToolBar* ToolBar = nullptr;
  QLineEdit* FilterEdit = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* ChooseAction = nullptr;
  QAction* ClearAction = nullptr;
  QAction* AddAction = nullptr;
  QAction* EditAction = nullptr;
  QAction* DeleteAction = nullptr;
};

}  // namespace vl
