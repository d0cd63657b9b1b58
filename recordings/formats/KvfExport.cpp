/*
 * Turns a recording into three kinds of export: a text list of beat intervals (.nn), a text card
 * of patient and recording data (.imp) and a binary interval list behind a masked header (.rr).
 * Each export runs inside Guarded, which turns exceptions into false and a message. Within it the
 * recording is opened for reading, the content is gathered in memory, the target name is built,
 * the recording is released, and WriteExport then stores the bytes. NormalIntervals feeds both
 * interval lists, and the .rr export first runs the .imp export. MakeRrHeader and ReadRrHeader are
 * inverses, so a change to one needs the same change in the other.
 */
#include "recordings/formats/KvfExport.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "foundation/AtomicFile.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"
#include "recordings/formats/KvfcRecordFile.h"

namespace vl {
namespace {

constexpr char16_t cMale[] = u"мужской";
constexpr char16_t cFemale[] = u"женский";
constexpr const char* cLineEnd = "\r\n";
// The longest interval a signed 16-bit .rr entry holds.
constexpr std::int64_t cMaxRrInterval = 32767;
// The fixed part of the .rr marker, hidden under the random bytes.
constexpr std::uint8_t cRrTag[6] = {'V', 'L', 'R', 'R', '0', '1'};

// The tokens of a format: runs of one letter (the letter in lower case and the run's length),
// text in single or double quotes (copied without its quotes), the half-day markers "AM/PM",
// "A/P" and "AMPM" in any case (the marker as written), and every other character as itself.
enum class TTokenKind { tkRun, tkLiteral, tkAmPm };

// Walks the format from left to right and hands each token to aEmit as kind, letter, length and
// text. Quotes are tried first, then half-day markers, then runs, so a marker inside quotes stays
// plain text.
template <typename TEmit>
void ForEachToken(const std::string& aFormat, TEmit&& aEmit) {
  auto startsWithNoCase = [&](std::size_t aAt, std::string_view aWhat) {
    // aAt stays below the format's length here, so the unsigned subtraction cannot wrap.
    if (aFormat.size() - aAt < aWhat.size()) return false;
    for (std::size_t k = 0; k < aWhat.size(); ++k) {
      const char c = aFormat[aAt + k];
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != aWhat[k]) return false;
    }
    return true;
  };
  std::size_t i = 0;
  while (i < aFormat.size()) {
    const char c = aFormat[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = aFormat.find(c, i + 1);
      // A quote that is never closed takes the rest of the format as its text.
      const std::size_t end = close == std::string::npos ? aFormat.size() : close;
      aEmit(TTokenKind::tkLiteral, '\0', 0, aFormat.substr(i + 1, end - i - 1));
      i = close == std::string::npos ? end : end + 1;
      continue;
    }
    // Markers must be tried before runs, or the "a" of "am/pm" would be taken as a run of its own.
    std::size_t marker = 0;
    for (const std::string_view m : {std::string_view("am/pm"), std::string_view("ampm"), std::string_view("a/p")})
      if (marker == 0 && startsWithNoCase(i, m)) marker = m.size();
    if (marker != 0) {
      aEmit(TTokenKind::tkAmPm, 'a', marker, aFormat.substr(i, marker));
      i += marker;
      continue;
    }
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    std::size_t j = i + 1;
    while (j < aFormat.size() && aFormat[j] == c) ++j;
    // Runs are matched by exact case, so "Hh" gives two runs of one. The letter goes out in lower
    // case for comparing, while the text keeps its spelling so that unknown letters can be copied
    // unchanged.
    aEmit(TTokenKind::tkRun, lower, j - i, aFormat.substr(i, j - i));
    i = j;
  }
}

// Pads with zeros to at least aWidth and never cuts: 7 at width 2 gives "07", 123 at width 2 gives
// "123".
std::string Digits(std::int64_t aValue, std::size_t aWidth) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(aWidth), static_cast<long long>(aValue));
  return buf;
}

