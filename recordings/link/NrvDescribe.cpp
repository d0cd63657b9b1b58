// Text form of a payload for the developer tool and for reading logs: the type's name and each
// field of its record, one "name: value" per line.

#include <cstdio>
#include <sstream>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"
#include "recordings/link/NrvProtocol.h"

namespace vl::link {
namespace {

// The quotes make an empty string or trailing spaces visible in the output. Quotes inside the text
// are passed through unescaped, so the result is meant for reading, not parsing.
std::string Text(const std::u16string& aText) { return "\"" + Utf16ToUtf8(aText) + "\""; }

// Zero padding keeps the width fixed: 2024, 3, 7 gives "2024-03-07", 10 characters plus the
// terminator. The numbers are not checked as a calendar date, and snprintf cuts longer output to
// the buffer instead of running past it.
std::string DateText(int aYear, int aMonth, int aDay) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", aYear, aMonth, aDay);
  return text;
}

std::string DateTimeText(const TDateTimeRec& aTime) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", aTime.year, aTime.month, aTime.day, aTime.hour,
                aTime.minute, aTime.second);
  return text;
}

// Codes and commands share one switch, so they share one number space: two constants with the same
// value would not compile. A code without a case still gets a text, and the caller prints the
// number beside it.
std::string RequestName(std::uint16_t aCode) {
  switch (aCode) {
    case cCodeRecordingState: return "recording state";
    case cCodeEcgParams: return "ECG parameters";
    case cCodePatientInfo: return "patient";
    case cCodeFileSystemInfo: return "file system";
    case cCodeDeleteAllFiles: return "delete all files";
    case cCodeHolterParams: return "Holter parameters";
    case cCodeStopRecording: return "stop recording";
    case cCodeRecInfo: return "recorder information";
    case cCodeBatteryInfo: return "battery";
    case cCodeConfiguration: return "configuration";
    case cCodeOperationMode: return "operation mode";
    case cCommandAfterFirmware: return "command after firmware";
    case cCommandStartBootloader: return "start bootloader";
    case cCommandStartFw: return "start firmware";
    case cCommandStartFw1: return "start firmware 1";
    case cCommandBeforeEcgFirmware: return "command before ECG-module firmware";
    case cCodePowerOff: return "power off";
    default: return "unknown";
  }
}

std::string FiltersText(TFiltersModule aFilters) {
  // The position in this list is the numeric value of the TFilterModule member, so both must keep
  // the same order. A list shorter than cFilterModuleCount would still compile but leave null
  // pointers at its end.
  static const char* const cNames[cFilterModuleCount] = {"ftADS",  "ftAC50",  "ftAC60",   "ftHF01",
                                                         "ftHF005", "ftHF001", "ftHF0005", "ftLF",
                                                         "ftFinger", "ftF25",  "ftF35",    "ftFQRS"};
  std::string text = "[";
  for (int i = 0; i < cFilterModuleCount; ++i) {
    if (!aFilters.Has(static_cast<TFilterModule>(i))) continue;
    // A size above 1 means a name already follows the bracket, so the comma goes only between
    // names. Members 0 and 2 give "[ftADS,ftAC60]", and an empty set gives "[]".
    if (text.size() > 1) text += ",";
    text += cNames[i];
  }
  return text + "]";
}

}  // namespace

// Two upper-case digits per byte, separated by single spaces: the bytes 10 and 255 become "0A FF".
// An empty view gives an empty string.
std::string HexText(TByteView aBytes) {
  static const char cDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < aBytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += cDigits[aBytes[i] >> 4];
    text += cDigits[aBytes[i] & 15];
  }
  return text;
}

