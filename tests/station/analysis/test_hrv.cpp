// The HRV processor's edge cases, the RR list and range rules, and the results table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "station/analysis/HrvProcessor.h"
#include "station/analysis/HrvResults.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Corrections run between loading the list and Process, so the results describe the corrected
// intervals.
THrvProcessor Processed(const std::vector<std::int32_t>& aList, int aCorrections = 0) {
  THrvProcessor hrv;
  hrv.SetRrList(aList);
  for (int i = 0; i < aCorrections; ++i) hrv.Correction();
  hrv.Process();
  return hrv;
}

}  // namespace

TEST(HrvProcessor, TimeDomainOfASmallList) {
  const THrvProcessor hrv = Processed({800, 810, 790, 820});
  const THrvResRec& r = hrv.Res();
  EXPECT_FLOAT_EQ(r.RRm, 805.0f);
  // The sum is divided by the number of intervals, 4, not by one less.
  EXPECT_FLOAT_EQ(r.Disp, 125.0f);  // (25 + 25 + 225 + 225) / 4
  EXPECT_FLOAT_EQ(r.SDNN, std::sqrt(125.0f));
  // Differences 10, -20, 30 about their own mean 20/3, not the root of the mean square.
  const double m = 20.0 / 3;
  // The differences lie 3.33, -26.67 and 23.33 from their mean, which gives about 20.55; a plain
  // root mean square would give about 21.60, so the two definitions cannot be confused here.
  const double rmssd = std::sqrt(((10 - m) * (10 - m) + (-20 - m) * (-20 - m) + (30 - m) * (30 - m)) / 3);
  EXPECT_FLOAT_EQ(r.RMSSD, static_cast<float>(rmssd));
  EXPECT_FLOAT_EQ(r.pNN50, 0.0f);
  // The differences are 100, -110, 10 and 40. The sign does not matter, and the share is taken of
  // the 4 differences, not of the 5 intervals.
  EXPECT_FLOAT_EQ(Processed({800, 900, 790, 800, 840}).Res().pNN50, 50.0f);  // 100 and 110 of 4 beyond 50
  // Lag 1 of the autocovariance: (-5 * 5 + 5 * -15 + -15 * 15) / 4.
  EXPECT_FLOAT_EQ(hrv.R()[0], -81.25f);
}

TEST(HrvProcessor, TooFewIntervals) {
  struct Case {
    std::vector<std::int32_t> list;
    bool differencesDefined;
  };
  // One interval has no successive differences, so the values built on them are not numbers; two
  // intervals already give one difference, which is enough.
  for (const Case& c : {Case{{800}, false}, Case{{800, 900}, true}, Case{{800, 900, 700}, true}}) {
    const THrvProcessor hrv = Processed(c.list);
    const THrvResRec& r = hrv.Res();
    EXPECT_EQ(std::isnan(r.RMSSD), !c.differencesDefined) << c.list.size();
    EXPECT_EQ(std::isnan(r.pNN50), !c.differencesDefined) << c.list.size();
    // Below four intervals there is no autocovariance: every bin is 2 x Disp.
    for (int i = 0; i < THrvProcessor::cSpectrumBins; ++i)
      ASSERT_FLOAT_EQ(hrv.G()[static_cast<std::size_t>(i)], 2 * r.Disp) << c.list.size() << " bin " << i;
    // For 800 and 900 the dispersion is 2500, every bin 5000 and the total 0.4 * 5000 = 2000. With
    // a single interval both sides and the tolerance are 0, which still passes.
    EXPECT_NEAR(r.TP, 0.005 * 80 * 2 * r.Disp, 1e-5 * r.TP) << c.list.size();
  }
  // A constant list has no power at all: the normalised powers divide 0 by 0.
  const THrvResRec flat = Processed(std::vector<std::int32_t>(40, 750)).Res();
  EXPECT_FLOAT_EQ(flat.TP, 0.0f);
  EXPECT_TRUE(std::isnan(flat.LFn));
  EXPECT_TRUE(std::isnan(flat.LF_HF));
  EXPECT_EQ(flat.Sympathetic, TResume::rtHigh);  // not a number is assessed high
}

