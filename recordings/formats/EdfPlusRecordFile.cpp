/*
 * Writes EDF+ files record by record and exports an ECG recording into one. The setters collect
 * rates, channels and identification; UpdateLayout turns them into signal headers and buffers, and
 * no samples are accepted before it succeeds. Samples wait in fPending until each signal has a
 * full record, then WriteRecord moves them with their beats into the document's record 0 and
 * appends that to the stream. Finish pads the rest. EcgToEdf runs this whole chain, sizing the
 * annotation signal beforehand, since a record whose annotations do not fit throws.
 */
#include "recordings/formats/EdfPlusRecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "foundation/ByteOrder.h"
#include "foundation/PosixFile.h"
#include "recordings/formats/KvfcRecordFile.h"

namespace vl {
namespace {

constexpr const char* cBipolarLeads[14] = {"Ch1", "Ch2", "Ch3", "Ch4",  "Ch5",  "Ch6",  "Ch7",
                                           "Ch8", "Ch9", "Ch10", "Ch11", "Ch12", "Ch13", "Ch14"};
constexpr const char* cMonopolarLeads[12] = {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6"};
constexpr std::int32_t cExportPiece = 10000;  // samples read per step of an export
// Width of both identification fields; the document replaces a longer text with an empty one, so
// the texts are fitted to it here.
constexpr std::size_t cIdWidth = 80;

// Only the lower-case letter is stored. UpperOf derives its partner, so a letter added to the
// table must lie in a range that function covers.
struct TLatin {
  char16_t Lower;
  const char* LowerText;
  const char* UpperText;
};
// Cyrillic letters and their Latin texts; the upper-case letter is the lower one's pair.
constexpr TLatin cLatin[] = {
    {u'а', "a", "A"},   {u'б', "b", "B"},       {u'в', "v", "V"},   {u'г', "g", "G"},   {u'д', "d", "D"},
    {u'е', "e", "E"},   {u'ё', "yo", "Yo"},     {u'ж', "zh", "Zh"}, {u'з', "z", "Z"},   {u'и', "i", "I"},
    {u'й', "y", "Y"},   {u'к', "k", "K"},       {u'л', "l", "L"},   {u'м', "m", "M"},   {u'н', "n", "N"},
    {u'о', "o", "O"},   {u'п', "p", "P"},       {u'р', "r", "R"},   {u'с', "s", "S"},   {u'т', "t", "T"},
    {u'у', "u", "U"},   {u'ф', "f", "F"},       {u'х', "kh", "Kh"}, {u'ц', "ts", "Ts"}, {u'ч', "ch", "Ch"},
    {u'ш', "sh", "Sh"}, {u'щ', "shch", "Shch"}, {u'ь', "'", "'"},   {u'ы', "y", "Y"},   {u'ъ', "'", "'"},
    {u'э', "e", "E"},   {u'ю', "yu", "Yu"},     {u'я', "ya", "Ya"}, {u'і', "i", "I"},   {u'ї', "yi", "Yi"},
    {u'є', "ye", "Ye"}, {u'ґ', "g", "G"},       {u'ў', "u", "U"},
};

// The two Cyrillic blocks keep their capitals at different distances, 0x20 for the basic letters
// and 0x50 for the extensions: U+0451 becomes U+0401. Other characters come back unchanged.
char16_t UpperOf(char16_t aLower) {
  if (aLower >= u'а' && aLower <= u'я') return static_cast<char16_t>(aLower - 0x20);
  if (aLower >= u'ѐ' && aLower <= u'џ') return static_cast<char16_t>(aLower - 0x50);
  if (aLower == u'ґ') return u'Ґ';
  return aLower;
}

// A subfield: transliterated, spaces as "_", "X" when empty, at most aWidth characters.
std::string Subfield(const std::u16string& aText, std::size_t aWidth) {
  std::string s = EdfPlusSubfield(EdfTransliterate(aText));
  if (s.empty()) s.push_back('X');
  // The cut comes last because one letter can grow to four characters ("shch").
  return s.substr(0, aWidth);
}

// The missing-sample mark becomes 0 before the clamp, or it would be stored as an extreme value.
// Out-of-range samples stick to the limit: 40000 becomes 32767.
std::int16_t Saturate(std::int32_t aValue) {
  if (aValue == cMissingSample) return 0;
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(aValue, -32768, 32767));
}

// The physical range of a signal whose digital range is [aDigMin, aDigMax] and whose aUnitsPerMv
// units make a millivolt, in the first of uV, mV, V whose numbers fit the 8-character fields.
void PhysicalRange(std::int64_t aDigMin, std::int64_t aDigMax, double aUnitsPerMv, std::string& aDim, double& aMin,
                   double& aMax) {
  // With 200 units per millivolt the range -32768 to 32767 becomes -163840 to 163835 uV and fits.
  // With 1 unit it would be -32768000 uV, too wide, so mV is taken.
  static constexpr std::pair<const char*, double> cUnits[] = {{"uV", 1000.0}, {"mV", 1.0}, {"V", 0.001}};
  for (const auto& [dim, perMv] : cUnits) {
    aDim = dim;
    aMin = static_cast<double>(aDigMin) * perMv / aUnitsPerMv;
    aMax = static_cast<double>(aDigMax) * perMv / aUnitsPerMv;
    // -9999999 and 99999999 are the widest whole numbers of eight characters. If no unit fits, the
    // values in V remain.
    if (aMin >= -9999999 && aMax <= 99999999) return;
  }
}

}  // namespace

// Works on single UTF-16 units and looks each one up in the table in both cases. Characters
// outside the table and outside printable ASCII become "%" and their decimal code, so U+20AC gives
// "%8364"; a surrogate pair gives two such codes. A "%" in the input is copied as it is, so the
// result cannot be turned back reliably.
std::string EdfTransliterate(const std::u16string& aText) {
  std::string out;
  for (const char16_t c : aText) {
    bool done = false;
    for (const TLatin& l : cLatin) {
      if (c == l.Lower) {
        out += l.LowerText;
        done = true;
      } else if (c == UpperOf(l.Lower)) {
        out += l.UpperText;
        done = true;
      }
      if (done) break;
    }
    if (done) continue;
    if (c > 126 || c < 32) {
      out += '%';
      out += std::to_string(static_cast<unsigned>(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whole seconds per data record for a total sample rate, with both divisions rounding down. Twelve
// channels at 500 Hz make 6000 samples per second: 61440 / 12100 is 5, halved to 2 seconds. Above
// 15310 samples per second the result is 0, which callers treat as "no layout possible".
std::int32_t EdfRecordDuration(std::int64_t aSamplesPerSecond) {
  if (aSamplesPerSecond <= 0) return 0;
  return static_cast<std::int32_t>((61440 / (2 * aSamplesPerSecond + 100)) / 2);
}

// ---------------------------------------------------------------------------------------------

TEDFplusDocEx::TEDFplusDocEx(TStream& aStream, bool aWrite) : fStream(&aStream) {
  if (aWrite) {
    fStream->SetPosition(0);
    fStream->WriteBuffer(fHeaderText.data(), static_cast<std::int64_t>(fHeaderText.size()));
  } else {
    ReadFromStream(*fStream);
  }
}

// fStream takes its pointer from fOwned, so fOwned has to be initialised first.
TEDFplusDocEx::TEDFplusDocEx(const std::string& aFileName, bool aWrite)
    : fOwned(std::make_unique<TFileStream>(aFileName, aWrite ? TFileMode::fmCreate : TFileMode::fmOpenRead)),
      fStream(fOwned.get()) {
  if (aWrite) {
    fStream->WriteBuffer(fHeaderText.data(), static_cast<std::int64_t>(fHeaderText.size()));
  } else {
    ReadFromStream(*fStream);
  }
}

// Rewrites the header in place from position 0. A header that grew after data records were written
// would run over them, so the signal count must be settled by then.
void TEDFplusDocEx::UpdateHeader() {
  fStream->SetPosition(0);
  fStream->WriteBuffer(fHeaderText.data(), static_cast<std::int64_t>(fHeaderText.size()));
}

void TEDFplusDocEx::WriteDataRecord() {
  if (fStream->Size() == 0) {
    SetStatus(cEdfStatusNoHeader, "a data record cannot be written before the header");
    return;
  }
  // Each signal's sample count of record 0 (zeros past a shorter row), 16-bit little-endian.
  std::size_t total = 0;
  // The lengths come from the header and not from the rows, so each record on the stream has the
  // size the header announces. A longer row is cut.
  std::vector<std::size_t> counts(static_cast<std::size_t>(fSignalCount));
  for (int s = 0; s < fSignalCount; ++s) {
    counts[static_cast<std::size_t>(s)] = static_cast<std::size_t>(std::max<std::int64_t>(0, iNumOfSamples(s)));
    total += 2 * counts[static_cast<std::size_t>(s)];
  }
  fRecordBytes.assign(total, 0);
  std::uint8_t* p = fRecordBytes.data();
  for (int s = 0; s < fSignalCount; ++s) {
    const auto& row = fRaw.at(0)[static_cast<std::size_t>(s)];
    const std::size_t n = counts[static_cast<std::size_t>(s)];
    const std::size_t have = std::min(n, row.size());
    for (std::size_t i = 0; i < have; ++i) PutLE<std::int16_t>(p + 2 * i, row[i]);
    p += 2 * n;
  }
  // UpdateHeader leaves the position behind the header, so each record has to seek to the end
  // first.
  fStream->Seek(0, TSeekOrigin::soEnd);
  fStream->WriteBuffer(fRecordBytes.data(), static_cast<std::int64_t>(fRecordBytes.size()));
}

// ---------------------------------------------------------------------------------------------

TEdfPlusRecordFile::TEdfPlusRecordFile(TStream& aStream, bool aWrite)
    : fDoc(std::make_unique<TEDFplusDocEx>(aStream, aWrite)) {
  Init(aWrite);
}

TEdfPlusRecordFile::TEdfPlusRecordFile(const std::string& aFileName, bool aWrite)
    : fDoc(std::make_unique<TEDFplusDocEx>(aFileName, aWrite)) {
  Init(aWrite);
}

TEdfPlusRecordFile::~TEdfPlusRecordFile() = default;

void TEdfPlusRecordFile::Init(bool aWrite) {
  if (aWrite) fDoc->SetRecordingType(TRecordingType::EDF_C);
}

// The record duration depends on all the rates and channel counts, so the other rate and channel
// setters come through here with the ECG rate unchanged. The layout is not rebuilt: a rate set
// after it takes effect only when a later setter calls UpdateLayout.
void TEdfPlusRecordFile::SetEcgMeasFreq(std::int32_t aValue) {
  fEcgMeasFreq = aValue;
  fDuration = EdfRecordDuration(std::int64_t{fEcgChannelCount} * fEcgMeasFreq +
                                std::int64_t{fRespChannelCount} * fRespMeasFreq +
                                std::int64_t{fSpo2ChannelCount} * fSpo2MeasFreq);
}

void TEdfPlusRecordFile::SetRespMeasFreq(std::int32_t aValue) {
  fRespMeasFreq = aValue;
  SetEcgMeasFreq(fEcgMeasFreq);
}

void TEdfPlusRecordFile::SetSpo2MeasFreq(std::int32_t aValue) {
  fSpo2MeasFreq = aValue;
  SetEcgMeasFreq(fEcgMeasFreq);
}

void TEdfPlusRecordFile::SetOneMillivoltValue(float aValue) {
  fOneMillivoltValue = aValue;
  UpdateLayout();
}

// The duration has to be recomputed before UpdateLayout, which derives the sample counts from it.
void TEdfPlusRecordFile::SetEcgChannelCount(std::int32_t aValue) {
  fEcgChannelCount = std::max(0, aValue);
  SetEcgMeasFreq(fEcgMeasFreq);
  UpdateLayout();
}

void TEdfPlusRecordFile::SetHasRespChannel(bool aValue) {
  fRespChannelCount = aValue ? 1 : 0;
  SetEcgMeasFreq(fEcgMeasFreq);
  UpdateLayout();
}

void TEdfPlusRecordFile::SetHasSpo2Channel(bool aValue) {
  fSpo2ChannelCount = aValue ? 1 : 0;
  SetEcgMeasFreq(fEcgMeasFreq);
  UpdateLayout();
}

void TEdfPlusRecordFile::SetEcgLeadSystem(TEcgLeadSystem aValue) {
  fEcgLeadSystem = aValue;
  UpdateLayout();
}

void TEdfPlusRecordFile::SetAnnotationSamples(std::int32_t aValue) {
  fAnnotationSamples = aValue;
  UpdateLayout();
}

// A size set by the caller can only enlarge the signal; the amount per second of record remains
// the minimum.
std::int32_t TEdfPlusRecordFile::AnnotationSamples() const {
  return std::max(fDuration * cAnnotationSamplesPerSecond, fAnnotationSamples);
}

// Rebuilds the signal headers and buffers, with ECG channels first, then respiration, then SpO2
// and the annotations last. Samples still pending are discarded, so the layout must not change
// once data has been added. While the rates, channels or millivolt value are incomplete it returns
// early and the Add methods ignore their input.
void TEdfPlusRecordFile::UpdateLayout() {
  fLayoutReady = false;
  if (fOneMillivoltValue <= 0 || fDuration <= 0 || fEcgChannelCount <= 0) return;
  const int data = fEcgChannelCount + fRespChannelCount + fSpo2ChannelCount;
  TEDFplusDocEx& d = *fDoc;
  d.SetiNumOfSignals(data + 1);
  d.SetiDurationOfData(fDuration);
  // The index of an absent channel is -1, and the Add methods test for that. With 3 ECG channels
  // and both extras, respiration is 3 and SpO2 is 4.
  fRespChannelInd = fRespChannelCount ? fEcgChannelCount : -1;
  fSpo2ChannelInd = fSpo2ChannelCount ? fEcgChannelCount + fRespChannelCount : -1;
  auto signal = [&](int aIndex, const std::string& aLabel, std::int64_t aSamples, std::int64_t aDigMin,
                    std::int64_t aDigMax, bool aEcgUnits) {
    d.SetSignalLabel(aIndex, aLabel);
    d.SetiNumOfSamples(aIndex, aSamples);
    std::string dim;
    double lo = 0, hi = 0;
    PhysicalRange(aDigMin, aDigMax, fOneMillivoltValue, dim, lo, hi);
    d.SetPhysDim(aIndex, aEcgUnits ? dim : "");
    d.SetidigMin(aIndex, aDigMin);
    d.SetidigMax(aIndex, aDigMax);
    d.SetePhysMin(aIndex, lo);
    d.SetePhysMax(aIndex, hi);
  };
  for (int k = 0; k < fEcgChannelCount; ++k) {
    const bool mono = fEcgLeadSystem == TEcgLeadSystem::esMonopolar;
    const std::string lead = mono ? (k < 12 ? cMonopolarLeads[k] : "Ch" + std::to_string(k + 1))
                                  : (k < 14 ? cBipolarLeads[k] : "Ch" + std::to_string(k + 1));
    // Sample counts are per record: 2 seconds at 500 Hz make 1000.
    signal(k, "ECG " + lead, std::int64_t{fDuration} * fEcgMeasFreq, -32768, 32767, true);
  }
  if (fRespChannelInd >= 0)
    signal(fRespChannelInd, "Resp", std::int64_t{fDuration} * fRespMeasFreq, -32768, 32767, false);
  if (fSpo2ChannelInd >= 0) signal(fSpo2ChannelInd, "SaO2", std::int64_t{fDuration} * fSpo2MeasFreq, -100, 100, false);
  d.SetSignalLabel(data, cEdfAnnotationsLabel);
  d.SetiNumOfSamples(data, AnnotationSamples());
  d.SetidigMin(data, -32768);
  d.SetidigMax(data, 32767);
  d.SetePhysMin(data, -1);
  d.SetePhysMax(data, 1);
  fRecordSamples.assign(static_cast<std::size_t>(data) + 1, 0);
  // Read back from the document, so the buffers follow the counts its header holds.
  for (int k = 0; k <= data; ++k) fRecordSamples[static_cast<std::size_t>(k)] = static_cast<std::size_t>(d.iNumOfSamples(k));
  // No queue exists for the annotations, so the size of fPending is also the index of the
  // annotation signal; WriteRecord relies on this.
  fPending.assign(static_cast<std::size_t>(data), {});
  fPendingStart.assign(static_cast<std::size_t>(data), 0);
  fLayoutReady = true;
}

// An EDF start date has a two-digit year, where 85 to 99 mean 1985 to 1999 and 00 to 84 mean 2000
// to 2084. The upper limit is exclusive, so all of 31 December 2084 still fits.
bool EdfCanHoldDate(TDateTime aStart) {
  return IsValidDateTimeValue(aStart) && aStart >= EncodeDate(1985, 1, 1) && aStart < EncodeDate(2085, 1, 1);
}

// The header keeps whole seconds, so the rest goes into fStartFractionMs and is added to every
// onset. A start at 12:00:00.250 with 1900 ms extra gives 12:00:02 in the header and a fraction of
// 150 ms.
void TEdfPlusRecordFile::SetStartRecordTime(TDateTime aValue, double aExtraMs) {
  fStartRecordTime = aValue;
  const double ms = static_cast<double>(DateTimeToMSecs(aValue)) + aExtraMs;
  // floor and not truncation, so the fraction stays between 0 and 1000 even for negative times.
  const double whole = std::floor(ms / 1000.0) * 1000.0;
  fStartFractionMs = ms - whole;
  fHeaderStart = MSecsToDateTime(static_cast<std::int64_t>(whole));
  if (EdfCanHoldDate(fHeaderStart))
    fDoc->SetdStartDate(fHeaderStart);
  else
    fDoc->SetStartDate(cEdfUnknownStartDate);
  if (IsValidDateTimeValue(fHeaderStart))
    fDoc->SetdStartTime(fHeaderStart);
  else
    fDoc->SetStartTime("00.00.00");
  // The recording identification repeats the start date, so it has to follow fHeaderStart.
  UpdateRecId();
}

void TEdfPlusRecordFile::SetPatientInfo(const TEdfPatientInfo& aValue) {
  fPatientInfo = aValue;
  std::string sex = aValue.Gender == TEdfGender::gMale ? "M" : "F";
  // A birth date on or before 1 January 1900 is the recordings' "none".
  const std::string birth = aValue.BirthDate > EncodeDate(1900, 1, 1) && IsValidDateTimeValue(aValue.BirthDate)
                                ? EdfPlusDateText(aValue.BirthDate)
                                : "X";
  const std::string head = "X " + sex + " " + birth + " ";
  // The name takes what the head leaves: "X M 02-MAY-1951 " has 16 characters, which leaves 64.
  // With "X" as birth date 74 would be free, and the limit of 68 applies.
  std::string text = head + Subfield(aValue.Name, std::min<std::size_t>(68, cIdWidth - head.size()));
  fDoc->SetLocalPatID(text);
}

void TEdfPlusRecordFile::SetRecorderModel(const std::u16string& aValue) {
  fRecorderModel = aValue;
  UpdateRecId();
}

void TEdfPlusRecordFile::SetRecorderSerialNo(const std::u16string& aValue) {
  fRecorderSerialNo = aValue;
  UpdateRecId();
}

void TEdfPlusRecordFile::SetRecordId(std::int64_t aValue) {
  fRecordId = aValue;
  UpdateRecId();
}

// Rebuilt whole at each change of start, model, serial number or record id, because the room for
// the equipment depends on the length of the rest.
void TEdfPlusRecordFile::UpdateRecId() {
  const std::string head =
      "Startdate " + (EdfCanHoldDate(fHeaderStart) ? EdfPlusDateText(fHeaderStart) : "X") + " " + std::to_string(fRecordId) + " X ";
  const std::u16string equipment =
      fRecorderModel.empty() && fRecorderSerialNo.empty() ? u"" : fRecorderModel + u"_SN" + fRecorderSerialNo;
  // The equipment gives way so the identification fits; a final blank ends it.
  std::string text = head + Subfield(equipment, cIdWidth - 1 - std::min(cIdWidth - 2, head.size())) + " ";
  // A head of 26 characters leaves 53 for the equipment, and with the final blank the text is
  // exactly 80 long. The inner min keeps the width at 1 or more, so the unsigned subtraction
  // cannot wrap.
  fDoc->SetLocalRecID(text.substr(0, cIdWidth));
}

void TEdfPlusRecordFile::UpdateHeader() { fDoc->UpdateHeader(); }

// Samples are appended in call order; the start position argument is ignored, so callers must
// deliver the pieces in sequence. A list whose size differs from the channel count is dropped
// whole.
void TEdfPlusRecordFile::AddEcgChannelData(const std::vector<TIntegerArray>& aDataList, std::int32_t, std::int32_t aLength) {
  if (static_cast<std::int32_t>(aDataList.size()) != fEcgChannelCount || aLength <= 0 || !fLayoutReady) return;
  for (int c = 0; c < fEcgChannelCount; ++c) {
    const auto& src = aDataList[static_cast<std::size_t>(c)];
    auto& dst = fPending[static_cast<std::size_t>(c)];
    // A channel shorter than aLength adds only what it has. StoreData then waits for the shortest
    // queue.
    const std::size_t n = std::min(src.size(), static_cast<std::size_t>(aLength));
    const std::size_t at = dst.size();
    dst.resize(at + n);
    std::transform(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n), dst.begin() + static_cast<std::ptrdiff_t>(at),
                   Saturate);
  }
  StoreData();
}

void TEdfPlusRecordFile::AddRespChannelData(const std::int16_t* aData, std::int32_t, std::int32_t aLength) {
  if (fRespChannelInd < 0 || !fLayoutReady || aLength <= 0) return;
  auto& dst = fPending[static_cast<std::size_t>(fRespChannelInd)];
  for (std::int32_t i = 0; i < aLength; ++i) dst.push_back(aData[i] == cMissingSample ? 0 : aData[i]);
  StoreData();
}

void TEdfPlusRecordFile::AddSpo2ChannelData(const std::int16_t* aData, std::int32_t, std::int32_t aLength) {
  if (fSpo2ChannelInd < 0 || !fLayoutReady || aLength <= 0) return;
  auto& dst = fPending[static_cast<std::size_t>(fSpo2ChannelInd)];
  for (std::int32_t i = 0; i < aLength; ++i)
    dst.push_back(aData[i] == cMissingSample ? 0 : std::clamp<std::int16_t>(aData[i], -100, 100));
  StoreData();
}

// Times count in milliseconds from the first sample of the file. They must come in ascending order
// and before the samples of their record, because WriteRecord walks the list once and never goes
// back.
void TEdfPlusRecordFile::addBeatEvent(double aTimeMs) { fBeats.push_back(aTimeMs); }

// Seconds since the header's start time. With a fraction of 150 ms and records of 2 seconds,
// record 3 starts at 6.15.
double TEdfPlusRecordFile::RecordOnset(std::int64_t aIndex) const {
  return (fStartFractionMs + static_cast<double>(aIndex) * fDuration * 1000.0) / 1000.0;
}

TAnnotation TEdfPlusRecordFile::TalList(double aOnset, const std::vector<double>& aBeatOnsets, bool aEnd,
                                        double aEndOnset) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  TAnnotation list;
  list.reserve(aBeatOnsets.size() + 2);
  // The entry without text must come first, since EncodeTals marks the first one as the record's
  // time-keeping entry.
  list.push_back(TTALRecord{aOnset, none, {}});
  for (const double b : aBeatOnsets) list.push_back(TTALRecord{b, none, {cBeatText}});
  if (aEnd) list.push_back(TTALRecord{aEndOnset, none, {cEndText}});
  return list;
}

// Measures the same list that WriteRecord encodes, so a size found here in advance holds for the
// real record.
std::size_t TEdfPlusRecordFile::TalBytes(double aOnset, const std::vector<double>& aBeatOnsets, bool aEnd,
                                         double aEndOnset) {
  return EncodeTals(TalList(aOnset, aBeatOnsets, aEnd, aEndOnset)).size();
}

// Writes records as long as each data signal has a full one pending; the signal with the fewest
// samples decides. Incomplete remainders stay queued for the next call.
void TEdfPlusRecordFile::StoreData() {
  if (!fLayoutReady) {
    if (fDuration <= 0)
      throw EEdfError("no data-record duration exists for " + std::to_string(fEcgChannelCount) + " channels at " +
                      std::to_string(fEcgMeasFreq) + " Hz");
    throw EEdfError("the signal layout is not set (millivolt value or channel count missing)");
  }
  for (;;) {
    for (std::size_t s = 0; s < fPending.size(); ++s) {
      if (fPending[s].size() - fPendingStart[s] < fRecordSamples[s]) return;
    }
    WriteRecord(false);
  }
}

// Pads the remainder with zeros into one last record and marks the real end there. When the
// samples end exactly on a record border nothing is left over, so neither a padded record nor an
// end text is written.
void TEdfPlusRecordFile::Finish() {
  if (!fLayoutReady) return;
  StoreData();
  bool any = false;
  for (std::size_t s = 0; s < fPending.size(); ++s) any = any || fPending[s].size() > fPendingStart[s];
  if (any) WriteRecord(true);
  UpdateHeader();
}

// Consumes one record from each queue, picks its beats, then writes the header if needed, the
// record and the new record count, in that order.
void TEdfPlusRecordFile::WriteRecord(bool aPadded) {
  TEDFplusDocEx& d = *fDoc;
  const int annotation = static_cast<int>(fPending.size());
  auto& raw = d.RawDataRecord().at(0);
  std::size_t realEcg = 0;
  for (std::size_t s = 0; s < fPending.size(); ++s) {
    const std::size_t need = fRecordSamples[s];
    auto& row = raw[s];
    row.assign(need, 0);
    const std::size_t have = std::min(need, fPending[s].size() - fPendingStart[s]);
    std::copy_n(fPending[s].begin() + static_cast<std::ptrdiff_t>(fPendingStart[s]), have, row.begin());
    if (s == 0) realEcg = have;
    fPendingStart[s] += have;
    // Used samples are erased only when they outnumber the rest, so each erase moves fewer samples
    // than it removes and long recordings do not pay for a shift at every record.
    if (fPendingStart[s] > (1u << 16) && fPendingStart[s] * 2 > fPending[s].size()) {
      fPending[s].erase(fPending[s].begin(), fPending[s].begin() + static_cast<std::ptrdiff_t>(fPendingStart[s]));
      fPendingStart[s] = 0;
    }
  }
  const double onset = RecordOnset(fRecords);
  const double endMs = fStartFractionMs + static_cast<double>(fRecords + 1) * fDuration * 1000.0;
  std::vector<double> beats;
  // A beat exactly at the record's end belongs to the next record. Export sizes the annotation
  // signal with the same comparison, so the two have to change together.
  while (fBeatStart < fBeats.size() && fStartFractionMs + fBeats[fBeatStart] < endMs) {
    // Onsets in whole milliseconds past the start fraction.
    beats.push_back((fStartFractionMs + fBeats[fBeatStart]) / 1000.0);
    ++fBeatStart;
  }
  // The end lies behind the last real ECG sample, not behind the padding.
  const double endOnset = onset + static_cast<double>(realEcg) / fEcgMeasFreq;
  const TAnnotation list = TalList(onset, beats, aPadded, endOnset);
  const std::size_t bytes = EncodeTals(list).size();
  // Two annotation bytes fit in each sample. Checked before writing, because WriteDataRecord would
  // cut the surplus without notice.
  const std::size_t room = 2 * fRecordSamples[static_cast<std::size_t>(annotation)];
  if (bytes > room)
    throw EEdfError("the annotations of data record " + std::to_string(fRecords) + " need " + std::to_string(bytes) +
                    " bytes; the annotation signal holds " + std::to_string(room));
  // The header may have grown with the layout since it was first written: it goes first.
  if (fRecords == 0) d.UpdateHeader();
  d.ClearAnnotation(0);
  // The document's record 0 is the buffer for each data record in turn, so the list goes there
  // whatever fRecords is.
  d.SetAnnotations(0, list);
  d.WriteDataRecord();
  if (d.StatusCode() == cEdfStatusNoHeader) throw EEdfError(d.StatusText());
  ++fRecords;
  d.SetiNumOfDataRecs(fRecords);
  // Keeping the count current after each record leaves a readable stream even if the export stops
  // early.
  d.UpdateHeader();
}

// ---------------------------------------------------------------------------------------------

namespace {

// Kind 0 reports the start, 1 progress in percent and 2 the end. The callback stops the export by
// setting aAbort; an empty callback is skipped.
void Report(const TEdfExportProcedure& aCallback, void* aUserData, int aKind, bool& aAbort, int aValue) {
  if (aCallback) aCallback(aUserData, nullptr, aKind, aAbort, aValue);
}

// The export after the start report.
void Export(TKvfcRecordFile& aSignal, TStream& aStream, std::int32_t aStart, const TEdfExportProcedure& aCallback,
            void* aUserData, std::int32_t aLength, bool& aAbort) {
  const std::int32_t freq = aSignal.EcgMeasFreq();
  const std::int32_t channels = aSignal.EcgChannelCount();
  const std::int32_t length = aSignal.EcgLength();
  if (freq <= 0) throw EEdfError("the recording has no sampling rate");
  if (channels <= 0) throw EEdfError("the recording has no ECG channels");
  // Written as a negated comparison so that a value that is not a number is refused too.
  if (!(aSignal.OneMillivoltValue() > 0)) throw EEdfError("the recording has no millivolt value");
  const std::int32_t duration = EdfRecordDuration(std::int64_t{channels} * freq);
  if (duration <= 0)
    throw EEdfError("no data-record duration exists for " + std::to_string(channels) + " channels at " +
                    std::to_string(freq) + " Hz");
  if (aStart < 0 || aStart >= length)
    throw EEdfError("start sample " + std::to_string(aStart) + " is outside the recording's " +
                    std::to_string(length) + " samples");
  if (aLength < 0) throw EEdfError("length " + std::to_string(aLength) + " is negative");
  // A length of 0 means up to the end. The sum is made in 64 bits because start plus length may
  // exceed 32.
  const std::int64_t end = aLength == 0 ? length : std::min<std::int64_t>(length, std::int64_t{aStart} + aLength);
  const std::int64_t total = end - aStart;

  // This constructor already writes a header, so the checks above come first and leave the stream
  // untouched when they fail.
  TEdfPlusRecordFile w(aStream, true);
  w.SetEcgMeasFreq(freq);
  w.SetOneMillivoltValue(aSignal.OneMillivoltValue());
  // The file starts at the first exported sample.
  const double startMs = static_cast<double>(aStart) * 1000.0 / freq;
  w.SetStartRecordTime(aSignal.StartRecordTime(), startMs);
  w.SetRecorderModel(aSignal.RecorderModel());
  w.SetRecorderSerialNo(aSignal.RecorderSerialNo());
  TEdfPatientInfo p;
  p.Name = aSignal.PatientInfo().Name();
  p.BirthDate = aSignal.PatientInfo().BirthDate();
  p.Gender = aSignal.PatientInfo().Gender() ? TEdfGender::gMale : TEdfGender::gFemale;
  w.SetPatientInfo(p);
  w.SetEcgLeadSystem(aSignal.EcgLeadSystem());
  w.SetRecordId(static_cast<std::int64_t>(aSignal.RecordId()));

  // Every beat of the range, and the annotation signal sized for the busiest record.
  const std::int64_t fromMs = std::int64_t{aStart} * 1000 / freq;
  // The range is widened to whole milliseconds, start down and end up. At 300 Hz samples 100 to
  // 200 give 333 to 667 ms.
  const std::int64_t toMs = (end * 1000 + freq - 1) / freq;
  std::vector<double> beats;
  for (std::int64_t u = fromMs; u < toMs; u += cExportPiece * 100) {
    const auto m = static_cast<std::int32_t>(std::min<std::int64_t>(cExportPiece * 100, toMs - u));
    // The test keeps a beat from being taken twice if two neighbouring pieces both return it.
    // Times become relative to the first exported sample, as addBeatEvent expects.
    for (const TBeat& b : aSignal.GetBeatChannelBuf(static_cast<std::int32_t>(u), m))
      if (b.Time >= u && b.Time < u + m) beats.push_back(static_cast<double>(b.Time) - startMs);
  }
  // WriteRecord and the sizing loop below both walk the beats once in order of time.
  std::sort(beats.begin(), beats.end());
  const double fraction = std::fmod(static_cast<double>(DateTimeToMSecs(aSignal.StartRecordTime())) + startMs, 1000.0);
  const double recordMs = duration * 1000.0;
  // Rounds up: 2500 samples with 1000 in a record give 3 records.
  const std::int64_t records = (total + std::int64_t{duration} * freq - 1) / (std::int64_t{duration} * freq);
  std::size_t most = 0;
  std::size_t b = 0;
  for (std::int64_t r = 0; r < records; ++r) {
    const double onset = (fraction + static_cast<double>(r) * recordMs) / 1000.0;
    std::vector<double> in;
    // The last record takes all the beats that are left, so the size is never estimated too low
    // there.
    while (b < beats.size() && (fraction + beats[b] < fraction + static_cast<double>(r + 1) * recordMs || r + 1 == records)) {
      in.push_back((fraction + beats[b]) / 1000.0);
      ++b;
    }
    const double endOnset = fraction / 1000.0 + static_cast<double>(total) / freq;
    most = std::max(most, TEdfPlusRecordFile::TalBytes(onset, in, r + 1 == records, endOnset));
  }
  // Two bytes to a sample, rounded up: 5 bytes need 3 samples.
  w.SetAnnotationSamples(static_cast<std::int32_t>((most + 1) / 2));
  // Comes last of the layout settings, so this rebuild sees the rate, millivolt value, lead system
  // and annotation size together.
  w.SetEcgChannelCount(channels);
  w.UpdateHeader();
  // All beats are queued before the first sample, because adding samples may write records at
  // once.
  for (const double t : beats) w.addBeatEvent(t);

  std::vector<TIntegerArray> data(static_cast<std::size_t>(channels));
  for (std::int64_t pos = aStart; pos < end;) {
    auto n = static_cast<std::int32_t>(std::min<std::int64_t>(end - pos, cExportPiece));
    for (int c = 0; c < channels; ++c) {
      data[static_cast<std::size_t>(c)] = aSignal.GetEcgChannelBuf(c, static_cast<std::int32_t>(pos), n);
      // If a channel delivers less, the piece shrinks to the shortest one. The next piece starts
      // there, so all channels stay aligned.
      n = std::min(n, static_cast<std::int32_t>(data[static_cast<std::size_t>(c)].size()));
    }
    // Without this stop an empty read would leave pos unchanged and the loop would never end.
    if (n <= 0) throw EEdfError("the recording delivers no samples at " + std::to_string(pos));
    w.AddEcgChannelData(data, static_cast<std::int32_t>(pos), n);
    pos += n;
    Report(aCallback, aUserData, 1, aAbort, static_cast<int>((pos - aStart) * 100 / total));
    // An abort leaves by exception, so the callers' failure path handles it like any other error.
    if (aAbort) throw EEdfError("the export was aborted");
  }
  w.Finish();
}

}  // namespace

// Expects an empty stream, because the header goes to position 0 while records are appended at the
// end. After a failure or abort during the export, whatever was written stays in the stream. The
// end is reported only on success, and an abort requested then has no effect.
bool EcgToEdf(TKvfcRecordFile& aSignal, TStream& aStream, std::int32_t aStart, const TEdfExportProcedure& aCallback,
              void* aUserData, std::int32_t aLength, std::string* aError) {
  bool abort = false;
  Report(aCallback, aUserData, 0, abort, 0);
  if (abort) {
    if (aError) *aError = "the export was aborted";
    return false;
  }
  try {
    Export(aSignal, aStream, aStart, aCallback, aUserData, aLength, abort);
  } catch (const std::exception& e) {
    if (aError) *aError = e.what();
    return false;
  }
  Report(aCallback, aUserData, 2, abort, 100);
  if (aError) aError->clear();
  return true;
}

// Exports into a temporary file and renames it at the end, so an existing aFileName keeps its
// content until the export is complete. On failure the temporary file is deleted and the reason
// goes to aError, if given.
bool EcgToEdf(TKvfcRecordFile& aSignal, const std::string& aFileName, std::int32_t aStart,
              const TEdfExportProcedure& aCallback, void* aUserData, std::int32_t aLength, std::string* aError) {
  bool abort = false;
  Report(aCallback, aUserData, 0, abort, 0);
  if (abort) {
    if (aError) *aError = "the export was aborted";
    return false;
  }
  // Never over the recording being exported.
  if (std::string same = OutputIsInputError(aSignal.FileName(), aFileName); !same.empty()) {
    if (aError) *aError = std::move(same);
    return false;
  }
  // Beside the target, so both names lie on one file system, which rename requires. mkstemp
  // replaces the six X in place.
  std::string tmp = aFileName + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    if (aError) *aError = ErrnoText("cannot create a file beside", aFileName, errno);
    return false;
  }
  // The new file gets the usual mode of a created file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  try {
    {
      // Opens the file mkstemp has made instead of creating one. The inner scope closes it before
      // the rename.
      TFileStream s(tmp, TFileMode::fmOpenReadWrite);
      Export(aSignal, s, aStart, aCallback, aUserData, aLength, abort);
      s.Flush();
    }
    // Inside the try block, so a failed rename also removes the temporary file.
    if (::rename(tmp.c_str(), aFileName.c_str()) != 0) throw EEdfError(ErrnoText("cannot rename to", aFileName, errno));
  } catch (const std::exception& e) {
    ::unlink(tmp.c_str());
    if (aError) *aError = e.what();
    return false;
  }
  Report(aCallback, aUserData, 2, abort, 100);
  if (aError) aError->clear();
  return true;
}

}  // namespace vl
