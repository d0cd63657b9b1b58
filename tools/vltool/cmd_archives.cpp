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

int Add(const std::vector<std::string>& aPositional, const vltool::Args& aArgs) {
  if (aPositional.size() != 2 || aPositional[1].empty())
    throw std::runtime_error("usage: archives add FOLDER [--title TITLE]");
  QString folder = QString::fromStdString(aPositional[1]);
  if (!folder.endsWith(u'/')) folder += u'/';
  ThvArchiveDefList list;
  list.LoadFromRegistry();
  const int existing = list.IndexOfFolder(folder);
  if (existing >= 0)
    throw std::runtime_error("the folder " + folder.toStdString() + " is listed already (archive " +
                             std::to_string(existing + 1) + ")");
  list.AddItem(QString::fromStdString(vltool::OptionValue(aArgs, "--title")), folder);
  list.SaveToRegistry();
  std::printf("%d\t%s\n", list.Count(), folder.toStdString().c_str());
  return 0;
}

int Remove(const std::vector<std::string>& aPositional) {
  if (aPositional.size() != 2) throw std::runtime_error("usage: archives remove N");
  ThvArchiveDefList list;
  list.LoadFromRegistry();
  int number = 0;
  try {
    number = std::stoi(aPositional[1]);
  } catch (const std::exception&) {
  }
  if (number < 1 || number > list.Count())
    throw std::runtime_error("no archive " + aPositional[1] + " (" + std::to_string(list.Count()) + " listed)");
  if (list.GetItem(number - 1)->IsFetcherFolder())
    throw std::runtime_error("archive " + aPositional[1] +
                             " is a folder of the fetcher's accounts; change it in the fetcher's settings");
  list.Delete(number - 1);
  list.SaveToRegistry();
  return 0;
}

int Archives(const vltool::Args& aArgs) {
  const auto positional = vltool::Positional(aArgs, {"--title"});
  const std::string verb = positional.empty() ? std::string() : positional[0];
  if (verb == "list" && positional.size() == 1) return List();
  if (verb == "add") return Add(positional, aArgs);
  if (verb == "remove") return Remove(positional);
  throw std::runtime_error("usage: archives list | add FOLDER [--title TITLE] | remove N");
}

vltool::VlCommand gArchives("archives", "archives list | add FOLDER [--title TITLE] | remove N", Archives);

}  // namespace

#endif
