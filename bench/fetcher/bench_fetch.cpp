// Fetching 20 mails with a 2 MB recording each over IMAP with TLS on loopback (dovecot, started
// here through tests/peers/mail_dovecot.py): through the fetcher's embedded worker and our
// fetching module, against Python's imaplib alone fetching the same mails. Goal: the worker takes
// at most 1.5 times as long. Needs dovecot; without it both benchmarks report an error.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fetcher/FetcherWorker.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"

namespace {

using namespace vl;
namespace fs = std::filesystem;

constexpr int cMails = 20;
constexpr int cMailBytes = 2 * 1024 * 1024;
constexpr const char* cSender = "studies@telemed.example.org";

// The mail server with its mails, for the whole run.
class TMailPeer {
 public:
  // Every early return leaves fOk false, so a failed folder, pipe, fork or start-up shows only
  // through Ok(), which both benchmarks check before they use the peer.
  TMailPeer() {
    char pattern[] = "/tmp/vl_bench_fetch_XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern) == nullptr) return;
    fRoot = pattern;
    ::setenv("VELSTRAND_REGISTRY_DIR", (fRoot / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (fRoot / "config").c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // toChild becomes the script's stdin and fromChild its stdout; each process closes the ends it
    // does not use, otherwise end of file would not reach the other side.
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    fPid = ::fork();
    if (fPid == 0) {
      ::dup2(toChild[0], 0);
      ::dup2(fromChild[1], 1);
      ::close(toChild[1]);
      ::close(fromChild[0]);
      const std::string script = std::string(VL_SOURCE_DIR) + "/tests/peers/mail_dovecot.py";
      const std::string mails = std::to_string(cMails), size = std::to_string(cMailBytes);
      ::execl("/usr/bin/python3", "python3", script.c_str(), (fRoot / "dovecot").c_str(), "doctor", "bench",
              "--mails", mails.c_str(), "--size", size.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // Nothing is written here: the open end is kept so that closing it in the destructor gives the
    // child end of file.
    fStdin = toChild[1];
    FILE* out = ::fdopen(fromChild[0], "r");
    char line[4096] = {};
    // Blocks until the script prints its first line. If the script exits without printing, end of
    // file gives nullptr and the peer stays not ok.
    if (out == nullptr || std::fgets(line, sizeof line, out) == nullptr) return;
    const std::string text = line;
    fPort = Field(text, "\"imaps\": ");
    fCaFile = Quoted(text, "\"ca_file\": \"");
    fOk = !fPort.empty() && !fCaFile.empty();
    // Reset() lists both folders, and directory_iterator throws on one that does not exist.
    fs::create_directories(fRoot / "home");
    fs::create_directories(fRoot / "archive");
    TFetchSettingsList accounts;
    accounts.Add(TFetchSettings{.Enable = true, .Path = Utf8ToUtf16((fRoot / "archive").string()), .Protocol = fpImap4,
                                .Server = u"localhost", .Port = Utf8ToUtf16(fPort), .User = u"doctor",
                                .Pass = u"bench", .UseSsl = true, .DeleteAfterFetch = false});
    accounts.SaveToRegistry();
    SetStrParamToRegistry(HKEY_CURRENT_USER, cFetcherProgramKey, u"SenderAddress", Utf8ToUtf16(cSender));
    SetStrParamToRegistry(HKEY_CURRENT_USER, cFetcherProgramKey, u"CaFile", Utf8ToUtf16(fCaFile));
  }
  // The order matters: end of file on stdin is the only signal to finish the child gets, so it
  // must come before waitpid, and the folder goes only after the child has ended.
  ~TMailPeer() {
    if (fStdin >= 0) ::close(fStdin);
    if (fPid > 0) ::waitpid(fPid, nullptr, 0);
    // With an error code remove_all reports failure instead of throwing out of the destructor.
    std::error_code ec;
    if (!fRoot.empty()) fs::remove_all(fRoot, ec);
  }

  bool Ok() const { return fOk; }
  const fs::path& Root() const { return fRoot; }
  const std::string& Port() const { return fPort; }
  const std::string& CaFile() const { return fCaFile; }
  // Empties the archive folder and forgets the remembered mails, so the next pass fetches all.
  void Reset() const {
    for (const auto& dir : {fRoot / "archive", fRoot / "home"})
      for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
  }

 private:
  // The run of digits right after aKey, or empty without the key: `"imaps": 10993,` gives "10993".
  // If the digits reach the end of the text, the oversized count is cut by substr.
  static std::string Field(const std::string& aText, const std::string& aKey) {
    const size_t at = aText.find(aKey);
    if (at == std::string::npos) return {};
    const size_t start = at + aKey.size();
    return aText.substr(start, aText.find_first_not_of("0123456789", start) - start);
  }
  static std::string Quoted(const std::string& aText, const std::string& aKey) {
    const size_t at = aText.find(aKey);
    if (at == std::string::npos) return {};
    const size_t start = at + aKey.size();
    return aText.substr(start, aText.find('"', start) - start);
  }

  fs::path fRoot;
  pid_t fPid = -1;
  int fStdin = -1;
  bool fOk = false;
  std::string fPort, fCaFile;
};

// Built on the first call and shared, so both benchmarks fetch from one server; destroyed at
// program exit.
const TMailPeer& Peer() {
  static TMailPeer peer;
  return peer;
}

void BM_FetchThroughWorker(benchmark::State& aState) {
  const TMailPeer& peer = Peer();
  if (!peer.Ok()) return aState.SkipWithError("the dovecot peer did not start");
  // Declared before the worker, whose callback refers to it, so it is destroyed after the worker.
  TManualUiQueue queue;
  TFetcherWorker worker(queue, (peer.Root() / "home").string(), std::string(VL_SOURCE_DIR) + "/fetcher/python",
                        [&] { queue.PumpPending(); });
  worker.SetDeployment(LoadFetcherDeployment());
  for (auto _ : aState) {
    aState.PauseTiming();
    peer.Reset();
    aState.ResumeTiming();
    if (!worker.StartFetcher(0, 0.0)) return aState.SkipWithError("the worker did not start");
    // Sleeps half a millisecond only when nothing was pending, which bounds the idle delay added
    // to the measured time.
    while (worker.Running())
      if (queue.PumpPending() == 0) ::usleep(500);
    if (!worker.LastError().empty()) return aState.SkipWithError(worker.LastError().c_str());
  }
  // Counts recording bytes only, 20 * 2,097,152 = 41,943,040 per iteration, without mail headers
  // or encoding.
  aState.SetBytesProcessed(aState.iterations() * int64_t{cMails} * cMailBytes);
}
BENCHMARK(BM_FetchThroughWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same mails fetched whole, one by one, by Python's imaplib alone (written nowhere).
void BM_ImaplibAlone(benchmark::State& aState) {
  const TMailPeer& peer = Peer();
  if (!peer.Ok()) return aState.SkipWithError("the dovecot peer did not start");
  // BODY.PEEK leaves the mails' seen flag alone, so each pass finds them unchanged. The assert
  // makes a truncated mail end the script with a non-zero status.
  const std::string script =
      "import imaplib,ssl,sys\n"
      "c=imaplib.IMAP4_SSL('localhost',int(sys.argv[1]),ssl_context=ssl.create_default_context(cafile=sys.argv[2]))\n"
      "c.login('doctor','bench');c.select('INBOX')\n"
      "for u in c.uid('SEARCH',None,'ALL')[1][0].split():\n"
      "  t,d=c.uid('FETCH',u,'(BODY.PEEK[])')\n"
      "  assert len(d[0][1])>" + std::to_string(cMailBytes) + "\n"
      "c.logout()\n";
  // Each iteration also pays for starting the interpreter, the TLS handshake and the login.
  for (auto _ : aState) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/usr/bin/python3", "python3", "-I", "-c", script.c_str(), peer.Port().c_str(), peer.CaFile().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Also catches a failed execl, which exits with 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return aState.SkipWithError("imaplib fetch failed");
  }
  aState.SetBytesProcessed(aState.iterations() * int64_t{cMails} * cMailBytes);
}
// Real time is needed because the work runs in a child process while this one waits.
BENCHMARK(BM_ImaplibAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
