// The recording generator makes what a recorder makes, read back through the record file: a gap
// reads as the missing value on every lead with an undisturbed signal around it, in every layout
// (the ADPCM ones included); an electrode-off span flags its electrode once per second and
// flattens exactly the leads built from it; a default day is a good recording; the header names
// the cable and a numeric serial number; the manifest stays small.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/TextCodec.h"
#include "recordings/ElectrodeMap.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace {

using namespace vl;
using vltool::TGenOptions;

constexpr std::int32_t cMissing = 32767;
constexpr std::int32_t cRate = 250;
const char* const cLayouts[] = {"bip3", "bip3-adpcm", "mono12-m1", "mono12-adpcm"};

// Largest deviation from 0 among aValues[aFrom, aTo), within the array.
std::int32_t MaxAbs(const TIntegerArray& aValues, std::int32_t aFrom, std::int32_t aTo) {
  std::int32_t m = 0;
  for (std::int32_t k = std::max(aFrom, 0); k < std::min<std::int32_t>(aTo, static_cast<std::int32_t>(aValues.size())); ++k)
    m = std::max(m, std::abs(aValues[static_cast<std::size_t>(k)]));
  return m;
}

TEST(GenRecording, GapReadsAsMissingWithTheSignalUndisturbedAround) {
  test::TTempDir dir;
  for (const char* layout : cLayouts)
    for (const bool indexed : {true, false}) {
      SCOPED_TRACE(testing::Message() << layout << (indexed ? "" : " without index"));
      TGenOptions o;
      o.Layout = layout;
      o.Seconds = 30;
      o.Seed = 3;
      o.CueIndex = indexed;
      o.MissingFrom = 10;  // time counts 2500 .. 3124
      o.MissingTo = 12.5;
      o.KeepSamples = false;
      const std::string name = dir.File(std::string(layout) + (indexed ? ".kvf" : "-noidx.kvf"));
      vltool::GenerateRecording(o, name);
      TKvfcRecordFile f(name, TRecordFileMode::rfmRead);
      ASSERT_EQ(f.EcgLength(), 30 * cRate);
      for (std::int32_t ch = 0; ch < f.EcgChannelCount(); ++ch) {
        const TIntegerArray v = f.GetEcgChannelBuf(ch, 0, f.EcgLength());
        ASSERT_EQ(v.size(), static_cast<std::size_t>(f.EcgLength())) << ch;
        const auto first = v.begin() + 2500, last = v.begin() + 3125;
        EXPECT_EQ(std::count(first, last, cMissing), last - first) << "channel " << ch << " inside the gap";
        // An ECG of a few millivolts (200 units per millivolt), before and after: no ramp up to
        // full scale into the gap and no ringing after it.
        EXPECT_LT(MaxAbs(v, 2500 - cRate, 2500), 1000) << "channel " << ch << " before the gap";
        EXPECT_LT(MaxAbs(v, 3126, 3126 + cRate), 1000) << "channel " << ch << " after the gap";
        EXPECT_EQ(std::count(v.begin(), v.end(), cMissing), 626) << "channel " << ch << ": missing only in the gap";
      }
    }
}

