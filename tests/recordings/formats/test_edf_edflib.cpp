// The EDF+ files the writer makes, opened by the EDF+ reference library (Debian's libedf): it must
// take them as EDF+C with the expected signals, rate, record count and dimension, every beat as a
// "QRS" annotation at its time to the millisecond, and the samples at their physical values.

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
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

// Every start a recording may carry, from 1900 to 2100 and the unset and damaged ones: the reference
// library opens each export. A date EDF+ can hold (1985 to 2084) is given in the header and in
// the recording identification; any other is written as unknown: "Startdate X" and the header's
// placeholder 01.01.85, with the time of day where the start has one.
TEST(EdfReferenceLibrary, OpensExportsOfEveryStartDate) {
  test::TTempDir dir("edflib_dates");
  const auto g = test::GenerateRecordingIn(dir, "bip3", 3, 5);
  struct Case {
    std::string What;
    TDateTime Start;
    bool Known;
    int Hour, Minute, Second;  // expected time of day
  };
  std::vector<Case> cases;
  // Every seventh year (its month, day and time varying with it), the edges of the range below.
  for (int year = 1900; year <= 2100; year += 7) {
    const int month = 1 + year % 12, day = 1 + year % 28, hour = year % 24, minute = year % 60,
              second = (year * 7) % 60;
    cases.push_back({std::to_string(year), EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0),
                     year >= 1985 && year <= 2084, hour, minute, second});
  }
  cases.push_back({"last second of 1984", EncodeDate(1984, 12, 31) + EncodeTime(23, 59, 59, 0), false, 23, 59, 59});
  cases.push_back({"first second of 1985", EncodeDate(1985, 1, 1), true, 0, 0, 0});
  cases.push_back({"last second of 2084", EncodeDate(2084, 12, 31) + EncodeTime(23, 59, 59, 0), true, 23, 59, 59});
  cases.push_back({"first second of 2085", EncodeDate(2085, 1, 1), false, 0, 0, 0});
  cases.push_back({"clock reset to 1970", EncodeDate(1970, 1, 1) + EncodeTime(0, 0, 12, 0), false, 0, 0, 12});
  cases.push_back({"unset", 0, false, 0, 0, 0});
  cases.push_back({"not a number", std::nan(""), false, 0, 0, 0});
  cases.push_back({"far beyond any calendar", 1e300, false, 0, 0, 0});
  cases.push_back({"far before", -1e7, false, 0, 0, 0});
  const std::string copy = dir.File("dated.kvf");
  const std::string out = dir.File("dated.edf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::copy_file(g.Path, copy, std::filesystem::copy_options::overwrite_existing);
    {
      TKvfcRecordFile u(copy, TRecordFileMode::rfmUpdate);
      u.SetStartRecordTime(c.Start);
      u.Close();
    }
    TKvfcRecordFile r(copy, TRecordFileMode::rfmRead);
    std::string error;
    ASSERT_TRUE(EcgToEdf(r, out, 0, nullptr, nullptr, 0, &error)) << error;
    edf_hdr_struct h{};
    ASSERT_EQ(edfopen_file_readonly(out.c_str(), &h, EDFLIB_DO_NOT_READ_ANNOTATIONS), 0) << "error " << h.filetype;
    EXPECT_EQ(h.filetype, EDFLIB_FILETYPE_EDFPLUS);
    const std::string recording = test::ReadBytes(out).substr(88, 80);
    if (c.Known) {
      int year = 0, month = 0, day = 0;
      DecodeDate(c.Start, year, month, day);
      EXPECT_EQ(h.startdate_year, year);
      EXPECT_EQ(h.startdate_month, month);
      EXPECT_EQ(h.startdate_day, day);
      EXPECT_EQ(recording.substr(0, 12), "Startdate " + std::string(day < 10 ? "0" : "") + std::to_string(day))
          << recording;
    } else {
      EXPECT_EQ(recording.substr(0, 12), "Startdate X ") << recording;
      EXPECT_EQ(test::ReadBytes(out).substr(168, 8), "01.01.85");
    }
    EXPECT_EQ(h.starttime_hour, c.Hour);
    EXPECT_EQ(h.starttime_minute, c.Minute);
    EXPECT_EQ(h.starttime_second, c.Second);
    edfclose_file(h.handle);
  }
}

}  // namespace
}  // namespace vl
