/*
 * Holds an EDF recording in memory: the header as space-padded text columns, the samples as 16-bit
 * integers per record and signal, and physical values derived from them. Setters change one text
 * column and have BuildHeader compose the whole header again, while the numeric getters parse the
 * text when asked. Most problems are noted through SetStatus instead of being raised.
 * ReadFromStream checks the header against the stream size, fills fRaw and leaves fScaled to
 * BuildScaled. The signal count and the samples per record must be set before samples are stored,
 * because changing either clears the sample storage.
 */
#include "recordings/formats/EDF.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/ByteOrder.h"
#include "recordings/Errors.h"

namespace vl {
namespace {

// The limits follow from a number field of 8 characters: eight digits upwards, but only seven
// below zero because the minus sign takes one place.
constexpr std::int64_t cMaxFieldNumber = 99999999;
constexpr std::int64_t cMinFieldNumber = -9999999;
constexpr const char* cNanText = "NAN";

// A whole number of a trimmed field: digits with an optional sign, nothing else.
bool ParseWhole(const std::string& aText, std::int64_t& aValue) {
  std::size_t b = aText.find_first_not_of(' ');
  std::size_t e = aText.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  const std::string t = aText.substr(b, e - b + 1);
  std::size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // A lone sign has no digits and is refused. The limit of 12 characters keeps the value far
  // inside 64 bits, so strtoll cannot overflow. On every failure aValue keeps what the caller put
  // there, which WholeField relies on to return 0.
  if (i >= t.size() || t.size() > 12) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  aValue = std::strtoll(t.c_str(), nullptr, 10);
  return true;
}

// A decimal number of a trimmed field ("." separator, optional exponent).
bool ParseReal(const std::string& aText, double& aValue) {
  std::size_t b = aText.find_first_not_of(' ');
  std::size_t e = aText.find_last_not_of(' ');
  if (b == std::string::npos) return false;
  const std::string t = aText.substr(b, e - b + 1);
  // This filter refuses spellings that strtod would accept, such as "nan", "inf" or the
  // hexadecimal "0x10".
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  aValue = std::strtod(t.c_str(), &end);
  // The whole text must have been consumed, so "1.2.3" fails, and an overflowing "1e999" is
  // refused because it becomes infinite. aValue may have been changed even when the result is
  // false.
  return end == t.c_str() + t.size() && std::isfinite(aValue);
}

std::string Decimal(std::int64_t aValue) { return std::to_string(aValue); }

}  // namespace

std::string EdfNumberText(double aValue) {
  if (std::isnan(aValue)) return cNanText;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", aValue);
  std::string s = buf;
  // The general form of the platform writes exponents as "E-5"; no "+" and no leading zeros.
  const std::size_t e = s.find('e');
  // For 0.00001 snprintf gives "1e-05", which becomes "1E-5"; 1e20 gives "1e+20" and becomes
  // "1E20". Each character saved matters in a narrow header field.
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string ex = s.substr(e + 1);
    bool neg = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.erase(0, 1);
    while (ex.size() > 1 && ex[0] == '0') ex.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + ex;
  }
  return s;
}

// The widths add up to the 256 bytes of the fixed header, and every field must keep its width or
// all that follow it would shift. A record count of "-1" stands for unknown. The blank header size
// is only provisional, since BuildHeader fills it in.
TEDFDoc::TEDFDoc() {
  fVersion = Fit("0", 8);
  fLocalPatID = Fit("", 80);
  fLocalRecID = Fit("", 80);
  fStartDate = cEdfUnknownStartDate;
  fStartTime = "00.00.00";
  fNumOfBytes = Fit("", 8);
  fReserved = Fit("", 44);
  fNumOfDataRecs = Fit("-1", 8);
  fDurOfData = Fit("", 8);
  fNumOfSignals = Fit("", 4);
  BuildHeader();
}

std::string TEDFDoc::Trim(const std::string& aText) {
  const std::size_t b = aText.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return aText.substr(b, aText.find_last_not_of(' ') - b + 1);
}

// Returns exactly aWidth characters. Longer text loses its end without any status, and shorter
// text is filled with spaces.
std::string TEDFDoc::Fit(const std::string& aText, std::size_t aWidth) {
  std::string s = aText.substr(0, std::min(aText.size(), aWidth));
  s.resize(aWidth, ' ');
  return s;
}

// Only the latest problem is kept, so where two calls report in a row the more telling one has to
// come last.
void TEDFDoc::SetStatus(int aCode, const std::string& aText) {
  fStatus = aCode;
  fStatusText = aText;
}

// A column holds the values of all signals side by side, so with a width of 8 the value of signal
// 2 starts at character 16. An index out of range or a column that is too short gives an empty
// text and leaves the status alone.
std::string TEDFDoc::Slot(const std::string& aField, int aWidth, int aSignal) const {
  if (aSignal < 0 || aSignal >= fSignalCount) return {};
  const std::size_t at = static_cast<std::size_t>(aSignal) * static_cast<std::size_t>(aWidth);
  if (at >= aField.size()) return {};
  return Trim(aField.substr(at, static_cast<std::size_t>(aWidth)));
}