TEST(GenRecording, ElectrodeOffFlagsItsSecondsAndFlattensItsLeads) {
  test::TTempDir dir;
  for (const char* layout : {"bip3", "mono12-adpcm"}) {
    SCOPED_TRACE(layout);
    TGenOptions o;
    o.Layout = layout;
    o.Seconds = 120;
    o.Seed = 8;
    o.ElectrodeOffPerHour = 300;
    o.KeepSamples = false;
    const std::string name = dir.File(std::string(layout) + ".kvf");
    const vltool::TGenExpected e = vltool::GenerateRecording(o, name);
    ASSERT_GE(e.QualitySpans.size(), 2u);
    TKvfcRecordFile f(name, TRecordFileMode::rfmRead);
    for (const vltool::TGenSpan& sp : e.QualitySpans) {
      ASSERT_EQ(sp.Channels.size(), 1u);
      const std::int32_t electrode = sp.Channels[0];
      // The quality channel has one value per second: the span's seconds hold its value.
      const std::int32_t firstSecond = sp.From / cRate, endSecond = (sp.To - 1) / cRate + 1;
      const TIntegerArray q = f.GetElQualityChannelBuf(electrode, 0, o.Seconds);
      ASSERT_EQ(q.size(), static_cast<std::size_t>(o.Seconds));
      for (std::int32_t s = std::max(0, firstSecond - 1); s < std::min(o.Seconds, endSecond + 1); ++s)
        EXPECT_EQ(q[static_cast<std::size_t>(s)], s >= firstSecond && s < endSecond ? sp.Value : 0) << "second " << s;
      for (std::int32_t lead = 0; lead < f.EcgChannelCount(); ++lead) {
        const auto electrodes = ElQualityChannelsOfEcgChannel(f.EcgLeadSystem(), f.CableCode(), lead);
        const bool built = std::find(electrodes.begin(), electrodes.end(), electrode) != electrodes.end();
        // What the signal editor asks: one flag per second.
        const TBooleanArray bad = f.GetElQualityChannelBufByEcgChannel(lead, firstSecond, endSecond - firstSecond);
        ASSERT_EQ(bad.size(), static_cast<std::size_t>(endSecond - firstSecond));
        EXPECT_EQ(std::count(bad.begin(), bad.end(), true), built ? endSecond - firstSecond : 0) << "lead " << lead;
        // A stored lead built from the electrode is flat (noise only, once ADPCM has settled from
        // the last beat: 100 ms); derived limb leads follow the two they are made of.
        const bool stored = !(f.EcgLeadSystem() == TEcgLeadSystem::esMonopolar && lead >= 2 && lead <= 5);
        if (!stored) continue;
        const std::int32_t settle = cRate / 10;
        const TIntegerArray v = f.GetEcgChannelBuf(lead, sp.From + settle, sp.To - sp.From - settle);
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        if (built)
          EXPECT_LE(*hi - *lo, 20) << "lead " << lead << " is flat";
        else
          EXPECT_GT(*hi - *lo, 40) << "lead " << lead << " still shows its beats";
      }
    }
  }
}

TEST(GenRecording, DefaultDayIsAGoodRecording) {
  TGenOptions o;
  o.Seconds = 24 * 3600;
  o.Seed = 20240315;
  const vltool::TGenPlan plan = vltool::PlanRecording(o);
  EXPECT_TRUE(plan.Gaps.empty());
  std::int64_t off = 0;
  for (const auto& sp : plan.ElectrodeOff) off += sp.To - sp.From;
  EXPECT_GE(plan.ElectrodeOff.size(), 3u);
  EXPECT_LE(plan.ElectrodeOff.size(), 30u);
  EXPECT_LT(off, std::int64_t{o.Seconds} * cRate / 200) << "under half a percent of the day";
  EXPECT_EQ(plan.Battery.size(), 24u * 360u) << "one battery value per 10 seconds";
  EXPECT_GE(plan.Battery.back(), 3400);
}

