#pragma once
// The fetcher's side of the fetching script: which account starts it with which values, starting
// and stopping the worker (TPyThread), what the script's callbacks change, and the state shown in
// the tray. Everything here runs on the window thread; the script reaches it only through the
// synchronous hand-overs of its callbacks.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "fetcher/PyThread.h"
#include "fetcher/accounts/FetcherSettings.h"

namespace vl {

// The fetcher's state as the user sees it (tray icon, pause/resume caption).
enum TFetcherState { fsNone, fsStarted, fsError };

// The script's state callback value: -1 error, 2 or 3 running, anything else idle.
TFetcherState FetcherStateOf(int aScriptState);
// Tray icon index: 0 idle, 1 running, 2 error.
int TrayIconOf(TFetcherState aState);
// Text number of the pause/resume caption: 802 "Pause" while not idle, else 801 "Resume".
int PauseResumeTextOf(TFetcherState aState);

inline constexpr int cLogLineLimit = 200;
inline constexpr double cPollInterval = 120.0;
inline constexpr auto cStopLimit = std::chrono::seconds(5);

// Deployment settings, read from the fetcher's program key: the service's sender address
// ("SenderAddress"), the IMAP server of OAuth accounts ("OAuthImapServer"), and the module's
// options: an extra CA file ("CaFile") and the OAuth endpoints and client ("OAuthAuthUrl",
// "OAuthTokenUrl", "OAuthClientId", "OAuthClientSecret").
struct TFetcherDeployment {
  std::string rSender;
  std::string rOAuthImapServer = "imap.gmail.com";
  std::map<std::string, std::string> rOptions;
};
TFetcherDeployment LoadFetcherDeployment();

// The start values of an account, or nothing (with the reason) when it must not start: not
// enabled, an unknown protocol, no folder, no server, or no user for a password protocol.
std::optional<TFetchArgs> FetchArgsFor(const TFetchSettings& aAccount, int aAccountIndex,
                                       const TFetcherDeployment& aDeployment, std::string* aWhyNot = nullptr);

// What the window shows; called on the window thread.
class IFetcherView {
 public:
  virtual ~IFetcherView() = default;
  virtual void ShowState(TFetcherState aState) = 0;
  virtual void LogChanged() = 0;
  virtual void ShowError(const std::string& aText) = 0;
  virtual void ShowAccountName(const std::string& aName) = 0;
  virtual void OpenInBrowser(const std::string& aUrl) = 0;
};

class TFetcherWorker : public IPyCallbacks {
 public:
  // aPump runs pending window-thread work once (events, queued calls) while the window thread
  // waits for a worker.
  TFetcherWorker(TUiQueue& aQueue, std::string aHome, std::string aScriptDir, std::function<void()> aPump,
                 IFetcherView* aView = nullptr);
  ~TFetcherWorker() override;  // stops the script, waiting within the limit

  void SetDeployment(TFetcherDeployment aDeployment) { fDeployment = std::move(aDeployment); }
  void SetView(IFetcherView* aView) { fView = aView; }

  // Stops a running script and waits for it, then starts the script for account aIndex of the
  // stored accounts when that account may start. Returns whether a script started.
  bool StartFetcher(int aIndex = 0, double aInterval = cPollInterval);
  // Asks the script to stop (returns at once).
  void StopFetcher();
  // Asks the script to stop and waits for the worker to end, running aPump meanwhile. A script
  // still running after aLimit gets SystemExit raised in it and a second aLimit. Returns whether
  // no worker is left.
  bool StopAndWait(std::chrono::milliseconds aLimit = cStopLimit);
  void DisconnectAccount(const std::string& aId = "0");

  bool Running() const { return fThread != nullptr; }
  TFetcherState State() const { return fState; }
  const std::deque<std::string>& LogLines() const { return fLog; }
  // The error text of the last worker that ended with one (empty when it returned).
  const std::string& LastError() const { return fLastError; }
  void SetClosing(bool aClosing) { fClosing = aClosing; }
  void AppendLog(const std::string& aLine, bool aLimited = true);

  // IPyCallbacks (window thread)
  void PrintLog(const std::string& aText) override;
  void ErrorMsg(const std::string& aText) override;
  void State(int aState) override;
  void SaveUsername(const std::string& aAccountId, const std::string& aName) override;
  void FileStored(const std::string& aName) override;
  void OpenUrl(const std::string& aUrl) override;
  bool Closing() const override { return fClosing; }

 private:
  void SetState(TFetcherState aState);
  void Ended(TPyThread& aThread);

  TUiQueue& fQueue;
  std::string fHome;
  std::string fScriptDir;
  std::function<void()> fPump;
  IFetcherView* fView;
  TFetcherDeployment fDeployment;
  std::unique_ptr<TPyThread> fThread;
  std::unique_ptr<TPyThread> fEndedThread;  // freed on the next window-thread turn
  TFetcherState fState = fsNone;
  std::deque<std::string> fLog;
  std::string fLastError;
  bool fClosing = false;
  bool fStopping = false;
  TUiGuard fGuard;
};

}  // namespace vl
