/*
 * Shows a settings window and tray icon for a background mail-fetching script, and manages that
 * script through a TFetcherWorker. The constructor only builds widgets and the worker; Start has
 * to follow, as it loads the texts, fills the page from the registry and starts the script. From
 * then on edits enable Apply, which saves account 0, notifies the station and restarts the script.
 * The Show... methods and LogChanged bring state, errors and log lines back to the window or the
 * tray. Closing the window merely hides it until ExitProgram sets fCanClose, and the destructor
 * stops the script.
 */
#include "fetcher/FetcherSettingsFrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThread>
#include <QVBoxLayout>

#include <cstdlib>

#include "fetcher/accounts/FetcherSettings.h"
#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"
#include "foundation/TextCodec.h"
#include "foundation/platform/DesktopServices.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/platform/QtUiQueue.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"

namespace vl {
namespace {

// "The settings file ... could not be read ..."
constexpr int cSettingsDamagedText = 807;

// Looks the text up at the moment of the call, so a caption set from it has to be set again after
// a language change, as SetLanguage does for the tooltip.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }
QString Q(const std::u16string& aText) { return QString::fromStdU16String(aText); }
std::u16string U(const QString& aText) { return aText.toStdU16String(); }

// Desktop-entry quoting: an argument in double quotes with ", `, $ and \ escaped, then the
// string-value escape of every backslash, and % doubled for the field codes.
QString QuoteExecArgument(const QString& aArgument) {
  QString quoted;
  for (const QChar c : aArgument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted = '"' + quoted + '"';
  // The backslashes added by the loop are doubled here too, so this step has to come last: /a$b is
  // "/a\$b" after the loop and "/a\\$b" in the entry. A backslash in the path itself ends up as
  // four.
  return quoted.replace("\\", "\\\\").replace("%", "%%");
}

// Draws a filled circle on a transparent square: grey for 0, green for 1, red for 2. The index
// goes straight into the array, so nothing outside 0..2 may be passed.
QIcon StateIcon(int aIndex) {
  static const QColor colours[] = {QColor(128, 128, 128), QColor(40, 160, 60), QColor(200, 40, 40)};
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colours[aIndex]);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(3, 3, 26, 26);
  return QIcon(pixmap);
}

// Falls back to the home folder when the platform reports no documents folder. Asking for the path
// also creates it, so merely showing an account without a stored path makes the folder.
QString DefaultArchiveFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString folder = (documents.isEmpty() ? QDir::homePath() : documents) + "/Velstrand/";
  QDir().mkpath(folder);
  return folder;
}

}  // namespace

// Both the writer and the checker of the autostart entry build the command here; AutostartIsOn
// compares whole lines, so the two must stay identical to the character.
QString AutostartExecLine(const QString& aProgram) { return QuoteExecArgument(aProgram) + " /autostart"; }

// Exec has to stay on a line of its own, without trailing blanks, for AutostartIsOn to find it.
QString AutostartEntryText(const QString& aProgram) {
  return "[Desktop Entry]\nType=Application\nName=VelstrandFetcher\nExec=" + AutostartExecLine(aProgram) +
         "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
}

QString AutostartEntryPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/VelstrandFetcher.desktop";
}

// Autostart counts as on only if the entry starts this very program path. A missing or unreadable
// file, or an entry for a copy in another folder, gives false. At most the first 64 KiB are looked
// at.
bool AutostartIsOn(const QString& aProgram) {
  QFile file(AutostartEntryPath());
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QString wanted = "Exec=" + AutostartExecLine(aProgram);
  for (const QByteArray& line : file.read(64 * 1024).split('\n'))
    if (QString::fromUtf8(line) == wanted) return true;
  return false;
}

// Returns whether the wanted state was reached, so switching off succeeds when there is no entry
// to remove.
bool SetAutostart(const QString& aProgram, bool aOn) {
  const QString path = AutostartEntryPath();
  if (!aOn) return !QFile::exists(path) || QFile::remove(path);
  QDir().mkpath(QFileInfo(path).path());
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(AutostartEntryText(aProgram).toUtf8());
  // QSaveFile replaces the entry only on commit, which also fails if the write before it failed;
  // an earlier entry then stays as it was.
  return file.commit();
}

