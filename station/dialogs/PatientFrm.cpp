/*
 * Shows one patient row as a modal card and stores it back to the archive. SetId remembers the row
 * id and, for an id above 0, copies the stored row into the widgets; until Apply the widgets alone
 * hold the edits. OkButtonClick runs the card check first, and only a card that passes is written
 * with UpdatePatient and closed with Accepted, so a refusal leaves both archive and fields
 * untouched. The message function and today's date are replaceable members, which lets a caller
 * run the same path without a real message box or clock.
 */
#include "station/dialogs/PatientFrm.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/ConstList.h"
#include "station/archive/ArchiveClientDB.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// The new-patient value of the date field (the date the card was designed with).
const QDate cDesignDate(2018, 9, 13);
const QDate cFirstBirthdate(1900, 1, 1);

// A whole number from an edit's text; 0 when the text is not one.
int NumberOf(const QLineEdit* aEdit) {
  // Surrounding blanks are ignored: " 172 " gives 172, while "172.5" and an empty field both give
  // 0.
  bool ok = false;
  const int v = aEdit->text().trimmed().toInt(&ok);
  return ok ? v : 0;
}

// Two arrow buttons that step the number in aEdit within aMin..aMax.
QWidget* MakeUpDown(QWidget* aOwner, const char* aName, QLineEdit* aEdit, int aMin, int aMax) {
  auto* box = new QWidget(aOwner);
  box->setObjectName(aName);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const int step : {1, -1}) {
    auto* b = new QToolButton(box);
    b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setAutoRepeat(true);
    b->setFixedSize(18, 11);
    // The lambda has aEdit as its context object, so the connection ends when the edit is
    // destroyed and the captured pointer is not used after that.
    QObject::connect(b, &QToolButton::clicked, aEdit, [aEdit, step, aMin, aMax] {
      const int v = NumberOf(aEdit);
      // A number below the range jumps to aMin whichever arrow is pressed. With 30..300, a field
      // at 0 goes to 30 on up or down, 170 goes to 171 or 169, and 300 stays at 300 because 301 is
      // clamped.
      aEdit->setText(QString::number(std::clamp(v < aMin ? aMin : v + step, aMin, aMax)));
    });
    layout->addWidget(b);
  }
  return box;
}

}  // namespace

// The name is tested first, so a card with both fields wrong reports only the name. A name of
// blanks alone counts as empty. Both date bounds are inclusive: 1 January 1900 and aToday pass, 31
// December 1899 and the day after aToday do not.
TPatientCheck CheckPatientCard(const QString& aName, const QDate& aBirthdate, const QDate& aToday) {
  if (aName.trimmed().isEmpty()) return TPatientCheck::pcNoName;
  if (!aBirthdate.isValid() || aBirthdate < cFirstBirthdate || aBirthdate > aToday)
    return TPatientCheck::pcBadBirthdate;
  return TPatientCheck::pcOk;
}

TPatientForm::TPatientForm(QWidget* aOwner) : QDialog(aOwner), fMessage(MessageDlgTitle) {
  setObjectName("PatientForm");
  setWindowTitle(QString::fromUtf8("Пациент"));
  setModal(true);

  const auto label = [this](const char* aName, const char* aCaption) {
    auto* l = new QLabel(QString::fromUtf8(aCaption), this);
    l->setObjectName(aName);
    return l;
  };
  const auto edit = [this](const char* aName) {
    auto* e = new QLineEdit(this);
    e->setObjectName(aName);
    return e;
  };
  NameLabel = label("NameLabel", "Ф.И.О.");
  NameEdit = edit("NameEdit");
  DateOfBirthLabel = label("DateOfBirthLabel", "Дата рождения");
  DateOfBirthDateTimePicker = new QDateEdit(cDesignDate, this);
  DateOfBirthDateTimePicker->setObjectName("DateOfBirthDateTimePicker");
  DateOfBirthDateTimePicker->setCalendarPopup(true);
  // The picker accepts dates from 1800, wider than the check, so 1850 can be entered and is then
  // refused by Apply with a message.
  DateOfBirthDateTimePicker->setMinimumDate(QDate(1800, 1, 1));
  GenderLabel = label("GenderLabel", "Пол");
  GenderComboBox = new QComboBox(this);
  GenderComboBox->setObjectName("GenderComboBox");
  GenderComboBox->addItems({QString::fromUtf8("Мужской"), QString::fromUtf8("Женский")});
  // No gender is preselected for a new patient; Apply stores 0 both for this empty state and for
  // the first item.
  GenderComboBox->setCurrentIndex(-1);
  HeightLabel = label("HeightLabel", "Рост, см");
  HeightEdit = edit("HeightEdit");
  HeightEdit->setText("0");
  // The range binds only the arrows. Typed text does not pass through it, and Apply stores
  // whatever whole number NumberOf reads.
  HeightUpDown = MakeUpDown(this, "HeightUpDown", HeightEdit, 30, 300);
  WeightLabel = label("WeightLabel", "Вес, кг");
  WeightEdit = edit("WeightEdit");
  WeightEdit->setText("0");
  WeightUpDown = MakeUpDown(this, "WeightUpDown", WeightEdit, 1, 400);
  IdCodeLabel = label("IdCodeLabel", "Идентификационный номер");
  IdCodeEdit = edit("IdCodeEdit");
  AddressLabel = label("AddressLabel", "Адрес");
  AddressEdit = edit("AddressEdit");
  TelephoneLabel = label("TelephoneLabel", "Телефон");
  TelephoneEdit = edit("TelephoneEdit");
  EmailLabel = label("EmailLabel", "E-mail");
  EmailEdit = edit("EmailEdit");
  NoteLabel = label("NoteLabel", "Примечание");
  NoteMemo = new QPlainTextEdit(this);
  NoteMemo->setObjectName("NoteMemo");
  // Tab moves on to the next field instead of putting a tab character into the note.
  NoteMemo->setTabChangesFocus(true);
  OkButton = new QPushButton(QString::fromUtf8("Применить"), this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  CloseButton = new QPushButton(QString::fromUtf8("Закрыть"), this);
  CloseButton->setObjectName("CloseButton");
  connect(OkButton, &QPushButton::clicked, this, [this] { OkButtonClick(); });
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);

  // The row layout is created without a parent; the form layout takes ownership when addRow
  // receives it.
  const auto withUpDown = [this](QLineEdit* aEdit, QWidget* aUpDown) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(aEdit);
    row->addWidget(aUpDown);
    return row;
  };
  auto* form = new QFormLayout;
  form->addRow(NameLabel, NameEdit);
  form->addRow(DateOfBirthLabel, DateOfBirthDateTimePicker);
  form->addRow(GenderLabel, GenderComboBox);
  form->addRow(HeightLabel, withUpDown(HeightEdit, HeightUpDown));
  form->addRow(WeightLabel, withUpDown(WeightEdit, WeightUpDown));
  form->addRow(IdCodeLabel, IdCodeEdit);
  form->addRow(AddressLabel, AddressEdit);
  form->addRow(TelephoneLabel, TelephoneEdit);
  form->addRow(EmailLabel, EmailEdit);
  form->addRow(NoteLabel, NoteMemo);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CloseButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  resize(460, 420);
}

