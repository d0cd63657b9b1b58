/*
 * Asks the update server for the newest installer, downloads it, checks its signature and starts
 * it through the setup script. CheckForUpdates puts Run on a pool task; Run gets the answer from
 * GetUpdateInfo and CompareVersions, puts it to the result callback and hands over to
 * DownloadUpdate. There the order matters: the bytes are written under a temporary name, flushed
 * and closed, then verified, and only then made executable, renamed and run. The inner helpers
 * fail by throwing; GetUpdateInfo, DownloadUpdate and Run turn that into an error text.
 */
#include "station/online/OnlineUpdate.h"

#include "station/online/SerialTaskQueue.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "foundation/PosixFile.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"
#include "foundation/UiQueue.h"

namespace vl {
namespace {

constexpr const char16_t* cStationKey = u"SOFTWARE\\Brantel\\Velstrand";
constexpr std::size_t cMaxDescriptionBytes = 1 << 20;
constexpr std::size_t cEd25519SignatureBytes = 64;
// Wider than the 64 bytes a signature has, so a reply of, say, 100 bytes gets through GetSmall and
// is then refused by VerifyInstallerSignature for its size.
constexpr std::size_t cMaxSignatureReplyBytes = 4096;
// Largest installer that is verified (it is read whole for the one-shot Ed25519 check).
constexpr std::size_t cMaxInstallerBytes = std::size_t{1} << 30;
constexpr std::size_t cMaxScriptBytes = 64 * 1024;
// Upper limit only: NewRequest takes the smaller of this and the configured time-out, so 30 gives
// 10 and 5 gives 5.
constexpr long cConnectTimeoutSeconds = 10;
constexpr long cMaxRedirects = 5;

std::string ReadSetting(const char16_t* aName) {
  return Utf16ToUtf8(GetStrParamFromRegistry(HKEY_CURRENT_USER, cStationKey, aName, u""));
}

// libcurl's global set-up must be done once before handles are used; call_once holds back a second
// task until the first has finished it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using TCurlPtr = std::unique_ptr<CURL, TCurlFree>;

// A handle for one request to aPath under the base address: https only (redirects too), TLS 1.2
// or newer, peer and host verified, connect time-out.
TCurlPtr NewRequest(const TUpdateSettings& aSettings, const std::string& aPath, std::string& aUrl) {
  if (aSettings.rBaseUrl.rfind("https://", 0) != 0)
    throw std::runtime_error("The update server address is not an https address");
  GlobalInit();
  TCurlPtr c(curl_easy_init());
  if (!c) throw std::runtime_error("Cannot create an HTTP client");
  std::string base = aSettings.rBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  aUrl = base + aPath;
  curl_easy_setopt(c.get(), CURLOPT_URL, aUrl.c_str());
  curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, cMaxRedirects);
  curl_easy_setopt(c.get(), CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes libcurl match the certificate's name against the host; VERIFYPEER alone checks only
  // the chain of trust.
  curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
  if (!aSettings.rCaFile.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, aSettings.rCaFile.c_str());
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, std::min(cConnectTimeoutSeconds, aSettings.rTimeoutSeconds));
  // Keeps libcurl from using signals for its time-outs, which matters because requests run on pool
  // threads.
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  return c;
}

// Target of CollectMemory. rTooLong lets GetSmall tell an oversized reply from other transfer
// errors, since libcurl itself reports just a failed write.
struct TMemoryReply {
  std::string rBody;
  std::size_t rMax = 0;
  bool rTooLong = false;
};

std::size_t CollectMemory(char* aData, std::size_t aSize, std::size_t aCount, void* aReply) {
  auto* reply = static_cast<TMemoryReply*>(aReply);
  const std::size_t n = aSize * aCount;
  // Checked before appending, so the body never grows beyond rMax; a reply of exactly rMax bytes
  // is still accepted.
  if (reply->rBody.size() + n > reply->rMax) {
    reply->rTooLong = true;
    return 0;  // aborts the transfer
  }
  reply->rBody.append(aData, n);
  return n;
}

std::string StatusError(const std::string& aUrl, long aStatus) {
  return aUrl + ": HTTP status " + std::to_string(aStatus);
}

// A small GET into memory; the reply body, or an exception naming the failure.
std::string GetSmall(const TUpdateSettings& aSettings, const std::string& aPath, std::size_t aMax,
                     const char* aWhat) {
  std::string url;
  TCurlPtr c = NewRequest(aSettings, aPath, url);
  TMemoryReply reply;
  reply.rMax = aMax;
  // Limits the whole request, connecting included, unlike the stall limit used for the installer.
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, aSettings.rTimeoutSeconds);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &CollectMemory);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &reply);
  const CURLcode rc = curl_easy_perform(c.get());
  // Must come before the rc check: the aborted transfer also sets rc, and its general text would
  // hide the real reason.
  if (reply.rTooLong) throw std::runtime_error(std::string("The ") + aWhat + " from the update server is too long");
  if (rc != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  // libcurl counts a 404 as a successful transfer, so the status is checked separately. With
  // redirects followed, it is the status of the last reply.
  if (status < 200 || status >= 300) throw std::runtime_error(StatusError(url, status));
  // A member of a local object is not moved by a plain return; std::move saves a copy of the body.
  return std::move(reply.rBody);
}

