/*
 * Shows the progress of a long operation and turns the user's attempts to leave the dialog into a
 * raised cancel flag. The button, reject() and an ordinary close event set the flag and leave the
 * window open; CloseDialog marks the close as intended and then accepts. Position and style are
 * kept in fields beside the bar, so the position survives a spell as a marquee.
 */
#include "station/dialogs/GroupProg.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "station/dialogs/StationHelp.h"

namespace vl {

TProgForm::TProgForm(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("ProgForm");
  // A tool window: no button of its own on the task bar; only the close button in its title.
  setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8("Импорт исследований"));
  InstallHelpKey(this, cHelpContext);

  ProgressLabel = new QLabel(QString::fromUtf8("Прогресс"), this);
  ProgressLabel->setObjectName("ProgressLabel");
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setMinimumWidth(320);
  CancelProcButton = new QPushButton(QString::fromUtf8("Отмена"), this);
  CancelProcButton->setObjectName("CancelProcButton");
  // Keeps Enter from pressing Cancel as the dialog's automatic default button.
  CancelProcButton->setAutoDefault(false);
  connect(CancelProcButton, &QPushButton::clicked, this, [this] { CancelProcButtonClick(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(CancelProcButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ProgressLabel);
  layout->addWidget(ProgressBar);
  layout->addLayout(buttons);
  setLayout(layout);
}

void TProgForm::SetProgress(int aValue) {
  fPosition = std::clamp(aValue, 0, 100);
  // While the marquee runs, the value is just remembered, and SetStyle shows it later.
  if (fStyle == pbstNormal) ProgressBar->setValue(fPosition);
}

void TProgForm::SetStyle(TProgressStyle aStyle) {
  fStyle = aStyle;
  if (aStyle == pbstMarquee) {
    ProgressBar->setRange(0, 0);  // a busy bar: the total is unknown
  } else {
    ProgressBar->setRange(0, 100);
    // The busy range of 0 to 0 does not keep the bar's position, so it is set again from the
    // field: 40 reported during the marquee appears now.
    ProgressBar->setValue(fPosition);
  }
}

void TProgForm::CancelProcButtonClick() { fCanceled->store(true); }

// QDialog::reject() is deliberately not called, since it would end the modal loop while the work
// still runs.
void TProgForm::reject() { CancelProcButtonClick(); }

void TProgForm::closeEvent(QCloseEvent* aEvent) {
  // Lets through a close event that comes from within CloseDialog; otherwise the event counts as
  // Cancel and is ignored, which keeps the window open.
  if (fClosing) {
    QDialog::closeEvent(aEvent);
    return;
  }
  CancelProcButtonClick();
  aEvent->ignore();
}

void TProgForm::CloseDialog() {
  fClosing = true;
  accept();
  // Cleared again so that a later close event, if the form is shown once more, means Cancel.
  fClosing = false;
}

}  // namespace vl
