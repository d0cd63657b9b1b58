// The strip report's pages and its window: rows per page, the information block and the free
// space it takes, strips taller than a page, the texts from the header, a page probed at 254 dpi
// (10 pixels per millimetre), the PDF, and the control bar's lists.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/Locl.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "recordings/EcgSignalMemory.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "station/reports/ReportFrm.h"
#include "station/reports/StripReport.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Checks the strip report from its page layout up to its preview window, using synthetic signals.
// FlatSignal makes a recording of zeros, MakeReport wraps it in a report, Prepare lays the report
// out for a device, and Bands picks the placed pieces to compare with sizes in millimetres. Later
// tests paint a page and probe its pixels, or write a PDF and compare rendered pages. The form
// tests set a control, call its handler themselves and then read the report from Prepared. A
// report points to its signal, so the signal has to outlive it.
constexpr double cBottom = cPageHeight - cPageMarginBottom - cPageFooterHeight;  // last mm for bands
// Absorbs floating-point rounding in sums of millimetres; it is far below anything visible on
// paper.
constexpr double cTolerance = 1e-6;

// A paint device of 254 dpi for the layout.
QImage Device254(int aWidth = 1, int aHeight = 1) {
  QImage image(aWidth, aHeight, QImage::Format_RGB32);
  // 10000 dots per metre are 10 per millimetre, and 10000 x 0.0254 = 254 dpi. Layout tests pass a
  // 1 x 1 image: the page size comes from the report's constants and not from the image.
  image.setDotsPerMeterX(10000);
  image.setDotsPerMeterY(10000);
  // A new QImage has undefined pixels, and the page probe compares against white.
  image.fill(Qt::white);
  return image;
}

// The sample count uses 250 per second whatever aFreq says. A frequency of 0 therefore still comes
// with data: 3 channels of 10 s hold 2500 zeros each, and just the stated rate is unusable.
TEcgSignalMemory FlatSignal(int aChannels, int aSeconds, std::int32_t aFreq = 250, float aMillivolt = 100) {
  return TEcgSignalMemory(std::vector<TIntegerArray>(static_cast<std::size_t>(aChannels),
                                                     TIntegerArray(static_cast<std::size_t>(aSeconds * 250), 0)),
                          aFreq, aMillivolt);
}

// Stores the address of aSignal, so the caller keeps the signal alive as long as the report. The
// application object is created first because fonts and text measuring need it.
TStripReport MakeReport(TEcgSignal& aSignal, int aRows, bool aTitle) {
  vltest::EnsureQApplication();
  TStripReport r;
  r.EcgProcessor = &aSignal;
  r.StripCount = aRows;
  r.PrintTitle = aTitle;
  r.Values.Name = "Test Patient";
  return r;
}

// A negative aPage takes the band from every page. The pieces come back as copies in layout order,
// so tests may index them by row and keep them across another Prepare.
std::vector<TStripReport::TPlaced> Bands(const TStripReport& aReport, TStripReport::TBand aBand, int aPage = -1) {
  std::vector<TStripReport::TPlaced> out;
  for (const auto& p : aReport.Layout())
    if (p.Band == aBand && (aPage < 0 || p.Page == aPage)) out.push_back(p);
  return out;
}

}  // namespace