void TEDFDoc::SetSlot(std::string& aField, int aWidth, int aSignal, const std::string& aValue) {
  if (aSignal < 0 || aSignal >= fSignalCount) {
    SetStatus(cEdfStatusRange, "signal " + std::to_string(aSignal) + " is not below the number of signals " +
                                   std::to_string(fSignalCount));
    return;
  }
  const std::size_t need = static_cast<std::size_t>(fSignalCount) * static_cast<std::size_t>(aWidth);
  // The column is first brought to its full length so that the replacement below lies inside it.
  // Fit then supplies exactly one slot, which keeps the neighbouring signals where they are.
  if (aField.size() < need) aField.resize(need, ' ');
  aField.replace(static_cast<std::size_t>(aSignal) * static_cast<std::size_t>(aWidth), static_cast<std::size_t>(aWidth),
                 Fit(aValue, static_cast<std::size_t>(aWidth)));
  BuildHeader();
}

// Composes fHeaderText from the fields. The columns must be joined in the same order in which
// ParseHeader takes them apart. Each is cut or padded to the current signal count, so values left
// over from a larger count stay in the column but are not written.
void TEDFDoc::BuildHeader() {
  const std::size_t n = static_cast<std::size_t>(fSignalCount);
  auto part = [&](const std::string& aField, int aWidth) {
    std::string s = aField.substr(0, std::min(aField.size(), n * static_cast<std::size_t>(aWidth)));
    s.resize(n * static_cast<std::size_t>(aWidth), ' ');
    return s;
  };
  const std::string signals = part(fLabel, cLabelWidth) + part(fTransducer, cTransducerWidth) +
                              part(fPhysDim, cPhysDimWidth) + part(fPhysMin, cNumberWidth) +
                              part(fPhysMax, cNumberWidth) + part(fDigMin, cNumberWidth) + part(fDigMax, cNumberWidth) +
                              part(fPrefilter, cPrefilterWidth) + part(fNumOfSamplesText, cNumberWidth) +
                              part(fReserved2, cReserved2Width);
  // The size has to be settled before the header text is joined, because it is itself one of the
  // fields. Three signals of 256 bytes each give 256 + 768 = 1024.
  fNumOfBytes = Fit(Decimal(cFixedHeaderSize + static_cast<std::int64_t>(signals.size())), 8);
  fHeaderText = fVersion + fLocalPatID + fLocalRecID + fStartDate + fStartTime + fNumOfBytes + fReserved +
                fNumOfDataRecs + fDurOfData + fNumOfSignals + signals;
}

void TEDFDoc::SetFixed(std::string& aField, const std::string& aValue, std::size_t aWidth) {
  aField = Fit(aValue, aWidth);
  BuildHeader();
}

void TEDFDoc::SetLocalPatID(const std::string& aValue) { SetFixed(fLocalPatID, aValue, 80); }

void TEDFDoc::SetLocalRecID(const std::string& aValue) { SetFixed(fLocalRecID, aValue, 80); }

// A start date or time must be exactly 8 characters; otherwise status 9 and a blank field.
void TEDFDoc::SetEightCharacters(std::string& aField, const std::string& aValue, const char* aWhat) {
  if (aValue.size() != 8) SetStatus(cEdfStatusDateTime, std::string(aWhat) + " '" + aValue + "' is not 8 characters");
  SetFixed(aField, aValue.size() == 8 ? aValue : std::string(), 8);
}

void TEDFDoc::SetStartDate(const std::string& aValue) { SetEightCharacters(fStartDate, aValue, "start date"); }

void TEDFDoc::SetStartTime(const std::string& aValue) { SetEightCharacters(fStartTime, aValue, "start time"); }

void TEDFDoc::SetdStartDate(TDateTime aValue) {
  int y = 0, m = 0, d = 0;
  DecodeDate(aValue, y, m, d);
  char buf[16];
  // The remainders keep each part to two digits, so the text has the 8 characters that
  // SetStartDate insists on; the year 2024 is written as 24 and dStartDate has to find the century
  // again.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", d % 100, m % 100, y % 100);
  SetStartDate(buf);
}

void TEDFDoc::SetdStartTime(TDateTime aValue) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(aValue, h, n, s, ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", h % 100, n % 100, s % 100);
  SetStartTime(buf);
}

