/*
 * Checks the text helpers of the study list and the rule that decides whether beat markers are
 * shown for a recorder model and firmware code. The tests of texts run on a fixture that supplies
 * English texts, so their expected values are plain literals; the marker rule needs no texts and
 * uses a bare TEST. Three tests walk a table of cases and stream the input into the failure
 * output, so the row that failed can be told from the log.
 */
#include "station/list/StudyListText.h"

#include <gtest/gtest.h>

#include "EnglishTexts.h"

namespace vl {
namespace {

// The list's texts as an English-speaking user sees them.
using StudyListText = test::TEnglishTextsTest;

// Several codes share one text: 7 and 21 both give "ECG 2", while 0, -1 and 24 give the bare
// "ECG".
TEST_F(StudyListText, StudyTypeByCableCode) {
  const struct {
    int fCode;
    const char* fText;
  } cases[] = {
      {0, "ECG"},    {-1, "ECG"},   {24, "ECG"},    {1, "ECG 7"},   {4, "ECG 9"},   {6, "ECG 12"},
      {7, "ECG 2"},  {21, "ECG 2"}, {8, "ECG 3"},   {23, "ECG 3"},  {9, "ECG 6"},   {17, "ECG 6"},
      {11, "ECG 1"}, {15, "ECG 1"}, {13, "ECG 1F"}, {18, "ECG 1H"}, {19, "ECG 1V"},
  };
  for (const auto& c : cases) EXPECT_EQ(CableCodeText(c.fCode), QString(c.fText)) << c.fCode;
}

// Codes 0, 4, 10 and 15 border the two runs 1 to 3 and 11 to 14 and must give an empty text.
TEST_F(StudyListText, ReasonForRecordingByStartCode) {
  const struct {
    int fCode;
    const char* fText;
  } cases[] = {
      {1, "Button"},
      {2, "Schedule"},
      {3, "Alarm"},
      {11, "Alarm \"Tachycardia\""},
      {12, "Alarm \"Bradycardia\""},
      {13, "Alarm \"Arrhythmia\""},
      {14, "Alarm \"Pause\""},
      {0, ""},
      {4, ""},
      {10, ""},
      {15, ""},
      {-3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StartCodeText(c.fCode), QString(c.fText)) << c.fCode;
}

TEST_F(StudyListText, StatusPriorityDurationMarkAndRecorder) {
  // With both flags set the first one decides: "Loaded" wins over "New".
  EXPECT_EQ(StatusText(true, true), "Loaded");
  EXPECT_EQ(StatusText(false, true), "New");
  EXPECT_EQ(StatusText(false, false), "Viewed");
  // The limit is exclusive: 51 is high, 50 is not.
  EXPECT_EQ(PriorityText(51), "High");
  EXPECT_EQ(PriorityText(50), "");
  // 3725 s is 1 h, 2 min and 5 s. Hours do not wrap into days, so 360000 s gives 100.
  EXPECT_EQ(DurationText(3725), "01:02:05");
  EXPECT_EQ(DurationText(360000), "100:00:00");
  EXPECT_EQ(DurationText(0), "00:00:00");
  EXPECT_EQ(MessageMarkText(true, true), "/");
  EXPECT_EQ(MessageMarkText(false, true), "+");
  EXPECT_EQ(MessageMarkText(false, false), "-");
  EXPECT_EQ(RecorderText("RX04000.21", "1234"), "RX04000.21 No 1234");
}

TEST(StudyListBeatMarks, FirmwareRuleByModel) {
  auto code = [](int64_t aHigh, uint32_t aLow) {
    // Shifting the unsigned value keeps a negative aHigh well defined: -1 becomes
    // 0xFFFFFFFF00000000.
    return static_cast<int64_t>((static_cast<uint64_t>(aHigh) << 32) | aLow);
  };
  // Neighbouring rows of a model sit on both sides of its limit: for RX04000.70, 0x10093 hides the
  // markers and 0x10094 shows them.
  const struct {
    const char* fModel;
    int64_t fCode;
    bool fShow;
  } cases[] = {
      {"RX04000.22", code(0x1007C, 0xFFFFFFFF), false},  // the low bits do not count
      {"RX04000.22", code(0x1007D, 0), true},
      {"RX04000.60", code(0x1007C, 0), false},
      {"RX04000.70", code(0x10093, 0), false},
      {"RX04000.70", code(0x10094, 0), true},
      {"RX04000", code(0x3A, 0), false},
      {"RX04000", code(0x3B, 0), true},
      {"RX17010", code(0x12, 0), false},
      {"RX17010", code(0x13, 0), true},
      {"RX04000.33", code(0x10064, 0), false},
      {"RX04000.21", code(0x10065, 0), true},
      {"RX04000", code(-1, 0), false},   // the high half is signed
      {"rx04000", code(0, 0), true},     // names match exactly
      {"RX04000.99", code(0, 0), true},  // an unlisted model
      {"", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CanShowBeatMarkers(c.fModel, c.fCode), c.fShow) << c.fModel << " " << std::hex << c.fCode;
}

}  // namespace
}  // namespace vl
