// Container record file: the write path, reading back, files without a cue index (on-demand
// loading and the rebuilt index), header updates in place, and a file that grows while read.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Debug.h"
#include "recordings/Errors.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/DebugCapture.h"
#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace vl {
namespace {

class RecordFileTest : public ::testing::Test {
 protected:
  std::string File(const char* aName) const { return fDir.File(aName); }
  int LogCount(const std::string& aPrefix) {
    int n = 0;
    for (const auto& l : fLog.Lines())
      if (l.rfind(aPrefix, 0) == 0) ++n;
    return n;
  }

  // Stored value of channel aCh at sample k (already divided by 50 where it matters).
  static std::int32_t Sample(int aCh, std::int32_t k) {
    if (k % 997 == 500) return cMissingSample;
    return static_cast<std::int32_t>(std::lround(3000.0 * std::sin(0.01 * k + aCh))) + aCh * 100;
  }

  // Writes a recording of aSamples samples in chunks of aChunk; returns the expected stored ECG.
  void WriteRecording(const std::string& aName, int aChannels, TEcgLeadSystem aLeads, TReconstructionMethod aMethod,
                      std::int32_t aSamples, std::int32_t aChunk, int aBeats = 0) {
    TKvfcRecordFile w(aName, TRecordFileMode::rfmWrite);
    w.SetEcgLeadSystem(aLeads);
    w.SetReconstructionMethod(aMethod);
    w.SetEcgChannelCount(aChannels);
    w.SetOneMillivoltValue(10000);
    w.SetStartRecordTime(EncodeDate(2024, 6, 1) + EncodeTime(9, 0, 0, 0));
    w.PatientInfo().SetName(u"Марія Іваненко");
    for (std::int32_t t = 0; t < aSamples; t += aChunk) {
      const std::int32_t n = std::min(aChunk, aSamples - t);
      std::vector<TIntegerArray> data(static_cast<std::size_t>(aChannels));
      for (int c = 0; c < aChannels; ++c)
        for (std::int32_t k = 0; k < n; ++k) {
          const std::int32_t v = Sample(c, t + k);
          data[static_cast<std::size_t>(c)].push_back(v == cMissingSample ? v : v * 50 + (v >= 0 ? 49 : -49));
        }
      w.AddEcgChannelData(data, t, n);
    }
    std::vector<TBeat> beats;
    for (int i = 0; i < aBeats; ++i) beats.push_back(TBeat{1000 + 800 * i, i % 50 == 7 ? 0 : 60 + i % 40});
    if (!beats.empty()) w.AddBeatsData(beats.data(), static_cast<std::int32_t>(beats.size()));
    w.Close();
  }