TEST(StripReport, RowsPerPageWithoutTitle) {
  // Without the information block every page has the header; a page holds 283 - 9 - 7 = 267 mm
  // of strips: 84 mm for 3 channels, 132.1 mm for 6 (18.3 mm slices), 264 mm for 12.
  struct Case {
    int channels, rows;
    double height;
    int perPage, pages;
  };
  // With 3 channels, 3 x 84 = 252 mm fit into 267 and a fourth strip does not, so 7 rows need 3
  // pages. With 6 channels, 2 x 132.1 = 264.2 mm fit, which gives 4 pages. A report without rows
  // still has one page with its header; its perPage of 0 is never divided by, as the loop over
  // strips does not run.
  const Case cases[] = {{3, 7, 84, 3, 3}, {6, 7, 132.1, 2, 4}, {12, 3, 264, 1, 3}, {3, 0, 84, 0, 1}};
  for (const Case& c : cases) {
    TEcgSignalMemory signal = FlatSignal(c.channels, 30);
    TStripReport r = MakeReport(signal, c.rows, false);
    const QImage device = Device254();
    EXPECT_EQ(r.Prepare(device), c.pages) << c.channels;
    EXPECT_NEAR(r.StripHeight(), c.height, cTolerance) << c.channels;
    EXPECT_TRUE(Bands(r, TStripReport::TBand::Title).empty());
    EXPECT_EQ(Bands(r, TStripReport::TBand::Header).size(), static_cast<std::size_t>(c.pages)) << c.channels;
    const auto strips = Bands(r, TStripReport::TBand::Strip);
    ASSERT_EQ(strips.size(), static_cast<std::size_t>(c.rows));
    for (std::size_t i = 0; i < strips.size(); ++i) {
      EXPECT_EQ(strips[i].Row, static_cast<int>(i));
      // Integer division gives the page: with 3 per page, row 6 lands on page 2, the third one.
      EXPECT_EQ(strips[i].Page, static_cast<int>(i) / c.perPage) << c.channels << " row " << i;
      EXPECT_LE(strips[i].Top + strips[i].Height, cBottom + cTolerance);
      EXPECT_GE(strips[i].Top, cPageMarginTop + cPageHeaderHeight - cTolerance);
    }
  }
}

TEST(StripReport, TitleTakesTheFreeSpaceOfTheFirstPage) {
  const QImage device = Device254();
  // Three channels: some strips share the first page; the conclusion stretches so that the last
  // of them ends at the bottom, and the header is printed from the second page on.
  TEcgSignalMemory three = FlatSignal(3, 30);
  TStripReport r = MakeReport(three, 6, true);
  const int pages = r.Prepare(device);
  // Six strips of 84 mm are 504 mm, so a second page is certain; without it the header loop below
  // would check nothing.
  ASSERT_GE(pages, 2);
  const auto title = Bands(r, TStripReport::TBand::Title);
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0].Page, 0);
  EXPECT_TRUE(Bands(r, TStripReport::TBand::Header, 0).empty());
  for (int page = 1; page < pages; ++page) EXPECT_EQ(Bands(r, TStripReport::TBand::Header, page).size(), 1u);
  const auto first = Bands(r, TStripReport::TBand::Strip, 0);
  ASSERT_FALSE(first.empty());
  EXPECT_GE(r.FreeSpace(), 0);
  EXPECT_LT(r.FreeSpace(), r.StripHeight());  // else one more strip would have fitted
  // The block grows by just the space left under the last strip that fits, which pushes the strips
  // down until the last one ends at the bottom margin.
  EXPECT_NEAR(r.TitleHeight(), r.TitleBaseHeight() + r.FreeSpace(), cTolerance);
  EXPECT_NEAR(first.front().Top, cPageMarginTop + r.TitleHeight(), cTolerance);
  EXPECT_NEAR(first.back().Top + first.back().Height, cBottom, cTolerance);

  // Twelve channels (264 mm) never fit below the block: it fills the first page alone. The free
  // space is that of this preparation, not the last one's.
  TEcgSignalMemory twelve = FlatSignal(12, 30);
  // The same report is prepared again on purpose: a height or free space kept from the first
  // layout would show up in the checks below.
  r.EcgProcessor = &twelve;
  r.StripCount = 2;
  // One page for the block, then one for each of the two 264 mm strips, since two of them exceed
  // 267 mm.
  EXPECT_EQ(r.Prepare(device), 3);
  EXPECT_TRUE(Bands(r, TStripReport::TBand::Strip, 0).empty());
  EXPECT_NEAR(r.FreeSpace(), cBottom - cPageMarginTop - r.TitleBaseHeight(), cTolerance);
  EXPECT_NEAR(cPageMarginTop + r.TitleHeight(), cBottom, cTolerance);
}

