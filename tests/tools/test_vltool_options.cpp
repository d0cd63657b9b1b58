// The developer tool's command-line reader: typed values refuse garbage, range and absence with
// a message naming the option; options are declared per subcommand; input files are checked
// without blocking.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "tools/vltool/Command.h"

using namespace vltool;

namespace {

// The message of the EUsageError that aCall raises; empty when it raises none.
template <typename TCall>
std::string UsageError(TCall aCall) {
  // Only EUsageError is caught, so an exception of another type leaves the helper and fails the
  // test that called it.
  try {
    aCall();
  } catch (const EUsageError& e) {
    return e.what();
  }
  // When nothing was raised the result is empty, and a search in it for a non-empty message part
  // gives npos. The EXPECT_NE checks against npos therefore also fail when a bad value is
  // accepted.
  return {};
}

}  // namespace

TEST(VltoolOptions, WholeNumbers) {
  struct Case {
    const char* text;
    std::int64_t min, max;
    std::int64_t value;     // when accepted
    const char* error;      // part of the message when refused, null when accepted
  };
  // Held in 64 bits, like the limits of the parser. 2147483648 thus parses and is refused by the
  // comparison with the maximum, while 99999999999999999999 does not fit in 64 bits and is refused
  // by the overflow result; both must give the same message.
  const std::int64_t i32max = std::numeric_limits<std::int32_t>::max();
  // from_chars skips no blanks and knows no plus sign, so " 1" and "+1" fail at their first
  // character. "1.0" and "0x10" fail because reading stops after the first digit and leaves a
  // rest.
  const Case cases[] = {
      {"0", 0, 10, 0, nullptr},
      {"10", 0, 10, 10, nullptr},
      {"-7", -10, 10, -7, nullptr},
      {"2147483647", 0, i32max, i32max, nullptr},
      {"1x", 0, 10, 0, "--opt: '1x' is not a whole number"},
      {"", 0, 10, 0, "--opt: '' is not a whole number"},
      {" 1", 0, 10, 0, "is not a whole number"},
      {"1 ", 0, 10, 0, "is not a whole number"},
      {"+1", 0, 10, 0, "is not a whole number"},
      {"1.0", 0, 10, 0, "is not a whole number"},
      {"0x10", 0, 100, 0, "is not a whole number"},
      {"-1", 0, 10, 0, "--opt: '-1' is out of range (0 to 10)"},
      {"11", 0, 10, 0, "out of range (0 to 10)"},
      {"2147483648", 0, i32max, 0, "out of range"},
      {"99999999999999999999", 0, i32max, 0, "out of range"},
      {"-99999999999999999999", 0, i32max, 0, "out of range"},
  };
  for (const Case& c : cases) {
    if (c.error == nullptr) {
      EXPECT_EQ(ParseWholeNumber(c.text, "--opt", c.min, c.max), c.value) << c.text;
    } else {
      EXPECT_NE(UsageError([&] { ParseWholeNumber(c.text, "--opt", c.min, c.max); }).find(c.error), std::string::npos)
          << "'" << c.text << "' wants " << c.error;
    }
  }
}

TEST(VltoolOptions, UnsignedRealsAndDates) {
  const std::uint64_t u64max = std::numeric_limits<std::uint64_t>::max();
  // The largest 64-bit value must pass and the next one must be reported as a range error, not
  // wrap to 0.
  EXPECT_EQ(ParseUnsigned("18446744073709551615", "--seed", u64max), u64max);
  EXPECT_NE(UsageError([&] { ParseUnsigned("18446744073709551616", "--seed", u64max); }).find("out of range"),
            std::string::npos);
  // A sign must not wrap around to a huge seed.
  EXPECT_NE(UsageError([&] { ParseUnsigned("-1", "--seed", u64max); }).find("--seed: '-1'"), std::string::npos);

  EXPECT_DOUBLE_EQ(ParseReal("2.5", "--missing", 0, 10), 2.5);
  EXPECT_DOUBLE_EQ(ParseReal("-0.5", "--x", -1, 1), -0.5);
  struct RealCase {
    const char* text;
    const char* error;
  };
  // "1e3" is refused because the fixed format leaves "e3" unread. "inf" does parse, to infinity,
  // and so counts as out of range, whereas "nan" gets the message for text that is no number.
  for (const RealCase c : {RealCase{"nan", "is not a number"}, RealCase{"1e3", "is not a number"},
                           RealCase{"2.5s", "is not a number"}, RealCase{"", "is not a number"},
                           RealCase{"inf", "out of range"}, RealCase{"10.01", "out of range"},
                           RealCase{"-1", "out of range"}})
    EXPECT_NE(UsageError([&] { ParseReal(c.text, "--missing", 0, 10); }).find(c.error), std::string::npos) << c.text;

  // 2020 is a leap year and has a 29 February; the same day in 2021 is among the refused dates
  // below.
  EXPECT_NO_THROW(ParseDateTime("2020-02-29", "--birth", true));
  EXPECT_NO_THROW(ParseDateTime("2024-03-15T09:30:00", "--start", false));
  // "2020-01-01T10:00:00" is well formed but longer than the 10 characters of a plain date, so the
  // date-only mode refuses it. "2021-02-29" has the right length and must fail on the calendar
  // instead.
  for (const char* bad : {"2021-02-29", "2020-13-01", "2020-01-01x", "2020-01-01T10:00:00", "1.1.2020", ""})
    EXPECT_NE(UsageError([&] { ParseDateTime(bad, "--birth", true); }).find("--birth: '" + std::string(bad) + "'"),
              std::string::npos)
        << bad;
  EXPECT_FALSE(UsageError([&] { ParseDateTime("2024-03-15T25:00:00", "--start", false); }).empty());
}

