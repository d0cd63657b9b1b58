#pragma once
// The fetcher's embedded Python: one process-wide interpreter (libpython3.11) and TPyThread, a
// worker thread that runs the fetching module in a fresh sub-interpreter of its own.
//
// The interpreter is isolated: no environment variables, no site packages, no current folder; its
// module path is the system's standard library plus, in each sub-interpreter, the one script
// folder the run names. Before any script runs, two built-in modules are registered:
//   callback_module  print_log(msg), error_msg(msg), state(s), save_username(id, name),
//                    file_stored(name): each hands its work to the window thread and waits for it
//                    there, with the interpreter lock released while it waits; returns 0.
//   webbrowser       open(url, **ignored): replaces the standard module of that name.
//
// A run constructs `<module>.Fetcher(home, options={...})`, binds it to `fetcher` in the
// sub-interpreter's __main__, and calls `fetcher.start_fetcher(...)` with the eleven arguments
// of TFetchArgs as Python objects: no value ever becomes part of Python source text. The run ends
// when that call returns or raises; the traceback is taken before the sub-interpreter ends.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/UiQueue.h"

namespace vl {

// What the script's callbacks do, on the window thread. Texts are UTF-8.
class IPyCallbacks {
 public:
  virtual ~IPyCallbacks() = default;
  virtual void PrintLog(const std::string& aText) = 0;
  virtual void ErrorMsg(const std::string& aText) = 0;
  virtual void State(int aState) = 0;
  virtual void SaveUsername(const std::string& aAccountId, const std::string& aName) = 0;
  virtual void FileStored(const std::string& aName) = 0;
  // Called only for addresses that BrowserMayOpen accepts.
  virtual void OpenUrl(const std::string& aUrl) = 0;
  // While True, print_log is not handed over (the program is closing and waits for the worker).
  virtual bool Closing() const = 0;
};

// The arguments of start_fetcher, in its order.
struct TFetchArgs {
  std::string rAccountId;
  std::string rProtocol;  // "imap" or "pop3"
  std::string rFolder;
  double rInterval = 120.0;  // seconds between passes; 0: one pass
  std::string rServer;
  std::optional<long> rPort;  // None when empty
  bool rUseSsl = true;
  std::string rUser;
  std::string rPassword;
  std::string rSender;
  bool rDeleteAfterFetch = false;
};

struct TPyRun {
  std::string rScriptDir;                     // the folder the module is imported from
  std::string rModule = "vlfetcher";
  std::string rHome;                          // Fetcher(home)
  std::map<std::string, std::string> rOptions;  // Fetcher(..., options={...})
  TFetchArgs rArgs;
};

// True for an https address with a host, or an http address whose host is a loopback address.
bool BrowserMayOpen(const std::string& aUrl);

// Replaces every occurrence of a secret of three or more characters with "***".
std::string HideSecret(std::string aText, const std::string& aSecret);

// Starts the interpreter once per process (later calls do nothing). Returns False, with the
// reason, when it cannot start.
bool StartPythonRuntime(std::string* aError = nullptr);

class TPyThread {
 public:
  // Called on the window thread (posted) once the run has ended and its sub-interpreter is gone.
  using TEndedProcedure = std::function<void(TPyThread& aThread)>;

  // Starts the worker at once. aCallbacks and aQueue must outlive it.
  TPyThread(TPyRun aRun, TUiQueue& aQueue, IPyCallbacks& aCallbacks, TEndedProcedure aEnded);
  // Asks the script to stop and joins the worker (which may wait for the script).
  ~TPyThread();
  TPyThread(const TPyThread&) = delete;
  TPyThread& operator=(const TPyThread&) = delete;

  // Runs fetcher.stop_all() in the worker's interpreter, on the calling thread with a thread state
  // of its own. Asked before the fetcher exists, the run never calls start_fetcher.
  void Stop();
  // Runs fetcher.disconnect_account(aId). Nothing happens when no script runs.
  void DisconnectAccount(const std::string& aId);
  // Raises SystemExit in the worker's script thread, for a script that ignores Stop. Takes effect
  // when the script next runs Python code.
  void Abort();

  // The script has returned or raised (the sub-interpreter may still be ending).
  bool ScriptEnded() const { return fScriptEnded.load(); }
  // The worker thread has finished everything; the ended procedure is posted.
  bool Finished() const { return fFinished.load(); }
  // After Finished: the error that ended the script ("Type: message"), empty when it returned;
  // and the traceback, one "file line function" entry per line.
  const std::string& Error() const { return fError; }
  const std::string& Traceback() const { return fTraceback; }
  const TPyRun& Run() const { return fRun; }

  // Used by the built-in modules (on the script's threads, holding the interpreter lock).
  void HandOver(const std::function<void()>& aCall);
  IPyCallbacks& Callbacks() { return fCallbacks; }
  std::string Hide(std::string aText) const { return HideSecret(std::move(aText), fRun.rArgs.rPassword); }

 private:
  void Main();
  void RunScript();
  // Runs aCall (with the lock held) in the worker's interpreter on the calling thread; False when
  // the interpreter is gone.
  bool InWorkerInterpreter(const std::function<void()>& aCall);

  TPyRun fRun;
  TUiQueue& fQueue;
  IPyCallbacks& fCallbacks;
  TEndedProcedure fEnded;
  TUiGuard fGuard;

  std::mutex fMutex;  // guards fInterp, fScriptThread
  void* fInterp = nullptr;         // the sub-interpreter while the script may be called into
  unsigned long fScriptThread = 0;  // the worker's Python thread id
  std::atomic<bool> fStopAsked{false};
  std::atomic<bool> fScriptEnded{false};
  std::atomic<bool> fFinished{false};
  std::string fError;
  std::string fTraceback;
  std::thread fThread;
};

}  // namespace vl
