/*
 * Builds a date-range dialog in code and converts between the QDateTime values of its interface
 * and the plain dates in its two pickers. The constructor makes every widget a child of the
 * dialog, so Qt deletes them with it, and routes the buttons and the Escape action to accept or
 * reject. The getters read the pickers at the moment of the call; no interval is stored beside the
 * widgets.
 */
#include "station/dialogs/SelectTimeInterval.h"

#include <QAction>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vl {

namespace {

QDateEdit* MakePicker(QWidget* aParent, const char* aName) {
  auto* p = new QDateEdit(aParent);
  p->setObjectName(aName);
  p->setCalendarPopup(true);
  p->setDisplayFormat("dd.MM.yyyy");
  // Both ends start at today, so a caller that sets neither reads today's midnight twice.
  p->setDate(QDate::currentDate());
  return p;
}

// Local time. A To date of 5 May reads back as 5 May 00:00, the start of that day and not its end.
QDateTime AtMidnight(const QDate& aDate) { return QDateTime(aDate, QTime(0, 0)); }

}  // namespace

TSelectTimeIntervalForm::TSelectTimeIntervalForm(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("SelectTimeIntervalForm");
  // CustomizeWindowHint drops the default title bar hints, so only the title and the close button
  // asked for here remain.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8("Выбор интервала"));

  FromLabel = new QLabel(QString::fromUtf8("С"), this);
  FromLabel->setObjectName("FromLabel");
  FromDateTimePicker = MakePicker(this, "FromDateTimePicker");
  FromLabel->setBuddy(FromDateTimePicker);
  ToLabel = new QLabel(QString::fromUtf8("По"), this);
  ToLabel->setObjectName("ToLabel");
  ToDateTimePicker = MakePicker(this, "ToDateTimePicker");
  ToLabel->setBuddy(ToDateTimePicker);

  OkButton = new QPushButton(QString::fromUtf8("Ок"), this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  CancelButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  CancelButton->setObjectName("CancelButton");
  // Keeps Cancel from becoming the default button when it gets the focus; Ok keeps that role.
  CancelButton->setAutoDefault(false);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  CloseAction = new QAction(QString::fromUtf8("Закрыть"), this);
  CloseAction->setObjectName("CloseAction");
  CloseAction->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(CloseAction, &QAction::triggered, this, &QDialog::reject);
  // The shortcut works only once the action is added to a widget; having the dialog as parent is
  // not enough.
  addAction(CloseAction);

  auto* grid = new QGridLayout;
  grid->addWidget(FromLabel, 0, 0);
  grid->addWidget(FromDateTimePicker, 0, 1);
  grid->addWidget(ToLabel, 1, 0);
  grid->addWidget(ToDateTimePicker, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  setLayout(layout);
  setMinimumWidth(260);
}

QDateTime TSelectTimeIntervalForm::IntervalFrom() const { return AtMidnight(FromDateTimePicker->date()); }
// The date is taken in the value's own time zone, without conversion. QDateEdit ignores an invalid
// date, so the picker then keeps what it had.
void TSelectTimeIntervalForm::SetIntervalFrom(const QDateTime& aValue) { FromDateTimePicker->setDate(aValue.date()); }
QDateTime TSelectTimeIntervalForm::IntervalTo() const { return AtMidnight(ToDateTimePicker->date()); }
void TSelectTimeIntervalForm::SetIntervalTo(const QDateTime& aValue) { ToDateTimePicker->setDate(aValue.date()); }

}  // namespace vl