  test::TTempDir fDir{"recfile"};
  test::TDebugCapture fLog;
};

TEST_F(RecordFileTest, WrittenRecordingReadsBackExactly) {
  const std::string name = File("bip.kvf");
  // One chunk larger than the staging ring, then small ones: nothing is lost either way.
  WriteRecording(name, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 40000, 40000, 2500);
  TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
  EXPECT_TRUE(r.HasCueIndex());
  EXPECT_EQ(r.EcgChannelCount(), 3);
  EXPECT_EQ(r.EcgLeadSystem(), TEcgLeadSystem::esBipolar);
  EXPECT_EQ(r.EcgMeasFreq(), 250);
  EXPECT_FLOAT_EQ(r.OneMillivoltValue(), 200.0f);
  EXPECT_EQ(r.EcgLength(), 40000);
  EXPECT_EQ(r.PatientInfo().Name(), u"Марія Іваненко");
  EXPECT_EQ(FormatIsoDateTime(r.StartRecordTime()), "2024-06-01T09:00:00.000");
  for (int c = 0; c < 3; ++c) {
    const TIntegerArray a = r.GetEcgChannelBuf(c, 0, 40010);
    ASSERT_EQ(a.size(), 40000u) << "a read past the end is shorter";
    for (std::int32_t k = 0; k < 40000; ++k) ASSERT_EQ(a[static_cast<std::size_t>(k)], Sample(c, k)) << c << " " << k;
  }
  const TBeatArray beats = r.GetBeatChannelBuf(0, 1000 + 800 * 2500);
  ASSERT_EQ(beats.size(), 2500u);
  for (int i = 0; i < 2500; ++i) {
    ASSERT_EQ(beats[static_cast<std::size_t>(i)].Time, 1000 + 800 * i);
    ASSERT_EQ(beats[static_cast<std::size_t>(i)].Hr, i % 50 == 7 ? 0 : 60 + i % 40);
  }
  // Every block carries the same block identifier and the header tags survived the padding.
  const auto bytes = ReadFileBytes(name);
  std::set<int> recIds;
  for (std::size_t p = 10240; p + 10240 <= bytes.size() && bytes[p + 1] == 33; p += 10240)
    recIds.insert(GetLE<std::uint16_t>(&bytes[p + 7]));
  EXPECT_EQ(recIds.size(), 1u);
}

TEST_F(RecordFileTest, MonopolarMethodOneStoresEightOfTwelve) {
  const std::string name = File("mono.kvf");
  WriteRecording(name, 12, TEcgLeadSystem::esMonopolar, TReconstructionMethod::rmIiiAvDrop, 3000, 700);
  const auto bytes = ReadFileBytes(name);
  // First block, first item: the ECG frames of stored channels 0, 1, 6..11.
  ASSERT_EQ(bytes[10240 + 9], 32);
  const std::uint8_t* frame = &bytes[10240 + 9 + 7];
  const int kept[8] = {0, 1, 6, 7, 8, 9, 10, 11};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetLE<std::int16_t>(frame + 2 * i), Sample(kept[i], 0)) << i;
  TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
  EXPECT_EQ(r.EcgChannelCount(), 12);
  EXPECT_EQ(r.DataChannelCount(), 8);
  EXPECT_EQ(r.GetEcgChannelBuf(7, 10, 1).at(0), Sample(7, 10));
  EXPECT_EQ(r.GetEcgChannelBuf(2, 10, 1).at(0), Sample(1, 10) - Sample(0, 10)) << "III rebuilt";

  // The same layout with a bipolar lead system offers the stored channels only.
  auto patched = bytes;
  ASSERT_EQ(patched[95 + 1], cTagEcgInfo);
  patched[95 + 7 + 112] = 1;
  TKvfcRecordFile b(std::make_unique<TMemoryStream>(patched), TRecordFileMode::rfmRead);
  EXPECT_EQ(b.EcgLeadSystem(), TEcgLeadSystem::esBipolar);
  EXPECT_EQ(b.EcgChannelCount(), 8);
  EXPECT_EQ(b.GetEcgChannelBuf(2, 10, 1).at(0), Sample(6, 10));
}

TEST_F(RecordFileTest, BeatItemLayout) {
  TKvfcRecordFile w(std::make_unique<TMemoryStream>(), TRecordFileMode::rfmWrite);
  w.SetEcgChannelCount(3);
  w.SetEcgLeadSystem(TEcgLeadSystem::esBipolar);
  const TBeat beats[3] = {{1000, 60}, {1200, 61}, {1450, 70000}};
  w.AddBeatsData(beats, 3);
  w.StoreData();
  auto* m = dynamic_cast<TMemoryStream*>(w.Stream());
  const auto& b = m->Bytes();
  ASSERT_EQ(b.size(), 20480u);
  const std::vector<std::uint8_t> item = {41, 0xE8, 3, 0, 0, 18, 0, 0, 0, 0, 0, 60, 0, 200, 0, 0, 0, 61, 0,
                                          0xC2, 1, 0, 0, 0x70, 0x11};
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 10249, b.begin() + 10249 + 25), item);
  ASSERT_EQ(w.CueingData().CuesByType(41)->CuesList().size(), 1u);
  EXPECT_EQ(w.CueingData().CuesByType(41)->CuesList()[0], (TCuePoint{41, 1000, 451, 10249, 18}));
  // The header tags below the padding are intact.
  EXPECT_EQ(b[15], 38);
  EXPECT_EQ(b[95], 38);
}

