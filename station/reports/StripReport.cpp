/*
 * Builds the printed pages of a recording: Prepare measures with a device's resolution and fills
 * fLayout with bands in millimetres, and PaintPage walks that list and hands each band of one page
 * to its drawing method. TitleBand serves both passes, measuring when its painter is null, so
 * measured and drawn heights come from the same arithmetic. Prepare must run first, and again
 * after a change of device, choices or values, because painting relies on the stored bands,
 * resolution, page count and device pointer. PaintAll runs both passes, and WriteReportPdf sends
 * them to a file.
 */
#include "station/reports/StripReport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>

#include "foundation/ConstList.h"
#include "recordings/formats/KvfcRecordFile.h"

namespace vl {

namespace {

constexpr double cMmPerInch = 25.4;
// Tolerance in millimetres for comparing summed lengths, so that a strip which exactly fills a
// page is not pushed to the next one by a rounding error.
constexpr double cEpsilon = 1e-6;
// The information block's columns: labels and values on the left, the recording on the right.
constexpr double cLabelWidth = 34, cRightColumn = 112, cRightLabelWidth = 32;
constexpr double cSignatureLine = 45;  // mm
constexpr int cConclusionLines = 3;    // lines of an empty conclusion, ruled for writing

QString Text16(const std::u16string& aText) { return QString::fromStdU16String(aText); }

// dd.mm.yyyy, hh:mm:ss or both.
QString DateTimeText(TDateTime aValue, bool aDate, bool aTime) {
  const TDateTimeParts t = DecodeDateTime(aValue);
  QString text = aDate ? QString::asprintf("%02d.%02d.%04d", t.Day, t.Month, t.Year) : QString();
  // The blank is added only after a date, so a time alone starts with its hour.
  if (aTime) text += (aDate ? " " : "") + QString::asprintf("%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
  return text;
}

// Millimetres on the page to device pixels and back.
class TUnits {
 public:
  // Stores pixels per millimetre for each axis: 96 dpi gives 3.78, so X(10) is 37.8 rounded to 38.
  // X and Y round to whole pixels for lines and clips, while Rect keeps the fractions for text
  // boxes.
  TUnits(double aDpiX, double aDpiY) : fX(aDpiX / cMmPerInch), fY(aDpiY / cMmPerInch) {}
  int X(double aMm) const { return static_cast<int>(std::lround(aMm * fX)); }
  int Y(double aMm) const { return static_cast<int>(std::lround(aMm * fY)); }
  double MmX(double aPx) const { return aPx / fX; }
  double MmY(double aPx) const { return aPx / fY; }
  QRectF Rect(double aLeft, double aTop, double aWidth, double aHeight) const {
    return QRectF(aLeft * fX, aTop * fY, aWidth * fX, aHeight * fY);
  }

 private:
  double fX, fY;
};

// Tying the font to the device makes Qt convert points with that device's resolution, so text has
// the same size when it is measured and when it is drawn.
QFont ReportFont(const QPaintDevice* aDevice, double aPoints, bool aBold = false, bool aItalic = false) {
  QFont font = aDevice != nullptr ? QFont(QFont(), aDevice) : QFont();
  font.setPointSizeF(aPoints);
  font.setBold(aBold);
  font.setItalic(aItalic);
  return font;
}

constexpr double cTextPoints = 9, cSmallPoints = 7.5, cOrganizationPoints = 11;

}  // namespace

TReportValues ReportValuesOf(const TKvfcRecordFile& aFile, const QString& aConclusion) {
  const TPatientInfo& p = aFile.PatientInfo();
  TReportValues v;
  v.Name = Text16(p.Name());
  v.BirthDate = DateTimeText(p.BirthDate(), true, false);
  v.Gender = Text16(ConstText(p.Gender() ? 27 : 28));
  v.Height = p.Height();
  v.Weight = p.Weight();
  v.Phone = Text16(p.Phone());
  v.Email = Text16(p.Email());
  v.IdCode = Text16(p.IdCode());
  v.RecordComment = Text16(aFile.Comment());
  v.Note = Text16(p.Note());
  v.Doctor = Text16(p.Doctor());
  v.Organization = Text16(p.Organization());
  v.OrganizationAddress = Text16(p.OrganizationAddress());
  v.OrganizationPhone = Text16(p.OrganizationPhone());
  v.CableType = Text16(ConstText(aFile.CableCode() == 13 ? 52 : 53));
  v.RecorderModel = Text16(aFile.RecorderModel());
  v.RecorderSerialNo = Text16(aFile.RecorderSerialNo());
  v.SpecifiedDuration = DurationText(aFile.SpecifiedDuration());
  // Kept as a time and not as text, because the information block prints its date and its time
  // separately and the page header prints both together.
  v.StartRecordTime = aFile.StartRecordTime();
  v.Conclusion = aConclusion;
  return v;
}

// The text comes from a language resource, so it is never used as a format.
QString PageLabelText(QString aText, int aPage, int aCount) {
  // Each pass fills the first %d still present, and the digits put in cannot form a new one.
  // "Page: %d from %d" with 2 and 5 becomes "Page: 2 from 5"; a text with fewer marks simply shows
  // fewer numbers.
  for (int value : {aPage, aCount}) {
    const qsizetype at = aText.indexOf("%d");
    if (at < 0) break;
    aText.replace(at, 2, QString::number(value));
  }
  return aText;
}

bool IsPrintable(const TEcgSignal& aSignal) { return aSignal.EcgMeasFreq() > 0 && aSignal.OneMillivoltValue() > 0; }

double TStripReport::StripHeight() const {
  TStripView view;
  view.SliceWidth = SliceWidth;
  // The slice height must be set before SetEcgProcessor, which derives the strip's height from it.
  // Twelve channels give 13 slices of 20 mm, so 260 mm plus the top margin.
  view.SliceHeight = SliceHeightFor(EcgProcessor != nullptr ? EcgProcessor->EcgChannelCount() : 0);
  view.SetEcgProcessor(EcgProcessor);
  return view.HeightMm();
}

int TStripReport::Prepare(const QPaintDevice& aDevice) {
  // Only the address is kept, and PaintPage uses it for the fonts, so the device must outlive the
  // painting.
  fDevice = &aDevice;
  fDpiX = aDevice.logicalDpiX();
  fDpiY = aDevice.logicalDpiY();
  fLayout.clear();
  fFreeSpace = 0;
  fTitleHeight = fTitleBase = 0;

  // The lower limit for strips is 297 - 7 - 7 = 283 mm. A page with a header starts them at 7 + 9
  // = 16 mm and so has 267 mm for them.
  const double bottom = cPageHeight - cPageMarginBottom - cPageFooterHeight;
  int page = -1;
  double y = 0, pageStart = 0;
  const auto newPage = [&] {
    ++page;
    y = cPageMarginTop;
    if (page > 0 || !PrintTitle) {
      fLayout.push_back({TBand::Header, page, y, cPageHeaderHeight});
      y += cPageHeaderHeight;
    }
    fLayout.push_back({TBand::Footer, page, bottom, cPageFooterHeight});
    // Where the page's content begins: while y still equals it, neither the title nor a strip has
    // been placed on the page.
    pageStart = y;
  };
  newPage();
  if (PrintTitle) {
    // Measured with a null painter and no growth. The cap at the 276 mm above the footer keeps the
    // free space from becoming negative.
    fTitleBase = std::min(TitleBand(nullptr, y, 0), bottom - y);
    fLayout.push_back({TBand::Title, 0, y, fTitleBase});
    y += fTitleBase;
  }
  // This value stands when no strip fits under the block; each whole strip placed on the first
  // page lowers it.
  fFreeSpace = bottom - y;

  const bool printable = EcgProcessor != nullptr && IsPrintable(*EcgProcessor);
  const double h = StripHeight();
  for (int row = 0; printable && row < StripCount; ++row) {
    // A strip that does not fit moves whole to a new page, unless the current page is still empty.
    // A new page would then give no more room, so the strip is split below.
    if (y + h > bottom + cEpsilon && y > pageStart + cEpsilon) newPage();
    if (y + h <= bottom + cEpsilon) {
      fLayout.push_back({TBand::Strip, page, y, h, row});
      y += h;
      if (page == 0) fFreeSpace = bottom - y;
      continue;
    }
    // Taller than a page: the strip continues on the next pages.
    for (double offset = 0;;) {
      // A 300 mm strip on a page with 267 mm gives a piece of 267 at offset 0 and one of 33 at
      // offset 267. y stays under the last piece, so the next strip can follow on the same page.
      const double part = std::min(h - offset, bottom - y);
      fLayout.push_back({TBand::Strip, page, y, part, row, offset});
      offset += part;
      y += part;
      if (offset >= h - cEpsilon) break;
      newPage();
    }
  }
  fPageCount = page + 1;

  // The conclusion takes the room left on the first page; the strips there move down with it.
  fTitleHeight = fTitleBase;
  if (PrintTitle && fFreeSpace > 0) {
    // With a block of 110 mm and one strip of 120 mm, y ends at 237 and 46 mm are free. The title
    // becomes 156 mm high and the strip moves from 117 to 163, ending at the 283 mm limit.
    fTitleHeight += fFreeSpace;
    for (TPlaced& placed : fLayout) {
      if (placed.Page != 0) continue;
      if (placed.Band == TBand::Title) placed.Height = fTitleHeight;
      if (placed.Band == TBand::Strip) placed.Top += fFreeSpace;
    }
  }
  return fPageCount;
}

// y runs down the block by the same steps whether or not anything is drawn, so a new row must
// advance it outside any check of the painter. aGrow enters through the conclusion alone.
double TStripReport::TitleBand(QPainter* aPainter, double aTop, double aGrow) const {
  const TUnits u(fDpiX, fDpiY);
  const QFont text = ReportFont(fDevice, cTextPoints);
  const QFont bold = ReportFont(fDevice, cTextPoints, true);
  const QFont small = ReportFont(fDevice, cSmallPoints, false, true);
  const QFont organization = ReportFont(fDevice, cOrganizationPoints, true);
  const auto lineOf = [&](const QFont& aFont) {
    return u.MmY((fDevice != nullptr ? QFontMetricsF(aFont, fDevice) : QFontMetricsF(aFont)).height());
  };
  const double line = lineOf(text) + 0.6;
  const double left = cPageMarginLeft;
  const double width = cPageWidth - cPageMarginLeft - cPageMarginRight;
  const double right = left + width;

  const auto put = [&](const QFont& aFont, double aX, double aY, double aWidth, const QString& aText) {
    if (aPainter == nullptr || aText.isEmpty()) return;
    aPainter->setFont(aFont);
    // A text wider than its column is shortened with an ellipsis, because a single line does not
    // wrap and would run into the neighbouring column.
    aPainter->drawText(
        u.Rect(aX, aY, aWidth, line), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetricsF(aFont, aPainter->device()).elidedText(aText, Qt::ElideRight, u.Rect(0, 0, aWidth, 1).width()));
  };
  const auto rule = [&](double aX0, double aX1, double aY) {
    if (aPainter != nullptr) aPainter->drawLine(QPointF(u.X(aX0), u.Y(aY)), QPointF(u.X(aX1), u.Y(aY)));
  };
  // A stretching memo: the wrapped text, or ruled lines for writing when it is empty.
  const auto memo = [&](double aX, double aY, double aWidth, const QString& aText, int aEmptyLines, double aGrow) {
    double h = aEmptyLines * line;
    if (!aText.isEmpty()) {
      const QFontMetricsF metrics = fDevice != nullptr ? QFontMetricsF(text, fDevice) : QFontMetricsF(text);
      // The box is 10000 mm tall so that only its width shapes the wrapping. The height that comes
      // back is what the text needs, and one line is the least a memo takes.
      const QRectF box = metrics.boundingRect(u.Rect(aX, 0, aWidth, 10000), Qt::TextWordWrap, aText);
      h = std::max(line, u.MmY(box.height()) + 0.6);
    }
    if (aPainter != nullptr) {
      if (aText.isEmpty()) {
        // The rules continue into the grown space as long as a full line fits, so an empty
        // conclusion gets its three lines and as many more as the free room holds.
        for (double ly = aY + line; ly <= aY + h + aGrow + cEpsilon; ly += line) rule(aX, aX + aWidth, ly - 0.3);
      } else {
        aPainter->setFont(text);
        aPainter->drawText(u.Rect(aX, aY, aWidth, h + aGrow), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, aText);
      }
    }
    return h + aGrow;
  };

  // 0.2 mm is 2 pixels at 300 dpi, and at 96 dpi 0.76 rounds to 1. The lower bound covers coarser
  // devices, where it would round to 0.
  if (aPainter != nullptr) aPainter->setPen(QPen(Qt::black, std::max(1, u.X(0.2))));
  double y = aTop;
  put(organization, left, y, width, Values.Organization);
  y += lineOf(organization) + 0.3;
  QString contact = Values.OrganizationAddress;
  if (!Values.OrganizationPhone.isEmpty()) contact += (contact.isEmpty() ? "" : "    ") + Values.OrganizationPhone;
  put(small, left, y, width, contact);
  y += lineOf(small) + 0.8;
  rule(left, right, y);
  y += 1.2;

  const double valueX = left + cLabelWidth;
  // 112 - 34 - 2 leaves 76 mm for a value, with 2 mm of air before the recording's labels.
  const double valueWidth = cRightColumn - cLabelWidth - 2;
  const QString height = Values.Height != 0 ? QString::number(Values.Height) + " " + Texts.Centimetre : QString();
  const QString weight = Values.Weight != 0 ? QString::number(Values.Weight) + " " + Texts.Kilogram : QString();
  const std::pair<const QString*, QString> rows[] = {
      {&Texts.Patient, Values.Name}, {&Texts.BirthDate, Values.BirthDate},
      {&Texts.Sex, Values.Gender},   {&Texts.Height, height},
      {&Texts.Weight, weight},       {&Texts.Phone, Values.Phone},
      {&Texts.Email, Values.Email},  {&Texts.IdCode, Values.IdCode}};
  QString recorder = Values.RecorderModel;
  if (!Values.RecorderSerialNo.isEmpty()) recorder += " #" + Values.RecorderSerialNo;
  const std::pair<const QString*, QString> record[] = {
      {&Texts.RecordDate, DateTimeText(Values.StartRecordTime, true, false)},
      {&Texts.RecordTime, DateTimeText(Values.StartRecordTime, false, true)},
      {&Texts.Duration, Values.SpecifiedDuration},
      {&Texts.Cable, Values.CableType},
      {&Texts.Recorder, recorder}};
  const double rightX = left + cRightColumn;
  // The two columns share their row positions, but the left has eight rows and the right five,
  // hence the check of the index. An empty value keeps its label and row, so the height of this
  // part does not depend on which values are filled in.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const double ry = y + static_cast<double>(i) * line;
    put(text, left, ry, cLabelWidth, *rows[i].first);
    put(i == 0 ? bold : text, valueX, ry, valueWidth, rows[i].second);
    if (i < std::size(record)) {
      put(text, rightX, ry, cRightLabelWidth, *record[i].first);
      put(text, rightX + cRightLabelWidth, ry, right - rightX - cRightLabelWidth, record[i].second);
    }
  }
  y += static_cast<double>(std::size(rows)) * line;
  put(text, left, y, cLabelWidth, Texts.Comment);
  put(text, valueX, y, right - valueX, Values.RecordComment);
  rule(valueX, right, y + line - 0.3);
  y += line + 0.8;

