// vltool dump --via-lib: the same dumps as `vltool dump`, read through the recording library's C
// functions instead of the record file, and the library's writes (conclusion, flip, patient name).
//
// What the library's header record does not carry is printed as follows (the documented
// differences from `vltool dump --header`): data_channel_count is the offered channel count,
// reconstruction_method 0, resp_enable false, start_record_time_valid true unless the start is 0.
// Texts are capped at 511 characters. --buttons prints milliseconds (the record file's dump prints
// time counts).

#include <array>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {

namespace {

using namespace vl;

// Closes the handle on every way out.
class TLibHandle {
 public:
  explicit TLibHandle(const std::string& aFile) : fHandle(OpenKvfFile(Utf8ToUtf16(aFile).c_str())) {
    if (fHandle == 0) throw std::runtime_error("the recording library cannot open " + aFile);
  }
  ~TLibHandle() { CloseKvfFile(fHandle); }
  TLibHandle(const TLibHandle&) = delete;
  TLibHandle& operator=(const TLibHandle&) = delete;
  TKvfHandle Get() const { return fHandle; }

 private:
  TKvfHandle fHandle;
};

TFileInfoRec ReadInfo(TKvfHandle aHandle) {
  std::array<std::uint8_t, cFileInfoRecSize> bytes{};
  GetFileInfo(aHandle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return TFileInfoRec::FromBytes(bytes.data());
}

std::u16string ReadConclusion(TKvfHandle aHandle) {
  const std::int32_t n = GetConclusion(aHandle, nullptr, 0);
  if (n <= 0) return {};
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
  const std::int32_t m = GetConclusion(aHandle, buf.data(), n);
  std::u16string text;
  for (std::int32_t i = 0; i + 1 < m; i += 2) text.push_back(GetLE<std::uint16_t>(buf.data() + i));
  return text;
}

THeaderValues HeaderOf(const TFileInfo& aInfo, std::u16string aConclusion) {
  THeaderValues h;
  h.EcgChannelCount = aInfo.EcgChannelCount();
  h.DataChannelCount = aInfo.EcgChannelCount();
  h.SampleRate = aInfo.EcgMeasFreq();
  h.OneMillivoltValue = aInfo.OneMillivoltValue();
  h.Monopolar = (aInfo.EcgLeadSystem() & 0xFF) == 1;
  h.ReconstructionMethod = 0;
  h.CableCode = aInfo.CableCode();
  h.RespEnable = false;
  h.Flip = aInfo.Flip();
  h.StartRecordTime = aInfo.StartRecordTime();
  h.StartRecordTimeValid = aInfo.StartRecordTime() != 0;
  h.RecordId = aInfo.RecordId();
  h.Comment = aInfo.RecordComment();
  h.RecordPriority = aInfo.RecordPriority();
  h.SenderAddress = aInfo.SenderAddress();
  h.Accuracy = aInfo.Location().Accuracy;
  h.Latitude = aInfo.Location().Latitude;
  h.Longitude = aInfo.Location().Longitude;
  h.StartCode = aInfo.StartCode();
  h.StopStatus = aInfo.StopStatus();
  h.SpecifiedDuration = aInfo.SpecifiedDuration();
  h.RecorderModel = aInfo.RecorderModel();
  h.RecorderSerialNo = aInfo.RecorderSerialNo();
  h.RecorderFwVersionCode = aInfo.RecorderFwVersionCode();
  h.Name = aInfo.Name();
  h.BirthDate = aInfo.BirthDate();
  h.Gender = aInfo.Gender() == 0;
  h.Height = aInfo.Height();
  h.Weight = aInfo.Weight();
  h.Note = aInfo.Note();
  h.IdCode = aInfo.IdCode();
  h.Address = aInfo.Address();
  h.Phone = aInfo.Phone();
  h.Doctor = aInfo.Doctor();
  h.Organization = aInfo.Organization();
  h.OrganizationAddress = aInfo.OrganizationAddress();
  h.OrganizationPhone = aInfo.OrganizationPhone();
  h.Extra = aInfo.Extra();
  h.Email = aInfo.Email();
  h.OrganizationEmail = aInfo.OrganizationEmail();
  h.Conclusion = std::move(aConclusion);
  h.EcgLength = aInfo.EcgLength();
  return h;
}

// Prints a sample read in portions of the library's capacity until a short portion.
template <typename TSample, typename TRead>
void PrintSamples(std::int64_t aFrom, std::int64_t aCount, TRead aRead) {
  std::vector<TSample> buf(KVFLIB_SAMPLE_CAPACITY);
  std::string out;
  while (aCount > 0 && aFrom <= std::numeric_limits<std::int32_t>::max()) {
    const auto portion = static_cast<std::int32_t>(std::min<std::int64_t>(aCount, KVFLIB_SAMPLE_CAPACITY));
    const std::int32_t n = aRead(static_cast<std::int32_t>(aFrom), portion, buf.data());
    if (n <= 0) break;
    out.clear();
    for (std::int32_t i = 0; i < n; ++i) out += std::to_string(buf[static_cast<std::size_t>(i)]) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    aFrom += n;
    aCount -= n;
    if (n < portion) break;
  }
}

}  // namespace

int RunDumpViaLib(const Args& aArgs) {
  const std::vector<std::string> valueOptions = {"--ecg", "--from", "--count", "--quality", "--set-patient",
                                                 "--set-conclusion", "--set-flip"};
  const auto files = Positional(aArgs, valueOptions);
  if (files.size() != 1) throw std::invalid_argument("dump wants one FILE");
  const TLibHandle lib(files[0]);
  const TKvfHandle h = lib.Get();
  TFileInfo info(ReadInfo(h));

  const bool setInfo = HasFlag(aArgs, "--set-flip") || HasFlag(aArgs, "--set-patient");
  if (setInfo || HasFlag(aArgs, "--set-conclusion")) {
    if (HasFlag(aArgs, "--set-flip")) {
      const std::string v = OptionValue(aArgs, "--set-flip");
      if (v != "0" && v != "1") throw std::invalid_argument("--set-flip wants 0 or 1");
      info.SetFlip(v == "1");
    }
    TFileInfoRec rec = info.FileInfoRec();
    if (HasFlag(aArgs, "--set-patient")) TextToStringByteArray(rec.rName, Utf8ToUtf16(OptionValue(aArgs, "--set-patient")));
    if (setInfo) SetFileInfo(h, rec.ToBytes().data(), static_cast<std::int32_t>(cFileInfoRecSize));
    if (HasFlag(aArgs, "--set-conclusion")) {
      const std::u16string text = Utf8ToUtf16(OptionValue(aArgs, "--set-conclusion"));
      if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
        throw std::invalid_argument("conclusion too long");
      SetConclusion(h, text.c_str(), static_cast<std::int32_t>(2 * text.size()));
    }
    return 0;
  }

  const std::int64_t length = info.EcgLength();
  const std::int64_t from = std::stoll(OptionValue(aArgs, "--from", "0"));
  const std::int64_t count =
      std::stoll(OptionValue(aArgs, "--count", std::to_string(std::max<std::int64_t>(0, length - from))));
  if (from < 0 || count < 0 || from > std::numeric_limits<std::int32_t>::max()) throw std::invalid_argument("bad --from/--count");
  if (HasFlag(aArgs, "--header")) {
    const std::string j = HeaderJson(HeaderOf(info, ReadConclusion(h)));
    std::printf("%s\n", j.c_str());
  } else if (HasFlag(aArgs, "--ecg")) {
    const int ch = std::stoi(OptionValue(aArgs, "--ecg"));
    if (ch < 0 || ch >= info.EcgChannelCount()) throw std::invalid_argument("no ECG channel " + std::to_string(ch));
    PrintSamples<std::int16_t>(from, count, [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      return GetChannelBuf(h, ch, t, n, b, KVFLIB_SAMPLE_CAPACITY);
    });
  } else if (HasFlag(aArgs, "--quality")) {
    const int ch = std::stoi(OptionValue(aArgs, "--quality"));
    if (ch < 0 || ch >= 9) throw std::invalid_argument("no quality channel " + std::to_string(ch));
    PrintSamples<std::int16_t>(from, count, [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      return GetGetElQualityBuf(h, ch, t, n, b, KVFLIB_SAMPLE_CAPACITY);
    });
  } else if (HasFlag(aArgs, "--beats")) {
    std::vector<TKvfBeat> buf(KVFLIB_BEAT_CAPACITY);
    std::string out;
    const std::int64_t end = std::numeric_limits<std::int32_t>::max() / 2;
    std::int64_t at = 0;
    while (end > at) {
      const std::int32_t n = GetBeatBuf(h, static_cast<std::int32_t>(at), static_cast<std::int32_t>(end - at), buf.data(),
                                        KVFLIB_BEAT_CAPACITY);
      if (n <= 0) break;
      for (std::int32_t i = 0; i < n; ++i)
        out += std::to_string(buf[static_cast<std::size_t>(i)].Time) + " " + std::to_string(buf[static_cast<std::size_t>(i)].Hr) + "\n";
      if (n < KVFLIB_BEAT_CAPACITY) break;
      at = std::int64_t{buf[static_cast<std::size_t>(n) - 1].Time} + 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else if (HasFlag(aArgs, "--battery")) {
    PrintSamples<std::int16_t>(0, std::max<std::int64_t>(length, 1), [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      return GetBatteryBuf(h, t, n, b, KVFLIB_SAMPLE_CAPACITY);
    });
  } else if (HasFlag(aArgs, "--buttons")) {
    // Events, not samples: one read over the whole recording, as the record file's dump does.
    std::vector<std::int32_t> buf(KVFLIB_SAMPLE_CAPACITY);
    const std::int32_t n = GetButtonBuf(h, 0, static_cast<std::int32_t>(std::max<std::int64_t>(length, 1)), buf.data(),
                                        KVFLIB_SAMPLE_CAPACITY);
    std::string out;
    for (std::int32_t i = 0; i < n; ++i) out += std::to_string(buf[static_cast<std::size_t>(i)]) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else {
    throw std::invalid_argument(
        "dump --via-lib wants --header, --ecg CH, --quality CH, --beats, --battery, --buttons or an update "
        "(--set-conclusion TEXT, --set-flip 0|1, --set-patient NAME)");
  }
  return 0;
}

}  // namespace vltool
