// The recording library through its C functions, on generated recordings: what it reads equals
// the generator's manifest and the record file's reading; handles, failures and capacities; writes
// that change only what differs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "recordings/formats/KvfcRecordFile.h"
#include "test_kvflib_util.h"

using namespace vl;
using namespace kvflibtest;

namespace {

// One small recording per layout, shared by the read tests.
class KvfLibRead : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
 protected:
  // The directory is made once before the first layout runs and deleted after the last, so the
  // tests of this suite write their recordings into the same place. The pointer is static because
  // gtest builds a new fixture object for every test.
  static void SetUpTestSuite() { sDir = new TTempDir("read"); }
  static void TearDownTestSuite() {
    delete sDir;
    sDir = nullptr;
  }
  static TTempDir* sDir;
};
TTempDir* KvfLibRead::sDir = nullptr;

// Two references are used: the generator's manifest says what was put into the file, and the
// record file's reading covers header fields and signals the manifest is not asked about here. The
// library handle stays open while the record file reads the same path.
TEST_P(KvfLibRead, HeaderSignalsBeatsAndButtonsMatchManifestAndRecordFile) {
  const auto& [layout, cueIndex] = GetParam();
  const TGenerated g = Generate(*sDir, layout, 90, 7, cueIndex);
  const auto& e = g.Expected;
  const TKvfHandle h = Open(g.Path);
  ASSERT_NE(h, 0u);

  TKvfcRecordFile rf(g.Path, TRecordFileMode::rfmRead);
  const TFileInfoRec info = Info(h);
  EXPECT_EQ(info.rEcgMeasFreq, e.SampleRate);
  EXPECT_EQ(info.rEcgChannelCount, e.OfferedChannels);
  EXPECT_EQ(info.rEcgLength, e.Length);
  EXPECT_EQ(info.rEcgLength, rf.EcgLength());
  EXPECT_EQ(info.rOneMillivoltValue, rf.OneMillivoltValue());
  // The info record codes the lead system as a number: 1 for monopolar, 0 for anything else.
  EXPECT_EQ(info.rEcgLeadSystem, rf.EcgLeadSystem() == TEcgLeadSystem::esMonopolar ? 1 : 0);
  EXPECT_EQ(info.rStartRecordTime, rf.StartRecordTime());
  EXPECT_EQ(info.rRecordId, rf.RecordId());
  EXPECT_EQ(info.rCableCode, rf.CableCode());
  EXPECT_EQ(info.rStopStatus, rf.StopStatus());
  EXPECT_EQ(info.rSpecifiedDuration, rf.SpecifiedDuration());
  EXPECT_EQ(info.rRecorderFwVersionCode, rf.RecorderFwVersionCode());
  EXPECT_EQ(info.rLocation, rf.Location());
  const TFileInfo fi(info);
  EXPECT_EQ(fi.Name(), rf.PatientInfo().Name());
  EXPECT_EQ(fi.Doctor(), rf.PatientInfo().Doctor());
  EXPECT_EQ(fi.OrganizationEmail(), rf.PatientInfo().OrganizationEmail());
  EXPECT_EQ(fi.BirthDate(), rf.PatientInfo().BirthDate());
  // The two sides code gender in opposite senses: where the record file's flag is true, TFileInfo
  // gives 0, and where it is false, 1.
  EXPECT_EQ(fi.Gender(), rf.PatientInfo().Gender() ? 0 : 1);
  EXPECT_EQ(fi.RecordComment(), rf.Comment());
  EXPECT_EQ(fi.SenderAddress(), rf.SenderAddress());
  EXPECT_EQ(fi.RecorderModel(), rf.RecorderModel());
  EXPECT_EQ(fi.Flip(), rf.Flip());

  // Each read asks for 500 samples more than the recording has. The comparison is of whole arrays,
  // so samples returned past the end would fail it just as wrong values would.
  for (int ch = 0; ch < e.OfferedChannels; ++ch)
    EXPECT_EQ(ReadEcg(h, ch, 0, e.Length + 500), e.Ecg[static_cast<std::size_t>(ch)]) << "channel " << ch;

  // Beats in pages smaller than the recording holds, so paging is exercised.
  const auto beats = ReadBeats(h, 0, std::numeric_limits<std::int32_t>::max() / 2, 17);
  // This has to be fatal, since the loop below indexes both lists with the same counter and would
  // run past the shorter one.
  ASSERT_EQ(beats.size(), e.Beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].Time, e.Beats[i].Time);
    EXPECT_EQ(beats[i].Hr, e.Beats[i].Hr);
  }

  // Button events come as milliseconds.
  std::vector<std::int32_t> buttons(KVFLIB_SAMPLE_CAPACITY);
  const std::int32_t nb = GetButtonBuf(h, 0, e.Length, buttons.data(), KVFLIB_SAMPLE_CAPACITY);
  ASSERT_EQ(nb, static_cast<std::int32_t>(e.Buttons.size()));
  // The manifest holds button positions as sample numbers. At 250 Hz a press at sample 500 is
  // expected as 500 * 1000 / 250 = 2000 ms. The product is taken in 64 bits so a long recording
  // cannot overflow it, and the division drops the fraction.
  for (std::int32_t i = 0; i < nb; ++i)
    EXPECT_EQ(buttons[static_cast<std::size_t>(i)], static_cast<std::int64_t>(e.Buttons[static_cast<std::size_t>(i)]) * 1000 / e.SampleRate);
  // The record file's signal interface gives the same milliseconds.
  EXPECT_EQ(rf.GetButtonChannelBuf(0, e.Length), TIntegerArray(buttons.begin(), buttons.begin() + nb));

  // One buffer serves the nine quality channels and the battery. Values left from the read before
  // do no harm, because only the first n elements are compared.
  std::vector<std::int16_t> buf(KVFLIB_SAMPLE_CAPACITY);
  for (int q = 0; q < 9; ++q) {
    const std::int32_t n = GetGetElQualityBuf(h, q, 0, e.Length, buf.data(), KVFLIB_SAMPLE_CAPACITY);
    const TIntegerArray ref = rf.GetElQualityChannelBuf(q, 0, e.Length);
    // The sizes must agree before std::equal runs: it walks the whole of ref and takes as many
    // elements from buf without a bound of its own.
    ASSERT_EQ(n, static_cast<std::int32_t>(ref.size()));
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), buf.begin())) << "quality " << q;
  }
  const std::int32_t nbat = GetBatteryBuf(h, 0, e.Length, buf.data(), KVFLIB_SAMPLE_CAPACITY);
  const TIntegerArray bat = rf.GetBatteryChannelBuf(0, e.Length);
  ASSERT_EQ(nbat, static_cast<std::int32_t>(bat.size()));
  EXPECT_TRUE(std::equal(bat.begin(), bat.end(), buf.begin()));
  CloseKvfFile(h);
}

