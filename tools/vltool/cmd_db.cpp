// vltool db: the archive database the way the station sees it.
//   db [--data DIR] init                                  open (create) VlArchive.sqlite in DIR
//   db [--data DIR] list [--path FOLDER] [--filter TEXT]  the study list, newest first
//   db [--data DIR] demo-fill N                           add N synthetic studies
// DIR defaults to the station's data folder. The list prints one tab-separated line per record:
// id, registration, file, record number, patient, doctor, organisation, recorder, duration (s),
// flags (N new, L loaded, I important, M message, D draft).

// The archive layer needs QtCore; a build without Qt has no archive and no "db" command.
#if __has_include(<QString>)

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/platform/SpecialFolders.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDemo.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

std::string Text(const QString& aText) { return aText.toStdString(); }

void PrintList(const std::vector<TRecordListRow>& aRows) {
  for (const auto& r : aRows) {
    std::string flags;
    if (r.New) flags += 'N';
    if (r.Loaded) flags += 'L';
    if (r.Mark & 1) flags += 'I';
    if (r.HasMessage) flags += 'M';
    if (r.Draft) flags += 'D';
    std::printf("%lld\t%s\t%s\t%llu\t%s\t%s\t%s\t%s %s\t%d\t%s\n", static_cast<long long>(r.ID),
                Text(r.Registration.ToDateTime().toString(Qt::ISODate)).c_str(), Text(r.FileName).c_str(),
                static_cast<unsigned long long>(r.RecN), Text(r.Name).c_str(), Text(r.DoctorName).c_str(),
                Text(r.Organization).c_str(), Text(r.RecorderModel).c_str(), Text(r.RecorderNo).c_str(), r.Duration,
                flags.c_str());
  }
}

int RunDb(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--data", "--path", "--filter"}, {});
  const auto& positional = o.Positional();
  if (positional.empty()) throw vltool::EUsageError("expected init, list or demo-fill");
  const std::string& verb = positional[0];
  const std::size_t wanted = verb == "demo-fill" ? 2 : 1;
  if (verb != "init" && verb != "list" && verb != "demo-fill")
    throw vltool::EUsageError("unknown db command '" + verb + "' (init, list, demo-fill)");
  if (verb != "list") o.Forbid({"--path", "--filter"}, "to " + verb);
  if (positional.size() < wanted) throw vltool::EUsageError("demo-fill: missing count");
  if (positional.size() > wanted) throw vltool::EUsageError("unexpected argument '" + positional[wanted] + "'");
  const int count = verb == "demo-fill"
                        ? static_cast<int>(vltool::ParseWholeNumber(positional[1], "demo-fill", 0,
                                                                    std::numeric_limits<int>::max()))
                        : 0;
  QString data = QString::fromStdString(o.Text("--data"));
  if (o.Has("--data") && data.isEmpty()) throw vltool::EUsageError("--data: empty folder name");
  if (data.isEmpty()) data = GetRoamingUserAppDataPath(true);
  if (data.isEmpty()) throw std::runtime_error("no data folder: pass --data DIR");

  OpenArchiveDatabase(data);
  struct Closer {
    ~Closer() { CloseArchiveDatabase(); }
  } closer;
  if (verb == "init") {
    std::printf("%s\n", Text(GlobalArchiveClient()->FileName()).c_str());
    return 0;
  }
  if (verb == "list") {
    PrintList(TArchiveClientDB::GetRecordList(QString::fromStdString(o.Text("--path")),
                                              QString::fromStdString(o.Text("--filter"))));
    return 0;
  }
  QString root = data;
  if (!root.endsWith(u'/')) root += u'/';
  const int added = FillArchiveDemo(count, root + QStringLiteral("demo"));
  TArchiveClientDB::EndBatchUpdateDb();
  std::printf("added %d records\n", added);
  return 0;
}

const vltool::VlCommand cDb("db", RunDb);

}  // namespace

#endif
