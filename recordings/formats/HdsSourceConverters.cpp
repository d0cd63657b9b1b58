/*
 * Feeds ECG recordings to the packing done by ThvBaseConverter, from a finished file or from one
 * still growing. In both converters InitConversion checks the source, fills the registrator and
 * patient records and makes one ring per channel; ReadNextBlock moves filtered samples into the
 * rings and advances fPos; FinishConversion detaches the filter from the signal. The finished
 * source sets battery values and button marks at the start. The growing one lets battery and
 * electrode quality trail the ECG position, reads the buttons at the end, and keeps its quality
 * file under a temporary name until OutputsDone.
 */
#include "recordings/formats/HdsSourceConverters.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "foundation/PosixFile.h"
#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/formats/KvfcRecordFile.h"

namespace vl {

namespace {

// The field has a fixed width of eight bytes: the name is filled up with a blank and has no
// terminating zero.
constexpr std::array<std::uint8_t, 8> cDeviceName{'H', 'A', 'L', 'V', 'I', 'O', 'N', ' '};
constexpr std::u16string_view cUserKey = u"SOFTWARE\\Brantel\\Halvion\\K318";

// A whole decimal number (optional sign), as the number routines of the format read it.
bool ParseNumber(std::u16string_view aText, std::int64_t& aValue) {
  std::size_t i = 0;
  bool negative = false;
  if (i < aText.size() && (aText[i] == u'-' || aText[i] == u'+')) negative = aText[i++] == u'-';
  // An empty text or a lone sign is refused. At most 18 digits are taken, because
  // 999999999999999999 still fits in 64 bits, so the sum below cannot overflow.
  if (i == aText.size() || aText.size() - i > 18) return false;
  std::int64_t v = 0;
  for (; i < aText.size(); ++i) {
    if (aText[i] < u'0' || aText[i] > u'9') return false;
    v = v * 10 + (aText[i] - u'0');
  }
  aValue = negative ? -v : v;
  return true;
}

// Gives an empty view when aFrom is past the end, where substr itself would throw; ParseNumber
// then reports failure. The view points into aText and must not outlive it.
std::u16string_view Sub(const std::u16string& aText, std::size_t aFrom, std::size_t aCount = std::u16string::npos) {
  if (aFrom >= aText.size()) return {};
  return std::u16string_view(aText).substr(aFrom, aCount);
}

// The HKLM value, replaced by the HKCU value when that is present and not empty; aDefault when
// neither is.
std::u16string ReadRegDefault(std::u16string_view aName, const std::u16string& aDefault) {
  std::u16string value = GetStrParamFromRegistry(HKEY_LOCAL_MACHINE, cUserKey, aName, u"");
  const std::u16string user = GetStrParamFromRegistry(HKEY_CURRENT_USER, cUserKey, aName, u"");
  if (!user.empty()) value = user;
  return value.empty() ? aDefault : value;
}

std::int32_t MissingAsZero(std::int32_t aValue) { return aValue == cMissingSample ? 0 : aValue; }

// Negative values become 0 and values too large become 2147483647 instead of wrapping.
// ButtonsOfTheRecording relies on this: 21600000 time counts x 1000 is far beyond 32 bits and
// simply means "up to the largest position".
std::int32_t ToInt32(std::int64_t aValue) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(aValue, 0, std::numeric_limits<std::int32_t>::max()));
}

// Every button press of a recording of aEcgLength time counts, in milliseconds. (The range is
// given in time counts; EcgLength x 1000 reaches past the end at any rate, also of a recording
// that is still growing.)
TIntegerArray ButtonsOfTheRecording(TEcgSignalFilter& aFilter, std::int64_t aEcgLength) {
  return aFilter.GetButtonChannelBuf(0, ToInt32(aEcgLength * 1000));
}

void CheckChannelCount(std::int32_t aChannels) {
  if (aChannels < 1 || aChannels > cHdsMaxChannels)
    throw EHdsFileError("the recording has " + std::to_string(aChannels) + " ECG channels; an HDS file holds 1..12");
}

}  // namespace

