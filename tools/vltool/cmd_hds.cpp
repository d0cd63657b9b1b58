// vltool convert hds / dump-hds: the .hds recording file and its electrode-quality file.
//   convert hds FILE.kvf OUT.hds [--stream]
//       converts a recording; --stream runs the converter of downloads (it also writes OUT.hde)
//   dump-hds FILE [--from T --len L]
//       prints the header of a .hds or .hde file; with --len, the samples (rows) from time count T

#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/TextCodec.h"
#include "recordings/formats/HdsFile.h"
#include "recordings/formats/HdsSourceConverters.h"
#include "recordings/formats/HvDataFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/GenRecording.h"

namespace {

using namespace vl;

// The study description of a finished recording, as the download converter expects it.
TInvInfo StudyOf(TKvfcRecordFile& aFile) {
  // The input file stays open with the caller; this only copies its header and patient fields into
  // a study record.
  TInvInfo inv;
  inv.EcgMeasFreq = aFile.EcgMeasFreq();
  inv.EcgChannelCount = aFile.EcgChannelCount();
  // The two enumerations are separate types, so the value is mapped by name. Whatever is not
  // esMonopolar becomes bipolar.
  inv.EcgLeadSystem = aFile.EcgLeadSystem() == TEcgLeadSystem::esMonopolar ? InvestigationInfo::TEcgLeadSystem::lsMonopolar
                                                                           : InvestigationInfo::TEcgLeadSystem::lsBipolar;
  // The study length is in whole seconds and the division drops the remainder: 15100 counts at 250
  // Hz give 60, and the last 100 are not counted. A rate of zero or less gives 0 instead of a
  // division by zero.
  inv.EcgLength = aFile.EcgMeasFreq() > 0 ? aFile.EcgLength() / aFile.EcgMeasFreq() : 0;
  inv.StartRecordTime = aFile.StartRecordTime();
  inv.RecorderModel = aFile.RecorderModel();
  inv.RecorderSerialNo = aFile.RecorderSerialNo();
  const TPatientInfo& p = aFile.PatientInfo();
  inv.PatientName = p.Name();
  inv.PatientBirthDate = p.BirthDate();
  inv.PatientGender = p.Gender() ? TGender::gMale : TGender::gFemale;
  inv.PatientHeight = p.Height();
  inv.PatientWeight = p.Weight();
  inv.PatientNote = p.Note();
  inv.PatientAddress = p.Address();
  inv.Doctor = p.Doctor();
  inv.Organization = p.Organization();
  inv.StopStatus = static_cast<std::uint8_t>(aFile.StopStatus());
  inv.SpecifiedDuration = aFile.SpecifiedDuration();
  return inv;
}

int RunConvertHds(const vltool::Args& aArgs) {
  vltool::TOptions o(aArgs, {}, {"--stream"});
  if (o.Positional().size() != 2) throw vltool::EUsageError("expected FILE.kvf OUT.hds");
  const std::string& source = o.Positional()[0];
  const std::string& dest = o.Positional()[1];
  vltool::CheckRegularFile(source, false);
  // The two branches use different converters. The streaming one works on an opened signal plus a
  // study description, while the other takes only the two file names.
  if (o.Has("--stream")) {
    // The input is declared before the converter that is handed its address, so it is destroyed
    // after it.
    TKvfcRecordFile input(source, TRecordFileMode::rfmRead);
    TEcgHdsConverter conv;
    // The description, the input and the destination must all be set before Convert2HDS, which
    // takes no arguments of its own.
    conv.InvInfo() = StudyOf(input);
    conv.SetInputSignal(&input);
    conv.SetDestFileName(dest);
    conv.Convert2HDS();
    std::cout << "written " << dest << " and " << conv.QualityFileName() << "\n";
  } else {
    ThvKvfConverter conv;
    conv.Convert2HDS(source, dest);
    std::cout << "written " << dest << "\n";
  }
  return 0;
}

std::string Text(const std::u16string& aText) { return vltool::JsonString(aText); }

// The quotes are part of the result, so callers stream it as a finished JSON value. Parts are
// padded with zeros: year 987, month 3, day 5 gives "0987-03-05". A date of all zeros is printed
// as "0000-00-00", not as null.
std::string Date(const TDateRec& d) {
  char b[32];
  std::snprintf(b, sizeof b, "\"%04u-%02u-%02u\"", d.Year, d.Month, d.Day);
  return b;
}

// The object is streamed piece by piece, so each later part begins with its own comma and the
// closing brace comes last. Text and Date supply their own quotes; a new string field should go
// through Text so that it is written as a JSON string.
void DumpHds(const std::string& aFile, const vltool::TOptions& aOptions) {
  THdsFile f(aFile);
  const auto& c = f.PatientCard();
  const auto& r = f.RegistratorInfo();
  // The int() casts make small fields print as numbers; a stream would write a byte-sized value as
  // a character.
  std::cout << "{\n\"kind\": \"hds\",\n\"version\": " << f.Version() << ",\n\"name\": " << Text(c.rName)
            << ",\n\"sex\": " << Text(c.rSex) << ",\n\"birth\": " << Date(c.rBirth) << ",\n\"start_date\": "
            << Date(c.rCurDate) << ",\n\"doctor\": " << Text(c.rDoctor) << ",\n\"hospital\": " << Text(c.rHospital)
            << ",\n\"ro_time_used\": " << c.rROTimeUsed << ",\n\"meas_oc\": " << c.rMeasOc
            << ",\n\"stop_status\": " << int(c.rROStopStatus) << ",\n\"lead_type\": " << int(c.rLeadType)
            << ",\n\"channels\": " << int(r.rChannelCount) << ",\n\"meas_freq\": " << r.rMeasFreq
            << ",\n\"precision\": " << int(r.rPrecision) << ",\n\"model\": " << r.rModel
            << ",\n\"serial\": " << r.rManufDeviceNumber << ",\n\"sw_version\": " << r.rSWVersion
            << ",\n\"device_mode\": " << int(r.rDeviceMode) << ",\n\"power_array\": " << (f.PowerArray().empty() ? "false" : "true")
            << ",\n\"data_offset\": " << f.DataOffset() << ",\n\"blocks\": " << f.BlockCount()
            << ",\n\"trailing_bytes\": " << f.TrailingBytes();
  std::cout << ",\n\"buttons\": [";
  // A flag is needed because the slot number does not tell whether an entry was already printed:
  // the first pressed slot may be any of them.
  bool first = true;
  // Each element of the button array covers eight slots, so an array of 3 elements is walked as
  // slots 0 to 23. Only the set ones are printed, as the slot number times the slot length in
  // milliseconds.
  for (std::int64_t slot = 0; slot < static_cast<std::int64_t>(f.ButtonArray().size()) * 8; ++slot)
    if (f.ButtonSlot(slot)) {
      std::cout << (first ? "" : ",") << slot * cButtonSlotMs;
      first = false;
    }
  std::cout << "]";
  if (aOptions.Has("--len")) {
    const std::int64_t from = aOptions.WholeNumber("--from", 0, 0, INT32_MAX);
    // The limit of 1000000 applies to each channel and bounds what one ReadChannel call is asked
    // for.
    const std::int64_t len = aOptions.WholeNumber("--len", 0, 1, 1000000);
    std::cout << ",\n\"samples\": [";
    for (std::int32_t ch = 0; ch < f.ChannelCount(); ++ch) {
      std::cout << (ch ? ",\n" : "\n") << "[";
      // The loop below goes by the size of what was returned, not by the length asked, so a
      // shorter result simply prints a shorter array.
      const auto s = f.ReadChannel(ch, from, len);
      for (std::size_t i = 0; i < s.size(); ++i) std::cout << (i ? "," : "") << s[i];
      std::cout << "]";
    }
    std::cout << "]";
  }
  std::cout << "\n}\n";
}

void DumpHde(const std::string& aFile, const vltool::TOptions& aOptions) {
  ThvElectrodesQualityDataFile f(aFile, TMFMode::mfmLoad);
  // The type comes from the opened file, while the title is looked up by the class's own data id.
  std::cout << "{\n\"kind\": \"hde\",\n\"type\": " << int(f.DataType()) << ",\n\"title\": "
            << Text(HvDataFactory().TitleByType(ThvElectrodesQualityDataFile::Class.DataID))
            << ",\n\"bipolar\": " << (f.IsBipolar() ? "true" : "false") << ",\n\"meas_freq\": " << f.MeasFreq()
            << ",\n\"range\": " << f.RangeTimeCount() << ",\n\"segments\": [";
  // Each segment is printed as a pair, its time count first and its sample count second.
  for (std::int32_t i = 0; i < f.MapItemCount(); ++i)
    std::cout << (i ? "," : "") << "[" << f.TimeMapItem(i).TimeCount() << "," << f.TimeMapItem(i).SampleCount() << "]";
  std::cout << "]";
  if (aOptions.Has("--len")) {
    const std::int64_t from = aOptions.WholeNumber("--from", 0, 0, INT32_MAX);
    const std::int64_t len = aOptions.WholeNumber("--len", 0, 1, 1000000);
    const auto rows = f.ReadFileData(from, len);
    std::cout << ",\n\"rows\": [";
    // The rows arrive as one flat array with cElectrodeCount values per row, so row k starts at k
    // * cElectrodeCount. The inner loop reads a full row each time and relies on the size being a
    // multiple of that count.
    for (std::size_t i = 0; i < rows.size(); i += ThvElectrodesQualityDataFile::cElectrodeCount) {
      std::cout << (i ? ",\n[" : "\n[");
      for (std::size_t e = 0; e < ThvElectrodesQualityDataFile::cElectrodeCount; ++e)
        std::cout << (e ? "," : "") << int(rows[i + e]);
      std::cout << "]";
    }
    std::cout << "]";
  }
  std::cout << "\n}\n";
}

int RunDumpHds(const vltool::Args& aArgs) {
  vltool::TOptions o(aArgs, {"--from", "--len"}, {});
  if (o.Positional().size() != 1) throw vltool::EUsageError("expected one FILE");
  const std::string& file = o.Positional()[0];
  vltool::CheckRegularFile(file, false);
  // The kind of file is decided by its first two bytes, not by its extension.
  TFileStream probe(file, TFileMode::fmOpenRead);
  // The array starts as zeros, so bytes that the read does not fill match neither signature and
  // the file is refused below.
  char sign[2] = {};
  probe.Read(sign, 2);
  if (sign[0] == 'H' && sign[1] == 'D')
    DumpHds(file, o);
  else if (sign[0] == 'M' && sign[1] == 'D')
    DumpHde(file, o);
  else
    throw std::runtime_error(file + " is neither an HDS (\"HD\") nor an HV data (\"MD\") file");
  return 0;
}

const vltool::VlCommand cConvertHds("convert hds", RunConvertHds);
const vltool::VlCommand cDumpHds("dump-hds", RunDumpHds);

}  // namespace
