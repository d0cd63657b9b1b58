// Fuzz target: the recording library over a file of arbitrary bytes: open, header record,
// conclusion, bounded reads of every signal, then a flip and a conclusion written back. The C
// functions must neither crash nor touch memory beyond the buffers they were given, and the
// library's ECG length is the record file's for every file both open.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TextCodec.h"
#include "recordings/Errors.h"
#include "recordings/FileInfo.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/KvfLib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  static const std::string path = "/tmp/vl_kvflib_fuzz_" + std::to_string(::getpid()) + ".kvf";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (aSize > 0) std::fwrite(aData, 1, aSize, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const TKvfHandle h = OpenKvfFile(vl::Utf8ToUtf16(path).c_str());
  if (h != 0) {
    std::vector<std::uint8_t> rec(vl::cFileInfoRecSize);
    GetFileInfo(h, rec.data(), static_cast<std::int32_t>(rec.size()));
    const vl::TFileInfoRec info = vl::TFileInfoRec::FromBytes(rec.data());
    try {
      vl::TKvfcRecordFile record(std::make_unique<vl::TMemoryStream>(aData, aSize), vl::TRecordFileMode::rfmRead);
      if (record.HeaderLoaded() && record.EcgLength() != info.rEcgLength) {
        std::fprintf(stderr, "library length %d, record file length %d\n", info.rEcgLength, record.EcgLength());
        std::abort();
      }
    } catch (const vl::ERecordingError&) {
    }
    const std::int32_t needed = GetConclusion(h, nullptr, 0);
    if (needed > 0 && needed <= (1 << 24)) {
      std::vector<std::uint8_t> text(static_cast<std::size_t>(needed));
      GetConclusion(h, text.data(), needed);
    }
    // Small buffers, so a read that ignored its capacity shows as an overflow.
    std::vector<std::int16_t> samples(300);
    std::vector<std::int32_t> buttons(50);
    std::vector<TKvfBeat> beats(40);
    const std::int32_t starts[] = {0, info.rEcgLength / 2, info.rEcgLength - 10, -3};
    for (std::int32_t ch = 0; ch < 3; ++ch)
      for (const std::int32_t t : starts) {
        GetChannelBuf(h, ch, t, 1000, samples.data(), static_cast<std::int32_t>(samples.size()));
        GetGetElQualityBuf(h, ch, t, 1000, samples.data(), static_cast<std::int32_t>(samples.size()));
      }
    GetBatteryBuf(h, 0, 1000, samples.data(), static_cast<std::int32_t>(samples.size()));
    GetButtonBuf(h, 0, 1 << 30, buttons.data(), static_cast<std::int32_t>(buttons.size()));
    GetBeatBuf(h, 0, 1 << 30, beats.data(), static_cast<std::int32_t>(beats.size()));
    vl::TFileInfo fi(info);
    fi.SetFlip(!fi.Flip());
    const auto bytes = fi.FileInfoRec().ToBytes();
    SetFileInfo(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    SetConclusion(h, u"Норма", 10);
    CloseKvfFile(h);
  }
  std::remove(path.c_str());
  return 0;
}
