// vltool shot: renders a window of the programs offscreen into a PNG, in a chosen language.
//   shot WINDOW --lang 9|19|22 --out FILE.png
// Windows are listed in cShotWindows; a new window joins with one line there (name, program whose
// texts and language resources it uses, factory, and for a modal window that an action opens, the
// action). The language is loaded from the program's built-in resources as the program loads it,
// without storing LangCode, and applied to the window after its factory made it (and to a window
// an action opens, by the action itself).

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QItemSelectionModel>
#include <QPixmap>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <QTemporaryDir>

#include "fetcher/FetcherSettingsFrm.h"
#include "foundation/ConstList.h"
#include "foundation/Locl.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"
#include "station/ArchiveFrm.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/analysis/HrvFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/ArchiveDefList.h"
#include "station/archive/UpdateInvList.h"
#include "station/dialogs/ArchiveSelectFrm.h"
#include "station/dialogs/GroupProg.h"
#include "station/dialogs/HV2StartForm.h"
#include "station/dialogs/PatientFrm.h"
#include "station/dialogs/PatientsFrm.h"
#include "station/dialogs/SelectTimeInterval.h"
#include "station/list/StudyListModel.h"
#include "station/reports/ReportFrm.h"
#include "station/viewer/ShotPanels.h"
#include "tools/vltool/GenRecording.h"
#include "tools/vltool/Command.h"

namespace vltool {
std::unique_ptr<QWidget> ShotConclusionPage();  // ShotConclusion.cpp
}