TEST_F(RecordFileTest, WriterRefusals) {
  struct Case {
    const char* name;
    int channels;
    TEcgLeadSystem leads;
    TReconstructionMethod method;
    std::size_t arrays;
  };
  const Case cases[] = {
      {"wrong array count", 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 2},
      {"ADPCM", 12, TEcgLeadSystem::esMonopolar, TReconstructionMethod::rmIiiAvDropAdpcm, 12},
      {"dropped leads on bipolar", 7, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmIiiAvDrop, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TKvfcRecordFile w(std::make_unique<TMemoryStream>(), TRecordFileMode::rfmWrite);
    w.SetEcgLeadSystem(c.leads);
    w.SetReconstructionMethod(c.method);
    w.SetEcgChannelCount(c.channels);
    std::vector<TIntegerArray> data(c.arrays, TIntegerArray(10, 0));
    EXPECT_THROW(w.AddEcgChannelData(data, 0, 10), ERecordFileError);
  }
}

TEST_F(RecordFileTest, ScalingSaturatesAndKeepsTheMissingValue) {
  TKvfcRecordFile w(std::make_unique<TMemoryStream>(), TRecordFileMode::rfmWrite);
  w.SetEcgChannelCount(1);
  w.SetEcgLeadSystem(TEcgLeadSystem::esBipolar);
  w.AddEcgChannelData({{cMissingSample, 50 * 40000, -50 * 40000, -99, 99}}, 0, 5);
  w.StoreData();
  const auto& b = dynamic_cast<TMemoryStream*>(w.Stream())->Bytes();
  const std::uint8_t* d = &b[10249 + 7];
  EXPECT_EQ(GetLE<std::int16_t>(d), 32767);
  EXPECT_EQ(GetLE<std::int16_t>(d + 2), 32765);
  EXPECT_EQ(GetLE<std::int16_t>(d + 4), -32768);
  EXPECT_EQ(GetLE<std::int16_t>(d + 6), -1);
  EXPECT_EQ(GetLE<std::int16_t>(d + 8), 1);
}

TEST_F(RecordFileTest, ShortStreamLoadsLaterThroughStreamUpdated) {
  const std::string name = File("full.kvf");
  WriteRecording(name, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 5000, 5000);
  const auto bytes = ReadFileBytes(name);
  auto* mem = new TMemoryStream(bytes.data(), 3000);
  TKvfcRecordFile r(std::unique_ptr<TStream>(mem), TRecordFileMode::rfmRead);
  EXPECT_FALSE(r.HeaderLoaded());
  EXPECT_EQ(r.EcgChannelCount(), 0);
  EXPECT_TRUE(r.GetEcgChannelBuf(0, 0, 10).size() == 10u || r.GetEcgChannelBuf(0, 0, 10).empty());
  mem->SetPosition(3000);
  mem->WriteBuffer(bytes.data() + 3000, static_cast<std::int64_t>(bytes.size()) - 3000);
  r.StreamUpdated();
  EXPECT_TRUE(r.HeaderLoaded());
  EXPECT_EQ(r.EcgChannelCount(), 3);
  EXPECT_EQ(r.EcgLength(), 5000);
  EXPECT_EQ(r.GetEcgChannelBuf(1, 4999, 1).at(0), Sample(1, 4999));
}

// A twin of a written file whose index entry is cleared: as a recorder download arrives.
std::vector<std::uint8_t> WithoutIndex(std::vector<std::uint8_t> aBytes) {
  const int count = aBytes[22];
  for (int i = 0; i < count; ++i)
    if (aBytes[23 + 9 * i] == cTagCueingData) PutLE<std::int64_t>(&aBytes[24 + 9 * i], 0);
  return aBytes;
}

TEST_F(RecordFileTest, FileWithoutIndexReadsLikeItsIndexedTwinAndGetsAnIndexOnUpdate) {
  const std::string name = File("indexed.kvf");
  WriteRecording(name, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 200000, 4000, 3000);
  const auto indexed = ReadFileBytes(name);
  const std::string twin = File("twin.kvf");
  TMemoryStream(WithoutIndex(indexed)).SaveToFile(twin);

  TKvfcRecordFile a(name, TRecordFileMode::rfmRead);
  {
    TKvfcRecordFile b(twin, TRecordFileMode::rfmRead);
    EXPECT_FALSE(b.HasCueIndex());
    EXPECT_EQ(LogCount("HLoadEcgBlockTimePos "), 0) << "opening reads only the last block";
    EXPECT_EQ(b.EcgLength(), a.EcgLength());
    // A time in the middle loads blocks estimated by proportion.
    EXPECT_EQ(b.GetEcgChannelBuf(2, 100000, 300), a.GetEcgChannelBuf(2, 100000, 300));
    EXPECT_GE(LogCount("HLoadEcgBlockTimePos "), 1);
    for (int c = 0; c < 3; ++c) ASSERT_EQ(b.GetEcgChannelBuf(c, 0, 200000), a.GetEcgChannelBuf(c, 0, 200000)) << c;
    const TBeatArray ba = a.GetBeatChannelBuf(0, 3000000), bb = b.GetBeatChannelBuf(0, 3000000);
    EXPECT_EQ(ba.size(), 3000u);
    EXPECT_EQ(bb, ba);
  }
  const std::int64_t dataEnd = 10240 + std::int64_t{a.CompleteBlockCount()} * 10240;
  {
    TKvfcRecordFile u(twin, TRecordFileMode::rfmUpdate);
    u.PatientInfo().SetName(u"Новий Пацієнт");
  }
  const auto updated = ReadFileBytes(twin);
  ASSERT_GT(static_cast<std::int64_t>(updated.size()), dataEnd);
  EXPECT_TRUE(std::equal(indexed.begin() + 10240, indexed.begin() + dataEnd, updated.begin() + 10240))
      << "data blocks byte-identical";
  TKvfcRecordFile c(twin, TRecordFileMode::rfmRead);
  EXPECT_TRUE(c.HasCueIndex());
  EXPECT_EQ(c.PatientInfo().Name(), u"Новий Пацієнт");
  EXPECT_EQ(c.EcgLength(), a.EcgLength());
  EXPECT_FLOAT_EQ(c.OneMillivoltValue(), a.OneMillivoltValue());
}

// A button item holding two events (times 0 and 2 from its start) covers three time counts, one
// per stored event time plus one, read from the blocks as from the table: both events are read,
// also from a file without a cue index and after its index was rebuilt from the blocks. (Items
// read from the blocks once covered a single time count, which lost the second event.)
TEST_F(RecordFileTest, ButtonItemOfTwoEventsReadsBothFromTheBlocks) {
  const std::string name = File("buttons.kvf");
  WriteRecording(name, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 2000, 2000);
  std::vector<std::uint8_t> bytes = ReadFileBytes(name);
  // The data blocks only: the trailer goes, and with it the index and conclusion entries.
  std::int64_t trailer = 0;
  for (int i = 0; i < bytes[22]; ++i) {
    const std::uint8_t id = bytes[23 + 9 * i];
    if (id == cTagCueingData) trailer = GetLE<std::int64_t>(&bytes[24 + 9 * i]);
    if (id == cTagCueingData || id == cTagAdditionalInfo) PutLE<std::int64_t>(&bytes[24 + 9 * i], 0);
  }
  ASSERT_EQ(trailer % 10240, 0);
  bytes.resize(static_cast<std::size_t>(trailer));
  TMemoryStream file(bytes);
  file.Seek(0, TSeekOrigin::soEnd);
  TMultiDataBlockHeader block;
  const std::uint8_t events[] = {0, 0, 2, 0};
  block.AddData(cDataIdButton, 100, 0, events, sizeof events);
  block.WriteExternal(file);
  file.SaveToFile(name);

  auto check = [&](const char* aWhen) {
    TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
    // Stored at time counts 100 and 102 (250 Hz), read in milliseconds.
    EXPECT_EQ(r.GetButtonChannelBuf(0, 2000), (TIntegerArray{400, 408})) << aWhen;
    EXPECT_EQ(r.EcgLength(), 2000) << aWhen;
  };
  check("without an index");
  {
    TKvfcRecordFile u(name, TRecordFileMode::rfmUpdate);
    u.BuildCueingData();
    u.Close();
  }
  TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
  EXPECT_TRUE(r.HasCueIndex());
  const TCues* cues = r.CueingData().CuesByType(cDataIdButton);
  ASSERT_NE(cues, nullptr);
  ASSERT_EQ(cues->CuesList().size(), 1u);
  EXPECT_EQ(cues->CuesList()[0].CueTimeLength, 3);
  check("with the rebuilt index");
}

// A stream over a file's bytes that notes which 10240-byte blocks of the file were read from.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  std::int64_t Read(void* aBuffer, std::int64_t aCount) override {
    const std::int64_t from = Position();
    const std::int64_t n = TMemoryStream::Read(aBuffer, aCount);
    for (std::int64_t b = from / 10240; n > 0 && b <= (from + n - 1) / 10240; ++b) fBlocksRead.insert(b);
    return n;
  }
  std::set<std::int64_t> fBlocksRead;
};

