// The recorder wire format without threads: golden frames, the CRC word, resynchronisation over
// a byte string, the records at their offsets, the patient message, live-ECG records and the
// filter-code mapping.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/link/FrameReceiver.h"
#include "recordings/link/NrvBaseCom.h"
#include "recordings/link/NrvProtocol.h"

namespace vl::link {
namespace {

// Reads two digits per byte and skips blanks between the pairs. A single digit left at the end is
// dropped; text that is no number makes stoi throw, which fails the test.
TBytes Hex(const std::string& aText) {
  TBytes out;
  for (std::size_t i = 0; i + 1 < aText.size();) {
    if (aText[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(aText.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

TBytes Cat(std::initializer_list<TBytes> aParts) {
  TBytes out;
  for (const auto& p : aParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// By default a frame as the recorder expects it. With aCrc320 the last four bytes are zero instead
// of the CRC.
TBytes Frame(const TBytes& aPayload, std::uint8_t aClass = cClassMode, bool aCrc320 = false) {
  return BuildFrame(aPayload, aClass, aCrc320);
}

// ---- frames and sums ----

TEST(LinkFrame, GoldenRecorderInformationRequest) {
  const TBytes payload = RequestPayload(cCodeRecInfo);
  EXPECT_EQ(HexText(payload), "1A 69 00");
  // The length 0E 00 is 14: seven header bytes, three of payload, four of CRC. 07 is where the
  // payload starts, 2A the class, and 50 the sum of the six bytes before it. The CRC 0x103383C5
  // follows with its low byte first.
  EXPECT_EQ(HexText(Frame(payload)), "10 01 0E 00 07 2A 50 1A 69 00 C5 83 33 10");
  EXPECT_EQ(HexText(Frame(payload, cClassMode, true)), "10 01 0E 00 07 2A 50 1A 69 00 00 00 00 00");
}

TEST(LinkFrame, CrcTakesTheTailAsTheLowBytesOfAZeroFilledWord) {
  const TBytes ten = Hex("10 01 0E 00 07 2A 50 1A 69 00");
  // The ten bytes are the golden frame without its CRC, so the CRC covers header and payload
  // alike.
  EXPECT_EQ(CalcCrc32(ten.data(), ten.size()), 0x103383C5u);
  // The tail 1A 69 00 is the word 0x0000691A; written out in full it gives the same register.
  const TBytes padded = Hex("10 01 0E 00 07 2A 50 1A 69 00 00 00");
  EXPECT_EQ(CalcCrc32(padded.data(), padded.size()), 0x103383C5u);
  // One byte is one word holding that byte; no bytes leave the start value.
  const std::uint8_t one = 0x5A;
  const TBytes word = Hex("5A 00 00 00");
  EXPECT_EQ(CalcCrc32(&one, 1), CalcCrc32(word.data(), 4));
  // A null pointer is allowed with length 0, since nothing is read then.
  EXPECT_EQ(CalcCrc32(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(CalcSum8(ten.data(), 6), 0x50);
}

// The CRC word one bit at a time, as it is defined: each little-endian word (a short tail
// zero-filled at the top) XORed into the register, then 32 shifts.
std::uint32_t BitwiseCrc(const TBytes& aData) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t at = 0; at < aData.size(); at += 4) {
    std::uint32_t word = 0;
    // Byte k goes to bits 8k and up, so the first byte is the lowest. The second condition ends a
    // short tail early and leaves its upper bytes zero.
    for (std::size_t k = 0; k < 4 && at + k < aData.size(); ++k) word |= std::uint32_t{aData[at + k]} << (8 * k);
    reg ^= word;
    // The top bit is tested before the shift drops it. A tail of one byte also takes all 32
    // shifts, because it counts as a whole word.
    for (int bit = 0; bit < 32; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
  }
  return reg;
}

// Long inputs are taken in blocks of several words; every length around a block's end counts.
TEST(LinkFrame, CrcOfAnyLengthMatchesTheBitwiseDefinition) {
  // 8203 is 8192 + 11, so the longest input leaves a tail that is no multiple of four.
  TBytes data(8203);
  std::uint32_t x = 99;
  // A fixed start value gives the same bytes in every run, so a failure can be repeated. The
  // product wraps at 32 bits, which is defined for unsigned numbers; bits 16 to 23 are taken
  // because the lowest bits of such a generator repeat after a few steps.
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (std::size_t n : {0, 1, 3, 4, 5, 15, 16, 17, 19, 20, 31, 32, 33, 47, 48, 63, 64, 67, 8192, 8203}) {
    const TBytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(CalcCrc32(part.data(), part.size()), BitwiseCrc(part)) << n;
  }
}

// Where the processor has the carry-less multiply, long inputs are folded 64 bytes at a time and
// the rest goes through the tables: it must give the tables' word for every length around the
// fold's steps (every length up to 300), long frames, and starts at any alignment.
TEST(LinkFrame, FoldedCrcEqualsTheTables) {
  // The 16 extra bytes leave room for the longest run from the last start: 15 + 65535 is 65550,
  // within the 65551 bytes.
  TBytes data(65535 + 16);
  std::uint32_t x = 7;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  for (std::size_t start = 0; start < 4; ++start)
    for (std::size_t n = 0; n <= 300; ++n)
      ASSERT_EQ(CalcCrc32(data.data() + start, n), CalcCrc32Tables(data.data() + start, n)) << start << " " << n;
  for (std::size_t start : {0, 1, 7, 15})
    for (std::size_t n : {1023, 1024, 8192 + 8, 8192 + 12, 8205, 65535})
      EXPECT_EQ(CalcCrc32(data.data() + start, n), CalcCrc32Tables(data.data() + start, n)) << start << " " << n;
  // Words of all ones and all zeros reach every bit of the fold's constants.
  for (std::uint8_t fill : {0x00, 0xFF}) {
    // The three extra bytes add a short tail after the whole words. The comparison is with the
    // bitwise sum, so an error shared by the fold and the tables would show as well.
    const TBytes same(4096 + 3, fill);
    EXPECT_EQ(CalcCrc32(same.data(), same.size()), BitwiseCrc(same)) << int{fill};
  }
}

// The largest payload must fill the largest frame exactly, so the two constants can only be
// changed together. One byte more is refused with an exception, not cut.
TEST(LinkFrame, LengthLimits) {
  EXPECT_EQ(Frame(TBytes(cMaxPayloadSize, 0xAE)).size(), cMaxFrameSize);
  EXPECT_THROW(Frame(TBytes(cMaxPayloadSize + 1, 0xAE)), ERangeError);
}

// ---- resynchronisation over a byte string ----

struct TResyncCase {
  const char* Name;
  TBytes Input;
  std::vector<std::string> Expected;  // per call: the reports it raised, then "payload HEX" or "none"
  // When set, the receiver expects a zero CRC word and refuses any other, even a correct CRC-32.
  bool Crc320 = false;
};

// Calls the receiver again and again on one byte string and writes down what each call reported
// and returned. The reports are cleared after each call, so each stands before the result of its
// own call; "!" marks a report with abort.
std::vector<std::string> RunResync(const TResyncCase& aCase) {
  TMemoryFrameLink link(aCase.Input);
  TFrameRules rules;
  rules.Crc320 = aCase.Crc320;
  TBytes buffer, payload;
  std::vector<std::string> seen;
  // The bound of 32 calls ends the test if a receiver ever stopped making progress in a way the
  // check below does not catch.
  for (int guard = 0; guard < 32 && link.Remaining() > 0; ++guard) {
    const std::int64_t before = link.Position();
    const bool ok = ExecRecvFrame(link, rules, buffer, payload);
    for (const auto& r : link.Reports())
      seen.push_back(std::string(NrvComErrorName(r.Error)) + (r.Abort ? "! " : " ") + r.Message);
    link.ClearReports();
    seen.push_back(ok ? "payload " + HexText(payload) : "none");
    // A failed call that moved, such as one with a bad CRC, is followed by another. Only a failure
    // at an unchanged position ends the loop, because the string will not grow.
    if (!ok && link.Position() == before) break;  // waits for bytes that never come
  }
  return seen;
}

TEST(LinkFrame, ResyncTable) {
  const TBytes f1 = Frame(Hex("A6 20 0E 55"));
  const TBytes f2 = Frame(Hex("B3 11"));
  const TBytes f3 = Frame(Hex("A8 02"));
  TBytes badCrc = f1;
  // Damages only the CRC, so the header passes and the whole frame is taken before it is refused.
  badCrc.back() ^= 0xFF;
  TBytes hugeHeader = Hex("10 01 01 40 07 2A 00");  // 16,385 bytes: one more than the ring holds
  // The sum is made right again so that the length, 0x4001, is the only thing to refuse. The two
  // headers below are treated the same way.
  hugeHeader[6] = CalcSum8(hugeHeader.data(), 6);
  // In a frame of 14 bytes the CRC takes bytes 10 to 13, so an offset of 11 leaves no room for
  // payload.
  TBytes offsetOutside = Hex("10 01 0E 00 0B 2A 00");  // payload would start at the CRC
  offsetOutside[6] = CalcSum8(offsetOutside.data(), 6);
  // Length 11 is just the seven header bytes and the four of the CRC.
  TBytes tooShort = Hex("10 01 0B 00 07 2A 00");  // no payload byte at all
  tooShort[6] = CalcSum8(tooShort.data(), 6);
  // The header still promises 15 bytes, so the receiver takes these 9 and the first 6 of the next
  // frame, and the CRC fails. As only the start byte is consumed, the other 8 are skipped and the
  // next frame is found whole.
  TBytes cut(f1.begin(), f1.begin() + 9);  // a frame cut short by the next one
  TBytes realCrc = f2;                     // correct CRC-32, but the link expects 0

  // A refused header is passed over within the same call: one byte is dropped, the other six are
  // skipped as "count6", and that call still returns the next frame. A CRC failure ends its call
  // with "none", and the skipping is reported by the call after it. Bytes that end inside a header
  // raise no report.
  const TResyncCase cases[] = {
      {"one frame", f1, {"payload A6 20 0E 55"}},
      {"garbage before a frame", Cat({Hex("01 02 03"), f1}),
       {"nrvWarningSeekHead WarningSeekHead count3", "payload A6 20 0E 55"}},
      {"a bad header sum", Cat({Hex("10 00 00 00 00 00 00"), f2}),
       {"nrvErrorCrcHeader ErrorCrcHeader", "nrvWarningSeekHead WarningSeekHead count6", "payload B3 11"}},
      {"a wrong class mode is reported with abort and still delivered", Frame(Hex("B3 11"), 0x2B),
       {"nrvErrorClassMode! ErrorClassMode", "payload B3 11"}},
      {"several frames in one chunk", Cat({f1, f2, f3}),
       {"payload A6 20 0E 55", "payload B3 11", "payload A8 02"}},
      {"a CRC failure consumes only the start byte", Cat({badCrc, f2}),
       {"nrvErrorCrc! DoExecRecvPacked ErrorCRC", "none",
        "nrvWarningSeekHead WarningSeekHead count" + std::to_string(badCrc.size() - 1), "payload B3 11"}},
      {"a header longer than the ring is refused", Cat({hugeHeader, f2}),
       {"nrvErrorCrcHeader ErrorFrameHeader length 16385 offset 7", "nrvWarningSeekHead WarningSeekHead count6",
        "payload B3 11"}},
      {"a payload offset outside the frame is refused", Cat({offsetOutside, f2}),
       {"nrvErrorCrcHeader ErrorFrameHeader length 14 offset 11", "nrvWarningSeekHead WarningSeekHead count6",
        "payload B3 11"}},
      {"a frame without payload is refused", Cat({tooShort, f2}),
       {"nrvErrorCrcHeader ErrorFrameHeader length 11 offset 7", "nrvWarningSeekHead WarningSeekHead count6",
        "payload B3 11"}},
      {"a frame cut short by the next one", Cat({cut, f2}),
       {"nrvErrorCrc! DoExecRecvPacked ErrorCRC", "none", "nrvWarningSeekHead WarningSeekHead count8",
        "payload B3 11"}},
      {"bytes that end inside a header", Hex("10 01 0E"), {"none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RunResync(c), c.Expected);
  }

  SCOPED_TRACE("CRC switched off");
  EXPECT_EQ(RunResync({"zero CRC accepted", Frame(Hex("B3 11"), cClassMode, true), {}, true}),
            std::vector<std::string>{"payload B3 11"});
  // Only the first entry is compared; after the refusal the remaining bytes are searched as well
  // and add entries of their own.
  EXPECT_EQ(RunResync({"a correct CRC-32 is refused", realCrc, {}, true}).front(),
            "nrvErrorCrc! DoExecRecvPacked ErrorCRC");
}

// ---- records ----

TEST(LinkRecords, RecorderInformationFieldsAtTheirOffsets) {
  TBytes payload(1 + TRecInfoRec::cSize);
  payload[0] = cRecInfoRecType;
  // Byte i of the payload holds i, so a field's value tells where it was read. The record starts
  // after the type byte, so its byte 32 holds 33: the model at bytes 32 and 33 reads 0x21, 0x22,
  // low byte first.
  for (std::size_t i = 1; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  const char name[] = "  VL-1 Holter ";
  // Copied without its terminating zero; the next line clears the rest of the 32 name bytes, which
  // otherwise still hold the counting pattern. The blanks at both ends must be trimmed off.
  std::copy(name, name + sizeof name - 1, payload.begin() + 1);
  std::fill(payload.begin() + 1 + sizeof name - 1, payload.begin() + 33, 0);
  TRecInfoRec r;
  ASSERT_TRUE(DecodeRecord(payload, cRecInfoRecType, r));
  EXPECT_EQ(AnsiBytesToStr(r.rName.data(), r.rName.size()), u"VL-1 Holter");
  EXPECT_EQ(r.rModel, 0x2221);            // bytes 32, 33 of the record
  EXPECT_EQ(r.rModification, 0x23);
  EXPECT_EQ(r.rSerial, 0x27262524u);
  EXPECT_EQ(r.rFWVersion, 0x2928);
  EXPECT_EQ(r.rProtocolVersion, 0x2A);
  EXPECT_EQ(r.rManufDate, (TDateRec{0x2B, 0x2C, 0x2E2D}));
  EXPECT_EQ(r.rFwEcgModuleVersion, 0x302F);
  EXPECT_EQ(r.rEcgModuleProtoVersion, 0x31);
  EXPECT_EQ(r.rManufacturer, 0x32);
}

TEST(LinkRecords, ShortAnswersLeaveZeroLongOnesAreCutOtherTypesClear) {
  TBatteryRec b;
  // The answer ends after the voltage, so the fields behind it must read 0 instead of failing the
  // whole record.
  ASSERT_TRUE(DecodeRecord(Hex("A6 10 0E"), cTypeBatteryInfo, b));
  EXPECT_EQ(b.rVoltage, 0x0E10);
  EXPECT_EQ(b.rCharged, 0);
  // The two FF bytes lie beyond the record and are ignored.
  ASSERT_TRUE(DecodeRecord(Hex("A6 10 0E 55 01 FF FF"), cTypeBatteryInfo, b));
  EXPECT_EQ(b.rBattaryStatus, 1);
  // The record still holds the previous battery values here; a wrong type must clear them, so that
  // a caller who ignores the result sees no old voltage.
  EXPECT_FALSE(DecodeRecord(Hex("B3 11 22 33 44"), cTypeBatteryInfo, b));
  EXPECT_EQ(b.rVoltage, 0);
}

// Writing what was read gives the same bytes for every record (fields neither overlap nor leave
// gaps), and the file entry and configuration put their date and time where the recorder does.
template <typename TRec>
void ExpectRoundTrip(const char* aName) {
  SCOPED_TRACE(aName);
  std::array<std::uint8_t, TRec::cSize> bytes{};
  // Neighbouring bytes differ, so swapped bytes or fields written to the wrong place change the
  // result.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  TRec rec;
  rec.Read(bytes.data());
  // Starts as zeros, so a byte that Write leaves out does not keep its pattern value.
  std::array<std::uint8_t, TRec::cSize> back{};
  rec.Write(back.data());
  EXPECT_EQ(back, bytes);
}

TEST(LinkRecords, EveryRecordWritesBackWhatItRead) {
  ExpectRoundTrip<TRecInfoRec>("TRecInfoRec");
  ExpectRoundTrip<TConfigurationRec>("TConfigurationRec");
  ExpectRoundTrip<TBatteryRec>("TBatteryRec");
  ExpectRoundTrip<TFileSystemInfoRec>("TFileSystemInfoRec");
  ExpectRoundTrip<TEcgParamsRec>("TEcgParamsRec");
  ExpectRoundTrip<THolterParamsRec>("THolterParamsRec");
  ExpectRoundTrip<TRecordingState>("TRecordingState");
  ExpectRoundTrip<TIdentificationData>("TIdentificationData");
  ExpectRoundTrip<TFileEntry>("TFileEntry");
}

TEST(LinkRecords, FileEntryBecomesFileInfo) {
  TBytes payload = Hex("AB");
  TBytes name(32, 0);
  // The blank in front and the tab behind are there to be trimmed. The rest of the 32 bytes stays
  // zero and must not end up in the name.
  const std::string text = " STUDY01.KVF\t";
  std::copy(text.begin(), text.end(), name.begin());
  payload.insert(payload.end(), name.begin(), name.end());
  // Size and year have their low byte first: 00 28 00 00 is 0x2800, and E9 07 is 2025. Day and
  // month come before the year.
  const TBytes rest = Hex("00 28 00 00 11 0C E9 07 0D 2D 3B");  // 10,240 bytes, 17.12.2025 13:45:59
  payload.insert(payload.end(), rest.begin(), rest.end());
  TFileEntry entry;
  ASSERT_TRUE(DecodeRecord(payload, cTypeFileInfo, entry));
  const TFileInfo info = FileInfoFromEntry(entry);
  EXPECT_EQ(info.rName, u"STUDY01.KVF");
  EXPECT_EQ(info.rFileSize, 10240);
  EXPECT_EQ(FormatIsoDateTime(info.rFileTime), "2025-12-17T13:45:59.000");
  // A date that does not exist gives the time 0 and no exception, so one damaged entry cannot
  // spoil a file list.
  entry.rTime.month = 13;
  EXPECT_EQ(FileInfoFromEntry(entry).rFileTime, 0);
}

TEST(LinkRecords, ConfigurationClockBytes) {
  TConfigurationRec c;
  c.rDate.SetDate(2026, 12, 17);
  c.rTime.SetTime(9, 8, 7);
  c.rScreenOffTime = 0x1234;
  // After the type byte come day 17, month 12, the year 2026 as EA 07, then hour, minute and
  // second. The screen-off time ends the record, low byte first.
  EXPECT_EQ(HexText(ConfigurationPayload(c)), "A7 11 0C EA 07 09 08 07 00 00 00 00 00 34 12");
}

// ---- request payloads ----

TEST(LinkRequests, PayloadsAndTheirRanges) {
  struct TCase {
    const char* Name;
    std::function<TBytes()> Build;
    const char* Expected;  // nullptr: a range error
  };
  // The limits follow from the field widths: one byte for the mode, two for a file entry, four for
  // position and size. Values outside are refused, since cutting them would ask for something
  // else: 65536 would become entry 0. Numbers go low byte first, as 0x12345 becomes 45 23 01 00; a
  // firmware block holds at most 1024 bytes.
  const TCase cases[] = {
      {"delete all", [] { return RequestPayload(cCodeDeleteAllFiles); }, "1A 5A 00"},
      {"operation mode 255", [] { return OperationModePayload(255); }, "AF FF"},
      {"operation mode 256", [] { return OperationModePayload(256); }, nullptr},
      {"operation mode -1", [] { return OperationModePayload(-1); }, nullptr},
      {"file entry 1", [] { return FileInfoRequestPayload(1); }, "C8 01 00"},
      {"file entry 65535", [] { return FileInfoRequestPayload(65535); }, "C8 FF FF"},
      {"file entry 65536", [] { return FileInfoRequestPayload(65536); }, nullptr},
      {"Holter file list", [] { return HolterFileListPayload(); }, "CB 01 00"},
      {"start Holter", [] { return StartHolterPayload(); }, "C9 04"},
      {"delete Holter", [] { return DeleteHolterPayload(); }, "CC"},
      {"file data", [] { return FileDataRequestPayload(u"A.KVF", 0x12345, 8192); },
       "C6 41 2E 4B 56 46 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 45 23 01 00 "
       "00 20 00 00"},
      {"file data at a negative position", [] { return FileDataRequestPayload(u"A", -1, 1); }, nullptr},
      {"file data beyond 32 bits", [] { return FileDataRequestPayload(u"A", 0, 0x100000000ll); }, nullptr},
      {"firmware block", [] { return FirmwareBlockPayload(1024, Hex("01 02")); }, "AC 00 04 00 00 02 00 00 00 01 02"},
      {"firmware block too long", [] { return FirmwareBlockPayload(0, TBytes(1025)); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Expected) EXPECT_EQ(HexText(c.Build()), c.Expected);
    else EXPECT_THROW(c.Build(), ERangeError);
  }
  // A name longer than 32 bytes is cut to them.
  EXPECT_EQ(FileDataRequestPayload(std::u16string(40, u'N'), 0, 0).size(), 1u + 32 + 8);
}

// ---- patient message ----

TEST(LinkPatient, BuildAndDecode) {
  TPatientInfoRec p;
  p.Birthdate = EncodeDate(1970, 5, 31);
  p.Gender = true;
  p.Height = 180;
  p.Weight = 75;
  p.Name = u"Иванов И.";
  p.Note = u"n";
  p.Email = u"a@b";
  const TBytes payload = PatientPayload(p);
  // The name has 9 characters, the note 1 and the address 3, at two bytes each.
  EXPECT_EQ(payload.size(), 24u + 2 * (9 + 1 + 3));
  // After the type come day, month and year, then 0 for Gender true, height 180, weight 75 and the
  // name's length in characters. These numbers have their low byte first, unlike the text that
  // follows.
  EXPECT_EQ(HexText(TByteView(payload).first(12)), "C3 1F 05 B2 07 00 B4 00 4B 00 09 00");
  EXPECT_EQ(HexText(TByteView(payload).subspan(12, 4)), "04 18 04 32");  // "Ив" in UTF-16 big-endian
  TPatientInfoRec back;
  ASSERT_TRUE(DecodePatient(payload, back));
  EXPECT_EQ(back, p);

  p.Gender = false;
  EXPECT_EQ(PatientPayload(p)[5], 1);
  p.Height = 65536;
  EXPECT_THROW(PatientPayload(p), ERangeError);
  // Height goes back to a valid value, so that the next exception can only come from the weight.
  p.Height = 0;
  p.Weight = -1;
  EXPECT_THROW(PatientPayload(p), ERangeError);
}

TEST(LinkPatient, TextRunningPastTheEndStopsTheReading) {
  // Name says 10 characters and carries 4; the numbers before it stay.
  const TBytes payload = Hex("C3 01 02 D0 07 00 AA 00 BB 00 0A 00 00 41 00 42 00 43 00 44 01 00 00 45");
  TPatientInfoRec p;
  ASSERT_TRUE(DecodePatient(payload, p));
  EXPECT_EQ(FormatIsoDate(p.Birthdate), "2000-02-01");
  EXPECT_TRUE(p.Gender);
  EXPECT_EQ(p.Height, 0xAA);
  EXPECT_EQ(p.Weight, 0xBB);
  EXPECT_EQ(p.Name, u"");
  EXPECT_EQ(p.Note, u"");
  EXPECT_EQ(p.Email, u"");

  // An invalid birth date keeps 1 January 1900; another type gives the empty patient.
  ASSERT_TRUE(DecodePatient(Hex("C3 1F 02 D0 07"), p));
  EXPECT_EQ(FormatIsoDate(p.Birthdate), "1900-01-01");
  EXPECT_FALSE(DecodePatient(Hex("B3 11"), p));
  EXPECT_EQ(p.Height, 0);
}

// ---- filters and live ECG ----

TEST(LinkFilters, CodeBitsMapToModules) {
  const std::pair<std::uint32_t, TFilterModule> cases[] = {
      {0x001, ftLF},    {0x002, ftAC50},   {0x004, ftAC60}, {0x008, ftADS},    {0x010, ftF25},   {0x020, ftF35},
      {0x040, ftHF005}, {0x080, ftHF001}, {0x100, ftHF0005}, {0x200, ftHF01}, {0x400, ftFinger}, {0x800, ftFQRS},
  };
  for (const auto& [bit, module] : cases) {
    SCOPED_TRACE(bit);
    const TFiltersModule set = FiltersFromCode(bit);
    // The code's bit order differs from the order of the modules, so each code bit is checked
    // alone and must set exactly the bit of its module.
    EXPECT_EQ(set.Bits(), 1u << module);
  }
  // Bits above the twelve known ones are dropped, so a code with unknown bits still decodes.
  EXPECT_EQ(FiltersFromCode(0xF000).Bits(), 0);
  EXPECT_EQ(FiltersFromCode(0xFFF).Bits(), 0x0FFF);
}

TEST(LinkLiveEcg, SetupRecord) {
  TLiveEcgSettings s;
  s.MeasFreq = 500;
  s.Filters = {ftAC50, ftHF005, ftADS};
  const TBytes rec = SetupEcgRecord(s, false);
  ASSERT_EQ(rec.size(), 48u);
  EXPECT_EQ(rec[0], 1);
  EXPECT_EQ(rec[1], 7);
  // The channel gains lie two bytes apart, so the eighth is at 5 + 2 * 7 = 19. Checking first and
  // last shows that the gain reaches the whole row.
  EXPECT_EQ(rec[5], 1);   // gain of the first channel
  EXPECT_EQ(rec[19], 1);  // gain of the eighth
  EXPECT_EQ(rec[20], 3);
  EXPECT_EQ(rec[38], 10);
  EXPECT_EQ(rec[39], 2);
  EXPECT_EQ(rec[40], 0x80);
  EXPECT_EQ(rec[41], 0);
  EXPECT_EQ(rec[42], 1);
  // The record carries its own CRC over its first 44 bytes, apart from the CRC of the frame around
  // it. With the CRC switched off these four bytes are zero.
  EXPECT_EQ(GetLE<std::uint32_t>(rec.data() + 44), CalcCrc32(rec.data(), 44));
  EXPECT_EQ(GetLE<std::uint32_t>(SetupEcgRecord(s, true).data() + 44), 0u);

  struct TCodes {
    std::int32_t Freq;
    TFiltersModule Filters;
    int Rate, HighPass, Mains;
  };
  // The same 250 Hz gives rate code 0 with ftLF and 2 without it; the unlisted 333 Hz also gives
  // 2. Where two high-pass filters are set, one decides: ftHF0005 over ftHF01, and ftHF001 over
  // ftHF005. ftADS adds 0x80 to that code. The mains code is 2 when neither mains filter is set.
  const TCodes codes[] = {
      {250, {ftLF}, 0, 0, 2},          {250, {}, 2, 0, 2},           {500, {ftLF, ftAC60}, 1, 0, 1},
      {1000, {ftHF0005, ftHF01}, 4, 2, 2}, {333, {ftHF01, ftADS}, 2, 0x83, 2}, {250, {ftHF001, ftHF005}, 2, 1, 2},
  };
  for (const auto& c : codes) {
    TLiveEcgSettings t;
    t.MeasFreq = c.Freq;
    t.Filters = c.Filters;
    SCOPED_TRACE(std::to_string(c.Freq) + " " + std::to_string(c.Filters.Bits()));
    EXPECT_EQ(RateCode(t), c.Rate);
    EXPECT_EQ(HighPassCode(c.Filters), c.HighPass);
    EXPECT_EQ(MainsCode(c.Filters), c.Mains);
  }
  // The gain has one byte; 256 must be refused, as it would otherwise be sent as 0.
  s.GainCode = 256;
  EXPECT_THROW(SetupEcgRecord(s, false), ERangeError);
}

TEST(LinkLiveEcg, RequestRecords) {
  EXPECT_EQ(HexText(StartStopEcgRecord(true, true)), "02 01 00 00 00 00 00 00");
  // The sample number follows the record type, low byte first. The last four bytes are the CRC
  // word, zero here because the CRC is switched off.
  EXPECT_EQ(HexText(EcgDataRqRecord(0x01020304, true)), "03 04 03 02 01 00 00 00 00 00 00 00");
  const TBytes stop = StartStopEcgRecord(false, false);
  EXPECT_EQ(GetLE<std::uint32_t>(stop.data() + 4), CalcCrc32(stop.data(), 4));
  // In front of the record the payload repeats the record's first byte, 02, and gives its length
  // of eight bytes as 08 00.
  EXPECT_EQ(HexText(LiveEcgPayload(StartStopEcgRecord(false, true), cLiveAnswerShort)),
            "B1 02 03 08 00 E8 03 02 00 00 00 00 00 00 00");
}

// ---- log text ----

TEST(LinkLog, HexDumpLines) {
  TBytes sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<std::uint8_t>(i * 17);
  // A full line is followed at once by the address of the next, so sixteen bytes end with an empty
  // "0010:".
  EXPECT_EQ(TBaseCommunicator::HexDumpText(sixteen.data(), 16),
            "0000: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\r\n0010:");
  sixteen.push_back(0x10);
  // The first line takes 53 characters: five for "0000:" and three for each of its sixteen bytes.
  EXPECT_EQ(TBaseCommunicator::HexDumpText(sixteen.data(), 17).substr(53), "\r\n0010: 10");
  EXPECT_EQ(TBaseCommunicator::HexDumpText(nullptr, 0), "0000:");
}

TEST(LinkDescribe, NamesTheTypeAndItsFields) {
  // Numbers are shown in decimal: 10 0E is 0x0E10, or 3600, and 0x55 is 85. A field the payload is
  // too short for reads "missing", and an unknown type gets no name, only its bytes.
  EXPECT_EQ(DescribePayload(Hex("1A 69 00")), "type 0x1A request\ncode: 0x69 (recorder information)\n");
  EXPECT_EQ(DescribePayload(Hex("A6 10 0E 55 01")), "type 0xA6 battery\nvoltage: 3600\ncharged: 85\nstatus: 1\n");
  EXPECT_EQ(DescribePayload(Hex("A8")), "type 0xA8 event\nevent type: missing\n");
  EXPECT_EQ(DescribePayload(Hex("42 01")), "type 0x42\nbytes: 01\n");
}

}  // namespace
}  // namespace vl::link
