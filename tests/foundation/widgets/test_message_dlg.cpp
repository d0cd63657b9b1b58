// The localized message dialog on real widgets: captions from the text table, button order and
// results, own captions, Escape and close, and a modal run answered by a click.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <type_traits>

#include "WidgetTestApp.h"
#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/MessageDlg.h"

using namespace vl;

namespace {

class MessageDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
  }
  static QString T(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }
  static QStringList Captions(const TMessageDlg& aDlg) {
    QStringList out;
    for (auto* b : aDlg.Buttons()) out << b->text();
    return out;
  }
  static QStringList Names(const TMessageDlg& aDlg) {
    QStringList out;
    for (auto* b : aDlg.Buttons()) out << b->objectName();
    return out;
  }
};

TEST_F(MessageDlgTest, CaptionByTypeOrTitle) {
  QGuiApplication::setApplicationDisplayName("Velstrand test");
  struct Case {
    TMsgDlgType type;
    QString title;
    QString expected;
  } cases[] = {
      {mtWarning, "", T(3000)},       {mtError, "", T(3001)},          {mtInformation, "", T(3003)},
      {mtConfirmation, "", T(3004)},  {mtCustom, "", "Velstrand test"}, {mtError, "Update", "Update"},
      {mtCustom, "Own", "Own"},
  };
  for (const auto& c : cases) {
    TMessageDlg dlg(c.title, "text", c.type, {}, MsgDlgBtn(mbOK));
    EXPECT_EQ(dlg.windowTitle(), c.expected) << int(c.type) << " " << c.title.toStdString();
  }
  EXPECT_EQ(T(3001), QString("Ошибка"));  // the built-in text really is in the table
}

TEST_F(MessageDlgTest, AllButtonsInEnumerationOrderWithTableTextsAndResults) {
  TMessageDlg dlg("", "m", mtConfirmation, {}, TMsgDlgButtons::FromBits(0x0FFF));
  EXPECT_EQ(Names(dlg), (QStringList{"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll",
                                     "YesToAll", "Help", "Close"}));
  EXPECT_EQ(Captions(dlg), (QStringList{T(3005), T(3006), T(3007), T(3008), T(3012), T(3013), T(3014), T(3015),
                                        T(3016), T(3017), T(3009), T(2840)}));
  const int results[] = {6, 7, 1, 2, 3, 4, 5, 12, 13, 14, 0, 8};
  for (int b = 0; b < kMsgDlgBtnCount; ++b) EXPECT_EQ(ModalResultOfButton(TMsgDlgBtn(b)), results[b]) << b;

  // Clicking each closing button ends the dialog with its result; Help does not close it.
  for (int b = 0; b < kMsgDlgBtnCount; ++b) {
    TMessageDlg d("", "m", mtConfirmation, {}, TMsgDlgButtons::FromBits(0x0FFF));
    d.show();
    d.setResult(-1);
    d.Buttons()[b]->click();
    if (b == mbHelp) {
      EXPECT_TRUE(d.isVisible());
      EXPECT_EQ(d.result(), -1);
    } else {
      EXPECT_FALSE(d.isVisible()) << b;
      EXPECT_EQ(d.result(), results[b]) << b;
    }
  }
}

TEST_F(MessageDlgTest, OkCancelWithoutCaptionsInThatOrder) {
  TMessageDlg dlg("", "m", mtWarning, {}, mbOKCancel);
  EXPECT_EQ(Captions(dlg), (QStringList{"&Ок", "&Отмена"}));
  EXPECT_EQ(Names(dlg), (QStringList{"OK", "Cancel"}));
}

TEST_F(MessageDlgTest, OwnCaptionsForYesNoKeepTheirTextAndFirstReturnsYes) {
  TMessageDlg dlg(T(20), "Restart?", mtInformation, {T(21), T(22)}, mbYesNo);
  EXPECT_EQ(dlg.windowTitle(), "Предупреждение");
  EXPECT_EQ(Captions(dlg), (QStringList{"Да", "Нет"}));  // no accelerator ampersands
  dlg.show();
  dlg.Buttons()[0]->click();
  EXPECT_EQ(dlg.result(), mrYes);
}

TEST_F(MessageDlgTest, FewerCaptionsThanButtonsAndOwnCaptionsOnOtherButtons) {
  // Two buttons captioned "Delete" and "No": the first still answers Yes.
  TMessageDlg del("", "m", mtConfirmation, {"Delete", "No"}, mbYesNo);
  EXPECT_EQ(Captions(del), (QStringList{"Delete", "No"}));
  // One caption for three buttons: the others keep the dialog's own texts.
  TMessageDlg dlg("", "m", mtWarning, {"Ok"}, mbYesNoCancel);
  EXPECT_EQ(Captions(dlg), (QStringList{"Ok", "&No", "Cancel"}));
  // A single OK captioned "Ok", as the update notice uses it.
  TMessageDlg ok("Update", "done", mtInformation, {"Ok"}, MsgDlgBtn(mbOK));
  EXPECT_EQ(Captions(ok), QStringList{"Ok"});
  ok.show();
  ok.Buttons()[0]->click();
  EXPECT_EQ(ok.result(), mrOk);
}

