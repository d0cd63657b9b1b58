/*
 * Turns requests into byte payloads, wraps payloads in checksummed frames, and turns answer
 * payloads back into records, texts and filter sets. On the way out, a payload builder makes the
 * type byte and its fields, then BuildFrameInto adds the header, the header sum and the CRC.
 * Live-ECG records take one step more: they get a CRC of their own and are put into a payload by
 * LiveEcgPayload. On the way in, the record readers and DecodePatient work on payloads whose frame
 * has already been removed. The only shared state is a constant CRC table and a cached processor
 * check, so calls do not depend on earlier ones.
 */
#include "recordings/link/NrvProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

namespace vl::link {

// The switch has no default label, so a compiler can warn when a new enumerator is not handled. A
// value outside the enumerators falls through to "?". The results are string literals, which the
// caller must not free.
const char* NrvComErrorName(TNrvComError aError) {
  switch (aError) {
    case nrvErrorCrcHeader: return "nrvErrorCrcHeader";
    case nrvWarningSeekHead: return "nrvWarningSeekHead";
    case nrvErrorCrc: return "nrvErrorCrc";
    case nrvErrorClassMode: return "nrvErrorClassMode";
    case nrvErrorTimeout: return "nrvErrorTimeout";
    case nrvErrorUnknown: return "nrvErrorUnknown";
  }
  return "?";
}

// ---- frame ----

namespace {

constexpr std::uint32_t cCrcPolynomial = 0x04C11DB7u;

// The 32 shifts of one word are linear in the register: the register after them is the XOR of
// the effects of its four bytes, tabulated once per byte position (Entry[0]). A word followed by
// d more words of a block goes through 32 * (d + 1) shifts before the block ends: Entry[d] holds
// those effects, so the four words of a 16-byte block are folded in independently of each other.
struct TCrcTables {
  std::uint32_t Entry[4][4][256];
  constexpr TCrcTables() : Entry() {
    for (int k = 0; k < 4; ++k)
      for (std::uint32_t i = 0; i < 256; ++i) {
        // Byte value i placed at byte position k of the register, the other bytes zero; the 32
        // shifts below then give its effect on its own.
        std::uint32_t c = i << (8 * k);
        for (int bit = 0; bit < 32; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ cCrcPolynomial : c << 1;
        Entry[0][k][i] = c;
      }
    // Each depth passes the previous depth's result through 32 more shifts by way of Entry[0].
    // Entry[0] must therefore be complete before this loop, and d must rise.
    for (int d = 1; d < 4; ++d)
      for (int k = 0; k < 4; ++k)
        for (std::uint32_t i = 0; i < 256; ++i) Entry[d][k][i] = Shift(0, Entry[d - 1][k][i]);
  }
  // The register x after 32 * (aDepth + 1) shifts.
  constexpr std::uint32_t Shift(int aDepth, std::uint32_t x) const {
    return Entry[aDepth][0][x & 0xFF] ^ Entry[aDepth][1][(x >> 8) & 0xFF] ^ Entry[aDepth][2][(x >> 16) & 0xFF] ^
           Entry[aDepth][3][x >> 24];
  }
};
// Being constexpr, the 4 * 4 * 256 entries (16,384 bytes) are built at compile time, so the CRC
// also works during static initialization.
constexpr TCrcTables cCrcTables;

// XORs the word in and shifts the register left 32 times, XOR-ing the polynomial after each
// shift that pushed out a 1.
std::uint32_t CrcWord(std::uint32_t aRegister, std::uint32_t aWord) { return cCrcTables.Shift(0, aRegister ^ aWord); }

void Append(TBytes& aOut, TByteView aBytes) { aOut.insert(aOut.end(), aBytes.begin(), aBytes.end()); }

// Callers name T explicitly, because its size decides how many bytes go on the wire. The write
// address is taken after the resize, which may move the storage.
template <typename T>
void AppendLE(TBytes& aOut, T aValue) {
  const std::size_t at = aOut.size();
  aOut.resize(at + sizeof(T));
  PutLE<T>(aOut.data() + at, aValue);
}

// TRec must offer cSize and a Write that fills exactly that many bytes; the buffer is sized from
// cSize and Write does no check of its own.
template <typename TRec>
TBytes RecordPayload(std::uint8_t aType, const TRec& aRec) {
  TBytes out(1 + TRec::cSize);
  out[0] = aType;
  aRec.Write(out.data() + 1);
  return out;
}

// Takes four bytes: day, month, then the year as 16 bits. Values are copied unchecked, so an
// impossible date passes through and is only noticed when it is encoded.
void ReadDate(const std::uint8_t* p, TDateRec& aDate) {
  aDate.day = p[0];
  aDate.month = p[1];
  aDate.year = GetLE<std::uint16_t>(p + 2);
}
void WriteDate(std::uint8_t* p, const TDateRec& aDate) {
  p[0] = aDate.day;
  p[1] = aDate.month;
  PutLE<std::uint16_t>(p + 2, aDate.year);
}
// Takes seven bytes, the four of ReadDate followed by hour, minute and second. The fields that
// follow in a record therefore start at an odd distance.
void ReadDateTime(const std::uint8_t* p, TDateTimeRec& aTime) {
  aTime.day = p[0];
  aTime.month = p[1];
  aTime.year = GetLE<std::uint16_t>(p + 2);
  aTime.hour = p[4];
  aTime.minute = p[5];
  aTime.second = p[6];
}
void WriteDateTime(std::uint8_t* p, const TDateTimeRec& aTime) {
  p[0] = aTime.day;
  p[1] = aTime.month;
  PutLE<std::uint16_t>(p + 2, aTime.year);
  p[4] = aTime.hour;
  p[5] = aTime.minute;
  p[6] = aTime.second;
}

// Covers the blank and all units below it, such as NUL, tab and line ends. Wider spaces such as
// U+00A0 are kept.
bool IsTrimmed(char16_t c) { return c <= u' '; }

}  // namespace

namespace {

// The register aRegister taken on over aSize more bytes, by the tables.
std::uint32_t CrcByTables(std::uint32_t aRegister, const std::uint8_t* aData, std::size_t aSize) {
  // Passing the register in lets a caller continue from earlier bytes. Only the last piece of a
  // message may have a size that is not a multiple of 4, because the tail is padded to a whole
  // word.
  std::uint32_t reg = aRegister;
  std::size_t i = 0;
  // The first word of a block has all four word steps ahead of it and uses depth 3, the last has
  // one and uses depth 0. The old register joins the first word only. For 21 bytes, this loop
  // takes 16, the next takes 4 and the tail step takes 1.
  for (; i + 16 <= aSize; i += 16) {
    const std::uint8_t* block = aData + i;
    reg = cCrcTables.Shift(3, reg ^ GetLE<std::uint32_t>(block)) ^
          cCrcTables.Shift(2, GetLE<std::uint32_t>(block + 4)) ^ cCrcTables.Shift(1, GetLE<std::uint32_t>(block + 8)) ^
          cCrcTables.Shift(0, GetLE<std::uint32_t>(block + 12));
  }
  for (; i + 4 <= aSize; i += 4) reg = CrcWord(reg, GetLE<std::uint32_t>(aData + i));
  if (i < aSize) {
    // The one to three bytes left become the low bytes of a word: AA BB is taken as 0x0000BBAA.
    // Copying them out avoids reading past the end of the data.
    std::uint8_t tail[4] = {0, 0, 0, 0};
    std::memcpy(tail, aData + i, aSize - i);
    reg = CrcWord(reg, GetLE<std::uint32_t>(tail));
  }
  return reg;
}

#if defined(__x86_64__) || defined(__i386__)
// Tells CalcCrc32 that the folding functions exist in this build; on other processor families only
// the table path is compiled.
#define VL_CRC_FOLDING 1

// Folding with the carry-less multiply. Sixteen bytes are one polynomial of degree below 128
// whose top 32 coefficients are their first little-endian word: the register's form of the
// message so far, X, is kept congruent to it modulo the CRC polynomial P. Moving X on by n bits
// is X * x^n = H * x^(n+64) + L * x^n for its halves H and L, and each half times a 32-bit
// remainder (x^(n+64) mod P, x^n mod P) has fewer than 128 bits; the next block is XOR-ed in.
// The register at the end is (X * x^32) mod P, the table step of a 16-byte block started from 0.

// x^aPower mod P, as the register holds it (bit 31 the coefficient of x^31).
constexpr std::uint64_t PowerModP(int aPower) {
  // Starts from x^0 and multiplies by x aPower times, reducing at each overflow. After 31 steps r
  // is 0x80000000, and step 32 gives the polynomial itself, 0x04C11DB7.
  std::uint32_t r = 1;
  for (int i = 0; i < aPower; ++i) r = (r & 0x80000000u) ? (r << 1) ^ cCrcPolynomial : r << 1;
  return r;
}

// The target attribute allows these instructions here even when the rest of the program is built
// without them, so this code may run only after HasFolding returned true. The load accepts
// unaligned addresses, and shuffle 0x1B reverses the order of the four words.
__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadBlock(const std::uint8_t* aAt) {
  // The first word goes to the top.
  return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aAt)), 0x1B);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i aX, __m128i aConstants, __m128i aNext) {
  // Selector 0x11 multiplies the two high halves and 0x00 the two low ones. The constants must
  // therefore hold x^(n+64) in the high half and x^n in the low half.
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(aX, aConstants, 0x11), _mm_clmulepi64_si128(aX, aConstants, 0x00)),
                       aNext);
}

