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
                Text(r.Registration.toString(Qt::ISODate)).c_str(), Text(r.FileName).c_str(),
                static_cast<unsigned long long>(r.RecN), Text(r.Name).c_str(), Text(r.DoctorName).c_str(),
                Text(r.Organization).c_str(), Text(r.RecorderModel).c_str(), Text(r.RecorderNo).c_str(), r.Duration,
                flags.c_str());
  }
}

int RunDb(const vltool::Args& aArgs) {
  const auto positional = vltool::Positional(aArgs, {"--data", "--path", "--filter"});
  if (positional.empty()) throw std::runtime_error("expected init, list or demo-fill");
  QString data = QString::fromStdString(vltool::OptionValue(aArgs, "--data"));
  if (data.isEmpty()) data = GetRoamingUserAppDataPath(true);
  if (data.isEmpty()) throw std::runtime_error("no data folder: pass --data DIR");

  OpenArchiveDatabase(data);
  struct Closer {
    ~Closer() { CloseArchiveDatabase(); }
  } closer;
  const std::string& verb = positional[0];
  if (verb == "init") {
    std::printf("%s\n", Text(GlobalArchiveClient()->FileName()).c_str());
    return 0;
  }
  if (verb == "list") {
    PrintList(TArchiveClientDB::GetRecordList(QString::fromStdString(vltool::OptionValue(aArgs, "--path")),
                                              QString::fromStdString(vltool::OptionValue(aArgs, "--filter"))));
    return 0;
  }
  if (verb == "demo-fill") {
    if (positional.size() < 2) throw std::runtime_error("demo-fill needs a count");
    bool ok = false;
    const int count = QString::fromStdString(positional[1]).toInt(&ok);
    if (!ok || count < 0) throw std::runtime_error("demo-fill needs a whole number of records, not \"" + positional[1] + "\"");
    QString root = data;
    if (!root.endsWith(u'/')) root += u'/';
    const int added = FillArchiveDemo(count, root + QStringLiteral("demo"));
    TArchiveClientDB::EndBatchUpdateDb();
    std::printf("added %d records\n", added);
    return 0;
  }
  throw std::runtime_error("unknown db command \"" + verb + "\"");
}

const vltool::VlCommand kDb("db", "db [--data DIR] init | list [--path FOLDER] [--filter TEXT] | demo-fill N", RunDb);

}  // namespace

#endif
