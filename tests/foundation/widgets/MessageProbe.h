#pragma once
// Answers the localized message dialogs a test's code shows: while the probe lives, every
// TMessageDlg that becomes the active modal window is read (caption, text, its buttons' object
// names and captions) and answered by clicking a button, so the code under test goes on as if a
// user had pressed it.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <vector>

#include "foundation/widgets/MessageDlg.h"

namespace vltest {

struct TShownMessage {
  QString Title;
  QString Text;
  QStringList Buttons;   // object names ("OK", "Yes", ...) in their order
  QStringList Captions;  // what the buttons say
};

class TMessageProbe {
 public:
  // aAnswer: the object name of the button to press; empty: the first button. aOthers: other
  // modal dialogs (not message boxes the test expects to be left alone) are recorded and closed
  // too, with their class name as the text and no buttons.
  explicit TMessageProbe(QString aAnswer = {}, bool aOthers = false) : fAnswer(std::move(aAnswer)), fOthers(aOthers) {
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Poll(); });
    fTimer.start(5);
  }
  TMessageProbe(const TMessageProbe&) = delete;
  TMessageProbe& operator=(const TMessageProbe&) = delete;

  const std::vector<TShownMessage>& Shown() const { return fShown; }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dlg = qobject_cast<vl::TMessageDlg*>(modal);
    if (!dlg) {
      // Another kind of message box (a plain Qt one) is recorded by its class and closed, so a
      // test of a message that skips the localized dialog fails instead of waiting for ever.
      auto* other = qobject_cast<QDialog*>(modal);
      if (other && other->isVisible() && other != fAnswered.data() && fOthers) {
        fAnswered = other;
        fShown.push_back({other->windowTitle(), QString::fromLatin1(other->metaObject()->className()), {}, {}});
        other->reject();
      }
      return;
    }
    if (!dlg->isVisible() || dlg == fAnswered.data()) return;
    fAnswered = dlg;
    TShownMessage shown{dlg->windowTitle(), dlg->MessageLabel()->text(), {}, {}};
    QPushButton* press = nullptr;
    for (QPushButton* b : dlg->Buttons()) {
      shown.Buttons << b->objectName();
      shown.Captions << b->text();
      if (!press && (fAnswer.isEmpty() || b->objectName() == fAnswer)) press = b;
    }
    fShown.push_back(shown);
    if (press)
      press->click();
    else
      dlg->reject();
  }

  QString fAnswer;
  bool fOthers;
  QTimer fTimer;
  QPointer<QDialog> fAnswered;  // null once that dialog is gone
  std::vector<TShownMessage> fShown;
};

}  // namespace vltest
