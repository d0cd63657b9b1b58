// The About window: components by name, the About box with its OK button and no timer, the
// splash that closes itself without a button, the version line, and links that open only
// http, https and mailto addresses.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <stdlib.h>

#include "WidgetTestApp.h"
#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"
#include "foundation/SimpleVersion.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/MessageDlg.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Drives the About window through its public calls and its child widgets, found by object name,
// and checks what the links would open. The link settings and the link opener live outside any
// form, so the fixture saves both before a test and puts them back afterwards. Its own opener
// launches nothing: it appends the URL to fOpened, and tests compare that list in the order of the
// clicks. Tests that need other links call SetAboutLinks before they construct the form.
class AboutFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    fSavedLinks = AboutLinks();
    // SetLinkOpener hands back the opener it replaces, which TearDown needs. The lambda holds a
    // pointer to this fixture, so it must not stay installed once the test object is gone.
    fPrevious = SetLinkOpener([this](const QUrl& aUrl) {
      fOpened << aUrl.toString();
      return true;
    });
  }
  void TearDown() override {
    SetLinkOpener(fPrevious);
    SetAboutLinks(fSavedLinks);
  }
  // Matches type as well as name, at any depth below the form. EXPECT_NE records a failure but
  // lets the test go on, so a call whose result is used at once relies on the name existing.
  template <class T>
  static T* Child(const TAboutForm& aForm, const char* aName) {
    T* c = aForm.findChild<T*>(aName);
    EXPECT_NE(c, nullptr) << aName;
    return c;
  }

  TAboutLinks fSavedLinks;
  TLinkOpener fPrevious;
  QStringList fOpened;
};

TEST_F(AboutFormTest, ComponentsByNameAndWindowSize) {
  TAboutForm form;
  EXPECT_EQ(form.objectName(), "AboutForm");
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("О программе"));
  EXPECT_EQ(form.size(), QSize(300, 241));
  // The lookups are the check: Child reports each missing label by name, and its result is not
  // needed.
  for (const char* name : {"AppNameLabel", "SeviceLabel", "BrantelEmailLabel", "BrantelLabel", "BrightmoorLabel",
                           "EmailLabel", "WebLabel", "AddressLabel", "TelephoneLabel", "CopyrightLabel",
                           "VersionTitleLabel", "VersionLabel", "VLImage"})
    Child<QLabel>(form, name);
  Child<QPushButton>(form, "OkButton");
  EXPECT_EQ(Child<QLabel>(form, "VLImage")->size(), QSize(54, 54));
  form.SetAppName("VL-station (Light)");
  EXPECT_EQ(form.AppName(), "VL-station (Light)");
  EXPECT_EQ(Child<QLabel>(form, "AppNameLabel")->text(), "VL-station (Light)");
}

TEST_F(AboutFormTest, VersionLineComesFromTheProgramFile) {
  TAboutForm form;
  // Computed from the running executable with DetectModuleVersion, so label and expectation come
  // from the same file. The literal comparison below also pins the value, which a label wrong in
  // the same way would not pass.
  const QString expected = QString::fromStdU16String(
      DetectModuleVersion(QCoreApplication::applicationFilePath().toStdString()));
  EXPECT_EQ(Child<QLabel>(form, "VersionLabel")->text(), expected);
  EXPECT_EQ(expected, "N/A");  // a test program carries no version section
}

TEST_F(AboutFormTest, AboutBoxHasOkButtonAndNoTimer) {
  TAboutForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* timer = Child<QTimer>(form, "AboutTimer");
  EXPECT_FALSE(timer->isActive());
  EXPECT_TRUE(Child<QPushButton>(form, "OkButton")->isVisible());
  EXPECT_FALSE(form.StartupMode());
  QTest::keyClick(&form, Qt::Key_Escape);  // OK is also the Cancel button
  EXPECT_FALSE(form.isVisible());
  // A plain QDialog rejects on Escape; here the result must be mrOk, the same as pressing the
  // button.
  EXPECT_EQ(form.result(), mrOk);

  // A fresh form, since the first one is already closed and carries its result; this one takes the
  // button path instead of the key.
  TAboutForm second;
  second.show();
  Child<QPushButton>(second, "OkButton")->click();
  EXPECT_EQ(second.result(), mrOk);
}

