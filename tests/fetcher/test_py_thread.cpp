// The Python worker with a scripted stand-in for the fetching module (tests/fetcher/fake_script):
// the arguments reach start_fetcher as they are stored, every start gets a fresh interpreter,
// stop and restart, states, the log's line limit, tracebacks, the callbacks' rules and the
// interpreter's isolation.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "fetcher/FetcherWorker.h"
#include "fetcher/TempUserEnv.h"
#include "foundation/TextCodec.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"

using namespace vl;
using nlohmann::json;

namespace {

// VL_SOURCE_DIR has to be set before the tests run: the result of getenv goes straight into a
// std::string, which cannot be built from a null pointer.
std::string FakeScriptDir() { return std::string(std::getenv("VL_SOURCE_DIR")) + "/tests/fetcher/fake_script"; }

// Keeps the calls in the order they came, so a test can compare a whole list or just its last
// entry. LogChanged leaves no trace, because the tests read the log from the worker itself.
struct TRecordingView : IFetcherView {
  std::vector<TFetcherState> rStates;
  std::vector<std::string> rErrors, rNames, rOpened;
  void ShowState(TFetcherState aState) override { rStates.push_back(aState); }
  void LogChanged() override {}
  void ShowError(const std::string& aText) override { rErrors.push_back(aText); }
  void ShowAccountName(const std::string& aName) override { rNames.push_back(aName); }
  void OpenInBrowser(const std::string& aUrl) override { rOpened.push_back(aUrl); }
};

class PyWorker : public ::testing::Test {
 protected:
  // The lambda gives the worker a way to drain the same queue that PumpUntil drains from the
  // test's own thread.
  PyWorker()
      : fHome("pyhome"),
        fWorker(fQueue, fHome.Str(), FakeScriptDir(), [this] { fQueue.PumpPending(); }, &fView) {}

  // Runs before every test, so with several tests in one process the runtime is asked to start
  // again and must still answer true. A failed ASSERT here makes gtest skip the test body.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(StartPythonRuntime(&error)) << error;
  }

  // A complete account that is allowed to start; tests change single fields of it. The traceback
  // test searches for this password literally, so the two texts must be changed together.
  TFetchSettings Account() {
    return TFetchSettings{.Enable = true, .Path = Utf8ToUtf16(fHome.File("archive")), .Protocol = fpImap4,
                          .Server = u"mail.example.org", .Port = u"993", .User = u"doctor",
                          .Pass = u"correct horse", .UseSsl = true};
  }
  // StartFetcher is given no settings by the tests, so the account has to be saved before it is
  // called. The saved list holds this one entry, which is why the tests speak of index 0 and id
  // "0".
  void StoreAccount(const TFetchSettings& aAccount) {
    TFetchSettingsList list;
    list.Add(aAccount);
    list.SaveToRegistry();
  }
  // The option "mode" tells the scripted module which behaviour to play. A whole deployment is
  // handed over, so a later SetDeployment has to name the mode again.
  void Mode(const std::string& aMode) {
    TFetcherDeployment d;
    d.rSender = "studies@telemed.example.org";
    d.rOptions["mode"] = aMode;
    fWorker.SetDeployment(d);
  }
  // Pumps the window thread until aDone or a generous time limit (a hang fails, never a slow run).
  bool PumpUntil(const std::function<bool()>& aDone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before the first pump, so a condition that already holds returns
    // true with queued calls still waiting. A test that needs those calls delivered must pump once
    // more itself.
    while (!aDone()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      fQueue.PumpPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool RunToEnd() { return PumpUntil([&] { return !fWorker.Running(); }); }
  // json::parse throws on an empty or half-written file, so this is called after RunToEnd, when
  // the script can no longer be writing.
  json ReadJson(const std::string& aName) { return json::parse(vl::test::ReadBytes(fHome.File(aName))); }
  // Looks for a part of a line, not a whole one, so a traceback entry can be found without knowing
  // its full text.
  bool LogHas(const std::string& aPart) const {
    for (const std::string& line : fWorker.LogLines())
      if (line.find(aPart) != std::string::npos) return true;
    return false;
  }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the worker goes first, while the queue, the view and the folder it was given still
  // exist, and the user environment goes last.
  vl::test::TTempUserEnv fUser;
  vl::test::TTempDir fHome;
  TManualUiQueue fQueue;
  TRecordingView fView;
  TFetcherWorker fWorker;
};

TEST(FetcherStateTable, ScriptStatesMapToTrayAndCaption) {
  // An error shares caption 802 with a started script but has its own icon: -1 gives fsError, icon
  // 2, caption 802. Numbers outside the known ones, here 7 and -2, fall back to fsNone, so not
  // every negative number is an error.
  struct {
    int rScript;
    TFetcherState rState;
    int rIcon, rCaption;
  } const cases[] = {{-1, fsError, 2, 802}, {0, fsNone, 0, 801}, {1, fsNone, 0, 801}, {2, fsStarted, 1, 802},
                     {3, fsStarted, 1, 802}, {7, fsNone, 0, 801}, {-2, fsNone, 0, 801}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rScript);
    EXPECT_EQ(FetcherStateOf(c.rScript), c.rState);
    EXPECT_EQ(TrayIconOf(c.rState), c.rIcon);
    EXPECT_EQ(PauseResumeTextOf(c.rState), c.rCaption);
  }
}

TEST(FetcherStartValues, PerProtocolAndStartConditions) {
  TFetcherDeployment d;
  d.rSender = "studies@telemed.example.org";
  d.rOAuthImapServer = "imap.mail.example.org";
  // Server, password and UseSsl are filled with values that must not get through. For this
  // protocol the server comes from the deployment, the port is 993, SSL is on and the password
  // stays empty.
  TFetchSettings oauth{.Enable = true, .Path = u"/data/mail", .Protocol = fpGmailOAuth, .Server = u"ignored.example.org",
                       .Port = u"", .User = u"", .Pass = u"ignored", .UseSsl = false};
  std::optional<TFetchArgs> a = FetchArgsFor(oauth, 0, d);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->rProtocol, "imap");
  EXPECT_EQ(a->rServer, "imap.mail.example.org");
  EXPECT_EQ(a->rPort, 993);
  EXPECT_TRUE(a->rUseSsl);
  EXPECT_EQ(a->rPassword, "");
  EXPECT_EQ(a->rAccountId, "0");

