// Opening a 24-hour study in the station: the main window's list row selected until the signal
// editor's page, the heart-rate trend and the time strip are drawn (the editor repainted), for
//   0: 12 leads at 1000 Hz (monopolar, limb leads rebuilt; about 1.4 GB),
//   1: 3 channels at 250 Hz (bipolar; about 140 MB),
// against the anchor measured in the same run: the whole file read once, sequentially, with
// read(2) in 128 KiB pieces, from the page cache (the file is read once before timing). Goals:
// 12 leads at most 0.5 s, 3 channels at most 0.3 s. Each open is timed on its own (the study is
// closed, untimed, before the next), five opens and five anchor reads interleaved; the counters
// give the medians of the wall times, their ratio and the goal, and the same for the processor
// time of the process (which a busy machine does not inflate).
//
// Run on the offscreen platform (set by the program), with a private registry, data and
// configuration folder:
//   bench_open_study
// The recordings are made once into $VL_BENCH_DATA (default: a folder under the system's
// temporary folder) and reused by later runs; the 12-lead file is written through the record
// file's own writer (the generator makes 250 Hz only), the 3-channel one by the generator.
//
// System calls of one open: every open is bracketed by two marker calls, access() of
// "/vl-bench-open-study/begin" and ".../end", so a trace shows exactly what one open costs:
//   bench/viewer/count_open_syscalls.sh build/dev/bench/viewer/bench_open_study
// (strace -f over one run of BM_OpenStudy/N; the calls between the last pair of markers, by name).
//
// Pictures: with VL_BENCH_OPEN_SHOTS=DIR the editor and the whole main window with the study open
// are written to DIR/editor-N.png and DIR/main-N.png after the first open, to compare builds.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/viewer/BenchApp.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/RegConst.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/ArchiveFrm.h"
#include "station/archive/ArchiveClientDB.h"
#include "station/archive/UpdateInvList.h"
#include "station/list/StudyListModel.h"
#include "station/viewer/SigView.h"
#include "tools/vltool/GenRecording.h"

using namespace vl;