TEST_F(AboutFormTest, SplashOffersNoButtonAndClosesByItself) {
  TAboutForm form;
  // Called before show(), and the timer is expected to be running as soon as it returns, not only
  // once the window is visible.
  form.SetStartupMode();
  auto* timer = Child<QTimer>(form, "AboutTimer");
  EXPECT_TRUE(timer->isActive());
  EXPECT_TRUE(timer->isSingleShot());
  EXPECT_EQ(timer->interval(), 1500);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_EQ(form.cursor().shape(), Qt::WaitCursor);

  QSignalSpy finished(&form, &QDialog::finished);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_FALSE(Child<QPushButton>(form, "OkButton")->isVisible());
  QTest::keyClick(&form, Qt::Key_Escape);  // nothing to press
  EXPECT_TRUE(form.isVisible());
  // wait() counts only a signal that comes after it starts, so the form must still be open here,
  // which the line above checks. It returns as soon as the dialog finishes, so 10000 ms is just an
  // upper bound over the 1500 ms timer.
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_FALSE(form.isVisible());
}

TEST_F(AboutFormTest, LinkLabelsShowTheSettingsAndOpenThem) {
  // The values go by position: mail address, maker's site, brand's site. The two left empty have
  // no part in this test.
  SetAboutLinks({"help@maker.example", "https://www.maker.example/", "http://brand.example", {}, {}});
  TAboutForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* email = Child<QLabel>(form, "BrantelEmailLabel");
  auto* maker = Child<QLabel>(form, "BrantelLabel");
  auto* brand = Child<QLabel>(form, "BrightmoorLabel");
  EXPECT_EQ(email->text(), "help@maker.example");
  EXPECT_EQ(maker->text(), "www.maker.example");
  EXPECT_EQ(brand->text(), "brand.example");
  EXPECT_TRUE(email->font().underline());
  EXPECT_EQ(maker->cursor().shape(), Qt::PointingHandCursor);

  QTest::mouseClick(email, Qt::LeftButton);
  QTest::mouseClick(maker, Qt::LeftButton);
  QTest::mouseClick(brand, Qt::LeftButton);
  EXPECT_EQ(fOpened, (QStringList{"mailto:help@maker.example", "https://www.maker.example/", "http://brand.example"}));
}

