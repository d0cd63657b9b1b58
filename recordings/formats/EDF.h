#pragma once
// TEDFDoc: one file of the European Data Format held in memory: the header as fixed-width text
// fields (256 bytes, then 256 bytes of per-signal fields for each signal) and the data records as
// 16-bit samples with their physical scaling. Field writers keep the header text up to date;
// failures set a status code (StatusCode) that stays until another failure replaces it, with a
// text naming what is wrong (StatusText).
//
// Reading treats the file as outside input: every size and count in the header is checked
// against the bytes that are there before anything is allocated.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/Errors.h"
#include "recordings/Stream.h"

namespace vl {

// The start date a new document holds, and the one an EDF+ file gives when its date is unknown.
inline constexpr const char* cEdfUnknownStartDate = "01.01.85";

// Status codes of the last failing operation (0: none).
inline constexpr int cEdfStatusOk = 0;
inline constexpr int cEdfStatusDigitalRange = 3;     // digital maximum not above the minimum; identification too long
inline constexpr int cEdfStatusVersion = 4;          // the file does not start with the version "0       "
inline constexpr int cEdfStatusNoData = 5;           // reading data records from an empty stream
inline constexpr int cEdfStatusNoHeader = 6;         // writing a data record before any header
inline constexpr int cEdfStatusEmpty = 7;            // reading an empty stream, or the file cannot be loaded
inline constexpr int cEdfStatusDateTime = 9;         // a start date or time text is not 8 characters
inline constexpr int cEdfStatusRange = 10;           // a number out of its field's range, or a bad signal position
inline constexpr int cEdfStatusShortHeader = 11;     // the header text is too short for a field
inline constexpr int cEdfStatusConversion = 12;      // a field's text is no number, date or time
inline constexpr int cEdfStatusSizeMismatch = 13;    // the header's sizes and counts do not fit the file

// A header field that must be a number is not (the header size when reading a stream).
class EConvertError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};
// The EDF+ writer cannot go on (no record duration for the sampling rate, annotations that do
// not fit, a stream that refuses the data).
class EEdfError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};

class TEDFDoc {
 public:
  // Field widths of the fixed header and of one signal's fields.
  static constexpr int cFixedHeaderSize = 256;
  static constexpr int cSignalHeaderSize = 256;
  static constexpr int cLabelWidth = 16, cTransducerWidth = 80, cPhysDimWidth = 8, cNumberWidth = 8,
                       cPrefilterWidth = 80, cReserved2Width = 32;
  // The most signals the 4-character field can state.
  static constexpr int cMaxSignals = 9999;

  using TRawRecords = std::vector<std::vector<std::vector<std::int16_t>>>;  // [record][signal][sample]
  using TScaledRecords = std::vector<std::vector<std::vector<float>>>;

  TEDFDoc();
  virtual ~TEDFDoc() = default;
  TEDFDoc(const TEDFDoc&) = delete;
  TEDFDoc& operator=(const TEDFDoc&) = delete;

  int StatusCode() const { return fStatus; }
  const std::string& StatusText() const { return fStatusText; }
  // The whole header text as written to or read from the file.
  const std::string& header() const { return fHeaderText; }

