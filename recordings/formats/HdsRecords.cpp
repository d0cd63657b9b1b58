/*
 * Converts the header records of a .hds file to and from their stored bytes, and packs and unpacks
 * its sample blocks. ToBytes and FromBytes of each record use the same fixed offsets, so a change
 * to one must be made in the other. BuildHdsHeader joins the records and arrays in file order and
 * puts in the card's checksum, which ToBytes leaves as it stands. PackBlock appends a finished
 * block with its checksum, while UnpackBlock expects the data bytes alone and leaves checking to
 * its caller.
 */
#include "recordings/formats/HdsRecords.h"

#include <algorithm>
#include <numeric>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

namespace vl {

namespace {

// Text fields: a length byte and at most aMax characters in a field of aMax + 1 bytes.
void PutShortString(std::uint8_t* aField, std::size_t aMax, const std::u16string& aText) {
  // The limit applies to the converted bytes, not to the UTF-16 units, since the length byte
  // counts stored bytes.
  std::string bytes = Utf16ToAnsi(aText);
  if (bytes.size() > aMax) bytes.resize(aMax);
  // Clears the whole field first, so the bytes after a short text are zero and the card's checksum
  // depends on the text alone.
  std::fill(aField, aField + aMax + 1, 0);
  aField[0] = static_cast<std::uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), aField + 1);
}

std::u16string GetShortString(const std::uint8_t* aField, std::size_t aMax) {
  // The length byte comes from the file and may exceed the field. Capping it keeps the read
  // inside: a length of 200 in an 80-character field yields 80 characters.
  const std::size_t n = std::min<std::size_t>(aField[0], aMax);
  return AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(aField + 1), n));
}

// Takes four bytes, the year in the last two with its low byte first: 2024 is stored as E8 07.
void PutDate(std::uint8_t* p, const TDateRec& aDate) {
  p[0] = aDate.Day;
  p[1] = aDate.Month;
  PutLE<std::uint16_t>(p + 2, aDate.Year);
}
TDateRec GetDate(const std::uint8_t* p) { return {p[0], p[1], GetLE<std::uint16_t>(p + 2)}; }

}  // namespace

// The short size is 6480 * 8 = 51840 slots of 5 seconds, exactly 72 hours; the long one is 535680
// slots, or 31 days.
std::size_t ButtonArraySize(std::uint16_t aVersion) { return aVersion >= cHdsVersion31d ? 66960 : 6480; }
// One byte a minute: 4320 minutes are 72 hours and 44640 are 31 days.
std::size_t PowerArraySize(std::uint16_t aVersion) { return aVersion >= cHdsVersion31d ? 44640 : 4320; }

TDateRec DateToRec(TDateTime aValue) {
  TDateTimeParts parts;
  if (!TryDecodeDateTime(aValue, parts)) return {};
  return {static_cast<std::uint8_t>(parts.Day), static_cast<std::uint8_t>(parts.Month),
          static_cast<std::uint16_t>(parts.Year)};
}

TTimeRec TimeToRec(TDateTime aValue) {
  TDateTimeParts parts;
  if (!TryDecodeDateTime(aValue, parts)) return {};
  // The cap makes the milliseconds fit one byte: 120 stays 120, while 730 becomes 255.
  return {static_cast<std::uint8_t>(parts.Hour), static_cast<std::uint8_t>(parts.Minute),
          static_cast<std::uint8_t>(parts.Second), static_cast<std::uint8_t>(std::min(parts.MSec, 255))};
}

