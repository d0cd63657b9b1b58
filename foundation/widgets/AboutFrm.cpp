/*
 * Builds the About dialog, which doubles as a timed splash, and manages the contact links it
 * shows. The links live in one mutex-guarded global; ReadAboutLinks only returns values, so a
 * caller passes them to SetAboutLinks before creating a form. The form copies the link texts once
 * at construction, takes address and telephone at each show, and reads the targets again at each
 * click. Every click goes through OpenLink, which checks the address before the desktop or a
 * replacement opener gets it.
 */
#include "foundation/widgets/AboutFrm.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <mutex>

#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/SimpleVersion.h"
#include "foundation/widgets/MessageDlg.h"

namespace vl {
namespace {

// What an installation that sets nothing shows.
TAboutLinks BuiltInLinks() {
  return {"support@brantel.example", "https://www.brantel.example", "https://www.brightmoor.example", {}, {}};
}

std::mutex gLinksLock;
TAboutLinks gLinks = BuiltInLinks();
TLinkOpener gOpener;

// What a web-site label shows: the address without its scheme and trailing slash.
QString SiteText(const QString& aAddress) {
  // Only the scheme and the trailing slashes go; a path behind the host stays visible. The scheme
  // is matched in any letter case.
  QString t = aAddress;
  for (const char* scheme : {"https://", "http://"})
    if (t.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) t = t.mid(int(strlen(scheme)));
  while (t.endsWith('/')) t.chop(1);
  return t;
}

// The product logo: a heart trace on the brand's blue.
QPixmap Logo(int aSize) {
  QPixmap pm(aSize, aSize);
  // The rounded square leaves the corners unpainted, and a new pixmap has undefined contents, so
  // it is cleared first.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1F, 0x5F, 0xA8));
  p.drawRoundedRect(QRectF(0, 0, aSize, aSize), aSize * 0.18, aSize * 0.18);
  QPainterPath trace;
  // The trace is drawn on a grid of 54 units. At size 54 the scale is 1; at 108 it is 2, so the
  // peak (30, 12) lands on (60, 24) and the pen is 5 wide.
  const double s = aSize / 54.0;
  const QPointF pts[] = {{6, 32}, {16, 32}, {20, 26}, {24, 32}, {27, 32}, {30, 12}, {34, 44},
                         {37, 32}, {41, 32}, {44, 28}, {48, 32}};
  trace.moveTo(6 * s, 32 * s);
  for (const auto& pt : pts) trace.lineTo(pt.x() * s, pt.y() * s);
  p.setPen(QPen(Qt::white, 2.5 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace);
  return pm;
}

QLabel* MakeLabel(QWidget* aParent, const char* aName, const QString& aText, bool aWrap = false) {
  auto* l = new QLabel(aText, aParent);
  l->setObjectName(aName);
  // Plain text keeps QLabel from guessing rich text, so markup characters in a setting or a
  // translation appear literally.
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(aWrap);
  return l;
}

// Gives only the look of a link. The clicks come from the event filter that the constructor
// installs on these labels.
QLabel* MakeLink(QWidget* aParent, const char* aName, const QString& aText) {
  QLabel* l = MakeLabel(aParent, aName, aText);
  QFont f = l->font();
  f.setUnderline(true);
  l->setFont(f);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor(0x00, 0x33, 0xCC));
  l->setPalette(pal);
  l->setCursor(Qt::PointingHandCursor);
  return l;
}

// The e-mail setting without a "mailto:" in front.
QString MailAddress(const QString& aSetting) {
  QString email = aSetting.trimmed();
  // The prefix is 7 characters long. The second trim removes blanks between it and the address, so
  // " mailto: a@b " becomes "a@b".
  if (email.startsWith("mailto:", Qt::CaseInsensitive)) email = email.mid(7).trimmed();
  return email;
}

}  // namespace

TAboutLinks ReadAboutLinks(std::u16string_view aKey) {
  const TAboutLinks builtIn = BuiltInLinks();
  // The built-in value goes in as the default. For address and telephone it is empty, and
  // showEvent takes an empty value as leave the label's text alone.
  auto read = [aKey](std::u16string_view aName, const QString& aDefault) {
    return QString::fromStdU16String(GetStrParamFromUserOrMachine(aKey, aName, aDefault.toStdU16String()));
  };
  TAboutLinks links;
  links.Email = read(u"MakerEmail", builtIn.Email);
  links.MakerSite = read(u"MakerWebSite", builtIn.MakerSite);
  links.BrandSite = read(u"BrandWebSite", builtIn.BrandSite);
  links.Address = read(u"MakerAddress", builtIn.Address);
  links.Telephone = read(u"MakerTelephone", builtIn.Telephone);
  return links;
}

QUrl AboutSiteUrl(const QString& aSetting) {
  QString t = aSetting.trimmed();
  // Only a text without "://" gets a scheme. One with a foreign scheme keeps it and is refused
  // later by IsOpenableLink; an empty one stays empty and gives an invalid address, refused as
  // well.
  if (!t.isEmpty() && !t.contains("://")) t.prepend("https://");
  // Strict parsing makes a malformed setting invalid, where the tolerant default would try to
  // repair it.
  return QUrl(t, QUrl::StrictMode);
}

QUrl AboutMailUrl(const QString& aSetting) {
  QUrl url;
  url.setScheme("mailto");
  url.setPath(MailAddress(aSetting));  // a '?' or '&' in the setting stays part of the address
  return url;
}

TAboutLinks AboutLinks() {
  std::lock_guard lock(gLinksLock);
  // The copy is made while the lock is held, so the caller works on its own strings whatever
  // SetAboutLinks does meanwhile.
  return gLinks;
}

void SetAboutLinks(const TAboutLinks& aLinks) {
  std::lock_guard lock(gLinksLock);
  gLinks = aLinks;
}

bool IsOpenableLink(const QUrl& aUrl) {
  if (!aUrl.isValid()) return false;
  const QString scheme = aUrl.scheme().toLower();
  // A mailto address has no host, so its path, the recipient, is what must not be empty; web
  // addresses need a host instead.
  if (scheme == "mailto") return !aUrl.path().isEmpty();
  return (scheme == "http" || scheme == "https") && !aUrl.host().isEmpty();
}

TLinkOpener SetLinkOpener(TLinkOpener aOpener) {
  TLinkOpener previous = std::move(gOpener);
  gOpener = std::move(aOpener);
  return previous;
}

bool OpenLink(const QUrl& aUrl) {
  if (!IsOpenableLink(aUrl)) {
    DebugMsg("OpenLink: refused " + aUrl.toString().toStdString());
    return false;
  }
  // A replacement opener also sees only links that passed the check above.
  return gOpener ? gOpener(aUrl) : QDesktopServices::openUrl(aUrl);
}

// Creates the widgets with their design texts, then the layouts, and calls FormCreate last because
// it writes into labels that must exist by then. The widgets are children of the form, which
// deletes them.
TAboutForm::TAboutForm(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("AboutForm");
  setWindowTitle(QString::fromUtf8("О программе"));
  setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);

