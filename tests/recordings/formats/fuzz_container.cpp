// Fuzz target: loading a container from arbitrary bytes, reading its data blocks and storing
// it again. Corrupt input may only end in the recording layer's typed errors.

#include <cstddef>
#include <cstdint>

#include "recordings/Errors.h"
#include "recordings/formats/Container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  using namespace vl;
  TMemoryStream in(aData, aSize);
  TContainer c;
  for (std::uint8_t id : {cTagEcgInfo, cTagRecorderInfo, cTagExtendedInfo, cTagPatientInfo, cTagDataPresence,
                          cTagClusters, cTagCueingData, cTagAdditionalInfo})
    c.BuildTEG(id);
  try {
    c.Load(in);
  } catch (const ERecordingError&) {
    return 0;
  }
  // Every property reads without failing, whatever the bytes.
  volatile std::size_t sink = 0;
  if (auto* x = c.FindTag<TExtendedInfo>()) {
    TDateTime d = 0;
    sink = sink + x->TryGetStartDateTime(d) + x->Comment().size() + x->SenderAddress().size();
  }
  if (auto* p = c.FindTag<TPatientInfo>()) sink = sink + p->Name().size() + (p->BirthDate() > 0 ? 1 : 0);
  if (auto* r = c.FindTag<TRecorderInfo>()) sink = sink + r->Model().size();
  if (auto* a = c.FindTag<TAdditionalInfo>()) sink = sink + a->Conclusion().size();

  // The data blocks, as the record file walks them.
  TMultiDataBlockHeader block;
  block.SetOnDataRead([&](TStream& s, TCuePoint& cue) {
    std::uint8_t b[6];
    if (cue.DataSize >= 6 && s.Read(b, 6) == 6) cue.CueTimeLength = 1;
  });
  for (std::int64_t pos = cDataBlockSize; pos + cTagHeaderSize <= in.Size() && pos < 64 * cDataBlockSize;
       pos += cDataBlockSize) {
    try {
      in.SetPosition(pos);
      block.ReadExternal(in);
      sink = sink + block.GetCueList().size();
    } catch (const ERecordingError&) {
    }
  }

  // Storing what was loaded must work and load back.
  TMemoryStream out;
  c.StoreAdditional(out);
  TContainer back;
  back.Load(out);
  return 0;
}