// A set is spelled as one: a bare button value converts to no set (mbOK is 2, the bit of No), and
// each way of writing a set names exactly its buttons.
static_assert(!std::is_convertible_v<TMsgDlgBtn, TMsgDlgButtons>);
static_assert(!std::is_constructible_v<TMsgDlgButtons, TMsgDlgBtn>);
static_assert(!std::is_convertible_v<int, TMsgDlgButtons>);
static_assert(
    !std::is_invocable_v<decltype(&MessageDEx), const QString&, TMsgDlgType, TMsgDlgBtn, const QString&, int>);

TEST_F(MessageDlgTest, SetsNameTheirButtons) {
  struct Case {
    const char* rWhat;
    TMsgDlgButtons rSet;
    QStringList rNames;
  } const cases[] = {
      {"{mbOK}", {mbOK}, {"OK"}},
      {"MsgDlgBtn(mbOK)", MsgDlgBtn(mbOK), {"OK"}},
      {"mbYes | mbNo", mbYes | mbNo, {"Yes", "No"}},
      {"mbOKCancel | mbHelp", mbOKCancel | mbHelp, {"OK", "Cancel", "Help"}},
      {"mbClose | mbYesNoCancel", mbClose | mbYesNoCancel, {"Yes", "No", "Cancel", "Close"}},
      {"{}", {}, {}},
  };
  for (const auto& c : cases) {
    TMessageDlg dlg("", "m", mtWarning, {}, c.rSet);
    EXPECT_EQ(Names(dlg), c.rNames) << c.rWhat;
  }
  EXPECT_EQ(MsgDlgBtn(mbOK).Bits(), 1u << 2);
  EXPECT_TRUE((mbYes | mbNo).Contains(mbNo));
  EXPECT_FALSE(MsgDlgBtn(mbOK).Contains(mbNo));
}

TEST_F(MessageDlgTest, BitsBeyondCloseMakeNoButton) {
  TMessageDlg dlg("", "m", mtWarning, {}, TMsgDlgButtons::FromBits(0xF000) | mbOK);
  EXPECT_EQ(Names(dlg), QStringList{"OK"});
}

TEST_F(MessageDlgTest, MessageIsPlainText) {
  TMessageDlg dlg("", "<b>C:\\data</b> & more", mtError, {}, MsgDlgBtn(mbOK));
  EXPECT_EQ(dlg.MessageLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(dlg.MessageLabel()->text(), "<b>C:\\data</b> & more");
}

TEST_F(MessageDlgTest, EscapeAndClose) {
  struct Case {
    TMsgDlgButtons buttons;
    int escape;
  } cases[] = {
      {mbYesNoCancel, mrCancel},
      {mbYesNo, mrNo},
      {MsgDlgBtn(mbOK), mrOk},
      {mbAbortRetryIgnore, mrCancel},  // no Cancel, No or OK: Escape still closes
      {{}, mrCancel},
  };
  for (const auto& c : cases) {
    TMessageDlg dlg("", "m", mtWarning, {}, c.buttons);
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible()) << c.buttons.Bits();
    EXPECT_EQ(dlg.result(), c.escape) << c.buttons.Bits();
  }
  TMessageDlg dlg("", "m", mtWarning, {}, mbYesNo);
  dlg.show();
  dlg.close();
  EXPECT_EQ(dlg.result(), mrCancel);
}

TEST_F(MessageDlgTest, DefaultButtonIsOkElseYes) {
  TMessageDlg a("", "m", mtWarning, {}, mbOKCancel);
  EXPECT_TRUE(a.Buttons()[0]->isDefault());
  TMessageDlg b("", "m", mtWarning, {}, mbYesNo);
  EXPECT_TRUE(b.Buttons()[0]->isDefault());
  EXPECT_FALSE(b.Buttons()[1]->isDefault());
}

// Answers the next modal dialog by clicking the button with the given object name.
void ClickInNextModal(const QString& aButtonName, QString* aSeenTitle) {
  QTimer::singleShot(0, [aButtonName, aSeenTitle] {
    auto* dlg = qobject_cast<TMessageDlg*>(QApplication::activeModalWidget());
    if (!dlg) {
      ADD_FAILURE() << "no modal dialog";
      return;
    }
    *aSeenTitle = dlg->windowTitle();
    dlg->findChild<QPushButton*>(aButtonName)->click();
  });
}

TEST_F(MessageDlgTest, ModalCallsReturnThePressedButton) {
  QString title;
  ClickInNextModal("No", &title);
  EXPECT_EQ(MessageDlgTitle(T(20), "Restart?", mtInformation, {T(21), T(22)}, mbYesNo), mrNo);
  EXPECT_EQ(title, T(20));

  ClickInNextModal("OK", &title);
  EXPECT_EQ(MessageDEx("Path not found", mtWarning, MsgDlgBtn(mbOK)), mrOk);
  EXPECT_EQ(title, T(3000));

  ClickInNextModal("Retry", &title);
  EXPECT_EQ(MessageDEx("again?", mtError, mbAbortRetryIgnore, "Own"), mrRetry);
  EXPECT_EQ(title, "Own");
}

}  // namespace
