// TKvfLibSignal against a scripted fake of the recording library's function table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"

using namespace vl;

namespace {

// Tests the reader's paging, range limits and write-back by running it over an in-memory fake.
// Each test first sets the fake's public fields, then builds a TKvfLibSignal over it, and compares
// both the values returned and the calls logged in between. The fake can give false counts and
// sizes, so the tests also fix what the reader does with a library that misreports. The fake must
// be declared before the reader and outlive it, because the reader's destruction calls
// CloseKvfFile on it.
constexpr TKvfHandle cHandle = 42;

// The meaning of a, b and c depends on the method that logged the call: GetChannelBuf stores
// channel, start and length, GetBatteryBuf start and length, GetBeatBuf start, length and
// capacity. Slots a method does not fill stay 0.
struct Call {
  std::string name;
  std::int32_t a = 0, b = 0, c = 0;
};

// A library that serves one recording from memory and logs every call.
class FakeKvfLib : public TKvfLibApi {
 public:
  TKvfHandle openResult = cHandle;
  TFileInfoRec header;
  // Conclusion: the bytes served; sizeQuery overrides the answer to the size query.
  std::vector<std::uint8_t> conclusionBytes;
  std::optional<std::int32_t> sizeQuery;
  // Only the returned count is forced. The bytes are still copied as usual, so count and buffer
  // can disagree.
  std::optional<std::int32_t> readOverride;  // forced result of the second GetConclusion
  // Samples by time count (the same for every channel, offset by the channel index).
  std::vector<std::int16_t> samples;
  // A forced count returns before anything is written to the buffer, so tests using it can check
  // only sizes, not values.
  std::optional<std::int32_t> sampleCountOverride;  // forced result of sample reads
  std::vector<std::int32_t> buttons;
  // Runs parallel to buttons and needs the same length. The count only decides whether an entry
  // lies in the range; the value handed back is the one in buttons.
  std::vector<std::int32_t> buttonCounts;  // time count of each entry of buttons, when set
  std::vector<TKvfBeat> beats;
  bool beatsIgnoreStart = false;  // a faulty library that always serves from the first beat

  std::vector<Call> calls;
  std::vector<std::uint8_t> lastFileInfo;
  std::u16string lastConclusion;
  // -1 means no write has arrived, which keeps it apart from a write of zero bytes.
  std::int32_t lastConclusionBytes = -1;

  // The sampling rate must be positive here, since the reader refuses to open otherwise. At 250 Hz
  // one time count is 4 ms.
  FakeKvfLib() {
    header.rEcgMeasFreq = 250;
    header.rEcgChannelCount = 3;
    header.rEcgLength = 1000;
    header.rOneMillivoltValue = 200.0f;
  }