// The second value goes to Generate as its cue index flag. Four layouts run with it set, and bip3
// and mono12-m1 run again with it clear.
INSTANTIATE_TEST_SUITE_P(Layouts, KvfLibRead,
                         ::testing::Values(std::make_tuple("bip3", true), std::make_tuple("bip3-adpcm", true),
                                           std::make_tuple("mono12-m1", true), std::make_tuple("mono12-adpcm", true),
                                           std::make_tuple("bip3", false), std::make_tuple("mono12-m1", false)));

// Each test gets its own directory, named after the test. The name is available in the constructor
// because gtest sets the current test before it builds the fixture.
class KvfLib : public ::testing::Test {
 protected:
  KvfLib() : fDir(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  TTempDir fDir;
};

TEST_F(KvfLib, CapacitiesAreNeverExceeded) {
  // 10 minutes at 250 Hz: more than one full sample buffer.
  const TGenerated g = Generate(fDir, "bip3", 600, 3);
  const TKvfHandle h = Open(g.Path);
  ASSERT_NE(h, 0u);
  // A fill pattern for the room behind the capacity. A read that writes too far replaces it there.
  constexpr std::int16_t cCanary = 0x5A5A;
  // Expected is the smallest of what was asked, what the buffer holds and what the recording has
  // left, and not below 0. Starting 10 samples before the end, a request for 1000 gives 10; a
  // request for 1000 into room for 100 gives 100.
  struct {
    std::int32_t From, Length, Capacity, Expected;
  } const cases[] = {
      {0, 200000, KVFLIB_SAMPLE_CAPACITY, KVFLIB_SAMPLE_CAPACITY},  // more asked than the buffer holds
      {0, 1000, 100, 100},                                         // a small caller buffer
      {g.Expected.Length - 10, 1000, KVFLIB_SAMPLE_CAPACITY, 10},  // the recording ends first
      {g.Expected.Length, 1000, KVFLIB_SAMPLE_CAPACITY, 0},        // past the end
      {0, 0, KVFLIB_SAMPLE_CAPACITY, 0},                           // nothing asked
      {0, -5, KVFLIB_SAMPLE_CAPACITY, 0},                          // a negative length
      {0, 100, 0, 0},                                              // no room
  };
  for (const auto& c : cases) {
    // The buffer is 16 elements longer than the capacity told to the library, so an overrun lands
    // in memory the test owns and can inspect. With a capacity of 0 there is still a real buffer
    // to pass.
    std::vector<std::int16_t> buf(static_cast<std::size_t>(std::max(c.Capacity, 0)) + 16, cCanary);
    const std::int32_t n = GetChannelBuf(h, 0, c.From, c.Length, buf.data(), c.Capacity);
    EXPECT_EQ(n, c.Expected) << c.From << " " << c.Length << " " << c.Capacity;
    // The check starts at the capacity, not at n: elements between the two lie inside the caller's
    // buffer and are not tested.
    for (std::size_t i = static_cast<std::size_t>(std::max(c.Capacity, 0)); i < buf.size(); ++i)
      ASSERT_EQ(buf[i], cCanary) << "written past the capacity";
    if (n > 0) {
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n, g.Expected.Ecg[0].begin() + c.From));
    }
  }
  // Beats: a page of exactly the capacity, no byte beyond it.
  std::vector<TKvfBeat> beats(KVFLIB_BEAT_CAPACITY + 4, TKvfBeat{-7, -7});
  // The array is far larger than the 5 beats allowed, so a sixth beat would overwrite the -7 in
  // beats[5] instead of stray memory.
  const std::int32_t nb = GetBeatBuf(h, 0, 600000, beats.data(), 5);
  EXPECT_EQ(nb, 5);
  EXPECT_EQ(beats[5].Time, -7);
  // With the full capacity the same span gives every beat of the manifest, which shows that the 5
  // above came from the capacity and not from the span.
  EXPECT_EQ(GetBeatBuf(h, 0, 600000, beats.data(), KVFLIB_BEAT_CAPACITY), static_cast<std::int32_t>(g.Expected.Beats.size()));
  // Channels that do not exist give nothing.
  std::vector<std::int16_t> buf(100);
  // The channels of bip3 are 0 to 2 and the qualities 0 to 8, so 3 and 9 are the first numbers
  // past the end.
  EXPECT_EQ(GetChannelBuf(h, 3, 0, 100, buf.data(), 100), 0);
  EXPECT_EQ(GetChannelBuf(h, -1, 0, 100, buf.data(), 100), 0);
  EXPECT_EQ(GetGetElQualityBuf(h, 9, 0, 100, buf.data(), 100), 0);
  CloseKvfFile(h);
}

