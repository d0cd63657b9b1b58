// Helper process of the recording update tests: updates one field of a recording for a number of
// rounds, through the record file or the recording library, and after every round checks that
// the file holds its own last edit and that the ECG keeps its length.
//   recording_update_writer FILE rec-name|lib-idcode|lib-conclusion ROUNDS LENGTH
// Exits 0 when every round held, 1 with a line on stderr otherwise.

#include <array>
#include <cstdio>
#include <exception>
#include <string>

#include "foundation/TextCodec.h"
#include "recordings/FileInfo.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/KvfLib.h"

namespace {

using namespace vl;

bool Fail(const std::string& aWhy) {
  std::fprintf(stderr, "recording_update_writer: %s\n", aWhy.c_str());
  return false;
}

bool Round(const std::string& aPath, const std::string& aKind, int aRound, std::int32_t aLength) {
  const std::string value = aKind + " " + std::to_string(aRound);
  const std::u16string text = Utf8ToUtf16(value);
  if (aKind == "rec-name") {
    TKvfcRecordFile f(aPath, TRecordFileMode::rfmUpdate);
    f.PatientInfo().SetName(text);
    f.Close();
  } else {
    const TKvfHandle h = OpenKvfFile(Utf8ToUtf16(aPath).c_str());
    if (h == 0) return Fail("library open failed in round " + std::to_string(aRound));
    std::int32_t result = 0;
    if (aKind == "lib-conclusion") {
      result = SetConclusion(h, text.c_str(), static_cast<std::int32_t>(2 * text.size()));
    } else {
      std::array<std::uint8_t, cFileInfoRecSize> bytes{};
      GetFileInfo(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
      TFileInfoRec rec = TFileInfoRec::FromBytes(bytes.data());
      TextToStringByteArray(rec.rIdCode, text);
      const auto out = rec.ToBytes();
      result = SetFileInfo(h, out.data(), static_cast<std::int32_t>(out.size()));
    }
    CloseKvfFile(h);
    if (result < 0) return Fail("library write failed in round " + std::to_string(aRound));
  }
  TKvfcRecordFile r(aPath, TRecordFileMode::rfmRead);
  const std::u16string now = aKind == "rec-name"     ? r.PatientInfo().Name()
                             : aKind == "lib-idcode" ? r.PatientInfo().IdCode()
                                                     : r.Conclusion();
  if (now != text) return Fail("round " + std::to_string(aRound) + " lost its edit: " + Utf16ToUtf8(now));
  if (r.EcgLength() != aLength)
    return Fail("round " + std::to_string(aRound) + ": ECG length " + std::to_string(r.EcgLength()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: recording_update_writer FILE KIND ROUNDS LENGTH\n");
    return 2;
  }
  try {
    const int rounds = std::stoi(argv[3]);
    const std::int32_t length = std::stoi(argv[4]);
    for (int i = 0; i < rounds; ++i)
      if (!Round(argv[1], argv[2], i, length)) return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recording_update_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