// The recording length in milliseconds; raises for a recording without a sampling rate.
std::int64_t TotalMs(const TKvfcRecordFile& aRecord) {
  if (aRecord.EcgMeasFreq() <= 0) throw std::runtime_error("the recording has no sampling rate");
  // Multiplying in 64 bits before dividing keeps the fraction of a second: 1,001 counts at 250 Hz
  // give 4,004 ms, where dividing first would give 4,000.
  return std::int64_t{aRecord.EcgLength()} * 1000 / aRecord.EcgMeasFreq();
}

// Intervals between consecutive normal beats of [aStart, aStart + aLength), paired only inside
// portions of ten minutes. aMax drops longer intervals (the pairing goes on from the later beat).
std::vector<std::int64_t> NormalIntervals(TKvfcRecordFile& aRecord, std::int64_t aStart, std::int64_t aLength,
                                          std::int64_t aMax) {
  std::vector<std::int64_t> out;
  const std::int64_t end = aStart + aLength;
  for (std::int64_t p = aStart; p < end; p += cExportPortionMs) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(cExportPortionMs, end - p));
    const TBeatArray beats = aRecord.GetBeatChannelBuf(static_cast<std::int32_t>(p), n);
    std::int64_t previous = 0;  // 0: no previous normal beat in this portion
    for (const TBeat& b : beats) {
      // A beat with Hr 0 is passed over without ending the pair. Beats at 1000, 1800 (Hr 0) and
      // 2600 therefore give one interval of 1600.
      if (b.Hr == 0) continue;
      if (previous != 0) {
        const std::int64_t d = std::int64_t{b.Time} - previous;
        if (d <= aMax) out.push_back(d);
      }
      // Set even when the interval was dropped, so one long pause costs one interval and the next
      // is measured from the beat after it.
      previous = b.Time;
    }
  }
  return out;
}

// Owns the open recording, which lets an export release it early by resetting Record; references
// into it end at that point.
struct TOpened {
  std::unique_ptr<TKvfcRecordFile> Record;
  TDateTime Start = 0;
};

TOpened Open(const std::string& aFileName) {
  TOpened o;
  o.Record = std::make_unique<TKvfcRecordFile>(aFileName, TRecordFileMode::rfmRead);
  o.Start = o.Record->StartRecordTime();
  return o;
}

// Runs one export; any failure becomes false and the reason in aError.
template <typename TWork>
bool Guarded(std::string* aError, TWork&& aWork) {
  try {
    aWork();
    // The caller may pass no error string. On success an earlier message is cleared, so a
    // non-empty text belongs to a failed call.
    if (aError) aError->clear();
    return true;
  } catch (const std::exception& e) {
    if (aError) *aError = e.what();
  } catch (...) {
    if (aError) *aError = "unknown error";
  }
  return false;
}

std::string Ansi(const std::u16string& aText) { return Utf16ToAnsi(aText); }

// Replaces aTarget with aBytes, never when aTarget is the recording aSource itself.
void WriteExport(const std::string& aSource, const std::string& aTarget, std::string_view aBytes) {
  // The check comes before the write because the target name is derived from patient data and a
  // folder, and could name the source file.
  if (const std::string same = OutputIsInputError(aSource, aTarget); !same.empty()) throw std::runtime_error(same);
  WriteFileAtomically(aTarget, aBytes);
}

const char16_t* GenderText(const TKvfcRecordFile& aRecord) {
  return aRecord.PatientInfo().Gender() ? cMale : cFemale;
}

// The length is passed explicitly because the header is binary and may hold zero bytes, which
// would end a C string.
std::string ByteString(const std::array<std::uint8_t, cRrHeaderSize>& aBytes) {
  return std::string(reinterpret_cast<const char*>(aBytes.data()), aBytes.size());
}

}  // namespace