// Every signal of a file without a cue index loads its blocks on demand: a window in the middle
// reads as in the indexed twin while only a small part of the file is read, also when the
// window is read after the ECG loaded a block there (the other signals then know that block's
// items but must still reach their own ends).
// A cue index whose second list is damaged is not used: the lists it did read would make the
// signal of the lost list look empty. The file reads as one without an index.
TEST_F(RecordFileTest, PartlyReadableIndexIsNotTrusted) {
  const std::string name = File("idx.kvf");
  WriteRecording(name, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 20000, 4000, 300);
  auto bytes = ReadFileBytes(name);
  std::int64_t index = 0;
  for (int i = 0; i < bytes[22]; ++i)
    if (bytes[23 + 9 * i] == cTagCueingData) index = GetLE<std::int64_t>(&bytes[24 + 9 * i]);
  ASSERT_GT(index, 0);
  ASSERT_EQ(bytes[index + 7], 2) << "ECG and beat lists";
  const std::int64_t first = index + 8;
  ASSERT_EQ(bytes[first + 8], cDataIdEcg);
  const std::int64_t second = first + 13 + 16 * std::int64_t{GetLE<std::uint32_t>(&bytes[first + 9])};
  ASSERT_EQ(bytes[second + 8], cDataIdBeats);
  bytes[second] = 0;  // the beat list's tag magic
  TKvfcRecordFile r(std::make_unique<TMemoryStream>(bytes), TRecordFileMode::rfmRead);
  EXPECT_FALSE(r.HasCueIndex());
  EXPECT_EQ(r.EcgLength(), 20000);
  EXPECT_EQ(r.GetBeatChannelBuf(0, 1000 + 800 * 300).size(), 300u);
  EXPECT_EQ(r.GetEcgChannelBuf(2, 19999, 1).at(0), Sample(2, 19999));
}

