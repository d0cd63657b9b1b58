#pragma once
// TReportForm: the strip report's preview window ("Preview", maximised) for one recording: a bar
// with the Print button, the sensitivity and sweep-speed lists, the information-block and
// from-the-start check boxes and the duration list, above the page preview. Every change of a
// choice lays the pages out again (TStripReport) and shows them. A recording without a sampling
// rate or millivolt value shows a message instead and cannot be printed.
//
// Object names (section "ReportForm"): ControlBar with PrintButton, ZoomInButton, ZoomOutButton,
// ScaleLabel/ScaleComboBox, SpeedLabel/SpeedComboBox, InfoCheckBox, FromStartCheckBox,
// DurationLabel/DurationComboBox; MessageLabel; ReportPreview; ReportTemplate, a hidden holder of
// the pages' texts: PatientLabel, BirthDateLabel, SexLabel, HeightLabel, WeightLabel, PhoneLabel,
// EmailLabel, IdCodeLabel, CommentLabel, RecordDateLabel, RecordTimeLabel, RecordDurationLabel,
// CableLabel, RecorderLabel, NoteLabel, ConclusionLabel, SignatureLabel, DoctorLabel, ClinicLabel,
// PageLabel, CentimetreLabel, KilogramLabel.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>

#include "station/reports/StripReport.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPrinter;
class QPrintPreviewWidget;
class QPushButton;

namespace vl {

class TKvfcRecordFile;

class TReportForm : public QDialog {
  Q_OBJECT
 public:
  explicit TReportForm(QWidget* aOwner = nullptr);
  ~TReportForm() override;

  void SetConclusion(const QString& aValue) { fConclusion = aValue; }
  // The recording's header (not owned; kept while the window lives).
  void SetEcgInfo(const TKvfcRecordFile* aInfo) { fEcgInfo = aInfo; }
  // The viewer's marker: the first sample when not printing from the start. Rebuilds.
  void SetStartTimeCount(std::int32_t aValue);
  std::int32_t StartTimeCount() const { return fStartTimeCount; }
  // The signal to print (not owned). Rebuilds.
  void SetEcgProcessor(TEcgSignal* aSignal);

  // Control-bar handlers.
  void SpeedChange();
  void ScaleChange();
  void InfoClick();
  void FromStartClick();
  void DurationChange();
  // Asks for a printer and prints the pages, then shows them again.
  void PrintButtonClick();

  // Lays the pages out again with the current choices and shows them.
  void Rebuild();
  // The report as the current choices make it (texts from the language resource).
  TStripReport Report() const;
  // The pages' texts as localized.
  TReportTexts Texts() const;
  // Seconds from the start (or the marker) to the end of the recording, at most 120.
  double Available() const;
  // The rows the current duration gives.
  std::int32_t Rows() const;
  const TStripReport& Prepared() const { return *fReport; }
  bool Printable() const;

  QComboBox* ScaleComboBox = nullptr;
  QComboBox* SpeedComboBox = nullptr;
  QComboBox* DurationComboBox = nullptr;
  QCheckBox* InfoCheckBox = nullptr;
  QCheckBox* FromStartCheckBox = nullptr;
  QPushButton* PrintButton = nullptr;
  QLabel* MessageLabel = nullptr;
  QPrintPreviewWidget* ReportPreview = nullptr;

 private:
  void PaintPreview(QPrinter* aPrinter);

  std::unique_ptr<QPrinter> fPrinter;
  std::unique_ptr<TStripReport> fReport;
  QWidget* ReportTemplate = nullptr;
  const TKvfcRecordFile* fEcgInfo = nullptr;
  TEcgSignal* fEcgProcessor = nullptr;
  QString fConclusion;
  TPrintParam fPrintParam{50, 10};
  std::int32_t fSliceWidth = 175;
  bool fPrintTitle = true;
  std::int32_t fStartTimeCount = 0;
};

// Opens the report window for a recording, starting at the editor's marker, and runs it modally.
// aInfo is the recording's header, aSignal the filtered signal the editor shows.
void ShowStripReport(QWidget* aOwner, const TKvfcRecordFile& aInfo, TEcgSignal* aSignal, std::int32_t aMarker,
                     const QString& aConclusion);

}  // namespace vl