  TKvfHandle OpenKvfFile(const char16_t* aFileName) override {
    calls.push_back({"Open"});
    openedName = aFileName;
    return openResult;
  }
  std::int32_t CloseKvfFile(TKvfHandle aHandle) override {
    calls.push_back({"Close", static_cast<std::int32_t>(aHandle)});
    return 0;
  }
  std::int32_t GetFileInfo(TKvfHandle aHandle, void* aFileInfo, std::int32_t aSize) override {
    calls.push_back({"GetFileInfo", static_cast<std::int32_t>(aHandle), aSize});
    // Any size other than the exact record size gets 0 and leaves the caller's buffer untouched.
    if (aSize != KVFLIB_FILE_INFO_SIZE) return 0;
    header.ToBytes(aFileInfo);
    return aSize;
  }
  std::int32_t SetFileInfo(TKvfHandle aHandle, const void* aFileInfo, std::int32_t aSize) override {
    calls.push_back({"SetFileInfo", static_cast<std::int32_t>(aHandle), aSize});
    const auto* p = static_cast<const std::uint8_t*>(aFileInfo);
    // The written record is kept apart from header, so GetFileInfo goes on serving the old one. A
    // changed flip seen afterwards therefore comes from the reader's own state.
    lastFileInfo.assign(p, p + aSize);
    return 0;
  }
  // Common source for the three sample reads. aOffset marks which channel was asked for, so a read
  // from the wrong channel gives different numbers. A start before 0 or at the end of the samples
  // gives 0.
  std::int32_t ServeSamples(std::int32_t aOffset, std::int32_t aTimeCount, std::int32_t aLength,
                            std::int16_t* aBuffer, std::int32_t aCapacity) {
    if (sampleCountOverride) return *sampleCountOverride;
    if (aTimeCount < 0 || aTimeCount >= static_cast<std::int32_t>(samples.size())) return 0;
    // The smallest limit wins: with 250000 samples, a start of 249000 leaves 1000 however many are
    // asked for. A negative length makes n negative, so nothing is written and that negative count
    // is returned.
    const std::int32_t n =
        std::min({aLength, aCapacity, static_cast<std::int32_t>(samples.size()) - aTimeCount});
    for (std::int32_t i = 0; i < n; ++i)
      aBuffer[i] = static_cast<std::int16_t>(samples[aTimeCount + i] + aOffset);
    return n;
  }
  std::int32_t GetChannelBuf(TKvfHandle, std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aLength,
                             std::int16_t* aBuffer, std::int32_t aCapacity) override {
    calls.push_back({"GetChannelBuf", aChannel, aTimeCount, aLength});
    return ServeSamples(aChannel, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetGetElQualityBuf(TKvfHandle, std::int32_t aChannel, std::int32_t aTimeCount,
                                  std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aCapacity) override {
    calls.push_back({"GetGetElQualityBuf", aChannel, aTimeCount, aLength});
    // The step of 100 per channel keeps quality reads distinct from ECG reads, which step by 1.
    return ServeSamples(100 * aChannel, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetBatteryBuf(TKvfHandle, std::int32_t aTimeCount, std::int32_t aLength, std::int16_t* aBuffer,
                             std::int32_t aCapacity) override {
    calls.push_back({"GetBatteryBuf", aTimeCount, aLength});
    return ServeSamples(0, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetButtonBuf(TKvfHandle, std::int32_t aTimeCount, std::int32_t aLength, std::int32_t* aBuffer,
                            std::int32_t aCapacity) override {
    calls.push_back({"GetButtonBuf", aTimeCount, aLength});
    if (!buttonCounts.empty()) {  // events placed on the time axis: only those in the range
      std::int32_t n = 0;
      // The range is half-open, and its end is added up in 64 bits so that a large start plus
      // length cannot overflow. Start 150000 with length 100000 keeps count 200000 but would drop
      // 250000.
      for (std::size_t i = 0; i < buttonCounts.size() && n < aCapacity; ++i)
        if (buttonCounts[i] >= aTimeCount && static_cast<std::int64_t>(buttonCounts[i]) < std::int64_t{aTimeCount} + aLength)
          aBuffer[n++] = buttons[i];
      return n;
    }
    // Without buttonCounts the start is ignored, so every call serves the list from its first
    // entry.
    const std::int32_t n = std::min({aCapacity, aLength, static_cast<std::int32_t>(buttons.size())});
    std::copy_n(buttons.begin(), n, aBuffer);
    return n;
  }
  std::int32_t GetBeatBuf(TKvfHandle, std::int32_t aStartMs, std::int32_t aLengthMs, TKvfBeat* aBuffer,
                          std::int32_t aCapacity) override {
    calls.push_back({"GetBeatBuf", aStartMs, aLengthMs, aCapacity});
    std::int32_t n = 0;
    // Beats go out in list order without sorting, so tests must add them by ascending time for
    // paging to make sense.
    for (const TKvfBeat& b : beats) {
      if (n == aCapacity) break;
      // beatsIgnoreStart switches off the end check as well as the start check; only the capacity
      // then limits the answer.
      const bool inRange = beatsIgnoreStart ||
                           (b.Time >= aStartMs && static_cast<std::int64_t>(b.Time) <
                                                      static_cast<std::int64_t>(aStartMs) + aLengthMs);
      if (inRange) aBuffer[n++] = b;
    }
    return n;
  }
  std::int32_t GetConclusion(TKvfHandle, void* aBuffer, std::int32_t aSize) override {
    calls.push_back({"GetConclusion", aSize});
    // A null buffer with size 0 is the size query; any other call is the read that follows it.
    if (aBuffer == nullptr && aSize == 0)
      return sizeQuery ? *sizeQuery : static_cast<std::int32_t>(conclusionBytes.size());
    // The copy is bounded by the bytes really held, even when sizeQuery promised more.
    const std::int32_t n = std::min(aSize, static_cast<std::int32_t>(conclusionBytes.size()));
    std::memcpy(aBuffer, conclusionBytes.data(), static_cast<std::size_t>(n));
    return readOverride ? *readOverride : n;
  }
  std::int32_t SetConclusion(TKvfHandle, const char16_t* aText, std::int32_t aBytes) override {
    calls.push_back({"SetConclusion", aBytes});
    // aBytes counts bytes, two per UTF-16 unit, so 4000 bytes become 2000 units. The length comes
    // from aBytes and not from a terminator.
    lastConclusion.assign(aText, static_cast<std::size_t>(aBytes / 2));
    lastConclusionBytes = aBytes;
    return 0;
  }

  int Count(const std::string& aName) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == aName; }));
  }
  // Returns copies, so the result stays valid after calls is cleared.
  std::vector<Call> CallsOf(const std::string& aName) const {
    std::vector<Call> out;
    for (const auto& c : calls)
      if (c.name == aName) out.push_back(c);
    return out;
  }

  std::u16string openedName;
};

// Writes the low byte first whatever the host's byte order: U+0421 becomes 21 04. No terminator is
// added.
std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view aText) {
  std::vector<std::uint8_t> out;
  for (char16_t ch : aText) {
    out.push_back(static_cast<std::uint8_t>(ch & 0xFF));
    out.push_back(static_cast<std::uint8_t>(ch >> 8));
  }
  return out;
}

}  // namespace

TEST(KvfLibSignal, OpenFailureRaisesAndLeavesNothingOpen) {
  FakeKvfLib lib;
  lib.openResult = 0;
  EXPECT_THROW(TKvfLibSignal(lib, u"/no/such.kvf"), EKvfLibError);
  // A zero handle must stop the constructor before it asks for the header.
  EXPECT_EQ(lib.Count("GetFileInfo"), 0);
}

TEST(KvfLibSignal, HeaderWithoutSamplingRateRaisesAndClosesTheHandle) {
  for (const std::int32_t freq : {0, -250}) {
    FakeKvfLib lib;
    lib.header.rEcgMeasFreq = freq;
    EXPECT_THROW(TKvfLibSignal(lib, u"a.kvf"), EKvfLibError) << freq;
    // The throwing constructor leaves no reader behind to close the handle later, so the Close
    // must already be logged when the exception arrives. The assertion also guards the index
    // below.
    ASSERT_EQ(lib.Count("Close"), 1);
    EXPECT_EQ(lib.CallsOf("Close")[0].a, static_cast<std::int32_t>(cHandle));
  }
}

TEST(KvfLibSignal, PropertiesComeFromTheHeaderRecord) {
  FakeKvfLib lib;
  lib.header.rEcgLeadSystem = 0x0101;  // only the low byte counts
  lib.header.rCableCode = 22;          // not reported: the reader has no cable code
  lib.header.rFlip[0] = 1;             // only the first byte is looked at
  TextToStringByteArray(lib.header.rName, u"Пацієнт");
  {
    TKvfLibSignal s(lib, u"Файл.kvf");
    EXPECT_EQ(lib.openedName, u"Файл.kvf");
    EXPECT_EQ(s.EcgChannelCount(), 3);
    EXPECT_EQ(s.EcgMeasFreq(), 250);
    EXPECT_EQ(s.EcgLength(), 1000);
    EXPECT_EQ(s.EcgStartTime(), 0);
    EXPECT_FLOAT_EQ(s.OneMillivoltValue(), 200.0f);
    EXPECT_EQ(s.EcgLeadSystem(), TEcgLeadSystem::esMonopolar);
    EXPECT_FALSE(s.RespEnable());
    EXPECT_TRUE(s.Flip());
    EXPECT_EQ(s.CableCode(), 0);
    EXPECT_EQ(s.Info().Name(), u"Пацієнт");
    EXPECT_TRUE(s.GetRespChannelBuf(0, 100).empty());
    EXPECT_EQ(lib.Count("Close"), 0);
  }
  // The inner scope has just destroyed the reader, and that alone must close the handle, exactly
  // once.
  EXPECT_EQ(lib.Count("Close"), 1);
}

TEST(KvfLibSignal, ConclusionSizesTable) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // nullopt leaves the fake honest; a value makes that one answer disagree with the bytes.
    std::optional<std::int32_t> sizeQuery, readOverride;
    std::u16string expected;
  };
  // The usable text is limited by the count returned, the buffer size, whole units and the first
  // NUL. A read returning 4 of 12 bytes gives two units, "ab"; a claim of 1000 on a 4-byte buffer
  // also gives "ab". The NUL row passes its length of 5 explicitly, because the literal would
  // otherwise end at the NUL.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt, std::nullopt, u""},
      {"negative size", Utf16LeBytes(u"abc"), -4, std::nullopt, u""},
      {"plain", Utf16LeBytes(u"Синусовий ритм"), std::nullopt, std::nullopt, u"Синусовий ритм"},
      {"ends at NUL", Utf16LeBytes(std::u16string(u"ab\0cd", 5)), std::nullopt, std::nullopt, u"ab"},
      {"odd byte count drops the half unit", {'a', 0, 'b', 0, 'c'}, std::nullopt, std::nullopt, u"ab"},
      {"short second read", Utf16LeBytes(u"abcdef"), std::nullopt, 4, u"ab"},
      {"second read negative", Utf16LeBytes(u"abcdef"), std::nullopt, -1, u""},
      {"second read claims more than the buffer", Utf16LeBytes(u"ab"), std::nullopt, 1000, u"ab"},
  };
  for (const auto& c : cases) {
    FakeKvfLib lib;
    lib.conclusionBytes = c.bytes;
    lib.sizeQuery = c.sizeQuery;
    lib.readOverride = c.readOverride;
    TKvfLibSignal s(lib, u"a.kvf");
    EXPECT_EQ(s.Conclusion(), c.expected) << c.what;
    // The size query is always made, but the read follows only for a positive size. The empty and
    // negative rows therefore log one call, the others two.
    EXPECT_EQ(lib.Count("GetConclusion"), (c.sizeQuery.value_or(static_cast<std::int32_t>(c.bytes.size())) > 0) ? 2 : 1)
        << c.what;
  }
}