TEST_F(RecordFileTest, EverySignalOfAFileWithoutIndexLoadsOnDemand) {
  vltool::TGenOptions o;
  o.Layout = "bip3";
  o.Seconds = 3600;
  o.Seed = 7;
  o.KeepSamples = false;
  const std::string indexedName = File("a.kvf"), twinName = File("b.kvf");
  vltool::GenerateRecording(o, indexedName);
  o.CueIndex = false;
  vltool::GenerateRecording(o, twinName);
  TKvfcRecordFile a(indexedName, TRecordFileMode::rfmRead);
  ASSERT_TRUE(a.HasCueIndex());
  const std::int32_t fs = a.EcgMeasFreq(), mid = a.EcgLength() / 2, n = 10 * fs;

  struct Window {
    const char* name;
    bool ecgFirst;  // the ECG window is read before the other signals
  };
  for (const Window w : {Window{"other signals first", false}, Window{"after the ECG", true}}) {
    SCOPED_TRACE(w.name);
    auto* counting = new TCountingStream(ReadFileBytes(twinName));
    const std::int64_t blocks = counting->Size() / 10240;
    TKvfcRecordFile b(std::unique_ptr<TStream>(counting), TRecordFileMode::rfmRead);
    ASSERT_FALSE(b.HasCueIndex());
    if (w.ecgFirst) {
      EXPECT_EQ(b.GetEcgChannelBuf(0, mid, n), a.GetEcgChannelBuf(0, mid, n));
    }
    EXPECT_EQ(b.GetBatteryChannelBuf(mid / fs, 10), a.GetBatteryChannelBuf(mid / fs, 10));
    for (int q = 0; q < 9; ++q) EXPECT_EQ(b.GetElQualityChannelBuf(q, mid, n), a.GetElQualityChannelBuf(q, mid, n)) << q;
    EXPECT_EQ(b.GetButtonChannelBuf(mid, 60 * fs), a.GetButtonChannelBuf(mid, 60 * fs));
    const TBeatArray beats = b.GetBeatChannelBuf(mid * 4, 10000);
    EXPECT_FALSE(beats.empty());
    EXPECT_EQ(beats, a.GetBeatChannelBuf(mid * 4, 10000));
    for (int c = 0; c < 3; ++c) EXPECT_EQ(b.GetEcgChannelBuf(c, mid, n), a.GetEcgChannelBuf(c, mid, n)) << c;
    // The blocks around the window, and at most the last blocks searched for each signal's end.
    EXPECT_LT(static_cast<std::int64_t>(counting->fBlocksRead.size()), TKvfcRecordFile::cTailSearchBlocks + 40)
        << "a window must not read the whole file of " << blocks << " blocks";
    EXPECT_TRUE(b.TablesConsistent());
    // The whole recording still reads exactly as its twin afterwards.
    EXPECT_EQ(b.GetBatteryChannelBuf(0, 3700), a.GetBatteryChannelBuf(0, 3700));
    EXPECT_EQ(b.GetElQualityChannelBuf(4, 0, a.EcgLength()), a.GetElQualityChannelBuf(4, 0, a.EcgLength()));
    EXPECT_EQ(b.GetButtonChannelBuf(0, a.EcgLength()), a.GetButtonChannelBuf(0, a.EcgLength()));
    EXPECT_EQ(b.GetBeatChannelBuf(0, 3600000), a.GetBeatChannelBuf(0, 3600000));
    EXPECT_EQ(b.GetEcgChannelBuf(1, 0, a.EcgLength()), a.GetEcgChannelBuf(1, 0, a.EcgLength()));
    EXPECT_TRUE(b.TablesConsistent());
  }
}

