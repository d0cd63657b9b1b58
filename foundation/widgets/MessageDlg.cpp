/*
 * Builds a modal message box whose captions come from a numbered text table and turns the pressed
 * button into an integer result. One table, indexed by the button enumeration, supplies object
 * names, text numbers, results and fallback captions, and the constructor walks it to create the
 * buttons in the requested set. Clicks, Escape and closing the window end in done(), whose value
 * exec() hands back through MessageDlgTitle. MessageDEx and ShowRegRecovery are thin layers over
 * that function.
 */
#include "foundation/widgets/MessageDlg.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "foundation/ConstList.h"

namespace vl {
namespace {

struct TButtonInfo {
  const char* rName;        // object name
  int rTextNumber;          // caption in the text table
  int rResult;              // modal result
  const char* rOwnCaption;  // the dialog's own text, for buttons the caller's captions do not reach
};

// The row position is the TMsgDlgBtn value, so rows must stay in enumeration order: mbRetry is 5
// and kButtons[5] is Retry.
constexpr TButtonInfo kButtons[kMsgDlgBtnCount] = {
    {"Yes", 3005, mrYes, "&Yes"},
    {"No", 3006, mrNo, "&No"},
    {"OK", 3007, mrOk, "OK"},
    {"Cancel", 3008, mrCancel, "Cancel"},
    {"Abort", 3012, mrAbort, "&Abort"},
    {"Retry", 3013, mrRetry, "&Retry"},
    {"Ignore", 3014, mrIgnore, "&Ignore"},
    {"All", 3015, mrAll, "&All"},
    {"NoToAll", 3016, mrNoToAll, "N&o to All"},
    {"YesToAll", 3017, mrYesToAll, "Yes to &All"},
    {"Help", 3009, mrNone, "&Help"},
    {"Close", 2840, mrClose, "&Close"},
};

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

bool Has(TMsgDlgButtons aSet, TMsgDlgBtn aButton) { return aSet.Contains(aButton); }

QStyle::StandardPixmap IconOf(TMsgDlgType aType) {
  switch (aType) {
    case mtWarning: return QStyle::SP_MessageBoxWarning;
    case mtError: return QStyle::SP_MessageBoxCritical;
    case mtInformation: return QStyle::SP_MessageBoxInformation;
    case mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    // SP_CustomBase stands for "no icon" here; the constructor tests for it and then creates no
    // image label.
    default: return QStyle::SP_CustomBase;
  }
}

}  // namespace

// The range check guards the table index: mbClose (11) gives mrClose, while 12 gives mrNone.
int ModalResultOfButton(TMsgDlgBtn aButton) {
  return aButton >= 0 && aButton < kMsgDlgBtnCount ? kButtons[aButton].rResult : mrNone;
}

int ButtonTextNumber(TMsgDlgBtn aButton) {
  return aButton >= 0 && aButton < kMsgDlgBtnCount ? kButtons[aButton].rTextNumber : 0;
}

int DlgTypeTextNumber(TMsgDlgType aType) {
  switch (aType) {
    case mtWarning: return 3000;
    case mtError: return 3001;
    case mtInformation: return 3003;
    case mtConfirmation: return 3004;
    default: return 0;
  }
}

TMessageDlg::TMessageDlg(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                         const QStringList& aButtonCaptions, TMsgDlgButtons aButtons, QWidget* aParent)
    : QDialog(aParent) {
  setObjectName("MessageDlg");
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

  // Caption: the caller's title, else the text of the dialog type; a custom dialog keeps the
  // application's own caption.
  if (!aTitle.isEmpty())
    setWindowTitle(aTitle);
  else if (aDlgType == mtCustom)
    setWindowTitle(QGuiApplication::applicationDisplayName());
  else
    setWindowTitle(Text(DlgTypeTextNumber(aDlgType)));

  auto* top = new QHBoxLayout;
  if (IconOf(aDlgType) != QStyle::SP_CustomBase) {
    auto* image = new QLabel(this);
    image->setObjectName("Image");
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    image->setPixmap(style()->standardIcon(IconOf(aDlgType), nullptr, this).pixmap(size, size));
    image->setAlignment(Qt::AlignTop);
    top->addWidget(image);
  }
  fMessage = new QLabel(aMsg, this);
  fMessage->setObjectName("Message");
  // Plain text keeps Qt from reading characters such as "<" in a message or file name as markup.
  fMessage->setTextFormat(Qt::PlainText);
  fMessage->setWordWrap(true);
  fMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fMessage->setMinimumWidth(200);
  top->addWidget(fMessage, 1);

  // Texts: the caller's captions in the order given, else each button's text from the table.
  QStringList texts = aButtonCaptions;
  // Only buttons in the set add a text, so positions follow the created buttons, not the table
  // rows: for mbYesNoCancel, texts 3005, 3006 and 3008 land at 0, 1 and 2.
  if (texts.isEmpty())
    for (int b = 0; b < kMsgDlgBtnCount; ++b)
      if (Has(aButtons, static_cast<TMsgDlgBtn>(b))) texts << Text(kButtons[b].rTextNumber);

  // The default and the Escape button, as the platform's message box chooses them.
  const TMsgDlgBtn defaultButton = Has(aButtons, mbOK) ? mbOK : Has(aButtons, mbYes) ? mbYes : mbRetry;
  // The last choice in each chain may be absent from the set; then no button matches in the loop
  // below. With mbAbortRetryIgnore, Retry becomes the default and fCancelButton stays null.
  const TMsgDlgBtn cancelButton = Has(aButtons, mbCancel) ? mbCancel : Has(aButtons, mbNo) ? mbNo : mbOK;

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (int b = 0; b < kMsgDlgBtnCount; ++b) {
    if (!Has(aButtons, static_cast<TMsgDlgBtn>(b))) continue;
    const TButtonInfo& info = kButtons[b];
    // The count of buttons made so far is the caption index. With the single caption "Save" for
    // mbYesNo, Yes shows "Save" and No falls back to its own "&No".
    const std::size_t index = fButtons.size();
    auto* button = new QPushButton(index < static_cast<std::size_t>(texts.size()) ? texts[static_cast<int>(index)]
                                                                                 : QString(info.rOwnCaption),
                                   this);
    button->setObjectName(info.rName);
    // Push buttons in a QDialog are auto-default unless told otherwise; switching that off keeps
    // the default mark on the chosen button when focus moves.
    button->setAutoDefault(false);
    if (b == defaultButton) button->setDefault(true);
    if (b == cancelButton) fCancelButton = button;
    const int result = info.rResult;
    // The result is captured by value because the lambda outlives this loop pass. Help stays
    // unconnected, so pressing it leaves the dialog open.
    if (b != mbHelp) connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    row->addWidget(button);
    fButtons.push_back(button);
  }
  row->addStretch(1);

  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addSpacing(8);
  main->addLayout(row);
  // Holds the dialog at its layout's size hint, so the user cannot resize it.
  main->setSizeConstraint(QLayout::SetFixedSize);
  for (QPushButton* b : fButtons)
    if (b->isDefault()) b->setFocus();
}

// Escape is handled before QDialog sees it, because QDialog would call reject() and answer
// mrCancel. Clicking the button returns that button's own result instead: a Yes/No dialog answers
// mrNo (7).
void TMessageDlg::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape && aEvent->modifiers() == Qt::NoModifier) {
    // Escape answers with the Cancel-like button; a dialog without one can still be closed.
    if (fCancelButton)
      fCancelButton->click();
    else
      reject();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

// QDialog's own reject() would finish with 0, which equals mrNone; this override makes closing the
// window return mrCancel (2), even when there is no Cancel button.
void TMessageDlg::reject() { done(mrCancel); }

int MessageDlgTitle(const QString& aTitle, const QString& aMsg, TMsgDlgType aDlgType,
                    const QStringList& aButtonCaptions, TMsgDlgButtons aButtons) {
  // The dialog lives on the stack: exec() runs a nested event loop until done(), and the dialog
  // with its child widgets is destroyed on return.
  TMessageDlg dlg(aTitle, aMsg, aDlgType, aButtonCaptions, aButtons, QApplication::activeWindow());
  return dlg.exec();
}

int MessageDEx(const QString& aMsg, TMsgDlgType aDlgType, TMsgDlgButtons aButtons, const QString& aTitle,
               int /*aHelpCtx*/) {
  return MessageDlgTitle(aTitle, aMsg, aDlgType, {}, aButtons);
}

// Each pass fills the first "%s" still in the text, in the order file name, reason, kept copy. A
// text with fewer placeholders ends the loop early and the remaining parts are left out.
QString RegRecoveryText(const TRegRecovery& aRecovery, int aTextNumber) {
  QString text = Text(aTextNumber);
  for (const std::string& part : {aRecovery.rFileName, aRecovery.rReason, aRecovery.rKeptAs}) {
    const int at = text.indexOf(QLatin1String("%s"));
    if (at < 0) break;
    text.replace(at, 2, QFile::decodeName(QByteArray::fromStdString(part)));
  }
  return text;
}

void ShowRegRecovery(const TRegRecovery& aRecovery, int aTextNumber) {
  MessageDEx(RegRecoveryText(aRecovery, aTextNumber), mtWarning, MsgDlgBtn(mbOK));
}

}  // namespace vl
