#pragma once
// The strip report's pages: an A4 portrait page (margins 10 mm left and right, 7 mm top and
// bottom) carrying, in order, the information block on the first page (when printed), the page
// header (every page but the first, and the first too when the block is off), one strip per row
// (TStripView: all channels of one time slice) and the footer with the page label.
//
// Prepare lays the bands out for one paint device and counts the pages (the first pass); PaintPage
// then draws a page knowing the page count (the second pass). The room left on the first page
// below its last strip (FreeSpace, recomputed by every Prepare) stretches the conclusion so that
// the doctor's signature line sits at the bottom of the first page.
//
// Lengths are millimetres; the device's resolution gives the pixels.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/EcgSignal.h"
#include "station/list/StudyListText.h"
#include "station/reports/StripView.h"

class QPainter;
class QPaintDevice;
class QPagedPaintDevice;

namespace vl {

class TKvfcRecordFile;

// The fixed texts of the pages. The report window fills them from its language resource; the
// English ones stand when there is none.
struct TReportTexts {
  QString Patient = "Patient:";
  QString BirthDate = "Date of Birth:";
  QString Sex = "Sex:";
  QString Height = "Height:";
  QString Weight = "Weight:";
  QString Phone = "Telephone:";
  QString Email = "E-mail:";
  QString IdCode = "ID number:";
  QString Comment = "Comment:";
  QString RecordDate = "Date of record:";
  QString RecordTime = "Time of record:";
  QString Duration = "Duration:";
  QString Cable = "Cable type:";
  QString Recorder = "Recorder:";
  QString Note = "Note:";
  QString Conclusion = "Conclusion:";
  QString Signature = "Doctor";
  QString Doctor = "Doctor:";
  QString Clinic = "Clinic:";
  QString Page = "Page: %d from %d";  // the page number, then the page count
  QString Centimetre = "cm";
  QString Kilogram = "kg";
};

// What the pages show about the patient, the recording and the conclusion, taken from the
// recording's header.
struct TReportValues {
  QString Name, BirthDate, Gender, Phone, Email, IdCode, RecordComment, Note;
  std::int32_t Height = 0, Weight = 0;  // cm, kg; 0 leaves the value empty
  QString Doctor, Organization, OrganizationAddress, OrganizationPhone;
  QString CableType, RecorderModel, RecorderSerialNo, SpecifiedDuration;
  QString Conclusion;
  TDateTime StartRecordTime = 0;
};
TReportValues ReportValuesOf(const TKvfcRecordFile& aFile, const QString& aConclusion);
// The page label: aText with the page number and the page count in place of its first two %d.
QString PageLabelText(QString aText, int aPage, int aCount);

// A signal without a sampling rate or with a millivolt value of 0 or less cannot be printed.
bool IsPrintable(const TEcgSignal& aSignal);

// Page geometry (mm).
constexpr double cPageWidth = 210, cPageHeight = 297;
constexpr double cPageMarginLeft = 10, cPageMarginRight = 10, cPageMarginTop = 7, cPageMarginBottom = 7;
constexpr double cPageHeaderHeight = 9, cPageFooterHeight = 7;

class TStripReport {
 public:
  TPrintParam PrintParam{50, 10};
  std::int32_t SliceWidth = 175;  // mm
  bool PrintTitle = true;
  std::int64_t Start = 0;  // first sample of the first strip
  std::int32_t StripCount = 0;
  TEcgSignal* EcgProcessor = nullptr;  // not owned
  TReportValues Values;
  TReportTexts Texts;
  QString WebAddress;       // the footer's web address
  TDateTime PrintTime = 0;  // the footer's print time

  // First pass: lays the bands out on pages of aDevice and counts the pages.
  int Prepare(const QPaintDevice& aDevice);
  int PageCount() const { return fPageCount; }
  // Room left on the first page below its last strip (or below the information block when no
  // strip fits there), mm.
  double FreeSpace() const { return fFreeSpace; }
  // Second pass: draws page aPage (from 0) with the device of the last Prepare.
  void PaintPage(QPainter& aPainter, int aPage) const;
  // Prepares for aDevice and draws every page, starting a new one between them. False when the
  // device could not start a page.
  bool PaintAll(QPagedPaintDevice& aDevice);

  // The band layout, for tests.
  enum class TBand { Title, Header, Strip, Footer };
  struct TPlaced {
    TBand Band;
    int Page;
    double Top;         // on the page, mm
    double Height;      // shown on this page, mm
    int Row = -1;       // strips: the row
    double Offset = 0;  // strips split over pages: the part shown before this piece, mm
  };
  const std::vector<TPlaced>& Layout() const { return fLayout; }
  double StripHeight() const;
  double TitleHeight() const { return fTitleHeight; }
  // The title's height before the free space stretched it.
  double TitleBaseHeight() const { return fTitleBase; }

 private:
  double TitleBand(QPainter* aPainter, double aTop, double aGrow) const;
  void PaintHeader(QPainter& aPainter, double aTop) const;
  void PaintFooter(QPainter& aPainter, double aTop, int aPage) const;
  void PaintStrip(QPainter& aPainter, const TPlaced& aPlaced) const;

  std::vector<TPlaced> fLayout;
  int fPageCount = 0;
  double fFreeSpace = 0;
  double fTitleHeight = 0;
  double fTitleBase = 0;
  double fDpiX = 96, fDpiY = 96;
  const QPaintDevice* fDevice = nullptr;
};

// Writes the report's pages to a PDF at aDpi; false with aError set when that fails.
bool WriteReportPdf(TStripReport& aReport, const QString& aFileName, int aDpi, std::string& aError);

}  // namespace vl