// The sizes are compared first because std::equal is given no end for the second text. The casts
// are needed since tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const char* b) {
  const std::string_view bv(b);
  return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& aText) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(aText.begin(), aText.end(), space);
  auto last = std::find_if_not(aText.rbegin(), aText.rend(), space).base();
  // For text of spaces only, first is the end and last the beginning, so the test yields an empty
  // string instead of a reversed range.
  return first < last ? std::string(first, last) : std::string();
}

// Splits at the dots and always gives at least one part: "1.10.x" gives 1, 10, 0 and an empty text
// gives a single 0. Spaces around the text and around each part are ignored.
std::vector<long long> VersionParts(const std::string& aVersion) {
  std::vector<long long> parts;
  const std::string text = Trim(aVersion);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string part = Trim(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    long long value = 0;
    // Up to 18 digits fit in a long long, so std::stoll cannot overflow and throw; a longer part
    // counts as 0.
    bool digits = !part.empty() && part.size() <= 18;
    for (char ch : part) digits = digits && ch >= '0' && ch <= '9';
    if (digits) value = std::stoll(part);
    parts.push_back(value);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Target of WriteToFile. The descriptor is borrowed from TTempInstaller, which closes it; rErrno
// stays 0 unless a write failed.
struct TFileWriter {
  int rFd = -1;
  int rErrno = 0;
};

std::size_t WriteToFile(char* aData, std::size_t aSize, std::size_t aCount, void* aWriter) {
  auto* w = static_cast<TFileWriter*>(aWriter);
  const std::size_t n = aSize * aCount;
  std::size_t done = 0;
  // write may take fewer bytes than asked or be interrupted by a signal; the loop carries on from
  // done, as returning less than n would make libcurl abort.
  while (done < n) {
    const ssize_t k = ::write(w->rFd, aData + done, n - done);
    if (k < 0) {
      if (errno == EINTR) continue;
      // Kept here because errno may have changed by the time DownloadInto builds its message.
      w->rErrno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(k);
  }
  return n;
}

// The installer under a temporary name; removed unless it was kept.
class TTempInstaller {
 public:
  explicit TTempInstaller(const std::string& aFolder, const std::string& aName) {
    // The temporary file lies in the target's own folder, so MoveTo can rename it within one file
    // system. mkostemp replaces the X's in fPath, so Path() gives the real name.
    fPath = aFolder + "/." + aName + ".XXXXXX";
    const int fd = ::mkostemp(fPath.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(ErrnoText("cannot create", aFolder + "/." + aName, errno));
    fFd.Reset(fd);
  }
  ~TTempInstaller() {
    fFd.Reset();
    if (!fKept) ::unlink(fPath.c_str());
  }
  TTempInstaller(const TTempInstaller&) = delete;
  TTempInstaller& operator=(const TTempInstaller&) = delete;

  int Fd() const { return fFd.Get(); }
  const std::string& Path() const { return fPath; }
  // Call it after the last write and before MoveTo, so that the contents reach the disk before the
  // file gets its final name. Closing also matters for running it: Linux refuses to execute a file
  // that is open for writing.
  void Close() {
    if (::fsync(fFd.Get()) != 0) throw std::runtime_error(ErrnoText("cannot write", fPath, errno));
    // Release gives up the descriptor before close, so the destructor does not close the same
    // number a second time. The result is checked because close can still report a write error.
    if (::close(fFd.Release()) != 0) throw std::runtime_error(ErrnoText("cannot write", fPath, errno));
  }
  void MoveTo(const std::string& aTarget) {
    if (::rename(fPath.c_str(), aTarget.c_str()) != 0) throw std::runtime_error(ErrnoText("cannot rename", fPath, errno));
    // Set only after a successful rename; until then, any exception leads to the destructor
    // deleting the file. From here on the caller owns the file under its new name.
    fKept = true;
  }

 private:
  std::string fPath;
  TFd fFd;
  bool fKept = false;
};

void DownloadInto(const TUpdateSettings& aSettings, const std::string& aPath, TTempInstaller& aFile,
                  TWorkerHandler& aHandler) {
  std::string url;
  TCurlPtr c = NewRequest(aSettings, aPath, url);
  // Borrows the descriptor, so aFile must stay open until the transfer ends.
  TFileWriter writer{aFile.Fd(), 0};
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &writer);
  // An installer may take long; a transfer that stalls for the time-out ends.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Replaces a limit on the whole transfer: with 30, the download ends after 30 seconds below 1
  // byte per second, however long it has run before.
  curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, aSettings.rTimeoutSeconds);
  aHandler.SetIdHttp(c.get());
  const CURLcode rc = curl_easy_perform(c.get());
  // The checks go from the specific to the general: a cancel and a failed write both make rc an
  // error too, but with less telling texts.
  if (aHandler.Canceled()) throw std::runtime_error("The download was cancelled");
  if (writer.rErrno != 0) throw std::runtime_error(ErrnoText("cannot write", aFile.Path(), writer.rErrno));
  if (rc != CURLE_OK) throw std::runtime_error(url + ": " + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &status);
  // The body of an error page has already been written to the file by now; the exception makes the
  // caller drop the file.
  if (status < 200 || status >= 300) throw std::runtime_error(StatusError(url, status));
}

struct TPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct TMdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

TUpdateSettings ReadUpdateSettings(const std::string& aProgramFolder) {
  TUpdateSettings s;
  s.rBaseUrl = ReadSetting(u"UpdateBaseUrl");
  s.rCaFile = ReadSetting(u"UpdateCaFile");
  s.rPublicKeyFile = ReadSetting(u"UpdatePublicKeyFile");
  s.rSetupScript = (std::filesystem::path(aProgramFolder) / cSetupScriptName).string();
  // At least 1, because libcurl takes 0 as no limit for the request time-out and as switched off
  // for the stall check.
  s.rTimeoutSeconds = std::max(1, GetIntParamFromRegistry(HKEY_CURRENT_USER, cStationKey, u"UpdateTimeout", 30));
  return s;
}

bool GetUpdateInfo(const TUpdateSettings& aSettings, std::string& aVersion, std::string& aPath, std::string& aError) {
  try {
    const std::string body = GetSmall(aSettings, cUpdateDescriptionPath, cMaxDescriptionBytes, "update description");
    // With false as its last argument, parse returns a discarded value instead of throwing; that
    // is not an array, so broken JSON ends in the same error.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_array()) throw std::runtime_error("The update description is not a JSON array");
    std::string version, path;
    for (const auto& entry : parsed) {
      const auto type = entry.is_object() ? entry.find("type") : entry.end();
      if (!entry.is_object() || type == entry.end() || !type->is_string())
        throw std::runtime_error("An entry of the update description has no type");
      // Entries of other types are skipped, but only after their type was checked: one malformed
      // entry anywhere fails the whole description.
      if (!EqualsNoCase(type->get<std::string>(), "setup")) continue;
      const auto info = entry.find("setupInfo");
      const auto name = entry.find("path");
      if (info == entry.end() || !info->is_object() || !info->contains("versionName") ||
          !(*info)["versionName"].is_string())
        throw std::runtime_error("The setup entry of the update description has no version");
      if (name == entry.end() || !name->is_string())
        throw std::runtime_error("The setup entry of the update description has no path");
      // No break here, so a later setup entry replaces an earlier one: with 1.4 followed by 1.5,
      // the result is 1.5.
      version = (*info)["versionName"].get<std::string>();
      path = name->get<std::string>();
    }
    // The outputs are set only once every entry has passed; on failure they keep the caller's
    // values.
    aVersion = version;
    aPath = path;
    return true;
  } catch (const std::exception& e) {
    aError = e.what();
    return false;
  }
}

// Numbers, not text, are compared: "1.10" is newer than "1.9" since 10 > 9, and "1.2" equals
// "1.2.0" after padding. An empty version counts as 0, so a description without a setup entry is
// never newer than the running station.
int CompareVersions(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  std::vector<long long> pa = VersionParts(a), pb = VersionParts(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    if (pa[i] != pb[i]) return pa[i] > pb[i] ? 1 : -1;
  return 0;
}

// The name is put unescaped into both the request address and the local path, so no '/', '%' or
// space may get through. "." and ".." consist of allowed characters and need their own test.
bool IsPlainFileName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == "..") return false;
  return std::all_of(aName.begin(), aName.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// Each way out other than a match returns false with aError set. The cheap checks of key and
// signature size come before the installer is read into memory.
bool VerifyInstallerSignature(const std::string& aPublicKeyFile, const std::string& aFile,
                              const std::string& aSignature, std::string& aError) {
  if (aPublicKeyFile.empty()) {
    aError = "No publisher key is configured; the installer is not run";
    return false;
  }
  std::string keyText, data, error;
  if (ReadWholeFile(aPublicKeyFile, keyText, error, 64 * 1024) != TReadFileResult::rfOk) {
    aError = "The publisher key cannot be read: " + (error.empty() ? aPublicKeyFile + " does not exist" : error);
    return false;
  }
  // The BIO reads keyText in place without copying it, so keyText must outlive it; it does, being
  // declared earlier.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())),
                                                &BIO_free);
  std::unique_ptr<EVP_PKEY, TPkeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
    aError = "The publisher key is not an Ed25519 public key: " + aPublicKeyFile;
    return false;
  }
  if (aSignature.size() != cEd25519SignatureBytes) {
    aError = "The installer's signature has the wrong size";
    return false;
  }
  if (ReadWholeFile(aFile, data, error, cMaxInstallerBytes) != TReadFileResult::rfOk) {
    aError = error.empty() ? aFile + " does not exist" : error;
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, hence the null arguments, and has no piecewise form here,
  // hence the whole file in data. EVP_DigestVerify gives 1 for a match, 0 for a mismatch and other
  // values for errors; only 1 is accepted.
  const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(aSignature.data()),
                                   aSignature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()) == 1;
  if (!ok) aError = "The installer's signature does not match the publisher key; the installer is not run";
  return ok;
}

TWorkerHandler::TWorkerHandler(TWorkProcedure aWorkProc) : fWorkProc(std::move(aWorkProc)) {}

// libcurl keeps the this pointer, so the handler must stay in place until the transfer is over.
// Progress calls are off by default; NOPROGRESS 0 turns them on.
void TWorkerHandler::SetIdHttp(CURL* aIdHttp) {
  fIdHttp = aIdHttp;
  curl_easy_setopt(aIdHttp, CURLOPT_XFERINFOFUNCTION, &TWorkerHandler::Progress);
  curl_easy_setopt(aIdHttp, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(aIdHttp, CURLOPT_NOPROGRESS, 0L);
}

void TWorkerHandler::HWorkBeginEvent(curl_off_t aWorkCountMax) {
  fBegun = true;
  fWorkCountMax = std::max<curl_off_t>(0, aWorkCountMax);
}

// Once cancelled, it stays cancelled and the work procedure is not asked again. With a length of
// 2000, 500 bytes give 25 %; the result is capped at 100.
bool TWorkerHandler::HWorkEvent(curl_off_t aWorkCount) {
  if (fCanceled) return false;
  // No announced length: 0 % rather than a division by zero.
  const curl_off_t count = std::max<curl_off_t>(0, aWorkCount);
  const int percent =
      fWorkCountMax > 0 ? static_cast<int>(std::min<curl_off_t>(100, count * 100 / fWorkCountMax)) : 0;
  fLastCount = count;
  bool goOn = true;
  try {
    goOn = !fWorkProc || fWorkProc(percent, false);
  } catch (...) {
    // An exception must not pass through libcurl's C code, so one from the work procedure counts
    // as a cancel.
    goOn = false;
  }
  if (!goOn) fCanceled = true;
  return goOn;
}

// DownloadUpdate calls this on success and again in its error path. fEnded is set before the call,
// so the end is reported once even if the procedure throws; its answer is ignored.
void TWorkerHandler::HWorkEndEvent() {
  if (fEnded) return;
  fEnded = true;
  try {
    if (fWorkProc) fWorkProc(0, true);
  } catch (...) {
  }
}

int TWorkerHandler::Progress(void* aSelf, curl_off_t aTotal, curl_off_t aNow, curl_off_t, curl_off_t) {
  auto* self = static_cast<TWorkerHandler*>(aSelf);
  // libcurl passes a total of 0 until it knows the length, so the length is taken again when a
  // different one appears, and a later 0 does not erase a known one.
  if (!self->fBegun || (aTotal > 0 && aTotal != self->fWorkCountMax)) self->HWorkBeginEvent(aTotal);
  return self->HWorkEvent(aNow) ? 0 : 1;  // non-zero aborts the transfer
}

bool DownloadUpdate(const TUpdateSettings& aSettings, const std::string& aSetupPath, const std::string& aPath,
                    std::string& aError, const TWorkProcedure& aWorkProc) {
  // Declared outside the try so that the catch block can still report the end, even when the name
  // is refused before any transfer.
  TWorkerHandler handler(aWorkProc);
  try {
    if (!IsPlainFileName(aPath)) throw std::runtime_error("The installer's name from the update server is not a plain file name");
    std::error_code ec;
    std::filesystem::create_directories(aSetupPath, ec);
    if (ec) throw std::runtime_error("cannot create " + aSetupPath + ": " + ec.message());
    const std::string folder = std::filesystem::path(aSetupPath).lexically_normal().string();
    const std::string target = (std::filesystem::path(folder) / aPath).string();
    // Being local to the try block, the temporary file is already deleted when the catch block
    // runs.
    TTempInstaller file(folder, aPath);
    DownloadInto(aSettings, cUpdateFolderPath + aPath, file, handler);
    file.Close();
    // Progress covers the installer alone; the signature request and the check follow after the
    // end is reported and can no longer be cancelled.
    handler.HWorkEndEvent();
    const std::string signature =
        GetSmall(aSettings, cUpdateFolderPath + aPath + ".sig", cMaxSignatureReplyBytes, "installer's signature");
    std::string error;
    if (!VerifyInstallerSignature(aSettings.rPublicKeyFile, file.Path(), signature, error))
      throw std::runtime_error(error);
    // mkostemp creates the file with mode 0600; the right to execute is added only after the
    // signature has matched.
    if (::chmod(file.Path().c_str(), 0700) != 0) throw std::runtime_error(ErrnoText("cannot change", file.Path(), errno));
    file.MoveTo(target);
    // After MoveTo, TTempInstaller no longer deletes the file, so a failed start has to remove the
    // target here.
    if (!RunSetupScript(aSettings, target, error)) {
      ::unlink(target.c_str());
      throw std::runtime_error(error);
    }
    return true;
  } catch (const std::exception& e) {
    handler.HWorkEndEvent();
    aError = e.what();
    return false;
  }
}

bool RunSetupScript(const TUpdateSettings& aSettings, const std::string& aInstaller, std::string& aError) {
  std::string script, error;
  if (ReadWholeFile(aSettings.rSetupScript, script, error, cMaxScriptBytes) != TReadFileResult::rfOk) {
    aError = "The setup script cannot be read: " + (error.empty() ? aSettings.rSetupScript + " does not exist" : error);
    return false;
  }
  const std::string copy = (std::filesystem::path(FolderOf(aInstaller)) / cSetupScriptName).string();
  // The copy is written under a second name and renamed, so the final name never holds half a
  // script. A leftover from an earlier run is removed first, because O_EXCL fails on an existing
  // file.
  const std::string temp = copy + ".tmp";
  {
    ::unlink(temp.c_str());
    TFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    // The conditions run in order and stop at the first failure; a write of fewer bytes than the
    // script has counts as one.
    if (!fd.Valid() || ::write(fd.Get(), script.data(), script.size()) != static_cast<ssize_t>(script.size()) ||
        ::close(fd.Release()) != 0 || ::rename(temp.c_str(), copy.c_str()) != 0) {
      aError = ErrnoText("cannot write", copy, errno);
      ::unlink(temp.c_str());
      return false;
    }
  }
  // Success means only that the shell was started; how the installer fares is not known here. The
  // installer's folder becomes the working directory.
  if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {QString::fromStdString(copy), QString::fromStdString(aInstaller)},
                               QString::fromStdString(FolderOf(aInstaller)))) {
    ::unlink(copy.c_str());
    aError = "The setup script cannot be started: " + copy;
    return false;
  }
  return true;
}