TEST_F(RecordFileTest, UpdateKeepsTheStoredMillivoltRatio) {
  const std::string name = File("mv.kvf");
  WriteRecording(name, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 100, 100);
  {
    // A ratio a float cannot hold exactly: 2000003 / 10000.
    TKvfcRecordFile u(name, TRecordFileMode::rfmUpdate);
    u.Container().FindTag<TEcgInfo>()->SetUnitsPermVNumerator(2000003);
    u.Container().FindTag<TEcgInfo>()->SetChannelAmplification(0, 2.5f);
  }
  {
    TKvfcRecordFile u(name, TRecordFileMode::rfmUpdate);
    u.SetConclusion(u"ok");
  }
  TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
  EXPECT_EQ(r.Container().FindTag<TEcgInfo>()->UnitsPermVNumerator(), 2000003u);
  EXPECT_EQ(r.Container().FindTag<TEcgInfo>()->ChannelAmplification(0), 2.5f);
  EXPECT_EQ(r.Conclusion(), u"ok");
}

TEST_F(RecordFileTest, GrowingFileIsReadCompletelyWhileItArrives) {
  const std::string src = File("src.kvf");
  WriteRecording(src, 3, TEcgLeadSystem::esBipolar, TReconstructionMethod::rmDirect, 60000, 3000, 500);
  // As a download from a recorder: no cue index.
  const auto bytes = WithoutIndex(ReadFileBytes(src));
  const std::string dst = File("dst.kvf");
  std::atomic<int> updates{0};
  std::atomic<bool> done{false};
  {
    TFileStream out(dst, TFileMode::fmCreate);
    out.WriteBuffer(bytes.data(), 10240);
  }
  std::thread writer([&] {
    TFileStream out(dst, TFileMode::fmOpenReadWrite);
    out.Seek(0, TSeekOrigin::soEnd);
    std::int64_t pos = 10240;
    const auto total = static_cast<std::int64_t>(bytes.size());
    // Portions that do not follow the block grid, like a download; each waits for the reader
    // to look at the file once, so reads meet partly written blocks.
    while (pos < total) {
      const std::int64_t n = std::min<std::int64_t>(7777, total - pos);
      out.WriteBuffer(bytes.data() + pos, n);
      pos += n;
      const int seen = updates;
      while (updates == seen) std::this_thread::yield();
    }
    done = true;
  });
  TKvfcRecordFile r(dst, TRecordFileMode::rfmRead);
  std::int32_t checked = 0;
  bool partsOk = true;
  while (!done) {
    r.StreamUpdated();
    // What has arrived reads correctly already; the length only grows. (No ASSERT here: the
    // writer must be joined.)
    const std::int32_t length = r.EcgLength();
    partsOk = partsOk && length >= checked;
    if (partsOk && length > checked) {
      const TIntegerArray a = r.GetEcgChannelBuf(1, checked, length - checked);
      partsOk = static_cast<std::int32_t>(a.size()) == length - checked;
      for (std::int32_t k = 0; partsOk && k < length - checked; ++k) partsOk = a[static_cast<std::size_t>(k)] == Sample(1, checked + k);
      checked = length;
    }
    ++updates;
  }
  writer.join();
  EXPECT_TRUE(partsOk) << "a read while the file grew differed, up to sample " << checked;
  EXPECT_GT(checked, 0);
  r.StreamUpdated();
  ASSERT_EQ(r.EcgLength(), 60000);
  for (int c = 0; c < 3; ++c) {
    const TIntegerArray a = r.GetEcgChannelBuf(c, 0, 60000);
    ASSERT_EQ(a.size(), 60000u);
    for (std::int32_t k = 0; k < 60000; ++k) ASSERT_EQ(a[static_cast<std::size_t>(k)], Sample(c, k)) << c << " " << k;
  }
  EXPECT_EQ(r.GetBeatChannelBuf(0, 1000 + 800 * 500).size(), 500u);
  EXPECT_TRUE(r.TablesConsistent());
}