// Qt::Dialog makes this a window of its own although it has a parent; the parent still owns and
// deletes it.
TLogForm::TLogForm(QWidget* aParent) : QWidget(aParent, Qt::Dialog) {
  setObjectName("LogForm");
  setWindowTitle(QString::fromUtf8("Лог"));
  resize(645, 284);
  fMemo = new QPlainTextEdit(this);
  fMemo->setObjectName("Memo");
  fMemo->setReadOnly(true);
  fMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* close = new QPushButton(QString::fromUtf8("Закрыть"), this);
  close->setObjectName("CloseButton");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fMemo);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(close);
  layout->addLayout(row);
}

// Replaces the whole text each time, which puts the view back at the top; moving the cursor to the
// end scrolls to the last line again.
void TLogForm::SetLines(const std::deque<std::string>& aLines) {
  QStringList lines;
  for (const std::string& line : aLines) lines << QString::fromStdString(line);
  fMemo->setPlainText(lines.join('\n'));
  fMemo->moveCursor(QTextCursor::End);
}

// The worker receives the queue by reference, so fQueue is made before it. It also gets a function
// that handles pending window events for up to 20 ms per call. No script runs yet.
TFetcherSettingsForm::TFetcherSettingsForm(QString aProgram, QString aScriptDir, QString aHome, QWidget* aParent)
    : QWidget(aParent), fProgram(std::move(aProgram)), fScriptDir(std::move(aScriptDir)), fHomePath(std::move(aHome)) {
  setObjectName("FetcherSettingsForm");
  fShowMessage = [this](const QString& aText) { MessageDEx(aText, mtInformation, MsgDlgBtn(mbOK)); };
  BuildWindow();
  fLogForm = new TLogForm(this);
  fQueue = std::make_unique<QtUiQueue>();
  fWorker = std::make_unique<TFetcherWorker>(
      *fQueue, fHomePath.toStdString(), fScriptDir.toStdString(),
      [] { QApplication::processEvents(QEventLoop::AllEvents, 20); }, this);
}

void TFetcherSettingsForm::Start() {
  // The settings file is shared with the station: one that cannot be read is set aside before
  // anything reads or writes it, and the user is told once the texts are loaded.
  const std::optional<TRegRecovery> damaged = TRegistryStore::SetAsideUnreadableUserFile();
  // The deployment is handed over before StartScript at the end of this method; Apply keeps the
  // same order when it restarts the script.
  fWorker->SetDeployment(LoadFetcherDeployment());
  SetAboutLinks(ReadAboutLinks());
  // First run for this user: autostart on.
  if (!KeyExist(HKEY_CURRENT_USER, cFetcherProgramKey)) SetAutostart(fProgram, true);
  // The language comes before the first use of Text below, so that the display name, the
  // damaged-file message and the tooltip appear in the user's language.
  SetLanguage(ReadLangCode(cFetcherProgramKey));
  QApplication::setApplicationDisplayName(Text(803));
  if (damaged) ShowRegRecovery(*damaged, cSettingsDamagedText);
  QDir().mkpath(fHomePath);
  FillPage();
  // Stays hidden until ShowState reports a state other than fsNone or ShowAccountName brings a
  // name.
  DisconnectAccountButton->hide();
  if (fTray) fTray->setToolTip(Text(803));
  StartScript();
}

// Closing is announced and the view cleared before the wait, because the form is already being
// destroyed while the script winds down.
TFetcherSettingsForm::~TFetcherSettingsForm() {
  fCanClose = true;
  fWorker->SetClosing(true);
  fWorker->SetView(nullptr);
  // Half the wait for the script to stop when asked, half for it to end once SystemExit is raised
  // in it. A script that still runs (stuck outside Python code) cannot be joined: the program
  // ends without it.
  if (!fWorker->StopAndWait(fExitWaitLimit / 2)) {
    DebugMsg("Application.Terminate()");
    // A set fTerminate takes the place of ending the process, and if it returns, the destructor
    // carries on. std::_Exit runs no destructors or exit handlers, so nothing tries to join the
    // stuck thread.
    if (fTerminate)
      fTerminate();
    else
      std::_Exit(0);
  }
  // Released by hand here, while the queue it was given in the constructor still exists.
  fWorker.reset();
}