TEST(StripReport, StripTallerThanAPageContinuesOnTheNext) {
  // 14 bipolar channels: 15 x 20 + 4 = 304 mm, more than the 267 mm of a page.
  TEcgSignalMemory signal = FlatSignal(14, 30);
  TStripReport r = MakeReport(signal, 2, false);
  const QImage device = Device254();
  // Each strip is cut into 267 mm and the remaining 37 mm. The second strip starts on a fresh page
  // instead of below the first one's tail, so two strips take four pages.
  EXPECT_EQ(r.Prepare(device), 4);
  const auto strips = Bands(r, TStripReport::TBand::Strip);
  ASSERT_EQ(strips.size(), 4u);
  const double room = cBottom - cPageMarginTop - cPageHeaderHeight;
  for (int row = 0; row < 2; ++row) {
    // Layout order is head, tail, head, tail, so row n has its pieces at 2n and 2n + 1.
    const auto& head = strips[static_cast<std::size_t>(2 * row)];
    const auto& tail = strips[static_cast<std::size_t>(2 * row + 1)];
    EXPECT_EQ(head.Row, row);
    EXPECT_EQ(tail.Row, row);
    EXPECT_EQ(tail.Page, head.Page + 1);
    EXPECT_NEAR(head.Height, room, cTolerance);
    // Offset is how much of the strip earlier pages have already shown; the tail resumes at
    // exactly that height, with nothing lost or repeated.
    EXPECT_NEAR(tail.Offset, room, cTolerance);
    EXPECT_NEAR(head.Height + tail.Height, 304, cTolerance);
  }
}

TEST(StripReport, UnprintableSignalGivesNoStrips) {
  struct Case {
    std::int32_t freq;
    float millivolt;
    bool printable;
  };
  // Both values must be above zero; the negative one shows that a test for zero alone would not
  // do.
  for (const Case& c : {Case{250, 100, true}, Case{0, 100, false}, Case{250, 0, false}, Case{250, -5, false}}) {
    TEcgSignalMemory signal = FlatSignal(3, 10, c.freq, c.millivolt);
    EXPECT_EQ(IsPrintable(signal), c.printable) << c.freq << " " << c.millivolt;
    TStripReport r = MakeReport(signal, 2, false);
    const QImage device = Device254();
    r.Prepare(device);
    // Two strips are asked for each time, yet an unprintable signal gets none, so the painting
    // code has none to scale by a zero rate.
    EXPECT_EQ(Bands(r, TStripReport::TBand::Strip).size(), c.printable ? 2u : 0u);
  }
}

TEST(StripReport, PageLabelAndDurationTexts) {
  struct Label {
    const char* text;
    const char* shown;
  };
  // The first %d takes the page and the second the page count. Further %d marks, other marks such
  // as %s, and texts without marks stay as they are, so a translated text with too few or too many
  // marks does no harm.
  const Label labels[] = {{"Page: %d from %d", "Page: 2 from 7"},
                          {"Страница: %d из %d", "Страница: 2 из 7"},
                          {"Page %d", "Page 2"},
                          {"%s %d %d %d", "%s 2 7 %d"},
                          {"Page", "Page"}};
  for (const Label& l : labels) EXPECT_EQ(PageLabelText(QString::fromUtf8(l.text), 2, 7), QString::fromUtf8(l.shown));
  struct Duration {
    std::int64_t seconds;
    const char* text;
  };
  // Hours run on past a day: 86400 + 59 s reads 24:00:59 and does not wrap to 00:00:59. A negative
  // duration counts as zero.
  for (const Duration& d : {Duration{0, "00:00:00"}, Duration{3661, "01:01:01"}, Duration{86400 + 59, "24:00:59"},
                            Duration{-5, "00:00:00"}})
    EXPECT_EQ(DurationText(d.seconds), d.text) << d.seconds;
}

