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
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/KvfLib.h"
#include "foundation/Debug.h"
#include "tools/vltool/Command.h"
#include "tools/vltool/DumpRequest.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {

namespace {

using namespace vl;

// Collects what the recording library reports on the debug output while it lives. The library
// turns every failure into a line "kvflib: FUNCTION failed: reason" and a result that cannot be
// told from success, so such a line is what says that a call failed. Other lines go to stderr as
// they would without the watch.
class TLibraryFailures {
 public:
  TLibraryFailures() {
    fPrevious = SetDebugHook([this](const std::string& aLine) {
      if (aLine.rfind("kvflib: ", 0) == 0 && aLine.find(" failed") != std::string::npos)
        fLines.push_back(aLine);
      else
        std::fprintf(stderr, "%s\n", aLine.c_str());
    });
  }
  ~TLibraryFailures() { SetDebugHook(fPrevious); }
  TLibraryFailures(const TLibraryFailures&) = delete;
  TLibraryFailures& operator=(const TLibraryFailures&) = delete;

  // Raises "<aWhat>: <the library's lines>" when the library reported a failure or aFailed is
  // set; forgets the lines.
  void Check(const std::string& aWhat, bool aFailed = false) {
    if (fLines.empty() && !aFailed) return;
    std::string text = aWhat;
    for (const auto& l : fLines) text += (&l == &fLines.front() ? ": " : "; ") + l;
    fLines.clear();
    throw std::runtime_error(text);
  }

 private:
  std::vector<std::string> fLines;
  TDebugHook fPrevious;
};

// Closes the handle on every way out.
class TLibHandle {
 public:
  TLibHandle(const std::string& aFile, TLibraryFailures& aFailures)
      : fHandle(OpenKvfFile(Utf8ToUtf16(aFile).c_str())) {
    aFailures.Check("the recording library cannot open " + aFile, fHandle == 0);
  }
  ~TLibHandle() { CloseKvfFile(fHandle); }
  TLibHandle(const TLibHandle&) = delete;
  TLibHandle& operator=(const TLibHandle&) = delete;
  TKvfHandle Get() const { return fHandle; }

 private:
  TKvfHandle fHandle;
};

TFileInfoRec ReadInfo(TKvfHandle aHandle, const std::string& aFile, TLibraryFailures& aFailures) {
  std::array<std::uint8_t, kFileInfoRecSize> bytes{};
  const std::int32_t n = GetFileInfo(aHandle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  aFailures.Check("the recording library cannot read the header of " + aFile,
                  n != static_cast<std::int32_t>(bytes.size()));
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

int RunDumpViaLib(const TOptions& aOptions, const TDumpRequest& aRequest) {
  const TOptions& o = aOptions;
  const TDumpRequest& r = aRequest;
  const std::string& file = r.File;
  CheckRegularFile(file, r.Update);
  TLibraryFailures failures;
  const TLibHandle lib(file, failures);
  const TKvfHandle h = lib.Get();
  TFileInfo info(ReadInfo(h, file, failures));

  if (r.Update) {
    const bool setInfo = o.Has("--set-flip") || o.Has("--set-patient");
    if (o.Has("--set-flip")) info.SetFlip(o.Text("--set-flip") == "1");
    TFileInfoRec rec = info.FileInfoRec();
    if (o.Has("--set-patient")) TextToStringByteArray(rec.rName, Utf8ToUtf16(o.Text("--set-patient")));
    if (setInfo) {
      const std::int32_t res = SetFileInfo(h, rec.ToBytes().data(), static_cast<std::int32_t>(kFileInfoRecSize));
      failures.Check("the recording library cannot store the header of " + file, res < 0);
    }
    if (o.Has("--set-conclusion")) {
      const std::u16string text = Utf8ToUtf16(o.Text("--set-conclusion"));
      if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
        throw EUsageError("--set-conclusion: the text is too long");
      const std::int32_t res = SetConclusion(h, text.c_str(), static_cast<std::int32_t>(2 * text.size()));
      failures.Check("the recording library cannot store the conclusion of " + file, res < 0);
    }
    return 0;
  }

  const std::int64_t length = info.EcgLength();
  const std::string readError = "the recording library cannot read " + file;
  if (r.Mode == "--header") {
    const std::u16string conclusion = ReadConclusion(h);
    failures.Check(readError);
    const std::string j = HeaderJson(HeaderOf(info, conclusion));
    std::printf("%s\n", j.c_str());
  } else if (r.Mode == "--ecg") {
    const std::int32_t ch = CheckChannel("--ecg", r.Channel, info.EcgChannelCount());
    PrintSamples<std::int16_t>(r.From, r.Count, [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      const std::int32_t got = GetChannelBuf(h, ch, t, n, b, KVFLIB_SAMPLE_CAPACITY);
      failures.Check(readError);
      return got;
    });
  } else if (r.Mode == "--quality") {
    const std::int32_t ch = CheckChannel("--quality", r.Channel, cQualityChannels);
    PrintSamples<std::int16_t>(r.From, r.Count, [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      const std::int32_t got = GetGetElQualityBuf(h, ch, t, n, b, KVFLIB_SAMPLE_CAPACITY);
      failures.Check(readError);
      return got;
    });
  } else if (r.Mode == "--beats") {
    std::vector<TKvfBeat> buf(KVFLIB_BEAT_CAPACITY);
    std::string out;
    const std::int64_t end = std::numeric_limits<std::int32_t>::max() / 2;
    std::int64_t at = 0;
    while (end > at) {
      const std::int32_t n = GetBeatBuf(h, static_cast<std::int32_t>(at), static_cast<std::int32_t>(end - at), buf.data(),
                                        KVFLIB_BEAT_CAPACITY);
      failures.Check(readError);
      if (n <= 0) break;
      for (std::int32_t i = 0; i < n; ++i)
        out += std::to_string(buf[static_cast<std::size_t>(i)].Time) + " " + std::to_string(buf[static_cast<std::size_t>(i)].Hr) + "\n";
      if (n < KVFLIB_BEAT_CAPACITY) break;
      at = std::int64_t{buf[static_cast<std::size_t>(n) - 1].Time} + 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else if (r.Mode == "--battery") {
    PrintSamples<std::int16_t>(0, std::max<std::int64_t>(length, 1), [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      const std::int32_t got = GetBatteryBuf(h, t, n, b, KVFLIB_SAMPLE_CAPACITY);
      failures.Check(readError);
      return got;
    });
  } else {
    // Events, not samples: one read over the whole recording, as the record file's dump does.
    std::vector<std::int32_t> buf(KVFLIB_SAMPLE_CAPACITY);
    const std::int32_t n = GetButtonBuf(h, 0, static_cast<std::int32_t>(std::max<std::int64_t>(length, 1)), buf.data(),
                                        KVFLIB_SAMPLE_CAPACITY);
    failures.Check(readError);
    std::string out;
    for (std::int32_t i = 0; i < n; ++i) out += std::to_string(buf[static_cast<std::size_t>(i)]) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

}  // namespace vltool
