#pragma once
// A test suite whose texts are the station's English ones, with a private registry for the
// language code that loading a language stores.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "foundation/widgets/LoclLang.h"
#include "support/TempDir.h"

namespace vl::test {

class TEnglishTextsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fRegistry = std::make_unique<TTempDir>("reg");
    ::setenv("VELSTRAND_REGISTRY_DIR", fRegistry->Str().c_str(), 1);
    LoadLanguage(TVlProgram::Station, 9, u"SOFTWARE\\Test\\Velstrand");
  }
  static void TearDownTestSuite() {
    ::unsetenv("VELSTRAND_REGISTRY_DIR");
    fRegistry.reset();
  }

 private:
  static inline std::unique_ptr<TTempDir> fRegistry;
};

}  // namespace vl::test
