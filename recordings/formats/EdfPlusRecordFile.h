#pragma once
// The EDF+ recording writer: TEDFplusDocEx binds an EDF+ document to a stream (header rewritten in
// place, data records appended); TEdfPlusRecordFile lays out the ECG (and optional respiration
// and oxygen-saturation) signals with the annotation signal, collects samples that arrive in
// pieces and writes every whole data record with its time-keeping TAL and one "QRS" TAL per
// beat; EcgToEdf exports a container recording into such a file.
//
// What the file keeps: the ECG's physical range covers the whole 16-bit digital range (samples
// saturate, the missing-sample value is written as 0); the annotation signal is sized so every
// TAL fits (a record whose TALs would not fit raises, none is ever cut); the last partial data
// record is written padded, with a "Recording ends" TAL.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/formats/EDFplus.h"

namespace vl {

class TKvfcRecordFile;

class TEDFplusDocEx : public TEDFplusDoc {
 public:
  // Write mode writes the current header at position 0 and leaves the position after it; read
  // mode reads the document from the stream. The stream is not owned.
  TEDFplusDocEx(TStream& aStream, bool aWrite);
  // By name: write mode creates (replaces) the file, read mode opens it read-only; the document
  // owns that stream.
  TEDFplusDocEx(const std::string& aFileName, bool aWrite);

  // Rewrites the header text at position 0.
  void UpdateHeader();
  // Appends record 0 of the raw data (each signal's sample count) at the end of the stream;
  // status 6 and nothing written when the stream is still empty.
  void WriteDataRecord();
  TStream& Stream() { return *fStream; }

 private:
  std::unique_ptr<TStream> fOwned;
  TStream* fStream = nullptr;
  std::vector<std::uint8_t> fRecordBytes;
};

enum class TEdfGender { gMale, gFemale };

// The patient as the writer takes it; only Name, BirthDate and Gender reach the file.
struct TEdfPatientInfo {
  std::u16string Name;
  TDateTime BirthDate = 0;
  TEdfGender Gender = TEdfGender::gMale;
  std::uint16_t Heigh = 0, Weigh = 0;
  std::u16string Note, IdCode, Address, Phone, Doctor, Organization, OrganizationAddress, OrganizationPhone, Extra,
      Email, OrganizationEmail;
};

// The patient name in Latin letters: Cyrillic letters by their table, other characters above 126
// and control characters as "%" and the decimal code.
std::string EdfTransliterate(const std::u16string& aText);

// Whether an EDF+ file can give aStart's date: a valid date from 1 January 1985 to 31 December
// 2084 (the header keeps two digits of the year). Other starts (unset, damaged, a recorder whose
// clock was reset) are written as EDF+ writes an unknown date: "Startdate X" in the recording
// identification and the placeholder 01.01.85 in the header, with the time of day when known.
bool EdfCanHoldDate(TDateTime aStart);

// Seconds per data record for aSamplesPerSecond over all signals: (61440 div (2 S + 100)) div 2;
// 0 when no duration keeps a record within bounds.
std::int32_t EdfRecordDuration(std::int64_t aSamplesPerSecond);

class TEdfPlusRecordFile {
 public:
  static constexpr int cAnnotationSamplesPerSecond = 30;
  static constexpr const char* cBeatText = "QRS";
  static constexpr const char* cEndText = "Recording ends";

  // Write mode only: the document's default header is written at once.
  TEdfPlusRecordFile(TStream& aStream, bool aWrite);
  TEdfPlusRecordFile(const std::string& aFileName, bool aWrite);
  ~TEdfPlusRecordFile();

  // Frequencies first, the channel count last: the layout follows the channel count.
  void SetEcgMeasFreq(std::int32_t aValue);
  void SetRespMeasFreq(std::int32_t aValue);
  void SetSpo2MeasFreq(std::int32_t aValue);
  void SetOneMillivoltValue(float aValue);
  // The start of the file; the whole seconds go to the header, the rest to the first record's
  // onset. aExtraMs adds a time finer than the date-time holds.
  void SetStartRecordTime(TDateTime aValue, double aExtraMs = 0);
  void SetEcgChannelCount(std::int32_t aValue);
  void SetHasRespChannel(bool aValue);
  void SetHasSpo2Channel(bool aValue);
  void SetPatientInfo(const TEdfPatientInfo& aValue);
  void SetRecorderModel(const std::u16string& aValue);
  void SetRecorderSerialNo(const std::u16string& aValue);
  void SetEcgLeadSystem(TEcgLeadSystem aValue);
  void SetRecordId(std::int64_t aValue);
  // Samples per record of the annotation signal beyond the default of 30 per second.
  void SetAnnotationSamples(std::int32_t aValue);