TEST(VltoolOptions, DeclaredOptionsOnly) {
  const std::vector<std::string> values = {"--from", "--name"};
  const std::vector<std::string> flags = {"--header"};
  // Read from left to right: "--from" takes "12", "--header" stands alone and "--name" takes
  // "--dash-led", which is why that text is not refused as an unknown option. "FILE" and "more"
  // remain as positionals, in their order.
  const TOptions o({"FILE", "--from", "12", "--header", "--name", "--dash-led", "more"}, values, flags);
  EXPECT_EQ(o.Positional(), (std::vector<std::string>{"FILE", "more"}));
  EXPECT_TRUE(o.Has("--header"));
  EXPECT_EQ(o.WholeNumber("--from", 0, 0, 100), 12);
  // The argument after a value option is its value, whatever it looks like.
  EXPECT_EQ(o.Text("--name"), "--dash-led");
  // "--count" is in neither list. Asking for an undeclared name is no error; it just reads as
  // absent.
  EXPECT_EQ(o.WholeNumber("--count", 77, 0, 100), 77);  // absent: the default
  // The range belongs to the read, not to the declaration: the same "12" passed above with 0 to
  // 100 and fails here with 0 to 5.
  EXPECT_NE(UsageError([&] { o.WholeNumber("--from", 0, 0, 5); }).find("--from: '12' is out of range"),
            std::string::npos);
  EXPECT_NE(UsageError([&] { o.Forbid({"--name"}, "here"); }).find("--name does not apply here"), std::string::npos);
  EXPECT_TRUE(UsageError([&] { o.Forbid({"--count"}, "here"); }).empty());

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // An argument is compared as a whole with the declared names, so "--from=3" is unknown although
  // "--from" is declared. Giving an option twice is refused even when it is a flag.
  const Case cases[] = {
      {{"FILE", "--bogus"}, "unknown option '--bogus'"},
      {{"--from=3"}, "unknown option '--from=3'"},
      {{"FILE", "--from"}, "--from: missing value"},
      {{"--header", "--header"}, "--header: given twice"},
      {{"--from", "1", "--from", "2"}, "--from: given twice"},
  };
  for (const Case& c : cases)
    EXPECT_NE(UsageError([&] { TOptions(c.args, values, flags); }).find(c.error), std::string::npos) << c.error;
}

TEST(VltoolOptions, ChannelIndex) {
  // With 3 channels the valid indexes are 0 to 2, so 2 is the last one taken and 3 the first
  // refused.
  EXPECT_EQ(CheckChannel("--ecg", 2, 3), 2);
  EXPECT_NE(UsageError([] { CheckChannel("--ecg", 3, 3); }).find("--ecg: no channel 3 (the recording has 3)"),
            std::string::npos);
  EXPECT_FALSE(UsageError([] { CheckChannel("--ch", -1, 3); }).empty());
}

TEST(VltoolOptions, InputFilesAreCheckedWithoutBlocking) {
  vl::test::TTempDir dir("vltool_options");
  const std::string file = dir.File("rec.kvf");
  vl::test::WriteBytes(file, "x");
  const std::string fifo = dir.File("fifo");
  // Nobody opens the other end of this FIFO. A plain blocking open for reading would wait for a
  // writer, so a regression would hang the test here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NO_THROW(CheckRegularFile(file, false));
  EXPECT_NO_THROW(CheckRegularFile(file, true));
  struct Case {
    std::string path;
    const char* reason;
  };
  for (const Case& c : {Case{dir.File("missing.kvf"), "No such file"}, Case{fifo, "not a regular file"},
                        Case{dir.Str(), "not a regular file"}}) {
    // The UsageError helper does not fit: the file check raises runtime_error, and EUsageError
    // derives from invalid_argument, which is a logic_error.
    try {
      CheckRegularFile(c.path, false);
      ADD_FAILURE() << c.path << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}