  // The same account under POP3: now its own server, password and UseSsl value do count, and an
  // empty port is passed on as no value instead of a default number.
  TFetchSettings pop = oauth;
  pop.Protocol = fpPop3;
  pop.User = u"doctor";
  pop.Port = u"";
  std::optional<TFetchArgs> p = FetchArgsFor(pop, 0, d);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rProtocol, "pop3");
  EXPECT_EQ(p->rServer, "ignored.example.org");
  EXPECT_FALSE(p->rPort);  // None
  EXPECT_FALSE(p->rUseSsl);
  EXPECT_EQ(p->rPassword, "ignored");

  // Every entry spoils one field of the POP3 account that was accepted above, so a refusal can
  // come from that field alone.
  struct {
    const char* rWhy;
    std::function<void(TFetchSettings&)> rChange;
  } const refused[] = {
      {"disabled", [](TFetchSettings& s) { s.Enable = false; }},
      {"protocol 3", [](TFetchSettings& s) { s.Protocol = 3; }},
      {"no folder", [](TFetchSettings& s) { s.Path.clear(); }},
      {"no server", [](TFetchSettings& s) { s.Server.clear(); }},
      {"no user", [](TFetchSettings& s) { s.User.clear(); }},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.rWhy);
    TFetchSettings s = pop;
    r.rChange(s);
    EXPECT_FALSE(FetchArgsFor(s, 0, d));
  }
  // The missing user name that stops the POP3 account must not stop this one.
  oauth.User.clear();
  EXPECT_TRUE(FetchArgsFor(oauth, 0, d)) << "OAuth starts without a user name";
}

TEST_F(PyWorker, EveryValueReachesTheScriptAsItIsStored) {
  // Holds what would break if the values were pasted into Python source text: both kinds of
  // quotes, triple quotes, line breaks and a final backslash that would swallow a closing quote.
  // The last non-ASCII character takes two UTF-16 units and four UTF-8 bytes, which tests the
  // conversion as well.
  const std::u16string odd = u"q\"uote 'single' back\\slash \\\" line\nbreak\r\ttab \u0436\u00e9 \U0001F600 ''' \"\"\" end\\";
  TFetchSettings a = Account();
  a.Path = Utf8ToUtf16(fHome.File("")) + odd;
  a.Server = u"srv" + odd;
  a.User = u"usr" + odd;
  a.Pass = u"pw" + odd;
  a.Port = u"1143";
  a.DeleteAfterFetch = true;
  StoreAccount(a);
  Mode("args");
  TFetcherDeployment d;
  d.rSender = "s\"ender\\@example.org\n";
  d.rOptions = {{"mode", "args"}, {"cafile", "/x/\"ca\".pem"}};
  fWorker.SetDeployment(d);
  ASSERT_TRUE(fWorker.StartFetcher(0, 120.0));
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(fWorker.LastError(), "");
  const json got = ReadJson("args.json");
  EXPECT_EQ(got["home"], fHome.Str());
  EXPECT_EQ(got["options"]["cafile"], "/x/\"ca\".pem");
  // The values stand in call order. The index 0 given to StartFetcher arrives as the text "0", the
  // port text "1143" as a number, and the two true values come from UseSsl and DeleteAfterFetch.
  const json expected = json::array({"0", "imap", Utf16ToUtf8(a.Path), 120.0, Utf16ToUtf8(a.Server), 1143, true,
                                     Utf16ToUtf8(a.User), Utf16ToUtf8(a.Pass), d.rSender, true});
  EXPECT_EQ(got["args"], expected);
  // The types need their own check, because the JSON library treats 120 and 120.0 as equal and
  // would not notice an int in place of the float.
  EXPECT_EQ(got["types"], json::array({"str", "str", "str", "float", "str", "int", "bool", "str", "str", "str",
                                       "bool"}));
}