TEST(HrvProcessor, CorrectionTable) {
  // Nine equal values and one other lie exactly 3 standard deviations apart: 800 x 9 and 900
  // give mean 810, deviation 30 and a limit of 90, so 900 stays. Ten equal values and one other
  // lie farther: that one is replaced.
  struct Case {
    const char* name;
    std::vector<std::int32_t> list;
    std::vector<float> corrected;
  };
  std::vector<std::int32_t> atLimit(9, 800);
  atLimit.push_back(900);
  std::vector<std::int32_t> beyondLast(10, 800);
  beyondLast.push_back(900);
  std::vector<std::int32_t> beyondFirst = beyondLast;
  // Rotating through reverse iterators moves the last element to the front and shifts the others
  // back by one.
  std::rotate(beyondFirst.rbegin(), beyondFirst.rbegin() + 1, beyondFirst.rend());  // 900 first
  std::vector<std::int32_t> beyondMiddle(10, 800);
  beyondMiddle.insert(beyondMiddle.begin() + 4, 400);
  // With 790 before the outlier, copying the predecessor can be told from copying a typical 800.
  // The mean is about 762.7 and the limit about 344, so 400, some 363 away, is replaced.
  beyondMiddle[3] = 790;
  const auto floats = [](const std::vector<std::int32_t>& aList) { return std::vector<float>(aList.begin(), aList.end()); };
  std::vector<float> lastFixed = floats(beyondLast);
  lastFixed.back() = 800;
  std::vector<float> firstFixed = floats(beyondFirst);
  // The first value has no predecessor, so it takes the mean of the uncorrected list, outlier
  // included: 8900 / 11, about 809.1.
  firstFixed.front() = (10 * 800.0f + 900) / 11;  // the mean
  std::vector<float> middleFixed = floats(beyondMiddle);
  middleFixed[4] = 790;  // its predecessor
  const Case cases[] = {{"at the limit", atLimit, floats(atLimit)},
                        {"beyond, last", beyondLast, lastFixed},
                        {"beyond, first", beyondFirst, firstFixed},
                        {"beyond, middle", beyondMiddle, middleFixed}};
  for (const Case& c : cases) {
    THrvProcessor hrv;
    hrv.SetRrList(c.list);
    hrv.Correction();
    // Correction replaces values and never drops them, so positions in the list stay comparable.
    ASSERT_EQ(hrv.RR().size(), c.corrected.size()) << c.name;
    for (std::size_t i = 0; i < c.corrected.size(); ++i) EXPECT_FLOAT_EQ(hrv.RR()[i], c.corrected[i]) << c.name << " " << i;
  }
  // A replaced value takes its predecessor as already corrected: two outliers in a row both
  // become the value before them.
  std::vector<std::int32_t> pair(30, 800);
  pair[10] = pair[11] = 2000;
  THrvProcessor hrv;
  hrv.SetRrList(pair);
  hrv.Correction();
  EXPECT_FLOAT_EQ(hrv.RR()[10], 800.0f);
  EXPECT_FLOAT_EQ(hrv.RR()[11], 800.0f);
}

TEST(HrvProcessor, HistogramBins) {
  // Bin i holds (15 i + 15, 15 i + 30]: 15 falls in none, 30 in bin 0, 31 and 45 in bin 1.
  const THrvProcessor hrv = Processed({15, 30, 31, 45, 1515, 1516});
  // Bins are percentages of all six intervals, including the two that fall in no bin, which is why
  // the total below is about 66.7 and not 100.
  EXPECT_FLOAT_EQ(hrv.Hist()[0], 100.0f / 6);
  EXPECT_FLOAT_EQ(hrv.Hist()[1], 200.0f / 6);
  EXPECT_FLOAT_EQ(hrv.Hist()[99], 100.0f / 6);  // (1500, 1515]
  float total = 0;
  for (int i = 0; i < THrvProcessor::cHistogramBins; ++i) total += hrv.Hist()[static_cast<std::size_t>(i)];
  EXPECT_FLOAT_EQ(total, 400.0f / 6);  // 15 and 1516 lie outside every bin
}

