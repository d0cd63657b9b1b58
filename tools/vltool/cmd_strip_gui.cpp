// vltool strip: the strip report of a recording as a PDF, the pages the station prints.
//   strip FILE.kvf [--at S] [--speed V] [--scale K] [--duration D] [--no-title] [--lang 9|19|22]
//         --out FILE.pdf
// --at: the first strip starts S seconds into the recording (default: at its start; a time past
// the end is the end); --speed: mm/s, one of 6.25 12.5 25 50 100 200 (default 50); --scale:
// mm/mV, one of 2.5 5 10 20 40 (default 10); --duration: seconds of signal (default: what is left,
// at most 120 s, rounded up to whole strips); --no-title: no information block; --lang: the
// language of the texts (default English). Times and numbers are in the user's formats (the
// locale of LANG / LC_ALL). Prints the page count.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QString>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

#include "foundation/Locl.h"
#include "foundation/PosixFile.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/reports/ReportFrm.h"
#include "station/reports/StripReport.h"
#include "tools/vltool/Command.h"

namespace vltool {
// The application of the window commands, offscreen (cmd_shot_gui.cpp).
QApplication& OffscreenApp();
}  // namespace vltool

namespace {

using namespace vl;

constexpr int cEnglish = 9;
constexpr int cPdfDpi = 600;

// aValue as an index of the control bar's list read by aByIndex, else a usage error.
int ListIndex(const std::string& aOption, double aValue, int aCount, float (*aByIndex)(int)) {
  std::string known;
  for (int i = 0; i < aCount; ++i) {
    if (std::fabs(aByIndex(i) - aValue) < 1e-6) return i;
    if (!known.empty()) known += ' ';
    known += QString::number(aByIndex(i)).toStdString();
  }
  throw vltool::EUsageError(aOption + ": must be one of " + known);
}

int Strip(const vltool::Args& aArgs) {
  const vltool::TOptions o(aArgs, {"--at", "--speed", "--scale", "--duration", "--lang", "--out"}, {"--no-title"});
  const std::string out = o.Text("--out");
  if (o.Positional().size() != 1 || out.empty())
    throw vltool::EUsageError(vltool::UsageText("strip"));
  const auto lang = static_cast<int>(o.WholeNumber("--lang", cEnglish, 0, std::numeric_limits<int>::max()));
  const int speedIndex = ListIndex("--speed", o.Real("--speed", 50, 0, 1e6), 6, SweepSpeedByIndex);
  const int scaleIndex = ListIndex("--scale", o.Real("--scale", 10, 0, 1e6), 5, SensitivityByIndex);
  const double at = o.Real("--at", 0, 0, 1e9);
  const double duration = o.Real("--duration", 0, 0, 1e9);
  if (o.Has("--duration") && duration <= 0) throw vltool::EUsageError("--duration: must be more than 0");

  const std::string path = o.Positional()[0];
  vltool::CheckRegularFile(path, false);
  if (const std::string same = OutputIsInputError(path, out); !same.empty()) throw std::runtime_error(same);
  TKvfcRecordFile file(path, TRecordFileMode::rfmRead);
  if (!IsPrintable(file))
    throw std::runtime_error(path + ": the recording has no sampling rate or millivolt value; nothing to print");

  vltool::OffscreenApp();
  InstallBuiltInTexts(TVlProgram::Station);
  const QByteArray resource = ReadLangResource(TVlProgram::Station, LangResourceName(lang));
  if (resource.isEmpty()) throw vltool::EUsageError("--lang: no language resource for code " + std::to_string(lang));
  std::shared_ptr<TLocl> locl =
      LoadLanguageFromText(std::string_view(resource.constData(), static_cast<std::size_t>(resource.size())));

  // The window's own choices make the report, so the pages are the ones it prints.
  TReportForm form;
  if (locl) Localize(*locl, &form);
  form.SetConclusion(QString::fromStdU16String(file.Conclusion()));
  form.SetEcgInfo(&file);
  const double start = std::min(std::round(at * file.EcgMeasFreq()), static_cast<double>(file.EcgLength()));
  form.SetStartTimeCount(static_cast<std::int32_t>(start));
  form.SetEcgProcessor(&file);
  form.FromStartCheckBox->setChecked(!o.Has("--at"));
  form.FromStartClick();
  form.SpeedComboBox->setCurrentIndex(speedIndex);
  form.SpeedChange();
  form.ScaleComboBox->setCurrentIndex(scaleIndex);
  form.ScaleChange();
  form.InfoCheckBox->setChecked(!o.Has("--no-title"));
  form.InfoClick();

  TStripReport report = form.Report();
  if (o.Has("--duration"))
    report.StripCount =
        std::min(report.StripCount, StripCount(duration, report.PrintParam.SweepSpeed, report.SliceWidth));
  std::string error;
  if (!WriteReportPdf(report, QString::fromStdString(out), cPdfDpi, error)) throw std::runtime_error(error);
  std::printf("%s: %d page(s), %d strip(s)\n", out.c_str(), report.PageCount(), report.StripCount);
  return 0;
}

vltool::VlCommand gStrip("strip", Strip);

}  // namespace