TEST_F(KvfLib, HandleZeroAndClosedHandlesDoNothing) {
  const TGenerated g = Generate(fDir, "bip3", 30, 1);
  const TKvfHandle h = Open(g.Path);
  ASSERT_NE(h, 0u);
  CloseKvfFile(h);
  // Taken after the close, so the comparison at the end covers only what the calls with bad
  // handles did.
  const auto before = Bytes(g.Path);
  // Zero is what a failed open returns, h was valid until it was closed, and the last is the
  // largest 32-bit value.
  for (const TKvfHandle bad : {TKvfHandle{0}, h, TKvfHandle{0xFFFFFFFFu}}) {
    std::array<std::uint8_t, cFileInfoRecSize> rec;
    // The fill makes an untouched buffer recognisable. The same bytes then go to SetFileInfo,
    // where accepting them would put nonsense into the header and show in the file comparison
    // below.
    rec.fill(0xEE);
    std::vector<std::int16_t> s(16);
    std::vector<std::int32_t> b(16);
    std::vector<TKvfBeat> beats(16);
    EXPECT_EQ(GetFileInfo(bad, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    EXPECT_EQ(rec[0], 0xEE) << "nothing written";
    EXPECT_EQ(SetFileInfo(bad, rec.data(), static_cast<std::int32_t>(rec.size())), 0);
    EXPECT_EQ(GetChannelBuf(bad, 0, 0, 16, s.data(), 16), 0);
    EXPECT_EQ(GetGetElQualityBuf(bad, 0, 0, 16, s.data(), 16), 0);
    EXPECT_EQ(GetBatteryBuf(bad, 0, 16, s.data(), 16), 0);
    EXPECT_EQ(GetButtonBuf(bad, 0, 16, b.data(), 16), 0);
    EXPECT_EQ(GetBeatBuf(bad, 0, 16000, beats.data(), 16), 0);
    EXPECT_EQ(GetConclusion(bad, nullptr, 0), 0);
    EXPECT_EQ(SetConclusion(bad, u"x", 2), 0);
    EXPECT_EQ(CloseKvfFile(bad), 0);
  }
  EXPECT_EQ(Bytes(g.Path), before);
}

TEST_F(KvfLib, HandlesAreNeverReused) {
  const TGenerated g = Generate(fDir, "bip3", 30, 1);
  // Every handle is closed before the next open, which is when an implementation that recycles its
  // slots would hand out an old number. Each new handle is therefore looked up among all earlier
  // ones.
  std::vector<TKvfHandle> seen;
  for (int i = 0; i < 50; ++i) {
    const TKvfHandle h = Open(g.Path);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), h), 0);
    seen.push_back(h);
    CloseKvfFile(h);
  }
}