  // ---- fixed header ----
  std::string version() const { return Trim(fVersion); }
  std::string LocalPatID() const { return Trim(fLocalPatID); }
  void SetLocalPatID(const std::string& aValue);
  std::string LocalRecID() const { return Trim(fLocalRecID); }
  void SetLocalRecID(const std::string& aValue);
  std::string StartDate() const { return fStartDate; }
  void SetStartDate(const std::string& aValue);
  TDateTime dStartDate();
  void SetdStartDate(TDateTime aValue);
  std::string StartTime() const { return fStartTime; }
  void SetStartTime(const std::string& aValue);
  TDateTime dStartTime();
  void SetdStartTime(TDateTime aValue);
  std::string NumOfBytes() const { return Trim(fNumOfBytes); }
  std::int64_t iNumOfBytes();
  std::string Reserved() const { return fReserved; }
  void SetReserved(const std::string& aValue);
  std::string NumOfDataRecs() const { return Trim(fNumOfDataRecs); }
  void SetNumOfDataRecs(const std::string& aValue);
  std::int64_t iNumOfDataRecs();
  // 0 stores "-1" (not known yet).
  void SetiNumOfDataRecs(std::int64_t aValue);
  std::string DurationOfData() const { return Trim(fDurOfData); }
  void SetDurationOfData(const std::string& aValue);
  std::int64_t iDurationOfData();
  void SetiDurationOfData(std::int64_t aValue);
  std::string NumOfSignals() const { return Trim(fNumOfSignals); }
  void SetNumOfSignals(const std::string& aValue);
  std::int32_t iNumOfSignals() const { return fSignalCount; }
  void SetiNumOfSignals(std::int64_t aValue);

  // ---- per-signal fields (position 0-based; a bad position sets status 10) ----
  std::string SignalLabel(int aSignal) const { return Slot(fLabel, cLabelWidth, aSignal); }
  void SetSignalLabel(int aSignal, const std::string& aValue) { SetSlot(fLabel, cLabelWidth, aSignal, aValue); }
  std::string Transducer(int aSignal) const { return Slot(fTransducer, cTransducerWidth, aSignal); }
  void SetTransducer(int aSignal, const std::string& aValue) {
    SetSlot(fTransducer, cTransducerWidth, aSignal, aValue);
  }
  std::string PhysDim(int aSignal) const { return Slot(fPhysDim, cPhysDimWidth, aSignal); }
  void SetPhysDim(int aSignal, const std::string& aValue) { SetSlot(fPhysDim, cPhysDimWidth, aSignal, aValue); }
  std::string PhysMin(int aSignal) const { return Slot(fPhysMin, cNumberWidth, aSignal); }
  void SetPhysMin(int aSignal, const std::string& aValue) { SetSlot(fPhysMin, cNumberWidth, aSignal, aValue); }
  double ePhysMin(int aSignal);
  void SetePhysMin(int aSignal, double aValue);
  std::string PhysMax(int aSignal) const { return Slot(fPhysMax, cNumberWidth, aSignal); }
  void SetPhysMax(int aSignal, const std::string& aValue) { SetSlot(fPhysMax, cNumberWidth, aSignal, aValue); }
  double ePhysMax(int aSignal);
  void SetePhysMax(int aSignal, double aValue);
  std::string digMin(int aSignal) const { return Slot(fDigMin, cNumberWidth, aSignal); }
  void SetdigMin(int aSignal, const std::string& aValue) { SetSlot(fDigMin, cNumberWidth, aSignal, aValue); }
  std::int64_t idigMin(int aSignal);
  void SetidigMin(int aSignal, std::int64_t aValue);
  std::string digMax(int aSignal) const { return Slot(fDigMax, cNumberWidth, aSignal); }
  // Refused with status 3 when non-zero and not above the signal's digital minimum.
  void SetdigMax(int aSignal, const std::string& aValue);
  std::int64_t idigMax(int aSignal);
  void SetidigMax(int aSignal, std::int64_t aValue);
  std::string Prefilter(int aSignal) const { return Slot(fPrefilter, cPrefilterWidth, aSignal); }
  void SetPrefilter(int aSignal, const std::string& aValue) { SetSlot(fPrefilter, cPrefilterWidth, aSignal, aValue); }
  // An empty field reads as "0".
  std::string NumOfSamples(int aSignal) const;
  void SetNumOfSamples(int aSignal, const std::string& aValue);
  std::int64_t iNumOfSamples(int aSignal);
  void SetiNumOfSamples(int aSignal, std::int64_t aValue);
  std::string Reserved2(int aSignal) const { return Slot(fReserved2, cReserved2Width, aSignal); }
  void SetReserved2(int aSignal, const std::string& aValue) { SetSlot(fReserved2, cReserved2Width, aSignal, aValue); }