TEST(StripReport, ValuesFromTheHeader) {
  vltest::EnsureQApplication();
  const vl::test::TTempDir dir;
  const auto g = vl::test::GenerateRecordingIn(dir, "bip3", 20);
  TKvfcRecordFile file(g.Path, TRecordFileMode::rfmRead);
  // The conclusion is handed in by the caller, and the report must carry that text; the other
  // values come from the file.
  const TReportValues v = ReportValuesOf(file, "Sinus rhythm");
  EXPECT_EQ(v.Name, QString::fromStdU16String(file.PatientInfo().Name()));
  // Without this the comparison above would also pass with two empty names.
  EXPECT_FALSE(v.Name.isEmpty());
  // A literal, unlike the neighbouring checks, because it pins the format: day, month and
  // four-digit year.
  EXPECT_EQ(v.BirthDate, "12.04.1975");
  EXPECT_EQ(v.Doctor, QString::fromStdU16String(file.PatientInfo().Doctor()));
  EXPECT_EQ(v.Organization, QString::fromStdU16String(file.PatientInfo().Organization()));
  EXPECT_EQ(v.Conclusion, "Sinus rhythm");
  EXPECT_EQ(v.StartRecordTime, file.StartRecordTime());
  EXPECT_EQ(v.SpecifiedDuration, DurationText(file.SpecifiedDuration()));
}

TEST(StripReport, PageProbeAt254Dpi) {
  // Page 1 without the block: header rule at 14.5 mm, the strip from 16 mm, its grid origin at
  // (10 + 15, 16 + 4) mm, a 1 mV pulse; the footer rule at 284 mm.
  TEcgSignalMemory signal = FlatSignal(3, 10);
  TStripReport r = MakeReport(signal, 1, false);
  // An A4 page of 210 x 297 mm at 10 pixels per millimetre.
  QImage page = Device254(2100, 2970);
  ASSERT_EQ(r.Prepare(page), 1);
  {
    // The painter must be finished before the pixels are read; the inner block ends it.
    QPainter painter(&page);
    r.PaintPage(painter, 0);
  }
  const QRgb white = qRgb(255, 255, 255), grey = qRgb(0x80, 0x80, 0x80);
  // Looks at five pixels of one column, 0.2 mm up and down, so a rule may be rounded to a
  // neighbouring row and still be found.
  const auto inkAround = [&](int aX, int aY) {
    for (int y = aY - 2; y <= aY + 2; ++y)
      if (page.pixel(aX, y) != white) return true;
    return false;
  };
  EXPECT_TRUE(inkAround(1000, 145));   // header rule
  EXPECT_TRUE(inkAround(1000, 2840));  // footer rule
  // The grid origin in pixels: 25 mm from the left and 20 mm from the top.
  const int x0 = 250, y0 = 200;
  // 5 mm to the right and 2.3 mm down: between two rows of dots, so the grey found here can come
  // from the vertical line alone.
  EXPECT_EQ(page.pixel(x0 + 50, y0 + 23), grey);   // 5-mm line
  // 5.5 mm to the right at the same height, half-way between two columns of dots, where the paper
  // must stay blank.
  EXPECT_EQ(page.pixel(x0 + 55, y0 + 23), white);  // between the lines and the dots
  EXPECT_EQ(page.pixel(x0 + 10, y0 + 10), grey);   // 1-mm dot
  // The flat trace on the first baseline (20 mm below the origin) in the trace pen.
  EXPECT_EQ(page.pixel(x0 + 800, y0 + 200), qRgb(0, 0, 0));
  // Nothing of the report below the footer's text.
  for (int x = 0; x < 2100; x += 7) EXPECT_EQ(page.pixel(x, 2965), white) << x;
}

