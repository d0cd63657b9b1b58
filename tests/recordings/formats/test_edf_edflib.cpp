// The EDF+ files the writer makes, opened by the EDF+ reference library (Debian's libedf): it must
// take them as EDF+C with the expected signals, rate, record count and dimension, every beat as a
// "QRS" annotation at its time to the millisecond, and the samples at their physical values.

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "recordings/formats/EdfPlusRecordFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

namespace vl {
namespace {

TEST(EdfReferenceLibrary, OpensTheExportWithEveryBeat) {
  test::TTempDir dir("edflib");
  struct Case {
    const char* layout;
    std::int32_t seconds, fromSecond, lengthSeconds;
    int signals;
    const char* firstLabel;
  };
  const Case cases[] = {
      {"bip3", 60, 0, 0, 3, "ECG Ch1"},
      {"mono12-m1", 30, 7, 21, 12, "ECG I"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const auto g = test::GenerateRecordingIn(dir, c.layout, c.seconds, 3);
    TKvfcRecordFile r(g.Path, TRecordFileMode::rfmRead);
    const std::string out = dir.File(std::string(c.layout) + ".edf");
    const std::int32_t fs = r.EcgMeasFreq();
    std::string error;
    ASSERT_TRUE(EcgToEdf(r, out, c.fromSecond * fs, nullptr, nullptr, c.lengthSeconds * fs, &error)) << error;

    edf_hdr_struct h{};
    ASSERT_EQ(edfopen_file_readonly(out.c_str(), &h, EDFLIB_READ_ALL_ANNOTATIONS), 0) << "error " << h.filetype;
    EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
    ASSERT_EQ(h.edfsignals, c.signals);
    EXPECT_STREQ(h.signalparam[0].label, (std::string(c.firstLabel) + std::string(16 - std::strlen(c.firstLabel), ' ')).c_str());
    EXPECT_STREQ(h.signalparam[0].physdimension, "uV      ");
    const std::int32_t duration = EdfRecordDuration(std::int64_t{c.signals} * fs);
    EXPECT_EQ(h.datarecord_duration, duration * EDFLIB_TIME_DIMENSION);
    EXPECT_EQ(h.signalparam[0].smp_in_datarecord, duration * fs);
    const std::int32_t exported = (c.lengthSeconds ? c.lengthSeconds : c.seconds - c.fromSecond) * fs;
    EXPECT_EQ(h.datarecords_in_file, (exported + duration * fs - 1) / (duration * fs));
    EXPECT_EQ(h.starttime_second, 0 + c.fromSecond % 60);
    EXPECT_STREQ(h.patient_name, "Petrenko Ivan Sergiyovich");

    // Every beat of the range, at its time from the export's start, then the end.
    std::vector<long long> expected;
    const std::int64_t fromMs = std::int64_t{c.fromSecond} * 1000;
    for (const TBeat& b : g.Expected.Beats)
      if (b.Time >= fromMs && b.Time < fromMs + exported * 1000LL / fs) expected.push_back((b.Time - fromMs) * 10000LL);
    std::vector<long long> onsets;
    std::string lastText;
    for (long long i = 0; i < h.annotations_in_file; ++i) {
      edf_annotation_struct a{};
      ASSERT_EQ(edf_get_annotation(h.handle, static_cast<int>(i), &a), 0);
      if (std::string(a.annotation) == "QRS") onsets.push_back(a.onset);
      lastText = a.annotation;
    }
    EXPECT_EQ(onsets, expected);
    EXPECT_EQ(lastText, "Recording ends");

    // Samples at their physical values (missing samples read as 0).
    const auto& stored = g.Expected.Ecg[0];
    std::vector<double> phys(static_cast<std::size_t>(exported));
    ASSERT_EQ(edfread_physical_samples(h.handle, 0, exported, phys.data()), exported);
    const double perUnit = 1000.0 / r.OneMillivoltValue();
    for (std::int32_t k = 0; k < exported; k += 37) {
      const std::int32_t v = stored[static_cast<std::size_t>(k + c.fromSecond * fs)];
      EXPECT_NEAR(phys[static_cast<std::size_t>(k)], v == cMissingSample ? 0.0 : v * perUnit, 0.01) << k;
    }
    edfclose_file(h.handle);
  }
}

}  // namespace
}  // namespace vl
