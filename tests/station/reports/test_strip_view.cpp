// The strip view: captions, the report window's arithmetic, and pixel probes of the drawing at
// 254 dpi, where a millimetre is 10 pixels.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>
#include <vector>

#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/EcgSignalMemory.h"
#include "foundation/widgets/LocaleFormats.h"
#include "station/reports/StripView.h"

using namespace vl;

TEST(StripView, CaptionsPerLeadSystem) {
  struct Case {
    TEcgLeadSystem system;
    int index;
    const char* caption;
  };
  const Case cases[] = {{TEcgLeadSystem::esBipolar, 0, "Ch1"},    {TEcgLeadSystem::esBipolar, 13, "Ch14"},
                        {TEcgLeadSystem::esBipolar, 14, ""},       {TEcgLeadSystem::esMonopolar, 0, "I"},
                        {TEcgLeadSystem::esMonopolar, 3, "aVR"},   {TEcgLeadSystem::esMonopolar, 11, "V6"},
                        {TEcgLeadSystem::esMonopolar, 12, ""},     {TEcgLeadSystem::esMonopolar, -1, ""}};
  for (const Case& c : cases) {
    TChannels channels;
    channels.SetEcgLeadSystem(c.system);
    EXPECT_EQ(channels.Caption(c.index).toStdString(), c.caption) << c.index;
  }
}