TEST(HrvProcessor, AssessmentBounds) {
  struct Case {
    float value, low, high;
    TResume expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both bounds belong to the normal range. NaN compares false with everything, so the order of
  // the comparisons in ResumeOf decides its result; it has to come out high.
  const Case cases[] = {{9.99f, 10, 60, TResume::rtLow},  {10, 10, 60, TResume::rtNorm}, {60, 10, 60, TResume::rtNorm},
                        {60.01f, 10, 60, TResume::rtHigh}, {nan, 10, 60, TResume::rtHigh},
                        {-std::numeric_limits<float>::infinity(), 1, 3, TResume::rtLow}};
  for (const Case& c : cases) EXPECT_EQ(ResumeOf(c.value, c.low, c.high), c.expected) << c.value;
}

TEST(HrvInput, RrListSkipsBeatsWithoutHeartRate) {
  // Each beat is a time in milliseconds and a heart rate. Beats at 1000, 1800 and 2600 count, so
  // the first interval runs straight across the skipped beat at 1400. A single counted beat yields
  // no interval.
  const TBeatArray beats = {{100, 0}, {1000, 60}, {1400, 0}, {1800, 75}, {2600, 75}, {3000, 0}};
  EXPECT_EQ(RrListOf(beats), (std::vector<std::int32_t>{800, 800}));
  EXPECT_TRUE(RrListOf({{100, 70}}).empty());
  EXPECT_TRUE(RrListOf({}).empty());
}

TEST(HrvInput, RangeTable) {
  struct Case {
    const char* name;
    std::int64_t length;  // samples
    std::int32_t freq;
    std::int64_t marker;  // time count
    THrvRange expected;
  };
  // Length and marker are given in samples, the expected start and length in milliseconds. At most
  // 5 minutes are taken from the marker on; from minute 8 of 10 that would run past the end, so
  // the start moves back to 300000. A recording of 3 minutes is used whole, wherever the marker
  // stands.
  const Case cases[] = {
      {"3 minutes: all of it", 180 * 250, 250, 100 * 250, {false, 0, 180000}},
      {"10 minutes, view at minute 8", 600 * 250, 250, 480 * 250, {false, 300000, 300000}},
      {"10 minutes, view at minute 2", 600 * 250, 250, 120 * 250, {false, 120000, 300000}},
      {"marker past the end", 600 * 250, 250, 5000 * 250, {false, 300000, 300000}},
      {"just long enough", 170 * 250, 250, 0, {false, 0, 170000}},
      {"too short", 169 * 250, 250, 0, {true, 0, 0}},
      {"no sampling rate", 600 * 250, 0, 0, {true, 0, 0}},
  };
  for (const Case& c : cases) {
    const THrvRange r = HrvRangeOf(c.length, c.freq, c.marker);
    EXPECT_EQ(r.TooShort, c.expected.TooShort) << c.name;
    // Start and length are compared only for a usable range; those of a range marked too short are
    // left unchecked.
    if (!c.expected.TooShort) {
      EXPECT_EQ(r.Start, c.expected.Start) << c.name;
      EXPECT_EQ(r.Length, c.expected.Length) << c.name;
    }
  }
  // A birth date of 0 stands for an unknown one and gives no age, rather than an age counted from
  // the origin of dates.
  EXPECT_FALSE(AgeOf(0, Now()).has_value());
  EXPECT_EQ(AgeOf(EncodeDate(1975, 4, 12), EncodeDate(2024, 4, 13)), 49);
  EXPECT_EQ(AgeOf(EncodeDate(1975, 4, 12), EncodeDate(2024, 4, 10)), 48);
}

TEST(HrvResultsTable, NumberForms) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {{812.5f, " 8.12500000000000E+0002"},
                        {-0.125f, "-1.25000000000000E-0001"},
                        {0.0f, " 0.00000000000000E+0000"},
                        {0.1f, " 1.00000001490116E-0001"},  // the single's own value, 15 digits
                        {1e30f, " 1.00000001504747E+0030"},
                        {std::numeric_limits<float>::quiet_NaN(), "                    Nan"},
                        {std::numeric_limits<float>::infinity(), "                   +Inf"},
                        {-std::numeric_limits<float>::infinity(), "                   -Inf"}};
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCsdNumber(c.value), c.text) << c.value;
    // The width is fixed at 23 characters: a sign place holding a space or a minus, 15 digits with
    // the point, and a four-digit exponent. The special values are padded on the left to match.
    EXPECT_EQ(FormatCsdNumber(c.value).size(), 23u) << c.value;
  }
  // A field is quoted only when it contains the separator, a quote or a line break, and inner
  // quotes are doubled.
  EXPECT_EQ(CsdField("plain text"), "plain text");
  EXPECT_EQ(CsdField("a;b"), "\"a;b\"");
  EXPECT_EQ(CsdField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsdField("two\r\nlines"), "\"two\r\nlines\"");
  // The extension is recognised in either case; a different one is kept and the right one added
  // after it.
  EXPECT_EQ(CsdFileName("out"), "out.csd");
  EXPECT_EQ(CsdFileName("out.CSD"), "out.CSD");
  EXPECT_EQ(CsdFileName("out.csv"), "out.csv.csd");
}