TEST(KvfLibSignal, ConclusionIsHandedOverWhole) {
  FakeKvfLib lib;
  TKvfLibSignal s(lib, u"a.kvf");
  std::u16string text;
  for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char16_t>(u'А' + i % 32));
  s.SetConclusion(text);
  // The fake never feeds a written conclusion back into conclusionBytes, so this text must come
  // from what the reader keeps itself.
  EXPECT_EQ(s.Conclusion(), text);
  EXPECT_EQ(lib.lastConclusionBytes, 4000);
  EXPECT_EQ(lib.lastConclusion, text);
}

TEST(KvfLibSignal, SetFlipWritesSixteenBytesOnce) {
  FakeKvfLib lib;
  TextToStringByteArray(lib.header.rDoctor, u"Dr");
  // Taken before the flip as the reference for every byte outside rFlip. The doctor's name gives
  // that comparison a text field that is not blank.
  const auto original = lib.header.ToBytes();
  TKvfLibSignal s(lib, u"a.kvf");
  s.SetFlip(true);
  ASSERT_EQ(lib.Count("SetFileInfo"), 1);
  ASSERT_EQ(lib.lastFileInfo.size(), cFileInfoRecSize);
  for (std::size_t i = 0; i < cFileInfoRecSize; ++i) {
    if (i >= FileInfoOffset::rFlip && i < FileInfoOffset::rFlip + 16)
      ASSERT_EQ(lib.lastFileInfo[i], 1) << i;
    else
      ASSERT_EQ(lib.lastFileInfo[i], original[i]) << i;
  }
  EXPECT_TRUE(s.Flip());
  EXPECT_TRUE(s.Info().Flip());
  s.SetFlip(false);
  EXPECT_FALSE(s.Flip());
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(lib.lastFileInfo[FileInfoOffset::rFlip + i], 0);
}