TEST(StripReport, WritesAPdfOrLeavesTheOldFile) {
  vltest::EnsureQApplication();
  const vl::test::TTempDir dir;
  TEcgSignalMemory signal = FlatSignal(3, 10);
  TStripReport r = MakeReport(signal, 4, true);
  std::string error;
  const std::string path = dir.File("strips.pdf");
  ASSERT_TRUE(WriteReportPdf(r, QString::fromStdString(path), 150, error)) << error;
  const std::string pdf = vl::test::ReadBytes(path);
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  // A PDF's page tree states its number of pages under /Count, so the file must agree with the
  // layout.
  EXPECT_NE(pdf.find("/Count " + std::to_string(r.PageCount())), std::string::npos);
  // Four strips of 84 mm are 336 mm, too much for one page even without the information block.
  EXPECT_GE(r.PageCount(), 2);

  // A folder that does not exist makes the write fail. The error has to name the path, and neither
  // file nor folder may appear.
  const std::string missing = dir.File("no/such/folder/strips.pdf");
  EXPECT_FALSE(WriteReportPdf(r, QString::fromStdString(missing), 150, error));
  EXPECT_NE(error.find("no/such/folder"), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(StripReport, OffScaleSamplesStayInsideTheirStripsInThePdf) {
  // Electrode pops at full scale, up and down, on strips of both pages: the pages with them and
  // without them, rendered from the PDF, differ only inside the strips' paper.
  if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) GTEST_SKIP() << "pdftoppm is not installed";
  vltest::EnsureQApplication();
  const vl::test::TTempDir dir;
  // 14 s are four strips of 3.5 s, or 875 samples each. Sample 250 falls into the first, 4 * 250 +
  // 125 = 1125 into the second (875 to 1749) and 11 * 250 = 2750 into the fourth (2625 to 3499).
  std::vector<TIntegerArray> channels(3, TIntegerArray(14 * 250, 0));
  channels[0][250] = 32765;             // strip 1
  channels[2][4 * 250 + 125] = -32768;  // strip 2
  channels[1][11 * 250] = 32765;        // strip 4, on page 2
  TEcgSignalMemory popped(channels, 250, 100);

  constexpr int cDpi = 100;
  // Writes the signal's report as a PDF, turns it into one PNG per page and returns both the
  // report and the images. The report comes along because its layout says where the strips lie. It
  // still points to aSignal, which therefore has to live on in the caller.
  const auto render = [&](TEcgSignal& aSignal, const std::string& aName) {
    TStripReport r = MakeReport(aSignal, 4, true);
    std::string error;
    EXPECT_TRUE(WriteReportPdf(r, QString::fromStdString(dir.File(aName + ".pdf")), 150, error)) << error;
    QProcess ppm;
    // The last argument is a name prefix: pdftoppm adds the page number itself, as in flat-1.png,
    // and the loop below reads the images back under those names.
    ppm.start("pdftoppm", {"-r", QString::number(cDpi), "-png", QString::fromStdString(dir.File(aName + ".pdf")),
                           QString::fromStdString(dir.File(aName))});
    EXPECT_TRUE(ppm.waitForFinished(60000) && ppm.exitCode() == 0) << ppm.readAllStandardError().toStdString();
    std::vector<QImage> pages;
    for (int p = 1; p <= r.PageCount(); ++p)
      pages.emplace_back(QString::fromStdString(dir.File(aName + "-" + std::to_string(p) + ".png")));
    return std::make_pair(std::move(r), std::move(pages));
  };
  TEcgSignalMemory flat = FlatSignal(3, 14);
  auto [report, expected] = render(flat, "flat");
  auto [popReport, pages] = render(popped, "popped");
  ASSERT_EQ(pages.size(), expected.size());
  ASSERT_EQ(report.PageCount(), 2);

  // Pixels per millimetre of the rendered pages: 100 / 25.4, about 3.94.
  const double px = cDpi / 25.4;
  int inside = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    // A PNG that could not be loaded gives a null image, and two null images have equal sizes and
    // no pixels to differ, so the comparison would pass without looking at anything.
    ASSERT_FALSE(pages[p].isNull());
    ASSERT_EQ(pages[p].size(), expected[p].size());
    // The strips' paper on this page (pixels), one pixel of rounding allowed.
    std::vector<QRectF> strips;
    // Serves as a ruler: it supplies the margins, width and height of a strip. It needs a signal
    // first, because the height depends on the number of channels.
    TStripView view;
    view.SetEcgProcessor(&popped);
    for (const auto& placed : Bands(report, TStripReport::TBand::Strip, static_cast<int>(p))) {
      // Where the whole strip would begin on this page, even if that is above the paper. The next
      // two lines then clip its drawing area to the piece placed here. Strips of 84 mm are not
      // split, so Offset is 0 in this test and top equals placed.Top.
      const double top = placed.Top - placed.Offset;
      const double y0 = std::max(top + view.MarginTop(), placed.Top);
      const double y1 = std::min(top + view.HeightMm(), placed.Top + placed.Height);
      strips.emplace_back(QPointF((cPageMarginLeft + view.MarginLeft()) * px - 1, y0 * px - 1),
                          QPointF((cPageMarginLeft + view.WidthMm()) * px + 1, y1 * px + 1));
    }
    int outside = 0;
    for (int y = 0; y < pages[p].height(); ++y)
      for (int x = 0; x < pages[p].width(); ++x) {
        // Texts, grid and margins are the same in both renderings and drop out here; what remains
        // comes from the pops.
        if (pages[p].pixel(x, y) == expected[p].pixel(x, y)) continue;
        const bool in = std::any_of(strips.begin(), strips.end(), [&](const QRectF& s) { return s.contains(x, y); });
        (in ? inside : outside) += 1;
      }
    EXPECT_EQ(outside, 0);
  }
  EXPECT_GT(inside, 0);  // the pops were drawn
}