// aSize a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t CrcByFolding(std::uint32_t aRegister, const std::uint8_t* aData,
                                                                    std::size_t aSize) {
  // _mm_set_epi64x takes the high half first. The distance 512 is four blocks of 128 bits, the
  // stride of the main loop; 128 is one block.
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(PowerModP(512 + 64)), static_cast<long long>(PowerModP(512)));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(PowerModP(128 + 64)), static_cast<long long>(PowerModP(128)));
  // Four blocks side by side, each moved on by four blocks at a time.
  __m128i x0 = _mm_xor_si128(LoadBlock(aData), _mm_set_epi32(static_cast<int>(aRegister), 0, 0, 0));
  __m128i x1 = LoadBlock(aData + 16);
  __m128i x2 = LoadBlock(aData + 32);
  __m128i x3 = LoadBlock(aData + 48);
  // The first 64 bytes are already in x0 to x3, which is why the size must be at least 64. For 160
  // bytes, the wide loop runs once, up to 128, and the single-block loop takes the blocks at 128
  // and 144.
  std::size_t at = 64;
  for (; at + 64 <= aSize; at += 64) {
    x0 = Fold(x0, by512, LoadBlock(aData + at));
    x1 = Fold(x1, by512, LoadBlock(aData + at + 16));
    x2 = Fold(x2, by512, LoadBlock(aData + at + 32));
    x3 = Fold(x3, by512, LoadBlock(aData + at + 48));
  }
  // x0 holds the earliest bytes and must travel furthest, so it is folded over x1, x2 and x3 in
  // that order. Another order would give the CRC of rearranged data.
  __m128i x = Fold(Fold(Fold(x0, by128, x1), by128, x2), by128, x3);
  for (; at < aSize; at += 16) x = Fold(x, by128, LoadBlock(aData + at));
  // Lane 3 holds the first word of the block and has four word steps to go, hence depth 3. No
  // register is XOR-ed in here, as the starting one went into x0.
  return cCrcTables.Shift(3, static_cast<std::uint32_t>(_mm_extract_epi32(x, 3))) ^
         cCrcTables.Shift(2, static_cast<std::uint32_t>(_mm_extract_epi32(x, 2))) ^
         cCrcTables.Shift(1, static_cast<std::uint32_t>(_mm_extract_epi32(x, 1))) ^
         cCrcTables.Shift(0, static_cast<std::uint32_t>(_mm_extract_epi32(x, 0)));
}