TEST(KvfLibSignal, SampleReadsComeInPortionsUntilTheLengthOrAShortPortion) {
  FakeKvfLib lib;
  lib.samples.resize(250000);
  // Values run from -10000 to 9999 and repeat every 20000 samples. A portion of 102401 is no
  // multiple of that, so a portion put in the wrong place shows up as wrong values.
  for (std::size_t i = 0; i < lib.samples.size(); ++i) lib.samples[i] = static_cast<std::int16_t>(i % 20000 - 10000);
  lib.samples[5] = 32767;
  lib.header.rEcgLength = 250000;
  TKvfLibSignal s(lib, u"a.kvf");

  // Whole recording: two full portions and a short one.
  TIntegerArray all = s.GetEcgChannelBuf(0, 0, 250000);
  ASSERT_EQ(all.size(), 250000u);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], lib.samples[i]) << i;
  EXPECT_EQ(all[5], 32767);
  const auto reads = lib.CallsOf("GetChannelBuf");
  // 250000 samples split into 102401, 102401 and 45198. Each start is the sum of the portions
  // before it.
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].b, 0);
  EXPECT_EQ(reads[0].c, 102401);
  EXPECT_EQ(reads[1].b, 102401);
  EXPECT_EQ(reads[2].b, 204802);
  EXPECT_EQ(reads[2].c, 250000 - 204802);

  // Past the end: the library's short portion ends the read.
  lib.calls.clear();
  // Only 1000 samples remain after 249000, fewer than the portion asked for, so the reader must
  // stop without a second call.
  EXPECT_EQ(s.GetBatteryChannelBuf(249000, 300000).size(), 1000u);
  EXPECT_EQ(lib.Count("GetBatteryBuf"), 1);

  // Negative lengths and counts give nothing.
  EXPECT_TRUE(s.GetEcgChannelBuf(0, 0, -5).empty());
  lib.sampleCountOverride = -1;
  EXPECT_TRUE(s.GetEcgChannelBuf(0, 0, 100).empty());
  EXPECT_TRUE(s.GetElQualityChannelBuf(0, 0, 100).empty());
  // A library that claims more than it was asked for is held to the portion.
  lib.sampleCountOverride = 200000;
  // The fake claims 200000 for a request of 10, and the result must not grow past the request.
  EXPECT_EQ(s.GetEcgChannelBuf(0, 0, 10).size(), 10u);
}