TEST_F(AboutFormTest, OnlyHttpHttpsAndMailtoOpen) {
  struct Case {
    const char* url;
    bool openable;
  } cases[] = {
      {"https://www.brightmoor.example", true}, {"http://brantel.example/support", true},
      {"mailto:support@brantel.example", true},  {"HTTPS://X.EXAMPLE", true},
      {"file:///etc/passwd", false},             {"javascript:alert(1)", false},
      {"ftp://brantel.example", false},          {"smb://host/share", false},
      {"mailto:", false},                        {"https://", false},
      {"", false},                               {"/usr/bin/xterm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOpenableLink(QUrl(c.url)), c.openable) << c.url;

  SetAboutLinks({"x@y.example?attach=/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", {}, {}});
  TAboutForm form;
  // The handlers are called directly, so the form need not be shown. The two refused sites come
  // first: if either went out, the list would hold more than the one mail link.
  form.BrantelLabelClick();
  form.BrightmoorLabelClick();
  form.BrantelEmailLabelClick();
  // Only the mail link went out, with the whole setting as the address, not as extra fields.
  ASSERT_EQ(fOpened.size(), 1);
  // The question mark has to travel percent-encoded. Left raw, QUrl would split the text there and
  // take "attach=/etc/passwd" as a query; encoded, hasQuery() is false and path(), which decodes,
  // returns the whole setting.
  const QUrl mail(fOpened[0]);
  EXPECT_EQ(mail.scheme(), "mailto");
  EXPECT_FALSE(mail.hasQuery());
  EXPECT_EQ(mail.path(), "x@y.example?attach=/etc/passwd");
}

TEST_F(AboutFormTest, SiteWithoutSchemeIsTakenAsHttps) {
  SetAboutLinks({"a@b.example", "www.maker.example", "brand.example", {}, {}});
  TAboutForm form;
  form.BrantelLabelClick();
  form.BrightmoorLabelClick();
  EXPECT_EQ(fOpened, (QStringList{"https://www.maker.example", "https://brand.example"}));
}

// The contacts are deployment settings: an administrator sets them for every user in the
// machine file, a user's own value wins, and what neither sets keeps today's built-in value. The
// address and telephone lines replace the language's lines only when set.
TEST_F(AboutFormTest, ContactsComeFromTheSettings) {
  // A registry directory of the test's own, so the machine and user values written below start
  // from nothing and do not mix with other tests.
  vl::test::TTempDir registry("about_reg");
  ::setenv("VELSTRAND_REGISTRY_DIR", registry.Str().c_str(), 1);
  const TAboutLinks builtIn = AboutLinks();
  EXPECT_TRUE(builtIn.Address.isEmpty());
  EXPECT_TRUE(builtIn.Telephone.isEmpty());
  {
    const TAboutLinks unset = ReadAboutLinks();
    EXPECT_EQ(unset.Email, builtIn.Email);
    EXPECT_EQ(unset.MakerSite, builtIn.MakerSite);
    EXPECT_EQ(unset.BrandSite, builtIn.BrandSite);
  }
  // The values are spread so that each outcome has its own setting: e-mail and address only for
  // the machine, telephone only for the user, the maker's site for both, the brand's site for
  // neither.
  TRegistryStore::ForRoot(HKEY_LOCAL_MACHINE, true).Modify([](TRegTree& aTree) {
    TRegKeyNode& key = aTree.Create({u"SOFTWARE", u"Brantel", u"Velstrand"});
    key.SetValue(u"MakerEmail", TRegValue::Sz(u"service@maker.example"));
    key.SetValue(u"MakerWebSite", TRegValue::Sz(u"www.maker.example"));
    key.SetValue(u"MakerAddress", TRegValue::Sz(u"1 Harbour Road, Odesa"));
    return true;
  });
  ASSERT_TRUE(SetStrParamToRegistry(HKEY_CURRENT_USER, cAboutSettingsKey, u"MakerWebSite", u"https://own.example/"));
  ASSERT_TRUE(
      SetStrParamToRegistry(HKEY_CURRENT_USER, cAboutSettingsKey, u"MakerTelephone", u"Tel.: +380 48 700 00 00"));
  const TAboutLinks links = ReadAboutLinks();
  EXPECT_EQ(links.Email, "service@maker.example");     // the machine's
  EXPECT_EQ(links.MakerSite, "https://own.example/");  // the user's over the machine's
  EXPECT_EQ(links.BrandSite, builtIn.BrandSite);       // set nowhere
  EXPECT_EQ(links.Address, "1 Harbour Road, Odesa");
  EXPECT_EQ(links.Telephone, "Tel.: +380 48 700 00 00");

  // ReadAboutLinks only returns the values; they must be put in force before the form is built for
  // its labels and clicks to use them.
  SetAboutLinks(links);
  TAboutForm form;
  // What the language resource wrote: replaced by the settings where they are set.
  Child<QLabel>(form, "AddressLabel")->setText("Address of the language");
  Child<QLabel>(form, "CopyrightLabel")->setText("Copyright of the language");
  // The language's texts have to be in place before this call: the checks after it show that the
  // settings win over a text written earlier.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(Child<QLabel>(form, "AddressLabel")->text(), "1 Harbour Road, Odesa");
  EXPECT_EQ(Child<QLabel>(form, "TelephoneLabel")->text(), "Tel.: +380 48 700 00 00");
  EXPECT_EQ(Child<QLabel>(form, "CopyrightLabel")->text(), "Copyright of the language");
  EXPECT_EQ(Child<QLabel>(form, "BrantelEmailLabel")->text(), "service@maker.example");
  EXPECT_EQ(Child<QLabel>(form, "BrantelLabel")->text(), "own.example");
  form.BrantelLabelClick();
  form.BrantelEmailLabelClick();
  EXPECT_EQ(fOpened, (QStringList{"https://own.example/", "mailto:service@maker.example"}));
  ::unsetenv("VELSTRAND_REGISTRY_DIR");
}

}  // namespace
