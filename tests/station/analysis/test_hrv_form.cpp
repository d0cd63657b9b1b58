// The HRV window offscreen: the value boxes, the conclusion, the actions and saving.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QAction>
#include <QFontMetrics>
#include <QLocale>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QPieSeries>
#include <QtCharts/QValueAxis>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/MessageProbe.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/EcgSignalMemory.h"
#include "station/analysis/HrvFrm.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

std::vector<std::int32_t> Waves(int aCount, int aOutlierAt = -1) {
  std::vector<std::int32_t> list;
  for (int i = 0; i < aCount; ++i)
    list.push_back(static_cast<std::int32_t>(std::lround(850 + 40 * std::sin(i * 1.57) + 25 * std::sin(i * 0.44))));
  if (aOutlierAt >= 0) list[static_cast<std::size_t>(aOutlierAt)] = 2500;
  return list;
}

// A recording with beats: those whose time lies in the asked range, in milliseconds.
class TBeatSignal : public TEcgSignalMemory {
 public:
  TBeatSignal(TBeatArray aBeats) : TEcgSignalMemory({TIntegerArray(250 * 400, 0)}), fBeats(std::move(aBeats)) {}
  TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override {
    TBeatArray out;
    for (const TBeat& b : fBeats)
      if (b.Time >= aTimeCount && b.Time - aTimeCount < aTimeLength) out.push_back(b);
    return out;
  }

 private:
  TBeatArray fBeats;
};

// The user's locale for a test's life.
class TLocaleScope {
 public:
  explicit TLocaleScope(const QLocale& aLocale) { QLocale::setDefault(aLocale); }
  ~TLocaleScope() { QLocale::setDefault(fSaved); }
  TLocaleScope(const TLocaleScope&) = delete;
  TLocaleScope& operator=(const TLocaleScope&) = delete;

 private:
  QLocale fSaved;
};

}  // namespace

TEST(HrvForm, BoxForms) {
  struct Case {
    float value;
    int decimals;
    const char* text;
  };
  const Case cases[] = {{812.5f, -1, "812"},  {813.5f, -1, "814"}, {0.4567f, 2, "0.46"}, {12.26f, 1, "12.3"},
                        {std::numeric_limits<float>::quiet_NaN(), 1, "NaN"},
                        {std::numeric_limits<float>::infinity(), 2, "Inf"},
                        {-std::numeric_limits<float>::infinity(), -1, "-Inf"}};
  for (const Case& c : cases) EXPECT_EQ(HrvBoxText(c.value, c.decimals).toStdString(), c.text) << c.value;
}

TEST(HrvForm, ShowsTheResultsAndCorrects) {
  vltest::EnsureQApplication();
  const TLocaleScope russian(QLocale(QLocale::Russian, QLocale::Russia));
  THrvForm form;
  auto* save = form.findChild<QAction*>("SaveResAction");
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->isEnabled());
  TPatietnt patient;
  patient.Date = EncodeDateTime({2024, 3, 15, 9, 35, 2, 0});
  form.SetPatient(patient);
  form.SetRrList(Waves(300, 120));
  const THrvResRec before = form.Processor().Res();
  EXPECT_EQ(form.BoxText("NnEdit"), HrvBoxText(before.RRm, -1));
  EXPECT_EQ(form.BoxText("LfHfEdit"), HrvBoxText(before.LF_HF, 2));
  EXPECT_EQ(form.BoxText("SdnnEdit"), HrvBoxText(before.SDNN, 1));
  EXPECT_EQ(form.StatusText(0), "15.03.2024");
  EXPECT_EQ(form.StatusText(1), "09:35:02");
  const QStringList lines = form.ConclusionText().split('\n');
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[0], QString::fromStdU16String(ConstText(400 + static_cast<int>(before.Variability))));
  EXPECT_EQ(lines[3], QString::fromStdU16String(ConstText(409 + static_cast<int>(before.Baroreflex))));
  EXPECT_TRUE(save->isEnabled());

  // The correction replaces the outlier by its predecessor and shows the new numbers.
  form.findChild<QAction*>("CorrectionAction")->trigger();
  EXPECT_FLOAT_EQ(form.Processor().RR()[120], form.Processor().RR()[119]);
  EXPECT_LT(form.Processor().Res().SDNN, before.SDNN);
  EXPECT_EQ(form.BoxText("SdnnEdit"), HrvBoxText(form.Processor().Res().SDNN, 1));

  // Saved twice: one header, two rows, and the status says so.
  test::TTempDir dir;
  ASSERT_TRUE(form.SaveResults(dir.File("hrv")));
  ASSERT_TRUE(form.SaveResults(dir.File("hrv.csd")));
  EXPECT_EQ(form.StatusText(2), QString::fromStdU16String(ConstText(450)));
  const std::string text = test::ReadBytes(dir.File("hrv.csd"));
  EXPECT_EQ(text.find(CsdHeaderLine()), 0u);
  EXPECT_EQ(text.find(CsdHeaderLine(), 1), std::string::npos);
  EXPECT_EQ(text.size(), CsdHeaderLine().size() + 2 * CsdRow(form.Patient(), form.Processor().Res()).size());
}

