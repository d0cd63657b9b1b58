// Fuzz target: the .hds reader and the electrode-quality file reader over arbitrary bytes (the
// first byte picks the reader). Corrupt input may only end in the recording layer's typed errors.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "recordings/Errors.h"
#include "recordings/formats/HdsFile.h"
#include "recordings/formats/HvDataFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  using namespace vl;
  if (aSize < 1) return 0;
  volatile std::size_t sink = 0;
  try {
    if (aData[0] == 'H') {
      TMemoryStream stream(aData, aSize);
      THdsFile f(stream);
      sink = sink + f.PatientCard().rName.size() + f.ButtonArray().size() + f.PowerArray().size();
      const std::int64_t blocks = f.BlockCount();
      const std::int64_t times[] = {0, blocks / 2 * 8, (blocks - 1) * 8, -8};
      for (std::int32_t ch = 0; ch < f.ChannelCount(); ++ch)
        for (std::int64_t t : times) {
          try {
            sink = sink + f.ReadChannel(ch, t, 40).size();
          } catch (const EHdsFileError&) {
            // a block whose checksum does not match
          }
        }
    } else {
      ThvElectrodesQualityDataFile f(std::make_unique<TMemoryStream>(aData, aSize), "fuzz.hde");
      const std::int64_t range = f.RangeTimeCount();
      const std::int64_t times[] = {0, range / 2, range - 3, -5};
      for (std::int64_t t : times) {
        sink = sink + f.ReadFileData(t, 64).size();
        for (std::int32_t lead = 0; lead < 12; ++lead) sink = sink + f.GetECGChannelBuf(lead, t, 16).size();
      }
      sink = sink + f.GetChannelsBuf(0, 32).size();
    }
  } catch (const ERecordingError&) {
  }
  return 0;
}
