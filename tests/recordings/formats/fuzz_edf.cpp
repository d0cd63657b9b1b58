// Fuzz target: reading an EDF or EDF+ file from arbitrary bytes. A broken file may only end in a
// status code with its text, or the header size's conversion error; what was read must then be
// consistent with the bytes there.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "recordings/formats/EDFplus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  using namespace vl;
  TMemoryStream in(aData, aSize);
  TEDFplusDoc d;
  try {
    d.ReadFromStream(in);
  } catch (const EConvertError&) {
    return 0;
  }
  if (d.StatusCode() != 0) {
    if (d.StatusText().empty()) std::abort();
    return 0;
  }
  // Whatever was read fits the bytes that were there.
  std::size_t samples = 0;
  for (const auto& record : d.RawDataRecord())
    for (const auto& signal : record) samples += signal.size();
  if (2 * samples + d.header().size() > aSize) std::abort();
  volatile double sink = 0;
  for (int s = 0; s < d.iNumOfSignals(); ++s) sink = sink + d.AdjustmentFactor(s);
  for (int r = 0; r < d.AnnotationRecordCount(); ++r)
    for (int t = 0; t < d.AnnotationCount(r); ++t) sink = sink + d.Annotation(r, t).comment.size();
  (void)d.dLocalPatID();
  (void)d.dLocalRecID();
  return 0;
}
