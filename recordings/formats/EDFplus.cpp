/*
 * Converts EDF+ data between its header text and sample bytes and structured values. The
 * identification setters join subfields with blanks and the getters split them again; reading a
 * date can set the document's status. fAnnotations holds the annotation lists by record, fRaw the
 * samples. AfterRead fills the lists from the samples of the annotation signal, while adding or
 * replacing a list re-encodes record 0 alone. Samples are reached through AnnotationSignal, so the
 * signal's label has to be set before annotations can land in them.
 */
#include "recordings/formats/EDFplus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vl {
namespace {

constexpr char cTalSeparator = 20;  // ends an onset and every annotation text
constexpr char cDurationMark = 21;  // starts a duration
constexpr const char* cMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Trailing blanks go first, then the text is split at each single blank and "_" becomes a blank
// again. Two blanks in a row give an empty field, which moves the later fields up by one index.
// Text that is empty or all blanks gives one empty field.
std::vector<std::string> Subfields(const std::string& aText) {
  std::vector<std::string> out;
  std::size_t at = 0;
  const std::string t = aText.substr(0, aText.find_last_not_of(' ') == std::string::npos
                                            ? 0
                                            : aText.find_last_not_of(' ') + 1);
  while (at <= t.size()) {
    const std::size_t sp = t.find(' ', at);
    std::string f = t.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
    for (char& c : f)
      if (c == '_') c = ' ';
    out.push_back(f);
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  return out;
}

std::string At(const std::vector<std::string>& aFields, std::size_t aIndex) {
  return aIndex < aFields.size() ? aFields[aIndex] : std::string();
}

std::string Signed(double aValue) {
  std::string text = EdfNumberText(aValue);
  // A negative number brings its own sign, so only the plus has to be added.
  if (aValue >= 0) text.insert(text.begin(), '+');
  return text;
}

bool Digits(const std::string& aText, int& aValue) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  // The callers pass at most four characters, so atoi cannot overflow. On false aValue keeps its
  // old value.
  aValue = std::atoi(aText.c_str());
  return true;
}

}  // namespace

std::string EdfPlusDateText(TDateTime aValue) {
  int y = 0, m = 0, d = 0;
  DecodeDate(aValue, y, m, d);
  char buf[32];
  // (m + 11) % 12 turns month 1 into index 0 and month 12 into index 11, and keeps a month of 0
  // inside the table as well.
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d", d, cMonths[(m + 11) % 12], y);
  return buf;
}