TDateTime TEDFDoc::dStartDate() {
  std::int64_t d = 0, m = 0, y = 0;
  TDateTime v = 0;
  if (fStartDate.size() == 8 && fStartDate[2] == '.' && fStartDate[5] == '.' && ParseWhole(fStartDate.substr(0, 2), d) &&
      ParseWhole(fStartDate.substr(3, 2), m) && ParseWhole(fStartDate.substr(6, 2), y)) {
    // Two-digit years lie in the hundred years that begin 85 years before the current year.
    int thisYear = 0, mm = 0, dd = 0;
    DecodeDate(Now(), thisYear, mm, dd);
    // If the current year is 2025, the window starts at 1940 and the first guess is 1900 plus the
    // two digits. 85 gives 1985 and 40 gives 1940, while 39 gives 1939, which lies before the
    // window and moves to 2039.
    const int first = thisYear - 85;
    int year = first - first % 100 + static_cast<int>(y);
    if (year < first) year += 100;
    if (TryEncodeDate(year, static_cast<int>(m), static_cast<int>(d), v)) return v;
  }
  SetStatus(cEdfStatusConversion, "start date '" + fStartDate + "' is no date dd.mm.yy");
  return 0;
}

// A failure returns 0, which is also midnight, so only the status tells the two apart.
TDateTime TEDFDoc::dStartTime() {
  std::int64_t h = 0, n = 0, s = 0;
  TDateTime v = 0;
  if (fStartTime.size() == 8 && fStartTime[2] == '.' && fStartTime[5] == '.' && ParseWhole(fStartTime.substr(0, 2), h) &&
      ParseWhole(fStartTime.substr(3, 2), n) && ParseWhole(fStartTime.substr(6, 2), s) &&
      TryEncodeTime(static_cast<int>(h), static_cast<int>(n), static_cast<int>(s), 0, v))
    return v;
  SetStatus(cEdfStatusConversion, "start time '" + fStartTime + "' is no time hh.mm.ss");
  return 0;
}

std::int64_t TEDFDoc::iNumOfBytes() { return WholeField(fNumOfBytes, "header size"); }

void TEDFDoc::SetReserved(const std::string& aValue) { SetFixed(fReserved, aValue, 44); }

void TEDFDoc::SetNumOfDataRecs(const std::string& aValue) { SetFixed(fNumOfDataRecs, aValue, 8); }

void TEDFDoc::SetDurationOfData(const std::string& aValue) { SetFixed(fDurOfData, aValue, 8); }

// Returns 0 when the text is no number; callers that must tell this from a real zero have to look
// at the status.
std::int64_t TEDFDoc::WholeField(const std::string& aField, const char* aWhat) {
  std::int64_t v = 0;
  if (!ParseWhole(aField, v)) SetStatus(cEdfStatusConversion, std::string(aWhat) + " '" + Trim(aField) + "' is no number");
  return v;
}

// aMin lets counts and durations refuse negative values while digital limits allow them. The
// setters that use this check store the text "NAN" when it fails, so a later numeric read of the
// field reports a conversion error.
bool TEDFDoc::InFieldRange(std::int64_t aValue, std::int64_t aMin, const char* aWhat) {
  if (aValue >= aMin && aValue <= cMaxFieldNumber) return true;
  SetStatus(cEdfStatusRange, std::string(aWhat) + " " + Decimal(aValue) + " is out of range");
  return false;
}

std::int64_t TEDFDoc::iNumOfDataRecs() { return WholeField(fNumOfDataRecs, "number of data records"); }

void TEDFDoc::SetiNumOfDataRecs(std::int64_t aValue) {
  // A count of 0 is stored as "-1", so iNumOfDataRecs returns -1 afterwards, and ReadFromStream
  // works out the count from the file size when it meets that value.
  SetNumOfDataRecs(!InFieldRange(aValue, 0, "number of data records") ? cNanText
                   : aValue == 0                                         ? "-1"
                                                                         : Decimal(aValue));
}

std::int64_t TEDFDoc::iDurationOfData() { return WholeField(fDurOfData, "record duration"); }

void TEDFDoc::SetiDurationOfData(std::int64_t aValue) {
  SetDurationOfData(InFieldRange(aValue, 0, "record duration") ? Decimal(aValue) : cNanText);
}

// A refused value leaves the count, the columns and the samples as they were.
void TEDFDoc::SetNumOfSignals(const std::string& aValue) {
  std::int64_t n = 0;
  if (!ParseWhole(aValue, n)) {
    SetStatus(cEdfStatusConversion, "number of signals '" + aValue + "' is no number");
    return;
  }
  if (n < 0 || n > cMaxSignals) {
    SetStatus(cEdfStatusRange, "number of signals " + Decimal(n) + " is out of range");
    return;
  }
  fSignalCount = static_cast<std::int32_t>(n);
  // Columns only ever grow here. Lowering the count and raising it again therefore brings back the
  // old labels and limits of the signals in between.
  const auto grow = [&](std::string& aField, int aWidth) {
    const std::size_t need = static_cast<std::size_t>(n) * static_cast<std::size_t>(aWidth);
    if (aField.size() < need) aField.resize(need, ' ');
  };
  grow(fLabel, cLabelWidth);
  grow(fTransducer, cTransducerWidth);
  grow(fPhysDim, cPhysDimWidth);
  grow(fPhysMin, cNumberWidth);
  grow(fPhysMax, cNumberWidth);
  grow(fDigMin, cNumberWidth);
  grow(fDigMax, cNumberWidth);
  grow(fPrefilter, cPrefilterWidth);
  grow(fNumOfSamplesText, cNumberWidth);
  grow(fReserved2, cReserved2Width);
  fNumOfSignals = Fit(Trim(aValue), 4);
  BuildHeader();
  // The samples do not survive a new signal count: one record of zeros remains, with row lengths
  // taken from the samples column.
  ResizeRecords(1);
}

