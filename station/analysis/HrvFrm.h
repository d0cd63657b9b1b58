#pragma once
// THrvForm: the HRV window for one RR list: the value boxes, five charts (rhythmogram, spectrum,
// scattergram, histogram, structure), the conclusion, a three-panel status bar (date and time of
// the first analysed beat, save state) and the correction, calculation and save actions.
// ShowHrvAnalysis builds the list from a recording's beats and makes the window.
//
// Object names (section "HrvForm"): HrvResPanel with NnLabel/NnEdit, SdnnLabel/SdnnEdit,
// RmssdLabel/RmssdEdit, Pnn50Label/Pnn50Edit, TpLabel/TpEdit, VlfLabel/VlfEdit, LfLabel/LfEdit,
// HfLabel/HfEdit, LfHfLabel/LfHfEdit, LfnLabel/LfnEdit, HfnLabel/HfnEdit; RrChart, SpectrumChart,
// ScattergramChart, HistogramChart, StructureChart; ConclusionMemo; StatusBar; ToolBar; FileMenu,
// OperationsMenu; CorrectionAction, CalculationAction (hidden), SaveResAction.

#include <QMainWindow>
#include <memory>
#include <string>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/PatInfo.h"
#include "station/analysis/HrvProcessor.h"
#include "station/analysis/HrvResults.h"

class QAction;
class QValueAxis;
class QChartView;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolBar;
class QWidget;

namespace vl {

class THrvForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit THrvForm(QWidget* aOwner = nullptr);
  ~THrvForm() override;

  void SetPatient(const TPatietnt& aPatient) { fPatient = aPatient; }
  const TPatietnt& Patient() const { return fPatient; }
  // Analyses aRrList: prepares the view and shows the results.
  void SetRrList(const std::vector<std::int32_t>& aRrList);
  const THrvProcessor& Processor() const { return *fHrvP; }

  void CorrectionActionExecute();
  void CalculationActionExecute();
  // Asks for a file name and appends the results there.
  void SaveResActionExecute();
  // Appends the results to aFileName (".csd" appended when missing) and reports it in the
  // status bar; a file error is shown in a message and leaves the status bar as it was.
  bool SaveResults(const std::string& aFileName);

  // The texts shown, for tests: a value box by object name, the conclusion, a status panel.
  QString BoxText(const char* aName) const;
  QString ConclusionText() const;
  QString StatusText(int aPanel) const;

 private:
  void PrepareView();
  void ShowResults();
  void DrawRrCharts();
  void DrawSpectrum();
  void DrawHistogram();
  void DrawStructure();

  std::unique_ptr<THrvProcessor> fHrvP;
  TPatietnt fPatient;
  QWidget* HrvResPanel = nullptr;
  std::vector<QLineEdit*> fBoxes;
  QChartView* RrChart = nullptr;
  QChartView* SpectrumChart = nullptr;
  QChartView* ScattergramChart = nullptr;
  QChartView* HistogramChart = nullptr;
  QChartView* StructureChart = nullptr;
  QPlainTextEdit* ConclusionMemo = nullptr;
  QLabel* fStatus[3] = {nullptr, nullptr, nullptr};
  QAction* CorrectionAction = nullptr;
  QAction* CalculationAction = nullptr;
  QAction* SaveResAction = nullptr;
};

// The window for the beats of [aStart, aStart + aLength) ms of aSignal (aLength 0: the whole
// recording up to five minutes), or null when they give no interval.
std::unique_ptr<THrvForm> ShowHrvAnalysis(TEcgSignal& aSignal, const TPatInfoRec& aPatient, std::int64_t aStart,
                                          std::int64_t aLength, TDateTime aRecordStart);

// The histogram's labels: under its scale's tick every cHistogramStepMs, a label every n-th step,
// n the smallest that lets the labels fit aPlotWidth pixels side by side.
inline constexpr int cHistogramStepMs = 100;
void LabelHistogramScale(QValueAxis& aLabels, double aPlotWidth);

// A value as its box shows it: aDecimals digits after the separator, or rounded to a whole
// number (halves to even) for -1; not-a-number and infinities as "NaN", "Inf" and "-Inf".
QString HrvBoxText(float aValue, int aDecimals);

}  // namespace vl
