#pragma once
// The localized message dialog: a message box whose caption and button texts come from the text
// table (foundation/ConstList.h), so questions and notices follow the chosen language. Every
// message the programs show goes through MessageDlgTitle or MessageDEx.
//
// Buttons are created in the enumeration order of TMsgDlgBtn and return the modal results
// below (Yes gives 6). Escape presses the Cancel button, else No, else OK (or, when the dialog
// has none of them, closes it); closing the window returns mrCancel. The Help button returns
// nothing and does not close the dialog (no help context is used). The message is shown as
// plain text. Window thread only.

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "foundation/RegistryStore.h"

class QLabel;
class QPushButton;

namespace vl {

enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

enum TMsgDlgBtn : int {
  mbYes = 0,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose,
};
constexpr int kMsgDlgBtnCount = 12;

// A set of buttons: bit n stands for TMsgDlgBtn n (bits 12 to 15 name no button). Sets are
// built from buttons with | (mbYes | mbNo, mbOKCancel | mbHelp), as a braced list ({mbOK}) or with
// MsgDlgBtn(mbOK). A single button does not convert to a set: its number names another bit (mbOK
// is 2, the bit of No), so a set must be spelled as one.
class TMsgDlgButtons {
 public:
  constexpr TMsgDlgButtons() = default;
  constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> aButtons) {
    for (const TMsgDlgBtn b : aButtons) fBits = static_cast<std::uint16_t>(fBits | Bit(b));
  }
  // The set whose bits are aBits, bits without a button included.
  static constexpr TMsgDlgButtons FromBits(std::uint16_t aBits) {
    TMsgDlgButtons set;
    set.fBits = aBits;
    return set;
  }
  constexpr std::uint16_t Bits() const { return fBits; }
  constexpr bool Contains(TMsgDlgBtn aButton) const { return (fBits & Bit(aButton)) != 0; }
  constexpr bool operator==(const TMsgDlgButtons&) const = default;
  friend constexpr TMsgDlgButtons operator|(TMsgDlgButtons a, TMsgDlgButtons b) { return FromBits(a.fBits | b.fBits); }

 private:
  static constexpr std::uint16_t Bit(TMsgDlgBtn aButton) { return static_cast<std::uint16_t>(1u << aButton); }
  std::uint16_t fBits = 0;
};
constexpr TMsgDlgButtons MsgDlgBtn(TMsgDlgBtn aButton) { return {aButton}; }
constexpr TMsgDlgButtons operator|(TMsgDlgBtn a, TMsgDlgBtn b) { return {a, b}; }
constexpr TMsgDlgButtons operator|(TMsgDlgButtons a, TMsgDlgBtn b) { return a | MsgDlgBtn(b); }
constexpr TMsgDlgButtons operator|(TMsgDlgBtn a, TMsgDlgButtons b) { return MsgDlgBtn(a) | b; }
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYesNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
constexpr TMsgDlgButtons mbAbortRetryIgnore = (mbAbort | mbRetry) | mbIgnore;

// Modal results of the dialogs.
enum TModalResult : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrHelp = 9,
  mrTryAgain = 10,
  mrContinue = 11,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14,
};

// The result a button returns (mrNone for Help).
int ModalResultOfButton(TMsgDlgBtn aButton);
// Text-table number of the caption of a dialog type (0 for mtCustom) and of a button.
int DlgTypeTextNumber(TMsgDlgType aType);
int ButtonTextNumber(TMsgDlgBtn aButton);

// The dialog itself; MessageDlgTitle creates one and shows it modally. Object names: the dialog
// "MessageDlg", the icon "Image", the text "Message", the buttons "Yes", "No", "OK", "Cancel",
// "Abort", "Retry", "Ignore", "All", "NoToAll", "YesToAll", "Help", "Close".
class TMessageDlg : public QDialog {
  Q_OBJECT
 public:
  TMessageDlg(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
              const QStringList& aButtonCaptions, TMsgDlgButtons aButtons, QWidget* aParent = nullptr);

  // The push buttons in the order they were created.
  const std::vector<QPushButton*>& Buttons() const { return fButtons; }
  QLabel* MessageLabel() const { return fMessage; }

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  std::vector<QPushButton*> fButtons;
  QPushButton* fCancelButton = nullptr;
  QLabel* fMessage = nullptr;
};

// Shows the message modally and returns the modal result of the pressed button. aTitle empty:
// the caption of the dialog type (texts 3000, 3001, 3003, 3004); a custom dialog keeps the
// application's name. aButtonCaptions given: used in order for the buttons (further buttons keep
// their own texts); empty: each button's text from the table.
int MessageDlgTitle(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                    const QStringList& aButtonCaptions, TMsgDlgButtons aButtons);
// MessageDlgTitle without own captions. aHelpCtx is not used.
int MessageDEx(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons, const QString& aTitle = {},
               int aHelpCtx = 0);

// A settings file that could not be read at start: text aTextNumber (the station's 472, the
// fetcher's 807) with the file, the reason and where the original is kept for its three "%s".
QString RegRecoveryText(const TRegRecovery& aRecovery, int aTextNumber);
// Tells the user so, as a warning with an OK button.
void ShowRegRecovery(const TRegRecovery& aRecovery, int aTextNumber);

}  // namespace vl
