#pragma once
// The description of one study on a recorder or in a folder. Its gender and lead-system types are
// kept in their own namespace: the lead system here is a distinct type from the signal model's
// TEcgLeadSystem, with the same ordinals.

#include <cstdint>
#include <string>

namespace vl {
namespace InvestigationInfo {

enum class TGender : std::uint8_t { gMale, gFemale };
enum class TEcgLeadSystem : std::uint8_t { lsBipolar, lsMonopolar };

struct TInvInfo {
  std::u16string FileName;
  bool HasError = false;
  std::int32_t EcgMeasFreq = 0;
  std::int32_t EcgChannelCount = 0;
  float OneMillivoltValue = 0;
  TEcgLeadSystem EcgLeadSystem = TEcgLeadSystem::lsBipolar;
  std::int32_t EcgLength = 0;
  double StartRecordTime = 0;  // TDateTime
  std::u16string RecorderModel;
  std::u16string RecorderSerialNo;
  std::u16string PatientName;
  double PatientBirthDate = 0;  // TDateTime
  TGender PatientGender = TGender::gMale;
  std::int32_t PatientHeight = 0;
  std::int32_t PatientWeight = 0;
  std::u16string PatientNote;
  std::u16string PatientIdCode;
  std::u16string PatientAddress;
  std::u16string PatientPhone;
  std::u16string PatientEmail;
  std::u16string Doctor;
  std::u16string Organization;
  std::u16string OrganizationAddress;
  std::u16string OrganizationPhone;
  std::u16string OrganizationEmail;
  std::uint64_t RecordId = 0;
  std::int32_t CableCode = 0;
  std::uint8_t StopStatus = 0;
  std::int32_t SpecifiedDuration = 0;
  std::int32_t StartCode = 0;
  bool hasECG = false;
  bool hasSpO2 = false;
  bool hasBP = false;
  bool hasSpiro = false;
  bool hasPM = false;
  bool hasECGFunction = false;
  bool hasSpO2Function = false;
  bool hasBPFunction = false;
  bool hasSpiroFunction = false;
  bool hasPMFunction = false;
  bool hasAAFunction = false;
  bool hasDicFunction = false;
  std::int64_t RecoderMemory = 0;
  std::u16string ImgResourceName;

  friend bool operator==(const TInvInfo&, const TInvInfo&) = default;
};

}  // namespace InvestigationInfo

using InvestigationInfo::TGender;
using InvestigationInfo::TInvInfo;

}  // namespace vl