// Fields follow one another without padding, so many integers sit at odd offsets and are written
// through PutLE. A text of at most 80 characters takes 81 bytes with its length, which is why the
// birth date after rName at 48 starts at 129.
std::array<std::uint8_t, cPatientCardSize> ThvPatientCardRec::ToBytes() const {
  std::array<std::uint8_t, cPatientCardSize> b{};
  std::uint8_t* p = b.data();
  PutLE<std::uint32_t>(p + 0, rROTimeDelta);
  PutLE<std::uint32_t>(p + 4, rROTimeUsed);
  p[8] = rROPatientCardPresent;
  p[9] = rROInvestigationPresent;
  p[10] = rROStartStatus;
  p[11] = rROStopStatus;
  std::copy(rROAmp.begin(), rROAmp.end(), p + 12);
  std::copy(rParams.begin(), rParams.end(), p + 24);
  PutLE<std::uint32_t>(p + 40, rIdent);
  PutLE<std::uint16_t>(p + 44, rProtocolID);
  PutLE<std::uint16_t>(p + 46, rMeasOc);
  PutShortString(p + 48, 80, rName);
  PutDate(p + 129, rBirth);
  PutDate(p + 133, rCurDate);
  p[137] = rCurTime.Hour;
  p[138] = rCurTime.Minute;
  p[139] = rCurTime.Second;
  p[140] = rCurTime.Sec100;
  PutLE<std::uint16_t>(p + 141, rWeight);
  PutLE<std::uint16_t>(p + 143, rHeight);
  PutShortString(p + 145, 80, rAddress);
  PutShortString(p + 226, 10, rSex);
  PutShortString(p + 237, 80, rDoctor);
  PutShortString(p + 318, 80, rHospital);
  PutShortString(p + 399, 80, rNotes);
  p[480] = rRecMode;
  PutLE<std::uint16_t>(p + 481, rProcChannelMap);
  PutLE<std::uint16_t>(p + 483, rPolarityChannelMap);
  PutLE<std::uint16_t>(p + 485, rChannelVisibleMap);
  PutLE<std::uint16_t>(p + 487, rChannelEnableMap);
  p[489] = rUseSoftParams;
  std::copy(rLeadCodes.begin(), rLeadCodes.end(), p + 490);
  // These ten bytes fill 502..511 in exactly this order. rhasExData must come first, as it decides
  // whether the blood-pressure parameters follow the card, and rCSum must come last.
  const std::uint8_t tail[] = {rhasExData, rExPar, rMeasFreqMode, rCableCode, rReserved2,
                               rLeadType,  rFilters, rPmParCode,  rReserved,  rCSum};
  std::copy(std::begin(tail), std::end(tail), p + 502);
  return b;
}

// Reads exactly cPatientCardSize bytes from p and checks nothing; the caller must supply them all
// and verify the checksum itself.
ThvPatientCardRec ThvPatientCardRec::FromBytes(const std::uint8_t* p) {
  ThvPatientCardRec c;
  c.rROTimeDelta = GetLE<std::uint32_t>(p + 0);
  c.rROTimeUsed = GetLE<std::uint32_t>(p + 4);
  c.rROPatientCardPresent = p[8];
  c.rROInvestigationPresent = p[9];
  c.rROStartStatus = p[10];
  c.rROStopStatus = p[11];
  std::copy(p + 12, p + 24, c.rROAmp.begin());
  std::copy(p + 24, p + 40, c.rParams.begin());
  c.rIdent = GetLE<std::uint32_t>(p + 40);
  c.rProtocolID = GetLE<std::uint16_t>(p + 44);
  c.rMeasOc = GetLE<std::uint16_t>(p + 46);
  c.rName = GetShortString(p + 48, 80);
  c.rBirth = GetDate(p + 129);
  c.rCurDate = GetDate(p + 133);
  c.rCurTime = {p[137], p[138], p[139], p[140]};
  c.rWeight = GetLE<std::uint16_t>(p + 141);
  c.rHeight = GetLE<std::uint16_t>(p + 143);
  c.rAddress = GetShortString(p + 145, 80);
  c.rSex = GetShortString(p + 226, 10);
  c.rDoctor = GetShortString(p + 237, 80);
  c.rHospital = GetShortString(p + 318, 80);
  c.rNotes = GetShortString(p + 399, 80);
  c.rRecMode = p[480];
  c.rProcChannelMap = GetLE<std::uint16_t>(p + 481);
  c.rPolarityChannelMap = GetLE<std::uint16_t>(p + 483);
  c.rChannelVisibleMap = GetLE<std::uint16_t>(p + 485);
  c.rChannelEnableMap = GetLE<std::uint16_t>(p + 487);
  c.rUseSoftParams = p[489];
  std::copy(p + 490, p + 502, c.rLeadCodes.begin());
  c.rhasExData = p[502];
  c.rExPar = p[503];
  c.rMeasFreqMode = p[504];
  c.rCableCode = p[505];
  c.rReserved2 = p[506];
  c.rLeadType = p[507];
  c.rFilters = p[508];
  c.rPmParCode = p[509];
  c.rReserved = p[510];
  c.rCSum = p[511];
  return c;
}