  VLImage = new QLabel(this);
  VLImage->setObjectName("VLImage");
  VLImage->setFixedSize(54, 54);
  VLImage->setPixmap(Logo(54));
  VLImage->setScaledContents(true);

  AppNameLabel = MakeLabel(this, "AppNameLabel", "App Name", true);
  QFont big = font;
  big.setPointSize(11);
  big.setBold(true);
  AppNameLabel->setFont(big);
  VersionTitleLabel = MakeLabel(this, "VersionTitleLabel", QString::fromUtf8("Версия:"));
  VersionLabel = MakeLabel(this, "VersionLabel", "N/A");
  VersionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

  SeviceLabel = MakeLabel(this, "SeviceLabel",
                          QString::fromUtf8("По вопросам установки и обучения обращайтесь к производителю:"), true);
  AddressLabel = MakeLabel(this, "AddressLabel", QString::fromUtf8("Адрес производителя"), true);
  TelephoneLabel = MakeLabel(this, "TelephoneLabel", QString::fromUtf8("Тел.:"), true);
  EmailLabel = MakeLabel(this, "EmailLabel", "E-mail:");
  WebLabel = MakeLabel(this, "WebLabel", QString::fromUtf8("ВЭБ:"));
  BrantelEmailLabel = MakeLink(this, "BrantelEmailLabel", QString());
  BrantelLabel = MakeLink(this, "BrantelLabel", QString());
  BrightmoorLabel = MakeLink(this, "BrightmoorLabel", QString());
  CopyrightLabel = MakeLabel(this, "CopyrightLabel", QString::fromUtf8("© Brantel"), true);
  // QLabel has no clicked signal, so the form watches the mouse events of the three link labels
  // itself.
  for (QLabel* l : {BrantelEmailLabel, BrantelLabel, BrightmoorLabel}) l->installEventFilter(this);