  // ---- scaling ----
  // (PhysMax - PhysMin) / (digMax - digMin); not a number when digMax - digMin <= 0.
  double AdjustmentFactor(int aSignal);
  float Scaled(int aRecord, int aSignal, int aSample);
  std::int16_t UnScaled(int aRecord, int aSignal, int aSample);
  // Seconds from the start of a data record.
  double TimePoint(int aSignal, int aSample);
  TDateTime TimeStamp(int aRecord, int aSignal, int aSample);
  double RecordingTime();

  TRawRecords& RawDataRecord() { return fRaw; }
  // After a read the physical values are made on first use, from the scaling the file stated.
  TScaledRecords& ScaledDataRecord() {
    BuildScaled();
    return fScaled;
  }
  std::int64_t DataSize() const { return fDataSize; }
  std::int64_t TotalSize() const { return fTotalSize; }

  // ---- reading ----
  void ReadFromFile(const std::string& aFileName);
  void ReadFromStream(TStream& aStream);

 protected:
  static std::string Trim(const std::string& aText);
  static std::string Fit(const std::string& aText, std::size_t aWidth);
  std::string Slot(const std::string& aField, int aWidth, int aSignal) const;
  void SetSlot(std::string& aField, int aWidth, int aSignal, const std::string& aValue);
  void SetStatus(int aCode, const std::string& aText);
  // Stores a fixed-header field at its width and rebuilds the header text.
  void SetFixed(std::string& aField, const std::string& aValue, std::size_t aWidth);
  void SetEightCharacters(std::string& aField, const std::string& aValue, const char* aWhat);
  // A whole-number field's value (status 12 and 0 when it is none); whether a value fits a
  // number field (status 10 otherwise); a real value's field text ("NAN" and status 10 outside).
  std::int64_t WholeField(const std::string& aField, const char* aWhat);
  bool InFieldRange(std::int64_t aValue, std::int64_t aMin, const char* aWhat);
  std::string RealFieldText(double aValue, const char* aWhat);
  // A real field's value (status 12 and not a number when it is none).
  double RealField(const std::string& aText, const std::string& aWhat);
  void BuildHeader();
  // Resizes record 0 (or every record) to the signals and their sample counts.
  void ResizeRecords(std::int64_t aRecords);
  // Reads the header fields from a header text of at least 256 bytes (status 11/12 as they apply).
  void ParseHeader(const std::string& aText);
  // Hook after a successful read (the EDF+ document parses its annotations).
  virtual void AfterRead() {}
  // Fills the physical values of what was read, if that is still to be done.
  void BuildScaled();

  std::string fHeaderText;
  TRawRecords fRaw;
  TScaledRecords fScaled;
  // After a read and until the physical values are made: each signal's scaling as the file stated
  // it (factor, digital minimum, physical minimum). A read keeps only the raw samples, so a
  // document holds about the file's size instead of three times it.
  struct TReadScaling {
    double Factor, DigMin, PhysMin;
  };
  std::vector<TReadScaling> fPendingScaling;
  std::string fVersion, fLocalPatID, fLocalRecID, fStartDate, fStartTime, fNumOfBytes, fReserved, fNumOfDataRecs,
      fDurOfData, fNumOfSignals;
  std::string fLabel, fTransducer, fPhysDim, fPhysMin, fPhysMax, fDigMin, fDigMax, fPrefilter, fNumOfSamplesText,
      fReserved2;
  std::int32_t fSignalCount = 0;
  int fStatus = cEdfStatusOk;
  std::string fStatusText;
  std::int64_t fDataSize = 0;
  std::int64_t fTotalSize = 0;
};

// "Shortest general form" of a number with "." as decimal separator (up to 15 significant
// digits), as the header and the annotation onsets write it.
std::string EdfNumberText(double aValue);

}  // namespace vl