TEST_F(KvfLib, FilesThatAreNoRecordingFailToOpen) {
  const TGenerated g = Generate(fDir, "bip3", 30, 1);
  const auto whole = Bytes(g.Path);
  auto write = [&](const std::string& aName, const std::vector<std::uint8_t>& aBytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned and opened.
    std::ofstream(fDir.File(aName), std::ios::binary).write(reinterpret_cast<const char*>(aBytes.data()),
                                                             static_cast<std::streamsize>(aBytes.size()));
    return fDir.File(aName);
  };
  std::vector<std::uint8_t> foreign = whole;
  // Only the first byte differs from a good recording, so the refusal has to come from checking
  // how the file begins.
  foreign[0] = 'X';
  const std::string cases[] = {
      fDir.File("missing.kvf"),
      write("short.kvf", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 3000)),  // still arriving
      write("foreign.kvf", foreign),
      write("empty.kvf", {}),
      fDir.File(""),  // the folder itself
      [&] {
        ::mkfifo(fDir.File("pipe.kvf").c_str(), 0600);  // must not wait for a writer
        return fDir.File("pipe.kvf");
      }(),
  };
  // Nothing ever opens the pipe for writing, so an open that blocks would hang the test here
  // rather than fail it.
  for (const auto& c : cases) EXPECT_EQ(Open(c), 0u) << c;
  // These go to the library function directly, as a null pointer cannot be passed through a
  // std::string.
  EXPECT_EQ(OpenKvfFile(nullptr), 0u);
  EXPECT_EQ(OpenKvfFile(u""), 0u);
}

// Bytes that differ between two versions of a file, as [first, last] ranges.
std::vector<std::pair<std::size_t, std::size_t>> Diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Only the length common to both is compared, so callers check first that the sizes are equal.
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) continue;
    // A difference right behind the last range extends it, any other starts a new one: differences
    // at 5, 6 and 9 give [5, 6] and [9, 9].
    if (!out.empty() && out.back().second + 1 == i) out.back().second = i;
    else out.push_back({i, i});
  }
  return out;
}