TEST(GenRecording, RatesAndGivenGaps) {
  struct Case {
    double missingPerHour, offPerHour;
    double missingFrom, missingTo;
    std::size_t minGaps, maxGaps, minOff, maxOff;
  };
  const Case cases[] = {
      {0, 0, -1, -1, 0, 0, 0, 0},        // nothing at all
      {6, 0, -1, -1, 100, 190, 0, 0},    // about 144 gaps a day
      {0, 12, -1, -1, 0, 0, 200, 330},   // about 288 spans a day, a few lost to spacing
      {0, 0, 100, 100.01, 1, 1, 0, 0},   // a given gap of one sample still covers two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.missingPerHour << " gaps, " << c.offPerHour << " spans an hour");
    TGenOptions o;
    o.Seconds = 24 * 3600;
    o.MissingPerHour = c.missingPerHour;
    o.ElectrodeOffPerHour = c.offPerHour;
    o.MissingFrom = c.missingFrom;
    o.MissingTo = c.missingTo;
    const vltool::TGenPlan plan = vltool::PlanRecording(o);
    EXPECT_GE(plan.Gaps.size(), c.minGaps);
    EXPECT_LE(plan.Gaps.size(), c.maxGaps);
    EXPECT_GE(plan.ElectrodeOff.size(), c.minOff);
    EXPECT_LE(plan.ElectrodeOff.size(), c.maxOff);
    std::int32_t end = -1;
    for (const auto& g : plan.Gaps) {
      EXPECT_EQ(g.From % 2, 0);  // an ADPCM item holds an even number of samples
      EXPECT_EQ(g.To % 2, 0);
      EXPECT_GT(g.From, end) << "sorted and apart";
      EXPECT_GE(g.To - g.From, 2);
      EXPECT_LE(g.To - g.From, 3 * cRate + 2);
      end = g.To;
    }
    // No beat is recorded inside a gap.
    for (const auto& b : plan.RecordedBeats)
      for (const auto& g : plan.Gaps) EXPECT_FALSE(b.Time / 4 >= g.From && b.Time / 4 < g.To) << b.Time;
  }
  TGenOptions bad;
  bad.MissingPerHour = -1;
  EXPECT_THROW(vltool::PlanRecording(bad), std::invalid_argument);
  bad.MissingPerHour = 0;
  bad.ElectrodeOffPerHour = 4000;
  EXPECT_THROW(vltool::PlanRecording(bad), std::invalid_argument);
}

TEST(GenRecording, HeaderNamesTheCableAndANumericSerial) {
  test::TTempDir dir;
  struct Case {
    const char* layout;
    std::int32_t cableCode;  // 22: three-lead cable ("ECG 3"); 5: twelve leads ("ECG 12")
  };
  for (const Case& c : {Case{"bip3", 22}, Case{"bip3-adpcm", 22}, Case{"mono12-m1", 5}, Case{"mono12-adpcm", 5}}) {
    SCOPED_TRACE(c.layout);
    TGenOptions o;
    o.Layout = c.layout;
    o.Seconds = 4;
    o.Seed = 123456789;
    const std::string name = dir.File(std::string(c.layout) + ".kvf");
    vltool::GenerateRecording(o, name);
    TKvfcRecordFile f(name, TRecordFileMode::rfmRead);
    EXPECT_EQ(f.CableCode(), c.cableCode);
    const std::u16string serial = f.RecorderSerialNo();
    EXPECT_EQ(serial.size(), 6u);
    EXPECT_TRUE(std::all_of(serial.begin(), serial.end(), [](char16_t ch) { return ch >= u'0' && ch <= u'9'; }))
        << Utf16ToUtf8(serial);
  }
}

TEST(GenRecording, DigestsAndASmallManifest) {
  struct Case {
    std::vector<std::int32_t> samples;
    std::uint64_t digest;
  };
  for (const Case& c : {Case{{}, 0xcbf29ce484222325ULL}, Case{{0}, 0x08328807b4eb6fedULL},
                        Case{{1, -1}, 0xab59b177460d9adaULL}, Case{{32767, -32768}, 0x43cee962c98408dbULL}})
    EXPECT_EQ(vltool::EcgDigest(c.samples.data(), c.samples.size()), c.digest) << c.samples.size();

  test::TTempDir dir;
  TGenOptions o;
  o.Layout = "mono12-adpcm";
  o.Seconds = 600;
  o.MissingFrom = 30;
  o.MissingTo = 31;
  const vltool::TGenExpected e = vltool::GenerateRecording(o, dir.File("m.kvf"));
  ASSERT_EQ(e.Ecg.size(), 12u);
  for (std::size_t c = 0; c < e.Ecg.size(); ++c)
    EXPECT_EQ(vltool::EcgDigest(e.Ecg[c].data(), e.Ecg[c].size()), e.EcgDigests[c]) << c;
  const std::string manifest = vltool::ManifestJson(o, e);
  // Ten minutes of twelve leads: events and ranges, a few kilobytes, not 1.8 million samples.
  EXPECT_LT(manifest.size(), 20000u);
  EXPECT_NE(manifest.find("\"gaps\": [{\"from\": 7500, \"to\": 7750}]"), std::string::npos);
}

}  // namespace
