#pragma once
// The online update: the update server's description names the newest installer; when it is
// newer than the running station and the user agrees, the installer is downloaded into the setup
// folder with progress and cancel, checked against the publisher's Ed25519 signature and started
// silently through the fixed setup script, after which the station closes.
//
// Server layout under the base address: "/update/vl/velstrand_info.json" (a JSON array; the last
// entry whose "type" is "setup" in any letter case gives "setupInfo"."versionName" and "path"),
// the installer at "/update/vl/" + path and its detached signature (64 raw bytes) at
// "/update/vl/" + path + ".sig". The path must be a plain file name.
//
// HTTPS through libcurl, one easy handle per request: TLS 1.2 or newer, peer and host verified,
// an extra CA file only by setting, redirects followed only to https, time-outs set. Everything
// here blocks the calling thread except TOnlineUpdate::CheckForUpdates.

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

namespace vl {

class TUiQueue;

// Where the station looks for updates and whom it trusts. Registry values under the station key:
// UpdateBaseUrl, UpdateCaFile, UpdatePublicKeyFile, UpdateTimeout.
struct TUpdateSettings {
  std::string rBaseUrl;        // scheme and host, "https://update.example.org"
  std::string rCaFile;         // extra trusted CA certificates (PEM); empty: the system's
  std::string rPublicKeyFile;  // the publisher's Ed25519 public key (PEM); empty: nothing runs
  std::string rSetupScript;    // the setup script installed with the program
  long rTimeoutSeconds = 30;   // whole small request, and the longest stall of a download
};

// The file name of the setup script in the program folder and in the setup folder.
inline constexpr const char* cSetupScriptName = "velstrand-setup.sh";
inline constexpr const char* cUpdateDescriptionPath = "/update/vl/velstrand_info.json";
inline constexpr const char* cUpdateFolderPath = "/update/vl/";

// The station's settings; the setup script is looked for in aProgramFolder.
TUpdateSettings ReadUpdateSettings(const std::string& aProgramFolder);

// Stage 0 (aResult -1 error, 0 nothing newer, 1 newer; answer: download now), stage 1 (the
// download starts; answer ignored), stage 2 (aResult 1 when the installer was started; always
// comes last). aMessage carries the error text so far.
using TUpdateResultProcedure =
    std::function<bool(int aStage, int aResult, const std::string& aMessage, const std::string& aVersion)>;
// Download progress; False cancels. Called with (0, true) once when the download has ended, in
// every case.
using TWorkProcedure = std::function<bool(int aPercent, bool aEnd)>;

// Reads the description. True also when it names no installer (aVersion and aPath stay empty);
// False with aError on any failure (connection, TLS, HTTP status, a reply that is not a JSON
// array, an entry without "type", a setup entry without its version or path).
bool GetUpdateInfo(const TUpdateSettings& aSettings, std::string& aVersion, std::string& aPath, std::string& aError);

// Dotted versions compared part by part as decimal numbers (a part that is not one counts 0);
// the shorter one is taken as padded with zero parts. 1 when a is newer, -1 when older, else 0.
int CompareVersions(const std::string& a, const std::string& b);

// Letters, digits, '.', '-' and '_' only, and neither "." nor "..".
bool IsPlainFileName(const std::string& aName);

// Whether aSignature (64 bytes) is the publisher's Ed25519 signature of the file's bytes.
bool VerifyInstallerSignature(const std::string& aPublicKeyFile, const std::string& aFile,
                              const std::string& aSignature, std::string& aError);

// Binds a work procedure to the progress of one transfer: the announced length is kept when the
// server names it, each progress event reports bytes × 100 / length (0 while no length is
// known), and a False answer cancels the transfer. The end is reported once, by HWorkEndEvent.
class TWorkerHandler {
 public:
  explicit TWorkerHandler(TWorkProcedure aWorkProc);
  // Hooks the handler to the transfer's progress events.
  void SetIdHttp(CURL* aIdHttp);
  void HWorkBeginEvent(curl_off_t aWorkCountMax);
  // False when the transfer is to stop.
  bool HWorkEvent(curl_off_t aWorkCount);
  void HWorkEndEvent();
  bool Canceled() const { return fCanceled; }

 private:
  static int Progress(void* aSelf, curl_off_t aTotal, curl_off_t aNow, curl_off_t, curl_off_t);

  CURL* fIdHttp = nullptr;
  curl_off_t fWorkCountMax = 0;
  curl_off_t fLastCount = -1;
  TWorkProcedure fWorkProc;
  bool fCanceled = false;
  bool fBegun = false;
  bool fEnded = false;
};

// Downloads aPath into aSetupPath under a temporary name, fetches its signature, verifies it,
// renames the file to its own name and runs it through RunSetupScript. False with aError when
// anything fails or the user cancels; the temporary file is then removed and nothing runs.
bool DownloadUpdate(const TUpdateSettings& aSettings, const std::string& aSetupPath, const std::string& aPath,
                    std::string& aError, const TWorkProcedure& aWorkProc);

// Copies the setup script beside the installer and starts it detached with the installer's path
// as its one argument; the script runs the installer with "--silent" and then removes the
// installer and itself.
bool RunSetupScript(const TUpdateSettings& aSettings, const std::string& aInstaller, std::string& aError);

class TOnlineUpdate {
 public:
  // The whole check on the calling thread, every callback called there: the description and the
  // comparison, stage 0, on True for a newer version stage 1 and the download, and always
  // stage 2. Returns the final result (1 when the installer was started).
  static int Run(const TUpdateSettings& aSettings, const std::string& aCurVersion, const std::string& aSetupPath,
                 const TUpdateResultProcedure& aUpdateResultCallBack, const TWorkProcedure& aWorkProc);

  // Returns at once; Run goes on a task of the shared thread pool. The result procedure runs on
  // the window thread of aQueue: stages 0 and 2 wait for it, stage 1 is queued. A call the queue
  // drops (the window has gone) answers False. The work procedure runs on the task's thread.
  static void CheckForUpdates(std::shared_ptr<TUiQueue> aQueue, TUpdateSettings aSettings, std::string aCurVersion,
                              std::string aSetupPath, TUpdateResultProcedure aUpdateResultCallBack,
                              TWorkProcedure aWorkProc);
};

}  // namespace vl
