// vltool view and vltool shot editor: the signal editor over a recording.
//   view FILE.kvf [--at SECONDS] [--filters notch,lp,baseline] [--ft-mode] [--lang 9|19|22]
//     opens the editor in a window (a developer's viewer until the station's study list exists);
//   shot editor FILE.kvf [--at SECONDS] [--width W --height H] [--filters notch,lp,baseline]
//                        [--ft-mode] [--lang 9|19|22] --out FILE.png
//     renders it offscreen into a PNG.
// --ft-mode switches the editor's FTMode on (the channel labels show their voltage scales).
// The recording is read through the record file and passed through the filter chain, as the
// station shows it; the bar's filter buttons switch the three filters on and off.

#include <QApplication>
#include <QString>
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/ConstList.h"
#include "foundation/Locl.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/LoclLang.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/viewer/SigView.h"
#include "tools/vltool/Command.h"

namespace vltool {

// Lays a widget out offscreen and writes it to a PNG (cmd_shot_gui.cpp).
void RenderWidgetToPng(QWidget& aWidget, const QString& aFileName);

namespace {

using namespace vl;

// The recording, its filter chain and the editor that shows it.
struct TViewer {
  std::unique_ptr<TKvfcRecordFile> Record;
  TEcgSignalFilter Filter;
  std::unique_ptr<ThvSignalEditor> Editor;
};

// The filter buttons' bits of the filters named on the command line.
TViewFilterTypeSet ParseFilters(const std::string& aNames) {
  TViewFilterTypeSet set = 0;
  std::stringstream names(aNames);
  std::string name;
  while (std::getline(names, name, ',')) {
    if (name == "notch")
      set |= ft50;
    else if (name == "lp")
      set |= ft75;
    else if (name == "baseline")
      set |= ftAds;
    else if (!name.empty() && name != "none")
      throw EUsageError("--filters: unknown filter '" + name + "' (notch, lp, baseline, none)");
  }
  return set;
}

void ApplyFilters(TEcgSignalFilter& aFilter, TViewFilterTypeSet aSet) {
  auto set = [&](bool aOn, TFilterClass aClass) {
    if (aOn)
      aFilter.IncludeFilter(aClass);
    else
      aFilter.ExcludeFilter(aClass);
  };
  set(aSet & ft50, &TFilter50f250::Class);
  set(aSet & ft75, &TFilter250::Class);
  set(aSet & ftAds, &TBaselineFilter::Class);
}

void LoadTexts(int aLang) {
  InstallBuiltInTexts(TVlProgram::Station);
  const QByteArray resource = ReadLangResource(TVlProgram::Station, LangResourceName(aLang));
  if (resource.isEmpty()) throw EUsageError("--lang: no language resource for code " + std::to_string(aLang));
  LoadLanguageFromText(std::string_view(resource.constData(), static_cast<std::size_t>(resource.size())));
}

// Opens the recording and builds the editor over it, at aAtSeconds, with the filters on.
std::unique_ptr<TViewer> OpenViewer(const std::string& aFile, double aAtSeconds, TViewFilterTypeSet aFilters,
                                    bool aFTMode) {
  CheckRegularFile(aFile, false);
  auto v = std::make_unique<TViewer>();
  v->Record = std::make_unique<TKvfcRecordFile>(aFile, TRecordFileMode::rfmRead);
  v->Filter.SetEcgSignal(v->Record.get());
  ApplyFilters(v->Filter, aFilters);
  v->Editor = std::make_unique<ThvSignalEditor>();
  ThvSignalEditor& e = *v->Editor;
  e.setWindowTitle(QString::fromStdString(aFile));
  e.SetStartTime(v->Record->StartRecordTime());
  e.SetFlipEnabled(true);
  e.SetFlip(v->Record->Flip());
  e.SetShowBeatMarkers(true);
  e.SetFTMode(aFTMode);
  e.SetEcgProcessor(&v->Filter);
  e.SetFilterStatus(aFilters);
  TViewer* raw = v.get();
  QObject::connect(&e, &ThvSignalEditor::OnFilterChange, &e, [raw](TViewFilterTypeSet aSet) {
    ApplyFilters(raw->Filter, aSet);
    raw->Editor->UpdateView();
  });
  e.SetMarkerTimeCount(static_cast<std::int64_t>(aAtSeconds * v->Record->EcgMeasFreq()));
  return v;
}

QApplication& App(bool aOffscreen) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  if (aOffscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "vltool";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

int ShotEditor(const Args& aArgs) {
  const TOptions o(aArgs, {"--at", "--width", "--height", "--filters", "--lang", "--out"}, {"--ft-mode"});
  const auto& pos = o.Positional();
  const std::string out = o.Text("--out");
  if (pos.size() != 1 || out.empty())
    throw EUsageError(UsageText("shot editor"));
  const double at = o.Real("--at", 0, 0, 1e9);
  const auto width = static_cast<int>(o.WholeNumber("--width", 1400, 200, 8000));
  const auto height = static_cast<int>(o.WholeNumber("--height", 900, 200, 8000));
  const TViewFilterTypeSet filters = ParseFilters(o.Text("--filters"));
  const auto lang = static_cast<int>(o.WholeNumber("--lang", 19, 0, std::numeric_limits<int>::max()));
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw std::runtime_error("--out: not a regular file: " + out);
  App(true);
  LoadTexts(lang);
  auto v = OpenViewer(pos[0], at, filters, o.Has("--ft-mode"));
  v->Editor->resize(width, height);
  RenderWidgetToPng(*v->Editor, QString::fromStdString(out));
  std::printf("%s\n", out.c_str());
  return 0;
}

int View(const Args& aArgs) {
  const TOptions o(aArgs, {"--at", "--filters", "--lang"}, {"--ft-mode"});
  const auto& pos = o.Positional();
  if (pos.size() != 1) throw EUsageError(UsageText("view"));
  const double at = o.Real("--at", 0, 0, 1e9);
  const TViewFilterTypeSet filters = ParseFilters(o.Text("--filters"));
  const auto lang = static_cast<int>(o.WholeNumber("--lang", 19, 0, std::numeric_limits<int>::max()));
  QApplication& app = App(false);
  LoadTexts(lang);
  auto v = OpenViewer(pos[0], at, filters, o.Has("--ft-mode"));
  v->Editor->resize(1400, 900);
  v->Editor->show();
  return app.exec();
}

VlCommand gShotEditor("shot editor", ShotEditor);
VlCommand gView("view", View);

}  // namespace
}  // namespace vltool