// Skips the first two characters and needs the whole rest to be a number: "AB4003" passes 4003 on,
// while "AB4003X" gives 4.
std::uint16_t KvfModelWord(const std::u16string& aModel) {
  std::int64_t n = 0;
  if (!ParseNumber(Sub(aModel, 2), n)) return 4;
  return HdsModelWord(n);
}

// Reads five characters from the third one on, so text after them does not matter here. For the
// number 4000 two more digits, from the ninth character on, are added: "AB04000-12" gives 4012.
// Without a readable number there the result is 0, not the 4 used for an unreadable model.
std::uint16_t StreamModelWord(const std::u16string& aModel) {
  std::int64_t n = 0;
  if (!ParseNumber(Sub(aModel, 2, 5), n)) return 4;
  if (n == 4000) {
    std::int64_t variant = 0;
    if (!ParseNumber(Sub(aModel, 8, 2), variant)) return 0;
    n += variant;
  }
  return HdsModelWord(n);
}

// Status n sets bit n - 1, so 3 gives 4 and 8 gives 128. For 9..15 the bit falls outside the byte
// and the result is 0, as it is for every other value.
std::uint8_t KvfStopStatus(std::int32_t aStopStatus) {
  return aStopStatus > 0 && aStopStatus < 16 ? static_cast<std::uint8_t>(1u << (aStopStatus - 1)) : 0;
}

// Status 1..8 sets one bit as in KvfStopStatus. Other values are kept recognisable by adding 128,
// cut to a byte: 0 gives 128 and 9 gives 137.
std::uint8_t StreamStopStatus(std::int32_t aStopStatus) {
  return aStopStatus >= 1 && aStopStatus <= 8 ? static_cast<std::uint8_t>(1u << (aStopStatus - 1))
                                              : static_cast<std::uint8_t>(aStopStatus + 128);
}

std::uint16_t SoftwareVersionWord(std::int64_t aFwVersionCode) {
  // The cast to unsigned comes before the shift, so a negative code brings no copies of its sign
  // bit into h. With h = 0x00020005 the next line joins 0x0200 and 0x0005 into 0x0205; higher bits
  // are cut off by the cast.
  const std::uint32_t h = static_cast<std::uint32_t>(static_cast<std::uint64_t>(aFwVersionCode) >> 32);
  return static_cast<std::uint16_t>(((h >> 16) << 8) | h);
}

// Copies everything the converter needs into the header record before the file itself is handed
// over as the signal. The reference p points into that file, so its fields have to be read before
// the move in the return statement.
THdsSource OpenRecordFileSource(const std::string& aFileName) {
  auto file = std::make_unique<TKvfcRecordFile>(aFileName, TRecordFileMode::rfmRead);
  TFileInfoRec r;
  r.rVersion = 1;
  r.rEcgMeasFreq = file->EcgMeasFreq();
  r.rEcgChannelCount = file->EcgChannelCount();
  r.rOneMillivoltValue = file->OneMillivoltValue();
  // Coded as 1 for monopolar and 0 otherwise; ThvKvfConverter::InitConversion tests for this 1
  // when it sets rLeadType.
  r.rEcgLeadSystem = file->EcgLeadSystem() == TEcgLeadSystem::esMonopolar ? 1 : 0;
  r.rEcgLength = file->EcgLength();
  r.rStartRecordTime = file->StartRecordTime();
  TextToStringByteArray(r.rRecorderModel, file->RecorderModel());
  TextToStringByteArray(r.rRecorderSerialNo, file->RecorderSerialNo());
  const TPatientInfo& p = file->PatientInfo();
  TextToStringByteArray(r.rName, p.Name());
  r.rBirthDate = p.BirthDate();
  r.rGender = p.Gender() ? 0 : 1;  // the archive's code: 0 male, 1 female
  r.rHeight = p.Height();
  r.rWeight = p.Weight();
  TextToStringByteArray(r.rNote, p.Note());
  TextToStringByteArray(r.rAddress, p.Address());
  TextToStringByteArray(r.rDoctor, p.Doctor());
  TextToStringByteArray(r.rOrganization, p.Organization());
  r.rStopStatus = file->StopStatus();
  r.rSpecifiedDuration = file->SpecifiedDuration();
  r.rRecorderFwVersionCode = file->RecorderFwVersionCode();
  return {std::move(file), r};
}

