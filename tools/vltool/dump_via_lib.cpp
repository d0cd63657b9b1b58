// vltool dump --via-lib: the same dumps as `vltool dump`, read through the recording library's C
// functions instead of the record file, and the library's writes (conclusion, flip, patient name).
//
// What the library's header record does not carry is printed as follows (the documented
// differences from `vltool dump --header`): data_channel_count is the offered channel count,
// reconstruction_method 0, resp_enable false, start_record_time_valid true unless the start is 0.
// Texts are capped at 511 characters. --buttons prints milliseconds, as the record file's dump does.

#include <unistd.h>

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
#include "tools/vltool/DumpRequest.h"
#include "tools/vltool/GenRecording.h"

namespace vltool {

namespace {

using namespace vl;

// Runs the recording library's calls and turns what it reports into errors. The library writes
// every failure as a line "kvflib: FUNCTION failed: reason" to its own diagnostics (stderr) and
// returns a result that cannot always be told from success, so each call runs with stderr
// going to a temporary file; lines that report a failure become the error, any other line
// passes on to stderr.
class TLibraryCalls {
 public:
  // aCall's result is a failure too when aFailed says so.
  template <typename TCall, typename TFailed>
  std::int32_t Run(const std::string& aWhat, TCall aCall, TFailed aFailed) {
    std::int32_t result = 0;
    const std::string lines = Captured([&] { result = aCall(); });
    std::string failures;
    std::size_t at = 0;
    while (at < lines.size()) {
      std::size_t end = lines.find('\n', at);
      if (end == std::string::npos) end = lines.size();
      const std::string line = lines.substr(at, end - at);
      at = end + 1;
      if (line.rfind("kvflib: ", 0) == 0 && line.find(" failed") != std::string::npos)
        failures += (failures.empty() ? ": " : "; ") + line;
      else if (!line.empty())
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!failures.empty() || aFailed(result)) throw std::runtime_error(aWhat + failures);
    return result;
  }

 private:
  // What aCall wrote to stderr (nothing captured when no temporary file can be made).
  template <typename TCall>
  static std::string Captured(TCall aCall) {
    std::fflush(stderr);
    std::FILE* tmp = std::tmpfile();
    const int saved = tmp ? ::dup(STDERR_FILENO) : -1;
    if (saved < 0 || ::dup2(::fileno(tmp), STDERR_FILENO) < 0) {
      if (saved >= 0) ::close(saved);
      if (tmp) std::fclose(tmp);
      aCall();
      return {};
    }
    struct TRestore {
      int Saved;
      std::FILE* Tmp;
      ~TRestore() {
        std::fflush(stderr);
        ::dup2(Saved, STDERR_FILENO);
        ::close(Saved);
      }
    };
    std::string text;
    {
      const TRestore restore{saved, tmp};
      aCall();
    }
    std::rewind(tmp);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) text.append(buf, n);
    std::fclose(tmp);
    return text;
  }
};

bool Never(std::int32_t) { return false; }
bool Negative(std::int32_t aResult) { return aResult < 0; }

// Closes the handle on every way out.
class TLibHandle {
 public:
  TLibHandle(const std::string& aFile, TLibraryCalls& aCalls)
      : fHandle(static_cast<TKvfHandle>(aCalls.Run(
            "the recording library cannot open " + aFile,
            [&] { return static_cast<std::int32_t>(OpenKvfFile(Utf8ToUtf16(aFile).c_str())); },
            [](std::int32_t aHandle) { return aHandle == 0; }))) {}
  ~TLibHandle() { CloseKvfFile(fHandle); }
  TLibHandle(const TLibHandle&) = delete;
  TLibHandle& operator=(const TLibHandle&) = delete;
  TKvfHandle Get() const { return fHandle; }