// For 5 March 2024 "dd.mm.yyyy" gives "05.03.2024" and "d.m.yy" gives "5.3.24". Three or more
// letters of d or m still give two digits, three or more of y give four, and half-day markers are
// copied as written.
std::string FormatExportDate(TDateTime aValue, const std::string& aFormat) {
  const TDateTimeParts t = DecodeDateTime(aValue);
  std::string out;
  ForEachToken(aFormat, [&](TTokenKind aKind, char aLetter, std::size_t aCount, const std::string& aRun) {
    if (aKind != TTokenKind::tkRun)
      out += aRun;
    else if (aLetter == 'd')
      out += Digits(t.Day, aCount >= 2 ? 2 : 1);
    else if (aLetter == 'm')
      out += Digits(t.Month, aCount >= 2 ? 2 : 1);
    else if (aLetter == 'y')
      out += aCount <= 2 ? Digits(t.Year % 100, 2) : Digits(t.Year, 4);
    else
      out += aRun;
  });
  return out;
}

std::string FormatExportTime(TDateTime aValue, const std::string& aFormat, const std::string& aAmText,
                             const std::string& aPmText) {
  const TDateTimeParts t = DecodeDateTime(aValue);
  // A half-day marker anywhere puts the hours on the 12-hour clock.
  bool twelve = false;
  // Needs a pass of its own, since the marker usually follows the hours and these must already
  // know which clock to use.
  ForEachToken(aFormat, [&](TTokenKind aKind, char, std::size_t, const std::string&) {
    twelve = twelve || aKind == TTokenKind::tkAmPm;
  });
  std::string out;
  ForEachToken(aFormat, [&](TTokenKind aKind, char aLetter, std::size_t aCount, const std::string& aRun) {
    const std::size_t width = aCount >= 2 ? 2 : 1;
    if (aKind == TTokenKind::tkLiteral) {
      out += aRun;
    } else if (aKind == TTokenKind::tkAmPm) {
      // "AMPM" gives the half-day texts; the others as written ("am/pm" am or pm, "A/P" A or P).
      const bool pm = t.Hour >= 12;
      // The marker's length tells the kinds apart: 4 is "AMPM", 5 is "am/pm" and 3 is "A/P". In
      // the afternoon "am/pm" is cut from position 3 to "pm" and "A/P" from position 2 to "P".
      if (aRun.size() == 4)
        out += pm ? aPmText : aAmText;
      else
        out += pm ? aRun.substr(aRun.size() == 5 ? 3 : 2) : aRun.substr(0, aRun.size() == 5 ? 2 : 1);
    } else if (aLetter == 'h') {
      // On the 12-hour clock hour 0 and hour 12 both show as 12, and 13 shows as 1.
      out += Digits(twelve ? (t.Hour % 12 == 0 ? 12 : t.Hour % 12) : t.Hour, width);
    } else if (aLetter == 'n' || aLetter == 'm') {
      // Both n and m mean minutes here, while m means the month in FormatExportDate.
      out += Digits(t.Minute, width);
    } else if (aLetter == 's') {
      out += Digits(t.Second, width);
    } else if (aLetter == 'z') {
      // Milliseconds take three digits whatever the run's length, so 7 gives "007".
      out += Digits(t.MSec, 3);
    } else {
      out += aRun;
    }
  });
  return out;
}

std::int32_t AgeInYears(TDateTime aBirth, TDateTime aNow) {
  // Divides the days between the dates by the mean year length and drops the fraction: 10,000 days
  // are 27.38 years and give 27.
  return static_cast<std::int32_t>(std::trunc((aNow - aBirth) / 365.25));
}

// The result has exactly aWidth characters. Short text is filled on the left, and long text keeps
// its end: "1234567" at width 5 gives "34567". MakeRrHeader relies on this when it reads five
// serial characters.
std::u16string PadLeftText(const std::u16string& aText, std::size_t aWidth, char16_t aPad) {
  std::u16string s = aText;
  if (s.size() < aWidth) s.insert(0, aWidth - s.size(), aPad);
  return s.substr(s.size() - aWidth);
}