// ---- ThvKvfConverter ----

ThvKvfConverter::ThvKvfConverter(THdsSourceOpener aOpener)
    : fAdsFilteClass(&TBaselineFilter42000::Class), f75FilterClass(&TFilter250::Class), fOpener(std::move(aOpener)) {}

ThvKvfConverter::~ThvKvfConverter() = default;

// Opens the source, fills both header records and returns the recording's length in time counts,
// with a negative length taken as 0. A recording whose channel count, sampling rate or serial
// number cannot be stored ends in an exception.
std::int64_t ThvKvfConverter::InitConversion() {
  ThvBaseConverter::InitConversion();
  THdsSource source = fOpener(fSrcFileName);
  fKvfLibSignal = std::move(source.Signal);
  // The filter gets a plain pointer, so fKvfLibSignal has to stay alive as long as the filter is
  // attached; FinishConversion undoes the two in the opposite order.
  fEcgSignalFilter.SetEcgSignal(fKvfLibSignal.get());
  const TFileInfo info(source.Info);
  fStartTimeCount = 0;
  CheckChannelCount(info.EcgChannelCount());
  // The rate goes into a 16-bit field, hence the upper limit. Excluding 0 also protects the
  // division by the rate in the battery count below.
  if (info.EcgMeasFreq() <= 0 || info.EcgMeasFreq() > 65535)
    throw EHdsFileError("the recording's sampling rate " + std::to_string(info.EcgMeasFreq()) + " Hz cannot be stored");

  ThvRegistratorInfoRec& r = fRegistratorInfo;
  r.rDeviceName = cDeviceName;
  r.rModel = KvfModelWord(info.RecorderModel());
  r.rDeviceMode = 81;
  r.rPowerAndTestMode = 48;
  r.rMeasFreq = static_cast<std::uint16_t>(info.EcgMeasFreq());
  r.rChannelCount = static_cast<std::uint8_t>(info.EcgChannelCount());
  r.rADCPrec = r.rPrecision = 16;
  std::int64_t serial = 0;
  // The serial number must fit a signed 32-bit field. Here an unusable one stops the conversion,
  // while TEcgHdsConverter stores 0 and goes on.
  if (!ParseNumber(info.RecorderSerialNo(), serial) || serial < std::numeric_limits<std::int32_t>::min() ||
      serial > std::numeric_limits<std::int32_t>::max())
    throw EHdsFileError("the recorder serial number \"" + Utf16ToUtf8(info.RecorderSerialNo()) + "\" is not a number");
  r.rManufDeviceNumber = static_cast<std::int32_t>(serial);
  r.rSWVersion = SoftwareVersionWord(info.RecorderFwVersionCode());

  ThvPatientCardRec& c = fPatientCard;
  c.rCurDate = DateToRec(info.StartRecordTime());
  c.rCurTime = TimeToRec(info.StartRecordTime());
  c.rName = info.Name();
  c.rBirth = DateToRec(info.BirthDate());
  c.rHeight = static_cast<std::uint16_t>(info.Height());
  c.rWeight = static_cast<std::uint16_t>(info.Weight());
  c.rAddress = info.Address();
  // Gender 0 is male in the header record.
  c.rSex = info.Gender() == 0 ? u"m" : u"f";
  // Doctor and hospital set in the registry take precedence over those stored in the recording,
  // which serve as the default.
  c.rDoctor = ReadRegDefault(u"User", info.Doctor());
  c.rHospital = ReadRegDefault(u"Hospital", info.Organization());
  c.rNotes = info.Note();
  c.rROTimeUsed = static_cast<std::uint32_t>(std::max(info.EcgLength(), 0));
  // Whole hours, rounded down: 86400 gives 24 and 5400 gives 1.
  c.rMeasOc = static_cast<std::uint16_t>(std::max(info.SpecifiedDuration(), 0) / 3600);
  c.rROStopStatus = KvfStopStatus(info.StopStatus());
  // A single channel is stored as type 0 even when the recording is monopolar.
  c.rLeadType = info.EcgLeadSystem() == 1 && info.EcgChannelCount() > 1 ? 1 : 0;

  fSignalBuf.clear();
  for (std::int32_t i = 0; i < info.EcgChannelCount(); ++i)
    fSignalBuf.push_back(std::make_unique<TCircularBuffer<std::int32_t>>(cRingSize));

  // Power: one battery value per 10 seconds; the last value of each minute wins.
  const std::int64_t batteryCount = info.EcgLength() / (static_cast<std::int64_t>(info.EcgMeasFreq()) * 10);
  const TIntegerArray battery = fEcgSignalFilter.GetBatteryChannelBuf(0, ToInt32(batteryCount));
  for (std::size_t i = 0; i < battery.size() && i < static_cast<std::size_t>(cPowerArrayLimit); ++i)
    if (battery[i] != cMissingSample) fPowerArray[i / 6] = PowerByte(battery[i]);
  for (std::int32_t v : ButtonsOfTheRecording(fEcgSignalFilter, info.EcgLength())) SetButtonAtMs(v);
  return std::max(info.EcgLength(), 0);
}

