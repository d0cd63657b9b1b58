#pragma once
// TEDFplusDoc: the EDF document with what EDF+ adds: the structured subfields of the patient and
// recording identification, the recording type in the reserved field ("EDF+C", "EDF+D"), and
// time-stamped annotation lists (TALs) carried as bytes in the signal "EDF Annotations".

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "recordings/formats/EDF.h"

namespace vl {

inline constexpr const char* cEdfAnnotationsLabel = "EDF Annotations";

struct TLocalPatRecord {
  std::string HospitalCode;
  char Sex = 'X';
  std::string Name;
  bool UseDateTime = true;
  TDateTime dBirthDate = 0;
  std::string sBirthDate;
};

struct TLocalRecRecord {
  std::string HospitalAdminCode;
  std::string InvestigatorID;
  std::string Equipment;
  bool UseDateTime = true;
  TDateTime dStartDate = 0;
  std::string sStartDate;
};

enum class TRecordingType { EDF_C, EDF_D, EDF_U };

// One time-stamped annotation list: onset and duration in seconds (not a number: absent) and the
// annotation texts.
struct TTALRecord {
  double onset = std::numeric_limits<double>::quiet_NaN();
  double duration = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::string> comment;
};
using TAnnotation = std::vector<TTALRecord>;

// "dd-MMM-yyyy" with English month abbreviations in upper case (02-MAY-1951).
std::string EdfPlusDateText(TDateTime aValue);
// The bytes of a record's TAL list: the first TAL carries the extra empty annotation that makes
// it the record's time-keeping TAL.
std::string EncodeTals(const TAnnotation& aList);
// A subfield as EDF+ writes it: spaces become "_".
std::string EdfPlusSubfield(const std::string& aText);

class TEDFplusDoc : public TEDFDoc {
 public:
  TEDFplusDoc() = default;

  // Patient identification "code sex birthdate name"; longer than 80 characters: status 3 and a
  // blank field.
  void SetdLocalPatID(const TLocalPatRecord& aValue);
  TLocalPatRecord dLocalPatID();
  // Recording identification "Startdate date admincode investigator equipment "; longer than 80:
  // status 3 and a blank field.
  void SetdLocalRecID(const TLocalRecRecord& aValue);
  TLocalRecRecord dLocalRecID();

  TRecordingType RecordingType() const;
  void SetRecordingType(TRecordingType aValue);

  // The signal labelled "EDF Annotations", or -1.
  int AnnotationSignal() const;
  // Appends the TAL to record aRecord's list and re-encodes record 0's annotation samples.
  void AddAnnotation(int aRecord, const TTALRecord& aTal);
  void ClearAnnotation(int aRecord);
  // Replaces record aRecord's list whole (one encoding instead of one per TAL).
  void SetAnnotations(int aRecord, TAnnotation aList);
  int AnnotationRecordCount() const { return static_cast<int>(fAnnotations.size()); }
  int AnnotationCount(int aRecord) const;
  TTALRecord Annotation(int aRecord, int aTal) const;
  // The onset of the record's first TAL (not a number when it has none).
  double RecordStart(int aRecord) const;

 protected:
  void AfterRead() override;
  // aText when it fits 80 characters; otherwise status 3 and an empty text.
  std::string Identification(const std::string& aText, const char* aWhat);
  // A subfield's date (status 12 and the defaults of the date form when it does not parse).
  TDateTime SubfieldDate(const std::string& aText, const char* aWhat);
  void EncodeRecord0();

  std::vector<TAnnotation> fAnnotations;
};

}  // namespace vl
