// The HRV window offscreen: the value boxes, the conclusion, the actions and saving.

#include <gtest/gtest.h>

#include <QAction>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/ConstList.h"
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

TEST(HrvForm, AnalysisOfARecording) {
  vltest::EnsureQApplication();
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