// FNV-1a of a file's bytes.
std::uint64_t Digest(const std::vector<std::uint8_t>& aBytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : aBytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

// Finishing a download (its cue index built from the blocks, written back with the header) writes
// the same bytes however it runs: one pass over the blocks, after every signal was read on demand,
// or on Close alone. The digests are those of the files this code has always written for these
// generated downloads.
TEST_F(RecordFileTest, FinishedDownloadIsByteIdenticalHoweverItRuns) {
  struct TCase {
    const char* Layout;
    int Seconds;
    std::uint64_t Digest;
  };
  const TCase cases[] = {{"bip3", 40, 0xedea89741bb73a5cULL},
                         {"bip3-adpcm", 40, 0x69b94a53e2455341ULL},
                         {"mono12-m1", 40, 0x4dfc5c422e43ace5ULL},
                         {"mono12-adpcm", 40, 0xcbefbf4b7b323319ULL},
                         {"bip3-adpcm", 600, 0xd9cf196b02720aa1ULL}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Layout) + ", " + std::to_string(c.Seconds) + " s");
    vltool::TGenOptions o;
    o.Layout = c.Layout;
    o.Seconds = c.Seconds;
    o.Seed = static_cast<std::uint64_t>(c.Seconds);
    o.CueIndex = false;
    o.KeepSamples = false;
    const std::string download = File("download.kvf");
    vltool::GenerateRecording(o, download);
    const auto downloaded = ReadFileBytes(download);
    const auto finish = [&](auto&& aFirst) {
      const std::string name = File("finished.kvf");
      TMemoryStream(downloaded).SaveToFile(name);
      {
        TKvfcRecordFile u(name, TRecordFileMode::rfmUpdate);
        aFirst(u);
        u.Close();
      }
      return ReadFileBytes(name);
    };
    const auto onePass = finish([](TKvfcRecordFile& u) { u.BuildCueingData(); });
    EXPECT_EQ(Digest(onePass), c.Digest);
    const auto readFirst = finish([](TKvfcRecordFile& u) {
      const std::int32_t length = u.EcgLength();
      for (int ch = 0; ch < u.EcgChannelCount(); ++ch)
        EXPECT_EQ(u.GetEcgChannelBuf(ch, 0, length).size(), static_cast<std::size_t>(length));
      EXPECT_FALSE(u.GetBeatChannelBuf(0, 1000 * (length / 250)).empty());
      EXPECT_FALSE(u.GetButtonChannelBuf(0, length).empty());
      EXPECT_FALSE(u.GetBatteryChannelBuf(0, length / 250).empty());
      EXPECT_FALSE(u.GetElQualityChannelBuf(0, 0, length).empty());
      u.BuildCueingData();
    });
    EXPECT_TRUE(readFirst == onePass);
    const auto closeOnly = finish([](TKvfcRecordFile&) {});
    EXPECT_TRUE(closeOnly == onePass);
  }
}