// Asks for one ring's worth of samples per channel, so a block never exceeds the ring's size. Near
// the end the block is simply shorter. The position moves by the count of the channel read last,
// so the channels have to deliver equally long blocks to stay in step.
void ThvKvfConverter::ReadNextBlock() {
  std::int64_t got = 0;
  for (std::size_t i = 0; i < fSignalBuf.size(); ++i) {
    const TIntegerArray samples =
        fEcgSignalFilter.GetEcgChannelBuf(static_cast<std::int32_t>(i), ToInt32(fStartTimeCount), cRingSize);
    for (std::int32_t v : samples) fSignalBuf[i]->Add(MissingAsZero(v));
    got = static_cast<std::int64_t>(samples.size());
  }
  if (got == 0) {
    // The recording holds fewer samples than its header promised: end with what was read
    // instead of asking for the same samples forever.
    fMax = fPos;
    return;
  }
  fStartTimeCount += got;
  fPos += got;
}

// The filter is detached before the signal is destroyed; in the other order it would hold a
// dangling pointer.
void ThvKvfConverter::FinishConversion() {
  ThvBaseConverter::FinishConversion();
  fEcgSignalFilter.SetEcgSignal(nullptr);
  fKvfLibSignal.reset();
}

// ---- TEcgHdsConverter ----

TEcgHdsConverter::TEcgHdsConverter()
    : fWait([](std::int32_t aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); }) {}

TEcgHdsConverter::~TEcgHdsConverter() = default;

// Only the extension of the destination changes: "out/a.hds" gives "out/a.hde".
std::string TEcgHdsConverter::QualityFileName() const {
  return std::filesystem::path(fDestFileName).replace_extension(".hde").string();
}