TEST_F(KvfLib, FlipWritesOnlyItsBytesAndTheSameFlipWritesNothing) {
  const TGenerated g = Generate(fDir, "mono12-m1", 60, 5);
  const auto original = Bytes(g.Path);
  {
    const TKvfHandle h = Open(g.Path);
    TFileInfo fi(Info(h));
    // If the generated recording were already flipped, the write below would change nothing and
    // the byte counts would prove nothing.
    ASSERT_FALSE(fi.Flip());
    fi.SetFlip(true);
    PutInfo(h, fi.FileInfoRec());
    EXPECT_TRUE(TFileInfo(Info(h)).Flip());
    CloseKvfFile(h);
  }
  const auto flipped = Bytes(g.Path);
  ASSERT_EQ(flipped.size(), original.size());
  const auto d = Diff(original, flipped);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].second - d[0].first + 1, 2u) << "the stored flip is two bytes";
  EXPECT_TRUE(TKvfcRecordFile(g.Path, TRecordFileMode::rfmRead).Flip());

  // A flipped study opened and its flip written back, the same flip set twice: nothing changes.
  AgeFile(g.Path);
  // The bytes alone cannot show a write that stores the same content again; the modification time
  // can. It is read after AgeFile so that it is the reference for the loop below.
  const auto mtime = MTime(g.Path);
  // Each round writes the header back as it was read, then once more after setting the flag it
  // already has. The second round starts from a fresh open.
  for (int i = 0; i < 2; ++i) {
    const TKvfHandle h = Open(g.Path);
    TFileInfo fi(Info(h));
    ASSERT_TRUE(fi.Flip());
    PutInfo(h, fi.FileInfoRec());
    fi.SetFlip(true);
    PutInfo(h, fi.FileInfoRec());
    CloseKvfFile(h);
  }
  EXPECT_EQ(Bytes(g.Path), flipped);
  EXPECT_EQ(MTime(g.Path).tv_sec, mtime.tv_sec);
  EXPECT_EQ(MTime(g.Path).tv_nsec, mtime.tv_nsec);

  // Only the first byte decides, as for TFileInfo.
  {
    const TKvfHandle h = Open(g.Path);
    TFileInfoRec rec = Info(h);
    rec.rFlip.fill(0);
    rec.rFlip[0] = 1;
    PutInfo(h, rec);
    CloseKvfFile(h);
  }
  EXPECT_EQ(Bytes(g.Path), flipped);
}

TEST_F(KvfLib, HeaderFieldsAreStoredAndOtherHandlesChangesSurvive) {
  const TGenerated g = Generate(fDir, "bip3", 60, 9);
  const auto original = Bytes(g.Path);
  // Both handles are opened before either writes, so each starts from the same header.
  const TKvfHandle a = Open(g.Path);
  const TKvfHandle b = Open(g.Path);
  // a flips; b then changes the comment from its older copy, which still has the flip clear.
  TFileInfo fa(Info(a));
  fa.SetFlip(true);
  PutInfo(a, fa.FileInfoRec());
  // Although a has written by now, b still hands out the header as it knew it, with the flip
  // clear.
  TFileInfo fb(Info(b));
  fb.SetRecordComment(std::u16string(600, u'ж'));
  TFileInfoRec rb = fb.FileInfoRec();
  TextToStringByteArray(rb.rName, u"Коваленко Олена");
  rb.rGender = 1;
  rb.rHeight = 170;
  rb.rStopStatus = 99;     // not stored: the recorder's own
  rb.rEcgMeasFreq = 1000;  // not stored: it describes the signal
  PutInfo(b, rb);
  CloseKvfFile(a);
  CloseKvfFile(b);

  TKvfcRecordFile rf(g.Path, TRecordFileMode::rfmRead);
  // The record b wrote had the flip clear. It survives only if a write stores the fields that
  // differ from the handle's own copy, not the whole record.
  EXPECT_TRUE(rf.Flip());
  EXPECT_EQ(rf.Comment(), std::u16string(256, u'ж')) << "the container keeps 256 characters";
  EXPECT_EQ(rf.PatientInfo().Name(), u"Коваленко Олена");
  EXPECT_FALSE(rf.PatientInfo().Gender());
  EXPECT_EQ(rf.PatientInfo().Height(), 170);
  EXPECT_EQ(rf.EcgMeasFreq(), g.Expected.SampleRate);
  EXPECT_NE(rf.StopStatus(), 99);
  // Everything else is as before, the data blocks in particular.
  const auto now = Bytes(g.Path);
  ASSERT_EQ(now.size(), original.size());
  // The data blocks begin at 10240. Checking the end of each range is enough, as its start cannot
  // lie behind it.
  for (const auto& [first, last] : Diff(original, now)) EXPECT_LT(last, 10240u) << "changed outside the header area";
  // A new handle has to take its values from the file, so this does not depend on what a or b held
  // in memory.
  const TKvfHandle c = Open(g.Path);
  EXPECT_EQ(ReadEcg(c, 1, 0, g.Expected.Length), g.Expected.Ecg[1]);
  EXPECT_EQ(TFileInfo(Info(c)).Name(), u"Коваленко Олена");
  CloseKvfFile(c);
}