std::array<std::uint8_t, cRegistratorInfoSize> ThvRegistratorInfoRec::ToBytes() const {
  std::array<std::uint8_t, cRegistratorInfoSize> b{};
  std::uint8_t* p = b.data();
  p[0] = rDeviceClass;
  // The device name is eight raw bytes with no length byte, unlike the card's texts.
  std::copy(rDeviceName.begin(), rDeviceName.end(), p + 1);
  PutDate(p + 9, rManufDate);
  PutLE<std::int32_t>(p + 13, rManufDeviceNumber);
  PutLE<std::uint16_t>(p + 17, rSWVersion);
  p[19] = rChannelCount;
  PutLE<std::uint16_t>(p + 20, rMeasFreq);
  p[22] = rCommRateCodeEx;
  p[23] = rMeasFreqMap;
  p[24] = rDeviceModeEx;
  p[25] = rPrecision;
  p[26] = rPowerVoltage;
  p[27] = rRAMSize;
  p[28] = rFlashSize;
  p[29] = rPowerAndTestMode;
  PutLE<std::uint16_t>(p + 30, rModel);
  p[32] = rDeviceMode;
  PutLE<std::uint16_t>(p + 33, rPowerVoltageEx);
  p[35] = rADCPrec;
  return b;
}

ThvRegistratorInfoRec ThvRegistratorInfoRec::FromBytes(const std::uint8_t* p) {
  ThvRegistratorInfoRec r;
  r.rDeviceClass = p[0];
  std::copy(p + 1, p + 9, r.rDeviceName.begin());
  r.rManufDate = GetDate(p + 9);
  r.rManufDeviceNumber = GetLE<std::int32_t>(p + 13);
  r.rSWVersion = GetLE<std::uint16_t>(p + 17);
  r.rChannelCount = p[19];
  r.rMeasFreq = GetLE<std::uint16_t>(p + 20);
  r.rCommRateCodeEx = p[22];
  r.rMeasFreqMap = p[23];
  r.rDeviceModeEx = p[24];
  r.rPrecision = p[25];
  r.rPowerVoltage = p[26];
  r.rRAMSize = p[27];
  r.rFlashSize = p[28];
  r.rPowerAndTestMode = p[29];
  r.rModel = GetLE<std::uint16_t>(p + 30);
  r.rDeviceMode = p[32];
  r.rPowerVoltageEx = GetLE<std::uint16_t>(p + 33);
  r.rADCPrec = p[35];
  return r;
}

std::uint8_t PatientCardChecksum(const std::array<std::uint8_t, cPatientCardSize>& aCard, std::size_t aFirst,
                                 std::size_t aLast) {
  unsigned sum = 0;
  // aLast is included in the sum, and the second condition stops the loop at the end of the card
  // if aLast lies beyond it.
  for (std::size_t i = aFirst; i <= aLast && i < aCard.size(); ++i) sum += aCard[i];
  return static_cast<std::uint8_t>(sum);
}

std::uint8_t BlockChecksum(const std::uint8_t* aData, std::size_t aLength) {
  // The unsigned start value makes the sum run in unsigned arithmetic, cut to a byte only at the
  // end. Bytes 10 and 40 hex give C2 + 50 = 112 hex, stored as 12; no bytes at all give C2.
  return static_cast<std::uint8_t>(std::accumulate(aData, aData + aLength, 0xC2u));
}