// Creates the controls with starting captions; SetLanguage later localizes the whole form. Nothing
// here reads settings, and fWorker does not exist yet, so the handlers may use it only once they
// fire.
void TFetcherSettingsForm::BuildWindow() {
  setWindowTitle(QString::fromUtf8("Настройки"));
  auto action = [this](const char* aName, const char* aCaption) {
    auto* a = new QAction(QString::fromUtf8(aCaption), this);
    a->setObjectName(aName);
    return a;
  };
  ResumeAction = action("ResumeAction", "Приостановить");
  ViewLogAction = action("ViewLogAction", "Посмотреть лог");
  ExitAction = action("ExitAction", "Выход");
  AboutAction = action("AboutAction", "О программе");
  SettingsMenuItem = action("SettingsMenuItem", "Настройки");
  EnglishMItem = action("EnglishMItem", "English");
  RussianMItem = action("RussianMItem", "Русский");
  UkrainianMItem = action("UkrainianMItem", "Українська");
  auto* languages = new QActionGroup(this);
  for (QAction* a : {EnglishMItem, RussianMItem, UkrainianMItem}) {
    a->setCheckable(true);
    languages->addAction(a);
  }
  // ExclusiveOptional lets all three items be unchecked, which happens for a language code other
  // than 9, 19 or 22. Clicking the checked item unchecks it first, and SetLanguage then checks it
  // again.
  languages->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  connect(EnglishMItem, &QAction::triggered, this, [this] { SetLanguage(9); });
  connect(RussianMItem, &QAction::triggered, this, [this] { SetLanguage(19); });
  connect(UkrainianMItem, &QAction::triggered, this, [this] { SetLanguage(22); });
  connect(ResumeAction, &QAction::triggered, this, &TFetcherSettingsForm::PauseResume);
  connect(ViewLogAction, &QAction::triggered, this, &TFetcherSettingsForm::ShowLog);
  connect(ExitAction, &QAction::triggered, this, &TFetcherSettingsForm::ExitProgram);
  connect(AboutAction, &QAction::triggered, this, &TFetcherSettingsForm::ShowAbout);
  connect(SettingsMenuItem, &QAction::triggered, this, &TFetcherSettingsForm::BringToFront);

  MainMenu = new QMenuBar(this);
  MainMenu->setObjectName("MainMenu");
  FileMenu = MainMenu->addMenu(QString::fromUtf8("Файл"));
  FileMenu->setObjectName("FileMenu");
  FileMenu->addActions({ResumeAction, ViewLogAction, ExitAction});
  ServiceMenu = MainMenu->addMenu(QString::fromUtf8("Сервис"));
  ServiceMenu->setObjectName("ServiceMenu");
  LanguageMenu = ServiceMenu->addMenu(QString::fromUtf8("Язык"));
  LanguageMenu->setObjectName("LanguageMenu");
  LanguageMenu->addActions({EnglishMItem, RussianMItem, UkrainianMItem});
  HelpMenu = MainMenu->addMenu(QString::fromUtf8("Помощь"));
  HelpMenu->setObjectName("HelpMenu");
  HelpMenu->addAction(AboutAction);
  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addActions({SettingsMenuItem, ViewLogAction, ResumeAction, ExitAction});

  // Hands back the pointer with its own type, so a widget can be created, named and assigned in
  // one expression.
  auto named = [](auto* aWidget, const char* aName) {
    aWidget->setObjectName(aName);
    return aWidget;
  };
  SettingsGroupBox = named(new QGroupBox(this), "SettingsGroupBox");
  EnableCheckBox = named(new QCheckBox(QString::fromUtf8("Принимать записи по электронной почте")), "EnableCheckBox");
  PathLabel = named(new QLabel(QString::fromUtf8("Каталог архива")), "PathLabel");
  PathEdit = named(new QLineEdit, "PathEdit");
  SelectFolderButton = named(new QPushButton(">"), "SelectFolderButton");
  SelectFolderButton->setFixedWidth(32);
  ProtocolLabel = named(new QLabel(QString::fromUtf8("Протокол")), "ProtocolLabel");
  ProtocolComboBox = named(new QComboBox, "ProtocolComboBox");
  // The position in this list is the stored protocol number: Apply saves currentIndex and FillPage
  // selects by it. Reordering the entries would change the meaning of settings already saved, and
  // the index has to keep matching fpGmailOAuth.
  ProtocolComboBox->addItems({"Gmail OAuth 2.0", "IMAP4", "POP3"});
  ProtocolPageControl = named(new QStackedWidget, "ProtocolPageControl");
  PassTabSheet = named(new QWidget, "PassTabSheet");
  OAuthTabSheet = named(new QWidget, "OAuthTabSheet");
  ServerLabel = named(new QLabel(QString::fromUtf8("Сервер")), "ServerLabel");
  ServerEdit = named(new QLineEdit, "ServerEdit");
  PortLabel = named(new QLabel(QString::fromUtf8("Порт")), "PortLabel");
  PortEdit = named(new QLineEdit("993"), "PortEdit");
  // Allows digits only, five at most. An empty field passes so that it can be cleared while
  // typing; Apply rejects it where a port is needed.
  PortEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), PortEdit));
  UserLabel = named(new QLabel(QString::fromUtf8("Пользователь")), "UserLabel");
  UserEdit = named(new QLineEdit, "UserEdit");
  PassLabel = named(new QLabel(QString::fromUtf8("Пароль")), "PassLabel");
  PassEdit = named(new QLineEdit, "PassEdit");
  PassEdit->setEchoMode(QLineEdit::Password);
  UseSslCheckBox = named(new QCheckBox(QString::fromUtf8("Использовать защищенное соединение (SSL/TLS)")), "UseSslCheckBox");
  UseSslCheckBox->setChecked(true);
  AccountLabel = named(new QLabel, "AccountLabel");
  DisconnectAccountButton = named(new QPushButton("Disconnect Account"), "DisconnectAccountButton");
  DeleteAfterFetchCheckBox =
      named(new QCheckBox(QString::fromUtf8("Удалять письмо с сервера после получения")), "DeleteAfterFetchCheckBox");
  AutoStartCheckBox = named(new QCheckBox(QString::fromUtf8("Запускать всместе с Windows")), "AutoStartCheckBox");
  OkButton = named(new QPushButton(QString::fromUtf8("Применить")), "OkButton");
  OkButton->setDefault(true);
  CancelButton = named(new QPushButton(QString::fromUtf8("Закрыть")), "CancelButton");
  StatusLabel = named(new QLabel, "StatusLabel");

  // Most widgets above were created without a parent. Adding them to a layout installed on a sheet
  // or group box gives them that widget as parent, which then deletes them.
  auto* pass = new QGridLayout(PassTabSheet);
  pass->setContentsMargins(0, 0, 0, 0);
  pass->addWidget(ServerLabel, 0, 0);
  pass->addWidget(ServerEdit, 0, 1);
  pass->addWidget(PortLabel, 0, 2);
  pass->addWidget(PortEdit, 0, 3);
  pass->addWidget(UserLabel, 1, 0);
  pass->addWidget(UserEdit, 1, 1);
  pass->addWidget(PassLabel, 1, 2);
  pass->addWidget(PassEdit, 1, 3);
  pass->addWidget(UseSslCheckBox, 2, 0, 1, 4);
  auto* oauth = new QVBoxLayout(OAuthTabSheet);
  oauth->addWidget(AccountLabel);
  oauth->addWidget(DisconnectAccountButton, 0, Qt::AlignLeft);
  oauth->addStretch();
  ProtocolPageControl->addWidget(PassTabSheet);
  ProtocolPageControl->addWidget(OAuthTabSheet);

  auto* page = new QGridLayout(SettingsGroupBox);
  page->addWidget(EnableCheckBox, 0, 0, 1, 3);
  page->addWidget(PathLabel, 1, 0);
  page->addWidget(PathEdit, 1, 1);
  page->addWidget(SelectFolderButton, 1, 2);
  page->addWidget(ProtocolLabel, 2, 0);
  page->addWidget(ProtocolComboBox, 2, 1, 1, 2);
  page->addWidget(ProtocolPageControl, 3, 0, 1, 3);
  page->addWidget(DeleteAfterFetchCheckBox, 4, 0, 1, 3);
  page->addWidget(AutoStartCheckBox, 5, 0, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(StatusLabel, 1);
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(MainMenu);
  layout->addWidget(SettingsGroupBox);
  layout->addLayout(buttons);
  // A fixed border with the system menu and the minimize box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  FitFixedSize();
  ShowProtocolPage();

  // The signals used from here on (clicked, activated, textEdited) fire on user actions, not when
  // code sets a value. FillPage can therefore load the page without enabling Apply, but has to
  // call UpdateEnabled and ShowProtocolPage itself.
  connect(EnableCheckBox, &QCheckBox::clicked, this, [this] {
    UpdateEnabled();
    Changed();
  });
  connect(ProtocolComboBox, &QComboBox::activated, this, [this] {
    ShowProtocolPage();
    Changed();
  });
  for (QLineEdit* edit : {PathEdit, ServerEdit, PortEdit, UserEdit, PassEdit})
    connect(edit, &QLineEdit::textEdited, this, &TFetcherSettingsForm::Changed);
  for (QCheckBox* box : {UseSslCheckBox, DeleteAfterFetchCheckBox})
    connect(box, &QCheckBox::clicked, this, &TFetcherSettingsForm::Changed);
  // Takes effect at once and is not part of the account settings, so it does not enable Apply.
  connect(AutoStartCheckBox, &QCheckBox::clicked, this, [this](bool aOn) {
    if (!SetAutostart(fProgram, aOn)) DebugMsg("autostart entry not changed: " + AutostartEntryPath().toStdString());
  });
  connect(SelectFolderButton, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, PathLabel->text(), PathEdit->text());
    if (!folder.isEmpty()) {
      PathEdit->setText(folder);
      // setText does not emit textEdited, so the change has to be announced by hand.
      Changed();
    }
  });
  connect(DisconnectAccountButton, &QPushButton::clicked, this, [this] { fWorker->DisconnectAccount("0"); });
  connect(OkButton, &QPushButton::clicked, this, &TFetcherSettingsForm::Apply);
  // Goes through closeEvent, so it hides the window and leaves the fields as typed.
  connect(CancelButton, &QPushButton::clicked, this, &QWidget::close);

  // Without a system tray no icon is made, and fTray is tested before each later use; ShowBalloon
  // and ShowState then write to StatusLabel instead.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    fTray = new QSystemTrayIcon(StateIcon(0), this);
    fTray->setObjectName("TrayIcon");
    fTray->setContextMenu(PopupMenu);
    connect(fTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason aReason) {
      // Reacts to a plain click only; the context menu set above opens by itself.
      if (aReason == QSystemTrayIcon::Trigger) BringToFront();
    });
    connect(fTray, &QSystemTrayIcon::messageClicked, this, &TFetcherSettingsForm::ShowLog);
    fTray->show();
  }
}