void TEDFDoc::SetiNumOfSignals(std::int64_t aValue) {
  if (aValue < 0 || aValue > cMaxSignals) {
    SetStatus(cEdfStatusRange, "number of signals " + Decimal(aValue) + " is out of range");
    return;
  }
  SetNumOfSignals(Decimal(aValue));
}

void TEDFDoc::ResizeRecords(std::int64_t aRecords) {
  // The pending factors belong to the old samples and the old signal count. If they were kept,
  // BuildScaled would later overwrite the fresh rows or look up a signal that has no factor.
  fPendingScaling.clear();
  fRaw.assign(static_cast<std::size_t>(aRecords), std::vector<std::vector<std::int16_t>>(static_cast<std::size_t>(fSignalCount)));
  fScaled.assign(static_cast<std::size_t>(aRecords), std::vector<std::vector<float>>(static_cast<std::size_t>(fSignalCount)));
  for (int s = 0; s < fSignalCount; ++s) {
    std::int64_t n = 0;
    // The text is parsed directly instead of through iNumOfSamples, so a field holding "NAN"
    // simply gives empty rows and no second status.
    if (!ParseWhole(NumOfSamples(s), n) || n < 0) n = 0;
    for (auto& r : fRaw) r[static_cast<std::size_t>(s)].assign(static_cast<std::size_t>(n), 0);
    for (auto& r : fScaled) r[static_cast<std::size_t>(s)].assign(static_cast<std::size_t>(n), 0.0f);
  }
}

// The NaN returned on failure carries on through AdjustmentFactor, so an unreadable physical limit
// makes Scaled return NaN instead of a plausible wrong value.
double TEDFDoc::RealField(const std::string& aText, const std::string& aWhat) {
  double v = 0;
  if (ParseReal(aText, v)) return v;
  SetStatus(cEdfStatusConversion, aWhat + " is no number");
  return std::numeric_limits<double>::quiet_NaN();
}

double TEDFDoc::ePhysMin(int aSignal) {
  return RealField(PhysMin(aSignal), "physical minimum of signal " + std::to_string(aSignal));
}

double TEDFDoc::ePhysMax(int aSignal) {
  return RealField(PhysMax(aSignal), "physical maximum of signal " + std::to_string(aSignal));
}

std::string TEDFDoc::RealFieldText(double aValue, const char* aWhat) {
  // A NaN fails both comparisons and so takes the error path together with values that are too
  // large or too small.
  if (aValue >= cMinFieldNumber && aValue <= cMaxFieldNumber) return EdfNumberText(aValue).substr(0, cNumberWidth);
  SetStatus(cEdfStatusRange, std::string(aWhat) + " " + EdfNumberText(aValue) + " is out of range");
  return cNanText;
}

void TEDFDoc::SetePhysMin(int aSignal, double aValue) { SetPhysMin(aSignal, RealFieldText(aValue, "physical minimum")); }

void TEDFDoc::SetePhysMax(int aSignal, double aValue) { SetPhysMax(aSignal, RealFieldText(aValue, "physical maximum")); }

std::int64_t TEDFDoc::idigMin(int aSignal) {
  return WholeField(digMin(aSignal), ("digital minimum of signal " + std::to_string(aSignal)).c_str());
}

std::int64_t TEDFDoc::idigMax(int aSignal) {
  return WholeField(digMax(aSignal), ("digital maximum of signal " + std::to_string(aSignal)).c_str());
}

void TEDFDoc::SetidigMin(int aSignal, std::int64_t aValue) {
  SetdigMin(aSignal, InFieldRange(aValue, cMinFieldNumber, "digital minimum") ? Decimal(aValue) : cNanText);
}

void TEDFDoc::SetdigMax(int aSignal, const std::string& aValue) {
  std::int64_t v = 0, lo = 0;
  // The maximum is compared with the minimum stored at this moment, so the minimum should be set
  // first. With a minimum of -2048, a maximum of -3000 is refused and the old text stays. A
  // minimum that is blank or no number cannot be compared, and the new value is stored.
  if (ParseWhole(aValue, v) && v != 0 && ParseWhole(digMin(aSignal), lo) && v <= lo) {
    SetStatus(cEdfStatusDigitalRange, "digital maximum " + Decimal(v) + " is not above the digital minimum " +
                                          Decimal(lo) + " of signal " + std::to_string(aSignal));
    return;
  }
  SetSlot(fDigMax, cNumberWidth, aSignal, aValue);
}

