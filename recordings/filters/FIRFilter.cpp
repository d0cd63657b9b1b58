#include "recordings/filters/FIRFilter.h"

#include <cstdio>
#include <stdexcept>

#include "recordings/EcgSignal.h"

namespace vl {

// ---- TFIRFilter ----

TFIRFilter::TFIRFilter(const ThvFilterRec* aFilterRec) : fFilterRec(aFilterRec) {
  if (fFilterRec == nullptr || fFilterRec->rWidth < 1 || fFilterRec->rWidth > 16 || fFilterRec->rWeight == 0 ||
      fFilterRec->rSelection < 1)
    throw std::invalid_argument("invalid FIR tap table");
  fBuff.Create(HistorySize());
}

std::int32_t TFIRFilter::HistorySize() const { return (fFilterRec->rWidth - 1) * fFilterRec->rSelection + 1; }

std::int32_t TFIRFilter::Delay() const { return ((fFilterRec->rWidth - 1) / 2) * fFilterRec->rSelection; }

std::int32_t TFIRFilter::WarmUp() const { return HistorySize() - 1; }

std::int32_t TFIRFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  const std::int64_t newest = fBuff.Add(aValue);
  const std::int32_t size = HistorySize();
  IsExist = fBuff.GetCurLenth() > size / 2;
  const std::int64_t centre = newest - Delay();
  if (!fBuff.IsFull()) {
    // Not a full window yet: the centre sample itself, so the output keeps its place.
    aRes = centre >= 0 ? fBuff.At(centre) : aValue;
    return aValue;
  }
  std::int64_t sum = 0;
  const std::int64_t first = newest - (fFilterRec->rWidth - 1) * fFilterRec->rSelection;
  for (std::int32_t i = 0; i < fFilterRec->rWidth; ++i) {
    const std::int32_t sample = fBuff.At(first + static_cast<std::int64_t>(i) * fFilterRec->rSelection);
    if (sample == cMissingSample) {
      aRes = cMissingSample;
      return aValue;
    }
    sum += static_cast<std::int64_t>(fFilterRec->rData[static_cast<std::size_t>(i)]) * sample;
  }
  aRes = SaturateSample(sum / fFilterRec->rWeight);
  return aValue;
}

// ---- TFilter250 ----

const ThvFilterRec TFilter250::cFilterRec{13, 32, 1, {-1, -1, 0, 2, 5, 7, 8, 7, 5, 2, 0, -1, -1, 0, 0, 0}};

const TFilterClassInfo TFilter250::Class{"TFilter250", &CreateFilterOf<TFilter250>, &TFilter250::Priority,
                                         &TFIRFilter::CheckRegistrator};

TFilter250::TFilter250() : TFIRFilter(&cFilterRec) {}

// ---- TFilter50f250 ----

const TFilterClassInfo TFilter50f250::Class{"TFilter50f250", &CreateFilterOf<TFilter50f250>,
                                            &TFilter50f250::Priority, &TFilter50f250::CheckRegistrator};

TFilter50f250::TFilter50f250() { Clear(); }

void TFilter50f250::Clear() {
  for (auto* ring : {&fA, &fB, &fC, &fD}) {
    ring->Create(2);
    ring->Fill(0);
  }
}

namespace {

// One section: s is the input, inputs holds s(n-1), s(n-2), resonator holds r(n-1), r(n-2).
// Divisions by 256 truncate toward zero. Returns the output; aR gets r(n).
std::int64_t NotchSection(std::int64_t s, const TCircBuffer<std::int64_t>& inputs,
                          const TCircBuffer<std::int64_t>& resonator, std::int64_t& aR) {
  const std::int64_t s2 = inputs.At(inputs.Ind() - 1);
  const std::int64_t r1 = resonator.At(resonator.Ind());
  const std::int64_t r2 = resonator.At(resonator.Ind() - 1);
  aR = (s - s2) + (-59 * r1) / 256 + (200 * (r1 - r2)) / 256;
  return s - (28 * aR) / 256;
}

}  // namespace

std::int32_t TFilter50f250::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  IsExist = true;
  std::int64_t r1 = 0, r2 = 0;
  const std::int64_t u = NotchSection(aValue, fA, fB, r1);
  const std::int64_t out = NotchSection(u, fC, fD, r2);
  aRes = SaturateSample(out);
  fA.Add(aValue);
  fB.Add(r1);
  fC.Add(u);
  fD.Add(r2);
  if (fLog) {
    char line[128];
    std::snprintf(line, sizeof line, "\t%d\t%.4lld\t%.4lld\t%.4lld\t%.4lld", aValue, static_cast<long long>(r1),
                  static_cast<long long>(u), static_cast<long long>(r2), static_cast<long long>(out));
    fLogStr = line;
  }
  return aValue;
}

}  // namespace vl