bool HasFolding() {
  // The processor is asked once; the static local keeps the answer, and its initialization is
  // thread-safe. SSE4.1 is needed for _mm_extract_epi32, PCLMUL for the multiply.
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

}  // namespace

// With no data neither loop nor the tail step runs, and the result is the start value 0xFFFFFFFF.
std::uint32_t CalcCrc32Tables(const std::uint8_t* aData, std::size_t aSize) {
  return CrcByTables(0xFFFFFFFFu, aData, aSize);
}

std::uint32_t CalcCrc32(const std::uint8_t* aData, std::size_t aSize) {
#ifdef VL_CRC_FOLDING
  // CrcByFolding loads four blocks before it looks at the size, so shorter data must go by the
  // tables.
  if (aSize >= 64 && HasFolding()) {
    // Rounds down to whole 16-byte blocks: of 100 bytes 96 are folded, and the tables carry that
    // register on over the last 4.
    const std::size_t folded = aSize & ~std::size_t{15};
    return CrcByTables(CrcByFolding(0xFFFFFFFFu, aData, folded), aData + folded, aSize - folded);
  }
#endif
  return CrcByTables(0xFFFFFFFFu, aData, aSize);
}

std::uint8_t CalcSum8(const std::uint8_t* aData, std::size_t aSize) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < aSize; ++i) sum = static_cast<std::uint8_t>(sum + aData[i]);
  return sum;
}

void BuildFrameInto(TBytes& aFrame, TByteView aPayload, std::uint8_t aClassMode, bool aCrc320) {
  // The limit keeps the length field within 16 bits: 65,524 payload bytes plus 11 make 65,535. The
  // check comes before the resize, so a refused payload leaves aFrame as it was.
  if (aPayload.size() > cMaxPayloadSize) throw ERangeError("frame of " + std::to_string(aPayload.size() + 11) + " bytes");
  aFrame.resize(cHeaderSize + aPayload.size() + cCrcSize);
  std::uint8_t* frame = aFrame.data();
  frame[0] = cStartByte;
  frame[1] = cStartByte2;
  // The length counts the whole frame, header and CRC included: a 10-byte payload gives 21.
  PutLE<std::uint16_t>(frame + 2, static_cast<std::uint16_t>(aPayload.size() + cFrameOverhead));
  frame[4] = cHeaderSize;
  frame[5] = aClassMode;
  // Sums the six bytes before it, so it must come after they are all set. An empty payload with
  // class mode 42 gives 10 + 01 + 0B + 00 + 07 + 2A = 4D in hex.
  frame[6] = CalcSum8(frame, 6);
  // The data pointer of an empty view may be null, which memcpy does not accept even for a size of
  // 0.
  if (!aPayload.empty()) std::memcpy(frame + cHeaderSize, aPayload.data(), aPayload.size());
  const std::size_t body = cHeaderSize + aPayload.size();
  // Covers the header with its sum and the payload, so it is written last. The field stays in the
  // frame, holding 0, when aCrc320 is set.
  PutLE<std::uint32_t>(frame + body, PacketCrc(frame, body, aCrc320));
}