  put(text, left, y, cLabelWidth, Texts.Note);
  // The label goes first because it needs the y from before the memo's height is added. The note
  // takes the room of its text and none of the growth.
  y += memo(valueX, y, right - valueX, Values.Note, 1, 0) + 0.8;
  put(text, left, y, cLabelWidth, Texts.Conclusion);
  y += memo(valueX, y, right - valueX, Values.Conclusion, cConclusionLines, aGrow) + 1.5;

  // The signature: "Doctor", a line, the doctor's name between slashes; moved down with the
  // conclusion so that it ends the page.
  const double signY = y - std::min(aGrow, 1.0);
  const QFontMetricsF metrics = fDevice != nullptr ? QFontMetricsF(text, fDevice) : QFontMetricsF(text);
  // Without a doctor's name, 24 blanks keep room between the slashes for writing one. A long name
  // gets at most half the text width, 95 mm, and is then shortened by put.
  const QString name = "/ " + (Values.Doctor.isEmpty() ? QString(24, ' ') : Values.Doctor) + " /";
  const double nameWidth = std::min(u.MmX(metrics.horizontalAdvance(name)) + 1, width / 2);
  const double labelWidth = u.MmX(metrics.horizontalAdvance(Texts.Signature)) + 2;
  const double lineX = right - nameWidth - cSignatureLine;
  put(text, lineX - labelWidth, signY, labelWidth, Texts.Signature);
  rule(lineX, lineX + cSignatureLine - 1, signY + line - 0.3);
  put(text, right - nameWidth, signY, nameWidth, name);
  // Prepare takes this height with no growth as the title's base; PaintPage ignores it. With 46 mm
  // of growth, y moves down by 46 and signY gives 1 mm back, so the signature moves 45 mm.
  return signY + line + 1 - aTop;
}

void TStripReport::PaintHeader(QPainter& aPainter, double aTop) const {
  const TUnits u(fDpiX, fDpiY);
  const QFont text = ReportFont(fDevice, cSmallPoints + 0.5);
  const double left = cPageMarginLeft, width = cPageWidth - cPageMarginLeft - cPageMarginRight;
  aPainter.setFont(text);
  aPainter.setPen(QPen(Qt::black, std::max(1, u.X(0.2))));
  const QString line = Texts.Doctor + " " + Values.Doctor + "    " + Texts.Clinic + " " + Values.Organization + "    " +
                       Texts.Patient + " " + Values.Name + "    " + Texts.RecordDate + " " +
                       DateTimeText(Values.StartRecordTime, true, true);
  // The text is cut at the right end, so long names cost the record date first.
  const QRectF box = u.Rect(left, aTop, width, cPageHeaderHeight - 2);
  aPainter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetricsF(text, aPainter.device()).elidedText(line, Qt::ElideRight, box.width()));
  const int ry = u.Y(aTop + cPageHeaderHeight - 1.5);
  aPainter.drawLine(u.X(left), ry, u.X(left + width), ry);
}