// Shows account 0, the one Apply writes back. Start calls it after SetLanguage.
void TFetcherSettingsForm::FillPage() {
  AutoStartCheckBox->setChecked(AutostartIsOn(fProgram));
  TFetchSettingsList accounts;
  accounts.LoadFromRegistry();
  const TFetchSettings a = accounts.GetItem(0);
  EnableCheckBox->setChecked(a.Enable);
  UpdateEnabled();
  PathEdit->setText(a.Path.empty() ? DefaultArchiveFolder() : Q(a.Path));
  // A stored number outside 0..2, say 7, selects entry 0 instead of leaving the box without a
  // selection.
  ProtocolComboBox->setCurrentIndex(a.Protocol >= 0 && a.Protocol <= 2 ? a.Protocol : 0);
  // The stored User goes to the edit field for the password protocols and to AccountLabel for
  // OAuth. ShowAtStart looks at both for that reason.
  if (a.Protocol != fpGmailOAuth) {
    ServerEdit->setText(Q(a.Server));
    PortEdit->setText(Q(a.Port));
    UserEdit->setText(Q(a.User));
    PassEdit->setText(Q(a.Pass));
    UseSslCheckBox->setChecked(a.UseSsl);
  } else {
    AccountLabel->setText(Q(a.User));
  }
  DeleteAfterFetchCheckBox->setChecked(a.DeleteAfterFetch);
  ShowProtocolPage();
}