// Accepts 8, 9, 10, 12 and 16. With 12 bits at most 4 are pending, and 4 + 12 = 16 fits; with 11
// up to 7 can be pending, and 18 bits do not fit.
bool PackablePrecision(std::int32_t aPrecision) {
  // The pending bits reach 8 - gcd(b, 8); those and a whole sample must fit in 16 bits.
  return aPrecision >= 8 && aPrecision <= 16 && aPrecision <= 8 + std::gcd(aPrecision, 8);
}

// The input always has rows of cHdsMaxChannels values, however many channels are used, whereas
// UnpackBlock writes rows of aChannelCount. Each sample must already lie within aPrecision bits,
// since extra bits would run into the next sample. Both argument checks come before aOut is
// touched, so a refused call leaves it unchanged.
void PackBlock(std::vector<std::uint8_t>& aOut, const std::uint16_t* aSamples, std::int32_t aChannelCount,
               std::int32_t aPrecision) {
  if (aChannelCount < 1 || aChannelCount > cHdsMaxChannels)
    throw EHdsFileError("HDS rChannelCount " + std::to_string(aChannelCount) + " is outside 1..12");
  if (!PackablePrecision(aPrecision))
    throw EHdsFileError("HDS rPrecision " + std::to_string(aPrecision) + " cannot be packed");
  const std::int32_t total = cHdsBlockTimeCounts * aChannelCount;
  if (aPrecision == 16) {
    // Sixteen bits a sample: each sample as it is, little-endian (what the packing below gives).
    const std::size_t start = aOut.size();
    // Makes room for the two bytes of each sample and the checksum, so after the loops out points
    // at the checksum's place.
    aOut.resize(start + 2 * static_cast<std::size_t>(total) + 1);
    std::uint8_t* out = aOut.data() + start;
    unsigned sum = 0xC2u;  // the checksum of BlockChecksum, summed on the way
    for (std::int32_t t = 0; t < cHdsBlockTimeCounts; ++t)
      for (std::int32_t c = 0; c < aChannelCount; ++c, out += 2) {
        const std::uint16_t v = aSamples[t * cHdsMaxChannels + c];
        PutLE<std::uint16_t>(out, v);
        sum += (v & 0xFFu) + (v >> 8);
      }
    *out = static_cast<std::uint8_t>(sum);
    return;
  }
  // The samples time by time, the channels of each time in order.
  std::int32_t t = 0, c = 0;
  // Steps through the channels of one time before moving to the next and skips the unused places
  // of each row. It must be called exactly once per sample, total times in all.
  auto nextSample = [&] {
    const auto v = static_cast<std::uint32_t>(aSamples[t * cHdsMaxChannels + c]);
    if (++c == aChannelCount) {
      c = 0;
      ++t;
    }
    return v;
  };
  // Packed into a buffer of the block's size first (a block holds aChannelCount * aPrecision
  // bytes; the room for a few more is never needed by a packable precision).
  std::uint8_t packed[cHdsMaxChannels * 16 + 16];
  std::size_t n = 0;
  // acc holds the bits not yet written, the oldest lowest, and bits counts them. At 12 bits,
  // samples ABC and 123 hex go as follows: BC is written and A stays with 4 bits pending, then
  // 1230 + A = 123A gives 3A and 12, leaving nothing pending.
  std::uint32_t acc = std::min<std::uint32_t>(nextSample(), 65535);
  std::int32_t bits = aPrecision;
  std::int32_t next = 1;
  for (;;) {
    // At least one byte is ready on each pass, because a packable precision is 8 bits or more.
    do {
      packed[n++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    } while (bits >= 8 && n < sizeof packed);
    // Nothing is pending after the last sample, as eight time counts always fill whole bytes, so
    // no final partial byte has to be written.
    if (next == total || n >= sizeof packed) break;
    ++next;
    acc = std::min<std::uint32_t>((nextSample() << bits) + acc, 65535);
    bits += aPrecision;
  }
  aOut.insert(aOut.end(), packed, packed + n);
  aOut.push_back(BlockChecksum(packed, n));
}

// Goes bit by bit, so it handles any precision from 1 to 16, including those PackBlock refuses.
// aData must hold aChannelCount * aPrecision bytes. In the bytes BC 3A 12 at 12 bits, the second
// sample starts at bit 12, which is bit 4 of byte 1, and comes out as 123 hex.
void UnpackBlock(const std::uint8_t* aData, std::int32_t aChannelCount, std::int32_t aPrecision,
                 std::uint16_t* aSamples) {
  const std::int32_t total = cHdsBlockTimeCounts * aChannelCount;
  std::uint64_t bit = 0;
  for (std::int32_t i = 0; i < total; ++i) {
    std::uint32_t v = 0;
    for (std::int32_t k = 0; k < aPrecision; ++k, ++bit)
      v |= static_cast<std::uint32_t>((aData[bit / 8] >> (bit % 8)) & 1u) << k;
    aSamples[i] = static_cast<std::uint16_t>(v);
  }
}

std::uint16_t HdsModelWord(std::int64_t aModelNumber) {
  const std::int64_t low = aModelNumber % 1000;
  // The shift pushes bits 8 and 9 of the remainder out of the 16-bit word, so they are kept in
  // bits 0 and 1. For 4300 the remainder 300 is 12C hex, giving 2C00, 1 and 4, together 2C05.
  return static_cast<std::uint16_t>((low << 8) | ((low >> 8) & 3) | (aModelNumber / 1000));
}

// The card and recorder information are taken by value, so the changes made here do not reach the
// caller's records. The length depends only on aVersion, bit 0 of rhasExData and bit 2 of
// rDeviceMode: version 514 with neither optional part takes 8 + 512 + 36 + 6480 = 7036 bytes.
std::vector<std::uint8_t> BuildHdsHeader(std::uint16_t aVersion, ThvPatientCardRec aCard, const ThvRegBPParams& aBP,
                                         ThvRegistratorInfoRec aInfo, const std::vector<std::uint8_t>& aButtons,
                                         const std::vector<std::uint8_t>& aPower) {
  std::vector<std::uint8_t> out(cHdsPreambleSize, 0);
  out[0] = 'H';
  out[1] = 'D';
  PutLE<std::uint16_t>(out.data() + 2, aVersion);
  aCard.rROAmp.fill(1);
  auto card = aCard.ToBytes();
  // Must follow ToBytes, because the sum is taken over the stored bytes and replaces whatever
  // rCSum held.
  card[511] = PatientCardChecksum(card, 24, 510);
  out.insert(out.end(), card.begin(), card.end());
  if (aCard.rhasExData & 1) out.insert(out.end(), aBP.begin(), aBP.end());
  // Readers unpack the blocks with rPrecision, so the samples have to be packed with rADCPrec
  // bits.
  aInfo.rPrecision = aInfo.rADCPrec;
  const auto info = aInfo.ToBytes();
  out.insert(out.end(), info.begin(), info.end());
  // The array is brought to the exact size for the version, cutting or zero-filling the input,
  // because a reader finds the next part from that size alone.
  std::vector<std::uint8_t> buttons(ButtonArraySize(aVersion), 0);
  std::copy_n(aButtons.begin(), std::min(aButtons.size(), buttons.size()), buttons.begin());
  out.insert(out.end(), buttons.begin(), buttons.end());
  if (aInfo.HasPowerArray()) {
    // Minutes without a value are stored as cPowerUnknown rather than zero, which would read as a
    // real power value.
    std::vector<std::uint8_t> power(PowerArraySize(aVersion), cPowerUnknown);
    std::copy_n(aPower.begin(), std::min(aPower.size(), power.size()), power.begin());
    out.insert(out.end(), power.begin(), power.end());
  }
  return out;
}

}  // namespace vl