// Works from the study data the caller placed in InvInfo() and from the signal set with
// SetInputSignal; both have to be there before the conversion starts. Returns the number of time
// counts expected, which may be more than the file holds at this moment.
std::int64_t TEcgHdsConverter::InitConversion() {
  ThvBaseConverter::InitConversion();
  if (!fInputSignal) throw EHdsFileError("no recording to convert was given");
  // Neither output may be the recording read.
  for (const std::string& output : {fDestFileName, QualityFileName()})
    if (const std::string same = OutputIsInputError(fInputSignal->FileName(), output); !same.empty())
      throw EHdsFileError(same);
  const TInvInfo& inv = fInvInfo;
  CheckChannelCount(inv.EcgChannelCount);
  if (inv.EcgMeasFreq <= 0 || inv.EcgMeasFreq > 65535)
    throw EHdsFileError("the recording's sampling rate " + std::to_string(inv.EcgMeasFreq) + " Hz cannot be stored");
  const bool bipolar = inv.EcgLeadSystem == InvestigationInfo::TEcgLeadSystem::lsBipolar;

  // Created after the checks above, so a non-null fEQualityDataFile also means that the sampling
  // rate is positive. WriteElQuality and FinishConversion depend on that when they divide by the
  // rate.
  fQualityTempName = TemporaryName(QualityFileName());
  fEQualityDataFile = std::make_unique<ThvElectrodesQualityDataFile>(fQualityTempName, TMFMode::mfmCreate);
  fEQualityDataFile->SetMeasFreq(1);
  // One map entry starting at second 0 takes all the rows. It has to exist before the first
  // WriteData, which counts bytes for the last entry.
  fEQualityDataFile->AddTime(0);
  fEQualityDataFile->SetIsBipolar(bipolar);

  fEcgSignalFilter.SetEcgSignal(fInputSignal);
  // The three positions run in different units: time counts, 10-second steps and seconds.
  fEcgStartTimeCount = fBatteryStartTimeCount = fElQualityStartTimeCount = 0;

  ThvRegistratorInfoRec& r = fRegistratorInfo;
  r.rDeviceName = cDeviceName;
  r.rModel = StreamModelWord(inv.RecorderModel);
  r.rDeviceMode = 81;
  r.rPowerAndTestMode = 48;
  r.rMeasFreq = static_cast<std::uint16_t>(inv.EcgMeasFreq);
  r.rChannelCount = static_cast<std::uint8_t>(inv.EcgChannelCount);
  r.rADCPrec = r.rPrecision = 16;
  std::int64_t serial = 0;
  r.rManufDeviceNumber = ParseNumber(inv.RecorderSerialNo, serial) && serial >= std::numeric_limits<std::int32_t>::min() &&
                                 serial <= std::numeric_limits<std::int32_t>::max()
                             ? static_cast<std::int32_t>(serial)
                             : 0;
  r.rSWVersion = SoftwareVersionWord(fInputSignal->RecorderFwVersionCode());

  ThvPatientCardRec& c = fPatientCard;
  c.rCurDate = DateToRec(inv.StartRecordTime);
  c.rCurTime = TimeToRec(inv.StartRecordTime);
  c.rName = inv.PatientName;
  c.rBirth = DateToRec(inv.PatientBirthDate);
  c.rHeight = static_cast<std::uint16_t>(inv.PatientHeight);
  c.rWeight = static_cast<std::uint16_t>(inv.PatientWeight);
  c.rAddress = inv.PatientAddress;
  c.rSex = inv.PatientGender == TGender::gFemale ? u"f" : u"m";
  c.rDoctor = inv.Doctor;
  c.rHospital = inv.Organization;
  c.rNotes = inv.PatientNote;
  // The study's length is in seconds.
  const std::int64_t planned = static_cast<std::int64_t>(std::max(inv.EcgLength, 0)) * inv.EcgMeasFreq;
  c.rROTimeUsed = static_cast<std::uint32_t>(std::min<std::int64_t>(planned, UINT32_MAX));
  c.rMeasOc = static_cast<std::uint16_t>(std::max(inv.SpecifiedDuration, 0) / 3600);
  c.rROStopStatus = StreamStopStatus(inv.StopStatus);
  c.rLeadType = inv.EcgChannelCount > 1 && !bipolar ? 1 : 0;
  c.rLeadCodes.fill(0);

  fSignalBuf.clear();
  for (std::int32_t i = 0; i < inv.EcgChannelCount; ++i)
    fSignalBuf.push_back(std::make_unique<TCircularBuffer<std::int32_t>>(cRingSize));

  // The shorter of study length and specified duration decides. At 250 Hz a study of 90000 s with
  // a duration of 86400 s gives 21600000 time counts.
  std::int64_t result = planned;
  if (inv.SpecifiedDuration > 0)
    result = std::min<std::int64_t>(result, static_cast<std::int64_t>(inv.SpecifiedDuration) * inv.EcgMeasFreq);
  return result;
}