TEST_F(PyWorker, StopAndRestartGetsAFreshInterpreter) {
  StoreAccount(Account());
  Mode("poll");
  ASSERT_TRUE(fWorker.StartFetcher());
  ASSERT_TRUE(PumpUntil([&] { return fWorker.State() == fsStarted; }));
  // Apply: the running script is asked to stop, waited for, and a new one starts.
  ASSERT_TRUE(fWorker.StartFetcher());
  // The state alone would not do: it may still be fsStarted from the first run. Four log lines
  // show that the second script has started too.
  ASSERT_TRUE(PumpUntil([&] { return fWorker.LogLines().size() >= 4 && fWorker.State() == fsStarted; }));
  // The number after "started" is 1 both times, which shows that nothing was carried over from the
  // first interpreter. The order also proves that the old script had stopped before the new one
  // began.
  EXPECT_EQ(std::vector<std::string>(fWorker.LogLines().begin(), fWorker.LogLines().end()),
            (std::vector<std::string>{"started 1", "stop_all", "stopped", "started 1"}));
  // The logged "str" shows that the id reaches the script as text, not as a number.
  fWorker.DisconnectAccount("0");
  ASSERT_TRUE(PumpUntil([&] { return LogHas("disconnect str 0"); }));
  // A script that obeys the request leaves no error and the state fsNone, unlike the one that has
  // to be ended by force further down.
  ASSERT_TRUE(fWorker.StopAndWait());
  EXPECT_EQ(fWorker.State(), fsNone);
  EXPECT_EQ(fWorker.LastError(), "");
}

TEST_F(PyWorker, StatesReachTheWindow) {
  StoreAccount(Account());
  Mode("states");
  ASSERT_TRUE(fWorker.StartFetcher());
  // The list ends with 2 on purpose, so that the script returns while its last reported state is
  // still fsStarted.
  for (int s : {3, 7, -1, 2}) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(fHome.File("state-" + std::to_string(s))); }));
    // PumpUntil returns as soon as the file exists, and the state reported before it may still be
    // in the queue.
    fQueue.PumpPending();
    EXPECT_EQ(fWorker.State(), FetcherStateOf(s));
    EXPECT_EQ(fView.rStates.back(), FetcherStateOf(s));
    // The file "next" is the test's half of the handshake: the state has been checked and the
    // script may go on.
    vl::test::WriteBytes(fHome.File("next"), "");
  }
  ASSERT_TRUE(RunToEnd());
  // The script returned while it reported "running": an ended script is not running.
  EXPECT_EQ(fWorker.State(), fsNone);
}

TEST_F(PyWorker, TheLogKeepsItsLastLines) {
  StoreAccount(Account());
  Mode("lines");
  ASSERT_TRUE(fWorker.StartFetcher());
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(fWorker.LogLines().size(), static_cast<size_t>(cLogLineLimit));
  // Old lines are dropped from the front and the newest one stays at the end. The expected first
  // line depends on cLogLineLimit and has to change with it.
  EXPECT_EQ(fWorker.LogLines().front(), "line 1");
  EXPECT_EQ(fWorker.LogLines().back(), "line 200");
}

TEST_F(PyWorker, RaisingScriptLogsItsTracebackWithoutThePassword) {
  vl::test::TDebugCapture debug;
  StoreAccount(Account());
  Mode("raise");
  ASSERT_TRUE(fWorker.StartFetcher());
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(fWorker.State(), fsError);
  // The exception text contains the account's password, so it has to be masked here as well as in
  // the log.
  EXPECT_EQ(fWorker.LastError(), "RuntimeError: login refused for ***");
  EXPECT_TRUE(LogHas("vlfetcher.py")) << "traceback entries name the file";
  EXPECT_TRUE(LogHas(" _fail")) << "and the function that raised";
  EXPECT_EQ(fWorker.LogLines().back(), "RuntimeError: login refused for ***");
  EXPECT_TRUE(LogHas("password ***"));
  // The log and the debug output are searched separately, since the error text goes to both.
  for (const std::string& line : fWorker.LogLines()) EXPECT_EQ(line.find("correct horse"), std::string::npos) << line;
  for (const std::string& line : debug.Lines()) EXPECT_EQ(line.find("correct horse"), std::string::npos) << line;
  EXPECT_TRUE(debug.Contains("ThreadDone---eRuntimeError"));
}

