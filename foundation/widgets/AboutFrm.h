#pragma once
// The About window shared by both programs: product name, version, service text, the maker's
// contact lines and links to the maker's e-mail and web site and the brand's web site. The
// station also shows it without buttons as a start-up splash that closes itself after 1.5 s.
//
// Object names (the language resources address them; section "AboutForm"): OkButton,
// AppNameLabel, SeviceLabel, BrantelEmailLabel, BrantelLabel, BrightmoorLabel, EmailLabel,
// WebLabel, AddressLabel, TelephoneLabel, CopyrightLabel, VersionTitleLabel (the caption in
// front of the version), VersionLabel (the version itself, filled at creation, not localized),
// AboutTimer, VLImage. The design texts are Russian, like the built-in texts.
//
// Links open only http, https and mailto addresses; anything else is refused and logged. A
// failed request (no browser, no mail program) is ignored.

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>
#include <string_view>

class QLabel;
class QPushButton;
class QTimer;

namespace vl {

// The maker's contacts, deployment settings of the programs: the three link targets (the labels
// show them as text) and the address and telephone lines (empty: the language's own line).
struct TAboutLinks {
  QString Email;      // the maker's e-mail address (without "mailto:")
  QString MakerSite;  // the maker's web site, full address
  QString BrandSite;  // the brand's web site, full address
  QString Address;    // the maker's postal address line
  QString Telephone;  // the maker's telephone line
};
TAboutLinks AboutLinks();
void SetAboutLinks(const TAboutLinks& aLinks);

// Both programs keep the contact settings under the station's key.
inline constexpr char16_t cAboutSettingsKey[] = u"SOFTWARE\\Brantel\\Velstrand";
// The contacts from the settings under aKey (each value the user's, else the machine's, see
// GetStrParamFromUserOrMachine): MakerEmail, MakerWebSite, BrandWebSite, MakerAddress,
// MakerTelephone. A value that is not set keeps the built-in one.
TAboutLinks ReadAboutLinks(std::u16string_view aKey = cAboutSettingsKey);

// A web-site setting as an address (one written without a scheme is taken as https), and an
// e-mail setting as a mailto address (a "mailto:" in front is allowed; '?' and '&' stay part of
// the address).
QUrl AboutSiteUrl(const QString& aSetting);
QUrl AboutMailUrl(const QString& aSetting);

// Whether a link may be handed to the desktop: a valid http, https or mailto address.
bool IsOpenableLink(const QUrl& aUrl);
// Hands a link to the desktop when IsOpenableLink allows it; false when refused or failed.
bool OpenLink(const QUrl& aUrl);
// Test hook: replaces the desktop request (QDesktopServices::openUrl). Returns the previous one;
// an empty function restores the desktop.
using TLinkOpener = std::function<bool(const QUrl&)>;
TLinkOpener SetLinkOpener(TLinkOpener aOpener);

class TAboutForm : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutForm(QWidget* aOwner = nullptr);

  // Interval of the splash timer.
  static constexpr int cSplashMilliseconds = 1500;

  QString AppName() const { return fAppName; }
  // Stores the name and shows it in AppNameLabel.
  void SetAppName(const QString& aAppName);
  // Turns the window into the splash: no border icons, busy cursor, no OK button, and the timer
  // that closes it started.
  void SetStartupMode();
  bool StartupMode() const { return fStartupMode; }

  // Link handlers (also reached by clicking the labels).
  void BrantelEmailLabelClick();
  void BrantelLabelClick();
  void BrightmoorLabelClick();

  void reject() override;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

 private:
  void FormCreate();
  void AboutTimerTimer();

  QString fAppName;
  bool fStartupMode = false;
  QPushButton* OkButton = nullptr;
  QLabel* AppNameLabel = nullptr;
  QLabel* SeviceLabel = nullptr;
  QLabel* BrantelEmailLabel = nullptr;
  QLabel* BrantelLabel = nullptr;
  QLabel* BrightmoorLabel = nullptr;
  QLabel* EmailLabel = nullptr;
  QLabel* WebLabel = nullptr;
  QLabel* AddressLabel = nullptr;
  QLabel* TelephoneLabel = nullptr;
  QLabel* CopyrightLabel = nullptr;
  QLabel* VersionTitleLabel = nullptr;
  QLabel* VersionLabel = nullptr;
  QTimer* AboutTimer = nullptr;
  QLabel* VLImage = nullptr;
};

}  // namespace vl
