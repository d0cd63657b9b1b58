#pragma once
// The strip report's drawing: TPrintParam (sweep speed, sensitivity), TChannels (the samples of
// one strip with the recording's scale, lead system captions and flip) and TStripView, which
// reads one strip (all channels of one time slice) from a recording and draws it on millimetre
// paper: the 1-mm dots and 5-mm lines, one trace per channel on its baseline with its caption,
// the 1 mV calibration pulse, the time of the first sample and the scale line. Also the report
// window's arithmetic: available seconds, the duration list, strips and their starts.
//
// Lengths are millimetres; a device pixel is mm x cPixelsPerMm x scale, where scale is the
// device's resolution over 96 dpi (horizontal distances use the horizontal scale, vertical ones
// the vertical scale). 32767 and 32766 are gaps.

#include <QLocale>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/EcgSignal.h"

class QPainter;

namespace vl {

constexpr double cPixelsPerMm = 3.77953;  // at 96 dpi

struct TPrintParam {
  float SweepSpeed = 25.0f;   // mm/s
  float Sensitivity = 10.0f;  // mm/mV
  void Assign(const TPrintParam& aSource) { *this = aSource; }
};

class TChannels {
 public:
  void Clear() { fList.clear(); }
  void Add(TIntegerArray aSamples) { fList.push_back(std::move(aSamples)); }
  std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
  const TIntegerArray& Items(std::int32_t aIndex) const { return fList.at(static_cast<std::size_t>(aIndex)); }

  float OneMillivoltValue() const { return fOneMillivoltValue; }
  void SetOneMillivoltValue(float aValue) { fOneMillivoltValue = aValue; }
  std::int32_t EcgMeasFreq() const { return fEcgMeasFreq; }
  void SetEcgMeasFreq(std::int32_t aValue) { fEcgMeasFreq = aValue; }
  TEcgLeadSystem EcgLeadSystem() const { return fEcgLeadSystem; }
  // Chooses the captions: Ch1..Ch14 for bipolar leads, I..V6 for monopolar ones.
  void SetEcgLeadSystem(TEcgLeadSystem aValue);
  bool Flip() const { return fFlip; }
  void SetFlip(bool aValue) { fFlip = aValue; }
  // The caption of channel aIndex; empty beyond the list.
  QString Caption(std::int32_t aIndex) const;

 private:
  std::vector<TIntegerArray> fList;
  float fOneMillivoltValue = 1.0f;
  std::int32_t fEcgMeasFreq = 0;
  std::vector<QString> fChannelsCaptions;
  TEcgLeadSystem fEcgLeadSystem = TEcgLeadSystem::esBipolar;
  bool fFlip = false;
};

class TStripView {
 public:
  TStripView();

  std::int32_t StartTimeCount = 0;  // first sample of the strip
  TPrintParam PrintParam;
  TChannels Channels;
  TDateTime StartRecordTime = 0;    // of the recording's first sample
  double SliceWidth = 175;          // mm
  double SliceHeight = 20;          // mm per channel

  TEcgSignal* EcgProcessor() const { return fEcgProcessor; }
  // Keeps the signal (not owned) and sizes the object to its channels.
  void SetEcgProcessor(TEcgSignal* aSignal);
  double MarginLeft() const { return fMarginLeft; }
  double MarginTop() const { return fMarginTop; }
  double WidthMm() const { return SliceWidth + fMarginLeft; }
  double HeightMm() const { return fHeight; }
  static QString Description() { return "vlvStrip object"; }

  // Reads the strip: round(rate x slice width / sweep speed) samples of every channel from
  // StartTimeCount, with the signal's scale, lead system and flip.
  void GetData();
  // Draws into the device rectangle (aX, aY) .. (aX + aDX, aY + aDY): grid, traces, pulse, labels.
  void Draw(QPainter& aPainter, double aScaleX, double aScaleY, int aX, int aY, int aDX, int aDY,
            int aFrameWidth) const;

 private:
  TEcgSignal* fEcgProcessor = nullptr;
  double fMarginLeft = 15;
  double fMarginTop = 4;
  double fHeight = 0;
};

// The strip's labels are in the user's formats: the time of its first sample as TimeOfDayText
// gives it, and a scale or speed (aLocale, the user's by default) with at most two decimals.
QString StripNumberText(double aValue, const QLocale& aLocale = QLocale());

// The report window's arithmetic. A start past the end counts as the end.
double AvailableSeconds(std::int64_t aEcgLength, std::int32_t aEcgMeasFreq, std::int64_t aStart);
// The duration choices: i x slice width / sweep speed for i = 1 .. ceil(available x speed / width).
std::vector<double> DurationList(double aAvailable, double aSweepSpeed, double aSliceWidth);
std::int32_t StripCount(double aDuration, double aSweepSpeed, double aSliceWidth);
std::int64_t StripStart(std::int32_t aRecNo, std::int32_t aEcgMeasFreq, double aSliceWidth, double aSweepSpeed,
                        std::int64_t aStart);
// 18.3 mm for six channels, else 20 mm.
double SliceHeightFor(std::int32_t aChannelCount);
// The lists of the control bar; an index outside them gives 50 mm/s and 10 mm/mV.
float SweepSpeedByIndex(int aIndex);
float SensitivityByIndex(int aIndex);

}  // namespace vl