void TEDFDoc::SetidigMax(int aSignal, std::int64_t aValue) {
  if (InFieldRange(aValue, cMinFieldNumber, "digital maximum")) SetdigMax(aSignal, Decimal(aValue));
  else SetSlot(fDigMax, cNumberWidth, aSignal, cNanText);
}

std::string TEDFDoc::NumOfSamples(int aSignal) const {
  const std::string s = Slot(fNumOfSamplesText, cNumberWidth, aSignal);
  // A blank slot, as a newly added signal has, counts as zero samples instead of causing a
  // conversion error.
  return s.empty() ? "0" : s;
}

void TEDFDoc::SetNumOfSamples(int aSignal, const std::string& aValue) {
  SetSlot(fNumOfSamplesText, cNumberWidth, aSignal, aValue);
  // The number of records is kept, with at least one, but every sample of every signal returns to
  // zero, not just those of aSignal. Set all lengths before filling in data.
  if (aSignal >= 0 && aSignal < fSignalCount) ResizeRecords(std::max<std::size_t>(1, fRaw.size()));
}

std::int64_t TEDFDoc::iNumOfSamples(int aSignal) {
  return WholeField(NumOfSamples(aSignal), ("samples per record of signal " + std::to_string(aSignal)).c_str());
}

void TEDFDoc::SetiNumOfSamples(int aSignal, std::int64_t aValue) {
  if (InFieldRange(aValue, 0, "samples per record")) SetNumOfSamples(aSignal, Decimal(aValue));
  else SetSlot(fNumOfSamplesText, cNumberWidth, aSignal, cNanText);
}

// Gives the physical units per digital step. Limits of -100 to 100 for a physical range of -1 to 1
// give 2 / 200 = 0.01.
double TEDFDoc::AdjustmentFactor(int aSignal) {
  const double dmin = static_cast<double>(idigMin(aSignal));
  const double dmax = static_cast<double>(idigMax(aSignal));
  // An empty or reversed digital range has no factor, and this also prevents a division by zero.
  // Two unreadable limits both count as 0 and end here as well.
  if (dmax - dmin <= 0) return std::numeric_limits<double>::quiet_NaN();
  return (ePhysMax(aSignal) - ePhysMin(aSignal)) / (dmax - dmin);
}

float TEDFDoc::Scaled(int aRecord, int aSignal, int aSample) {
  const double f = AdjustmentFactor(aSignal);
  if (std::isnan(f)) return std::numeric_limits<float>::quiet_NaN();
  const auto& row = fRaw.at(static_cast<std::size_t>(aRecord)).at(static_cast<std::size_t>(aSignal));
  // With digital limits of -100 to 100 and a physical range of -1 to 1, a raw value of 50 gives
  // (50 + 100) * 0.01 - 1 = 0.5. The value comes straight from fRaw and the present header fields,
  // so fScaled need not be built; an index outside the data raises std::out_of_range.
  return static_cast<float>((row.at(static_cast<std::size_t>(aSample)) - idigMin(aSignal)) * f + ePhysMin(aSignal));
}

std::int16_t TEDFDoc::UnScaled(int aRecord, int aSignal, int aSample) {
  const double f = AdjustmentFactor(aSignal);
  if (std::isnan(f) || f == 0) return 0;
  // After a read fScaled is still empty, so it must be built before the row is fetched. This is
  // why the method cannot be const.
  BuildScaled();
  const auto& row = fScaled.at(static_cast<std::size_t>(aRecord)).at(static_cast<std::size_t>(aSignal));
  // This reverses the formula of Scaled: with a factor of 0.01, 0.5 gives -100 + (0.5 + 1) / 0.01
  // = 50.
  const double v = static_cast<double>(idigMin(aSignal)) + (row.at(static_cast<std::size_t>(aSample)) - ePhysMin(aSignal)) / f;
  // The value is limited before the cast because converting a floating-point number that does not
  // fit the integer type is undefined.
  return static_cast<std::int16_t>(std::clamp(std::nearbyint(v), -32768.0, 32767.0));
}

// Computes the physical values of all records the first time they are needed after a read. It uses
// the limits captured by that read, so later changes to the header limits do not affect the
// result. A signal without usable limits has a NaN factor, and its whole row becomes NaN.
void TEDFDoc::BuildScaled() {
  if (fPendingScaling.empty()) return;
  fScaled.resize(fRaw.size());
  for (std::size_t r = 0; r < fRaw.size(); ++r) {
    fScaled[r].resize(fRaw[r].size());
    for (std::size_t s = 0; s < fRaw[r].size(); ++s) {
      const std::vector<std::int16_t>& raw = fRaw[r][s];
      std::vector<float>& scaled = fScaled[r][s];
      const TReadScaling& k = fPendingScaling[s];
      scaled.resize(raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) scaled[i] = static_cast<float>((raw[i] - k.DigMin) * k.Factor + k.PhysMin);
    }
  }
  // Clearing the factors marks the work as done; otherwise the next call would overwrite changes
  // made to fScaled since.
  fPendingScaling.clear();
}