// Meaningful only after FillPage: true when neither kind of account has a user name, that is, when
// nothing has been set up yet.
bool TFetcherSettingsForm::ShowAtStart() const { return UserEdit->text().isEmpty() && AccountLabel->text().isEmpty(); }

// The archive path, its folder button and the autostart box are left out on purpose of the list:
// they stay usable while fetching is off.
void TFetcherSettingsForm::UpdateEnabled() {
  const bool on = EnableCheckBox->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{ProtocolLabel, ProtocolComboBox, DisconnectAccountButton, ServerLabel,
                                                    ServerEdit, PortLabel, PortEdit, UserLabel, UserEdit, PassLabel,
                                                    PassEdit, UseSslCheckBox, DeleteAfterFetchCheckBox, PassTabSheet})
    w->setEnabled(on);
}

// IMAP4 and POP3 share the password sheet; only the OAuth entry has its own.
void TFetcherSettingsForm::ShowProtocolPage() {
  ProtocolPageControl->setCurrentWidget(ProtocolComboBox->currentIndex() == fpGmailOAuth ? OAuthTabSheet : PassTabSheet);
}

void TFetcherSettingsForm::Changed() { OkButton->setEnabled(true); }

// Returns true if the field has text; otherwise names the field by its current caption, moves the
// focus there and returns false. Blanks count as text.
bool TFetcherSettingsForm::Require(QLineEdit* aEdit, QLabel* aLabel) {
  if (!aEdit->text().isEmpty()) return true;
  fShowMessage(Text(804).replace("%s", aLabel->text()));
  aEdit->setFocus();
  return false;
}