// Waits for a full portion or for the end of the recording, then moves the samples to the rings. A
// cancel, or a spell of 100 waits of 100 ms (about 10 s), returns with the position unchanged, so
// a later call continues at the same place.
void TEcgHdsConverter::ReadNextBlock() {
  std::int64_t available = 0;
  bool finished = false;
  for (std::int32_t waits = 0;;) {
    if (fCanceled) return;
    // Asked before looking at the file, so blocks written before "finished" are read.
    const TSourceState state = fSourceState ? fSourceState() : TSourceState::ssFinished;
    fInputSignal->StreamUpdated();
    if (fCanceled) return;
    const std::int64_t length = fInputSignal->EcgLength();
    available = std::clamp<std::int64_t>(std::min(fMax, length) - fEcgStartTimeCount, 0, cPortion);
    // Tested before the producer's state, so full portions that have already arrived are still
    // converted after a failed download; the error comes when they run out.
    if (available >= cPortion || length >= fMax) break;
    if (state == TSourceState::ssFailed)
      throw EHdsFileError("the recording's download failed at time count " + std::to_string(length));
    if (state == TSourceState::ssFinished) {
      // Nothing more will arrive: convert what is there and end.
      fMax = std::max(fEcgStartTimeCount, length);
      available = std::clamp<std::int64_t>(fMax - fEcgStartTimeCount, 0, cPortion);
      finished = true;
      break;
    }
    if (++waits > cWaitsPerSpell) return;
    fWait(cWaitMs);
    Progress(TProgressEventMode::pmProgress, Percent());
  }

  const std::int32_t channels =
      std::min<std::int32_t>(static_cast<std::int32_t>(fSignalBuf.size()), fEcgSignalFilter.EcgChannelCount());
  std::int64_t last = 0;
  for (std::int32_t i = 0; i < channels; ++i) {
    const TIntegerArray samples =
        available > 0 ? fEcgSignalFilter.GetEcgChannelBuf(i, ToInt32(fEcgStartTimeCount), static_cast<std::int32_t>(available))
                      : TIntegerArray{};
    for (std::int32_t v : samples) fSignalBuf[static_cast<std::size_t>(i)]->Add(MissingAsZero(v));
    last = static_cast<std::int64_t>(samples.size());
  }
  // Both calls still see the position before this portion, so their data trails the ECG;
  // FinishConversion fetches the remainder.
  UpdatePowerArray(false);
  WriteElQuality();
  // If the filter returned nothing, the position still moves on near the end or after the download
  // finished, as otherwise the loop could not reach fMax. Further from the end it stays, and the
  // same portion is asked for again.
  if (last > 0)
    fEcgStartTimeCount += last;
  else if (fMax - fEcgStartTimeCount <= 10000 || finished)
    fEcgStartTimeCount += available;
  fPos = fEcgStartTimeCount;
}

// Stays 120 values (20 minutes) behind the ECG until the final call. At 250 Hz and position 450000
// there are 180 values; a normal call reads up to 60, which fills minutes 0..9, and the final call
// reads the other 120.
void TEcgHdsConverter::UpdatePowerArray(bool aFinal) {
  const std::int64_t perSample = static_cast<std::int64_t>(fInvInfo.EcgMeasFreq) * 10;
  const std::int64_t to = fEcgStartTimeCount / perSample - (aFinal ? 0 : 120);
  if (to <= fBatteryStartTimeCount) return;
  const TIntegerArray battery = fEcgSignalFilter.GetBatteryChannelBuf(ToInt32(fBatteryStartTimeCount),
                                                                      ToInt32(to - fBatteryStartTimeCount));
  for (std::size_t k = 0; k < battery.size(); ++k) {
    const std::int32_t v = battery[k];
    const std::int64_t minute = (fBatteryStartTimeCount + static_cast<std::int64_t>(k)) / 6;
    // Missing and zero values are skipped, so a minute keeps the last real value seen in it.
    if (v != cMissingSample && v != 0 && minute < cPowerArrayLimit - 1)
      fPowerArray[static_cast<std::size_t>(minute)] = PowerByte(v);
  }
  // Moves by what was delivered, not by what was asked for, so values not yet there are requested
  // again.
  fBatteryStartTimeCount += static_cast<std::int64_t>(battery.size());
}