TEST_F(KvfLib, ConclusionRoundTripsAndTheSameConclusionWritesNothing) {
  for (const bool cueIndex : {true, false}) {
    const TGenerated g = Generate(fDir, "bip3", 60, cueIndex ? 11 : 12, cueIndex);
    std::u16string text;
    // Pieces are added until there are at least 2000 characters, then the text is cut to exactly
    // 2000. The cut may fall on a blank, and blanks at the end are not read back, so the last
    // character is made a full stop.
    for (int i = 0; text.size() < 2000; ++i) text += u"Висновок " + Utf8ToUtf16(std::to_string(i)) + u"; ";
    text.resize(2000);
    text.back() = u'.';
    {
      const TKvfHandle h = Open(g.Path);
      EXPECT_EQ(Conclusion(h), TKvfcRecordFile(g.Path, TRecordFileMode::rfmRead).Conclusion());
      PutConclusion(h, text);
      // With no buffer the call returns the size needed in bytes: 2000 characters of two bytes
      // each make 4000.
      EXPECT_EQ(GetConclusion(h, nullptr, 0), 4000);
      CloseKvfFile(h);
    }
    const TKvfHandle h = Open(g.Path);
    EXPECT_EQ(Conclusion(h), text);
    // A buffer of an odd size takes whole characters only.
    std::vector<std::uint8_t> small(7, 0xEE);
    // Five bytes have room for two characters of two bytes, so 4 are written and the fifth keeps
    // its fill.
    EXPECT_EQ(GetConclusion(h, small.data(), 5), 4);
    EXPECT_EQ(small[4], 0xEE);
    EXPECT_EQ(TKvfcRecordFile(g.Path, TRecordFileMode::rfmRead).Conclusion(), text);
    EXPECT_EQ(ReadEcg(h, 0, 0, g.Expected.Length), g.Expected.Ecg[0]);
    CloseKvfFile(h);

    const auto stored = Bytes(g.Path);
    AgeFile(g.Path);
    const auto mtime = MTime(g.Path);
    const TKvfHandle again = Open(g.Path);
    PutConclusion(again, text);
    CloseKvfFile(again);
    EXPECT_EQ(Bytes(g.Path), stored) << "cue index " << cueIndex;
    EXPECT_EQ(MTime(g.Path).tv_nsec, mtime.tv_nsec);

    // A replaced conclusion: the old data blocks stay as they were.
    const TKvfHandle r = Open(g.Path);
    PutConclusion(r, u"Норма.");
    CloseKvfFile(r);
    const auto replaced = Bytes(g.Path);
    // Rounds the old file down to whole data blocks. A size of 35000 gives 24760 / 10240 = 2
    // blocks, so bytes 10240 to 30719 are compared and the incomplete tail, which may be
    // rewritten, is left out.
    const std::size_t blocks = 10240 + ((stored.size() - 10240) / 10240) * 10240;
    EXPECT_TRUE(std::equal(stored.begin() + 10240, stored.begin() + static_cast<std::ptrdiff_t>(std::min(blocks, stored.size())),
                           replaced.begin() + 10240));
    const TKvfHandle check = Open(g.Path);
    EXPECT_EQ(Conclusion(check), u"Норма.");
    CloseKvfFile(check);
  }
}

