// Fuzz target: opening a record file from arbitrary bytes and reading every signal, then
// following it as a growing stream and rebuilding its index. Corrupt input may only end in the
// recording layer's typed errors.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "recordings/Errors.h"
#include "recordings/formats/KvfcRecordFile.h"

// Whatever the input, every signal table stays a contiguous list of ranges; a broken list is a
// fault of the code, not of the file.
static void CheckTables(const vl::TKvfcRecordFile& aFile) {
  if (!aFile.TablesConsistent()) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  using namespace vl;
  try {
    TKvfcRecordFile f(std::make_unique<TMemoryStream>(aData, aSize), TRecordFileMode::rfmRead);
    CheckTables(f);
    volatile std::size_t sink = 0;
    sink = sink + f.PatientInfo().Name().size() + f.Conclusion().size() + f.RecorderModel().size();
    const std::int32_t length = f.EcgLength();
    const std::int32_t channels = std::min(f.EcgChannelCount(), 24);
    // Reads at the start, the middle and the end, each bounded.
    const std::int32_t starts[] = {0, length / 2, std::max(0, length - 100), -5};
    for (std::int32_t ch = 0; ch < channels; ++ch)
      for (std::int32_t t : starts) sink = sink + f.GetEcgChannelBuf(ch, t, 2000).size();
    sink = sink + f.GetBeatChannelBuf(0, 1 << 30).size();
    sink = sink + f.GetButtonChannelBuf(0, std::max(length, 1)).size();
    sink = sink + f.GetBatteryChannelBuf(0, 2000).size();
    sink = sink + f.GetElQualityChannelBufByEcgChannel(0, 0, 2000).size();
    sink = sink + f.GetRespChannelBuf(length / 3, 2000).size();
    CheckTables(f);
    f.StreamUpdated();
    CheckTables(f);
    sink = sink + f.GetBatteryChannelBuf(0, std::max(length, 1)).size();
    f.BuildCueingData();
    sink = sink + f.CueingData().CuesMap().size();
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const ERecordingError&) {
  }
  return 0;
}