  OkButton = new QPushButton("Ok", this);
  OkButton->setObjectName("OkButton");
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, [this] { done(mrOk); });

  AboutTimer = new QTimer(this);
  AboutTimer->setObjectName("AboutTimer");
  AboutTimer->setInterval(cSplashMilliseconds);
  AboutTimer->setSingleShot(true);
  connect(AboutTimer, &QTimer::timeout, this, &TAboutForm::AboutTimerTimer);

  auto* head = new QGridLayout;
  head->setHorizontalSpacing(10);
  head->setVerticalSpacing(2);
  // The logo spans both rows of the first column; the name spans the two columns beside it, above
  // the version caption and number.
  head->addWidget(VLImage, 0, 0, 2, 1, Qt::AlignTop);
  head->addWidget(AppNameLabel, 0, 1, 1, 2);
  head->addWidget(VersionTitleLabel, 1, 0 + 1, Qt::AlignTop);
  head->addWidget(VersionLabel, 1, 2, Qt::AlignTop);
  head->setColumnStretch(2, 1);

  auto* links = new QGridLayout;
  links->setHorizontalSpacing(6);
  links->setVerticalSpacing(2);
  links->addWidget(EmailLabel, 0, 0);
  links->addWidget(BrantelEmailLabel, 0, 1);
  links->addWidget(WebLabel, 1, 0);
  links->addWidget(BrantelLabel, 1, 1);
  links->addWidget(BrightmoorLabel, 2, 1);
  links->setColumnStretch(1, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkButton);
  buttons->addStretch(1);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(10, 8, 10, 8);
  main->setSpacing(2);
  main->addLayout(head);
  main->addSpacing(4);
  main->addWidget(SeviceLabel);
  main->addWidget(AddressLabel);
  main->addWidget(TelephoneLabel);
  main->addLayout(links);
  main->addWidget(CopyrightLabel);
  main->addStretch(1);
  main->addSpacing(2);
  main->addLayout(buttons);

  // The size is fixed, so longer texts from a language or a setting wrap inside the window and do
  // not enlarge it.
  setFixedSize(300, 241);
  FormCreate();
}

void TAboutForm::FormCreate() {
  const QByteArray exe = QFile::encodeName(QCoreApplication::applicationFilePath());
  VersionLabel->setText(QString::fromStdU16String(DetectModuleVersion(exe.toStdString())));
  const TAboutLinks links = AboutLinks();
  BrantelEmailLabel->setText(MailAddress(links.Email));
  BrantelLabel->setText(SiteText(links.MakerSite));
  BrightmoorLabel->setText(SiteText(links.BrandSite));
}

void TAboutForm::SetAppName(const QString& aAppName) {
  fAppName = aAppName;
  AppNameLabel->setText(aAppName);
}

// Call this before showing the form: setWindowFlags hides a visible window. The 1500 ms run from
// this call, not from the moment the window appears, and the timer needs a running event loop to
// fire.
void TAboutForm::SetStartupMode() {
  fStartupMode = true;
  // Dialog border without border icons: no close box, nothing to press.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint);
  setCursor(Qt::WaitCursor);
  OkButton->hide();
  AboutTimer->start();
}

void TAboutForm::AboutTimerTimer() {
  AboutTimer->stop();
  // QDialog turns the close of a visible dialog into reject, so an expired splash ends with
  // mrCancel, like a use of the close box.
  close();
}

void TAboutForm::reject() { done(mrCancel); }

void TAboutForm::keyPressEvent(QKeyEvent* aEvent) {
  // Escape never reaches QDialog, which would reject the dialog. With the button visible the
  // result is therefore mrOk, and on the splash the key does nothing.
  if (aEvent->key() == Qt::Key_Escape) {
    // OK is the window's Cancel button: Escape presses it while it is there.
    if (OkButton->isVisible()) OkButton->click();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

bool TAboutForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The type is tested first because the cast to a mouse event holds only for mouse events. The
  // event still goes on to the base class, so the label handles it too.
  if (aEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton) {
    if (aWatched == BrantelEmailLabel) BrantelEmailLabelClick();
    if (aWatched == BrantelLabel) BrantelLabelClick();
    if (aWatched == BrightmoorLabel) BrightmoorLabelClick();
  }
  return QDialog::eventFilter(aWatched, aEvent);
}

// The target is built from the stored setting and not from the label, whose text is shortened for
// display.
void TAboutForm::BrantelEmailLabelClick() { OpenLink(AboutMailUrl(AboutLinks().Email)); }

void TAboutForm::BrantelLabelClick() { OpenLink(AboutSiteUrl(AboutLinks().MakerSite)); }

void TAboutForm::BrightmoorLabelClick() { OpenLink(AboutSiteUrl(AboutLinks().BrandSite)); }

void TAboutForm::showEvent(QShowEvent* aEvent) {
  // The contact lines of the settings replace the language's lines, which the localization has
  // written by now.
  const TAboutLinks links = AboutLinks();
  // Checked at every show, so contacts set after the form was created appear the next time it
  // opens.
  if (!links.Address.isEmpty()) AddressLabel->setText(links.Address);
  if (!links.Telephone.isEmpty()) TelephoneLabel->setText(links.Telephone);
  QDialog::showEvent(aEvent);
}

}  // namespace vl