// Runs stages 0, 1 and 2 in order, sharing one error text, so a failed description shows up in
// both stage 0 and stage 2. When the user declines, stage 2 gets result 0 with an empty text.
int TOnlineUpdate::Run(const TUpdateSettings& aSettings, const std::string& aCurVersion, const std::string& aSetupPath,
                       const TUpdateResultProcedure& aUpdateResultCallBack, const TWorkProcedure& aWorkProc) {
  std::string version, path, error;
  int final = 0;
  try {
    const int result = !GetUpdateInfo(aSettings, version, path, error) ? -1
                       : CompareVersions(version, aCurVersion) > 0 ? 1
                                                                  : 0;
    const bool download = aUpdateResultCallBack(0, result, error, version);
    // The answer counts only for a newer version; True after an error or with nothing newer starts
    // no download.
    if (download && result == 1) {
      aUpdateResultCallBack(1, 0, error, {});
      if (DownloadUpdate(aSettings, aSetupPath, path, error, aWorkProc)) final = 1;
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Outside the try, so it is also reached when an earlier callback or step has thrown a standard
  // exception.
  aUpdateResultCallBack(2, final, error, {});
  return final;
}

void TOnlineUpdate::CheckForUpdates(std::shared_ptr<TUiQueue> aQueue, TUpdateSettings aSettings,
                                    std::string aCurVersion, std::string aSetupPath,
                                    TUpdateResultProcedure aUpdateResultCallBack, TWorkProcedure aWorkProc) {
  // The task owns all its arguments by move, as the caller may have returned long before it runs.
  StationTaskPool().start([queue = std::move(aQueue), settings = std::move(aSettings),
                                        current = std::move(aCurVersion), setup = std::move(aSetupPath),
                                        callBack = std::move(aUpdateResultCallBack),
                                        work = std::move(aWorkProc)] {
    // Capturing by reference is fine here, since Run uses this callback only while the task's own
    // frame is alive.
    const TUpdateResultProcedure onWindow = [&](int aStage, int aResult, const std::string& aMessage,
                                                const std::string& aVersion) {
      if (aStage == 1) {
        // Captured by value because Post does not wait: Run goes on with the download and may
        // change the error text before the window thread gets to the call.
        queue->Post([callBack, aResult, aMessage, aVersion] { callBack(1, aResult, aMessage, aVersion); });
        return true;
      }
      bool answer = false;
      // References are enough here, as the call waits for the window thread. That thread must
      // therefore not wait for this task, or both would block. A dropped call gives False, so
      // stage 0 then starts no download.
      return queue->InvokeAndWait([&] { answer = callBack(aStage, aResult, aMessage, aVersion); }) && answer;
    };
    Run(settings, current, setup, onWindow, work);
  });
}

}  // namespace vl
