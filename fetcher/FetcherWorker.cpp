/*
 * Runs one fetching script at a time for a mailbox account and passes what it reports to the view.
 * A start ends the previous run, reads the account list anew, turns the chosen account into script
 * arguments and creates a TPyThread. Script callbacks become log lines, a state or a changed user
 * name, and Ended closes the run by taking the thread out of fThread. A non-null fThread therefore
 * means a run not yet wound up, while fStopping refuses nested starts and stops.
 */
#include "fetcher/FetcherWorker.h"

#include <thread>

#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"

namespace vl {

// Codes 2 and 3 both count as started and -1 as an error; every other code, for example 0 or 1,
// gives fsNone.
TFetcherState FetcherStateOf(int aScriptState) {
  if (aScriptState == -1) return fsError;
  if (aScriptState == 2 || aScriptState == 3) return fsStarted;
  return fsNone;
}

int TrayIconOf(TFetcherState aState) { return aState == fsStarted ? 1 : aState == fsError ? 2 : 0; }

// The error state shares text 802 with the started state; only fsNone gets 801.
int PauseResumeTextOf(TFetcherState aState) { return aState == fsNone ? 801 : 802; }

TFetcherDeployment LoadFetcherDeployment() {
  TFetcherDeployment d;
  auto read = [](std::u16string_view aName, const std::string& aDefault) {
    return Utf16ToUtf8(
        GetStrParamFromRegistry(HKEY_CURRENT_USER, cFetcherProgramKey, aName, Utf8ToUtf16(aDefault)));
  };
  // The present value goes in as the default, so the built-in sender and server stay when nothing
  // is configured.
  d.rSender = read(u"SenderAddress", d.rSender);
  d.rOAuthImapServer = read(u"OAuthImapServer", d.rOAuthImapServer);
  const std::pair<std::u16string_view, const char*> options[] = {{u"CaFile", "cafile"},
                                                                 {u"OAuthAuthUrl", "oauth_auth_url"},
                                                                 {u"OAuthTokenUrl", "oauth_token_url"},
                                                                 {u"OAuthClientId", "oauth_client_id"},
                                                                 {u"OAuthClientSecret", "oauth_client_secret"}};
  for (const auto& [value, option] : options) {
    const std::string text = read(value, "");
    // An empty value adds no key, so the script gets no such option rather than an empty one.
    if (!text.empty()) d.rOptions[option] = text;
  }
  return d;
}

std::optional<TFetchArgs> FetchArgsFor(const TFetchSettings& aAccount, int aAccountIndex,
                                       const TFetcherDeployment& aDeployment, std::string* aWhyNot) {
  auto refuse = [&](const char* aReason) -> std::optional<TFetchArgs> {
    if (aWhyNot != nullptr) *aWhyNot = aReason;
    return std::nullopt;
  };
  if (!aAccount.Enable) return refuse("the account is not enabled");
  // The range test relies on fpGmailOAuth being the lowest and fpPop3 the highest protocol value.
  if (aAccount.Protocol < fpGmailOAuth || aAccount.Protocol > fpPop3) return refuse("unknown protocol");
  TFetchArgs a;
  a.rAccountId = std::to_string(aAccountIndex);
  a.rFolder = Utf16ToUtf8(aAccount.Path);
  a.rUser = Utf16ToUtf8(aAccount.User);
  a.rSender = aDeployment.rSender;
  a.rDeleteAfterFetch = aAccount.DeleteAfterFetch;
  // This protocol ignores the account's own server, port, password and SSL choice. An empty user
  // is accepted below for it, since SaveUsername can fill in the name later.
  if (aAccount.Protocol == fpGmailOAuth) {
    a.rProtocol = "imap";
    a.rServer = aDeployment.rOAuthImapServer;
    a.rPort = 993;
    a.rUseSsl = true;
  } else {
    a.rProtocol = aAccount.Protocol == fpImap4 ? "imap" : "pop3";
    a.rServer = Utf16ToUtf8(aAccount.Server);
    const std::string port = Utf16ToUtf8(aAccount.Port);
    // At most nine digits pass, so std::stol can't overflow even a 32-bit long. For "" or "99x"
    // rPort keeps its default.
    if (!port.empty() && port.size() <= 9 && port.find_first_not_of("0123456789") == std::string::npos)
      a.rPort = std::stol(port);
    a.rPassword = Utf16ToUtf8(aAccount.Pass);
    a.rUseSsl = aAccount.UseSsl;
  }
  if (a.rFolder.empty()) return refuse("no archive folder");
  if (a.rServer.empty()) return refuse("no server");
  if (a.rUser.empty() && aAccount.Protocol != fpGmailOAuth) return refuse("no user");
  return a;
}

TFetcherWorker::TFetcherWorker(TUiQueue& aQueue, std::string aHome, std::string aScriptDir,
                               std::function<void()> aPump, IFetcherView* aView)
    : fQueue(aQueue), fHome(std::move(aHome)), fScriptDir(std::move(aScriptDir)), fPump(std::move(aPump)),
      fView(aView) {}

TFetcherWorker::~TFetcherWorker() {
  // Set before the stop, so that output arriving during the wait is no longer logged.
  fClosing = true;
  StopAndWait();
  fGuard.Revoke();
  // A worker that would not end is joined here: its callbacks are dropped by the revoked guard.
  fThread.reset();
  fEndedThread.reset();
}

bool TFetcherWorker::StartFetcher(int aIndex, double aInterval) {
  if (fStopping) return false;
  // The old script is stopped before the account is checked, so a start refused for a disabled
  // account still leaves no script running.
  if (!StopAndWait()) {
    AppendLog("the previous fetching script does not end; not started again");
    return false;
  }
  TFetchSettingsList accounts;
  accounts.LoadFromRegistry();
  if (aIndex < 0 || aIndex >= accounts.GetCount()) return false;
  std::string why;
  std::optional<TFetchArgs> args = FetchArgsFor(accounts.GetItem(aIndex), aIndex, fDeployment, &why);
  if (!args) {
    DebugMsg("fetcher not started: " + why);
    return false;
  }
  args->rInterval = aInterval;
  std::string error;
  if (!StartPythonRuntime(&error)) {
    AppendLog(error);
    SetState(fsError);
    return false;
  }
  TPyRun run;
  run.rScriptDir = fScriptDir;
  run.rHome = fHome;
  run.rOptions = fDeployment.rOptions;
  run.rArgs = std::move(*args);
  fLastError.clear();
  fThread = std::make_unique<TPyThread>(std::move(run), fQueue, *this, [this](TPyThread& t) { Ended(t); });
  return true;
}

// Only asks the script to stop and returns at once; fThread stays set until Ended runs.
void TFetcherWorker::StopFetcher() {
  if (fStopping || !fThread) return;
  fStopping = true;
  fThread->Stop();
  fStopping = false;
}

// Waits in two rounds of up to aLimit each, with Abort before the second, so a limit of 10 s can
// take 20 s. fPump must deliver Ended, which empties fThread and so ends the loops. Returns true
// only if no run is left.
bool TFetcherWorker::StopAndWait(std::chrono::milliseconds aLimit) {
  if (!fThread) return true;
  if (fStopping) return false;
  fStopping = true;
  fThread->Stop();
  for (int round = 0; round < 2 && fThread; ++round) {
    if (round == 1) {
      DebugMsg("fetching script ignores stop_all: ending it");
      fThread->Abort();
    }
    const auto deadline = std::chrono::steady_clock::now() + aLimit;
    while (fThread && std::chrono::steady_clock::now() < deadline) {
      if (fPump) fPump();
      // fThread is tested again because the pump may just have emptied it.
      if (fThread && !fThread->Finished()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  fStopping = false;
  return fThread == nullptr;
}

void TFetcherWorker::DisconnectAccount(const std::string& aId) {
  if (fThread) fThread->DisconnectAccount(aId);
}

void TFetcherWorker::Ended(TPyThread& aThread) {
  DebugMsg("ThreadDone---e" + aThread.Error());
  if (!fClosing && !aThread.Error().empty()) {
    std::string trace = aThread.Traceback();
    // Logs the trace line by line: "a\nb\n" gives "a" and "b", with no empty line for the final
    // break.
    for (size_t start = 0, end; start < trace.size(); start = end + 1) {
      end = trace.find('\n', start);
      if (end == std::string::npos) end = trace.size();
      AppendLog(trace.substr(start, end - start));
    }
    AppendLog(aThread.Error());
  }
  fLastError = aThread.Error();
  // A script that has ended is not running, whatever it reported last.
  if (!aThread.Error().empty())
    SetState(fsError);
  else if (fState == fsStarted)
    SetState(fsNone);
  if (fThread.get() == &aThread) {
    fEndedThread = std::move(fThread);
    // aThread is still in use by the caller of this callback, so its destruction is posted to the
    // queue instead of done here.
    fQueue.Post([this] { fEndedThread.reset(); }, &fGuard);
  }
}

// With aLimited false nothing is dropped, so the log may exceed cLogLineLimit until the next
// limited line trims it.
void TFetcherWorker::AppendLog(const std::string& aLine, bool aLimited) {
  fLog.push_back(aLine);
  while (aLimited && fLog.size() > static_cast<size_t>(cLogLineLimit)) fLog.pop_front();
  if (fView) fView->LogChanged();
}

void TFetcherWorker::SetState(TFetcherState aState) {
  fState = aState;
  if (fView) fView->ShowState(aState);
}

void TFetcherWorker::PrintLog(const std::string& aText) {
  if (!fClosing) AppendLog(aText);
}

void TFetcherWorker::ErrorMsg(const std::string& aText) {
  if (fView) fView->ShowError(aText);
}

void TFetcherWorker::State(int aState) { SetState(FetcherStateOf(aState)); }

void TFetcherWorker::SaveUsername(const std::string& aAccountId, const std::string& aName) {
  if (fView) fView->ShowAccountName(aName);
  TFetchSettingsList accounts;
  accounts.LoadFromRegistry();
  // The id is the account's index as text, as FetchArgsFor wrote it. Six digits at most keep
  // std::stoi in range; "" or "1a" becomes -1 and is ignored.
  const bool digits = !aAccountId.empty() && aAccountId.size() <= 6 &&
                      aAccountId.find_first_not_of("0123456789") == std::string::npos;
  const int index = digits ? std::stoi(aAccountId) : -1;
  if (index < 0 || index >= accounts.GetCount()) {
    DebugMsg("save_username: no account with id '" + aAccountId + "'; ignored");
    return;
  }
  TFetchSettings account = accounts.GetItem(index);
  account.User = Utf8ToUtf16(aName);
  accounts.SetItem(index, account);
  // A failed save is only noted in the debug output; the view already shows the new name.
  try {
    accounts.SaveToRegistry();
  } catch (const std::exception& e) {
    DebugMsg(std::string("save_username: the account list was not saved: ") + e.what());
  }
}

void TFetcherWorker::FileStored(const std::string&) {}

void TFetcherWorker::OpenUrl(const std::string& aUrl) {
  AppendLog("open url: " + aUrl, false);
  if (fView) fView->OpenInBrowser(aUrl);
}

}  // namespace vl