// The page count is final only after Prepare has placed the last strip, so the label depends on a
// finished layout. The three texts share one box and differ in their alignment.
void TStripReport::PaintFooter(QPainter& aPainter, double aTop, int aPage) const {
  const TUnits u(fDpiX, fDpiY);
  const QFont text = ReportFont(fDevice, cSmallPoints);
  const double left = cPageMarginLeft, width = cPageWidth - cPageMarginLeft - cPageMarginRight;
  aPainter.setFont(text);
  aPainter.setPen(QPen(Qt::black, std::max(1, u.X(0.2))));
  const int ry = u.Y(aTop + 1);
  aPainter.drawLine(u.X(left), ry, u.X(left + width), ry);
  const QRectF box = u.Rect(left, aTop + 1.5, width, cPageFooterHeight - 1.5);
  const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
  aPainter.drawText(box, flags | Qt::AlignLeft, WebAddress);
  aPainter.drawText(box, flags | Qt::AlignHCenter, PageLabelText(Texts.Page, aPage + 1, fPageCount));
  aPainter.drawText(box, flags | Qt::AlignRight, DateTimeText(PrintTime, true, true));
}

// Uses EcgProcessor without a null check, relying on Prepare, which places strip bands only for a
// printable signal. Clearing the signal without another Prepare would break that.
void TStripReport::PaintStrip(QPainter& aPainter, const TPlaced& aPlaced) const {
  const TUnits u(fDpiX, fDpiY);
  TStripView view;
  view.SliceWidth = SliceWidth;
  view.SliceHeight = SliceHeightFor(EcgProcessor->EcgChannelCount());
  view.SetEcgProcessor(EcgProcessor);
  view.PrintParam.Assign(PrintParam);
  view.StartRecordTime = Values.StartRecordTime;
  // At 500 samples per second, 175 mm and 50 mm/s, a strip holds 3.5 s or 1750 samples, so row 2
  // starts at Start + 3500.
  const std::int64_t start =
      StripStart(aPlaced.Row, EcgProcessor->EcgMeasFreq(), SliceWidth, PrintParam.SweepSpeed, Start);
  view.StartTimeCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(start, 0, INT32_MAX));
  // Must come after the width, print parameters and start are set, since they decide which samples
  // are fetched.
  view.GetData();
  aPainter.save();
  aPainter.setFont(ReportFont(fDevice, cSmallPoints));
  // The view's sizes are scaled from 96 dpi: a 300 dpi device gives 3.125, and a frame width of 3
  // pixels.
  const double scaleX = fDpiX / 96.0, scaleY = fDpiY / 96.0;
  // A continued piece draws the whole strip again, shifted up by the part already shown. With
  // offset 267 and the band at 16 mm, the strip begins at -251 mm and the clip leaves the band
  // visible.
  const int top = u.Y(aPlaced.Top - aPlaced.Offset);
  // The first piece of a split strip has offset 0, so its reduced height has to be tested as well.
  if (aPlaced.Offset > 0 || aPlaced.Height < view.HeightMm() - cEpsilon)
    aPainter.setClipRect(QRect(0, u.Y(aPlaced.Top), u.X(cPageWidth), u.Y(aPlaced.Height)));
  view.Draw(aPainter, scaleX, scaleY, u.X(cPageMarginLeft), top, u.X(view.WidthMm()), u.Y(view.HeightMm()),
            std::max(1, static_cast<int>(std::lround(scaleX))));
  aPainter.restore();
}