void TFetcherSettingsForm::Apply() {
  // Apply cannot run again while it waits for the previous script to stop.
  if (fApplying) return;
  // The path is required even with fetching switched off, unlike the server fields below.
  if (!Require(PathEdit, PathLabel)) return;
  // The && chain stops at the first empty field, so the user sees one message at a time: port,
  // then server, then user. An empty password is accepted.
  if (EnableCheckBox->isChecked() && ProtocolComboBox->currentIndex() != fpGmailOAuth &&
      !(Require(PortEdit, PortLabel) && Require(ServerEdit, ServerLabel) && Require(UserEdit, UserLabel)))
    return;
  // Set only after the checks, so their early returns need not clear it. Each exit below has to,
  // or Apply would do nothing from then on.
  fApplying = true;
  TFetchSettingsList accounts;
  // The stored list is loaded first and only item 0 replaced, so that saving writes any other
  // accounts back unchanged.
  accounts.LoadFromRegistry();
  TFetchSettings a;
  a.Enable = EnableCheckBox->isChecked();
  a.Path = U(PathEdit->text());
  a.Protocol = ProtocolComboBox->currentIndex();
  a.Server = U(ServerEdit->text());
  a.Port = U(PortEdit->text());
  a.User = U(UserEdit->text());
  a.Pass = U(PassEdit->text());
  a.UseSsl = UseSslCheckBox->isChecked();
  a.DeleteAfterFetch = DeleteAfterFetchCheckBox->isChecked();
  accounts.SetItem(0, a);
  try {
    accounts.SaveToRegistry();
  } catch (const std::exception& e) {
    // Cleared before the message box. The old script keeps running, and Apply stays enabled for
    // another try.
    fApplying = false;
    MessageDEx(QString::fromStdString(e.what()), mtError, MsgDlgBtn(mbOK));
    return;
  }
  // Neither a folder that cannot be created nor a station that does not answer stops the restart;
  // both are just logged, as the settings are already saved.
  if (!QDir().mkpath(PathEdit->text())) DebugMsg("cannot create the archive folder " + PathEdit->text().toStdString());
  QString error;
  if (!SendLocalMessage(cStationChannel, cMsgArchivesChanged, &error, 500))
    DebugMsg("station not told of the change: " + error.toStdString());
  fWorker->SetDeployment(LoadFetcherDeployment());
  StartScript();
  fApplying = false;
}

// Order matters: Localize changes the captions, FitFixedSize then measures them, and ShowState
// comes last to set the pause/resume caption for the current state. If no language could be
// loaded, fLocl is empty and the captions stay.
void TFetcherSettingsForm::SetLanguage(int aCode) {
  fLocl = LoadLanguage(TVlProgram::Fetcher, aCode, cFetcherProgramKey);
  EnglishMItem->setChecked(aCode == 9);
  RussianMItem->setChecked(aCode == 19);
  UkrainianMItem->setChecked(aCode == 22);
  if (fLocl) Localize(*fLocl, this);
  FitFixedSize();
  if (fTray) fTray->setToolTip(Text(803));
  ShowState(fWorker ? fWorker->State() : fsNone);
}

// Each dimension grows separately: a minimum hint of 520 x 240 gives 520 x 262. The size is fixed,
// so this has to run again whenever captions change.
void TFetcherSettingsForm::FitFixedSize() {
  // 490 x 262, or larger where a language's texts need more room.
  setFixedSize(QSize(cClientWidth, cClientHeight).expandedTo(minimumSizeHint()));
}

