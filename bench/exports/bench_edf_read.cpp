// Reading a whole 24-hour 12-channel EDF file at 250 Hz (one-second data records, 518 MB) into a
// TEDFDoc, beside Debian's EDFlib reading every sample of the same file with
// edfread_digital_samples (goal: at most 1.5x EDFlib's time, and the document's memory at most
// 1.2x the file). The file is written once per run and read from the page cache by both.
//
// Two anchors: EDFlib one data record of one signal at a time into a reused buffer (the
// smallest work: nothing kept), and each signal whole into its own buffer (every sample kept, as
// the document keeps them). Counters: the document's memory after the read and the peak during
// it (resident set, the peak reset before each read), both also as a ratio to the file's size.
// The floor of any reader that keeps the samples: the first touch of as much fresh memory as the
// file (on a virtual machine each new page is expensive), timed as BM_FreshMemoryOfTheFileSize.

#include <benchmark/benchmark.h>
#include <edflib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "recordings/formats/EDF.h"

namespace {

namespace fs = std::filesystem;

constexpr int cSignals = 12;
constexpr int cRate = 250;
constexpr int cRecords = 86400;

const std::string& EdfFile() {
  static const std::string path = [] {
    const fs::path dir = fs::temp_directory_path() / "vl_bench_edf_read";
    fs::create_directories(dir);
    const std::string name = (dir / "day12.edf").string();
    const std::int64_t size = 256 * (cSignals + 1) + std::int64_t{cRecords} * cSignals * cRate * 2;
    if (fs::exists(name) && static_cast<std::int64_t>(fs::file_size(name)) == size) return name;
    vl::TEDFDoc header;
    header.SetLocalPatID("X X X X");
    header.SetLocalRecID("Startdate 01-JAN-2024 X X X");
    header.SetStartDate("01.01.24");
    header.SetStartTime("08.00.00");
    header.SetiDurationOfData(1);
    header.SetiNumOfSignals(cSignals);
    for (int s = 0; s < cSignals; ++s) {
      header.SetSignalLabel(s, "ECG " + std::to_string(s + 1));
      header.SetPhysDim(s, "uV");
      header.SetePhysMin(s, -32768);
      header.SetePhysMax(s, 32767);
      header.SetidigMin(s, -32768);
      header.SetidigMax(s, 32767);
      header.SetiNumOfSamples(s, cRate);
    }
    header.SetiNumOfDataRecs(cRecords);
    std::ofstream out(name, std::ios::binary);
    out << header.header();
    std::vector<char> record(cSignals * cRate * 2);
    for (int r = 0; r < cRecords; ++r) {
      for (int s = 0; s < cSignals; ++s)
        for (int i = 0; i < cRate; ++i) {
          const double t = (static_cast<double>(r) * cRate + i) / cRate;
          const auto v = static_cast<std::int16_t>(800 * std::sin(t * 7.5 + s) + 40 * std::sin(t * 310.0 * (s + 1)));
          record[2 * (s * cRate + i)] = static_cast<char>(v & 0xFF);
          record[2 * (s * cRate + i) + 1] = static_cast<char>((v >> 8) & 0xFF);
        }
      out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + name);
    return name;
  }();
  return path;
}

double FileMb() { return static_cast<double>(fs::file_size(EdfFile())) / (1 << 20); }

// Resident set now and its peak since the last reset, in MB.
double StatusMb(const char* aField) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(aField, 0) == 0) return std::stod(line.substr(std::string(aField).size())) / 1024;
  return 0;
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_TEDFDocRead(benchmark::State& aState) {
  const std::string& name = EdfFile();
  double held = 0, peak = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const double before = StatusMb("VmRSS:");
    ResetPeak();
    auto doc = std::make_unique<vl::TEDFDoc>();
    aState.ResumeTiming();
    doc->ReadFromFile(name);
    aState.PauseTiming();
    if (doc->StatusCode() != 0) aState.SkipWithError(doc->StatusText().c_str());
    held = StatusMb("VmRSS:") - before;
    peak = StatusMb("VmHWM:") - before;
    doc.reset();
    aState.ResumeTiming();
  }
  aState.counters["file_MB"] = FileMb();
  aState.counters["held_MB"] = held;
  aState.counters["peak_MB"] = peak;
  aState.counters["held_per_file"] = held / FileMb();
  aState.counters["peak_per_file"] = peak / FileMb();
}
BENCHMARK(BM_TEDFDocRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// EDFlib: every sample of every signal, record by record into a reused buffer (aState.range(0)
// 0), or each signal whole into a buffer of its own (1).
void BM_EdflibRead(benchmark::State& aState) {
  const std::string& name = EdfFile();
  const bool whole = aState.range(0) == 1;
  double peak = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const double before = StatusMb("VmRSS:");
    ResetPeak();
    aState.ResumeTiming();
    edf_hdr_struct hdr{};
    if (edfopen_file_readonly(name.c_str(), &hdr, EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) {
      aState.SkipWithError("EDFlib cannot open the file");
      break;
    }
    std::int64_t sum = 0;
    if (whole) {
      std::vector<std::vector<int>> signals(static_cast<std::size_t>(hdr.edfsignals));
      for (int s = 0; s < hdr.edfsignals; ++s) {
        auto& buf = signals[static_cast<std::size_t>(s)];
        buf.resize(static_cast<std::size_t>(hdr.signalparam[s].smp_in_file));
        sum += edfread_digital_samples(hdr.handle, s, static_cast<int>(buf.size()), buf.data());
      }
      aState.PauseTiming();
      peak = StatusMb("VmHWM:") - before;
      aState.ResumeTiming();
    } else {
      std::vector<int> buf(static_cast<std::size_t>(hdr.signalparam[0].smp_in_datarecord));
      for (long long r = 0; r < hdr.datarecords_in_file; ++r)
        for (int s = 0; s < hdr.edfsignals; ++s) {
          buf.resize(static_cast<std::size_t>(hdr.signalparam[s].smp_in_datarecord));
          sum += edfread_digital_samples(hdr.handle, s, static_cast<int>(buf.size()), buf.data());
          sum += buf[0];
        }
    }
    edfclose_file(hdr.handle);
    benchmark::DoNotOptimize(sum);
  }
  if (whole) aState.counters["peak_MB"] = peak;
  aState.SetLabel(whole ? "each signal whole, kept" : "record by record, one buffer");
}
BENCHMARK(BM_EdflibRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreshMemoryOfTheFileSize(benchmark::State& aState) {
  const auto size = static_cast<std::size_t>(fs::file_size(EdfFile()));
  for (auto _ : aState) {
    std::unique_ptr<char[]> block(new char[size]);
    std::memset(block.get(), 1, size);
    benchmark::DoNotOptimize(block.get());
  }
}
BENCHMARK(BM_FreshMemoryOfTheFileSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