TEST(HrvResultsTable, SavedTwiceHasOneHeaderAndTwoRows) {
  test::TTempDir dir;
  const std::string path = dir.File("results.csd");
  TPatietnt patient;
  patient.Date = EncodeDateTime({2024, 3, 15, 9, 31, 5, 0});
  patient.Name = u"Doe; John";
  patient.Sex = TSex::stMale;
  patient.Comment = u"follow-up";
  patient.Age = 48;
  const THrvResRec res = Processed({800, 810, 790, 820, 805, 815}).Res();
  // A fixed locale makes the expected date and time independent of the machine running the test.
  const QLocale russian(QLocale::Russian, QLocale::Russia);
  AppendHrvResults(path, patient, res, russian);
  patient.Sex = TSex::stNone;
  // An absent age must leave its field empty but keep the separator, or the numbers after it would
  // shift by one column.
  patient.Age.reset();
  AppendHrvResults(path, patient, res, russian);
  const std::string text = test::ReadBytes(path);
  const std::string header = "Date;Time;Name;Sex;Diagnosis;Age;RRm;SDNN;RMSSD;pNN50;TP;VLF;LF;HF;LF_HF;LFn;HFn;\r\n";
  ASSERT_EQ(text.substr(0, header.size()), header);
  std::vector<std::string> rows;
  for (std::size_t from = header.size(); from < text.size();) {
    const std::size_t end = text.find("\r\n", from);
    // Every row, the last included, must end in a line break; stopping here also keeps npos out of
    // the arithmetic below.
    ASSERT_NE(end, std::string::npos);
    rows.push_back(text.substr(from, end - from));
    from = end + 2;
  }
  ASSERT_EQ(rows.size(), 2u);
  const std::string rrm = FormatCsdNumber(res.RRm) + ";";
  // rfind with position 0 can match only at the very start, so a result of 0 means the row begins
  // with this text.
  EXPECT_EQ(rows[0].rfind("15.03.2024;09:31:05;\"Doe; John\";male;follow-up;48;" + rrm, 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("15.03.2024;09:31:05;\"Doe; John\";female;follow-up;;" + rrm, 0), 0u) << rows[1];
  for (const std::string& row : rows) {
    EXPECT_EQ(row.back(), ';');
    EXPECT_NE(row.find(FormatCsdNumber(res.HFn) + ";"), std::string::npos);
  }
  // A folder in the way is an error naming the file, and nothing is written.
  EXPECT_THROW(AppendHrvResults(dir.Path().string(), patient, res), std::runtime_error);
}