// Button presses one time count apart (this seed and length generate such a pair) go into one
// item: as items of their own they would overlap, readers could not place both, and the update
// of the download was refused as holding items out of time order. Every press reads back, before
// and after the update, from the generator's own index too.
TEST_F(RecordFileTest, GeneratedPressesOneCountApartShareAnItem) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "without index");
    vltool::TGenOptions o;
    o.Layout = "mono12-m1";
    o.Seconds = 600;
    o.Seed = 245;
    o.CueIndex = indexed;
    o.KeepSamples = false;
    const std::string name = File("presses.kvf");
    const vltool::TGenExpected e = vltool::GenerateRecording(o, name);
    bool adjacent = false;
    for (std::size_t i = 1; i < e.Buttons.size(); ++i) adjacent = adjacent || e.Buttons[i] - e.Buttons[i - 1] == 1;
    ASSERT_TRUE(adjacent) << "the fixture lost its pair of presses";
    TIntegerArray presses;  // the signal interface gives them in milliseconds
    for (std::int32_t t : e.Buttons)
      presses.push_back(static_cast<std::int32_t>(std::int64_t{t} * 1000 / e.SampleRate));
    {
      TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
      EXPECT_EQ(r.GetButtonChannelBuf(0, e.Length), presses);
    }
    {
      TKvfcRecordFile u(name, TRecordFileMode::rfmUpdate);
      u.PatientInfo().SetName(u"Новий Пацієнт");
      EXPECT_NO_THROW(u.Close());
    }
    TKvfcRecordFile r(name, TRecordFileMode::rfmRead);
    EXPECT_TRUE(r.HasCueIndex());
    EXPECT_EQ(r.PatientInfo().Name(), u"Новий Пацієнт");
    EXPECT_EQ(r.GetButtonChannelBuf(0, e.Length), presses);
  }
}

}  // namespace
}  // namespace vl