std::string EdfPlusSubfield(const std::string& aText) {
  std::string s = aText;
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

std::string EncodeTals(const TAnnotation& aList) {
  std::string out;
  for (std::size_t i = 0; i < aList.size(); ++i) {
    const TTALRecord& t = aList[i];
    // An entry without an onset loses its duration too; its texts are still written.
    if (!std::isnan(t.onset)) {
      out += Signed(t.onset);
      if (!std::isnan(t.duration)) out += cDurationMark + EdfNumberText(t.duration);
      out += cTalSeparator;
    }
    // The second separator in a row stands for an empty text. A first onset written as "+5"
    // without texts becomes "+5", 20, 20, 0.
    if (i == 0) out += cTalSeparator;
    for (const std::string& c : t.comment) out += c + cTalSeparator;
    out += '\0';
  }
  return out;
}

// The date form of a subfield: "dd-MMM-yyyy", else day, month and year taken from their places.
static TDateTime ParsePlusDate(const std::string& aText, int& aStatus) {
  // A full "dd-MMM-yyyy" that names a real date returns early and leaves aStatus alone. Otherwise
  // day, month and year are salvaged one by one: empty text gives 1 December 1980 and
  // cEdfStatusConversion.
  int d = 0, y = 0, m = 12;
  TDateTime v = 0;
  if (aText.size() == 11 && aText[2] == '-' && aText[6] == '-' && Digits(aText.substr(0, 2), d) &&
      Digits(aText.substr(7, 4), y)) {
    for (int k = 0; k < 12; ++k)
      if (aText.compare(3, 3, cMonths[k]) == 0) m = k + 1;
    if (TryEncodeDate(y, m, d, v)) return v;
  }
  if (!Digits(aText.substr(0, std::min<std::size_t>(2, aText.size())), d)) {
    d = 1;
    aStatus = cEdfStatusConversion;
  }
  // A month that matches no abbreviation stays December, and this alone does not change aStatus.
  m = 12;
  if (aText.size() >= 6)
    for (int k = 0; k < 12; ++k)
      if (aText.compare(3, 3, cMonths[k]) == 0) m = k + 1;
  if (aText.size() < 4 || !Digits(aText.substr(aText.size() - 4), y)) {
    y = 1980;
    aStatus = cEdfStatusConversion;
  }
  // Clamping turns the parts into a real date: "31-FEB-2001" fails the strict form above and ends
  // here as 28 February 2001.
  d = std::clamp(d, 1, DaysInMonth(std::clamp(y, 1, 9999), m));
  TryEncodeDate(std::clamp(y, 1, 9999), m, d, v);
  return v;
}

// The subfields go in as given, so blanks inside them must already be "_" (see EdfPlusSubfield): a
// Name of "A B" would be read back as "A". sBirthDate is used only when UseDateTime is false and
// the text is not empty.
void TEDFplusDoc::SetdLocalPatID(const TLocalPatRecord& aValue) {
  const std::string birth =
      aValue.UseDateTime || aValue.sBirthDate.empty() ? EdfPlusDateText(aValue.dBirthDate) : aValue.sBirthDate;
  const std::string text = aValue.HospitalCode + " " + std::string(1, aValue.Sex) + " " + birth + " " + aValue.Name;
  SetLocalPatID(Identification(text, "patient"));
}

std::string TEDFplusDoc::Identification(const std::string& aText, const char* aWhat) {
  if (aText.size() <= 80) return aText;
  SetStatus(cEdfStatusDigitalRange, std::string(aWhat) + " identification of " + std::to_string(aText.size()) +
                                        " characters is longer than 80");
  return {};
}

TDateTime TEDFplusDoc::SubfieldDate(const std::string& aText, const char* aWhat) {
  int status = cEdfStatusOk;
  const TDateTime v = ParsePlusDate(aText, status);
  if (status != cEdfStatusOk) SetStatus(status, std::string(aWhat) + " '" + aText + "' is no date dd-MMM-yyyy");
  return v;
}

// Not const, because SubfieldDate may set the status: a missing birth date or a plain "X" gives 1
// December 1980 with the conversion status. sBirthDate keeps the subfield's text, which tells such
// a default from a real date.
TLocalPatRecord TEDFplusDoc::dLocalPatID() {
  const auto f = Subfields(LocalPatID());
  TLocalPatRecord r;
  r.HospitalCode = At(f, 0);
  const std::string sex = At(f, 1);
  r.Sex = sex.empty() ? 'X' : sex[0];
  r.sBirthDate = At(f, 2);
  r.dBirthDate = SubfieldDate(r.sBirthDate, "birth date");
  r.Name = At(f, 3);
  return r;
}

void TEDFplusDoc::SetdLocalRecID(const TLocalRecRecord& aValue) {
  const std::string date =
      aValue.UseDateTime || aValue.sStartDate.empty() ? EdfPlusDateText(aValue.dStartDate) : aValue.sStartDate;
  // The final blank counts towards the 80 characters; Subfields strips it again on reading.
  const std::string text =
      "Startdate " + date + " " + aValue.HospitalAdminCode + " " + aValue.InvestigatorID + " " + aValue.Equipment + " ";
  SetLocalRecID(Identification(text, "recording"));
}

TLocalRecRecord TEDFplusDoc::dLocalRecID() {
  const auto f = Subfields(LocalRecID());
  TLocalRecRecord r;
  // Field 0 is the word "Startdate", passed over without a check.
  r.sStartDate = At(f, 1);
  r.dStartDate = SubfieldDate(r.sStartDate, "start date");
  r.HospitalAdminCode = At(f, 2);
  r.InvestigatorID = At(f, 3);
  r.Equipment = At(f, 4);
  return r;
}

TRecordingType TEDFplusDoc::RecordingType() const {
  // Only the first five characters count, in either case, so text after "EDF+C" does not matter.
  std::string t = fReserved.substr(0, 5);
  for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t == "EDF+C") return TRecordingType::EDF_C;
  if (t == "EDF+D") return TRecordingType::EDF_D;
  return TRecordingType::EDF_U;
}

void TEDFplusDoc::SetRecordingType(TRecordingType aValue) {
  SetReserved(aValue == TRecordingType::EDF_C ? "EDF+C" : aValue == TRecordingType::EDF_D ? "EDF+D" : "");
}

int TEDFplusDoc::AnnotationSignal() const {
  // The label must match exactly. With several such signals the first one wins and the others are
  // not decoded.
  for (int s = 0; s < fSignalCount; ++s)
    if (SignalLabel(s) == cEdfAnnotationsLabel) return s;
  return -1;
}

void TEDFplusDoc::AddAnnotation(int aRecord, const TTALRecord& aTal) {
  if (aRecord < 0) return;
  // Records skipped by the resize get empty lists.
  if (static_cast<std::size_t>(aRecord) >= fAnnotations.size()) fAnnotations.resize(static_cast<std::size_t>(aRecord) + 1);
  fAnnotations[static_cast<std::size_t>(aRecord)].push_back(aTal);
  EncodeRecord0();
}

void TEDFplusDoc::SetAnnotations(int aRecord, TAnnotation aList) {
  if (aRecord < 0) return;
  if (static_cast<std::size_t>(aRecord) >= fAnnotations.size()) fAnnotations.resize(static_cast<std::size_t>(aRecord) + 1);
  fAnnotations[static_cast<std::size_t>(aRecord)] = std::move(aList);
  EncodeRecord0();
}