TBytes BuildFrame(TByteView aPayload, std::uint8_t aClassMode, bool aCrc320) {
  TBytes frame;
  BuildFrameInto(frame, aPayload, aClassMode, aCrc320);
  return frame;
}

// ---- records ----

void TRecInfoRec::Read(const std::uint8_t* p) {
  std::memcpy(rName.data(), p, 32);
  rModel = GetLE<std::uint16_t>(p + 32);
  rModification = p[34];
  // Fields lie on the wire without padding, so the serial starts at the odd offset 35. Reading
  // each field at its offset keeps the format independent of how the compiler lays out the struct.
  rSerial = GetLE<std::uint32_t>(p + 35);
  rFWVersion = GetLE<std::uint16_t>(p + 39);
  rProtocolVersion = p[41];
  ReadDate(p + 42, rManufDate);
  rFwEcgModuleVersion = GetLE<std::uint16_t>(p + 46);
  rEcgModuleProtoVersion = p[48];
  rManufacturer = p[49];
}
// Mirrors Read offset for offset, and the last byte written is cSize - 1. A changed field has to
// be changed in Read, Write and cSize together.
void TRecInfoRec::Write(std::uint8_t* p) const {
  std::memcpy(p, rName.data(), 32);
  PutLE<std::uint16_t>(p + 32, rModel);
  p[34] = rModification;
  PutLE<std::uint32_t>(p + 35, rSerial);
  PutLE<std::uint16_t>(p + 39, rFWVersion);
  p[41] = rProtocolVersion;
  WriteDate(p + 42, rManufDate);
  PutLE<std::uint16_t>(p + 46, rFwEcgModuleVersion);
  p[48] = rEcgModuleProtoVersion;
  p[49] = rManufacturer;
}

// Needs cSize readable bytes, like the other Read methods, and checks nothing. DecodeRecord meets
// this by passing a zero-filled copy of that size, so a short answer gives zeros in its missing
// fields.
void TConfigurationRec::Read(const std::uint8_t* p) {
  ReadDate(p, rDate);
  rTime.hour = p[4];
  rTime.minute = p[5];
  rTime.second = p[6];
  rLangCode = {p[7], p[8]};
  rBeep = p[9];
  rShutdownTimer = p[10];
  rShutdownTimerActive = p[11];
  rScreenOffTime = GetLE<std::uint16_t>(p + 12);
}
void TConfigurationRec::Write(std::uint8_t* p) const {
  WriteDate(p, rDate);
  p[4] = rTime.hour;
  p[5] = rTime.minute;
  p[6] = rTime.second;
  p[7] = rLangCode[0];
  p[8] = rLangCode[1];
  p[9] = rBeep;
  p[10] = rShutdownTimer;
  p[11] = rShutdownTimerActive;
  PutLE<std::uint16_t>(p + 12, rScreenOffTime);
}

void TBatteryRec::Read(const std::uint8_t* p) {
  rVoltage = GetLE<std::uint16_t>(p);
  rCharged = p[2];
  rBattaryStatus = p[3];
}
void TBatteryRec::Write(std::uint8_t* p) const {
  PutLE<std::uint16_t>(p, rVoltage);
  p[2] = rCharged;
  p[3] = rBattaryStatus;
}

// The sizes are signed 64-bit values at 0 and 8, and the count is a signed 32-bit value at 16, 20
// bytes in all.
void TFileSystemInfoRec::Read(const std::uint8_t* p) {
  rCapacity = GetLE<std::int64_t>(p);
  rFreeSpace = GetLE<std::int64_t>(p + 8);
  rFilesCount = GetLE<std::int32_t>(p + 16);
}
void TFileSystemInfoRec::Write(std::uint8_t* p) const {
  PutLE<std::int64_t>(p, rCapacity);
  PutLE<std::int64_t>(p + 8, rFreeSpace);
  PutLE<std::int32_t>(p + 16, rFilesCount);
}

void TEcgParamsRec::Read(const std::uint8_t* p) {
  rMeasFreq = GetLE<std::uint16_t>(p);
  rCableType = p[2];
  rFilterCode = GetLE<std::uint32_t>(p + 3);
  rRecordDuration = GetLE<std::uint32_t>(p + 7);
  rElectrodeControlEnable = p[11];
  rReconstructionMethod = p[12];
}
void TEcgParamsRec::Write(std::uint8_t* p) const {
  PutLE<std::uint16_t>(p, rMeasFreq);
  p[2] = rCableType;
  PutLE<std::uint32_t>(p + 3, rFilterCode);
  PutLE<std::uint32_t>(p + 7, rRecordDuration);
  p[11] = rElectrodeControlEnable;
  p[12] = rReconstructionMethod;
}