namespace {

namespace fs = std::filesystem;

constexpr int cOpens = 5;

fs::path DataDir() {
  const char* data = std::getenv("VL_BENCH_DATA");
  const fs::path dir = data ? fs::path(data) : fs::temp_directory_path() / ("vl_bench_open_study_" + std::to_string(::getuid()));
  fs::create_directories(dir);
  return dir;
}

// A synthetic beat shape per lead (units of the writer, 50 per stored unit; 200 stored units per
// millivolt): P, QRS and T waves at the beat's time.
std::int32_t Shape(int aLead, double aSecondsFromR) {
  const double x = aSecondsFromR;
  const double p = 0.12 * std::exp(-std::pow((x + 0.18) / 0.025, 2));
  const double q = -0.10 * std::exp(-std::pow((x + 0.025) / 0.008, 2));
  const double r = (0.6 + 0.08 * aLead) * std::exp(-std::pow(x / 0.010, 2));
  const double s = -0.18 * std::exp(-std::pow((x - 0.025) / 0.009, 2));
  const double t = 0.22 * std::exp(-std::pow((x - 0.28) / 0.05, 2));
  const double sign = (aLead == 3) ? -1.0 : 1.0;  // aVR points down
  return static_cast<std::int32_t>(std::lround(sign * (p + q + r + s + t) * 200 * 50));
}

// 24 hours, 12 monopolar leads at 1000 Hz stored without the four limb leads, one beat every
// 650..1100 ms with its heart rate, written second by second through the record file's writer
// (which also writes the cue index).
void WriteTwelveLeads(const std::string& aFileName) {
  constexpr int cFs = 1000, cLeads = 12, cSeconds = 24 * 3600;
  const std::string part = aFileName + ".part";
  {
    TKvfcRecordFile f(part, TRecordFileMode::rfmWrite);
    f.SetEcgMeasFreq(cFs);
    f.SetEcgLeadSystem(TEcgLeadSystem::esMonopolar);
    f.SetEcgChannelCount(cLeads);
    f.SetReconstructionMethod(TReconstructionMethod::rmIiiAvDrop);
    f.SetOneMillivoltValue(200 * 50);
    f.SetCableCode(12);
    f.SetStartRecordTime(EncodeDate(2024, 3, 15) + EncodeTime(9, 30, 0, 0));
    f.SetRecordId(0x5612000000000024ULL);
    f.SetSenderAddress(u"sender@example.org");
    f.SetRecorderModel(u"VL-12");
    f.SetRecorderSerialNo(u"SN-1224");
    f.SetRecorderFwVersionCode(0x0001000200030004LL);
    f.PatientInfo().SetName(u"Петренко Іван Сергійович");
    f.PatientInfo().SetBirthDate(EncodeDate(1975, 4, 12));
    f.PatientInfo().SetDoctor(u"Коваленко Олена Миколаївна");
    f.PatientInfo().SetOrganization(u"Клініка «Серце»");
    std::vector<TBeat> beats;
    std::uint64_t seed = 24;
    auto next = [&seed] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::int32_t>((seed >> 33) % 451);
    };
    for (std::int64_t t = 400; t < std::int64_t{cSeconds} * 1000;) {
      const std::int32_t rr = 650 + next();
      beats.push_back(TBeat::Create(static_cast<std::int32_t>(t), 60000 / rr));
      t += rr;
    }
    // The shape of each lead from 300 ms before to 500 ms after the beat, one value per sample.
    std::vector<std::vector<std::int32_t>> shape(cLeads, std::vector<std::int32_t>(801));
    for (int c = 0; c < cLeads; ++c)
      for (int d = -300; d <= 500; ++d) shape[static_cast<std::size_t>(c)][static_cast<std::size_t>(d + 300)] = Shape(c, d / 1000.0);
    std::vector<TIntegerArray> second(cLeads, TIntegerArray(cFs));
    std::size_t b = 0;
    for (std::int32_t s = 0; s < cSeconds; ++s) {
      const std::int64_t t0 = std::int64_t{s} * cFs;
      // The beats whose shape reaches into this second (from 0.3 s before to 0.5 s after).
      while (b < beats.size() && beats[b].Time + 500 < t0) ++b;
      for (int c = 0; c < cLeads; ++c) {
        auto& out = second[static_cast<std::size_t>(c)];
        std::fill(out.begin(), out.end(), 0);
        for (std::size_t k = b; k < beats.size() && beats[k].Time - 300 < t0 + cFs; ++k) {
          const std::int64_t from = std::max<std::int64_t>(t0, beats[k].Time - 300);
          const std::int64_t to = std::min<std::int64_t>(t0 + cFs - 1, beats[k].Time + 500);
          for (std::int64_t t = from; t <= to; ++t)
            out[static_cast<std::size_t>(t - t0)] += shape[static_cast<std::size_t>(c)][static_cast<std::size_t>(t - beats[k].Time + 300)];
        }
      }
      std::vector<TBeat> now;
      for (std::size_t k = b; k < beats.size() && beats[k].Time < t0 + cFs; ++k)
        if (beats[k].Time >= t0) now.push_back(beats[k]);
      f.AddBeatsData(now.data(), static_cast<std::int32_t>(now.size()));
      f.AddEcgChannelData(second, static_cast<std::int32_t>(t0), cFs);
    }
    f.Close();
  }
  fs::rename(part, aFileName);
}

struct TStudy {
  std::string File;
  const char* Label;
  double GoalMs;
};

const TStudy& Study(int aIndex) {
  static const std::vector<TStudy> studies = [] {
    const fs::path dir = DataDir();
    std::vector<TStudy> s;
    const std::string twelve = (dir / "mono12-1000hz-86400.kvf").string();
    if (!fs::exists(twelve)) {
      std::fprintf(stderr, "writing %s\n", twelve.c_str());
      WriteTwelveLeads(twelve);
    }
    s.push_back({twelve, "24 h, 12 leads at 1000 Hz", 500});
    const std::string three = (dir / "bip3-250hz-86400.kvf").string();
    if (!fs::exists(three)) {
      std::fprintf(stderr, "generating %s\n", three.c_str());
      vltool::TGenOptions o;
      o.Layout = "bip3";
      o.Seconds = 24 * 3600;
      o.Seed = 24;
      o.KeepSamples = false;
      vltool::GenerateRecording(o, three);
    }
    s.push_back({three, "24 h, 3 channels at 250 Hz", 300});
    return s;
  }();
  return studies.at(static_cast<std::size_t>(aIndex));
}

// The station's surroundings in throw-away folders: registry, data, configuration, the archive
// database with both studies imported.
struct TStation {
  QTemporaryDir Home;
  QString DataFolder;
  std::unique_ptr<TArchiveForm> Form;

