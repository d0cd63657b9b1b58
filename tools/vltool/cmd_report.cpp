// vltool report: the archive report of an archive database, as the station's Report command
// writes it.
//   report [--data DIR] [--lang CODE] --from YYYY-MM-DD --to YYYY-MM-DD --out FILE.xls
// DIR defaults to the station's data folder, CODE (9 English, 19 Russian, 22 Ukrainian) to the
// station's language; the texts of the study type, reason and status columns are that language's. The sheet has one line per study of the whole
// archive, newest registration first (the list's order); the studies registered from the start of
// the first day to the end of the last are filled, the others left blank. Prints the number of
// lines and of filled lines.

#if __has_include(<QString>)

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Locl.h"
#include "foundation/RegConst.h"
#include "foundation/platform/SpecialFolders.h"
#include "foundation/widgets/LoclLang.h"
#include "station/StationStart.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/FileItem.h"
#include "station/reports/ReportArray.h"
#include "tools/vltool/Command.h"

namespace {

using namespace vl;

QDate DateOption(const vltool::TOptions& aOptions, const char* aName) {
  if (!aOptions.Has(aName)) throw vltool::EUsageError(std::string(aName) + ": missing");
  int year = 0, month = 0, day = 0;
  DecodeDate(aOptions.DateTime(aName, 0, true), year, month, day);
  return QDate(year, month, day);
}

int RunReport(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--data", "--lang", "--from", "--to", "--out"}, {});
  if (!o.Positional().empty()) throw vltool::EUsageError("unexpected argument '" + o.Positional()[0] + "'");
  const QDate from = DateOption(o, "--from");
  const QDate to = DateOption(o, "--to");
  const std::string out = o.Text("--out");
  if (out.empty()) throw vltool::EUsageError("--out: missing");
  QString data = QString::fromStdString(o.Text("--data"));
  if (o.Has("--data") && data.isEmpty()) throw vltool::EUsageError("--data: empty folder name");
  if (data.isEmpty()) data = GetRoamingUserAppDataPath(true);
  if (data.isEmpty()) throw std::runtime_error("no data folder: pass --data DIR");

  const auto lang = static_cast<int>(o.WholeNumber("--lang", ReadLangCode(cStationRegKey), 0, 0xFFFF));
  InstallBuiltInTexts(TVlProgram::Station);
  const QByteArray resource = ReadLangResource(TVlProgram::Station, LangResourceName(lang));
  if (!resource.isEmpty())
    LoadLanguageFromText(std::string_view(resource.constData(), static_cast<std::size_t>(resource.size())));

  OpenArchiveDatabase(data);
  struct Closer {
    ~Closer() { CloseArchiveDatabase(); }
  } closer;
  std::vector<TFileItem> items;
  for (const TRecordListRow& row : TArchiveClientDB::GetRecordList(QString(), QString()))
    items.push_back(FileItemOf(row));
  std::vector<const TFileItem*> list;
  for (const TFileItem& item : items) list.push_back(&item);
  const TReportInterval interval = ReportIntervalOf(from, to);
  WriteReportFile(QString::fromStdString(out), list, interval);
  size_t filled = 0;
  for (const TFileItem& item : items) filled += InReportInterval(interval, item.StartRecordTime) ? 1 : 0;
  std::printf("%zu lines, %zu in the interval\n", items.size(), filled);
  return 0;
}

const vltool::VlCommand cReport("report", RunReport);

}  // namespace

#endif
