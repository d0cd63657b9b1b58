#pragma once
// TPatientForm: the patient card. It edits one Patient row of the archive: the caller sets the
// row's id (0 for a new patient; SetId loads an existing one), shows the card modally and, after
// Accepted, reads Id(), which then names the stored row.
//
// Apply checks the name (not empty: text 201) and the birth date (a date from 1 January 1900 up
// to today: text 202; only the date counts and only the date is stored, so the import finds the
// patient again by name and birth date), keeps the card open on a refusal, and otherwise stores
// the ten card columns with UpdatePatient and closes with Accepted. Height and weight texts that
// are not whole numbers store 0. Close, Escape and the close button leave with Rejected.
//
// Object names (section "PatientForm"): NameLabel, NameEdit, DateOfBirthLabel,
// DateOfBirthDateTimePicker, GenderLabel, GenderComboBox (items "Male", "Female"), HeightLabel,
// HeightEdit, HeightUpDown, WeightLabel, WeightEdit, WeightUpDown, IdCodeLabel, IdCodeEdit,
// AddressLabel, AddressEdit, TelephoneLabel, TelephoneEdit, EmailLabel, EmailEdit, NoteLabel,
// NoteMemo, OkButton, CloseButton.

#include <QDate>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>

#include "foundation/widgets/MessageDlg.h"
#include "station/archive/ArchiveModel.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vl {

// What Apply finds wrong with a card, in the order it checks.
enum class TPatientCheck { pcOk, pcNoName, pcBadBirthdate };
// The card's rule: a name that is not empty, a birth date from 1900-01-01 up to aToday.
TPatientCheck CheckPatientCard(const QString& aName, const QDate& aBirthdate, const QDate& aToday);

class TPatientForm : public QDialog {
  Q_OBJECT
 public:
  // Shows a message and returns the modal result (the signature of MessageDlgTitle).
  using TMessageProc = std::function<int(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                                         const QStringList& aButtonCaptions, TMsgDlgButtons aButtons)>;

  explicit TPatientForm(QWidget* aOwner = nullptr);

  TID Id() const { return fId; }
  // Sets the row the card edits and, for an id above 0, fills the fields from it.
  void SetId(TID aId);
  // The name field's text (the patient list fills it with its search text for a new patient).
  void SetName(const QString& aName);

  void SetMessageProc(TMessageProc aProc) { fMessage = std::move(aProc); }
  // "Today" for the birth-date check (the current date unless set).
  void SetToday(const QDate& aToday) { fToday = aToday; }

  void OkButtonClick();

 private:
  QString LabelCaption(const QLabel* aLabel) const;

  TID fId = 0;
  TMessageProc fMessage;
  QDate fToday;

  QLabel* NameLabel = nullptr;
  QLineEdit* NameEdit = nullptr;
  QLabel* DateOfBirthLabel = nullptr;
  QDateEdit* DateOfBirthDateTimePicker = nullptr;
  QLabel* GenderLabel = nullptr;
  QComboBox* GenderComboBox = nullptr;
  QLabel* HeightLabel = nullptr;
  QLineEdit* HeightEdit = nullptr;
  QWidget* HeightUpDown = nullptr;
  QLabel* WeightLabel = nullptr;
  QLineEdit* WeightEdit = nullptr;
  QWidget* WeightUpDown = nullptr;
  QLabel* IdCodeLabel = nullptr;
  QLineEdit* IdCodeEdit = nullptr;
  QLabel* AddressLabel = nullptr;
  QLineEdit* AddressEdit = nullptr;
  QLabel* TelephoneLabel = nullptr;
  QLineEdit* TelephoneEdit = nullptr;
  QLabel* EmailLabel = nullptr;
  QLineEdit* EmailEdit = nullptr;
  QLabel* NoteLabel = nullptr;
  QPlainTextEdit* NoteMemo = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CloseButton = nullptr;
};

}  // namespace vl