void TEDFplusDoc::ClearAnnotation(int aRecord) {
  if (aRecord >= 0 && static_cast<std::size_t>(aRecord) < fAnnotations.size())
    fAnnotations[static_cast<std::size_t>(aRecord)].clear();
  const int s = AnnotationSignal();
  // A negative aRecord becomes a huge size_t here and fails the bound, so it needs no test of its
  // own.
  if (s >= 0 && static_cast<std::size_t>(aRecord) < fRaw.size())
    std::fill(fRaw[static_cast<std::size_t>(aRecord)][static_cast<std::size_t>(s)].begin(),
              fRaw[static_cast<std::size_t>(aRecord)][static_cast<std::size_t>(s)].end(), std::int16_t{0});
}

// Packs the list of record 0 into its annotation row, two bytes to a sample with the first in the
// low half. The header's sample count is not touched, so whoever sets the count must leave enough
// room.
void TEDFplusDoc::EncodeRecord0() {
  const int s = AnnotationSignal();
  if (s < 0 || fRaw.empty() || fAnnotations.empty()) return;
  const std::string bytes = EncodeTals(fAnnotations[0]);
  auto& row = fRaw[0][static_cast<std::size_t>(s)];
  const std::size_t need = (bytes.size() + 1) / 2;
  if (row.size() < need) row.resize(need, 0);
  // Zeros behind the text matter: AfterRead takes them as empty entries and skips them, whereas
  // old bytes would be read as annotations.
  std::fill(row.begin(), row.end(), std::int16_t{0});
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    auto& v = row[i / 2];
    const auto u = static_cast<std::uint16_t>(v);
    // The bytes 0x2B and 0x30 ("+0") become the sample 0x302B.
    v = static_cast<std::int16_t>(i % 2 == 0 ? (u & 0xFF00) | b : (u & 0x00FF) | (b << 8));
  }
}

// Returns 0 for a record out of range; Annotation and RecordStart rely on this as their bounds
// check.
int TEDFplusDoc::AnnotationCount(int aRecord) const {
  if (aRecord < 0 || static_cast<std::size_t>(aRecord) >= fAnnotations.size()) return 0;
  return static_cast<int>(fAnnotations[static_cast<std::size_t>(aRecord)].size());
}

TTALRecord TEDFplusDoc::Annotation(int aRecord, int aTal) const {
  if (aTal < 0 || aTal >= AnnotationCount(aRecord)) return {};
  return fAnnotations[static_cast<std::size_t>(aRecord)][static_cast<std::size_t>(aTal)];
}

double TEDFplusDoc::RecordStart(int aRecord) const {
  if (AnnotationCount(aRecord) == 0) return std::numeric_limits<double>::quiet_NaN();
  return fAnnotations[static_cast<std::size_t>(aRecord)][0].onset;
}

void TEDFplusDoc::AfterRead() {
  fAnnotations.clear();
  const int s = AnnotationSignal();
  if (s < 0) return;
  fAnnotations.resize(fRaw.size());
  for (std::size_t r = 0; r < fRaw.size(); ++r) {
    const auto& row = fRaw[r][static_cast<std::size_t>(s)];
    std::string bytes;
    for (const std::int16_t v : row) {
      bytes += static_cast<char>(static_cast<std::uint16_t>(v) & 0xFF);
      bytes += static_cast<char>(static_cast<std::uint16_t>(v) >> 8);
    }
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t end = bytes.find('\0', at);
      const std::string tal = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? bytes.size() : end + 1;
      // The zero padding behind the last list shows up as a run of empty pieces.
      if (tal.empty()) continue;
      TTALRecord t;
      const std::size_t sep = tal.find(cTalSeparator);
      const std::string head = tal.substr(0, sep);
      const std::size_t dm = head.find(cDurationMark);
      char* e = nullptr;
      const std::string onset = head.substr(0, dm);
      const double o = std::strtod(onset.c_str(), &e);
      // The onset counts only if the whole text is a number; otherwise it stays not a number.
      if (!onset.empty() && e == onset.c_str() + onset.size()) t.onset = o;
      if (dm != std::string::npos) t.duration = std::strtod(head.c_str() + dm + 1, nullptr);
      std::size_t p = sep == std::string::npos ? tal.size() : sep + 1;
      while (p < tal.size()) {
        const std::size_t q = tal.find(cTalSeparator, p);
        const std::string text = tal.substr(p, q == std::string::npos ? std::string::npos : q - p);
        // Drops the empty text of the time-keeping entry, which EncodeTals puts back by position.
        if (!text.empty()) t.comment.push_back(text);
        p = q == std::string::npos ? tal.size() : q + 1;
      }
      fAnnotations[r].push_back(t);
    }
  }
}

}  // namespace vl