// Has the offsets of TEcgParamsRec up to byte 11 and lacks its last byte. The 32 bits at offset 7
// go to rInvDuration here, not to a record duration.
void THolterParamsRec::Read(const std::uint8_t* p) {
  rMeasFreq = GetLE<std::uint16_t>(p);
  rCableType = p[2];
  rFilterCode = GetLE<std::uint32_t>(p + 3);
  rInvDuration = GetLE<std::uint32_t>(p + 7);
  rElectrodeControlEnable = p[11];
}
void THolterParamsRec::Write(std::uint8_t* p) const {
  PutLE<std::uint16_t>(p, rMeasFreq);
  p[2] = rCableType;
  PutLE<std::uint32_t>(p + 3, rFilterCode);
  PutLE<std::uint32_t>(p + 7, rInvDuration);
  p[11] = rElectrodeControlEnable;
}

void TRecordingState::Read(const std::uint8_t* p) {
  ReadDateTime(p, rStartTime);
  // The start time takes seven bytes, so the duration begins at offset 7.
  rDuration = GetLE<std::uint32_t>(p + 7);
  rStartCode = p[11];
}
void TRecordingState::Write(std::uint8_t* p) const {
  WriteDateTime(p, rStartTime);
  PutLE<std::uint32_t>(p + 7, rDuration);
  p[11] = rStartCode;
}

// Model, Modification and Manufacturer are 32 bits wide here, but 16, 8 and 8 bits in TRecInfoRec.
// The two layouts agree only in the 32 name bytes, so one cannot be read as the other.
void TIdentificationData::Read(const std::uint8_t* p) {
  std::memcpy(Name.data(), p, 32);
  Model = GetLE<std::uint32_t>(p + 32);
  Modification = GetLE<std::uint32_t>(p + 36);
  Serial = GetLE<std::uint32_t>(p + 40);
  Manufacturer = GetLE<std::uint32_t>(p + 44);
  Day = p[48];
  Month = p[49];
  Year = GetLE<std::uint16_t>(p + 50);
}
void TIdentificationData::Write(std::uint8_t* p) const {
  std::memcpy(p, Name.data(), 32);
  PutLE<std::uint32_t>(p + 32, Model);
  PutLE<std::uint32_t>(p + 36, Modification);
  PutLE<std::uint32_t>(p + 40, Serial);
  PutLE<std::uint32_t>(p + 44, Manufacturer);
  p[48] = Day;
  p[49] = Month;
  PutLE<std::uint16_t>(p + 50, Year);
}

void TFileEntry::Read(const std::uint8_t* p) {
  std::memcpy(rName.data(), p, 32);
  rSize = GetLE<std::uint32_t>(p + 32);
  // Follows 32 name bytes and the 4-byte size; its own seven bytes complete the 43.
  ReadDateTime(p + 36, rTime);
}
void TFileEntry::Write(std::uint8_t* p) const {
  std::memcpy(p, rName.data(), 32);
  PutLE<std::uint32_t>(p + 32, rSize);
  WriteDateTime(p + 36, rTime);
}

TFileInfo FileInfoFromEntry(const TFileEntry& aEntry) {
  TFileInfo info;
  info.rName = AnsiBytesToStr(aEntry.rName.data(), aEntry.rName.size());
  info.rFileSize = aEntry.rSize;
  TDateTimeParts parts;
  parts.Year = aEntry.rTime.year;
  parts.Month = aEntry.rTime.month;
  parts.Day = aEntry.rTime.day;
  parts.Hour = aEntry.rTime.hour;
  parts.Minute = aEntry.rTime.minute;
  parts.Second = aEntry.rTime.second;
  // Setting 0 here makes the result independent of what a failed conversion leaves in rFileTime.
  // The entry is still returned, with its name and size.
  if (!TryEncodeDateTime(parts, info.rFileTime)) info.rFileTime = 0;
  return info;
}

TDateTime DefaultBirthdate() { return EncodeDate(1900, 1, 1); }

// ---- texts ----

std::u16string AnsiBytesToStr(const std::uint8_t* aBytes, std::size_t aCount) {
  std::u16string text = AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(aBytes), aCount));
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  // For a text of blanks only, b has run up to e, so the length is 0 and an empty text comes back.
  return text.substr(b, e - b);
}

void StrToAnsiBytes(std::u16string_view aText, std::uint8_t* aDest, std::size_t aRoom) {
  const std::string bytes = Utf16ToAnsi(aText);
  // The cut is made in ANSI bytes after conversion. A text that fills aRoom has no zero after it,
  // so readers must go by the fixed width.
  const std::size_t n = std::min(bytes.size(), aRoom);
  std::memcpy(aDest, bytes.data(), n);
  std::memset(aDest + n, 0, aRoom - n);
}