// Appends one row per second, 10 seconds behind the ECG until fMax is reached. At 250 Hz and
// position 8192 that is 32 - 10 = 22 rows on the first call.
void TEcgHdsConverter::WriteElQuality() {
  if (!fEQualityDataFile) return;
  const bool reached = fEcgStartTimeCount >= fMax;
  const std::int64_t to = fEcgStartTimeCount / fInvInfo.EcgMeasFreq - (reached ? 0 : 10);
  const std::int64_t count = to - fElQualityStartTimeCount;
  if (count <= 0) return;
  constexpr std::int32_t cRow = ThvElectrodesQualityDataFile::cElectrodeCount;
  // Preset to 0, so seconds the source does not deliver still take up a row and later rows keep
  // their place in time.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(count * cRow), 0);
  const std::int32_t from = ToInt32(fElQualityStartTimeCount);
  const std::int32_t n = ToInt32(count);
  if (fEQualityDataFile->IsBipolar()) {
    for (std::int32_t lead = 0; lead < 3; ++lead) {
      const TBooleanArray bad = fEcgSignalFilter.GetElQualityChannelBufByEcgChannel(lead, from, n);
      // Lead n marks column 2n, the first of the two columns ElectrodesOfLead names for it; the
      // larger of the two is taken on reading, so one mark is enough.
      for (std::size_t t = 0; t < bad.size() && t < static_cast<std::size_t>(count); ++t)
        rows[t * cRow + static_cast<std::size_t>(2 * lead)] = bad[t] ? 255 : 0;
    }
  } else {
    // The first two source channels are swapped in the file.
    static constexpr std::int32_t cSourceOf[cRow] = {1, 0, 2, 3, 4, 5, 6, 7, 8};
    for (std::int32_t e = 0; e < cRow; ++e) {
      const TIntegerArray q = fEcgSignalFilter.GetElQualityChannelBuf(cSourceOf[e], from, n);
      for (std::size_t t = 0; t < q.size() && t < static_cast<std::size_t>(count); ++t)
        rows[t * cRow + static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(MissingAsZero(q[t]));
    }
  }
  fEQualityDataFile->WriteData(rows.data(), static_cast<std::int64_t>(rows.size()));
  fElQualityStartTimeCount += count;
}

// The remaining battery values and quality rows are fetched while the filter is still attached,
// and UpdateHeader follows the last row because it writes the time map behind the data. Close
// leaves the object in place, so OutputsDone can tell that a quality file exists.
void TEcgHdsConverter::FinishConversion() {
  ThvBaseConverter::FinishConversion();
  if (!fInputSignal) return;
  if (fEQualityDataFile) {
    UpdatePowerArray(true);
    WriteElQuality();
    fEQualityDataFile->UpdateHeader();
    fEQualityDataFile->Close();
  }
  for (std::int32_t v : ButtonsOfTheRecording(fEcgSignalFilter, fInputSignal->EcgLength())) SetButtonAtMs(v);
  fEcgSignalFilter.SetEcgSignal(nullptr);
}

void TEcgHdsConverter::OutputsDone(bool aKeep) {
  const bool had = fEQualityDataFile != nullptr;
  // Destroyed before the file is renamed or removed, so nothing holds it open any more.
  fEQualityDataFile.reset();
  if (!had) return;
  if (aKeep) {
    std::filesystem::rename(fQualityTempName, QualityFileName());
  } else {
    // A failed removal is ignored, whereas a failed rename above throws, since then the result
    // would be missing.
    std::error_code ignored;
    std::filesystem::remove(fQualityTempName, ignored);
  }
}

}  // namespace vl