std::string ExportFileName(const std::u16string& aPatientName, TDateTime aStart, const std::string& aPath,
                           const std::string& aExtension, const TExportFormats& aFormats) {
  // The date and time part stays whole; a long patient name is cut, on a character boundary, so
  // the whole name fits the folder's limit in bytes.
  std::string when(1, ' ');
  when.append(FormatExportDate(aStart, aFormats.ShortDateFormat)).append(1, ' ');
  when.append(FormatExportTime(aStart, "hh:mm:ss"));
  const std::size_t limit = MaxNameBytes(aPath);
  const std::size_t fixed = when.size() + aExtension.size();
  // When the fixed part alone fills the limit, the patient name is left out, which also keeps the
  // unsigned subtraction from wrapping.
  std::string base = CutUtf8(Utf16ToUtf8(aPatientName), limit > fixed ? limit - fixed : 0) + when;
  for (char& c : base) {
    const auto u = static_cast<unsigned char>(c);
    // Each replacement is one byte for one byte, so the length fitted above still holds, and bytes
    // of multi-byte UTF-8 characters are never matched. A time of 07:08:09 becomes 07_08_09. aPath
    // is joined unchanged and must bring its own separator.
    if (u < 32 || c == ' ' || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
        c == '\\' || c == '|')
      c = '_';
  }
  if (base == "." || base == "..") base.assign(base.size(), '_');
  return aPath + base + aExtension;
}

std::string EncodeImpText(const std::u16string& aText) {
  // Look-alikes for letters and signs that code page 866 lacks.
  struct TSubstitute {
    char16_t From;
    char16_t To;
  };
  // No replacement may itself appear as a From, because the loop below keeps scanning the table
  // after a match and would map it again.
  static constexpr TSubstitute cSubstitutes[] = {
      {u'І', u'I'}, {u'і', u'i'}, {u'Ґ', u'Г'}, {u'ґ', u'г'}, {u'Ѓ', u'Г'}, {u'ѓ', u'г'}, {u'Ќ', u'К'},
      {u'ќ', u'к'}, {u'Ј', u'J'}, {u'ј', u'j'}, {u'Ѕ', u'S'}, {u'ѕ', u's'}, {u'Ђ', u'Д'}, {u'ђ', u'д'},
      {u'Ћ', u'Ч'}, {u'ћ', u'ч'}, {u'Љ', u'Л'}, {u'љ', u'л'}, {u'Њ', u'Н'}, {u'њ', u'н'}, {u'Џ', u'Ц'},
      {u'џ', u'ц'}, {u'\u2013', u'-'}, {u'\u2014', u'-'}, {u'\u2018', u'\''}, {u'\u2019', u'\''},
      {u'\u201A', u'\''}, {u'\u201C', u'"'}, {u'\u201D', u'"'}, {u'\u201E', u'"'}, {u'\u00AB', u'"'},
      {u'\u00BB', u'"'}, {u'\u2026', u'.'}, {u'\u2022', u'\u2219'}, {u'\u00A6', u'|'}, {u'\u00AD', u'-'},
  };
  std::u16string mapped = aText;
  for (char16_t& c : mapped)
    for (const auto& s : cSubstitutes)
      if (c == s.From) c = s.To;
  std::string out = EncodeSingleByte(mapped, TCodePage::cp866);
  // "…" reads as three dots.
  std::string expanded;
  // Output bytes are indexed by source characters, which holds only while the table and the
  // encoding give one byte per UTF-16 unit. An ellipsis was mapped to one dot, and the two added
  // here complete it.
  for (std::size_t i = 0; i < aText.size(); ++i) {
    expanded += out[i];
    if (aText[i] == u'\u2026') expanded += "..";
  }
  return expanded;
}