TEST(KvfLibSignal, SamplesAreSignExtendedAndMissingValuesPassThrough) {
  FakeKvfLib lib;
  lib.samples = {-32768, -1, 0, 32767, 1234};
  TKvfLibSignal s(lib, u"a.kvf");
  EXPECT_EQ(s.GetBatteryChannelBuf(0, 5), (TIntegerArray{-32768, -1, 0, 32767, 1234}));
  EXPECT_EQ(s.GetElQualityChannelBuf(0, 1, 2), (TIntegerArray{-1, 0}));
}

TEST(KvfLibSignal, ButtonEventTimesKeepThirtyTwoBits) {
  FakeKvfLib lib;
  // 65536 would turn into 0 if cut to 16 bits, and 86399999 is the last millisecond of a 24-hour
  // day.
  lib.buttons = {1500, 65536, 3600000, 86399999};
  TKvfLibSignal s(lib, u"a.kvf");
  EXPECT_EQ(s.GetButtonChannelBuf(0, 1000), (TIntegerArray{1500, 65536, 3600000, 86399999}));
}

TEST(KvfLibSignal, ButtonEventsOfALongRangeComeFromEveryPortion) {
  // Half an hour at 250 Hz spans several library calls; each returns only the few presses in
  // its own stretch, and none of those short answers may end the read.
  FakeKvfLib lib;
  // At 4 ms per count, 100, 200000 and 449000 match the times 400, 800000 and 1796000 below.
  lib.buttonCounts = {100, 200000, 449000};
  lib.buttons = {400, 800000, 1796000};
  TKvfLibSignal s(lib, u"a.kvf");
  EXPECT_EQ(s.GetButtonChannelBuf(0, 450000), (TIntegerArray{400, 800000, 1796000}));
  EXPECT_EQ(s.GetButtonChannelBuf(150000, 100000), (TIntegerArray{800000}));
  EXPECT_TRUE(s.GetButtonChannelBuf(0, -5).empty());
}