// Gives the seconds from the start of the record: sample 128 of 256 in a record of 10 seconds lies
// at 5. A signal without samples gives 0 instead of dividing by zero.
double TEDFDoc::TimePoint(int aSignal, int aSample) {
  const std::int64_t n = iNumOfSamples(aSignal);
  if (n <= 0) return 0;
  return static_cast<double>(aSample) / static_cast<double>(n) * static_cast<double>(iDurationOfData());
}

TDateTime TEDFDoc::TimeStamp(int aRecord, int aSignal, int aSample) {
  // The offset inside the record is cut to whole seconds. In record 3 of 10-second records, sample
  // 375 of 1000 lies at 3.75, which counts as 3, so the stamp is 33 seconds after the start; the
  // division by 86400 turns this into days.
  const double seconds = static_cast<double>(aRecord) * static_cast<double>(iDurationOfData()) +
                         std::floor(TimePoint(aSignal, aSample));
  return dStartDate() + dStartTime() + seconds / 86400.0;
}

double TEDFDoc::RecordingTime() {
  return static_cast<double>(iNumOfDataRecs()) * static_cast<double>(iDurationOfData());
}

// Splits the header text into fields without raising on a short text. The version is not touched,
// as ReadFromStream sets it beforehand.
void TEDFDoc::ParseHeader(const std::string& aText) {
  auto field = [&](std::size_t aAt, std::size_t aWidth, const char* aName) -> std::string {
    // A field must be present in full. A missing one is reported and comes back empty, and parsing
    // goes on, so after several missing fields the status names the last of them.
    if (aAt + aWidth > aText.size()) {
      SetStatus(cEdfStatusShortHeader, std::string("the header ends before its field '") + aName + "'");
      return {};
    }
    return aText.substr(aAt, aWidth);
  };
  fLocalPatID = Fit(field(8, 80, "patient identification"), 80);
  fLocalRecID = Fit(field(88, 80, "recording identification"), 80);
  fStartDate = field(168, 8, "start date");
  fStartTime = field(176, 8, "start time");
  fNumOfBytes = Fit(field(184, 8, "header size"), 8);
  fReserved = Fit(field(192, 44, "reserved"), 44);
  fNumOfDataRecs = Fit(field(236, 8, "number of data records"), 8);
  fDurOfData = Fit(field(244, 8, "record duration"), 8);
  fNumOfSignals = Fit(field(252, 4, "number of signals"), 4);
  std::int64_t n = 0;
  if (!ParseWhole(fNumOfSignals, n) || n < 0 || n > cMaxSignals) {
    SetStatus(cEdfStatusConversion, "number of signals '" + Trim(fNumOfSignals) + "' is no number from 0 to 9999");
    // With a count of zero, Slot refuses every index, so columns from a document read earlier
    // cannot be reached.
    fSignalCount = 0;
    return;
  }
  fSignalCount = static_cast<std::int32_t>(n);
  std::size_t at = cFixedHeaderSize;
  const std::size_t count = static_cast<std::size_t>(n);
  // Takes one whole column, meaning that field for all signals, and moves on by its full length
  // even when the text was too short. The calls below must therefore stay in file order, since
  // each one starts where the previous column ends.
  auto block = [&](std::string& aField, int aWidth, const char* aName) {
    aField = field(at, count * static_cast<std::size_t>(aWidth), aName);
    aField.resize(count * static_cast<std::size_t>(aWidth), ' ');
    at += count * static_cast<std::size_t>(aWidth);
  };
  block(fLabel, cLabelWidth, "labels");
  block(fTransducer, cTransducerWidth, "transducer types");
  block(fPhysDim, cPhysDimWidth, "physical dimensions");
  block(fPhysMin, cNumberWidth, "physical minima");
  block(fPhysMax, cNumberWidth, "physical maxima");
  block(fDigMin, cNumberWidth, "digital minima");
  block(fDigMax, cNumberWidth, "digital maxima");
  block(fPrefilter, cPrefilterWidth, "prefiltering");
  block(fNumOfSamplesText, cNumberWidth, "samples per record");
  block(fReserved2, cReserved2Width, "signal reserved fields");
}

// Failures to open the file, and any std::exception that ReadFromStream lets out, end as a status
// here. Code that calls ReadFromStream directly has to handle them itself.
void TEDFDoc::ReadFromFile(const std::string& aFileName) {
  try {
    TFileStream s(aFileName, TFileMode::fmOpenRead);
    ReadFromStream(s);
  } catch (const std::exception& e) {
    SetStatus(cEdfStatusEmpty, std::string("cannot read ") + aFileName + ": " + e.what());
  }
}

