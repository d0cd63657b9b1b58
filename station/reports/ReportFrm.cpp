/*
 * Shows a print preview of an ECG strip and prints it with the scale, speed, start and length
 * chosen in the bar. A changed choice ends in Rebuild, which makes a new TStripReport through
 * Report and asks the visible preview to repaint; the repaint comes back as PaintPreview. Changes
 * of speed, start or signal go through SpeedChange first, since they alter the list of durations.
 * The page texts live in hidden labels, so that localizing the form localizes the pages too.
 */
#include "station/reports/ReportFrm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclQt.h"
#include "recordings/formats/KvfcRecordFile.h"

namespace vl {

namespace {

constexpr int cSpeedDefault = 3;  // 50 mm/s
constexpr int cScaleDefault = 2;  // 10 mm/mV
constexpr double cZoomStep = 1.25;

// Applied to the preview's printer and to the one printed on, so both lay the pages out on the
// same paper.
void SetUpPrinter(QPrinter& aPrinter) {
  aPrinter.setPageSize(QPageSize(QPageSize::A4));
  aPrinter.setPageOrientation(QPageLayout::Portrait);
  // The pages carry their own margins: the painter starts at the paper's corner.
  aPrinter.setFullPage(true);
}

// The labels of the hidden template holding the pages' texts, by the text each carries.
const std::pair<const char*, QString TReportTexts::*> cTemplateTexts[] = {
    {"PatientLabel", &TReportTexts::Patient},
    {"BirthDateLabel", &TReportTexts::BirthDate},
    {"SexLabel", &TReportTexts::Sex},
    {"HeightLabel", &TReportTexts::Height},
    {"WeightLabel", &TReportTexts::Weight},
    {"PhoneLabel", &TReportTexts::Phone},
    {"EmailLabel", &TReportTexts::Email},
    {"IdCodeLabel", &TReportTexts::IdCode},
    {"CommentLabel", &TReportTexts::Comment},
    {"RecordDateLabel", &TReportTexts::RecordDate},
    {"RecordTimeLabel", &TReportTexts::RecordTime},
    {"RecordDurationLabel", &TReportTexts::Duration},
    {"CableLabel", &TReportTexts::Cable},
    {"RecorderLabel", &TReportTexts::Recorder},
    {"NoteLabel", &TReportTexts::Note},
    {"ConclusionLabel", &TReportTexts::Conclusion},
    {"SignatureLabel", &TReportTexts::Signature},
    {"DoctorLabel", &TReportTexts::Doctor},
    {"ClinicLabel", &TReportTexts::Clinic},
    {"PageLabel", &TReportTexts::Page},
    {"CentimetreLabel", &TReportTexts::Centimetre},
    {"KilogramLabel", &TReportTexts::Kilogram},
};

// Six significant digits in the default locale, so 12.345678 shows as 12.3457, or as 12,3457 where
// the comma is the decimal sign. Rows reads such text back with the same locale.
QString Number(double aValue) { return QLocale().toString(aValue, 'g', 6); }

}  // namespace

TReportForm::TReportForm(QWidget* aOwner)
    : QDialog(aOwner),
      fPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution)),
      fReport(std::make_unique<TStripReport>()) {
  setObjectName("ReportForm");
  setWindowTitle("Preview");
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
  SetUpPrinter(*fPrinter);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName("ControlBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(6, 4, 6, 4);
  PrintButton = new QPushButton("Print", bar);
  PrintButton->setObjectName("PrintButton");
  auto* zoomIn = new QToolButton(bar);
  zoomIn->setObjectName("ZoomInButton");
  zoomIn->setText("+");
  zoomIn->setToolTip("Zoom in");
  auto* zoomOut = new QToolButton(bar);
  zoomOut->setObjectName("ZoomOutButton");
  zoomOut->setText("-");
  zoomOut->setToolTip("Zoom out");
  const auto labelled = [&](const char* aName, const char* aText, QWidget* aControl) {
    auto* label = new QLabel(aText, bar);
    label->setObjectName(aName);
    label->setBuddy(aControl);
    row->addWidget(label);
    row->addWidget(aControl);
  };
  ScaleComboBox = new QComboBox(bar);
  ScaleComboBox->setObjectName("ScaleComboBox");
  for (int i = 0; i < 5; ++i) ScaleComboBox->addItem(Number(SensitivityByIndex(i)));
  // Calls no handler: ScaleChange is what copies the box's value to fPrintParam, so this choice
  // has to agree with the sensitivity fPrintParam starts with.
  ScaleComboBox->setCurrentIndex(cScaleDefault);
  SpeedComboBox = new QComboBox(bar);
  SpeedComboBox->setObjectName("SpeedComboBox");
  for (int i = 0; i < 6; ++i) SpeedComboBox->addItem(Number(SweepSpeedByIndex(i)));
  SpeedComboBox->setCurrentIndex(cSpeedDefault);
  InfoCheckBox = new QCheckBox("Information block", bar);
  InfoCheckBox->setObjectName("InfoCheckBox");
  InfoCheckBox->setChecked(true);
  FromStartCheckBox = new QCheckBox("From the beginning of record", bar);
  FromStartCheckBox->setObjectName("FromStartCheckBox");
  FromStartCheckBox->setChecked(true);
  DurationComboBox = new QComboBox(bar);
  DurationComboBox->setObjectName("DurationComboBox");
  DurationComboBox->setMinimumContentsLength(6);

  row->addWidget(PrintButton);
  row->addWidget(zoomIn);
  row->addWidget(zoomOut);
  row->addSpacing(12);
  labelled("ScaleLabel", "Scale, mm/mV", ScaleComboBox);
  labelled("SpeedLabel", "Speed, mm/sec", SpeedComboBox);
  row->addWidget(InfoCheckBox);
  row->addWidget(FromStartCheckBox);
  labelled("DurationLabel", "Duration, sec", DurationComboBox);
  row->addStretch(1);
  layout->addWidget(bar);

  MessageLabel = new QLabel("The recording has no sampling rate or millivolt value and cannot be printed.", this);
  MessageLabel->setObjectName("MessageLabel");
  MessageLabel->setContentsMargins(8, 4, 8, 4);
  MessageLabel->hide();
  layout->addWidget(MessageLabel);

  ReportPreview = new QPrintPreviewWidget(fPrinter.get(), this);
  ReportPreview->setObjectName("ReportPreview");
  ReportPreview->setZoomMode(QPrintPreviewWidget::FitToWidth);
  layout->addWidget(ReportPreview, 1);

  // The pages' texts, named for the language resource.
  ReportTemplate = new QWidget(this);
  ReportTemplate->setObjectName("ReportTemplate");
  ReportTemplate->hide();
  // A default TReportTexts carries the starting texts; each label takes one under a name from
  // cTemplateTexts, and Texts later finds it by that name.
  const TReportTexts english;
  for (const auto& [name, text] : cTemplateTexts) {
    auto* label = new QLabel(english.*text, ReportTemplate);
    label->setObjectName(name);
  }

  // The activated and clicked signals are not sent by setCurrentIndex, clear or setChecked, so
  // refilling the duration list in SpeedChange does not call DurationChange.
  connect(SpeedComboBox, &QComboBox::activated, this, [this] { SpeedChange(); });
  connect(ScaleComboBox, &QComboBox::activated, this, [this] { ScaleChange(); });
  connect(InfoCheckBox, &QCheckBox::clicked, this, [this] { InfoClick(); });
  connect(FromStartCheckBox, &QCheckBox::clicked, this, [this] { FromStartClick(); });
  connect(DurationComboBox, &QComboBox::activated, this, [this] { DurationChange(); });
  connect(PrintButton, &QPushButton::clicked, this, [this] { PrintButtonClick(); });
  connect(zoomIn, &QToolButton::clicked, ReportPreview, [this] { ReportPreview->zoomIn(cZoomStep); });
  connect(zoomOut, &QToolButton::clicked, ReportPreview, [this] { ReportPreview->zoomOut(cZoomStep); });
  connect(ReportPreview, &QPrintPreviewWidget::paintRequested, this,
          [this](QPrinter* aPrinter) { PaintPreview(aPrinter); });
}

TReportForm::~TReportForm() = default;

void TReportForm::SetStartTimeCount(std::int32_t aValue) {
  fStartTimeCount = aValue;
  SpeedChange();
}

void TReportForm::SetEcgProcessor(TEcgSignal* aSignal) {
  fEcgProcessor = aSignal;
  SpeedChange();
}

bool TReportForm::Printable() const { return fEcgProcessor != nullptr && IsPrintable(*fEcgProcessor); }

// Seconds of signal left from the chosen start; the marker counts only while the box is unticked.
// 0 without a signal.
double TReportForm::Available() const {
  if (fEcgProcessor == nullptr) return 0;
  const std::int64_t start = FromStartCheckBox->isChecked() ? 0 : fStartTimeCount;
  return AvailableSeconds(fEcgProcessor->EcgLength(), fEcgProcessor->EcgMeasFreq(), start);
}

// Refills the durations, which depend on the speed and the time available, so a duration picked
// before is lost and the last entry is selected. Without a signal nothing is done, which lets the
// marker be set before the signal.
void TReportForm::SpeedChange() {
  if (fEcgProcessor == nullptr) return;
  fPrintParam.SweepSpeed = SweepSpeedByIndex(SpeedComboBox->currentIndex());
  DurationComboBox->clear();
  for (double seconds : DurationList(Available(), fPrintParam.SweepSpeed, fSliceWidth))
    DurationComboBox->addItem(Number(seconds));
  // An empty list gives index -1, no selection; Rows then finds no number in the box and falls
  // back on Available.
  DurationComboBox->setCurrentIndex(DurationComboBox->count() - 1);
  Rebuild();
}

void TReportForm::ScaleChange() {
  fPrintParam.Sensitivity = SensitivityByIndex(ScaleComboBox->currentIndex());
  Rebuild();
}

void TReportForm::InfoClick() {
  fPrintTitle = InfoCheckBox->isChecked();
  Rebuild();
}

// A new start changes the time available, so the duration list must be made again, not just the
// pages.
void TReportForm::FromStartClick() { SpeedChange(); }

void TReportForm::DurationChange() { Rebuild(); }

// Works from the number shown, so the strips follow the rounded duration the user sees.
std::int32_t TReportForm::Rows() const {
  bool ok = false;
  double duration = QLocale().toDouble(DurationComboBox->currentText(), &ok);
  if (!ok) duration = Available();
  return StripCount(duration, fPrintParam.SweepSpeed, fSliceWidth);
}

TReportTexts TReportForm::Texts() const {
  TReportTexts t;
  for (const auto& [name, text] : cTemplateTexts)
    if (const auto* label = ReportTemplate->findChild<QLabel*>(name)) t.*text = label->text();
  return t;
}

TStripReport TReportForm::Report() const {
  TStripReport r;
  r.PrintParam = fPrintParam;
  r.SliceWidth = fSliceWidth;
  r.PrintTitle = fPrintTitle;
  r.EcgProcessor = fEcgProcessor;
  // A marker outside the signal is pulled to the nearest end: with a length of 10000, -5 becomes 0
  // and 12000 becomes 10000. The inner max keeps the upper bound from falling below 0, which
  // std::clamp does not allow.
  if (fEcgProcessor != nullptr && !FromStartCheckBox->isChecked())
    r.Start = std::clamp<std::int64_t>(fStartTimeCount, 0, std::max(fEcgProcessor->EcgLength(), 0));
  r.StripCount = Rows();
  // Without patient data the conclusion is still passed on to the report.
  if (fEcgInfo != nullptr)
    r.Values = ReportValuesOf(*fEcgInfo, fConclusion);
  else
    r.Values.Conclusion = fConclusion;
  r.Texts = Texts();
  r.WebAddress = AboutLinks().BrandSite;
  r.PrintTime = Now();
  return r;
}

void TReportForm::Rebuild() {
  const bool printable = Printable();
  // The message needs a signal that cannot be printed; with no signal at all only the button is
  // disabled.
  MessageLabel->setVisible(fEcgProcessor != nullptr && !printable);
  PrintButton->setEnabled(printable);
  *fReport = Report();
  fReport->Prepare(*fPrinter);
  // A hidden preview lays its pages out when it is first shown.
  if (ReportPreview->isVisible()) ReportPreview->updatePreview();
}

void TReportForm::PaintPreview(QPrinter* aPrinter) {
  // Made again here: the texts may have been localized since the last choice.
  *fReport = Report();
  fReport->PaintAll(*aPrinter);
}

// Prints through its own printer and report, so what is chosen in the dialog does not change the
// preview's printer.
void TReportForm::PrintButtonClick() {
  // Needed besides the disabled button: only Rebuild disables it, so before the first Rebuild it
  // can still be clicked.
  if (!Printable()) return;
  QPrinter printer(QPrinter::HighResolution);
  SetUpPrinter(printer);
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The dialog may have changed the paper or orientation, so the settings the pages are made for
  // are put back before painting.
  SetUpPrinter(printer);
  TStripReport report = Report();
  report.PaintAll(printer);
  Rebuild();
}

// Returns when the dialog is closed. The form keeps pointers to aInfo and aSignal but ends with
// this call, so both need to live only that long.
void ShowStripReport(QWidget* aOwner, const TKvfcRecordFile& aInfo, TEcgSignal* aSignal, std::int32_t aMarker,
                     const QString& aConclusion) {
  TReportForm form(aOwner);
  LocalizeWithGlobal(&form);
  form.SetConclusion(aConclusion);
  form.SetEcgInfo(&aInfo);
  form.SetStartTimeCount(aMarker);
  // Set after the marker: SpeedChange returns at once while there is no signal, so it is this call
  // that fills the durations and makes the pages, with the marker already known.
  form.SetEcgProcessor(aSignal);
  form.setWindowState(form.windowState() | Qt::WindowMaximized);
  form.exec();
}

}  // namespace vl