// The first sample's time and the scale and speed numbers follow the user's formats: the
// locale's time with its seconds (no time zone), its decimal separator, no group separator.
TEST(StripView, LabelsTakeTheUsersFormats) {
  const TDateTime nineThirty = 45366 + (9 * 3600 + 30 * 60 + 5) / 86400.0;  // 2024-03-15 09:30:05
  const TDateTime evening = 45366 + (21 * 3600 + 7 * 60 + 9) / 86400.0;
  struct TCase {
    const char* rLocale;
    const char* rMorning;
    const char* rEvening;
    const char* rSpeed;  // 6.25
    const char* rLarge;  // 1200
  };
  const TCase cases[] = {
      {"en_US", "9:30:05 AM", "9:07:09 PM", "6.25", "1200"},
      {"ru_RU", "09:30:05", "21:07:09", "6,25", "1200"},
      {"uk_UA", "09:30:05", "21:07:09", "6,25", "1200"},
      {"de_DE", "09:30:05", "21:07:09", "6,25", "1200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rLocale);
    const QLocale locale(QString::fromLatin1(c.rLocale));
    EXPECT_EQ(TimeOfDayText(nineThirty, locale), QString::fromUtf8(c.rMorning));
    EXPECT_EQ(TimeOfDayText(evening, locale), QString::fromUtf8(c.rEvening));
    EXPECT_EQ(StripNumberText(6.25, locale), c.rSpeed);
    EXPECT_EQ(StripNumberText(1200, locale), c.rLarge);
    EXPECT_EQ(StripNumberText(10, locale), "10");
    EXPECT_EQ(StripNumberText(2.5 + 1e-7, locale), QString("2") + locale.decimalPoint() + "5");
  }
}

TEST(StripView, ReportArithmetic) {
  // Available seconds: from the start or the marker, at most 120; a marker past the end is the end.
  struct Avail {
    std::int64_t length, start;
    std::int32_t freq;
    double seconds;
  };
  const Avail avail[] = {{250 * 600, 0, 250, 120}, {250 * 600, 250 * 590, 250, 10}, {250 * 600, 250 * 700, 250, 0},
                         {250 * 30, 0, 250, 30},   {250 * 600, 0, 0, 0}};
  for (const Avail& a : avail) EXPECT_DOUBLE_EQ(AvailableSeconds(a.length, a.freq, a.start), a.seconds) << a.start;
  // Durations: 3.5 s strips at 50 mm/s; 120 s give 35 items up to 122.5 s, 10 s give three.
  const std::vector<double> ten = DurationList(120, 50, 175);
  ASSERT_EQ(ten.size(), 35u);
  EXPECT_DOUBLE_EQ(ten.front(), 3.5);
  EXPECT_DOUBLE_EQ(ten.back(), 122.5);
  EXPECT_EQ(DurationList(10, 50, 175), (std::vector<double>{3.5, 7, 10.5}));
  EXPECT_EQ(DurationList(7, 50, 175), (std::vector<double>{3.5, 7}));
  EXPECT_EQ(DurationList(0, 50, 175).size(), 0u);
  EXPECT_EQ(StripCount(10.5, 50, 175), 3);
  EXPECT_EQ(StripCount(10, 25, 175), 2);
  EXPECT_EQ(StripStart(2, 250, 175, 50, 1000), 1000 + 1750);
  struct Height {
    std::int32_t channels;
    double mm;
  };
  for (const Height& h : {Height{3, 20}, Height{6, 18.3}, Height{12, 20}})
    EXPECT_DOUBLE_EQ(SliceHeightFor(h.channels), h.mm) << h.channels;
  EXPECT_FLOAT_EQ(SweepSpeedByIndex(0), 6.25f);
  EXPECT_FLOAT_EQ(SweepSpeedByIndex(5), 200.0f);
  EXPECT_FLOAT_EQ(SweepSpeedByIndex(9), 50.0f);
  EXPECT_FLOAT_EQ(SensitivityByIndex(0), 2.5f);
  EXPECT_FLOAT_EQ(SensitivityByIndex(-1), 10.0f);
}

namespace {

constexpr double cScale = 254.0 / 96.0;  // 10 pixels per millimetre

// One strip of a 250 Hz recording at 25 mm/s and 10 mm/mV (100 units per millivolt), drawn
// into a white image the object's size, origin (0, 0), frame width 1 (grey grid, black trace).
struct TDrawn {
  QImage image;
  int x0 = 150, y0 = 40;  // strip origin: margins of 15 and 4 mm
};

class TFlipSignal : public TEcgSignalMemory {
 public:
  TFlipSignal(std::vector<TIntegerArray> aChannels, bool aFlip)
      : TEcgSignalMemory(std::move(aChannels), 250, 100.0f), fFlip(aFlip) {}
  bool Flip() const override { return fFlip; }

 private:
  bool fFlip;
};

TDrawn DrawStrip(const std::vector<TIntegerArray>& aChannels, bool aFlip = false) {
  vltest::EnsureQApplication();
  TFlipSignal signal(aChannels, aFlip);
  TStripView view;
  view.PrintParam.SweepSpeed = 25;
  view.PrintParam.Sensitivity = 10;
  view.SetEcgProcessor(&signal);
  view.GetData();
  TDrawn d;
  const int width = static_cast<int>(view.WidthMm() * 10);
  const int height = static_cast<int>(view.HeightMm() * 10);
  d.image = QImage(width + 1, height + 1, QImage::Format_RGB32);
  d.image.fill(Qt::white);
  QPainter painter(&d.image);
  view.Draw(painter, cScale, cScale, 0, 0, width, height, 1);
  return d;
}

bool IsTrace(const QImage& aImage, int aX, int aY) { return aImage.pixel(aX, aY) == qRgb(0, 0, 0); }

// The rows of trace ink in column aX between aFrom and aTo (exclusive), top first.
std::vector<int> TraceRows(const QImage& aImage, int aX, int aFrom, int aTo) {
  std::vector<int> rows;
  for (int y = aFrom; y < aTo; ++y)
    if (IsTrace(aImage, aX, y)) rows.push_back(y);
  return rows;
}

}  // namespace

TEST(StripView, GridLinesEveryFiveMillimetres) {
  const TDrawn d = DrawStrip({TIntegerArray(1750, 32767)});  // all gap: no trace
  const QRgb grey = qRgb(0x80, 0x80, 0x80);
  const int y = d.y0 + 23;  // between dot rows
  EXPECT_TRUE(IsTrace(d.image, d.x0, y));  // the strip frame
  for (int e = 5; e <= 170; e += 5) EXPECT_EQ(d.image.pixel(d.x0 + 10 * e, y), grey) << e << " mm";
  for (int x = d.x0 + 51; x < d.x0 + 60; ++x) EXPECT_EQ(d.image.pixel(x, y), qRgb(255, 255, 255)) << x;
  // 1-mm dots between the lines, none in between the dots.
  EXPECT_EQ(d.image.pixel(d.x0 + 10, d.y0 + 10), grey);
  EXPECT_EQ(d.image.pixel(d.x0 + 15, d.y0 + 12), qRgb(255, 255, 255));
  // No trace ink anywhere inside the slice (the frame aside).
  EXPECT_TRUE(TraceRows(d.image, d.x0 + 333, d.y0 + 1, d.y0 + 200).empty());
}

TEST(StripView, MillivoltStepGapAndFlip) {
  // 0 for 2 s, then 1 mV (100 units) for 2 s with a gap of 1 s in the middle of it.
  TIntegerArray samples(1750, 0);
  for (int i = 500; i < 1750; ++i) samples[static_cast<std::size_t>(i)] = 100;
  for (int i = 1000; i < 1250; ++i) samples[static_cast<std::size_t>(i)] = 32767;
  for (const bool flip : {false, true}) {
    const TDrawn d = DrawStrip({samples}, flip);
    const int baseline = d.y0 + 200;  // slice 1 at 20 mm
    // 25 mm/s: sample k at x0 + k x 1 pixel (0.4 mm per sample at 10 px/mm).
    const int before = d.x0 + 300, after = d.x0 + 700, inGap = d.x0 + 1100;
    ASSERT_EQ(TraceRows(d.image, before, d.y0 + 1, d.y0 + 400), std::vector<int>{baseline}) << flip;
    const int level = flip ? baseline + 100 : baseline - 100;  // 10 mm for 1 mV
    EXPECT_EQ(TraceRows(d.image, after, d.y0 + 1, d.y0 + 400), std::vector<int>{level}) << flip;
    EXPECT_TRUE(TraceRows(d.image, inGap, d.y0 + 1, d.y0 + 400).empty()) << flip;
    EXPECT_EQ(TraceRows(d.image, d.x0 + 1400, d.y0 + 1, d.y0 + 400), std::vector<int>{level}) << flip;
  }
}

TEST(StripView, CalibrationPulse) {
  // One channel: the pulse stands on the baseline of slice 1 (20 mm), 10 mm high, 3 mm wide,
  // centred 9 mm from the left edge.
  const TDrawn d = DrawStrip({TIntegerArray(1750, 32767)});
  const int yb = 40 + 200 + 50;
  EXPECT_TRUE(IsTrace(d.image, 90 - 20, yb));   // lead in
  EXPECT_TRUE(IsTrace(d.image, 90 - 15, yb - 50));  // rising edge
  EXPECT_TRUE(IsTrace(d.image, 90, yb - 100));  // top
  EXPECT_TRUE(IsTrace(d.image, 90 + 15, yb - 50));  // falling edge
  EXPECT_FALSE(IsTrace(d.image, 90, yb - 50));  // hollow inside
  EXPECT_FALSE(IsTrace(d.image, 90, yb - 102));
}