namespace {

using namespace vl;

// Archives to show in the archive manager: two of the station's, the first selected, and a
// folder of the fetcher's accounts (in memory only: nothing is stored).
ThvArchiveDefList& ShotArchives(ThvArchiveDefList& aList) {
  aList.Clear();
  aList.SetSelected(aList.AddItem("", "/home/doctor/Velstrand/"));
  aList.AddItem("", "/home/doctor/Velstrand/Clinic 2/");
  aList.AddItem(QString::fromUtf16(cFetcherTitle), "/home/doctor/Velstrand/Mail/");
  return aList;
}

// The archive manager with the fetcher's row chosen: Edit is off on it, Delete is not.
ThvArchiveDefList& ShotArchiveList() {
  static ThvArchiveDefList list;
  if (list.Count() == 0) ShotArchives(list).SetSelected(list.GetItem(2));
  return list;
}

// The HRV window over five minutes of a generated ten-minute recording, the view at minute 8.
std::unique_ptr<QWidget> ShotHrvForm() {
  const std::string path = "/tmp/vltool_shot_hrv_" + std::to_string(::getpid()) + ".kvf";
  vltool::TGenOptions o;
  o.Layout = "bip3";
  o.Seconds = 600;
  o.KeepSamples = false;
  vltool::GenerateRecording(o, path);
  TKvfcRecordFile file(path, TRecordFileMode::rfmRead);
  ::unlink(path.c_str());
  const THrvRange range = HrvRangeOf(file.EcgLength(), file.EcgMeasFreq(), 480 * file.EcgMeasFreq());
  TPatInfoRec patient;
  patient.Name = file.PatientInfo().Name();
  patient.Gender = file.PatientInfo().Gender() ? 0 : 1;
  patient.Birthdate = file.PatientInfo().BirthDate();
  patient.Note = file.PatientInfo().Note();
  return ShowHrvAnalysis(file, patient, range.Start, range.Length, file.StartRecordTime());
}

// A throw-away data folder (ending with '/') with the archive database open in it.
const QString& ShotDataFolder() {
  static QTemporaryDir dir;
  static const QString folder = [] {
    OpenArchiveDatabase(dir.path());
    return dir.path() + "/";
  }();
  return folder;
}

// A throw-away archive with three patients for the patient windows; the id of the first.
TID ShotPatients() {
  static TID first = 0;
  if (first == 0) {
    ShotDataFolder();
    TArchiveClientDB::UpdatePatient(first, QString::fromUtf8("Петренко Іван Сергійович"), 0, QDate(1975, 4, 12), 178,
                                    82, "2841507733", {}, QString::fromUtf8("Київ"), "+380501234567", {});
    for (const auto& [name, born] : {std::pair{"Коваленко Олена", QDate(1982, 11, 3)},
                                     std::pair{"Smith John", QDate(1960, 1, 30)}}) {
      TID id = 0;
      TArchiveClientDB::UpdatePatient(id, QString::fromUtf8(name), 1, born, 0, 0, {}, {}, {}, {}, {});
    }
  }
  return first;
}

// The main window with a generated 12-lead study of its archive open (its row selected), for the
// windows that its actions open.
std::unique_ptr<QWidget> ShotMainWithStudy() {
  const QString folder = ShotDataFolder() + "studies/";
  QDir().mkpath(folder);
  const QString path = folder + "study.kvf";
  vltool::TGenOptions o;
  o.Layout = "mono12-m1";
  o.Seconds = 20;
  o.KeepSamples = false;
  vltool::GenerateRecording(o, path.toStdString());
  TUpdateInvListThread::ProcHeaderFile(path, ShotDataFolder());
  auto f = std::make_unique<TArchiveForm>();
  f->SetViewMode(vmStation);
  f->resize(1180, 720);
  f->FillTable();
  f->InvListView->selectionModel()->select(f->StudyList()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (!f->OpenedRecording()) throw std::runtime_error("the study did not open");
  return f;
}

TArchiveForm& MainOf(QWidget& aWindow) { return static_cast<TArchiveForm&>(aWindow); }

struct TShotWindow {
  const char* rName;
  TVlProgram rProgram;
  std::function<std::unique_ptr<QWidget>()> rMake;
  // Set for a modal window that an action of the made window opens: the picture is of that
  // window, reached the way a user reaches it.
  std::function<void(QWidget& aMade)> rOpen = {};
};

const TShotWindow cShotWindows[] = {
    {"about", TVlProgram::Station,
     [] {
       SetAboutLinks(ReadAboutLinks());  // this installation's contacts, as the programs read them
       auto f = std::make_unique<TAboutForm>();
       f->SetAppName(QString::fromStdU16String(ConstText(45)));
       return f;
     }},
    {"splash", TVlProgram::Station,
     [] {
       SetAboutLinks(ReadAboutLinks());
       auto f = std::make_unique<TAboutForm>();
       f->SetAppName(QString::fromStdU16String(ConstText(45)));
       f->SetStartupMode();
       return f;
     }},
    {"notice", TVlProgram::Station,  // "Recorder is not connected", as the synchronisation shows it
     [] {
       return std::make_unique<TMessageDlg>(QString(), QString::fromStdU16String(ConstText(71)), mtInformation,
                                            QStringList(), MsgDlgBtn(mbOK));
     }},
    {"settingsnotice", TVlProgram::Station,  // a settings file set aside at start
     [] {
       const TRegRecovery recovery{"/home/doctor/.config/Velstrand/registry/HKCU.reg", "line 2: unknown line",
                                   "/home/doctor/.config/Velstrand/registry/HKCU.reg.corrupt-4242-0-1773483300000000"};
       return std::make_unique<TMessageDlg>(QString(), RegRecoveryText(recovery, 472), mtWarning, QStringList(),
                                            MsgDlgBtn(mbOK));
     }},
    {"archives", TVlProgram::Station, [] { return std::make_unique<TArchiveSelectForm>(ShotArchiveList()); }},
    {"fetcher", TVlProgram::Fetcher, [] { return std::make_unique<TFetcherSettingsForm>("", "", ""); }},
    {"fetcherlog", TVlProgram::Fetcher, [] { return std::make_unique<TLogForm>(); }},
    {"progress", TVlProgram::Station,
     [] {
       auto f = std::make_unique<TProgForm>();
       f->SetProgress(40);
       return f;
     }},
    {"interval", TVlProgram::Station,
     [] {
       auto f = std::make_unique<TSelectTimeIntervalForm>();
       f->SetIntervalFrom(QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
       f->SetIntervalTo(QDateTime(QDate(2026, 3, 31), QTime(0, 0)));
       return f;
     }},
    {"hrv", TVlProgram::Station, [] { return ShotHrvForm(); }},
    {"patients", TVlProgram::Station,
     [] {
       ShotPatients();
       auto f = std::make_unique<TPatientsForm>();
       f->FillTable();
       f->SelectRow(0);
       return f;
     }},
    {"patient", TVlProgram::Station,
     [] {
       auto f = std::make_unique<TPatientForm>();
       f->SetId(ShotPatients());
       return f;
     }},
    {"start", TVlProgram::Station,
     [] {
       static TArchiveListStartPage archives(ShotArchiveList());
       return std::make_unique<TStartForm>(archives);
     }},
    {"panels", TVlProgram::Station, [] { return MakeShotPanels(); }},
    {"report", TVlProgram::Station,
     [] {  // the strip report of a generated 12-lead recording, from its start
       const std::string path = "/tmp/vltool_shot_report_" + std::to_string(::getpid()) + ".kvf";
       vltool::TGenOptions o;
       o.Layout = "mono12-m1";
       o.Seconds = 20;
       o.KeepSamples = false;
       vltool::GenerateRecording(o, path);
       static TKvfcRecordFile file(path, TRecordFileMode::rfmRead);
       ::unlink(path.c_str());
       auto f = std::make_unique<TReportForm>();
       f->SetConclusion(QString::fromStdU16String(file.Conclusion()));
       f->SetEcgInfo(&file);
       f->SetEcgProcessor(&file);
       f->resize(1180, 800);
       return f;
     }},
    {"main", TVlProgram::Station,
     [] {
       auto f = std::make_unique<TArchiveForm>();
       f->SetViewMode(vmStation);
       f->resize(1180, 720);
       return f;
     }},
    {"conclusion", TVlProgram::Station, [] { return vltool::ShotConclusionPage(); }},
    {"mainstudy", TVlProgram::Station, [] { return ShotMainWithStudy(); }},
    {"mainhv", TVlProgram::Station,
     [] {  // the import mode of a modal caller, a study selected
       auto f = ShotMainWithStudy();
       MainOf(*f).SetViewMode(vmHV);
       return f;
     }},
    {"mainstart", TVlProgram::Station,
     [] {  // the import mode's start page, as Init opens it over the archive list
       ShotDataFolder();
       ShotArchives(GlobalArchiveDefList());
       auto f = std::make_unique<TArchiveForm>();
       f->SetViewMode(vmHV);
       f->resize(1180, 720);
       return f;
     },
     [](QWidget& aMain) { MainOf(aMain).Init(); }},
    {"mainprint", TVlProgram::Station, [] { return ShotMainWithStudy(); },
     [](QWidget& aMain) { MainOf(aMain).PrintAction->trigger(); }},
    {"mainarchives", TVlProgram::Station,
     [] {
       ShotArchives(GlobalArchiveDefList());
       return ShotMainWithStudy();
     },
     [](QWidget& aMain) { MainOf(aMain).PathAction->trigger(); }},
};

}  // namespace

namespace vltool {

// The application of the window commands, offscreen; made once.
QApplication& OffscreenApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "vltool";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Lays the widget out, shows it offscreen and writes what it shows (client area) to a PNG.
// Throws on failure.
void RenderWidgetToPng(QWidget& aWidget, const QString& aFileName) {
  aWidget.ensurePolished();
  aWidget.show();
  QCoreApplication::processEvents();
  const QImage image = aWidget.grab().toImage();
  if (image.isNull()) throw std::runtime_error("the window rendered nothing");
  if (!image.save(aFileName, "PNG")) throw std::runtime_error("cannot write " + aFileName.toStdString());
}

namespace {

// Shows aMade, runs aOpen, which opens a modal window, and writes what that window shows to a
// PNG once it is up; then the window is closed, which ends aOpen. Throws when no window opened.
void RenderOpenedWindowToPng(QWidget& aMade, const std::function<void(QWidget&)>& aOpen, const QString& aFileName) {
  aMade.show();
  QCoreApplication::processEvents();
  std::exception_ptr failure;
  bool rendered = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog || dialog == &aMade) return;
    poll.stop();
    // The window settles first (a maximised window is laid out again at its final size).
    QDeadlineTimer settle(200);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    try {
      RenderWidgetToPng(*dialog, aFileName);
      rendered = true;
    } catch (...) {
      failure = std::current_exception();
    }
    dialog->done(QDialog::Rejected);
  });
  poll.start(10);
  aOpen(aMade);
  poll.stop();
  if (failure) std::rethrow_exception(failure);
  if (!rendered) throw std::runtime_error("the action opened no window");
}

int Shot(const Args& aArgs) {
  const TOptions o(aArgs, {"--lang", "--out"}, {});
  const auto& pos = o.Positional();
  const std::string out = o.Text("--out");
  if (pos.size() != 1 || out.empty()) throw EUsageError(UsageText("shot"));
  const TShotWindow* window = nullptr;
  for (const auto& w : cShotWindows)
    if (pos[0] == w.rName) window = &w;
  if (!window) {
    std::string names;
    for (const auto& w : cShotWindows) names += std::string(names.empty() ? "" : ", ") + w.rName;
    throw EUsageError("unknown window '" + pos[0] + "' (known: " + names + ")");
  }
  const auto lang = static_cast<int>(o.WholeNumber("--lang", 19, 0, std::numeric_limits<int>::max()));
  // Writing would block on a FIFO and fail late on a folder: only a new or a regular file is taken.
  struct stat st {};
  if (::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw std::runtime_error("--out: not a regular file: " + out);

  OffscreenApp();
  InstallBuiltInTexts(window->rProgram);
  const QByteArray resource = ReadLangResource(window->rProgram, LangResourceName(lang));
  if (resource.isEmpty()) throw EUsageError("--lang: no language resource for code " + std::to_string(lang));
  std::shared_ptr<TLocl> locl =
      LoadLanguageFromText(std::string_view(resource.constData(), static_cast<std::size_t>(resource.size())));
  std::unique_ptr<QWidget> w = window->rMake();
  Localize(*locl, w.get());
  if (window->rOpen)
    RenderOpenedWindowToPng(*w, window->rOpen, QString::fromStdString(out));
  else
    RenderWidgetToPng(*w, QString::fromStdString(out));
  std::printf("%s\n", out.c_str());
  return 0;
}

// The help lists the windows of cShotWindows.
VlCommand gShot("shot", Shot, [] {
  std::string u = "WINDOW:";
  for (const auto& w : cShotWindows) u += std::string(" ") + w.rName;
  return u;
});

}  // namespace
}  // namespace vltool