TEST_F(PyWorker, ScriptThatIgnoresStopIsEnded) {
  StoreAccount(Account());
  Mode("stubborn");
  ASSERT_TRUE(fWorker.StartFetcher());
  ASSERT_TRUE(PumpUntil([&] { return fWorker.State() == fsStarted; }));
  // The script gets 200 ms to obey before it is ended. The result is still true because the script
  // did end, but the SystemExit raised in it counts as an error, so the state is fsError.
  EXPECT_TRUE(fWorker.StopAndWait(std::chrono::milliseconds(200)));
  EXPECT_FALSE(fWorker.Running());
  EXPECT_EQ(fWorker.LastError(), "SystemExit");
  EXPECT_EQ(fWorker.State(), fsError);
}

TEST_F(PyWorker, CallbacksCheckTheirArgumentsAndTheBrowserAddress) {
  vl::test::TDebugCapture debug;
  StoreAccount(Account());
  Mode("calls");
  ASSERT_TRUE(fWorker.StartFetcher());
  ASSERT_TRUE(RunToEnd());
  ASSERT_EQ(fWorker.LastError(), "");
  // The script stores one pair per case: the outcome, then 0 for a call that went through or the
  // exception text for one that was refused.
  const json r = ReadJson("calls.json");
  struct {
    const char* rCase;
    const char* rOutcome;
    const char* rTextPart;
  } const cases[] = {
      {"no_args", "TypeError", "print_log"},     {"state_text", "TypeError", "integer"},
      {"state_none", "TypeError", "status"},
      {"username_one", "TypeError", "save_username"},
      {"https", "ok", ""},                       {"https_keywords", "ok", ""},
      {"loopback_http", "ok", ""},               {"remote_http", "ValueError", "https"},
      {"userinfo_http", "ValueError", "https"},  {"file", "ValueError", "https"},
      {"three_positional", "TypeError", "open"}, {"unknown_id", "ok", ""},
      {"text_id", "ok", ""},                     {"good_id", "ok", ""},
      {"stored", "ok", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rCase);
    // This must be an ASSERT: r is const, and reading a missing key of a const json object is
    // undefined.
    ASSERT_TRUE(r.contains(c.rCase));
    EXPECT_EQ(r[c.rCase][0], c.rOutcome);
    if (std::string(c.rOutcome) == "ok")
      EXPECT_EQ(r[c.rCase][1], 0);
    else
      EXPECT_NE(r[c.rCase][1].get<std::string>().find(c.rTextPart), std::string::npos) << r[c.rCase][1];
  }
  // Just these three addresses may reach the view, in call order. Plain http passes for the
  // loopback address and is refused for the other hosts tried.
  EXPECT_EQ(fView.rOpened, (std::vector<std::string>{"https://accounts.example.org/auth?x=1",
                                                      "https://accounts.example.org/k", "http://127.0.0.1:8080/cb"}));
  EXPECT_TRUE(LogHas("open url: https://accounts.example.org/auth?x=1"));
  // Unknown ids are logged and change nothing; the good one names the account.
  EXPECT_TRUE(debug.Contains("save_username: no account with id '7'"));
  EXPECT_TRUE(debug.Contains("save_username: no account with id 'first'"));
  TFetchSettingsList list;
  // The list is read back from the store, which proves that the new user name was saved and not
  // merely shown.
  list.LoadFromRegistry();
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetItem(0).User, u"doctor@example.org");
  EXPECT_EQ(fView.rNames.back(), "doctor@example.org");
  EXPECT_TRUE(debug.Contains("FileStored---f/tmp/x.kvf"));
  // Isolation: only the standard library and the script folder are searched.
  EXPECT_EQ(r["flags"], json::array({1, 1, 1}));
  EXPECT_TRUE(r["webbrowser_builtin"].get<bool>());
  // The prefix expects a Python whose library lies under /usr/lib; one installed elsewhere fails
  // here.
  for (const auto& entry : r["path"]) {
    const std::string path = entry.get<std::string>();
    EXPECT_TRUE(path.rfind("/usr/lib/python3", 0) == 0 || path == FakeScriptDir()) << path;
  }
}

}  // namespace
