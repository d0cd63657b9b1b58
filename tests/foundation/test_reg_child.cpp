// Child process of the cross-process registry tests (the store folder comes from
// VELSTRAND_REGISTRY_DIR, inherited from the parent).
//   test_reg_child lists N      save N lists under "Lists\Current" in batches: each generation g
//                               deletes the key and writes 3 + g % 5 subkeys "G<g>-<i>" with
//                               Path "G<g>-<i>" and a Count value, as one batch
//   test_reg_child values N P   set N values "<P><i>" (one write each) under "Shared"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/RegFunc.h"
#include "foundation/TextCodec.h"

int main(int argc, char** argv) {
  using namespace vl;
  if (argc >= 3 && std::strcmp(argv[1], "lists") == 0) {
    const int count = std::atoi(argv[2]);
    for (int g = 0; g < count; ++g) {
      TRegBatch batch(HKEY_CURRENT_USER);
      batch.DeleteKey(u"Lists\\Current");
      const int items = 3 + g % 5;
      for (int i = 0; i < items; ++i) {
        const std::u16string name = Utf8ToUtf16("G" + std::to_string(g) + "-" + std::to_string(i));
        batch.SetStr(u"Lists\\Current\\" + name, u"Path", name);
      }
      batch.SetInt(u"Lists\\Current", u"Count", items);
      batch.Commit();
    }
    return 0;
  }
  if (argc >= 4 && std::strcmp(argv[1], "values") == 0) {
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i)
      SetIntParamToRegistry(HKEY_CURRENT_USER, u"Shared", Utf8ToUtf16(argv[3] + std::to_string(i)), i);
    return 0;
  }
  std::fprintf(stderr, "usage: test_reg_child lists N | values N PREFIX\n");
  return 2;
}
