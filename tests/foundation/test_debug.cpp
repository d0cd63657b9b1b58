#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Debug.h"

using namespace vl;

TEST(DebugMsg, OneEscapedLinePerCall) {
  std::vector<std::string> lines;
  auto previous = SetDebugHook([&](const std::string& l) { lines.push_back(l); });
  DebugMsg("first\nsecond\t\x01");
  DebugMsg(u"Привет");
  SetDebugHook(previous);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first\\nsecond\\t\\x01");
  EXPECT_EQ(lines[1], "Привет");
}