// Works in stages: version, header size, header fields, record layout, samples. Each stage uses
// only sizes that the one before has checked, and a failed check returns with a status, leaving
// the header fields gathered so far open to inspection.
void TEDFDoc::ReadFromStream(TStream& aStream) {
  const std::int64_t size = aStream.Size();
  if (size <= 0) {
    SetStatus(cEdfStatusEmpty, "the stream is empty");
    return;
  }
  aStream.SetPosition(0);
  // Asks for no more than the stream holds, so a file shorter than a header reaches the checks
  // below instead of failing in the read.
  std::string fixed(static_cast<std::size_t>(std::min<std::int64_t>(size, cFixedHeaderSize)), '\0');
  aStream.ReadBuffer(fixed.data(), static_cast<std::int64_t>(fixed.size()));
  if (fixed.compare(0, 8, "0       ") != 0 || fixed.size() < 8) {
    // Every field is replaced, so nothing from a document read earlier appears to belong to the
    // rejected file.
    SetStatus(cEdfStatusVersion, "the file does not begin with the EDF version \"0\"");
    fVersion = Fit(fixed.substr(0, 8), 8);
    fLocalPatID = Fit("", 80);
    fLocalRecID = Fit("", 80);
    fStartDate = Fit("-1", 8);
    fStartTime = Fit("-1", 8);
    fNumOfBytes = Fit("-1", 8);
    fReserved = Fit("", 44);
    fNumOfDataRecs = Fit("-1", 8);
    fDurOfData = Fit("-1", 8);
    fNumOfSignals = Fit("", 4);
    fSignalCount = 0;
    fLabel = fTransducer = fPhysDim = fPhysMin = fPhysMax = fDigMin = fDigMax = fPrefilter = fNumOfSamplesText =
        fReserved2 = {};
    BuildHeader();
    return;
  }
  fVersion = fixed.substr(0, 8);
  if (fixed.size() < cFixedHeaderSize) {
    SetStatus(cEdfStatusShortHeader, "the file holds " + Decimal(size) + " bytes, less than the 256 of a header");
    return;
  }
  std::int64_t headerBytes = 0;
  // This is the one header field whose bad text raises an exception instead of setting a status.
  if (!ParseWhole(fixed.substr(184, 8), headerBytes))
    throw EConvertError("header size '" + Trim(fixed.substr(184, 8)) + "' is not a valid integer value");
  // The header is 256 bytes plus 256 per signal; both must be in the file.
  std::int64_t signals = 0;
  if (!ParseWhole(fixed.substr(252, 4), signals) || signals < 0 || signals > cMaxSignals) {
    // ParseHeader repeats the test of the signal count and sets the status itself, so none is set
    // here.
    ParseHeader(fixed);
    return;
  }
  const std::int64_t expected = cFixedHeaderSize + signals * cSignalHeaderSize;
  if (headerBytes != expected || headerBytes > size) {
    // Only the first 256 bytes are parsed, which makes ParseHeader report the missing signal
    // columns as a short header. The size mismatch is the real cause and has to be set afterwards
    // to replace that status.
    ParseHeader(fixed);
    SetStatus(cEdfStatusSizeMismatch, "the header states " + Decimal(headerBytes) + " header bytes; " +
                                          Decimal(signals) + " signals need " + Decimal(expected) + " and the file holds " +
                                          Decimal(size));
    return;
  }
  std::string text(static_cast<std::size_t>(headerBytes), '\0');
  aStream.SetPosition(0);
  aStream.ReadBuffer(text.data(), headerBytes);
  ParseHeader(text);
  // Composes the header text again from the parsed fields, so that fHeaderText agrees with them.
  BuildHeader();
  if (fStatus != cEdfStatusOk) return;

  // Sizes of one data record, checked against the file before anything is allocated.
  std::vector<std::int64_t> counts(static_cast<std::size_t>(fSignalCount));
  std::int64_t recordBytes = 0;
  for (int s = 0; s < fSignalCount; ++s) {
    std::int64_t n = 0;
    // The upper bound also protects the sum: 9999 signals of 99999999 samples at 2 bytes each come
    // to about 2 * 10^12, which fits easily in 64 bits.
    if (!ParseWhole(NumOfSamples(s), n) || n < 0 || n > cMaxFieldNumber) {
      SetStatus(cEdfStatusConversion, "samples per record of signal " + std::to_string(s) + " ('" + NumOfSamples(s) +
                                          "') is no number from 0 to 99999999");
      return;
    }
    counts[static_cast<std::size_t>(s)] = n;
    recordBytes += 2 * n;
  }
  std::int64_t records = 0;
  if (!ParseWhole(fNumOfDataRecs, records) || records < -1) {
    SetStatus(cEdfStatusConversion, "number of data records '" + Trim(fNumOfDataRecs) + "' is no number");
    return;
  }
  const std::int64_t dataBytes = size - headerBytes;
  if (dataBytes == 0) {
    SetStatus(cEdfStatusNoData, "the file holds no data records");
    return;
  }
  // Must come before the divisions by recordBytes below. A header that states zero records is
  // accepted here without a status.
  if (recordBytes == 0) {
    if (records != 0) SetStatus(cEdfStatusSizeMismatch, "the data records hold no samples");
    return;
  }
  // The count is unknown and follows from the data size. With 10500 bytes of data and records of
  // 1000 bytes there are 10, and the last 500 bytes are not read.
  if (records == -1) records = dataBytes / recordBytes;
  // Once this check has passed, records * recordBytes cannot exceed the bytes in the file, which
  // bounds the memory reserved for samples.
  if (records > dataBytes / recordBytes) {
    SetStatus(cEdfStatusSizeMismatch, "the header states " + Decimal(records) + " data records of " +
                                          Decimal(recordBytes) + " bytes; the file holds " + Decimal(dataBytes) +
                                          " bytes after the header");
    return;
  }
  std::vector<TReadScaling> scaling(static_cast<std::size_t>(fSignalCount));
  for (int s = 0; s < fSignalCount; ++s) {
    double lo = 0, hi = 0;
    std::int64_t a = 0, b = 0;
    // The limits are parsed without setting a status: a signal with unusable limits still has its
    // raw samples loaded, and only its physical values become NaN.
    const bool ok = ParseReal(PhysMin(s), lo) && ParseReal(PhysMax(s), hi) && ParseWhole(digMin(s), a) &&
                    ParseWhole(digMax(s), b) && b - a > 0;
    scaling[static_cast<std::size_t>(s)] = {
        ok ? (hi - lo) / static_cast<double>(b - a) : std::numeric_limits<double>::quiet_NaN(), static_cast<double>(a),
        lo};
  }
  // Counts whole records only, so fTotalSize can be smaller than the file when bytes follow the
  // last record.
  fDataSize = records * recordBytes;
  fTotalSize = headerBytes + fDataSize;
  aStream.SetPosition(headerBytes);
  // The records are read several at a time, each record's rows made as it is filled (so they lie
  // in memory in file order); the physical values wait until they are asked for.
  fPendingScaling.clear();
  fScaled.clear();
  fRaw.clear();
  fRaw.resize(static_cast<std::size_t>(records));
  const auto makeRows = [&](std::int64_t aRecord) -> std::vector<std::vector<std::int16_t>>& {
    auto& record = fRaw[static_cast<std::size_t>(aRecord)];
    record.resize(static_cast<std::size_t>(fSignalCount));
    for (int s = 0; s < fSignalCount; ++s)
      record[static_cast<std::size_t>(s)].resize(static_cast<std::size_t>(counts[static_cast<std::size_t>(s)]));
    return record;
  };
  constexpr std::int64_t cChunkBytes = std::int64_t{1} << 22;
  // Records of 1000 bytes are read 4194 at a time. A record larger than the 4 MiB chunk gives a
  // quotient of 0, which is raised to 1 so that the loop below advances.
  const std::int64_t perChunk = std::max<std::int64_t>(1, cChunkBytes / recordBytes);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(records, perChunk) * recordBytes));
  std::int64_t made = 0;
  for (std::int64_t r0 = 0; r0 < records; r0 += perChunk) {
    const std::int64_t wanted = std::min(perChunk, records - r0) * recordBytes;
    std::int64_t got = 0;
    // One Read may return less than was asked for, so reading goes on until the chunk is complete
    // or a call gives nothing. A negative result is treated as nothing and cannot lower got.
    for (std::int64_t n = 1; got < wanted && n > 0; got += n)
      n = std::max<std::int64_t>(0, aStream.Read(buf.data() + got, wanted - got));
    const std::uint8_t* p = buf.data();
    // Only records that arrived whole are unpacked. If 2500 bytes came for records of 1000, two
    // are filled and the half record is dropped.
    for (const std::int64_t whole = r0 + got / recordBytes; made < whole; ++made)
      for (std::vector<std::int16_t>& raw : makeRows(made)) {
        // The samples are little-endian in the file, so a host with the same byte order can copy a
        // row in one step. Both branches must move p past the row, since the next signal's samples
        // follow directly.
        if constexpr (std::endian::native == std::endian::little) {
          if (!raw.empty()) std::memcpy(raw.data(), p, raw.size() * 2);  // (a signal may have no samples)
          p += raw.size() * 2;
        } else {
          for (std::size_t i = 0; i < raw.size(); ++i, p += 2) raw[i] = GetLE<std::int16_t>(p);
        }
      }
    if (got < wanted) {
      // The stream ended early: the records it did not give stay at zero, at their full size.
      for (; made < records; ++made) makeRows(made);
      // The factors are stored before the exception leaves, so a caller that catches it can still
      // get physical values for the records that were read.
      fPendingScaling = std::move(scaling);
      throw EReadError();
    }
  }
  fPendingScaling = std::move(scaling);
  // Reached only when all stated records were read; the early returns and the exception for a
  // short stream both bypass it.
  AfterRead();
}

}  // namespace vl