  TStation() {
    for (const char* sub : {"registry", "data", "config", "db"}) QDir(Home.path()).mkpath(sub);
    qputenv("VELSTRAND_REGISTRY_DIR", (Home.path() + "/registry").toUtf8());
    qputenv("XDG_DATA_HOME", (Home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/config").toUtf8());
    bench::OffscreenStationApp();
    InstallBuiltInTexts(TVlProgram::Station);
    DataFolder = Home.path() + "/db/";
    OpenArchiveDatabase(Home.path() + "/db");
    for (int i = 0; i < 2; ++i) TUpdateInvListThread::ProcHeaderFile(QString::fromStdString(Study(i).File), DataFolder);
    Form = std::make_unique<TArchiveForm>();
    Form->SetViewMode(vmStation);
    Form->resize(1920, 1080);
    Form->FillTable();
    Form->show();
    QCoreApplication::processEvents();
    // The first scan (started when the window is first shown) ends before anything is timed.
    while (Form->ScanRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
  }

  void Select(const std::string& aFile) {
    const int row = Form->StudyList()->RowOf(QString::fromStdString(aFile));
    Form->InvListView->selectionModel()->select(Form->StudyList()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void Close() {
    Form->InvListView->selectionModel()->clearSelection();
    QCoreApplication::processEvents();
  }
};

TStation& Station() {
  static TStation* s = new TStation;
  return *s;
}

double Median(std::vector<double> aV) {
  std::sort(aV.begin(), aV.end());
  return aV.empty() ? 0 : aV[aV.size() / 2];
}

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Now() { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Every byte of the file, sequentially, 128 KiB per read(2).
std::int64_t ReadWholeFile(const std::string& aFile) {
  std::vector<char> buf(128 * 1024);
  const int fd = ::open(aFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::int64_t total = 0;
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) total += n;
  ::close(fd);
  return total;
}

void Marker(const char* aWhat) { (void)::access(aWhat, F_OK); }

void BM_OpenStudy(benchmark::State& aState) {
  const TStudy& study = Study(static_cast<int>(aState.range(0)));
  TStation& station = Station();
  ThvSignalEditor* editor = station.Form->SignalEditor();
  ReadWholeFile(study.File);  // into the page cache
  std::vector<double> open, anchor, openCpu, anchorCpu;
  bool shot = false;
  for (auto _ : aState) {
    for (int i = 0; i < cOpens; ++i) {
      station.Close();
      Marker("/vl-bench-open-study/begin");
      const double c0 = CpuNow(), t0 = Now();
      station.Select(study.File);
      editor->repaint();
      const double t1 = Now(), c1 = CpuNow();
      Marker("/vl-bench-open-study/end");
      if (!station.Form->OpenedRecording()) {
        aState.SkipWithError("the study did not open");
        return;
      }
      open.push_back(t1 - t0);
      openCpu.push_back(c1 - c0);
      const double ac0 = CpuNow(), a0 = Now();
      benchmark::DoNotOptimize(ReadWholeFile(study.File));
      anchor.push_back(Now() - a0);
      anchorCpu.push_back(CpuNow() - ac0);
      const char* shots = std::getenv("VL_BENCH_OPEN_SHOTS");
      if (shots && !shot) {
        shot = true;
        const QString n = QString::number(aState.range(0));
        editor->grab().toImage().save(QString::fromUtf8(shots) + "/editor-" + n + ".png");
        station.Form->grab().toImage().save(QString::fromUtf8(shots) + "/main-" + n + ".png");
      }
    }
  }
  station.Close();
  const double ours = Median(open), base = Median(anchor);
  aState.counters["open_ms"] = ours;
  aState.counters["anchor_ms"] = base;
  aState.counters["ratio"] = base > 0 ? ours / base : 0;
  aState.counters["goal_ms"] = study.GoalMs;
  aState.counters["max_open_ms"] = *std::max_element(open.begin(), open.end());
  // Processor time of the whole process over the same spans (a busy machine does not inflate
  // it; the filter's helper threads count in).
  const double oursCpu = Median(openCpu), baseCpu = Median(anchorCpu);
  aState.counters["open_cpu_ms"] = oursCpu;
  aState.counters["anchor_cpu_ms"] = baseCpu;
  aState.counters["cpu_ratio"] = baseCpu > 0 ? oursCpu / baseCpu : 0;
  aState.SetLabel(study.Label);
}
BENCHMARK(BM_OpenStudy)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
