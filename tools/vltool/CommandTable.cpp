// The command table: every subcommand's usage, one-line summary and option help, and the texts
// made from it: `vltool --help`, `vltool help [COMMAND]`, `vltool COMMAND --help` and the usage
// errors. The handlers register themselves by name in their cmd_*.cpp files.

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "tools/vltool/Command.h"

namespace vltool {
namespace {

// Holds one constant row per command and builds the help and usage texts from those rows on
// request. FindCommandHelp looks a row up by its full name. UsageText cuts the row's Synopsis into
// forms, and CommandHelpText puts that usage above the summary and the option lines. OverviewText
// walks the rows in table order and prints those the caller names, under their group headings.
// Nothing here changes after the table is set up, so the functions share no mutable state and can
// be called in any order. The layout of the strings carries meaning: line ends and leading blanks
// in a Synopsis decide what is a form and what continues one.
constexpr const char* cRecordings = "Recordings";
// The group texts are printed as headings with a colon added, so they carry none themselves. Rows
// belong together when their group text is equal, wherever they stand in the table.
constexpr const char* cArchive = "Archive and station";
constexpr const char* cLink = "Recorder link";
constexpr const char* cFetcher = "Mail fetcher";
constexpr const char* cSettings = "Settings, files and windows";

// The array takes its length from the rows, so a new command needs only a new row. Row order is
// output order: a group appears where its first listed row stands, and commands keep their order
// within it. A row gives name, group, Synopsis, Summary and Details. Summary starts in lower case
// and has no full stop, because CommandHelpText adds both. Synopsis and Details may be "" but not
// null, since their first character is read without a check. Details lines are printed as they
// stand apart from an indent, so their columns are aligned by hand here.
const std::array cTable{
    // ---- recordings ----
    TCommandHelp{"gen", cRecordings,
                 "--out FILE [--layout L] [--seconds N] [--seed S] [--no-cue-index] [--name TEXT]\n"
                 "  [--birth YYYY-MM-DD] [--start YYYY-MM-DDTHH:MM:SS] [--rr-ms A-B] [--missing FROM:TO]\n"
                 "  [--missing-rate N] [--electrode-off-rate N] [--spike SECONDS] [--manifest FILE]",
                 "write a seeded synthetic recording, as a recorder writes it",
                 "--layout L              bip3 (three bipolar leads, the default), bip3-adpcm (the same\n"
                 "                        IMA ADPCM coded), mono12-m1 (twelve leads, III, aVR, aVL and aVF\n"
                 "                        rebuilt from I and II), mono12-adpcm (the same ADPCM coded)\n"
                 "--seconds N             length, 1 to 604800 (default 60)\n"
                 "--seed S                the same seed makes the same file (default 1)\n"
                 "--no-cue-index          no cue index and no conclusion, as a file fresh from a recorder\n"
                 "--name TEXT             the patient's name\n"
                 "--birth, --start        birth date and start of the recording\n"
                 "                        (default 1975-04-12 and 2024-03-15T09:30:00)\n"
                 "--rr-ms A-B             RR intervals drawn between A and B ms (default 650-1100)\n"
                 "--missing FROM:TO       a gap from FROM to TO seconds: nothing recorded, every lead reads\n"
                 "                        as missing\n"
                 "--missing-rate N        random gaps of 0.5 to 3 s, N an hour on average (default 0)\n"
                 "--electrode-off-rate N  an electrode losing its contact for 2 to 20 s, N an hour on\n"
                 "                        average (default 0.5): its quality is flagged and the leads\n"
                 "                        built from it go flat\n"
                 "--spike SECONDS         one full-scale sample on every lead at that second, as an\n"
                 "                        electrode pop gives\n"
                 "--manifest FILE         also write what a reader must find as JSON: header, beats,\n"
                 "                        buttons, battery, electrode-off spans, gaps and a digest of\n"
                 "                        each ECG channel"},
    TCommandHelp{"dump", cRecordings,
                 "FILE --header | --ecg CH|all [--from T] [--count N] | --quality CH [--from T] [--count N]\n"
                 "FILE --beats | --battery | --buttons\n"
                 "FILE [--set-patient NAME] [--set-conclusion TEXT] [--build-index]\n"
                 "FILE --via-lib ... [--set-flip 0|1]",
                 "print what a recording holds; set its patient or conclusion, build its index",
                 "--header                the header fields as JSON\n"
                 "--ecg CH|all            ECG samples of channel CH (or of every channel, each after a\n"
                 "                        line \"channel N\"), one per line, from time count T, N of them\n"
                 "--quality CH            electrode-quality channel CH (0 to 8), one value per second\n"
                 "--beats                 beats: time (ms) and heart rate per line\n"
                 "--battery, --buttons    the battery values and the button presses\n"
                 "--set-patient, --set-conclusion, --build-index\n"
                 "                        update the file in place (the data blocks stay as they are)\n"
                 "--via-lib               read (and --set-flip, write) through the recording library, as\n"
                 "                        the station does"},
    TCommandHelp{"convert edf", cRecordings, "FILE.kvf OUT.edf [--from S] [--seconds N]",
                 "write a recording as an EDF+ file (ECG signals and one QRS annotation per beat)",
                 "--from S                start S seconds into the recording (default 0)\n"
                 "--seconds N             at most N seconds (default: to the end)"},
    TCommandHelp{"convert export-beats", cRecordings, "FILE.kvf DIR [--date-format F]",
                 "write the .nn, .imp and .rr beat-interval exports of a recording into DIR",
                 "--date-format F         the date format of the file names (default: the station's)"},
    TCommandHelp{"convert hds", cRecordings, "FILE.kvf OUT.hds [--stream]",
                 "write a recording as an .hds file of the older recorder line",
                 "--stream                run the converter of downloads, which also writes OUT.hde\n"
                 "                        (electrode quality)"},
    TCommandHelp{"dump-hds", cRecordings, "FILE.hds|FILE.hde [--from T --len L]",
                 "print the header of an .hds or .hde file as JSON",
                 "--from T --len L        also the samples (rows) of L time counts from T"},
    TCommandHelp{"filter", cRecordings,
                 "--fs F --chain NAMES\n"
                 "FILE --ch C --start T --len L --chain NAMES",
                 "run samples through the ECG filter chain",
                 "--fs F                  integers on standard input at F Hz (default 250), filtered ones\n"
                 "                        on standard output, one per line\n"
                 "FILE --ch C --start T --len L\n"
                 "                        channel C of a recording, time counts T to T + L\n"
                 "--chain NAMES           comma-separated: notch (50 Hz), lp (low-pass), ads, ads3000,\n"
                 "                        ads42000 (baseline), mmean (moving mean), none; they always run\n"
                 "                        as mmean, notch, lp, baseline. 32767 marks a missing sample"},
    TCommandHelp{"hrv", cRecordings,
                 "--rr-file F [--corrections K] [--json] [--csd OUT]\n"
                 "FILE.kvf [--at S] [--corrections K] [--json] [--csd OUT]",
                 "heart-rate variability of an RR list or of a recording (the station keeps this hidden)",
                 "--rr-file F             one RR interval in ms per line\n"
                 "FILE.kvf --at S         the beats of up to five minutes of the recording from S seconds\n"
                 "--corrections K         run the interval correction K times first (default 0)\n"
                 "--json                  the results as one JSON object\n"
                 "--csd OUT               append a row of results to the .csd table OUT"},
    TCommandHelp{"strip", cRecordings,
                 "FILE.kvf --out FILE.pdf [--at S] [--speed V] [--scale K] [--duration D] [--no-title] [--lang 9|19|22]",
                 "print the strip report of a recording into a PDF, the pages the station prints",
                 "--at S                  the first strip starts S seconds in (default 0)\n"
                 "--speed V               mm/s: 6.25, 12.5, 25, 50 (default), 100 or 200\n"
                 "--scale K               mm/mV: 2.5, 5, 10 (default), 20 or 40\n"
                 "--duration D            seconds of signal (default: what is left, at most 120)\n"
                 "--no-title              no information block\n"
                 "--lang 9|19|22          the texts and formats of English (default), Russian or Ukrainian"},
    TCommandHelp{"shot editor", cRecordings,
                 "FILE.kvf --out FILE.png [--at SECONDS] [--width W --height H] [--filters LIST] [--ft-mode]\n"
                 "[--lang 9|19|22]",
                 "render the signal editor over a recording into a PNG",
                 "--at SECONDS            the view starts there (default 0)\n"
                 "--width W --height H    size in pixels (default 1400 x 900)\n"
                 "--filters LIST          comma-separated: notch, lp, baseline (default none)\n"
                 "--ft-mode               the channel labels show their voltage scales\n"
                 "--lang 9|19|22          English, Russian (default) or Ukrainian"},
    TCommandHelp{"view", cRecordings, "FILE.kvf [--at SECONDS] [--filters LIST] [--ft-mode] [--lang 9|19|22]",
                 "open the signal editor over a recording in a window", "as for shot editor"},
    // ---- archive and station ----
    TCommandHelp{"db", cArchive,
                 "[--data DIR] init\n"
                 "[--data DIR] list [--path FOLDER] [--filter TEXT]\n"
                 "[--data DIR] demo-fill N",
                 "the archive database as the station sees it",
                 "--data DIR              the data folder holding VlArchive.sqlite (default: the\n"
                 "                        station's, $XDG_DATA_HOME/Velstrand)\n"
                 "init                    open the database, creating its tables\n"
                 "list                    the study list, newest first; --path: one archive folder;\n"
                 "                        --filter: the search text\n"
                 "demo-fill N             add N synthetic studies"},
    TCommandHelp{"scan", cArchive, "[--data DIR] [--program DIR] FOLDER...",
                 "run the station's folder scan and import once",
                 "--data DIR              the data folder (default: the station's)\n"
                 "--program DIR           the folder whose Example/sample_rec.kvf joins the scan\n"
                 "                        (default: the folder of vltool)"},
    TCommandHelp{"archives", cArchive,
                 "list\n"
                 "add FOLDER [--title TITLE]\n"
                 "remove N",
                 "the station's archive folders (what File -> Path lists)",
                 "list                    number, title and folder of each archive; the mail fetcher's\n"
                 "                        folders come last\n"
                 "add FOLDER              add an archive folder\n"
                 "remove N                remove the N-th archive as listed"},
    TCommandHelp{"report", cArchive,
                 "--from YYYY-MM-DD --to YYYY-MM-DD --out FILE.xls [--data DIR] [--lang CODE]",
                 "write the archive report spreadsheet, as the station's Report command does",
                 "--data DIR              the data folder (default: the station's)\n"
                 "--lang CODE             9 English, 19 Russian, 22 Ukrainian (default: the station's)"},
    TCommandHelp{"watch", cArchive, "DIR... [--subtree] [--wait-free]",
                 "print the changes in folders as the station sees them, until interrupted",
                 "--subtree               also every folder below\n"
                 "--wait-free             wait until a new file is no longer written, then print \"free\""},
    TCommandHelp{"push", cArchive,
                 "--endpoint URL --key-file FILE --sender NUMBER --to ADDRESS --data JSON [--ca FILE] [--timeout S]",
                 "send one push message as the station does",
                 "--key-file FILE         the server key, read from a file (never the command line)\n"
                 "--ca FILE               an extra CA certificate to trust\n"
                 "--timeout S             seconds (default 30)"},
    TCommandHelp{"update-check", cArchive,
                 "--base URL --pubkey FILE --current V --setup-dir DIR [--ca FILE] [--yes] [--timeout S]",
                 "run one online update check as the station does",
                 "--base URL              the update server (the setting UpdateBaseUrl)\n"
                 "--pubkey FILE           the key installers are signed with (UpdatePublicKeyFile)\n"
                 "--current V             the version to compare with\n"
                 "--setup-dir DIR         where a download goes\n"
                 "--yes                   download, check and start a newer installer\n"
                 "--ca FILE               an extra CA certificate to trust (UpdateCaFile)"},
    // ---- recorder link ----
    TCommandHelp{"sync", cLink, "--target FOLDER [--data DIR] [--patient NAME]",
                 "download every study from the recorder into FOLDER, empty it and import the studies",
                 "--data DIR              the data folder (default: the station's)\n"
                 "--patient NAME          the patient for studies that name none (without it those\n"
                 "                        downloads are dropped and the recorder keeps its files)"},
    TCommandHelp{"link discover", cLink, "", "the USB binding's state and the recorders it finds", ""},
    TCommandHelp{"link list", cLink, "[--address BUS/DEV]", "the studies on a recorder",
                 "--address BUS/DEV       that recorder (default: the first one found)"},
    TCommandHelp{"link copy", cLink, "NAME OUT [--address BUS/DEV]", "download one study from a recorder",
                 "--address BUS/DEV       that recorder (default: the first one found)"},
    TCommandHelp{"link live", cLink, "[--seconds N] [--gain G] [--freq HZ]",
                 "stream live ECG from a recorder, one line per data record",
                 "--seconds N             how long (default 5)"},
    TCommandHelp{"link flash", cLink, "FILE [--ecg-module]", "send a firmware image to a recorder",
                 "--ecg-module            to its ECG module"},
    TCommandHelp{"link frame", cLink, "TYPE [BYTES...] [--crc0]", "the frame carrying a payload (hex bytes)",
                 "--crc0                  with a zero CRC word"},
    TCommandHelp{"link parse", cLink, "HEX... [--crc0]", "decode received bytes into frames and messages",
                 "--crc0                  frames carry a zero CRC word"},
    // ---- mail fetcher ----
    TCommandHelp{"accounts", cFetcher,
                 "list\n"
                 "add --path DIR [--protocol 0|1|2] [--server HOST] [--port N] [--user NAME] [--enable]\n"
                 "  [--no-ssl] [--delete-after-fetch] [--pass-stdin]\n"
                 "remove N",
                 "the mail fetcher's mailbox accounts",
                 "--protocol              0 mailbox signed in through OAuth 2.0, 1 IMAP, 2 POP3\n"
                 "--pass-stdin            the password is the first line of standard input (never the\n"
                 "                        command line); it is stored sealed and never printed"},
    TCommandHelp{"fetch", cFetcher, "--home DIR --account N [--script-dir DIR]",
                 "run one fetching pass of an account and print the fetcher's log",
                 "--home DIR              the fetching script's home (the shared data folder)\n"
                 "--account N             the account as `vltool accounts list` numbers it\n"
                 "--script-dir DIR        the fetching module (default: VLFetcher/python beside vltool)"},
    // ---- settings, files, windows ----
    TCommandHelp{"reg", cSettings,
                 "query HKCU|HKLM KEY [NAME]\n"
                 "list HKCU|HKLM KEY\n"
                 "set HKCU|HKLM KEY NAME sz|expand|dword|binary VALUE\n"
                 "delete HKCU|HKLM KEY [NAME]",
                 "read and change the programs' settings (their registry)",
                 "HKCU                    the user's settings, $XDG_CONFIG_HOME/Velstrand/registry\n"
                 "HKLM                    the machine's, /etc/velstrand/registry (only vltool writes it)\n"
                 "KEY                     e.g. \"SOFTWARE\\Brantel\\Velstrand\" (the station) or\n"
                 "                        \"\\Software\\Brantel\\VelstrandFetcher\" (the fetcher)\n"
                 "dword                   decimal or 0x hex; binary: hex bytes"},
    TCommandHelp{"xml", cSettings,
                 "dump FILE [--binary]\n"
                 "convert IN OUT [--binary-in] [--binary-out]\n"
                 "texts FILE",
                 "read and convert tree documents (the language files)",
                 "dump                    the text form (--binary: FILE is in the binary form)\n"
                 "convert                 between the text and the binary form\n"
                 "texts                   the numbered texts of a language file"},
    TCommandHelp{"version", cSettings, "FILE", "the file version of a program, as the About window shows it", ""},
    TCommandHelp{"shot", cSettings, "WINDOW --out FILE.png [--lang 9|19|22]",
                 "render a window of the programs into a PNG",
                 "--lang 9|19|22          English, Russian (default) or Ukrainian\n"
                 "(the signal editor over a recording: vltool shot editor --help)"},
};

}  // namespace

// The span refers to the table itself, not to a copy, and stays valid for the whole run because
// the array has static storage.
std::span<const TCommandHelp> CommandTable() { return cTable; }

// Returns a pointer into the table, which the caller must not free, or nullptr when no row has
// that name. A command of two words is one name with one blank: "link list" is found, while "link"
// alone gives nullptr because no row is called that.
const TCommandHelp* FindCommandHelp(std::string_view aName) {
  // aName is a string_view, so this compares the characters of the whole name, not pointers. Case
  // counts and a prefix is not enough: "shot" finds its own row and not "shot editor". If two rows
  // had the same name, the first would win.
  const auto it = std::find_if(cTable.begin(), cTable.end(), [&](const TCommandHelp& h) { return aName == h.Name; });
  // &*it turns the iterator into a plain pointer, as a std::array iterator need not be one. The
  // end iterator must be caught first because it may not be dereferenced.
  return it == cTable.end() ? nullptr : &*it;
}

namespace {

// The lines of a text, without their line ends.
std::vector<std::string_view> Lines(std::string_view aText) {
  // The views point into the caller's text, so that text must outlive the result. The callers here
  // pass strings of the table, which last for the whole run.
  std::vector<std::string_view> lines;
  // An empty text gives no lines at all, not one empty line. A line end at the very end adds no
  // empty line either: "a\n" gives "a", while "a\n\nb" gives "a", "" and "b".
  while (!aText.empty()) {
    const auto end = aText.find('\n');
    // Without a further line end, find returns npos and substr then takes everything that is left.
    lines.push_back(aText.substr(0, end));
    // The last line has to leave the loop here: npos + 1 wraps round to 0, so remove_prefix would
    // remove nothing and the loop would never finish.
    if (end == std::string_view::npos) break;
    aText.remove_prefix(end + 1);
  }
  return lines;
}

// For "query HKCU|HKLM KEY [NAME]" this is "query". A line without a blank, such as "list", is
// returned whole, since substr with npos reaches to the end. A line that starts with a blank would
// give an empty word, so UsageText asks this only of lines that start a form.
std::string FirstWord(std::string_view aLine) { return std::string(aLine.substr(0, aLine.find(' '))); }

}  // namespace

// Builds the usage without a line end after it; callers add their own. An empty aForm selects
// every form, otherwise those whose first word equals aForm: "xml" with "convert" gives "usage:
// vltool xml convert IN OUT [--binary-in] [--binary-out]". The first Synopsis line must start a
// form. If all lines began with a blank, nothing would be taken and the fallback at the end would
// call itself without end.
std::string UsageText(std::string_view aName, std::string_view aForm) {
  const std::string call = "vltool " + std::string(aName);
  const TCommandHelp* h = FindCommandHelp(aName);
  // The null test must come first, as the second test reads through the pointer. An unknown name
  // and a command without arguments both end here with just the call, for example "usage: vltool
  // link discover".
  if (!h || !*h->Synopsis) return "usage: " + call;
  std::string out;
  // Says whether the form being read is wanted. It lives outside the loop because a continuation
  // line has no form name of its own and must follow the decision made for the line above it.
  bool taken = false;
  // For "accounts" with the form "add", "list" is refused, "add --path DIR ..." is taken, the
  // indented line with --no-ssl follows it, and "remove N" is refused again.
  for (std::string_view line : Lines(h->Synopsis)) {
    // A line that starts with blanks goes on with the form above it.
    const bool continued = !line.empty() && line.front() == ' ';
    // Only a line that starts a form may change the decision. Testing a continuation line as well
    // would compare its empty first word with aForm and drop the rest of a wanted form.
    if (!continued) taken = aForm.empty() || FirstWord(line) == aForm;
    if (!taken) continue;
    if (continued) {
      // The blanks in the table only mark the continuation; the real indent is worked out below.
      // The line must hold something other than blanks, because the position found is used without
      // a check for npos.
      line.remove_prefix(line.find_first_not_of(' '));
      // Seven blanks stand for the width of "usage: ", and call.size() + 1 for the command and the
      // blank after it, so the continuation starts right below the form's first word. For "vltool
      // accounts", 15 characters long, that is 7 + 16 = 23 blanks.
      out += "\n       " + std::string(call.size() + 1, ' ') + std::string(line);
    } else {
      // An empty out marks the first form taken, which need not be the first in the Synopsis.
      // Later forms get seven blanks in place of "usage: ", so that the calls stand below one
      // another.
      out += (out.empty() ? "usage: " : "\n       ") + call + " " + std::string(line);
    }
  }
  // A form the command does not have: all of them.
  return out.empty() ? UsageText(aName) : out;
}

// The parts are separated by blank lines: usage, summary, then Details and aMore where they are
// not empty. The result always ends with a line end.
std::string CommandHelpText(const TCommandHelp& aHelp, const std::string& aMore) {
  // UsageText looks the row up again by name, so the usage comes from the table and not from
  // aHelp.Synopsis. A TCommandHelp that is not in the table would show its own summary and details
  // below a bare "usage: vltool NAME".
  std::string out = UsageText(aHelp.Name) + "\n\n";
  // A copy, because the first letter is changed below and the table is constant.
  std::string summary = aHelp.Summary;
  // summary[0] is written only when there is a character to change. The cast to unsigned char is
  // needed because toupper is undefined for a negative char, which a byte above 127 can be.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  // The full stop comes from here, so a Summary that brought its own would end in two.
  out += summary + ".\n";
  // Rows with empty Details, such as "version", stop after the summary and do not get a blank line
  // with nothing below it.
  if (*aHelp.Details) {
    out += "\n";
    // Every line moves right by the same two blanks, so the columns lined up in the table stay
    // lined up: an option text that starts after 24 characters there is printed after 26.
    for (std::string_view line : Lines(aHelp.Details)) out += "  " + std::string(line) + "\n";
  }
  // aMore may come with or without a final line end, and one is added only if it is missing.
  // back() needs a non-empty string, which the condition in front ensures.
  if (!aMore.empty()) out += "\n" + aMore + (aMore.back() == '\n' ? "" : "\n");
  return out;
}

// aNames decides what is listed, while order, grouping and summaries come from the table. A row
// whose name is not in aNames is left out, and a name without a row gets no line. With no names at
// all, only the fixed head is returned.
std::string OverviewText(const std::vector<std::string>& aNames) {
  std::string out =
      "vltool: the tool beside Velstrand for recordings, the archive, the recorder link and the settings.\n"
      "\n"
      "usage: vltool COMMAND [ARGUMENTS...]\n"
      "       vltool COMMAND --help    what the command does, and its options\n"
      "       vltool help [COMMAND]    the same\n"
      "       vltool --version         the version of vltool\n";
  // Width of the name column, shared by all groups so that the summaries line up across the whole
  // list.
  std::size_t width = 0;
  // Taken from aNames before any row is printed. Every row printed below has its name in this
  // list, so width is never smaller than that name and the unsigned subtraction in the padding
  // cannot wrap round. Names without a row count as well and can make the column wider.
  for (const auto& n : aNames) width = std::max(width, n.size());
  // Keeps the groups in the order they are first met. The map below sorts by its key, so walking
  // it instead would put "Archive and station" ahead of "Recordings".
  std::vector<std::string> groups;
  // The finished command lines of each group, collected by heading. Rows of one group would
  // therefore come out together even if they were apart in the table.
  std::map<std::string, std::string> lines;
  for (const TCommandHelp& h : CommandTable()) {
    // aNames holds std::string, so comparing with the row's name goes by text, and a two-word
    // command must be given in full, as "convert edf".
    if (std::find(aNames.begin(), aNames.end(), h.Name) == aNames.end()) continue;
    // This comes after the name test, so a group is noted only once one of its commands is to be
    // shown, and no heading is left without lines. The search keeps a group from being noted
    // twice.
    if (std::find(groups.begin(), groups.end(), h.Group) == groups.end()) groups.push_back(h.Group);
    // The first use of a group creates an empty string to append to. The padding leaves two blanks
    // after the longest name: if that is "convert export-beats" with 20 characters, "gen" gets 20
    // + 2 - 3 = 19 blanks, and both summaries start after 24 characters, the two of the indent
    // included.
    lines[h.Group] += "  " + std::string(h.Name) + std::string(width + 2 - std::string_view(h.Name).size(), ' ') +
                      h.Summary + "\n";
  }
  // Each group opens with a blank line, which also sets the first one off from the usage lines
  // above. Every g was noted together with at least one line, so the lookup finds an existing
  // entry.
  for (const auto& g : groups) out += "\n" + g + ":\n" + lines[g];
  return out;
}

}  // namespace vltool