// The random bytes come first in clear, followed by the marker m: five serial bytes, the day, six
// tag bytes and a checksum. All but the checksum are XORed with random bytes, which a reader can
// undo because those are stored in front.
std::array<std::uint8_t, cRrHeaderSize> MakeRrHeader(const std::array<std::uint8_t, cRrRandomSize>& aRandom,
                                                     const std::u16string& aSerialNo, std::int32_t aDay) {
  const std::string serial = EncodeSingleByte(PadLeftText(aSerialNo, 5), TCodePage::cp1251);
  std::array<std::uint8_t, cRrHeaderSize> h{};
  std::copy(aRandom.begin(), aRandom.end(), h.begin());
  std::uint8_t* m = h.data() + cRrRandomSize;
  for (std::size_t i = 0; i < 5; ++i) m[i] = static_cast<std::uint8_t>(serial[i]) ^ aRandom[i] ^ 0x5A;
  m[5] = static_cast<std::uint8_t>(aDay) ^ aRandom[0] ^ aRandom[4];
  for (std::size_t j = 0; j < 6; ++j) m[6 + j] = cRrTag[j] ^ aRandom[j % cRrRandomSize];
  std::uint8_t sum = 0;
  // The sum wraps modulo 256 and covers every byte before the last, so it must be taken after the
  // random bytes and the other marker fields are in place.
  for (std::size_t i = 0; i < cRrHeaderSize - 1; ++i) sum = static_cast<std::uint8_t>(sum + h[i]);
  m[12] = sum;
  return h;
}

// aHeader must point to at least cRrHeaderSize bytes, as no length is passed. The outputs are set
// only after both the checksum and the tag match; on false they keep their old values.
bool ReadRrHeader(const std::uint8_t* aHeader, std::string& aSerial5, std::int32_t& aDay) {
  const std::uint8_t* r = aHeader;
  const std::uint8_t* m = aHeader + cRrRandomSize;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < cRrHeaderSize - 1; ++i) sum = static_cast<std::uint8_t>(sum + aHeader[i]);
  if (sum != m[12]) return false;
  for (std::size_t j = 0; j < 6; ++j)
    if ((m[6 + j] ^ r[j % cRrRandomSize]) != cRrTag[j]) return false;
  aSerial5.clear();
  // XOR with the same values a second time restores the byte that MakeRrHeader masked.
  for (std::size_t i = 0; i < 5; ++i) aSerial5 += static_cast<char>(m[i] ^ r[i] ^ 0x5A);
  aDay = m[5] ^ r[0] ^ r[4];
  return true;
}

bool ExportNnFile(const std::string& aFileName, const std::string& aPath, std::int32_t aStart, std::int32_t aLength,
                  const TExportFormats& aFormats, std::string* aError) {
  return Guarded(aError, [&] {
    TOpened o = Open(aFileName);
    TKvfcRecordFile& r = *o.Record;
    const std::int64_t total = TotalMs(r);
    std::int64_t start = std::max(aStart, 0);
    std::int64_t length = aLength;
    // A length of zero or less asks for the default window: one portion, or the whole recording if
    // that is shorter.
    if (length <= 0) length = std::min<std::int64_t>(total, cExportPortionMs);
    if (length < total) {
      // A window running past the end is moved back, not shortened. With a total of 3,600,000 ms,
      // a start of 3,300,000 and a length of 600,000, only 300,000 remain, so the start becomes
      // 3,000,000.
      if (total - start < length) start = total - length;
    } else {
      start = 0;
      length = total;
    }
    const auto& p = r.PatientInfo();
    std::u16string text;
    auto line = [&](const std::u16string& aLine) { text += aLine + u"\r\n"; };
    line(Utf8ToUtf16(FormatExportDate(o.Start, "dd.mm.yyyy")));
    line(Utf8ToUtf16(FormatExportTime(o.Start, "hh:mm:ss")));
    line(p.Name());
    line(GenderText(r));
    // The age is taken at the moment of export, not at the recording's date, so a later export of
    // the same recording may show another value.
    line(Utf8ToUtf16(std::to_string(AgeInYears(p.BirthDate(), Now()))));
    line(u"");
    // The .nn list is text and has no 16-bit limit, so the largest possible bound keeps every
    // interval.
    for (const std::int64_t d : NormalIntervals(r, start, length, std::numeric_limits<std::int64_t>::max())) line(Utf8ToUtf16(std::to_string(d)));
    const std::string target = ExportFileName(p.Name(), o.Start, aPath, ".nn", aFormats);
    // The name must be built before this line, since r refers to the released recording
    // afterwards. The write below needs local strings only.
    o.Record.reset();
    WriteExport(aFileName, target, Ansi(text));
  });
}

