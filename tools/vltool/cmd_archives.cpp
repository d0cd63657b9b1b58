// vltool archives: the station's archive list, loaded and saved the way the station does.
//   archives list
//       one tab-separated line per archive: number, title, folder. The fetcher's account folders
//       come last, titled FetcherTitle.
//   archives add FOLDER [--title TITLE]
//       appends a station archive (the folder gets a trailing "/"); refused when the folder is
//       listed already (a trailing "/" makes no difference).
//   archives remove N
//       removes the N-th archive as listed; the fetcher's folders belong to the fetcher and are
//       refused.

// The archive layer needs QtCore; a build without Qt has no "archives" command.
#if __has_include(<QString>)

#include <cstdio>
#include <stdexcept>
#include <string>

#include "station/archive/ArchiveDefList.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

int List() {
  ThvArchiveDefList list;
  list.LoadFromRegistry();
  for (int i = 0; i < list.Count(); ++i)
    std::printf("%d\t%s\t%s\n", i + 1, list.GetItem(i)->Title().toStdString().c_str(),
                list.GetItem(i)->Path().toStdString().c_str());
  return 0;
}

int Add(const std::string& aFolder, const std::string& aTitle) {
  if (aFolder.empty()) throw vltool::EUsageError("add: empty folder name");
  QString folder = QString::fromStdString(aFolder);
  if (!folder.endsWith(u'/')) folder += u'/';
  ThvArchiveDefList list;
  list.LoadFromRegistry();
  const int existing = list.IndexOfFolder(folder);
  if (existing >= 0)
    throw std::runtime_error("the folder " + folder.toStdString() + " is listed already (archive " +
                             std::to_string(existing + 1) + ")");
  list.AddItem(QString::fromStdString(aTitle), folder);
  list.SaveToRegistry();
  std::printf("%d\t%s\n", list.Count(), folder.toStdString().c_str());
  return 0;
}

int Remove(const std::string& aNumber) {
  ThvArchiveDefList list;
  list.LoadFromRegistry();
  if (list.Count() == 0) throw std::runtime_error("no archive is listed");
  const auto number = static_cast<int>(vltool::ParseWholeNumber(aNumber, "remove", 1, list.Count()));
  if (list.GetItem(number - 1)->IsFetcherFolder())
    throw std::runtime_error("archive " + aNumber +
                             " is a folder of the fetcher's accounts; change it in the fetcher's settings");
  list.Delete(number - 1);
  list.SaveToRegistry();
  return 0;
}

int Archives(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--title"}, {});
  const auto& positional = o.Positional();
  if (positional.empty()) throw vltool::EUsageError("expected list, add or remove");
  const std::string& verb = positional[0];
  if (verb != "list" && verb != "add" && verb != "remove")
    throw vltool::EUsageError("unknown archives command '" + verb + "' (list, add, remove)");
  const std::size_t wanted = verb == "list" ? 1 : 2;
  if (positional.size() < wanted) throw vltool::EUsageError(verb + ": missing " + (verb == "add" ? "FOLDER" : "N"));
  if (positional.size() > wanted) throw vltool::EUsageError("unexpected argument '" + positional[wanted] + "'");
  if (verb != "add") o.Forbid({"--title"}, "to " + verb);
  vltool::RequireReadableSettings();
  if (verb == "list") return List();
  if (verb == "add") return Add(positional[1], o.Text("--title"));
  return Remove(positional[1]);
}

vltool::VlCommand gArchives("archives", Archives);

}  // namespace

#endif
