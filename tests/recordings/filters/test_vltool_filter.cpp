// `vltool filter FILE ...` reads a recording through the filtering decorator: its output equals
// the decorator over the same record file, and piping that channel's raw samples through the
// stdin form gives the same numbers for a request from the start.

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>
#include <sstream>
#include <string>
#include <vector>

#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Runs the built command line tool through the shell and compares the integers it prints with
// those the library computes in process. Before each test the fixture writes a fresh two-channel
// recording into a temporary directory, so the tool and the in-process reader work from the same
// closed file. Failing calls are judged by two things together, the exit code and an empty
// standard output.
std::string Vltool() { return VLTOOL_PATH; }

// Only standard output is captured. Parsing stops at the first token that is not an integer, so a
// message printed there would shorten the result.
TIntegerArray RunTool(const std::string& aCommand, int* aExitCode = nullptr) {
  FILE* pipe = popen(aCommand.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  const int status = pclose(pipe);
  if (aExitCode) *aExitCode = WEXITSTATUS(status);
  TIntegerArray out;
  std::istringstream in(text);
  std::int32_t v;
  while (in >> v) out.push_back(v);
  return out;
}

class VltoolFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    fFile = fDir.File("filter.kvf");
    TKvfcRecordFile writer(fFile, TRecordFileMode::rfmWrite);
    writer.SetEcgMeasFreq(250);
    writer.SetEcgChannelCount(2);
    writer.SetOneMillivoltValue(200.0f);
    std::vector<TIntegerArray> data(2, TIntegerArray(5000));
    for (int i = 0; i < 5000; ++i) {
      // Ten samples of every 250 carry a pulse on top of a slow staircase: i = 0 gives 50 * 500 =
      // 25000, i = 10 gives 50 * 101 = 5050.
      data[0][i] = 50 * (100 + (i % 250 < 10 ? 400 : 0) + (i / 7) % 13);
      data[1][i] = 50 * ((i % 40) - 20);
    }
    writer.AddEcgChannelData(data, 0, 5000);
    // The file must be complete here, because each test opens it again by name.
    writer.Close();
  }
  vl::test::TTempDir fDir{"vltool_filter"};
  std::string fFile;
};

}  // namespace

TEST_F(VltoolFilter, FileFormMatchesTheDecorator) {
  TKvfcRecordFile reader(fFile, TRecordFileMode::rfmRead);
  ASSERT_EQ(reader.EcgLength(), 5000);
  TEcgSignalFilter filter;
  filter.SetEcgSignal(&reader);
  filter.IncludeFilter(&TFilter50f250::Class);
  filter.IncludeFilter(&TFilter250::Class);
  filter.IncludeFilter(&TBaselineFilter::Class);
  const TIntegerArray expected = filter.GetEcgChannelBuf(0, 1000, 2000);
  const TIntegerArray got =
      RunTool(Vltool() + " filter '" + fFile + "' --ch 0 --start 1000 --len 2000 --chain ads,lp,notch");
  EXPECT_EQ(got, expected);

  // The stdin form over the raw channel gives the same from the start.
  const TIntegerArray raw = reader.GetEcgChannelBuf(1, 0, 5000);
  const std::string rawFile = fFile + ".txt";
  {
    // One integer per line is what the shell redirects below; closing the file first flushes the
    // buffered tail.
    FILE* f = std::fopen(rawFile.c_str(), "w");
    for (std::int32_t v : raw) std::fprintf(f, "%d\n", v);
    std::fclose(f);
  }
  // The sample rate is passed by hand and must match the 250 the fixture stored.
  EXPECT_EQ(RunTool(Vltool() + " filter --fs 250 --chain lp,notch < '" + rawFile + "'"),
            RunTool(Vltool() + " filter '" + fFile + "' --ch 1 --start 0 --len 5000 --chain lp,notch"));
}

TEST_F(VltoolFilter, BadArgumentsFailClearly) {
  int code = 0;
  // The recording has channels 0 and 1, so 2 is the first number out of range.
  EXPECT_TRUE(RunTool(Vltool() + " filter '" + fFile + "' --ch 2 --chain lp 2>/dev/null", &code).empty());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(RunTool(Vltool() + " filter /no/such/file.kvf --chain lp 2>/dev/null", &code).empty());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(RunTool(Vltool() + " filter '" + fFile + "' --chain bogus 2>/dev/null", &code).empty());
  EXPECT_EQ(code, 1);
}
