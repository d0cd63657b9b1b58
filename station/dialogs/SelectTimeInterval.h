#pragma once
// TSelectTimeIntervalForm: asks for a date interval (the spreadsheet report's period). The caller
// sets IntervalFrom and IntervalTo, shows the dialog modally and reads both after the result
// Accepted. Only the dates count: a time of day given in is dropped and the values read back are
// at midnight. The dialog checks nothing: a From date after the To date is returned as chosen.
// Ok closes with Accepted; Cancel, Escape (CloseAction) and the close button with Rejected.
//
// Object names (section "SelectTimeIntervalForm"): FromLabel, FromDateTimePicker, ToLabel,
// ToDateTimePicker, OkButton, CancelButton, CloseAction.

#include <QDateTime>
#include <QDialog>

class QAction;
class QDateEdit;
class QLabel;
class QPushButton;

namespace vl {

class TSelectTimeIntervalForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectTimeIntervalForm(QWidget* aOwner = nullptr);

  QDateTime IntervalFrom() const;
  void SetIntervalFrom(const QDateTime& aValue);
  QDateTime IntervalTo() const;
  void SetIntervalTo(const QDateTime& aValue);

 private:
  QLabel* FromLabel = nullptr;
  QDateEdit* FromDateTimePicker = nullptr;
  QLabel* ToLabel = nullptr;
  QDateEdit* ToDateTimePicker = nullptr;
  QPushButton* OkButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QAction* CloseAction = nullptr;
};

}  // namespace vl