bool ExportImpFile(const std::string& aFileName, const std::string& aPath, const TExportFormats& aFormats,
                   std::string* aError) {
  return Guarded(aError, [&] {
    TOpened o = Open(aFileName);
    TKvfcRecordFile& r = *o.Record;
    const std::int64_t total = TotalMs(r);
    const auto& p = r.PatientInfo();
    // TDateTime counts days, so the length is added as a fraction of a day: 43,200,000 ms adds
    // 0.5. Integer division would lose everything under a full day.
    const TDateTime finish = o.Start + static_cast<double>(total) / static_cast<double>(cMSecsPerDay);
    // Labels are padded to 22 characters so that the values line up; a new label should keep that
    // width. Dates have a fixed format, while the two times follow the caller's.
    const std::u16string lines[][2] = {
        {u"Фамилия:              ", p.Name()},
        {u"Дата рождения:        ", Utf8ToUtf16(FormatExportDate(p.BirthDate(), "dd.mm.yyyy"))},
        {u"Пол:                  ", GenderText(r)},
        {u"Дата исследования:    ", Utf8ToUtf16(FormatExportDate(o.Start, "dd.mm.yyyy"))},
        {u"Время начала:         ",
         Utf8ToUtf16(FormatExportTime(o.Start, aFormats.TimeFormat, aFormats.AmText, aFormats.PmText))},
        {u"Время окончания:      ",
         Utf8ToUtf16(FormatExportTime(finish, aFormats.TimeFormat, aFormats.AmText, aFormats.PmText))},
        {u"Рост:                 ", Utf8ToUtf16(std::to_string(p.Height()))},
        {u"Вес:                  ", Utf8ToUtf16(std::to_string(p.Weight()))},
        {u"Адрес:                ", p.Address()},
        {u"Врач:                 ", p.Doctor()},
        {u"Лечебное учереждение: ", p.Organization()},
        {u"Заметки:              ", p.Note()},
        {u"Номер регистратора:   ", PadLeftText(r.RecorderSerialNo(), 5)},
        {u"Частота дискретизации:", Utf8ToUtf16(std::to_string(r.EcgMeasFreq())) + u" Гц"},
    };
    std::string bytes;
    for (const auto& l : lines) bytes += EncodeImpText(l[0] + l[1]) + cLineEnd;
    const std::string target = ExportFileName(p.Name(), o.Start, aPath, ".imp", aFormats);
    o.Record.reset();
    WriteExport(aFileName, target, bytes);
  });
}

bool ExportRrFile(const std::string& aFileName, const std::string& aPath, const TExportFormats& aFormats,
                  std::string* aError) {
  // The result is not used: the .rr export goes on even if the .imp file could not be written, and
  // aError reports on the .rr file alone.
  ExportImpFile(aFileName, aPath, aFormats);
  return Guarded(aError, [&] {
    TOpened o = Open(aFileName);
    TKvfcRecordFile& r = *o.Record;
    const std::int64_t total = TotalMs(r);
    std::array<std::uint8_t, cRrRandomSize> random{};
    std::random_device device;
    for (auto& b : random) b = static_cast<std::uint8_t>(device());
    std::string bytes = ByteString(MakeRrHeader(random, r.RecorderSerialNo(), DecodeDateTime(o.Start).Day));
    for (const std::int64_t d : NormalIntervals(r, 0, total, cMaxRrInterval)) {
      bytes += static_cast<char>(d & 0xFF);
      bytes += static_cast<char>((d >> 8) & 0xFF);
    }
    const std::string target = ExportFileName(r.PatientInfo().Name(), o.Start, aPath, ".rr", aFormats);
    o.Record.reset();
    WriteExport(aFileName, target, bytes);
  });
}

}  // namespace vl