 private:
  TKvfHandle fHandle;
};

TFileInfoRec ReadInfo(TKvfHandle aHandle, const std::string& aFile, TLibraryCalls& aCalls) {
  std::array<std::uint8_t, cFileInfoRecSize> bytes{};
  const auto size = static_cast<std::int32_t>(bytes.size());
  aCalls.Run("the recording library cannot read the header of " + aFile,
             [&] { return GetFileInfo(aHandle, bytes.data(), size); },
             [&](std::int32_t aWritten) { return aWritten != size; });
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
  TLibraryCalls calls;
  const TLibHandle lib(file, calls);
  const TKvfHandle h = lib.Get();
  TFileInfo info(ReadInfo(h, file, calls));

  if (r.Update) {
    const bool setInfo = o.Has("--set-flip") || o.Has("--set-patient");
    if (o.Has("--set-flip")) info.SetFlip(o.Text("--set-flip") == "1");
    TFileInfoRec rec = info.FileInfoRec();
    if (o.Has("--set-patient")) TextToStringByteArray(rec.rName, Utf8ToUtf16(o.Text("--set-patient")));
    if (setInfo) {
      const auto bytes = rec.ToBytes();
      calls.Run("the recording library cannot store the header of " + file,
                [&] { return SetFileInfo(h, bytes.data(), static_cast<std::int32_t>(cFileInfoRecSize)); }, Negative);
    }
    if (o.Has("--set-conclusion")) {
      const std::u16string text = Utf8ToUtf16(o.Text("--set-conclusion"));
      if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
        throw EUsageError("--set-conclusion: the text is too long");
      calls.Run("the recording library cannot store the conclusion of " + file,
                [&] { return SetConclusion(h, text.c_str(), static_cast<std::int32_t>(2 * text.size())); }, Negative);
    }
    return 0;
  }

  const std::int64_t length = info.EcgLength();
  const std::string readError = "the recording library cannot read " + file;
  if (r.Mode == "--header") {
    std::u16string conclusion;
    calls.Run(readError, [&] { conclusion = ReadConclusion(h); return 0; }, Never);
    const std::string j = HeaderJson(HeaderOf(info, conclusion));
    std::printf("%s\n", j.c_str());
  } else if (r.Mode == "--ecg") {
    ForEachEcgChannel(r.Channel, info.EcgChannelCount(), [&](std::int32_t ch) {
      PrintSamples<std::int16_t>(r.From, r.Count, [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
        return calls.Run(readError, [&] { return GetChannelBuf(h, ch, t, n, b, KVFLIB_SAMPLE_CAPACITY); }, Never);
      });
    });
  } else if (r.Mode == "--quality") {
    const std::int32_t ch = CheckChannel("--quality", r.Channel, cQualityChannels);
    PrintSamples<std::int16_t>(r.From, r.Count, [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      return calls.Run(readError, [&] { return GetGetElQualityBuf(h, ch, t, n, b, KVFLIB_SAMPLE_CAPACITY); }, Never);
    });
  } else if (r.Mode == "--beats") {
    std::vector<TKvfBeat> buf(KVFLIB_BEAT_CAPACITY);
    std::string out;
    const std::int64_t end = std::numeric_limits<std::int32_t>::max() / 2;
    std::int64_t at = 0;
    while (end > at) {
      const std::int32_t n = calls.Run(readError, [&] {
        return GetBeatBuf(h, static_cast<std::int32_t>(at), static_cast<std::int32_t>(end - at), buf.data(),
                          KVFLIB_BEAT_CAPACITY);
      }, Never);
      if (n <= 0) break;
      for (std::int32_t i = 0; i < n; ++i)
        out += std::to_string(buf[static_cast<std::size_t>(i)].Time) + " " + std::to_string(buf[static_cast<std::size_t>(i)].Hr) + "\n";
      if (n < KVFLIB_BEAT_CAPACITY) break;
      at = std::int64_t{buf[static_cast<std::size_t>(n) - 1].Time} + 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  } else if (r.Mode == "--battery") {
    PrintSamples<std::int16_t>(0, std::max<std::int64_t>(length, 1), [&](std::int32_t t, std::int32_t n, std::int16_t* b) {
      return calls.Run(readError, [&] { return GetBatteryBuf(h, t, n, b, KVFLIB_SAMPLE_CAPACITY); }, Never);
    });
  } else {
    // Events, not samples: one read over the whole recording, as the record file's dump does.
    std::vector<std::int32_t> buf(KVFLIB_SAMPLE_CAPACITY);
    const std::int32_t n = calls.Run(readError, [&] {
      return GetButtonBuf(h, 0, static_cast<std::int32_t>(std::max<std::int64_t>(length, 1)), buf.data(),
                          KVFLIB_SAMPLE_CAPACITY);
    }, Never);
    std::string out;
    for (std::int32_t i = 0; i < n; ++i) out += std::to_string(buf[static_cast<std::size_t>(i)]) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

}  // namespace vltool