TEST_F(KvfLib, AHeaderTagTheFileLacksIsWrittenThroughTheRecordFile) {
  const TGenerated g = Generate(fDir, "bip3", 60, 13);
  // Hide the patient tag from the index: its entry gets an id nobody knows.
  {
    auto bytes = Bytes(g.Path);
    // The file's index starts at byte 15: a 7-byte tag header, one byte with the number of
    // entries, then entries of 9 bytes, an id followed by a 64-bit offset. The id of entry 2 is
    // thus at 15 + 8 + 18 = 41.
    const std::size_t count = bytes[15 + 7];
    bool hidden = false;
    for (std::size_t i = 0; i < count; ++i)
      if (bytes[15 + 8 + 9 * i] == 8) {
        // Only the id changes. The tag's own data stays in the file, but no entry leads to it
        // under the id a reader looks for.
        bytes[15 + 8 + 9 * i] = 200;
        hidden = true;
      }
    // Guards the offsets above: without a hidden tag the test would pass along the ordinary path
    // of updating a field in place.
    ASSERT_TRUE(hidden);
    std::ofstream(g.Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const TKvfHandle h = Open(g.Path);
  ASSERT_NE(h, 0u);
  TFileInfoRec rec = Info(h);
  // The name being empty confirms that the reader did not find the tag, while the file still
  // opens.
  EXPECT_TRUE(TFileInfo(rec).Name().empty());
  TextToStringByteArray(rec.rName, u"Бондаренко Марія");
  PutInfo(h, rec);
  EXPECT_EQ(TFileInfo(Info(h)).Name(), u"Бондаренко Марія");
  CloseKvfFile(h);
  TKvfcRecordFile rf(g.Path, TRecordFileMode::rfmRead);
  EXPECT_EQ(rf.PatientInfo().Name(), u"Бондаренко Марія");
  const TKvfHandle again = Open(g.Path);
  // Adding the tag must leave the rest of the recording readable, so a signal and a field outside
  // the patient data are checked too.
  EXPECT_EQ(ReadEcg(again, 2, 0, g.Expected.Length), g.Expected.Ecg[2]);
  EXPECT_EQ(TFileInfo(Info(again)).RecordComment(), rf.Comment());
  CloseKvfFile(again);
}

// Damage to the cue index, each read by the library as the record file reads it: the index's
// lists as the container keeps them, or the data blocks when it cannot use the index.
TEST_F(KvfLib, ADamagedIndexIsReadAsTheRecordFileReadsIt) {
  // Where one cue list lies in the index. A list is a 7-byte tag header, two bytes of which the
  // second is the data type, a 32-bit count, and then 16 bytes per cue.
  struct TList {
    std::size_t At;  // offset of the list's tag header
    std::uint8_t Type;
    std::uint32_t Count;
  };
  const struct {
    const char* Name;
    // Called with the file's bytes, the offset of the cue index and the lists found in it; it
    // changes the bytes in place.
    std::function<void(std::vector<std::uint8_t>&, std::size_t, const std::vector<TList>&)> Damage;
  } cases[] = {
      {"a list claims more cues than the file holds",
       [](auto& aBytes, std::size_t, const auto& aLists) {
         // At 16 bytes a cue this count would need over 68 GB, so it must be checked against the
         // file before it is used for a size or a loop.
         PutLE<std::uint32_t>(&aBytes[aLists.front().At + 7 + 2], 0xFFFFFFF0u);
       }},
      {"the index is of a later layout version and lists no ECG",
       [](auto& aBytes, std::size_t aIndex, const auto& aLists) {
         // Here the version byte of the index itself is raised, while the next case raises that of
         // the ECG list alone. In both the ECG list also gets a type of 99, so no list announces
         // ECG any more.
         aBytes[aIndex + 2] = 2;
         for (const TList& l : aLists)
           if (l.Type == cDataIdEcg) aBytes[l.At + 7 + 1] = 99;
       }},
      {"an ECG list of a later layout version, retyped",
       [](auto& aBytes, std::size_t, const auto& aLists) {
         // The comma joins both writes into the one statement under the if; as separate statements
         // the second would run for every list.
         for (const TList& l : aLists)
           if (l.Type == cDataIdEcg) aBytes[l.At + 2] = 2, aBytes[l.At + 7 + 1] = 99;
       }},
      {"an empty ECG list replaces the full one",
       [](auto& aBytes, std::size_t aIndex, const auto& aLists) {
         // The index rewritten in its own space: the ECG list, then an empty one of the same type.
         std::vector<std::uint8_t> ecg;
         // Copies the whole ECG list, header and cues: with 3 cues that is 13 + 48 = 61 bytes.
         // Working from a copy matters, since the index is overwritten below.
         for (const TList& l : aLists)
           if (l.Type == cDataIdEcg)
             ecg.assign(aBytes.begin() + static_cast<std::ptrdiff_t>(l.At),
                        aBytes.begin() + static_cast<std::ptrdiff_t>(l.At + 13 + 16 * std::size_t{l.Count}));
         ASSERT_FALSE(ecg.empty());
         // The empty list keeps the header and type of the full one and differs only in its count
         // of 0.
         std::vector<std::uint8_t> empty(ecg.begin(), ecg.begin() + 13);
         PutLE<std::uint32_t>(&empty[7 + 2], 0);
         // The index now claims two lists. They fit in its old space because it held at least one
         // more list beside the ECG one, and a list takes no fewer than 13 bytes.
         aBytes[aIndex + 7] = 2;
         std::copy(ecg.begin(), ecg.end(), aBytes.begin() + static_cast<std::ptrdiff_t>(aIndex + 8));
         std::copy(empty.begin(), empty.end(), aBytes.begin() + static_cast<std::ptrdiff_t>(aIndex + 8 + ecg.size()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new recording for each case, so that one kind of damage does not carry over into the next.
    const TGenerated g = Generate(fDir, "bip3-adpcm", 120, 14);
    {
      auto bytes = Bytes(g.Path);
      // Stays 0 when no entry has the cue index tag, which the assertion below turns into a
      // failure.
      std::size_t index = 0;
      for (std::size_t i = 0; i < bytes[15 + 7]; ++i)
        if (bytes[15 + 8 + 9 * i] == cTagCueingData)
          index = static_cast<std::size_t>(GetLE<std::int64_t>(&bytes[15 + 8 + 9 * i + 1]));
      ASSERT_GT(index, 0u);
      std::vector<TList> lists;
      // The lists follow each other without gaps behind the 8 bytes that open the index, so each
      // count decides where the next list starts: after one of 10 cues, 13 + 160 = 173 bytes on.
      for (std::size_t i = 0, at = index + 8; i < bytes[index + 7]; ++i) {
        lists.push_back({at, bytes[at + 7 + 1], GetLE<std::uint32_t>(&bytes[at + 7 + 2])});
        at += 13 + 16 * std::size_t{lists.back().Count};
      }
      // The last case needs the space of a second list to write its empty one into.
      ASSERT_GE(lists.size(), 2u);
      c.Damage(bytes, index, lists);
      std::ofstream(g.Path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const TKvfHandle h = Open(g.Path);
    ASSERT_NE(h, 0u);
    TKvfcRecordFile rf(g.Path, TRecordFileMode::rfmRead);
    EXPECT_EQ(Info(h).rEcgLength, rf.EcgLength());
    // Agreeing with the record file is not enough, as both could lose the same samples; the
    // manifest shows that the damage cost nothing.
    EXPECT_EQ(Info(h).rEcgLength, g.Expected.Length);
    EXPECT_EQ(ReadEcg(h, 1, 0, g.Expected.Length), g.Expected.Ecg[1]);
    CloseKvfFile(h);
  }
}

TEST_F(KvfLib, AValueAnotherHandleStoredAlreadyIsNotWrittenAgain) {
  const TGenerated g = Generate(fDir, "bip3", 30, 15);
  const TKvfHandle a = Open(g.Path);
  const TKvfHandle b = Open(g.Path);
  TFileInfo fa(Info(a));
  fa.SetFlip(true);
  PutInfo(a, fa.FileInfoRec());
  PutConclusion(a, u"Синусовий ритм.");
  // The reference is the file after both of a's writes, so any write made through b shows against
  // it.
  const auto bytes = Bytes(g.Path);
  AgeFile(g.Path);
  const auto mtime = MTime(g.Path);
  // b still holds the older header; it flips and saves the same conclusion (blanks around it
  // read back the same).
  TFileInfo fb(Info(b));
  // The point of the test depends on this: b's copy differs from what it is about to write, while
  // the file already holds the value. Comparing with the handle's copy alone would cause a
  // needless write.
  ASSERT_FALSE(fb.Flip());
  fb.SetFlip(true);
  PutInfo(b, fb.FileInfoRec());
  PutConclusion(b, u"  Синусовий ритм.\r\n");
  EXPECT_EQ(Bytes(g.Path), bytes);
  EXPECT_EQ(MTime(g.Path).tv_nsec, mtime.tv_nsec);
  // Though nothing was written, b must take over the new values and not go on giving out its old
  // header.
  EXPECT_TRUE(TFileInfo(Info(b)).Flip());
  EXPECT_EQ(Conclusion(b), u"Синусовий ритм.");
  CloseKvfFile(a);
  CloseKvfFile(b);
}

}  // namespace