std::size_t WriteText(TBytes& aDest, std::u16string_view aText) {
  // The check comes before anything is appended, so aDest is unchanged when it throws. The count
  // is in UTF-16 units, and a character outside the basic plane counts as two.
  if (aText.size() > 0xFFFF) throw ERangeError("text of " + std::to_string(aText.size()) + " characters");
  // The count is little-endian while the units are big-endian: "AB" becomes 02 00 00 41 00 42, and
  // the result is 6.
  AppendLE<std::uint16_t>(aDest, static_cast<std::uint16_t>(aText.size()));
  for (char16_t c : aText) {
    const std::size_t at = aDest.size();
    aDest.resize(at + 2);
    PutBE<std::uint16_t>(aDest.data() + at, static_cast<std::uint16_t>(c));
  }
  return 2 + 2 * aText.size();
}

// An empty text takes 2 bytes, so a result of 0 can only mean that the text could not be read.
std::size_t ReadText(TByteView aSource, std::u16string& aText) {
  aText.clear();
  if (aSource.size() < 2) return 0;
  const std::size_t count = GetLE<std::uint16_t>(aSource.data());
  // Checked before the resize and the reads: a count of 3 needs 8 bytes. The count is at most
  // 65,535, so the sum cannot overflow.
  if (2 + 2 * count > aSource.size()) return 0;
  aText.resize(count);
  for (std::size_t i = 0; i < count; ++i) aText[i] = static_cast<char16_t>(GetBE<std::uint16_t>(aSource.data() + 2 + 2 * i));
  return 2 + 2 * count;
}

// ---- request payloads ----

TBytes RequestPayload(std::uint16_t aCode) {
  TBytes out{cTypeRequest};
  // The code 0x69, for example, gives the payload 1A 69 00.
  AppendLE<std::uint16_t>(out, aCode);
  return out;
}
TBytes IdentificationPayload(const TIdentificationData& aData) { return RecordPayload(cTypeSetIdentification, aData); }
TBytes ConfigurationPayload(const TConfigurationRec& aRec) { return RecordPayload(cTypeConfiguration, aRec); }
TBytes EcgParamsPayload(const TEcgParamsRec& aRec) { return RecordPayload(cTypeEcgParams, aRec); }
TBytes HolterParamsPayload(const THolterParamsRec& aRec) { return RecordPayload(cTypeHolterParams, aRec); }

TBytes OperationModePayload(std::int64_t aMode) {
  // The parameter is wider than the byte sent, so the check sees the full value; without it, 256
  // would go out as mode 0.
  if (aMode < 0 || aMode > 255) throw ERangeError("operation mode " + std::to_string(aMode));
  return TBytes{cTypeOperationMode, static_cast<std::uint8_t>(aMode)};
}

TBytes FirmwareBlockPayload(std::int64_t aPos, TByteView aData) {
  if (aData.size() > 1024) throw ERangeError("firmware block of " + std::to_string(aData.size()) + " bytes");
  if (aPos < 0 || aPos > 0xFFFFFFFFll) throw ERangeError("firmware position " + std::to_string(aPos));
  TBytes out{cTypeFirmwareBlock};
  // Position and length, four bytes each, come before the data. With the type byte that makes 9
  // bytes, so the largest block gives a payload of 1,033.
  AppendLE<std::uint32_t>(out, static_cast<std::uint32_t>(aPos));
  AppendLE<std::uint32_t>(out, static_cast<std::uint32_t>(aData.size()));
  Append(out, aData);
  return out;
}

void SetFileDataRange(TBytes& aPayload, std::int64_t aPos, std::int64_t aCount) {
  // Both values are checked before the payload is touched, so a refused range leaves the earlier
  // one in place.
  if (aPos < 0 || aPos > 0xFFFFFFFFll) throw ERangeError("file position " + std::to_string(aPos));
  if (aCount < 0 || aCount > 0xFFFFFFFFll) throw ERangeError("file count " + std::to_string(aCount));
  // On a payload that already has 41 bytes the resize changes nothing, and the type and name stay.
  // One request can thus be reused for successive ranges of a file.
  aPayload.resize(1 + 32 + 8);
  PutLE<std::uint32_t>(aPayload.data() + 33, static_cast<std::uint32_t>(aPos));
  PutLE<std::uint32_t>(aPayload.data() + 37, static_cast<std::uint32_t>(aCount));
}

TBytes FileDataRequestPayload(std::u16string_view aName, std::int64_t aPos, std::int64_t aCount) {
  TBytes out(1 + 32 + 8);
  SetFileDataRange(out, aPos, aCount);
  out[0] = cTypeGetFileData;
  StrToAnsiBytes(aName, out.data() + 1, 32);
  return out;
}

TBytes FileInfoRequestPayload(std::int64_t aIndex) {
  if (aIndex < 0 || aIndex > 0xFFFF) throw ERangeError("file index " + std::to_string(aIndex));
  TBytes out{cTypeGetFileInfo};
  // Index 1 gives C8 01 00.
  AppendLE<std::uint16_t>(out, static_cast<std::uint16_t>(aIndex));
  return out;
}