// Dates, times and numbers follow the user's locale: the status bar, the value boxes, the
// structure's shares, the .csd row; the histogram's scale has a tick every 100 ms.
TEST(HrvForm, DatesAndNumbersInTheUsersFormats) {
  vltest::EnsureQApplication();
  struct TCase {
    QLocale rLocale;
    const char* rDate;
    const char* rTime;
    QChar rPoint;
  };
  const TCase cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "3/15/24", "9:35:02 AM", u'.'},
      {QLocale(QLocale::Russian, QLocale::Russia), "15.03.2024", "09:35:02", u','},
      {QLocale(QLocale::Ukrainian, QLocale::Ukraine), "15.03.24", "09:35:02", u','},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "15/03/2024", "09:35:02", u'.'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rLocale.name().toStdString());
    const TLocaleScope locale(c.rLocale);
    THrvForm form;
    TPatietnt patient;
    patient.Date = EncodeDateTime({2024, 3, 15, 9, 35, 2, 0});
    form.SetPatient(patient);
    form.SetRrList(Waves(300));
    EXPECT_EQ(form.StatusText(0), c.rDate);
    EXPECT_EQ(form.StatusText(1), c.rTime);
    EXPECT_EQ(form.BoxText("SdnnEdit"),
              QString::number(static_cast<double>(form.Processor().Res().SDNN), 'f', 1).replace(u'.', c.rPoint));
    auto* pie = qobject_cast<QPieSeries*>(form.findChild<QChartView*>("StructureChart")->chart()->series().value(0));
    ASSERT_NE(pie, nullptr);
    for (const QPieSlice* slice : pie->slices())
      EXPECT_TRUE(slice->label().contains(c.rPoint)) << slice->label().toStdString();
    // The histogram's scale has a tick every 100 ms; its labels stand under it.
    const QValueAxis* scale = nullptr;
    const QValueAxis* labels = nullptr;
    for (QAbstractAxis* axis : form.findChild<QChartView*>("HistogramChart")->chart()->axes(Qt::Horizontal)) {
      if (axis->objectName() == "HistogramScale") scale = qobject_cast<QValueAxis*>(axis);
      if (axis->objectName() == "HistogramLabels") labels = qobject_cast<QValueAxis*>(axis);
    }
    ASSERT_NE(scale, nullptr);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(scale->tickType(), QValueAxis::TicksDynamic);
    EXPECT_EQ(scale->tickInterval(), 100);
    EXPECT_TRUE(scale->isGridLineVisible());
    EXPECT_EQ(std::fmod(labels->tickInterval(), 100), 0);
    EXPECT_EQ(labels->min(), scale->min());
    EXPECT_EQ(labels->max(), scale->max());
    EXPECT_EQ(CsdRow(form.Patient(), form.Processor().Res()).rfind(std::string(c.rDate) + ";" + c.rTime + ";", 0), 0u);
  }
}

// The histogram's boundaries every 100 ms are all labelled where the plot is wide enough, else
// every n-th, so labels never overlap.
TEST(HrvForm, HistogramScaleLabelsWhatFits) {
  vltest::EnsureQApplication();
  QValueAxis labels;
  labels.setRange(7.5, 1507.5);
  labels.setTickType(QValueAxis::TicksDynamic);
  const double label = QFontMetrics(labels.labelsFont()).horizontalAdvance("0000") + 6;
  struct TCase {
    double rWidth;  // of the plot, in label widths
    int rEvery;     // a label every n-th 100 ms
  };
  for (const TCase& c : {TCase{30, 1}, TCase{15.5, 1}, TCase{8, 2}, TCase{5.5, 3}, TCase{0, 1}, TCase{30, 1}}) {
    SCOPED_TRACE(c.rWidth);
    LabelHistogramScale(labels, c.rWidth * label);
    EXPECT_EQ(labels.tickInterval(), 100 * c.rEvery);
  }
}

// A table that cannot be written is told in the localized message box, naming the file; the
// status bar keeps its text.
TEST(HrvForm, SaveErrorInTheLocalizedMessage) {
  vltest::EnsureQApplication();
  InstallBuiltInTexts(TVlProgram::Station);
  THrvForm form;
  form.SetRrList(Waves(300));
  test::TTempDir dir;
  const std::string blocked = dir.File("taken.csd");
  ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
  vltest::TMessageProbe probe({}, true);
  EXPECT_FALSE(form.SaveResults(blocked));
  ASSERT_EQ(probe.Shown().size(), 1u);
  EXPECT_EQ(probe.Shown()[0].Title, QString::fromStdU16String(ConstText(3001)));
  EXPECT_TRUE(probe.Shown()[0].Text.contains(QString::fromStdString(blocked))) << probe.Shown()[0].Text.toStdString();
  EXPECT_EQ(probe.Shown()[0].Buttons, QStringList{"OK"});
  EXPECT_TRUE(form.StatusText(2).isEmpty());
}

TEST(HrvForm, AnalysisOfARecording) {
  vltest::EnsureQApplication();
  const TLocaleScope c(QLocale::c());
  TBeatArray beats = {{500, 0}, {1000, 70}, {1800, 0}, {1850, 72}};
  for (int i = 1; i < 300; ++i) beats.push_back({1850 + 800 * i + (i % 3) * 20, 75});
  TBeatSignal signal(beats);
  TPatInfoRec patient;
  patient.Name = u"Doe";
  patient.Gender = 1;
  auto form = ShowHrvAnalysis(signal, patient, 0, 0, EncodeDate(2024, 3, 15));
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Processor().RR()[0], 850.0f);  // from 1000 to 1850: the beat without rate skipped
  EXPECT_EQ(form->Patient().Sex, TSex::stFemale);
  EXPECT_FALSE(form->Patient().Age.has_value());
  EXPECT_EQ(form->StatusText(1), "00:00:00");  // the first beat of the buffer, at 0.5 s
  TBeatSignal oneBeat({{1000, 70}});
  EXPECT_EQ(ShowHrvAnalysis(oneBeat, patient, 0, 0, 0), nullptr);
}