  std::int32_t EcgMeasFreq() const { return fEcgMeasFreq; }
  std::int32_t EcgChannelCount() const { return fEcgChannelCount; }
  std::int32_t RecordDuration() const { return fDuration; }
  std::int32_t AnnotationSamples() const;
  TEDFplusDocEx& Doc() { return *fDoc; }

  // One array per ECG channel (another count is ignored); values saturate to 16 bits and the
  // missing-sample value becomes 0. aTime is not used.
  void AddEcgChannelData(const std::vector<TIntegerArray>& aDataList, std::int32_t aTime, std::int32_t aLength);
  void AddRespChannelData(const std::int16_t* aData, std::int32_t aTime, std::int32_t aLength);
  void AddSpo2ChannelData(const std::int16_t* aData, std::int32_t aTime, std::int32_t aLength);
  // A beat, in milliseconds from the start of the file.
  void addBeatEvent(double aTimeMs);
  // Writes every whole data record the collected samples make. Raises EEdfError when no layout
  // exists (no millivolt value, no record duration) or a record's TALs do not fit.
  void StoreData();
  // Writes the last partial record padded with zeros and its "Recording ends" TAL.
  void Finish();
  void UpdateHeader();
  std::int64_t RecordsWritten() const { return fRecords; }
  // The bytes the TAL list of a record needs: its time-keeping TAL at aOnset, one "QRS" TAL per
  // beat onset and, with aEnd, the closing TAL.
  static TAnnotation TalList(double aOnset, const std::vector<double>& aBeatOnsets, bool aEnd, double aEndOnset);
  static std::size_t TalBytes(double aOnset, const std::vector<double>& aBeatOnsets, bool aEnd, double aEndOnset);

 private:
  void Init(bool aWrite);
  void UpdateLayout();
  void UpdateRecId();
  void WriteRecord(bool aPadded);
  // Onset of record aIndex in seconds from the header's start.
  double RecordOnset(std::int64_t aIndex) const;

  std::unique_ptr<TEDFplusDocEx> fDoc;
  std::int32_t fEcgMeasFreq = 0, fRespMeasFreq = 0, fSpo2MeasFreq = 0;
  std::int32_t fEcgChannelCount = 0, fRespChannelCount = 0, fSpo2ChannelCount = 0;
  std::int32_t fRespChannelInd = -1, fSpo2ChannelInd = -1;
  TDateTime fStartRecordTime = 0;
  double fStartFractionMs = 0;
  // The header's start: the start in whole seconds.
  TDateTime fHeaderStart = 0;
  TEdfPatientInfo fPatientInfo;
  float fOneMillivoltValue = 0;
  std::u16string fRecorderModel, fRecorderSerialNo;
  TEcgLeadSystem fEcgLeadSystem = TEcgLeadSystem::esBipolar;
  std::int64_t fRecordId = 0;
  std::int32_t fDuration = 0;
  std::int32_t fAnnotationSamples = 0;
  bool fLayoutReady = false;
  std::int64_t fRecords = 0;
  // Samples waiting for their data record, one list per signal (annotations excluded), and the
  // beat times in milliseconds waiting for theirs.
  std::vector<std::vector<std::int16_t>> fPending;
  std::vector<std::size_t> fPendingStart;
  // Samples per data record of every signal, the annotation signal last.
  std::vector<std::size_t> fRecordSamples;
  std::vector<double> fBeats;
  std::size_t fBeatStart = 0;
};

// Progress of an export: kind 0 start, 1 progress (aValue percent), 2 end; setting aAbort stops
// the export. aSender is always empty.
using TEdfExportProcedure = std::function<void(void* aUserData, void* aSender, int aKind, bool& aAbort, int aValue)>;

// Exports samples aStart .. aStart + aLength - 1 of the recording (aLength 0: to its end) into
// aFileName: written to a temporary file beside it and renamed when complete, so a failure or
// an abort leaves the old file as it was and returns false (aError, when given, names why).
// The header's start and every onset are counted from aStart.
bool EcgToEdf(TKvfcRecordFile& aSignal, const std::string& aFileName, std::int32_t aStart,
              const TEdfExportProcedure& aCallback, void* aUserData, std::int32_t aLength, std::string* aError = nullptr);
// The same into a stream the caller owns (nothing is renamed; the stream holds what was written).
bool EcgToEdf(TKvfcRecordFile& aSignal, TStream& aStream, std::int32_t aStart, const TEdfExportProcedure& aCallback,
              void* aUserData, std::int32_t aLength, std::string* aError = nullptr);

}  // namespace vl