// The first byte selects the record layout and the remaining bytes are read by it. The type byte
// stays in the view handed to the decoders, so offsets into the payload itself start at 1 for the
// record.
std::string DescribePayload(TByteView aPayload) {
  std::ostringstream out;
  // This must come before the type byte is read, and it also lets later code subtract or skip one
  // byte without a size check.
  if (aPayload.empty()) return "empty payload\n";
  const std::uint8_t type = aPayload[0];
  char typeText[8];
  std::snprintf(typeText, sizeof typeText, "0x%02X", type);
  out << "type " << typeText;
  // The line begun with the type number is still open here. A named case continues it with a space
  // and its title, then ends its own last line with a newline; a new case has to do the same.
  switch (type) {
    case cTypeRequest: {
      const auto rec = RecordBytes<2>(aPayload);
      // The low byte comes first: bytes 34 12 (hex) read as 0x1234.
      const std::uint16_t code = GetLE<std::uint16_t>(rec.data());
      char codeText[8];
      // Two digits is only the minimum width. A full 16-bit code such as 0x1234 takes six
      // characters plus the terminator, which still fits in eight.
      std::snprintf(codeText, sizeof codeText, "0x%02X", code);
      out << " request\ncode: " << codeText << " (" << RequestName(code) << ")\n";
      break;
    }
    case cRecInfoRecType: {
      TRecInfoRec r;
      DecodeRecord(aPayload, type, r);
      // The int casts here and in the cases below matter for one-byte fields, which the stream
      // would otherwise print as characters instead of numbers.
      out << " recorder information\nname: " << Text(AnsiBytesToStr(r.rName.data(), r.rName.size()))
          << "\nmodel: " << r.rModel << "\nmodification: " << int(r.rModification) << "\nserial: " << r.rSerial
          << "\nfirmware: " << r.rFWVersion << "\nprotocol: " << int(r.rProtocolVersion)
          << "\nmanufactured: " << DateText(r.rManufDate.year, r.rManufDate.month, r.rManufDate.day)
          << "\nECG-module firmware: " << r.rFwEcgModuleVersion
          << "\nECG-module protocol: " << int(r.rEcgModuleProtoVersion)
          << "\nmanufacturer: " << int(r.rManufacturer) << "\n";
      break;
    }
    case cTypeBatteryInfo: {
      TBatteryRec r;
      DecodeRecord(aPayload, type, r);
      out << " battery\nvoltage: " << r.rVoltage << "\ncharged: " << int(r.rCharged)
          << "\nstatus: " << int(r.rBattaryStatus) << "\n";
      break;
    }
    case cTypeConfiguration: {
      TConfigurationRec r;
      DecodeRecord(aPayload, type, r);
      // The separate date and time are joined so that DateTimeText can print them. The braces fill
      // the record by position, day first and year third, although the text shows the year first.
      const TDateTimeRec t{r.rDate.day, r.rDate.month, r.rDate.year, r.rTime.hour, r.rTime.minute, r.rTime.second};
      out << " configuration\nclock: " << DateTimeText(t) << "\nlanguage: " << int(r.rLangCode[0]) << ","
          << int(r.rLangCode[1]) << "\nbeep: " << int(r.rBeep) << "\nshutdown timer: " << int(r.rShutdownTimer)
          << "\nshutdown timer active: " << int(r.rShutdownTimerActive)
          << "\nscreen off time: " << r.rScreenOffTime << "\n";
      break;
    }
    case cTypeEvent:
      out << " event\n";
      // Two bytes are needed, the type and the event. A missing event byte is reported as missing,
      // so it can be told apart from event type 0.
      if (aPayload.size() >= 2) out << "event type: " << int(aPayload[1]) << "\n";
      else out << "event type: missing\n";
      break;
    case cTypeFileInfo: {
      TFileEntry e;
      DecodeRecord(aPayload, type, e);
      out << " file entry\nname: " << Text(AnsiBytesToStr(e.rName.data(), e.rName.size())) << "\nsize: " << e.rSize
          << "\ntime: " << DateTimeText(e.rTime) << "\n";
      break;
    }
    // Only the amount of data is shown, without the type byte: a payload of 513 bytes prints 512.
    case cTypeFileData: out << " file data\nbytes: " << aPayload.size() - 1 << "\n"; break;
    case cTypeOperationMode:
      // Unlike for an event, an absent mode byte is printed as 0, the same as a received 0.
      out << " operation mode\nmode: " << (aPayload.size() >= 2 ? int(aPayload[1]) : 0) << "\n";
      break;
    case cTypeResCodeRs: {
      // An absent code becomes 0 and is then compared with cResCodeOk just like a received one.
      const int code = aPayload.size() >= 2 ? aPayload[1] : 0;
      out << " result\ncode: " << code << (code == cResCodeOk ? " (ok)" : "") << "\n";
      break;
    }
    case cTypeRecordingState: {
      TRecordingState r;
      DecodeRecord(aPayload, type, r);
      out << " recording state\nstart: " << DateTimeText(r.rStartTime) << "\nduration: " << r.rDuration
          << "\nstart code: " << int(r.rStartCode) << "\n";
      break;
    }
    case cTypeEcgParams: {
      TEcgParamsRec r;
      DecodeRecord(aPayload, type, r);
      // The raw code is printed next to the names decoded from it, so the original number stays
      // visible whatever the set shows.
      out << " ECG parameters\nfrequency: " << r.rMeasFreq << "\ncable: " << int(r.rCableType)
          << "\nfilter code: " << r.rFilterCode << " " << FiltersText(FiltersFromCode(r.rFilterCode))
          << "\nduration: " << r.rRecordDuration << "\nelectrode control: " << int(r.rElectrodeControlEnable)
          << "\nreconstruction: " << int(r.rReconstructionMethod) << "\n";
      break;
    }
    case cTypePatientInfo: {
      TPatientInfoRec p;
      // The patient record has its own decoder, which yields UTF-16 strings. Text therefore takes
      // them directly, without the AnsiBytesToStr step that the fixed byte arrays of other records
      // need.
      DecodePatient(aPayload, p);
      TDateTimeParts parts;
      TryDecodeDateTime(p.Birthdate, parts);
      out << " patient\nbirth date: " << DateText(parts.Year, parts.Month, parts.Day)
          << "\ngender: " << (p.Gender ? "True" : "False") << "\nheight: " << p.Height << "\nweight: " << p.Weight
          << "\nname: " << Text(p.Name) << "\nnote: " << Text(p.Note) << "\nid code: " << Text(p.IdCode)
          << "\naddress: " << Text(p.Address) << "\nphone: " << Text(p.Phone) << "\nextra: " << Text(p.Extra)
          << "\ne-mail: " << Text(p.Email) << "\n";
      break;
    }
    case cTypeFileSystemInfo: {
      TFileSystemInfoRec r;
      DecodeRecord(aPayload, type, r);
      out << " file system\ncapacity: " << r.rCapacity << "\nfree: " << r.rFreeSpace << "\nfiles: " << r.rFilesCount
          << "\n";
      break;
    }
    case cTypeHolterParams: {
      THolterParamsRec r;
      DecodeRecord(aPayload, type, r);
      out << " Holter parameters\nfrequency: " << r.rMeasFreq << "\ncable: " << int(r.rCableType)
          << "\nfilter code: " << r.rFilterCode << " " << FiltersText(FiltersFromCode(r.rFilterCode))
          << "\nduration: " << r.rInvDuration << "\nelectrode control: " << int(r.rElectrodeControlEnable) << "\n";
      break;
    }
    case cTypeGetFileData: {
      // The 40 bytes are a 32-byte name, then the position at offset 32 and the count at offset
      // 36, four bytes each with the low byte first. These offsets do not count the type byte.
      const auto rec = RecordBytes<40>(aPayload);
      out << " file data request\nname: " << Text(AnsiBytesToStr(rec.data(), 32))
          << "\nposition: " << GetLE<std::uint32_t>(rec.data() + 32)
          << "\ncount: " << GetLE<std::uint32_t>(rec.data() + 36) << "\n";
      break;
    }
    case cTypeGetFileInfo:
      out << " file entry request\nindex: " << GetLE<std::uint16_t>(RecordBytes<2>(aPayload).data()) << "\n";
      break;
    // A type without a case keeps its number on the first line, and everything after the type byte
    // is dumped in hex. A payload of the type byte alone leaves nothing after "bytes: ".
    default: out << "\nbytes: " << HexText(aPayload.subspan(1)) << "\n"; break;
  }
  return out.str();
}

}  // namespace vl::link
