#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Debug.h"
#include "support/DebugCapture.h"

using namespace vl;

TEST(DebugMsg, OneEscapedLinePerCall) {
  std::vector<std::string> lines;
  {
    test::TDebugCapture capture;
    DebugMsg("first\nsecond\t\x01");
    DebugMsg(u"Привет");
    lines = capture.Lines();
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first\\nsecond\\t\\x01");
  EXPECT_EQ(lines[1], "Привет");
}
