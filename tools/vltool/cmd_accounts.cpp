// vltool accounts: the fetcher's mailbox accounts, read and written the way the fetcher does.
//   accounts list
//       one tab-separated line per stored account: number, subkey, enabled (0/1), protocol
//       (0 Gmail OAuth 2.0, 1 IMAP4, 2 POP3), server, port, user, password (set, empty, or
//       empty (unreadable) when the stored value cannot be opened), SSL (0/1), delete after
//       fetch (0/1), folder. The password itself is never printed.
//   accounts add --path DIR [--protocol 0|1|2] [--server HOST] [--port DIGITS] [--user NAME]
//                [--enable] [--no-ssl] [--delete-after-fetch] [--pass-stdin]
//       appends an account. With --pass-stdin the password is the first line of standard input
//       (a command line is visible to every user of the machine).
//   accounts remove N
//       removes the N-th account as listed; the accounts after it move up.

// The fetcher's parts are built only with Qt (the fetcher program needs it); without it the tool
// has no "accounts" command.
#if __has_include(<QString>)

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "fetcher/accounts/FetcherSettings.h"
#include "fetcher/accounts/RegLists.h"
#include "foundation/TextCodec.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

std::string U8(const std::u16string& aText) { return Utf16ToUtf8(aText); }

// The number of stored accounts (a list loaded from an empty store holds one empty account that
// is not stored).
int StoredCount() {
  std::vector<std::u16string> names;
  TRegSnapshot(HKEY_CURRENT_USER).SubKeyNames(cFetcherDefsKey, names);
  return static_cast<int>(names.size());
}

TFetchSettingsList StoredAccounts() {
  TFetchSettingsList list;
  list.LoadFromRegistry();
  if (StoredCount() == 0) list.Clear();
  return list;
}

int List() {
  const TFetchSettingsList list = StoredAccounts();
  const TRegSnapshot registry(HKEY_CURRENT_USER);
  for (int i = 0; i < list.GetCount(); ++i) {
    const TFetchSettings s = list.GetItem(i);
    const std::u16string key = NumberedSubKey(cFetcherDefsKey, i + 1);
    const bool stored = !registry.Str(key, u"Pass", u"").empty();
    const char* pass = !s.Pass.empty() ? "set" : stored ? "empty (unreadable)" : "empty";
    std::printf("%d\t%s\t%d\t%d\t%s\t%s\t%s\t%s\t%d\t%d\t%s\n", i + 1, U8(NumberedKeyName(i + 1)).c_str(),
                s.Enable ? 1 : 0, s.Protocol, U8(s.Server).c_str(), U8(s.Port).c_str(), U8(s.User).c_str(), pass,
                s.UseSsl ? 1 : 0, s.DeleteAfterFetch ? 1 : 0, U8(s.Path).c_str());
  }
  return 0;
}

int Add(const vltool::TOptions& aOptions) {
  TFetchSettings s;
  s.Path = Utf8ToUtf16(aOptions.Text("--path"));
  if (s.Path.empty()) throw vltool::EUsageError("add needs --path DIR");
  s.Protocol = static_cast<int32_t>(aOptions.WholeNumber("--protocol", fpGmailOAuth, fpGmailOAuth, fpPop3));
  const std::string port = aOptions.Text("--port");
  if (port.find_first_not_of("0123456789") != std::string::npos)
    throw vltool::EUsageError("--port: '" + port + "' is not digits only");
  s.Port = Utf8ToUtf16(port);
  s.Server = Utf8ToUtf16(aOptions.Text("--server"));
  s.User = Utf8ToUtf16(aOptions.Text("--user"));
  s.Enable = aOptions.Has("--enable");
  s.UseSsl = !aOptions.Has("--no-ssl");
  s.DeleteAfterFetch = aOptions.Has("--delete-after-fetch");
  if (aOptions.Has("--pass-stdin")) {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    s.Pass = Utf8ToUtf16(line);
    line.assign(line.size(), '\0');
  }
  TFetchSettingsList list = StoredAccounts();
  const int index = list.Add(s);
  list.SaveToRegistry();
  std::printf("%d\t%s\n", index + 1, U8(NumberedKeyName(index + 1)).c_str());
  return 0;
}

int Remove(const std::string& aNumber) {
  TFetchSettingsList list = StoredAccounts();
  if (list.GetCount() == 0) throw std::runtime_error("no account is stored");
  const auto number = vltool::ParseWholeNumber(aNumber, "remove", 1, list.GetCount());
  list.Delete(static_cast<int>(number) - 1);
  list.SaveToRegistry();
  return 0;
}

int Accounts(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--path", "--protocol", "--server", "--port", "--user"},
                           {"--enable", "--no-ssl", "--delete-after-fetch", "--pass-stdin"});
  const auto& positional = o.Positional();
  if (positional.empty()) throw vltool::EUsageError("expected list, add or remove");
  const std::string& verb = positional[0];
  if (verb != "list" && verb != "add" && verb != "remove")
    throw vltool::EUsageError("unknown accounts command '" + verb + "' (list, add, remove)");
  const std::size_t wanted = verb == "remove" ? 2 : 1;
  if (positional.size() < wanted) throw vltool::EUsageError("remove: missing account number");
  if (positional.size() > wanted) throw vltool::EUsageError("unexpected argument '" + positional[wanted] + "'");
  if (verb != "add")
    o.Forbid({"--path", "--protocol", "--server", "--port", "--user", "--enable", "--no-ssl", "--delete-after-fetch",
              "--pass-stdin"},
             "to " + verb);
  vltool::RequireReadableSettings();
  if (verb == "list") return List();
  if (verb == "add") return Add(o);
  return Remove(positional[1]);
}

vltool::VlCommand gAccounts("accounts", Accounts);

}  // namespace

#endif