TBytes HolterFileListPayload() { return TBytes{cTypeGetHolterFileList, 1, 0}; }
TBytes StartHolterPayload() { return TBytes{cTypeStartHolter, 4}; }
TBytes DeleteHolterPayload() { return TBytes{cTypeDeleteHolter}; }

TBytes PatientPayload(const TPatientInfoRec& aPatient) {
  if (aPatient.Height < 0 || aPatient.Height > 0xFFFF) throw ERangeError("height " + std::to_string(aPatient.Height));
  if (aPatient.Weight < 0 || aPatient.Weight > 0xFFFF) throw ERangeError("weight " + std::to_string(aPatient.Weight));
  // The fixed part is the type, day, month, year, gender, height and weight. Seven texts follow,
  // at least two bytes each, so the smallest message has 24 bytes.
  TBytes out(10);
  out[0] = cTypePatientInfo;
  // These zeros are sent as the date when the birth date cannot be decoded.
  int y = 0, m = 0, d = 0;
  TDateTimeParts parts;
  if (TryDecodeDateTime(aPatient.Birthdate, parts)) {
    y = parts.Year;
    m = parts.Month;
    d = parts.Day;
  }
  out[1] = static_cast<std::uint8_t>(d);
  out[2] = static_cast<std::uint8_t>(m);
  PutLE<std::uint16_t>(out.data() + 3, static_cast<std::uint16_t>(y));
  // The wire value is inverted: true goes out as 0 and false as 1. DecodePatient turns it back the
  // same way.
  out[5] = aPatient.Gender ? 0 : 1;
  PutLE<std::uint16_t>(out.data() + 6, static_cast<std::uint16_t>(aPatient.Height));
  PutLE<std::uint16_t>(out.data() + 8, static_cast<std::uint16_t>(aPatient.Weight));
  // The texts carry no tags and are told apart by their order alone, which must match the list in
  // DecodePatient.
  for (const std::u16string* text : {&aPatient.Name, &aPatient.Note, &aPatient.IdCode, &aPatient.Address,
                                     &aPatient.Phone, &aPatient.Extra, &aPatient.Email})
    WriteText(out, *text);
  return out;
}

// ---- answers ----

bool DecodePatient(TByteView aPayload, TPatientInfoRec& aPatient) {
  // The reset and the default birth date come before the type check, so a refused payload leaves
  // no data of an earlier patient behind.
  aPatient = TPatientInfoRec{};
  aPatient.Birthdate = DefaultBirthdate();
  if (aPayload.empty() || aPayload[0] != cTypePatientInfo) return false;
  // RecordBytes drops the type byte, so each offset here is one less than in PatientPayload: the
  // height is at 5, not 6. Bytes that a short payload lacks read as zero.
  const auto fixed = RecordBytes<9>(aPayload);
  TDateTime birth = 0;
  // A date that cannot be encoded leaves the default birth date in place.
  if (TryEncodeDate(GetLE<std::uint16_t>(fixed.data() + 2), fixed[1], fixed[0], birth)) aPatient.Birthdate = birth;
  aPatient.Gender = fixed[4] == 0;
  aPatient.Height = GetLE<std::uint16_t>(fixed.data() + 5);
  aPatient.Weight = GetLE<std::uint16_t>(fixed.data() + 7);
  // Counted in the payload itself, type byte included, unlike the offsets into fixed.
  std::size_t at = 10;
  for (std::u16string* text : {&aPatient.Name, &aPatient.Note, &aPatient.IdCode, &aPatient.Address, &aPatient.Phone,
                               &aPatient.Extra, &aPatient.Email}) {
    // subspan must not start beyond the end, which a payload shorter than 10 bytes would cause. A
    // start exactly at the end is allowed and gives an empty view, on which ReadText returns 0.
    if (at > aPayload.size()) break;
    const std::size_t took = ReadText(aPayload.subspan(at), *text);
    // Each text starts where the one before it ends, so after an unreadable one the position of
    // the rest is unknown. The fields read so far are kept and the result is still true.
    if (took == 0) break;
    at += took;
  }
  return true;
}

// ---- filter codes ----

TFiltersModule FiltersFromCode(std::uint32_t aFilterCode) {
  // The position in the table is the bit number, so the order must not change. Code 0x005 has bits
  // 0 and 2 set and gives ftLF and ftAC60; bits from 12 up are ignored.
  static constexpr TFilterModule cByBit[12] = {ftLF, ftAC50, ftAC60, ftADS, ftF25, ftF35,
                                               ftHF005, ftHF001, ftHF0005, ftHF01, ftFinger, ftFQRS};
  TFiltersModule set;
  for (int bit = 0; bit < 12; ++bit)
    if (aFilterCode & (1u << bit)) set.Include(cByBit[bit]);
  return set;
}

// ---- live ECG ----

