/*
 * Prepares the input of a heart-rate variability analysis and stores its outcome as a line of a
 * text table. Before the analysis, beats become intervals and a recording's length and marker
 * become the span to analyse. Afterwards AppendHrvResults has CsdRow build the line, with texts
 * passing through CsdField and figures through FormatCsdNumber, and turns it from UTF-8 into the
 * ANSI code page just before writing. No state is kept between calls. AppendHrvResults uses the
 * file name as given, so a caller wanting the extension applies CsdFileName first.
 */
#include "station/analysis/HrvResults.h"

#include <QDate>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"
#include "foundation/widgets/LocaleFormats.h"

namespace vl {

// Yields one interval fewer than there are counted beats, so none or a single one gives an empty
// list. With beats at 0, 800 and 1700 ms, the middle one having rate 0, the result is the single
// interval 1700.
std::vector<std::int32_t> RrListOf(const TBeatArray& aBeats) {
  std::vector<std::int32_t> list;
  const TBeat* previous = nullptr;
  for (const TBeat& beat : aBeats) {
    if (beat.Hr == 0) continue;
    if (previous != nullptr) list.push_back(beat.Time - previous->Time);
    previous = &beat;
  }
  return list;
}

THrvRange HrvRangeOf(std::int64_t aEcgLength, std::int32_t aMeasFreq, std::int64_t aMarkerTimeCount) {
  THrvRange range;
  if (aMeasFreq <= 0) {
    range.TooShort = true;
    return range;
  }
  // Multiplied before dividing, so only the final fraction of a millisecond is lost: 85000 samples
  // at 500 Hz give exactly 170000, which is still long enough.
  const std::int64_t length = aEcgLength * 1000 / aMeasFreq;
  if (length < cHrvMinLengthMs) {
    range.TooShort = true;
    return range;
  }
  if (length <= cHrvMaxLengthMs) {
    range.Length = length;
    return range;
  }
  range.Length = cHrvMaxLengthMs;
  range.Start = std::clamp<std::int64_t>(aMarkerTimeCount * 1000 / aMeasFreq, 0, length);
  // Cannot go negative, since length exceeds the maximum here. For a 400000 ms recording with the
  // marker at 350000, only 50000 ms remain, so the start moves back to 100000.
  if (length - range.Start < cHrvMaxLengthMs) range.Start = length - cHrvMaxLengthMs;
  return range;
}

std::optional<std::int32_t> AgeOf(TDateTime aBirth, TDateTime aNow) {
  if (aBirth == 0) return std::nullopt;
  const std::int64_t ms = std::llabs(DateTimeToMSecs(aNow) - DateTimeToMSecs(aBirth));
  // The divisor is 365.25 days of 86400000 ms.
  return static_cast<std::int32_t>(ms / 31557600000LL);
}

QString HrvDateText(TDateTime aValue, const QLocale& aLocale) {
  const TDateTimeParts p = DecodeDateTime(aValue);
  return aLocale.toString(QDate(p.Year, p.Month, p.Day), QLocale::ShortFormat);
}

std::string FormatCsdNumber(float aValue) {
  constexpr int cWidth = 23;
  std::string text;
  if (std::isnan(aValue)) {
    text = "Nan";
  } else if (std::isinf(aValue)) {
    text = aValue > 0 ? "+Inf" : "-Inf";
  } else {
    char digits[64];
    // The sign is taken off here and put back by hand below, so a negative zero gets a blank.
    std::snprintf(digits, sizeof digits, "%.14Le", std::fabs(static_cast<long double>(aValue)));
    // digits: d.dddddddddddddde+XX; the exponent goes to four digits.
    const std::string mantissa(digits, 16);
    // The mantissa fills 16 characters (one digit, the point, 14 decimals) and index 16 holds the
    // "e", so the signed exponent starts at 17. 812.5 becomes " 8.12500000000000E+0002": 1 + 16 +
    // 6 characters, the full width without padding.
    const char* exponent = digits + 17;
    const int value = std::atoi(exponent);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%04d", value < 0 ? '-' : '+', std::abs(value));
    return std::string(1, aValue < 0 ? '-' : ' ') + mantissa + tail;
  }
  return std::string(static_cast<std::size_t>(cWidth) - text.size(), ' ') + text;
}

std::string CsdField(const std::string& aText) {
  if (aText.find_first_of(";\"\r\n") == std::string::npos) return aText;
  std::string quoted = "\"";
  for (char c : aText) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The names must stay in the order in which CsdRow adds its fields; nothing else ties the two
// together.
std::string CsdHeaderLine() {
  std::string line;
  for (const char* name : {"Date", "Time", "Name", "Sex", "Diagnosis", "Age", "RRm", "SDNN", "RMSSD", "pNN50", "TP",
                           "VLF", "LF", "HF", "LF_HF", "LFn", "HFn"})
    line += std::string(name) + ";";
  return line + "\r\n";
}

std::string CsdRow(const TPatietnt& aPatient, const THrvResRec& aRes, const QLocale& aLocale) {
  std::string row;
  const auto add = [&row](const std::string& aField) { row += aField + ";"; };
  add(CsdField(HrvDateText(aPatient.Date, aLocale).toStdString()));
  add(CsdField(TimeOfDayText(aPatient.Date, aLocale).toStdString()));
  add(CsdField(Utf16ToUtf8(aPatient.Name)));
  add(aPatient.Sex == TSex::stMale ? "male" : "female");
  add(CsdField(Utf16ToUtf8(aPatient.Comment)));
  // An unknown age still adds its separator, which keeps the later columns in place.
  add(aPatient.Age ? std::to_string(*aPatient.Age) : std::string());
  for (float v : {aRes.RRm, aRes.SDNN, aRes.RMSSD, aRes.pNN50, aRes.TP, aRes.VLF, aRes.LF, aRes.HF, aRes.LF_HF,
                  aRes.LFn, aRes.HFn})
    add(FormatCsdNumber(v));
  return row + "\r\n";
}

std::string CsdFileName(const std::string& aFileName) {
  // The length check keeps the subtraction below from wrapping around for short names.
  if (aFileName.size() >= 4) {
    std::string ext = aFileName.substr(aFileName.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".csd") return aFileName;
  }
  return aFileName + ".csd";
}

namespace {

// A write may take only part of the bytes, so the loop continues from where it stopped and repeats
// a call interrupted by a signal.
void WriteAll(int aFd, const std::string& aBytes, const std::string& aFileName) {
  std::size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::write(aFd, aBytes.data() + done, aBytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(ErrnoText("cannot write", aFileName, errno));
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void AppendHrvResults(const std::string& aFileName, const TPatietnt& aPatient, const THrvResRec& aRes,
                      const QLocale& aLocale) {
  // Header and row go out in one write where the file is new, so a reader never sees half a line.
  TFd fd(::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0644));
  std::string bytes;
  // O_EXCL lets the open succeed only for the caller that creates the file, so the header is
  // written once; an existing file is reopened for appending.
  if (fd.Valid())
    bytes = CsdHeaderLine();
  else if (errno == EEXIST)
    fd.Reset(::open(aFileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) throw std::runtime_error(ErrnoText("cannot open", aFileName, errno));
  struct stat st {};
  // Checked on the open descriptor, so the answer concerns the very file written to. O_NONBLOCK
  // above keeps the open from waiting on a pipe without a reader.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error("cannot write " + aFileName + ": not a regular file");
  bytes += CsdRow(aPatient, aRes, aLocale);
  WriteAll(fd.Get(), Utf16ToAnsi(Utf8ToUtf16(bytes)), aFileName);
}

}  // namespace vl