// Changes no state of the report, so after Prepare pages can be drawn in any order and repeatedly.
// A page number outside the layout draws nothing.
void TStripReport::PaintPage(QPainter& aPainter, int aPage) const {
  aPainter.save();
  for (const TPlaced& placed : fLayout) {
    if (placed.Page != aPage) continue;
    switch (placed.Band) {
      case TBand::Title: TitleBand(&aPainter, placed.Top, fTitleHeight - fTitleBase); break;
      case TBand::Header: PaintHeader(aPainter, placed.Top); break;
      case TBand::Footer: PaintFooter(aPainter, placed.Top, aPage); break;
      case TBand::Strip: PaintStrip(aPainter, placed); break;
    }
  }
  aPainter.restore();
}

bool TStripReport::PaintAll(QPagedPaintDevice& aDevice) {
  const int pages = Prepare(aDevice);
  QPainter painter;
  if (!painter.begin(&aDevice)) return false;
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int page = 0; page < pages; ++page) {
    // The device starts with its first page open, so a new one is requested only before the later
    // pages.
    if (page > 0 && !aDevice.newPage()) return false;
    PaintPage(painter, page);
  }
  return painter.end();
}

bool WriteReportPdf(TStripReport& aReport, const QString& aFileName, int aDpi, std::string& aError) {
  // Written beside the target and renamed over it when complete: a failure leaves the old file.
  QSaveFile file(aFileName);
  if (!file.open(QIODevice::WriteOnly)) {
    aError = "cannot write " + aFileName.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  {
    // The inner block ends the writer before the commit, so nothing can still write to the file
    // when it is renamed.
    QPdfWriter writer(&file);
    // Has to precede PaintAll, because Prepare reads the resolution from the writer.
    writer.setResolution(aDpi);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Portrait);
    // With no margins of its own the writer puts the origin at the paper's corner, from which the
    // layout counts its margins.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setCreator("Velstrand");
    if (!aReport.PaintAll(writer)) {
      aError = "cannot draw the report into " + aFileName.toStdString();
      file.cancelWriting();
      return false;
    }
  }
  // QSaveFile remembers an earlier failed write, such as on a full disk, and then fails here, so
  // this check covers the drawing too.
  if (!file.commit()) {
    aError = "cannot write " + aFileName.toStdString() + ": " + file.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace vl
