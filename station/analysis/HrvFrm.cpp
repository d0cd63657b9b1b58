/*
 * Shows the analysis of one RR list as value boxes, five charts and a short conclusion.
 * ShowHrvAnalysis turns a stretch of a recording into a list and hands it to a new form together
 * with the patient. SetRrList loads the list into the processor, resets the view and calls
 * ShowResults, which runs the calculation and redraws from the processor's results. The correction
 * action changes the list held by the processor and then goes through ShowResults again, so the
 * drawing code has to cope with repeated runs.
 */
#include "station/analysis/HrvFrm.h"

#include <QAction>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "foundation/ConstList.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/widgets/LocaleFormats.h"
#include "foundation/widgets/MessageDlg.h"
#include "station/analysis/HrvResults.h"

namespace vl {

namespace {

const QColor cRed(0xFF, 0, 0);
const QColor cBlue(0, 0, 0xFF);
const QColor cGreen(0, 0x80, 0);

struct TBox {
  const char* label;  // object names: <name>Label, <name>Edit
  const char* name;
  const char* caption;
};
// The order is shared with the values and decimals arrays in ShowResults, which are matched to the
// boxes by index, so a row added or moved here must be added or moved there too.
const TBox cBoxes[] = {{"Nn", "NnEdit", "NN, ms"},          {"Sdnn", "SdnnEdit", "SDNN, ms"},
                       {"Rmssd", "RmssdEdit", "RMSSD, ms"}, {"Pnn50", "Pnn50Edit", "pNN50, %"},
                       {"Tp", "TpEdit", "TP, ms2"},         {"Vlf", "VlfEdit", "VLF, ms2"},
                       {"Lf", "LfEdit", "LF, ms2"},         {"Hf", "HfEdit", "HF, ms2"},
                       {"LfHf", "LfHfEdit", "LF/HF"},       {"Lfn", "LfnEdit", "LFn, %"},
                       {"Hfn", "HfnEdit", "HFn, %"}};

QChartView* MakeChart(QWidget* aParent, const char* aName, const char* aTitle) {
  auto* chart = new QChart;
  chart->setTitle(aTitle);
  // Axis labels in the user's number format (no group separators, like the value boxes).
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  chart->setLocale(locale);
  chart->setLocalizeNumbers(true);
  chart->legend()->hide();
  chart->setMargins(QMargins(2, 2, 2, 2));
  auto* view = new QChartView(chart, aParent);
  view->setObjectName(aName);
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumSize(260, 200);
  return view;
}

// Empties a chart for the next drawing. removeAllSeries deletes the series, but removeAxis hands
// the axis back to the caller, so it has to be deleted here. The loop runs over the list that
// axes() returned, which removing an axis does not alter.
void ClearChart(QChartView* aView) {
  QChart* chart = aView->chart();
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
}

// Bar charts place bars by category; the scale aX under them is an axis over the same span (the
// category axis keeps the bars in place and shows no labels).
void AddBarAxes(QChart* aChart, QAbstractBarSeries* aSeries, int aCount, double aFirst, double aStep, QAbstractAxis* aX,
                const char* aXTitle, const char* aYTitle) {
  auto* categories = new QBarCategoryAxis;
  for (int i = 0; i < aCount; ++i) categories->append(QString::number(i));
  categories->setLabelsVisible(false);
  categories->setGridLineVisible(false);
  categories->setLineVisible(false);
  // The range reaches half a step past the centres of the outer bars, to match the category axis.
  // The spectrum's 79 bars from 0.01 by 0.005 give 0.0075 to 0.4025.
  aX->setRange(aFirst - aStep / 2, aFirst + (aCount - 0.5) * aStep);
  aX->setTitleText(aXTitle);
  auto* y = new QValueAxis;
  y->setTitleText(aYTitle);
  aChart->addSeries(aSeries);
  aChart->addAxis(categories, Qt::AlignBottom);
  aChart->addAxis(aX, Qt::AlignBottom);
  aChart->addAxis(y, Qt::AlignLeft);
  // An axis can be attached once the chart holds both it and the series. aX is left unattached: it
  // is a drawn scale whose range is set by hand, and it does not move the bars.
  aSeries->attachAxis(categories);
  aSeries->attachAxis(y);
}

}  // namespace

// Runs when the histogram is drawn and again when its plot area changes. With 600 pixels for a
// span of 2000 ms a step takes 30 pixels; a label width of 36 then gives ceil(1.2) = 2, a label
// every 200 ms.
void LabelHistogramScale(QValueAxis& aLabels, double aPlotWidth) {
  const double span = aLabels.max() - aLabels.min();
  if (span <= 0) return;
  // Every n-th step, n as small as lets the widest label fit between two.
  const double perStep = aPlotWidth * cHistogramStepMs / span;
  const int labelWidth = QFontMetrics(aLabels.labelsFont()).horizontalAdvance(QStringLiteral("0000")) + 6;
  // A plot area with no width yet gives perStep 0; a label at each step is then used until a real
  // width arrives.
  const int every = perStep > 0 ? std::max(1, static_cast<int>(std::ceil(labelWidth / perStep))) : 1;
  if (aLabels.tickInterval() != every * cHistogramStepMs) aLabels.setTickInterval(every * cHistogramStepMs);
}

// Not-a-number and infinities have to be caught first, because converting them to an integer is
// undefined. In the default rounding mode 812.5 becomes 812 and 813.5 becomes 814.
QString HrvBoxText(float aValue, int aDecimals) {
  if (std::isnan(aValue)) return "NaN";
  if (std::isinf(aValue)) return aValue > 0 ? "Inf" : "-Inf";
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  if (aDecimals < 0) return locale.toString(static_cast<qlonglong>(std::nearbyint(aValue)));
  return locale.toString(static_cast<double>(aValue), 'f', aDecimals);
}

// Builds the widgets with no results in them. The boxes stay hidden and the actions disabled until
// a list arrives: PrepareView enables correction and calculation, ShowResults enables saving.
// Widgets and actions are owned through their Qt parents.
THrvForm::THrvForm(QWidget* aOwner) : QMainWindow(aOwner), fHrvP(std::make_unique<THrvProcessor>()) {
  setObjectName("HrvForm");
  setWindowTitle("HRV analysis");

  CorrectionAction = new QAction("Correction", this);
  CorrectionAction->setObjectName("CorrectionAction");
  connect(CorrectionAction, &QAction::triggered, this, &THrvForm::CorrectionActionExecute);
  CalculationAction = new QAction("Calculation", this);
  CalculationAction->setObjectName("CalculationAction");
  CalculationAction->setVisible(false);
  connect(CalculationAction, &QAction::triggered, this, &THrvForm::CalculationActionExecute);
  SaveResAction = new QAction("Save indicators", this);
  SaveResAction->setObjectName("SaveResAction");
  SaveResAction->setEnabled(false);
  connect(SaveResAction, &QAction::triggered, this, &THrvForm::SaveResActionExecute);
  CorrectionAction->setEnabled(false);
  CalculationAction->setEnabled(false);

  QMenu* fileMenu = menuBar()->addMenu("File");
  fileMenu->setObjectName("FileMenu");
  fileMenu->addAction(SaveResAction);
  QMenu* operationsMenu = menuBar()->addMenu("Operations");
  operationsMenu->setObjectName("OperationsMenu");
  operationsMenu->addAction(CorrectionAction);
  operationsMenu->addAction(CalculationAction);
  QToolBar* toolBar = addToolBar("ToolBar");
  toolBar->setObjectName("ToolBar");
  toolBar->addAction(CorrectionAction);
  toolBar->addAction(CalculationAction);
  toolBar->addAction(SaveResAction);

  auto* central = new QWidget(this);
  HrvResPanel = new QWidget(central);
  HrvResPanel->setObjectName("HrvResPanel");
  auto* boxes = new QGridLayout(HrvResPanel);
  int row = 0;
  for (const TBox& b : cBoxes) {
    auto* label = new QLabel(b.caption, HrvResPanel);
    label->setObjectName(QString(b.label) + "Label");
    auto* edit = new QLineEdit(HrvResPanel);
    edit->setObjectName(b.name);
    edit->setReadOnly(true);
    edit->setMaximumWidth(90);
    label->setBuddy(edit);
    boxes->addWidget(label, row, 0);
    boxes->addWidget(edit, row, 1);
    fBoxes.push_back(edit);
    ++row;
  }
  boxes->setRowStretch(row, 1);
  HrvResPanel->hide();

  RrChart = MakeChart(central, "RrChart", "Cardiac rhythmogram");
  SpectrumChart = MakeChart(central, "SpectrumChart", "Power spectrum");
  ScattergramChart = MakeChart(central, "ScattergramChart", "Scattergram");
  HistogramChart = MakeChart(central, "HistogramChart", "Histogram");
  StructureChart = MakeChart(central, "StructureChart", "HRV structure");
  ConclusionMemo = new QPlainTextEdit(central);
  ConclusionMemo->setObjectName("ConclusionMemo");
  ConclusionMemo->setReadOnly(true);
  ConclusionMemo->setMaximumHeight(90);

  auto* charts = new QGridLayout;
  charts->addWidget(RrChart, 0, 0, 1, 2);
  charts->addWidget(SpectrumChart, 0, 2);
  charts->addWidget(ScattergramChart, 1, 0);
  charts->addWidget(HistogramChart, 1, 1);
  charts->addWidget(StructureChart, 1, 2);
  auto* right = new QVBoxLayout;
  right->addLayout(charts, 1);
  right->addWidget(ConclusionMemo);
  auto* layout = new QHBoxLayout(central);
  layout->addWidget(HrvResPanel);
  layout->addLayout(right, 1);
  setCentralWidget(central);

  statusBar()->setObjectName("StatusBar");
  const int widths[3] = {80, 80, 50};
  for (int i = 0; i < 3; ++i) {
    fStatus[i] = new QLabel(this);
    fStatus[i]->setObjectName(QString("StatusPanel%1").arg(i));
    fStatus[i]->setMinimumWidth(widths[i]);
    statusBar()->addWidget(fStatus[i], i == 2 ? 1 : 0);
  }
  const TDateTime now = Now();
  fStatus[0]->setText(HrvDateText(now));
  fStatus[1]->setText(TimeOfDayText(now));
  resize(1100, 720);
}

THrvForm::~THrvForm() = default;

QString THrvForm::BoxText(const char* aName) const {
  for (const QLineEdit* e : fBoxes)
    if (e->objectName() == aName) return e->text();
  return {};
}
QString THrvForm::ConclusionText() const { return ConclusionMemo->toPlainText(); }
// aPanel must be 0, 1 or 2, as it indexes fStatus directly.
QString THrvForm::StatusText(int aPanel) const { return fStatus[aPanel]->text(); }

// Call SetPatient first, because PrepareView writes the patient's date into the status bar. The
// list must be in the processor before ShowResults, which starts the calculation.
void THrvForm::SetRrList(const std::vector<std::int32_t>& aRrList) {
  fHrvP->SetRrList(aRrList);
  PrepareView();
  ShowResults();
}

void THrvForm::PrepareView() {
  for (QChartView* v : {RrChart, SpectrumChart, ScattergramChart, HistogramChart, StructureChart}) ClearChart(v);
  for (QLineEdit* e : fBoxes) e->clear();
  fStatus[0]->setText(HrvDateText(fPatient.Date));
  fStatus[1]->setText(TimeOfDayText(fPatient.Date));
  CorrectionAction->setEnabled(true);
  CalculationAction->setEnabled(true);
  HrvResPanel->show();
  RrChart->show();
  ScattergramChart->show();
}

void THrvForm::ShowResults() {
  fHrvP->Process();
  const THrvResRec& r = fHrvP->Res();
  const float values[] = {r.RRm, r.SDNN, r.RMSSD, r.pNN50, r.TP, r.VLF, r.LF, r.HF, r.LF_HF, r.LFn, r.HFn};
  const int decimals[] = {-1, 1, 1, 1, -1, -1, -1, -1, 2, 1, 1};
  for (std::size_t i = 0; i < fBoxes.size(); ++i) fBoxes[i]->setText(HrvBoxText(values[i], decimals[i]));
  // PrepareView has already cleared the charts for a new list, but after a correction they still
  // hold the previous series, and the new ones would be added beside them.
  for (QChartView* v : {RrChart, SpectrumChart, ScattergramChart, HistogramChart, StructureChart}) ClearChart(v);
  DrawRrCharts();
  DrawSpectrum();
  DrawHistogram();
  DrawStructure();
  const TResume resumes[] = {r.Variability, r.Parasympathetic, r.Sympathetic, r.Baroreflex};
  QStringList lines;
  // Each indicator has three consecutive texts, starting at 400, 403, 406 and 409, and the numeric
  // value of its TResume picks one. For Sympathetic, k = 2, a value of 1 reads text 400 + 6 + 1 =
  // 407. The order of resumes must follow that of the texts.
  for (int k = 0; k < 4; ++k)
    lines << QString::fromStdU16String(ConstText(400 + 3 * k + static_cast<int>(resumes[k])));
  ConclusionMemo->setPlainText(lines.join('\n'));
  SaveResAction->setEnabled(true);
}

void THrvForm::DrawRrCharts() {
  const std::vector<float>& rr = fHrvP->RR();
  auto* line = new QLineSeries;
  line->setObjectName("RrSeries");
  line->setColor(cRed);
  for (std::size_t i = 0; i < rr.size(); ++i) line->append(static_cast<double>(i), rr[i]);
  RrChart->chart()->addSeries(line);
  RrChart->chart()->createDefaultAxes();
  if (auto axes = RrChart->chart()->axes(Qt::Horizontal); !axes.isEmpty()) axes.front()->setRange(0, fHrvP->Count());

  auto* points = new QScatterSeries;
  points->setObjectName("ScattergramSeries");
  points->setColor(cRed);
  points->setBorderColor(cRed);
  points->setMarkerSize(4);
  // The test j + 1 < size() also works for an empty list, where size() - 1 would wrap round to a
  // huge value. Intervals 800, 820, 790 give the points (800, 820) and (820, 790).
  for (std::size_t j = 0; j + 1 < rr.size(); ++j) points->append(rr[j], rr[j + 1]);
  ScattergramChart->chart()->addSeries(points);
  ScattergramChart->chart()->createDefaultAxes();
}

void THrvForm::DrawSpectrum() {
  // Bars for i = 2..80 at i * 0.005, coloured by band: up to 0.04 red, up to 0.15 blue, then
  // green; one set per colour, stacked, so each bar has its band's colour.
  auto* series = new QStackedBarSeries;
  series->setObjectName("SpectrumSeries");
  series->setBarWidth(1.0);
  QBarSet* sets[3] = {new QBarSet("VLF"), new QBarSet("LF"), new QBarSet("HF")};
  const QColor colours[3] = {cRed, cBlue, cGreen};
  // Bar i shows G()[i - 1], since the processor's first bin is at 0.005; the loop starts at 2, so
  // that first bin is not drawn.
  for (int i = 2; i <= 80; ++i) {
    const float x = static_cast<float>(i * 0.005);
    const int band = x <= 0.04 ? 0 : x <= 0.15 ? 1 : 2;
    // Each set needs a value for each bar, to keep the three aligned by index. At i = 20, x is 0.1
    // and the sets receive 0, G()[19] and 0, so the stack shows one blue bar.
    for (int b = 0; b < 3; ++b) *sets[b] << (b == band ? fHrvP->G()[static_cast<std::size_t>(i - 1)] : 0.0);
  }
  for (int b = 0; b < 3; ++b) {
    sets[b]->setColor(colours[b]);
    sets[b]->setBorderColor(colours[b]);
    series->append(sets[b]);
  }
  auto* scale = new QValueAxis;
  scale->setTickType(QValueAxis::TicksDynamic);
  scale->setTickAnchor(0);
  scale->setTickInterval(0.1);
  scale->setLabelFormat("%.1f");
  AddBarAxes(SpectrumChart->chart(), series, 79, 0.01, 0.005, scale, "Frequency, Hz", "ms2/Hz");
}

void THrvForm::DrawHistogram() {
  auto* series = new QStackedBarSeries;
  series->setObjectName("HistogramSeries");
  series->setBarWidth(1.0);
  auto* set = new QBarSet("%");
  set->setColor(cBlue);
  set->setBorderColor(cBlue);
  for (int i = 0; i < THrvProcessor::cHistogramBins; ++i) *set << fHrvP->Hist()[static_cast<std::size_t>(i)];
  series->append(set);
  // A tick and a grid line every 100 ms on the scale, and under it the labels, every 100 ms as
  // far as they fit the chart's width (else every 200, 300 ... ms).
  auto* scale = new QValueAxis;
  scale->setObjectName("HistogramScale");
  scale->setTickType(QValueAxis::TicksDynamic);
  scale->setTickAnchor(0);
  scale->setTickInterval(cHistogramStepMs);
  scale->setLabelsVisible(false);
  QChart* chart = HistogramChart->chart();
  AddBarAxes(chart, series, THrvProcessor::cHistogramBins, 15, 15, scale, "", "%");
  // A value axis draws its ticks and its labels at one interval, so the labels get an axis of
  // their own, which can be sparser than the grid. It copies the range that AddBarAxes has just
  // given to scale.
  auto* labels = new QValueAxis;
  labels->setObjectName("HistogramLabels");
  labels->setRange(scale->min(), scale->max());
  labels->setTickType(QValueAxis::TicksDynamic);
  labels->setTickAnchor(0);
  labels->setLabelFormat("%.0f");
  labels->setGridLineVisible(false);
  labels->setLineVisible(false);
  labels->setTitleText("Cardio Interval, ms");
  chart->addAxis(labels, Qt::AlignBottom);
  LabelHistogramScale(*labels, chart->plotArea().width());
  // The third argument ties the connection to the labels axis: when ClearChart deletes that axis
  // the connection goes with it, so the lambda is not called with a dangling pointer after a
  // redraw.
  connect(chart, &QChart::plotAreaChanged, labels,
          [labels](const QRectF& aPlot) { LabelHistogramScale(*labels, aPlot.width()); });
}

// Shares are percentages of TP: LF 600 of TP 2000 gives 30.0. When TP is 0 the division gives a
// value that is not finite; the label still prints it, while the slice gets size 0.
void THrvForm::DrawStructure() {
  const THrvResRec& r = fHrvP->Res();
  auto* pie = new QPieSeries;
  pie->setObjectName("StructureSeries");
  const std::pair<const char*, float> slices[] = {{"VLF, %", r.VLF}, {"LF, %", r.LF}, {"HF, %", r.HF}};
  const QColor colours[3] = {cRed, cBlue, cGreen};
  for (int i = 0; i < 3; ++i) {
    const double share = static_cast<double>(slices[i].second) * 100 / r.TP;
    QPieSlice* slice =
        pie->append(QString("%1 %2").arg(QLatin1String(slices[i].first), QLocale().toString(share, 'f', 1)),
                    std::isfinite(share) ? share : 0.0);
    slice->setColor(colours[i]);
    slice->setLabelVisible(true);
    slice->setLabelPosition(QPieSlice::LabelInsideNormal);
    slice->setLabelColor(Qt::white);
  }
  StructureChart->chart()->addSeries(pie);
}

// The processor overwrites its own list and the form keeps no copy, so getting the uncorrected
// intervals back takes another SetRrList. A second run works with limits taken from the already
// corrected list.
void THrvForm::CorrectionActionExecute() {
  fHrvP->Correction();
  ShowResults();
}

void THrvForm::CalculationActionExecute() { ShowResults(); }

void THrvForm::SaveResActionExecute() {
  const QString name = QFileDialog::getSaveFileName(this, QString(), QString(), "*.csd");
  if (name.isEmpty()) return;
  SaveResults(name.toStdString());
}

// Returns false when an exception was caught. The status text is set after the append has
// returned, so a failed save does not announce itself as done.
bool THrvForm::SaveResults(const std::string& aFileName) {
  try {
    AppendHrvResults(CsdFileName(aFileName), fPatient, fHrvP->Res());
  } catch (const std::exception& e) {
    MessageDEx(QString::fromStdString(e.what()), mtError, MsgDlgBtn(mbOK));
    return false;
  }
  fStatus[2]->setText(QString::fromStdU16String(ConstText(450)));
  return true;
}

// The form is made without a parent, so the returned pointer is its sole owner.
std::unique_ptr<THrvForm> ShowHrvAnalysis(TEcgSignal& aSignal, const TPatInfoRec& aPatient, std::int64_t aStart,
                                          std::int64_t aLength, TDateTime aRecordStart) {
  if (aLength == 0) {
    const std::int32_t freq = aSignal.EcgMeasFreq();
    // The sample count is widened before the multiplication, as a 32-bit product would overflow
    // beyond 2,147,483 samples. 75,000 samples at 250 per second give 300,000 ms.
    aLength = freq > 0 ? std::min<std::int64_t>(static_cast<std::int64_t>(aSignal.EcgLength()) * 1000 / freq,
                                                cHrvMaxLengthMs)
                       : 0;
  }
  const TBeatArray beats = aSignal.GetBeatChannelBuf(static_cast<std::int32_t>(aStart), static_cast<std::int32_t>(aLength));
  const std::vector<std::int32_t> list = RrListOf(beats);
  if (list.empty()) return nullptr;
  auto form = std::make_unique<THrvForm>();
  TPatietnt patient;
  // A TDateTime counts days, so the milliseconds are turned into a fraction of a day: 21,600,000
  // ms add 0.25.
  patient.Date = aRecordStart + static_cast<double>(beats.front().Time) / cMSecsPerDay;
  patient.Name = aPatient.Name;
  patient.Sex = aPatient.Gender != 0 ? TSex::stFemale : TSex::stMale;
  patient.Comment = aPatient.Note;
  patient.Age = AgeOf(aPatient.Birthdate, Now());
  form->SetPatient(patient);
  form->SetRrList(list);
  return form;
}

}  // namespace vl