class ReportForm : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    // The lists are compared as texts such as "2.5", so the decimal sign must not depend on the
    // machine. The default applies to locale objects made afterwards, hence before the form is
    // built.
    QLocale::setDefault(QLocale::c());
  }
  static QStringList Items(const QComboBox& aBox) {
    QStringList items;
    for (int i = 0; i < aBox.count(); ++i) items << aBox.itemText(i);
    return items;
  }
};

TEST_F(ReportForm, ControlBarLists) {
  TEcgSignalMemory signal = FlatSignal(3, 600);
  TReportForm form;
  form.SetEcgProcessor(&signal);
  EXPECT_EQ(Items(*form.ScaleComboBox), QStringList({"2.5", "5", "10", "20", "40"}));
  EXPECT_EQ(Items(*form.SpeedComboBox), QStringList({"6.25", "12.5", "25", "50", "100", "200"}));
  EXPECT_EQ(form.ScaleComboBox->currentText(), "10");
  EXPECT_EQ(form.SpeedComboBox->currentText(), "50");
  EXPECT_TRUE(form.InfoCheckBox->isChecked());
  EXPECT_TRUE(form.FromStartCheckBox->isChecked());
  // Ten minutes at 50 mm/s: 3.5 .. 122.5 s in 35 steps, the last chosen.
  ASSERT_EQ(form.DurationComboBox->count(), 35);
  EXPECT_EQ(form.DurationComboBox->itemText(0), "3.5");
  EXPECT_EQ(form.DurationComboBox->currentText(), "122.5");
  EXPECT_EQ(form.Rows(), 35);
  EXPECT_EQ(form.Prepared().StripCount, 35);

  // A shorter duration, then 200 mm/s (0.875 s strips) rebuilds the list.
  form.DurationComboBox->setCurrentIndex(1);
  // The handler is called directly, so the result does not hang on which signal a change made in
  // code sends.
  form.DurationChange();
  // Index 1 is 7 s, which is two strips of 3.5 s.
  EXPECT_EQ(form.Prepared().StripCount, 2);
  form.SpeedComboBox->setCurrentIndex(5);
  form.SpeedChange();
  // A strip that holds 3.5 s at 50 mm/s holds 0.875 s at 200 mm/s, and 138 x 0.875 = 120.75 s is
  // again the first step past 120.
  EXPECT_EQ(form.DurationComboBox->count(), 138);
  // The rebuilt list goes back to its last entry; the 7 s chosen before are not carried over.
  EXPECT_EQ(form.DurationComboBox->currentText(), "120.75");
  EXPECT_FLOAT_EQ(form.Prepared().PrintParam.SweepSpeed, 200);
  form.ScaleComboBox->setCurrentIndex(4);
  form.ScaleChange();
  EXPECT_FLOAT_EQ(form.Prepared().PrintParam.Sensitivity, 40);
}