TEST(KvfLibSignal, BeatPagingTable) {
  struct Case {
    const char* what;
    int beatCount;
    bool ignoreStart;
    int expectedCalls;
  };
  // A full page cannot show whether more beats follow, so it costs another call. For 20489 beats
  // the pages hold 10241, 10241 and 9; the later two each repeat one beat, which leaves 10241 +
  // 10240 + 8.
  const Case cases[] = {
      {"fewer than a page", 100, false, 1},
      {"exactly one page asks once more", 10241, false, 2},
      {"two pages and a rest", 2 * 10241 + 7, false, 3},
      {"a library that ignores the start never repeats a beat", 10241, true, 2},
  };
  for (const auto& c : cases) {
    FakeKvfLib lib;
    // Beats lie 4 ms apart and the second value cycles through 60 to 109, so a lost, doubled or
    // swapped beat breaks the comparison.
    for (int i = 0; i < c.beatCount; ++i) lib.beats.push_back({4 * i, 60 + i % 50});
    lib.beatsIgnoreStart = c.ignoreStart;
    TKvfLibSignal s(lib, u"a.kvf");
    const TBeatArray beats = s.GetBeatChannelBuf(0, 4 * c.beatCount + 100);
    ASSERT_EQ(beats.size(), static_cast<std::size_t>(c.beatCount)) << c.what;
    for (int i = 0; i < c.beatCount; ++i) ASSERT_EQ(beats[i], TBeat::Create(4 * i, 60 + i % 50)) << c.what << i;
    const auto calls = lib.CallsOf("GetBeatBuf");
    ASSERT_EQ(static_cast<int>(calls.size()), c.expectedCalls) << c.what;
    EXPECT_EQ(calls[0].a, 0);
    EXPECT_EQ(calls[0].c, 10241);
    for (std::size_t k = 1; k < calls.size(); ++k) {
      // Each page starts at the last beat's time and asks for the rest of the range (a full page
      // repeats the one beat it starts on, so pages advance by 10240 beats).
      EXPECT_EQ(calls[k].a, 4 * 10240 * static_cast<int>(k)) << c.what;
      // Start plus length must stay at the same end on every page: as the start moves forward, the
      // length shrinks by as much.
      EXPECT_EQ(calls[k].a + calls[k].b, 4 * c.beatCount + 100) << c.what;
    }
  }
}

TEST(KvfLibSignal, BeatsSharingATimeAcrossAPageBorderAreAllKept) {
  // Beats 10240 and 10241 share a time: the first ends the full page, the second opens the next.
  FakeKvfLib lib;
  for (int i = 0; i < 10241; ++i) lib.beats.push_back({4 * i, 60});
  // The second page starts at time 40960 and serves three beats: 60 again, then 61 and 62.
  // Dropping repeats by time alone would lose 61; only the beat already held may go, giving 10241
  // + 2 = 10243.
  lib.beats.push_back({4 * 10240, 61});
  lib.beats.push_back({4 * 10241, 62});
  TKvfLibSignal s(lib, u"a.kvf");
  const TBeatArray beats = s.GetBeatChannelBuf(0, 1000000);
  ASSERT_EQ(beats.size(), 10243u);
  EXPECT_EQ(beats[10240], TBeat::Create(4 * 10240, 60));
  EXPECT_EQ(beats[10241], TBeat::Create(4 * 10240, 61));
  EXPECT_EQ(beats[10242], TBeat::Create(4 * 10241, 62));
  EXPECT_EQ(lib.Count("GetBeatBuf"), 2);
}

TEST(KvfLibSignal, BeatReadOfAnEmptyRangeAsksNothing) {
  FakeKvfLib lib;
  lib.beats = {{10, 60}};
  TKvfLibSignal s(lib, u"a.kvf");
  EXPECT_TRUE(s.GetBeatChannelBuf(100, 0).empty());
  EXPECT_TRUE(s.GetBeatChannelBuf(100, -50).empty());
  // An empty or negative range must be answered without calling the library at all.
  EXPECT_EQ(lib.Count("GetBeatBuf"), 0);
}

TEST(KvfLibSignal, ElectrodeQualityByLeadGoesThroughTheReader) {
  FakeKvfLib lib;
  lib.header.rEcgLeadSystem = 0;
  lib.samples = {0, 0, 0};  // quality channel q serves 100*q
  TKvfLibSignal s(lib, u"a.kvf");
  // Bipolar, cable code 0 (the reader reports none): channel 0 reads quality channels 1 and 2.
  EXPECT_EQ(s.GetElQualityChannelBufByEcgChannel(0, 0, 3), (TBooleanArray{true, true, true}));
  lib.calls.clear();
  // Channel 2 still gets one value per requested sample, all false, without any quality read from
  // the library.
  EXPECT_EQ(s.GetElQualityChannelBufByEcgChannel(2, 0, 3), (TBooleanArray{false, false, false}));
  EXPECT_EQ(lib.Count("GetGetElQualityBuf"), 0);
}