void TFetcherSettingsForm::OnShowRequest() {
  DebugMsg("message 1025: settings window shown");
  ShowBalloon(Text(803), Text(806), false);
  BringToFront();
}

// The window may be hidden by closeEvent or minimized, so it is shown first and then only the
// minimized bit is cleared, keeping the other state bits.
void TFetcherSettingsForm::BringToFront() {
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
}

void TFetcherSettingsForm::ShowLog() {
  if (fLocl) Localize(*fLocl, fLogForm);
  // Loaded before the form is shown, because LogChanged skips a hidden form and its text may be
  // out of date.
  fLogForm->SetLines(fWorker->LogLines());
  fLogForm->showNormal();
  fLogForm->raise();
  fLogForm->activateWindow();
}

void TFetcherSettingsForm::ShowAbout() {
  TAboutForm about(this);
  about.SetAppName(Text(803));
  LocalizeWithGlobal(&about);
  about.exec();
}

// Any state but fsNone, the error state included, counts as running: the first click after an
// error stops the script and the next one starts it.
void TFetcherSettingsForm::PauseResume() {
  if (fWorker->State() != fsNone)
    fWorker->StopFetcher();
  else
    StartScript();
}

void TFetcherSettingsForm::StartScript() {
  // Changes typed while an old script stops enable Apply again.
  OkButton->setEnabled(false);
  fWorker->StartFetcher();
}

void TFetcherSettingsForm::ExitProgram() {
  // Has to precede close(), which closeEvent would otherwise turn into hiding the window.
  fCanClose = true;
  close();
  QApplication::quit();
}

void TFetcherSettingsForm::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  if (fCentred) return;
  // The first time it opens, the window stands in the middle of its screen.
  fCentred = true;
  // frameGeometry includes the title bar and border, and availableGeometry leaves out panels, so
  // the visible window is what gets centred. Later openings keep the position the user chose.
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// Closing the window leaves the program and its script running; only ExitProgram or the destructor
// sets fCanClose.
void TFetcherSettingsForm::closeEvent(QCloseEvent* aEvent) {
  if (fCanClose) {
    aEvent->accept();
    return;
  }
  aEvent->ignore();
  hide();
}

void TFetcherSettingsForm::ShowBalloon(const QString& aTitle, const QString& aText, bool aWarning) {
  if (fTray)
    fTray->showMessage(aTitle, aText, aWarning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 5000);
  else
    StatusLabel->setText(aTitle + ": " + aText);  // no tray: the window shows it
}

// The number from TrayIconOf picks both the circle's colour in StateIcon and the sign in
// cStateNames, so the two arrays must keep the same order and length.
void TFetcherSettingsForm::ShowState(TFetcherState aState) {
  const int icon = TrayIconOf(aState);
  if (fTray) fTray->setIcon(StateIcon(icon));
  DisconnectAccountButton->setVisible(aState != fsNone);
  ResumeAction->setText(Text(PauseResumeTextOf(aState)));
  static const char* const cStateNames[] = {"", "\u25CF", "\u25CF"};
  // For icon 0 with fsNone the text is empty; icon 1 in a working state gives the dot, a space and
  // text 803.
  fStatusText = QString::fromUtf8(cStateNames[icon]) + (aState == fsNone ? "" : " " + Text(aState == fsError ? 800 : 803));
  // Without a tray this label also carries the messages of ShowBalloon, so the next state change
  // overwrites them.
  if (!fTray) StatusLabel->setText(fStatusText);
}

// A hidden log is not refreshed; ShowLog loads the lines when it opens.
void TFetcherSettingsForm::LogChanged() {
  if (fLogForm->isVisible()) fLogForm->SetLines(fWorker->LogLines());
}

void TFetcherSettingsForm::ShowError(const std::string& aText) {
  ShowBalloon(Text(800), QString::fromStdString(aText), true);
}

// An empty name means no connected account, so there is nothing to disconnect and the button goes.
void TFetcherSettingsForm::ShowAccountName(const std::string& aName) {
  AccountLabel->setText(QString::fromStdString(aName));
  DisconnectAccountButton->setVisible(!aName.empty());
}

void TFetcherSettingsForm::OpenInBrowser(const std::string& aUrl) {
  // StrictMode makes a malformed address an invalid QUrl instead of letting Qt repair it by
  // guesswork.
  Desktop().OpenUrl(QUrl(QString::fromStdString(aUrl), QUrl::StrictMode));
}

}  // namespace vl
