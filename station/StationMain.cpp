#include "station/StationMain.h"

#include "station/online/SerialTaskQueue.h"

#include <sys/stat.h>

#include <QApplication>
#include <QFile>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/RegConst.h"
#include "foundation/RegFunc.h"
#include "foundation/RegistryStore.h"
#include "foundation/platform/DesktopServices.h"
#include "foundation/platform/LocalChannel.h"
#include "foundation/platform/SpecialFolders.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveError.h"

namespace vl {
namespace {

// Pool tasks (sends, draft saves, notices, the update check) get this long to end before the
// database closes.
constexpr int cPoolWaitMs = 5000;
// "The settings file ... could not be read ..."
constexpr int cSettingsDamagedText = 472;

void ShowSplash() {
  TAboutForm splash;
  splash.SetAppName(QString::fromStdU16String(ConstText(45)));
  splash.SetStartupMode();
  LocalizeWithGlobal(&splash);
  splash.show();
  QCoreApplication::processEvents();
  splash.exec();  // closes itself after cSplashMilliseconds
}

// The data folder exists as a folder we can write into; else the reason.
bool CheckDataFolder(const QString& aPath, QString* aWhy) {
  if (aPath.isEmpty()) {
    *aWhy = QStringLiteral("the system names no data folder");
    return false;
  }
  const QByteArray name = QFile::encodeName(aPath);
  struct stat st {};
  if (::stat(name.constData(), &st) != 0) {
    *aWhy = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *aWhy = QStringLiteral("not a folder");
    return false;
  }
  return true;
}

}  // namespace

int RunStation(QApplication& aApp, const TStationHooks& aHooks) {
  // The built-in texts serve the messages shown before a language is loaded.
  InstallBuiltInTexts(TVlProgram::Station);
  auto warning = aHooks.rWarning ? aHooks.rWarning : [](const QString& aText) {
    MessageDEx(aText, mtWarning, MsgDlgBtn(mbOK));
  };
  auto error = aHooks.rError ? aHooks.rError : [](const QString& aText) {
    MessageDEx(aText, mtError, MsgDlgBtn(mbOK));
  };

  // 1. One station per user.
  TSingleInstance guard(QString::fromLatin1(cStationChannel));
  switch (guard.Acquire()) {
    case TSingleInstance::TResult::Acquired:
      break;
    case TSingleInstance::TResult::AlreadyRunning:
      warning(QString::fromLatin1(cAlreadyStartedText));
      return 0;
    case TSingleInstance::TResult::Failed:
      error(guard.ErrorText());
      return 1;
  }
  // A settings file that cannot be read is set aside before anything reads or writes it; the user
  // is told once the texts are loaded.
  const std::optional<TRegRecovery> damagedSettings = TRegistryStore::SetAsideUnreadableUserFile();
  // Nothing of the station is stored for this user yet: the first run (decided before anything
  // is written to the key).
  const bool firstRun = !KeyExist(HKEY_CURRENT_USER, cStationRegKey);

  // 2. Data folder.
  const QString dataPath = GetRoamingUserAppDataPath(true);
  QString why;
  if (!CheckDataFolder(dataPath, &why)) {
    error(QStringLiteral("Cannot open the data folder \"%1\": %2").arg(dataPath, why));
    return 1;
  }
  // 3. Archive database.
  try {
    OpenArchiveDatabase(dataPath);
  } catch (const EArchiveDbError& e) {
    error(QString::fromStdString(e.what()));
    return 1;
  }

  int exitCode = 0;
  bool restart = false;
  {
    // 5, 6. Language.
    const int langCode = ReadLangCode(cStationRegKey);
    LoadLanguage(TVlProgram::Station, langCode, cStationRegKey);
    if (damagedSettings) ShowRegRecovery(*damagedSettings, cSettingsDamagedText);
    // 7, 8. Main window.
    auto form = std::make_unique<TArchiveForm>();
    form->SetPaletteCode(0);
    form->SetViewMode(vmStation);
    form->SetLangCode(langCode, false);
    form->Init();
    // The fetcher's message reaches the window from now on.
    TLocalMessageReceiver receiver(QString::fromLatin1(cStationChannel), {cMsgArchivesChanged},
                                   [&form](int) { form->WMArchivesChanged(); });
    QString receiveError;
    if (!receiver.Start(&receiveError))
      DebugMsg("The fetcher's messages cannot be received: " + receiveError.toStdString());
    // 9. Weekly update check.
    const TDateTime lastCheck = GetFloatParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"LastCheckUpdate", 0);
    if (form->ViewMode() == vmStation && IsUpdateCheckDue(lastCheck, Now())) form->CheckForUpdates(true);
    // 10. First run: start the fetcher when it is there.
    if (firstRun) form->FetcherActionExecute();
    // 11. Splash.
    if (aHooks.rSplash)
      aHooks.rSplash();
    else
      ShowSplash();
    // 12. Message loop.
    form->show();
    exitCode = aHooks.rRun ? aHooks.rRun() : aApp.exec();
    restart = form->RestartRequested();
    receiver.Stop();
    form.reset();
  }
  StationTaskPool().waitForDone(cPoolWaitMs);
  QThreadPool::globalInstance()->waitForDone(cPoolWaitMs);
  CloseArchiveDatabase();
  // A language restart: the new instance starts once this one has given up the guard.
  guard.Release();
  if (restart)
    Desktop().StartProgram(QCoreApplication::applicationFilePath(), {}, QCoreApplication::applicationDirPath());
  return exitCode;
}

}  // namespace vl