TEST_F(ReportForm, MarkerAndInformationBlock) {
  TEcgSignalMemory signal = FlatSignal(3, 600);
  TReportForm form;
  form.SetEcgProcessor(&signal);
  // The marker counts samples, not seconds: 590 s at 250 per second.
  form.SetStartTimeCount(590 * 250);
  EXPECT_EQ(form.DurationComboBox->count(), 35);  // still from the start
  form.FromStartCheckBox->setChecked(false);
  form.FromStartClick();
  // From the marker 10 s remain. Two strips cover 7 s, so a third is offered to take in the rest,
  // and its 10.5 s run past the end of the recording.
  EXPECT_EQ(Items(*form.DurationComboBox), QStringList({"3.5", "7", "10.5"}));
  EXPECT_EQ(form.Prepared().Start, 590 * 250);
  // A marker past the end is the end: nothing left to print.
  form.SetStartTimeCount(700 * 250);
  EXPECT_EQ(form.DurationComboBox->count(), 0);
  // 700 s is cut back to the 600 s that exist, so the start lies on the end and the duration list
  // is empty.
  EXPECT_EQ(form.Prepared().Start, 600 * 250);
  EXPECT_EQ(form.Prepared().StripCount, 0);

  form.InfoCheckBox->setChecked(false);
  form.InfoClick();
  const TStripReport& r = form.Prepared();
  EXPECT_FALSE(r.PrintTitle);
  // Even with no strips there is a first page, and without the block it carries the header.
  EXPECT_EQ(Bands(r, TStripReport::TBand::Header, 0).size(), 1u);
  EXPECT_TRUE(Bands(r, TStripReport::TBand::Title).empty());
}

TEST_F(ReportForm, UnprintableRecordingDisablesPrinting) {
  for (const auto& [freq, millivolt] : {std::pair{0, 100.0f}, std::pair{250, 0.0f}}) {
    TEcgSignalMemory signal = FlatSignal(3, 60, freq, millivolt);
    TReportForm form;
    form.SetEcgProcessor(&signal);
    EXPECT_FALSE(form.PrintButton->isEnabled()) << freq;
    // isHidden and not isVisible: the form is never shown, so its children would count as not
    // visible whatever the label's own state.
    EXPECT_FALSE(form.MessageLabel->isHidden()) << freq;
    EXPECT_TRUE(Bands(form.Prepared(), TStripReport::TBand::Strip).empty()) << freq;
  }
  // The counterpart on a fresh form: a usable signal leaves the button enabled and the message
  // hidden.
  TEcgSignalMemory good = FlatSignal(3, 60);
  TReportForm form;
  form.SetEcgProcessor(&good);
  EXPECT_TRUE(form.PrintButton->isEnabled());
  EXPECT_TRUE(form.MessageLabel->isHidden());
}

TEST_F(ReportForm, PagesTakeTheLocalizedTexts) {
  InstallBuiltInTexts(TVlProgram::Station);
  const QByteArray resource = ReadLangResource(TVlProgram::Station, LangResourceName(22));
  std::shared_ptr<TLocl> locl =
      LoadLanguageFromText(std::string_view(resource.constData(), static_cast<std::size_t>(resource.size())));
  // Stops here if the language text could not be read, as the next step dereferences the pointer.
  ASSERT_TRUE(locl);
  TEcgSignalMemory signal = FlatSignal(3, 60);
  TReportForm form;
  // Localised before the signal is set, so the report prepared from it already has the translated
  // texts.
  Localize(*locl, &form);
  form.SetEcgProcessor(&signal);
  const TReportTexts& t = form.Prepared().Texts;
  // The %d marks are still in place here; the numbers are put in later for each page.
  EXPECT_EQ(t.Page, QString::fromUtf8("Сторінка: %d з %d"));
  EXPECT_EQ(t.Patient, QString::fromUtf8("Пацієнт:"));
  EXPECT_EQ(t.Kilogram, QString::fromUtf8("кг"));
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Попередній перегляд"));
}