std::uint8_t RateCode(const TLiveEcgSettings& aSettings) {
  // Has an effect at 500 and at the default rates only; 1000 gives 4 with or without ftLF. Any
  // frequency other than 500 and 1000 is coded like the default 250.
  const bool lf = aSettings.Filters.Has(ftLF);
  switch (aSettings.MeasFreq) {
    case 500: return lf ? 1 : 3;
    case 1000: return 4;
    default: return lf ? 0 : 2;
  }
}

std::uint8_t HighPassCode(TFiltersModule aFilters) {
  std::uint8_t code = 0;
  // When several of these filters are set, the first match in this order wins. With none set the
  // code stays 0, the same as for ftHF005.
  if (aFilters.Has(ftHF0005)) code = 2;
  else if (aFilters.Has(ftHF001)) code = 1;
  else if (aFilters.Has(ftHF005)) code = 0;
  else if (aFilters.Has(ftHF01)) code = 3;
  // Bit 7 is independent of the choice above: ftHF001 with ftADS gives 0x81.
  if (aFilters.Has(ftADS)) code |= 0x80;
  return code;
}

// ftAC50 wins when both are set; 2 means neither.
std::uint8_t MainsCode(TFiltersModule aFilters) {
  if (aFilters.Has(ftAC50)) return 0;
  if (aFilters.Has(ftAC60)) return 1;
  return 2;
}

namespace {
void AppendRecordCrc(TBytes& aRecord, bool aCrc320) {
  // The CRC is computed as an argument, before AppendLE grows the record, so it covers just the
  // bytes present so far. It is separate from the CRC that BuildFrameInto later adds for the whole
  // frame.
  AppendLE<std::uint32_t>(aRecord, PacketCrc(aRecord.data(), aRecord.size(), aCrc320));
}
}  // namespace

TBytes SetupEcgRecord(const TLiveEcgSettings& aSettings, bool aCrc320) {
  if (aSettings.SamplingMode < 0 || aSettings.SamplingMode > 255)
    throw ERangeError("sampling mode " + std::to_string(aSettings.SamplingMode));
  if (aSettings.GainCode < 0 || aSettings.GainCode > 255)
    throw ERangeError("gain code " + std::to_string(aSettings.GainCode));
  // Bytes not set below go out as zero. The CRC brings the 44 bytes to 48.
  TBytes rec(44, 0);
  rec[0] = 1;
  rec[1] = static_cast<std::uint8_t>(aSettings.SamplingMode);
  rec[2] = aSettings.ElectrodesEnable ? 4 : 0;
  rec[3] = aSettings.ElectrodesEnable ? 3 : 0;
  // Fills the odd offsets 5, 7 and so on to 19, the second byte of eight pairs; the first byte of
  // each pair stays 0.
  for (int ch = 0; ch < 8; ++ch) rec[4 + 2 * ch + 1] = static_cast<std::uint8_t>(aSettings.GainCode);
  rec[20] = RateCode(aSettings);
  rec[38] = 10;
  rec[39] = 2;
  rec[40] = HighPassCode(aSettings.Filters);
  rec[41] = MainsCode(aSettings.Filters);
  // Inverted: 0 when ftFinger is set.
  rec[42] = aSettings.Filters.Has(ftFinger) ? 0 : 1;
  // One bit for each filter, so they combine: ftF25 with ftFQRS gives 0x50.
  rec[43] = static_cast<std::uint8_t>((aSettings.Filters.Has(ftF25) ? 0x10 : 0) |
                                      (aSettings.Filters.Has(ftF35) ? 0x20 : 0) |
                                      (aSettings.Filters.Has(ftFQRS) ? 0x40 : 0));
  AppendRecordCrc(rec, aCrc320);
  return rec;
}

TBytes StartStopEcgRecord(bool aStart, bool aCrc320) {
  TBytes rec{2, static_cast<std::uint8_t>(aStart ? 1 : 0), 0, 0};
  AppendRecordCrc(rec, aCrc320);
  return rec;
}

TBytes EcgDataRqRecord(std::uint32_t aFirstSample, bool aCrc320) {
  TBytes rec(8, 0);  // type, first sample, three zero bytes
  rec[0] = 3;
  // The sample number starts at offset 1, right after the type: sample 1000 gives 03 E8 03 00 00
  // 00 00 00 before the CRC.
  PutLE<std::uint32_t>(rec.data() + 1, aFirstSample);
  AppendRecordCrc(rec, aCrc320);
  return rec;
}

// The record must already carry its CRC, as it is copied unchanged. The 48-byte setup record gives
// a payload of 55 bytes.
TBytes LiveEcgPayload(TByteView aRecord, std::uint16_t aExpectedAnswer) {
  TBytes out{cTypeEcgStream, 0x02, 0x03};
  AppendLE<std::uint16_t>(out, aExpectedAnswer);
  AppendLE<std::uint16_t>(out, 1000);
  Append(out, aRecord);
  return out;
}

}  // namespace vl::link