void TPatientForm::SetName(const QString& aName) { NameEdit->setText(aName); }

void TPatientForm::SetId(TID aId) {
  // The id is kept even when no row is loaded, because UpdatePatient receives it on Apply. With 0,
  // or when GetPatient finds nothing, the fields keep their present contents.
  fId = aId;
  if (fId <= 0) return;
  const auto p = TArchiveClientDB::GetPatient(fId);
  if (!p) return;
  NameEdit->setText(p->Name);
  // Item 1 stands for stored value 1; every other stored value shows item 0.
  GenderComboBox->setCurrentIndex(p->Gender == 1 ? 1 : 0);
  if (p->Birthdate.isValid()) DateOfBirthDateTimePicker->setDate(p->Birthdate);
  // An unknown height or weight (0) shows as an empty field, which NumberOf reads back as 0, so
  // applying an unchanged card keeps the value.
  HeightEdit->setText(p->Height > 0 ? QString::number(p->Height) : QString());
  WeightEdit->setText(p->Weight > 0 ? QString::number(p->Weight) : QString());
  IdCodeEdit->setText(p->IdCode);
  NoteMemo->setPlainText(p->Note);
  AddressEdit->setText(p->Address);
  TelephoneEdit->setText(p->Telephone);
  EmailEdit->setText(p->Email);
}

// Drops the keyboard shortcut mark so that a message quotes the caption as the user sees it:
// "&Name" becomes "Name".
QString TPatientForm::LabelCaption(const QLabel* aLabel) const {
  QString t = aLabel->text();
  return t.remove(u'&');
}

void TPatientForm::OkButtonClick() {
  // A default QDate is invalid, so unless SetToday gave a date the current one is read anew at
  // each press.
  const QDate today = fToday.isValid() ? fToday : QDate::currentDate();
  const QDate birthdate = DateOfBirthDateTimePicker->date();
  switch (CheckPatientCard(NameEdit->text(), birthdate, today)) {
    case TPatientCheck::pcNoName:
      // Focus moves before the message opens, so the user is in the field to correct once it
      // closes.
      NameEdit->setFocus();
      fMessage({}, Text(201).replace(QLatin1String("%s"), LabelCaption(NameLabel)), mtInformation, {}, MsgDlgBtn(mbOK));
      return;
    case TPatientCheck::pcBadBirthdate:
      DateOfBirthDateTimePicker->setFocus();
      fMessage({}, Text(202).replace(QLatin1String("%s"), LabelCaption(DateOfBirthLabel)), mtInformation, {},
               MsgDlgBtn(mbOK));
      return;
    case TPatientCheck::pcOk: break;
  }
  // The name is stored as typed; the check trims only its own copy.
  TArchiveClientDB::UpdatePatient(fId, NameEdit->text(), GenderComboBox->currentIndex() == 1 ? 1 : 0, birthdate,
                                  NumberOf(HeightEdit), NumberOf(WeightEdit), IdCodeEdit->text(),
                                  NoteMemo->toPlainText(), AddressEdit->text(), TelephoneEdit->text(),
                                  EmailEdit->text());
  accept();
}

}  // namespace vl
