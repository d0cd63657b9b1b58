#include "tools/vltool/GenRecording.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>

#include "foundation/TextCodec.h"
#include "recordings/ElectrodeMap.h"
#include "recordings/formats/AdpcmEncoder.h"
#include "recordings/formats/Container.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/formats/SignalTable.h"

namespace vltool {

using namespace vl;

namespace {

// A small deterministic generator (SplitMix64), the same on every platform.
class TRng {
 public:
  explicit TRng(std::uint64_t aSeed) : fState(aSeed) {}
  std::uint64_t Next() {
    std::uint64_t z = (fState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::int32_t Range(std::int32_t aLo, std::int32_t aHi) {  // inclusive
    return aLo + static_cast<std::int32_t>(Next() % static_cast<std::uint64_t>(aHi - aLo + 1));
  }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t fState;
};

constexpr double cUnitsPerMv = 200.0;

// One beat's waveform in millivolts at aT seconds after its R peak (P, Q, R, S, T as Gaussians).
double Pqrst(double aT, double aRr) {
  auto g = [](double t, double mu, double sigma, double a) { return a * std::exp(-0.5 * (t - mu) * (t - mu) / (sigma * sigma)); };
  const double tShift = 0.3 * std::sqrt(aRr);
  return g(aT, -0.16, 0.025, 0.15) + g(aT, -0.03, 0.010, -0.12) + g(aT, 0.0, 0.012, 1.2) + g(aT, 0.035, 0.012, -0.25) +
         g(aT, tShift * 0.85, 0.06, 0.3);
}

struct TLayout {
  int StoredChannels;
  int OfferedChannels;
  bool Monopolar;
  int Method;     // reconstruction method
  int CableCode;  // the study list names the study type after it: 22 "ECG 3", 5 "ECG 12"
  int Electrodes; // electrode-quality channels the cable uses
};

TLayout LayoutOf(const std::string& aName) {
  if (aName == "bip3") return {3, 3, false, 0, 22, 4};
  if (aName == "bip3-adpcm") return {3, 3, false, 2, 22, 4};
  if (aName == "mono12-m1") return {8, 12, true, 1, 5, 9};
  if (aName == "mono12-adpcm") return {8, 12, true, 2, 5, 9};
  throw std::invalid_argument("unknown layout " + aName + " (bip3, bip3-adpcm, mono12-m1, mono12-adpcm)");
}

// Fills data blocks one after another with items, keeping every item's cue point.
class TBlockPacker {
 public:
  TBlockPacker(TStream& aStream, TClusters& aClusters, std::uint16_t aRecId)
      : fStream(aStream), fClusters(aClusters), fRecId(aRecId) {
    fBlock.SetRecId(aRecId);
  }
  std::int32_t Free() const { return fBlock.GetAvailable(); }
  void Add(std::uint8_t aId, std::int32_t aTime, std::int32_t aTimeLength, const std::vector<std::uint8_t>& aData) {
    if (static_cast<std::int32_t>(aData.size()) > Free()) Flush();
    fBlock.AddData(aId, aTime, aTimeLength, aData.data(), static_cast<std::int32_t>(aData.size()));
    fDirty = true;
  }
  void Flush() {
    if (!fDirty) return;
    fBlock.WriteExternal(fStream);
    fClusters.ExtendSize(cDataBlockSize);
    fCues.insert(fCues.end(), fBlock.GetCueList().begin(), fBlock.GetCueList().end());
    fBlock.Clear();
    fBlock.SetRecId(fRecId);
    fDirty = false;
  }
  const TCuePointList& Cues() const { return fCues; }

 private:
  TStream& fStream;
  TClusters& fClusters;
  std::uint16_t fRecId;
  TMultiDataBlockHeader fBlock;
  TCuePointList fCues;
  bool fDirty = false;
};

std::vector<std::uint8_t> Int16Bytes(const std::vector<std::int16_t>& aValues) {
  std::vector<std::uint8_t> b(aValues.size() * 2);
  for (std::size_t i = 0; i < aValues.size(); ++i) PutLE<std::int16_t>(&b[2 * i], aValues[i]);
  return b;
}

std::string Num(double aValue) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", aValue);
  return buf;
}

}  // namespace

std::string JsonString(const std::string& aUtf8) {
  std::string out = "\"";
  for (unsigned char c : aUtf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonString(const std::u16string& aText) { return JsonString(Utf16ToUtf8(aText)); }

std::string HeaderJson(const THeaderValues& v) {
  std::string j = "{\n";
  auto field = [&](const char* aName, const std::string& aValue, bool aLast = false) {
    j += std::string("  \"") + aName + "\": " + aValue + (aLast ? "\n" : ",\n");
  };
  auto b = [](bool x) { return std::string(x ? "true" : "false"); };
  auto i = [](std::int64_t x) { return std::to_string(x); };
  field("ecg_channel_count", i(v.EcgChannelCount));
  field("data_channel_count", i(v.DataChannelCount));
  field("sample_rate", i(v.SampleRate));
  field("one_millivolt_value", Num(v.OneMillivoltValue));
  field("lead_system", v.Monopolar ? "\"monopolar\"" : "\"bipolar\"");
  field("reconstruction_method", i(v.ReconstructionMethod));
  field("cable_code", i(v.CableCode));
  field("resp_enable", b(v.RespEnable));
  field("flip", b(v.Flip));
  field("start_record_time", JsonString(v.StartRecordTimeValid ? FormatIsoDateTime(v.StartRecordTime) : std::string()));
  field("start_record_time_valid", b(v.StartRecordTimeValid));
  field("record_id", std::to_string(v.RecordId));
  field("comment", JsonString(v.Comment));
  field("record_priority", i(v.RecordPriority));
  field("sender_address", JsonString(v.SenderAddress));
  field("location", "{\"accuracy\": " + Num(v.Accuracy) + ", \"latitude\": " + Num(v.Latitude) +
                        ", \"longitude\": " + Num(v.Longitude) + "}");
  field("start_code", i(v.StartCode));
  field("stop_status", i(v.StopStatus));
  field("specified_duration", i(v.SpecifiedDuration));
  field("recorder_model", JsonString(v.RecorderModel));
  field("recorder_serial_no", JsonString(v.RecorderSerialNo));
  field("recorder_fw_version_code", i(v.RecorderFwVersionCode));
  std::string p = "{";
  auto pf = [&](const char* aName, const std::string& aValue, bool aLast = false) {
    p += std::string("\"") + aName + "\": " + aValue + (aLast ? "}" : ", ");
  };
  pf("name", JsonString(v.Name));
  pf("birth_date", JsonString(FormatIsoDate(v.BirthDate)));
  pf("gender", b(v.Gender));
  pf("height", i(v.Height));
  pf("weight", i(v.Weight));
  pf("note", JsonString(v.Note));
  pf("id_code", JsonString(v.IdCode));
  pf("address", JsonString(v.Address));
  pf("phone", JsonString(v.Phone));
  pf("doctor", JsonString(v.Doctor));
  pf("organization", JsonString(v.Organization));
  pf("organization_address", JsonString(v.OrganizationAddress));
  pf("organization_phone", JsonString(v.OrganizationPhone));
  pf("extra", JsonString(v.Extra));
  pf("email", JsonString(v.Email));
  pf("organization_email", JsonString(v.OrganizationEmail), true);
  field("patient", p);
  field("conclusion", JsonString(v.Conclusion));
  field("ecg_length", i(v.EcgLength), true);
  return j + "}";
}

namespace {

constexpr std::int32_t cRate = 250;  // Hz
// The battery has one value, electrode-quality items hold the frames of, this many seconds.
constexpr std::int32_t cSlowSeconds = 10;

// Spans that start at random at aPerHour per hour on average (exponential waits), each of a length
// drawn from [aMinLength, aMaxLength] time counts, cut at aLength, kept apart by at least a second.
std::vector<std::pair<std::int32_t, std::int32_t>> RandomSpans(TRng& aRng, double aPerHour, std::int32_t aLength,
                                                              std::int32_t aMinLength, std::int32_t aMaxLength) {
  std::vector<std::pair<std::int32_t, std::int32_t>> spans;
  if (aPerHour <= 0) return spans;
  const double meanWait = 3600.0 * cRate / aPerHour;
  double t = 0;
  for (;;) {
    t += -std::log(1.0 - aRng.Unit()) * meanWait;
    if (t >= aLength) break;
    const auto from = static_cast<std::int32_t>(t);
    const std::int32_t to = std::min(aLength, from + aRng.Range(aMinLength, aMaxLength));
    if (!spans.empty() && from < spans.back().second + cRate) continue;
    spans.emplace_back(from, to);
  }
  return spans;
}

std::int32_t EvenDown(std::int32_t aValue) { return aValue - (aValue % 2); }
std::int32_t EvenUp(std::int32_t aValue) { return aValue + (aValue % 2); }

// The gaps of the options, on even time counts (an ADPCM item holds an even number of samples),
// sorted and merged.
std::vector<TGenGap> MakeGaps(const TGenOptions& aOptions, TRng& aRng, std::int32_t aLength) {
  std::vector<TGenGap> gaps;
  for (const auto& [from, to] : RandomSpans(aRng, aOptions.MissingPerHour, aLength, cRate / 2, 3 * cRate))
    gaps.push_back({EvenDown(from), std::min(aLength, EvenUp(to))});
  if (aOptions.MissingFrom >= 0 && aOptions.MissingTo > aOptions.MissingFrom) {
    const auto at = [&](double aSeconds) {
      return static_cast<std::int32_t>(std::clamp(aSeconds * cRate, 0.0, static_cast<double>(aLength)));
    };
    gaps.push_back({EvenDown(at(aOptions.MissingFrom)), std::min(aLength, EvenUp(at(aOptions.MissingTo)))});
  }
  std::sort(gaps.begin(), gaps.end(), [](const TGenGap& a, const TGenGap& b) { return a.From < b.From; });
  std::vector<TGenGap> merged;
  for (const auto& g : gaps) {
    if (g.To <= g.From) continue;
    if (!merged.empty() && g.From <= merged.back().To)
      merged.back().To = std::max(merged.back().To, g.To);
    else
      merged.push_back(g);
  }
  return merged;
}

// The stored channels that show electrode aElectrode: the leads built from it.
std::vector<bool> StoredChannelsOfElectrode(const TLayout& aLayout, int aElectrode) {
  std::vector<bool> flat(static_cast<std::size_t>(aLayout.StoredChannels), false);
  const TEcgLeadSystem system = aLayout.Monopolar ? TEcgLeadSystem::esMonopolar : TEcgLeadSystem::esBipolar;
  for (int c = 0; c < aLayout.StoredChannels; ++c) {
    // Monopolar files store I, II, V1..V6: offered channels 0, 1, 6..11.
    const int offered = aLayout.Monopolar && c >= 2 ? c + 4 : c;
    for (std::int32_t q : ElQualityChannelsOfEcgChannel(system, aLayout.CableCode, offered))
      if (q == aElectrode) flat[static_cast<std::size_t>(c)] = true;
  }
  return flat;
}

// A time cursor over sorted, disjoint ranges: which range (if any) holds each next time count.
template <class TRange>
class TRangeCursor {
 public:
  explicit TRangeCursor(const std::vector<TRange>& aRanges) : fRanges(aRanges) {}
  // The range holding aTime, or nullptr; aTime must not decrease from call to call.
  const TRange* At(std::int32_t aTime) {
    while (fNext < fRanges.size() && fRanges[fNext].To <= aTime) ++fNext;
    return fNext < fRanges.size() && fRanges[fNext].From <= aTime ? &fRanges[fNext] : nullptr;
  }
  // The first time count after aTime where the answer of At can change.
  std::int32_t NextChange(std::int32_t aTime) {
    const TRange* r = At(aTime);
    if (r) return r->To;
    return fNext < fRanges.size() ? fRanges[fNext].From : std::numeric_limits<std::int32_t>::max();
  }

 private:
  const std::vector<TRange>& fRanges;
  std::size_t fNext = 0;
};

// The stored ECG, made in time order: beats from their templates over a wandering baseline with a
// little noise; a lead whose electrode is off is flat (noise only); a gap holds the missing value.
class TEcgSynth {
 public:
  TEcgSynth(const TLayout& aLayout, const std::vector<TBeat>& aBeats, const std::vector<TGenSpan>& aOffSpans,
            const std::vector<TGenGap>& aGaps, std::uint64_t aSeed, std::int32_t aSpikeAt)
      : fLayout(aLayout),
        fBeats(aBeats),
        fOff(aOffSpans),
        fGaps(aGaps),
        fNoise(aSeed ^ 0x6E6F697365ULL),
        fSpikeAt(aSpikeAt) {
    for (int c = 0; c < aLayout.StoredChannels; ++c)
      fGain.push_back(0.6 + 0.15 * ((c * 7) % 5) - (c == 2 && !aLayout.Monopolar ? 1.1 : 0.0));
    TRng wander(aSeed ^ 0x77616E646572ULL);
    fWanderFreq = 0.15 + 0.2 * wander.Unit();
    for (const auto& sp : aOffSpans) fOffChannels.push_back(StoredChannelsOfElectrode(aLayout, sp.Channels.at(0)));
    for (std::size_t b = 0; b < aBeats.size(); ++b) {
      const std::int32_t rMs = aBeats[b].Time;
      const std::int32_t rrMs = b + 1 < aBeats.size() ? aBeats[b + 1].Time - rMs : 800;
      fTemplate.push_back(&TemplateOf(rrMs, rMs % 4));
    }
  }

  // Fills aOut[c][0 .. aTo - aFrom) with time counts aFrom .. aTo - 1; calls come in time order.
  void Make(std::int32_t aFrom, std::int32_t aTo, std::vector<std::vector<std::int16_t>>& aOut) {
    const int C = fLayout.StoredChannels;
    aOut.resize(static_cast<std::size_t>(C));
    for (auto& ch : aOut) ch.resize(static_cast<std::size_t>(aTo - aFrom));
    std::vector<double> mv(static_cast<std::size_t>(C));
    for (std::int32_t k = aFrom; k < aTo; ++k) {
      const double t = static_cast<double>(k) / cRate;
      while (fBeatIdx + 1 < fBeats.size() && fBeats[fBeatIdx + 1].Time <= static_cast<std::int64_t>(k) * 4) ++fBeatIdx;
      for (int c = 0; c < C; ++c) mv[static_cast<std::size_t>(c)] = 0.12 * std::sin(2 * M_PI * fWanderFreq * t + c);
      const std::size_t bFrom = fBeatIdx >= 3 ? fBeatIdx - 3 : 0;
      const std::size_t bTo = std::min(fBeats.size(), fBeatIdx + 3);
      for (std::size_t b = bFrom; b < bTo; ++b) {
        const std::vector<double>& tpl = *fTemplate[b];
        const std::int32_t kr = fBeats[b].Time / 4;
        for (int c = 0; c < C; ++c) {
          // Each lead sees the complex c samples later.
          const std::int32_t j = k - kr - c;
          if (j >= -cBefore && j <= cAfter)
            mv[static_cast<std::size_t>(c)] += fGain[static_cast<std::size_t>(c)] * tpl[static_cast<std::size_t>(j + cBefore)];
        }
      }
      const bool missing = fGapCursor.At(k) != nullptr;
      const TGenSpan* off = fOffCursor.At(k);
      const std::vector<bool>* flat =
          off ? &fOffChannels[static_cast<std::size_t>(off - fOff.data())] : nullptr;
      for (int c = 0; c < C; ++c) {
        const double noise = (fNoise.Unit() - 0.5) * 4.0;
        const double v = flat && (*flat)[static_cast<std::size_t>(c)] ? noise : mv[static_cast<std::size_t>(c)] * cUnitsPerMv + noise;
        // 32766 and 32767 are marks, never signal.
        aOut[static_cast<std::size_t>(c)][static_cast<std::size_t>(k - aFrom)] =
            missing      ? std::int16_t{32767}
            : k == fSpikeAt ? std::int16_t{32765}
                            : static_cast<std::int16_t>(std::clamp<long>(std::lround(v), -32768, 32765));
      }
    }
  }

 private:
  // Beat waveforms are tabulated once per RR interval and phase (an R peak in milliseconds lies
  // 0..3 ms after a sample at 250 Hz): index j is the sample j after the sample before the peak.
  static constexpr int cBefore = 100, cAfter = 250;  // -0.4 s .. +1.0 s
  const std::vector<double>& TemplateOf(std::int32_t aRrMs, std::int32_t aPhase) {
    auto& t = fTemplates[std::int64_t{aRrMs} * 4 + aPhase];
    if (t.empty()) {
      t.resize(cBefore + cAfter + 1);
      for (int j = -cBefore; j <= cAfter; ++j)
        t[static_cast<std::size_t>(j + cBefore)] = Pqrst(j / 250.0 - aPhase / 1000.0, aRrMs / 1000.0);
    }
    return t;
  }

  const TLayout fLayout;
  const std::vector<TBeat>& fBeats;
  const std::vector<TGenSpan>& fOff;
  const std::vector<TGenGap>& fGaps;
  TRng fNoise;
  const std::int32_t fSpikeAt;  // a full-scale pop on every lead at this time count (-1: none)
  std::vector<double> fGain;
  double fWanderFreq = 0;
  std::vector<std::vector<bool>> fOffChannels;  // per off span: the stored channels it flattens
  std::map<std::int64_t, std::vector<double>> fTemplates;
  std::vector<const std::vector<double>*> fTemplate;  // per beat
  std::size_t fBeatIdx = 0;
  TRangeCursor<TGenGap> fGapCursor{fGaps};
  TRangeCursor<TGenSpan> fOffCursor{fOff};
};

// An ADPCM item that decodes to aSamples missing values (32767) on each of aChannels channels:
// every header holds the predictor 32767 with the smallest step, and the code 0 keeps it there.
std::vector<std::uint8_t> MissingAdpcmItem(std::size_t aSamples, int aChannels) {
  std::vector<std::uint8_t> item(AdpcmItemSize(aSamples, aChannels), 0);
  for (int c = 0; c < aChannels; ++c) AdpcmWriteHeader(&item[cAdpcmHeaderSize * static_cast<std::size_t>(c)], {32767, 0});
  return item;
}

}  // namespace

std::uint64_t EcgDigest(const std::int32_t* aSamples, std::size_t aCount, std::uint64_t aState) {
  std::uint64_t h = aState;
  for (std::size_t i = 0; i < aCount; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(aSamples[i]));
    for (const std::uint8_t byte : {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}) {
      h ^= byte;
      h *= 0x100000001B3ULL;
    }
  }
  return h;
}

TGenPlan PlanRecording(const TGenOptions& aOptions) {
  const TLayout layout = LayoutOf(aOptions.Layout);
  if (aOptions.Seconds <= 0 || aOptions.Seconds > 7 * 24 * 3600) throw std::invalid_argument("--seconds out of range");
  if (aOptions.RrMin < 250 || aOptions.RrMax < aOptions.RrMin || aOptions.RrMax > 3000)
    throw std::invalid_argument("--rr-ms must be A-B with 250 <= A <= B <= 3000");
  if (!(aOptions.MissingPerHour >= 0 && aOptions.MissingPerHour <= 3600))
    throw std::invalid_argument("--missing-rate out of range");
  if (!(aOptions.ElectrodeOffPerHour >= 0 && aOptions.ElectrodeOffPerHour <= 3600))
    throw std::invalid_argument("--electrode-off-rate out of range");
  const std::int32_t fs = cRate;
  const std::int32_t n = aOptions.Seconds * fs;
  TGenPlan plan;

  // Beats, each with its RR interval; a few are not classified (heart rate 0).
  {
    TRng rng(aOptions.Seed);
    double t = 0.35;
    int k = 0;
    while (t < aOptions.Seconds - 0.05) {
      const std::int32_t rr = rng.Range(aOptions.RrMin, aOptions.RrMax);
      const auto ms = static_cast<std::int32_t>(std::lround(t * 1000.0));
      const std::int32_t hr = (k % 37 == 11) ? 0 : static_cast<std::int32_t>(std::lround(60000.0 / rr));
      plan.Beats.push_back(TBeat{ms, hr});
      t += rr / 1000.0;
      ++k;
    }
  }

  // Gaps and electrode-off spans.
  TRng gapRng(aOptions.Seed ^ 0x67617073ULL);
  plan.Gaps = MakeGaps(aOptions, gapRng, n);
  {
    TRng rng(aOptions.Seed ^ 0x656C6563ULL);
    for (const auto& [from, to] : RandomSpans(rng, aOptions.ElectrodeOffPerHour, n, 2 * fs, 20 * fs)) {
      TGenSpan sp;
      sp.From = from;
      sp.To = to;
      sp.Channels = {rng.Range(0, layout.Electrodes - 1)};
      sp.Value = rng.Range(50, 250);
      plan.ElectrodeOff.push_back(sp);
    }
  }
  // The recorder finds no beats where it stored nothing.
  {
    TRangeCursor<TGenGap> gapAt(plan.Gaps);
    for (const TBeat& b : plan.Beats)
      if (!gapAt.At(static_cast<std::int32_t>(std::min<std::int64_t>(b.Time / 4, n - 1)))) plan.RecordedBeats.push_back(b);
  }

  // Buttons and battery.
  {
    TRng rng(aOptions.Seed ^ 0x627574746F6EULL);
    for (int i = 0; i < std::max(1, aOptions.Seconds / 60); ++i) plan.Buttons.push_back(rng.Range(fs, std::max(fs, n - 1)));
  }
  std::sort(plan.Buttons.begin(), plan.Buttons.end());
  plan.Buttons.erase(std::unique(plan.Buttons.begin(), plan.Buttons.end()), plan.Buttons.end());
  // Battery millivolts, falling by half a volt a day.
  for (std::int32_t s = 0; s < aOptions.Seconds; s += cSlowSeconds) plan.Battery.push_back(std::max(3400, 4150 - s / 180));
  return plan;
}

TGenExpected GenerateRecording(const TGenOptions& aOptions, const std::string& aFileName) {
  const TGenPlan plan = PlanRecording(aOptions);
  const TLayout layout = LayoutOf(aOptions.Layout);
  const std::int32_t fs = cRate;
  const std::int32_t n = aOptions.Seconds * fs;
  const int C = layout.StoredChannels;
  const std::vector<TBeat>& recordedBeats = plan.RecordedBeats;
  const std::vector<TGenGap>& gaps = plan.Gaps;
  const std::vector<TGenSpan>& spans = plan.ElectrodeOff;
  const std::vector<std::int32_t>& buttons = plan.Buttons;
  const std::vector<std::int32_t>& battery = plan.Battery;

  // ---- header ----
  THeaderValues h;
  h.EcgChannelCount = layout.OfferedChannels;
  h.DataChannelCount = C;
  h.SampleRate = fs;
  h.OneMillivoltValue = cUnitsPerMv;
  h.Monopolar = layout.Monopolar;
  h.ReconstructionMethod = layout.Method;
  h.CableCode = layout.CableCode;
  h.StartRecordTime = aOptions.Start != 0 ? aOptions.Start : EncodeDate(2024, 3, 15) + EncodeTime(9, 30, 0, 0);
  h.StartRecordTimeValid = true;
  h.RecordId = 0x5600000000000000ULL | (aOptions.Seed & 0xFFFFFFFFFFFFULL);
  h.Comment = u"Синтетичний запис для перевірки";
  h.RecordPriority = 1;
  h.SenderAddress = u"sender@example.org";
  h.Accuracy = 12.5;
  h.Latitude = 50.4501;
  h.Longitude = 30.5234;
  h.StartCode = 1;
  h.StopStatus = 2;
  h.SpecifiedDuration = aOptions.Seconds;
  h.RecorderModel = layout.Monopolar ? u"VL-12" : u"VL-3";
  // Recorders carry a six-digit serial number.
  h.RecorderSerialNo = Utf8ToUtf16(std::to_string(100000 + aOptions.Seed % 900000));
  h.RecorderFwVersionCode = 0x0001000200030004LL;
  h.Name = aOptions.Name;
  h.BirthDate = aOptions.Birth != 0 ? aOptions.Birth : EncodeDate(1975, 4, 12);
  h.Gender = true;
  h.Height = 178;
  h.Weight = 82;
  h.Note = u"Скарги на серцебиття";
  h.IdCode = u"1234567890";
  h.Address = u"м. Київ, вул. Хрещатик, 1";
  h.Phone = u"+380441234567";
  h.Doctor = u"Коваленко Олена Миколаївна";
  h.Organization = u"Клініка «Серце»";
  h.OrganizationAddress = u"м. Київ, просп. Перемоги, 10";
  h.OrganizationPhone = u"+380447654321";
  h.Extra = u"";
  h.Email = u"patient@example.org";
  h.OrganizationEmail = u"clinic@example.org";
  // A file as a recorder holds it (no cue index) ends with its last data block: it carries no
  // conclusion, whose tag would follow the data and read as one more, damaged block.
  h.Conclusion = aOptions.CueIndex ? u"Синусовий ритм" : u"";

  TContainer container;
  auto* ecgInfo = container.BuildTEG<TEcgInfo>();
  auto* recInfo = container.BuildTEG<TRecorderInfo>();
  auto* ext = container.BuildTEG<TExtendedInfo>();
  auto* pat = container.BuildTEG<TPatientInfo>();
  auto* pres = container.BuildTEG<TDataPresence>();
  auto* clusters = container.BuildTEG<TClusters>();
  TCueingData* cueing = aOptions.CueIndex ? container.BuildTEG<TCueingData>() : nullptr;
  auto* add = aOptions.CueIndex ? container.BuildTEG<TAdditionalInfo>() : nullptr;
  ecgInfo->SetSampleRate(static_cast<std::uint16_t>(fs));
  ecgInfo->SetChannelCount(static_cast<std::uint8_t>(C));
  ecgInfo->SetUnitsPermVNumerator(static_cast<std::uint32_t>(cUnitsPerMv * 10000));
  ecgInfo->SetUnitsPermVDenominator(10000);
  for (int c = 0; c < TEcgInfo::MaxChannelCount; ++c) ecgInfo->SetChannelAmplification(c, 1.0f);
  ecgInfo->SetLeadSystem(layout.Monopolar ? 2 : 1);
  ecgInfo->SetReconstructionMethod(static_cast<std::uint8_t>(layout.Method));
  ecgInfo->SetCableCode(static_cast<std::uint8_t>(h.CableCode));
  recInfo->SetModel(h.RecorderModel);
  recInfo->SetSerialNo(h.RecorderSerialNo);
  recInfo->SetFirmwareVersion(h.RecorderFwVersionCode);
  ext->SetStartDateTime(h.StartRecordTime);
  ext->SetComment(h.Comment);
  ext->SetRecordId(h.RecordId);
  ext->SetStopStatus(static_cast<std::uint8_t>(h.StopStatus));
  ext->SetSpecifiedDuration(h.SpecifiedDuration);
  ext->SetRecordPriority(static_cast<std::uint8_t>(h.RecordPriority));
  ext->SetSenderAddress(h.SenderAddress);
  ext->SetLocation(TLocation{static_cast<float>(h.Accuracy), h.Latitude, h.Longitude});
  ext->SetStartCode(static_cast<std::uint8_t>(h.StartCode));
  ext->SetFlip(false);
  pat->SetName(h.Name);
  pat->SetBirthDate(h.BirthDate);
  pat->SetGender(h.Gender);
  pat->SetHeight(static_cast<std::uint16_t>(h.Height));
  pat->SetWeight(static_cast<std::uint16_t>(h.Weight));
  pat->SetNote(h.Note);
  pat->SetIdCode(h.IdCode);
  pat->SetAddress(h.Address);
  pat->SetPhone(h.Phone);
  pat->SetDoctor(h.Doctor);
  pat->SetOrganization(h.Organization);
  pat->SetOrganizationAddress(h.OrganizationAddress);
  pat->SetOrganizationPhone(h.OrganizationPhone);
  pat->SetExtra(h.Extra);
  pat->SetEmail(h.Email);
  pat->SetOrganizationEmail(h.OrganizationEmail);
  pres->SetECGPresence(true);
  pres->SetPresence(TDataPresence::ElectrodesQuality, true);
  pres->SetPresence(TDataPresence::Bat, true);
  pres->SetPresence(TDataPresence::Button, true);
  if (add) add->SetConclusion(h.Conclusion);

  TGenExpected e;
  e.SampleRate = fs;
  e.StoredChannels = C;
  e.OfferedChannels = layout.OfferedChannels;
  e.Length = n;
  e.EcgDigests.assign(static_cast<std::size_t>(layout.OfferedChannels), cEcgDigestStart);
  if (aOptions.KeepSamples) e.Ecg.assign(static_cast<std::size_t>(layout.OfferedChannels), {});

  // Written under a temporary name and renamed when complete.
  const std::string tmp = aFileName + ".part";
  {
    TFileStream out(tmp, TFileMode::fmCreate);
    container.Store(out);
    const std::int64_t end = out.Seek(0, TSeekOrigin::soEnd);
    out.WriteZeros(cDataBlockSize - end);
    clusters->ExtendSize(cDataBlockSize - end);

    TBlockPacker packer(out, *clusters, static_cast<std::uint16_t>(aOptions.Seed % 65535));
    const std::int32_t spikeAt =
        aOptions.SpikeAt >= 0 ? static_cast<std::int32_t>(std::lround(aOptions.SpikeAt * fs)) : -1;
    TEcgSynth synth(layout, plan.Beats, spans, gaps, aOptions.Seed, spikeAt);
    TRangeCursor<TGenGap> gapAt(gaps);
    std::vector<TAdpcmEncoder> encoders(static_cast<std::size_t>(C));
    bool restartEncoders = true;  // at the start and after a gap: each channel from its next sample
    std::vector<std::vector<std::int16_t>> stored, decoded(static_cast<std::size_t>(C));
    std::vector<std::int32_t> offered;
    std::size_t nextBeat = 0, nextButton = 0;
    const std::int32_t window = fs;  // one second per round of items
    for (std::int32_t w0 = 0; w0 < n; w0 += window) {
      const std::int32_t w1 = std::min(n, w0 + window);
      // Beats of this second (times in milliseconds).
      std::vector<std::uint8_t> bd;
      std::int32_t first = 0, last = 0;
      while (nextBeat < recordedBeats.size() && recordedBeats[nextBeat].Time < static_cast<std::int64_t>(w1) * 1000 / fs) {
        if (bd.empty()) first = recordedBeats[nextBeat].Time;
        last = recordedBeats[nextBeat].Time - first;
        bd.resize(bd.size() + 6);
        PutLE<std::int32_t>(&bd[bd.size() - 6], last);
        PutLE<std::uint16_t>(&bd[bd.size() - 2], static_cast<std::uint16_t>(recordedBeats[nextBeat].Hr));
        ++nextBeat;
      }
      if (!bd.empty()) packer.Add(cDataIdBeats, first, last + 1, bd);
      // Button presses: an item of n presses covers n + 1 time counts from its first, so a press
      // within that reach joins the item (as its time from the item's start); an item of its own
      // there would overlap the one before, which readers cannot place.
      while (nextButton < buttons.size() && buttons[nextButton] < w1) {
        const std::int32_t firstPress = buttons[nextButton];
        std::vector<std::uint8_t> item;
        do {
          item.resize(item.size() + 2);
          PutLE<std::uint16_t>(&item[item.size() - 2], static_cast<std::uint16_t>(buttons[nextButton] - firstPress));
          ++nextButton;
        } while (nextButton < buttons.size() &&
                 buttons[nextButton] - firstPress <= static_cast<std::int32_t>(item.size() / 2));
        // The cue of the index written here covers up to the item's last press.
        packer.Add(cDataIdButton, firstPress, buttons[nextButton - 1] - firstPress + 1, item);
      }
      // Battery and electrode quality, as recorders keep them: one battery value per 10 seconds
      // and one quality frame (a byte per electrode) per second, an item for every 10 seconds.
      if (w0 % (cSlowSeconds * fs) == 0) {
        const std::int32_t second = w0 / fs;
        packer.Add(cDataIdBattery, second / cSlowSeconds, 1,
                   Int16Bytes({static_cast<std::int16_t>(battery[static_cast<std::size_t>(second / cSlowSeconds)])}));
        const std::int32_t count = std::min(cSlowSeconds, aOptions.Seconds - second);
        std::vector<std::uint8_t> q(static_cast<std::size_t>(count) * 9, 0);
        for (const auto& sp : spans)
          for (std::int32_t t = std::max(second, sp.From / fs); t < std::min(second + count, (sp.To - 1) / fs + 1); ++t)
            for (int ch : sp.Channels) q[static_cast<std::size_t>(t - second) * 9 + static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(sp.Value);
        packer.Add(cDataIdElQuality, second, count, q);
      }
      // ECG.
      synth.Make(w0, w1, stored);
      if (layout.Method == 2) {
        // IMA ADPCM items of an even number of samples per channel (every boundary is even). A gap
        // gets items of its own that decode to the missing value; the signal after it starts
        // afresh from its first sample.
        for (auto& ch : decoded) ch.clear();
        std::int32_t k = w0;
        while (k < w1) {
          const bool gap = gapAt.At(k) != nullptr;
          const std::int32_t segmentEnd = std::min(w1, gapAt.NextChange(k));
          std::int32_t s = static_cast<std::int32_t>(AdpcmSamplesFittingIn(static_cast<std::size_t>(std::max(0, packer.Free())), C));
          s = std::min(s, segmentEnd - k);
          if (s <= 0) {
            packer.Flush();
            continue;
          }
          if (gap) {
            packer.Add(cDataIdEcg, k, s, MissingAdpcmItem(static_cast<std::size_t>(s), C));
            for (auto& ch : decoded) ch.insert(ch.end(), static_cast<std::size_t>(s), std::int16_t{32767});
            restartEncoders = true;
          } else {
            std::vector<std::span<const std::int16_t>> views;
            for (int c = 0; c < C; ++c) {
              const auto& src = stored[static_cast<std::size_t>(c)];
              if (restartEncoders) encoders[static_cast<std::size_t>(c)] = TAdpcmEncoder(src[static_cast<std::size_t>(k - w0)], 0);
              views.emplace_back(src.data() + (k - w0), static_cast<std::size_t>(s));
            }
            restartEncoders = false;
            std::vector<std::vector<std::int16_t>> rec;
            packer.Add(cDataIdEcg, k, s, AdpcmEncodeItem(encoders, views, &rec));
            for (int c = 0; c < C; ++c)
              decoded[static_cast<std::size_t>(c)].insert(decoded[static_cast<std::size_t>(c)].end(),
                                                          rec[static_cast<std::size_t>(c)].begin(), rec[static_cast<std::size_t>(c)].end());
          }
          k += s;
        }
        // What a reader decodes: the encoder's own reconstruction.
        stored.swap(decoded);
      } else {
        std::int32_t k = w0;
        while (k < w1) {
          const std::int32_t frames = std::min(w1 - k, std::max(0, packer.Free()) / (2 * C));
          if (frames <= 0) {
            packer.Flush();
            continue;
          }
          std::vector<std::uint8_t> item(static_cast<std::size_t>(frames) * C * 2);
          for (std::int32_t j = 0; j < frames; ++j)
            for (int c = 0; c < C; ++c)
              PutLE<std::int16_t>(&item[(static_cast<std::size_t>(j) * C + c) * 2],
                                  stored[static_cast<std::size_t>(c)][static_cast<std::size_t>(k - w0 + j)]);
          packer.Add(cDataIdEcg, k, frames, item);
          k += frames;
        }
      }
      // What a reader offers for this second.
      for (int oc = 0; oc < layout.OfferedChannels; ++oc) {
        offered.resize(static_cast<std::size_t>(w1 - w0));
        for (std::int32_t j = 0; j < w1 - w0; ++j) {
          const auto jj = static_cast<std::size_t>(j);
          if (!layout.Monopolar || layout.Method == 0)
            offered[jj] = stored[static_cast<std::size_t>(oc)][jj];
          else if (oc <= 5)
            offered[jj] = RebuildLimbLead(oc, stored[0][jj], stored[1][jj]);
          else
            offered[jj] = stored[static_cast<std::size_t>(oc - 4)][jj];
        }
        auto& digest = e.EcgDigests[static_cast<std::size_t>(oc)];
        digest = EcgDigest(offered.data(), offered.size(), digest);
        if (aOptions.KeepSamples) {
          auto& dst = e.Ecg[static_cast<std::size_t>(oc)];
          dst.insert(dst.end(), offered.begin(), offered.end());
        }
      }
    }
    packer.Flush();
    if (cueing) cueing->AddCues(packer.Cues());
    container.StoreAdditional(out);
    out.Flush();
  }
  if (std::rename(tmp.c_str(), aFileName.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp + " to " + aFileName);

  e.Beats = recordedBeats;
  e.Buttons = buttons;
  e.Battery = battery;
  e.QualitySpans = spans;
  e.Gaps = gaps;
  h.EcgLength = n;
  e.HeaderJson = HeaderJson(h);
  return e;
}

std::string ManifestJson(const TGenOptions& aOptions, const TGenExpected& e) {
  std::string j = "{\n";
  auto field = [&j](const char* aName, const std::string& aValue) {
    j += '"';
    j += aName;
    j += "\": ";
    j += aValue;
    j += ",\n";
  };
  // A JSON list of aCount items, each written by aItem(i).
  auto list = [&j](const char* aName, std::size_t aCount, const auto& aItem) {
    j += '"';
    j += aName;
    j += "\": [";
    for (std::size_t i = 0; i < aCount; ++i) {
      if (i) j += ',';
      aItem(i);
    }
    j += "]";
  };
  auto num = [](std::int64_t aValue) { return std::to_string(aValue); };
  field("layout", JsonString(aOptions.Layout));
  field("seconds", num(aOptions.Seconds));
  field("seed", std::to_string(aOptions.Seed));
  field("cue_index", aOptions.CueIndex ? "true" : "false");
  field("missing_per_hour", Num(aOptions.MissingPerHour));
  field("electrode_off_per_hour", Num(aOptions.ElectrodeOffPerHour));
  field("header", e.HeaderJson);
  list("beats", e.Beats.size(), [&](std::size_t i) {
    j += '[' + num(e.Beats[i].Time) + ',' + num(e.Beats[i].Hr) + ']';
  });
  j += ",\n";
  list("buttons", e.Buttons.size(), [&](std::size_t i) { j += num(e.Buttons[i]); });
  j += ",\n";
  // Battery as runs of one value: [first value's index, index after the last, value]; a value
  // stands for 10 seconds.
  std::vector<std::array<std::int64_t, 3>> runs;
  for (std::size_t i = 0; i < e.Battery.size(); ++i) {
    if (runs.empty() || e.Battery[i] != runs.back()[2])
      runs.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i) + 1, e.Battery[i]});
    else
      runs.back()[1] = static_cast<std::int64_t>(i) + 1;
  }
  list("battery", runs.size(), [&](std::size_t i) {
    j += '[' + num(runs[i][0]) + ',' + num(runs[i][1]) + ',' + num(runs[i][2]) + ']';
  });
  j += ",\n";
  list("quality_spans", e.QualitySpans.size(), [&](std::size_t i) {
    const auto& sp = e.QualitySpans[i];
    j += "{\"from\": " + num(sp.From) + ", \"to\": " + num(sp.To) + ", \"seconds\": [" + num(sp.From / cRate) + ',' +
         num((sp.To - 1) / cRate + 1) + "], \"value\": " + num(sp.Value) + ", \"channels\": [";
    for (std::size_t c = 0; c < sp.Channels.size(); ++c) {
      if (c) j += ',';
      j += num(sp.Channels[c]);
    }
    j += "]}";
  });
  j += ",\n";
  list("gaps", e.Gaps.size(), [&](std::size_t i) {
    j += "{\"from\": " + num(e.Gaps[i].From) + ", \"to\": " + num(e.Gaps[i].To) + '}';
  });
  j += ",\n";
  // Each channel's digest (EcgDigest) as 16 hex digits.
  list("ecg_fnv1a64", e.EcgDigests.size(), [&](std::size_t c) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(e.EcgDigests[c]));
    j += buf;
  });
  return j + "\n}\n";
}

}  // namespace vltool
