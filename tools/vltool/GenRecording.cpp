#include "tools/vltool/GenRecording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>

#include "foundation/TextCodec.h"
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

// Per stored channel: the gain of the complex (different leads see it apart).
struct TLeadShape {
  double Gain;
};

struct TLayout {
  int StoredChannels;
  int OfferedChannels;
  bool Monopolar;
  int Method;  // reconstruction method
};

TLayout LayoutOf(const std::string& aName) {
  if (aName == "bip3") return {3, 3, false, 0};
  if (aName == "bip3-adpcm") return {3, 3, false, 2};
  if (aName == "mono12-m1") return {8, 12, true, 1};
  if (aName == "mono12-adpcm") return {8, 12, true, 2};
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

TGenExpected GenerateRecording(const TGenOptions& aOptions, const std::string& aFileName) {
  const TLayout layout = LayoutOf(aOptions.Layout);
  if (aOptions.Seconds <= 0 || aOptions.Seconds > 7 * 24 * 3600) throw std::invalid_argument("--seconds out of range");
  if (aOptions.RrMin < 250 || aOptions.RrMax < aOptions.RrMin || aOptions.RrMax > 3000)
    throw std::invalid_argument("--rr-ms must be A-B with 250 <= A <= B <= 3000");
  TRng rng(aOptions.Seed);
  const std::int32_t fs = 250;
  const std::int32_t n = aOptions.Seconds * fs;
  const int C = layout.StoredChannels;

  // ---- beats ----
  std::vector<TBeat> beats;
  {
    double t = 0.35;
    int k = 0;
    while (t < aOptions.Seconds - 0.05) {
      const std::int32_t rr = rng.Range(aOptions.RrMin, aOptions.RrMax);
      const auto ms = static_cast<std::int32_t>(std::lround(t * 1000.0));
      // A few beats are not classified: heart rate 0.
      const std::int32_t hr = (k % 37 == 11) ? 0 : static_cast<std::int32_t>(std::lround(60000.0 / rr));
      beats.push_back(TBeat{ms, hr});
      t += rr / 1000.0;
      ++k;
    }
  }

  // ---- electrode-off spans ----
  std::vector<TGenSpan> spans;
  {
    const int count = std::max(1, aOptions.Seconds / 45);
    for (int s = 0; s < count; ++s) {
      const std::int32_t len = rng.Range(fs / 2, 3 * fs);
      const std::int32_t lo = std::min(n - 1, fs * 2);
      const std::int32_t from = std::max<std::int32_t>(0, rng.Range(lo, std::max(lo, n - len - 1)));
      TGenSpan sp;
      sp.From = from;
      sp.To = std::min(n, from + len);
      sp.Channels = {rng.Range(0, 2), rng.Range(3, 8)};
      sp.Value = rng.Range(1, 250);
      if (sp.To > sp.From) spans.push_back(sp);
    }
    if (aOptions.MissingFrom >= 0 && aOptions.MissingTo > aOptions.MissingFrom) {
      TGenSpan sp;
      sp.From = std::clamp<std::int32_t>(static_cast<std::int32_t>(aOptions.MissingFrom * fs), 0, n);
      sp.To = std::clamp<std::int32_t>(static_cast<std::int32_t>(aOptions.MissingTo * fs), 0, n);
      sp.Channels = {0, 1, 2};
      sp.Value = 255;
      if (sp.To > sp.From) spans.push_back(sp);
    }
    std::sort(spans.begin(), spans.end(), [](const TGenSpan& a, const TGenSpan& b) { return a.From < b.From; });
  }
  std::vector<std::uint8_t> missingMask(static_cast<std::size_t>(n), 0);
  for (const auto& sp : spans)
    std::fill(missingMask.begin() + sp.From, missingMask.begin() + sp.To, std::uint8_t{1});
  auto missingAt = [&](std::int32_t k) { return missingMask[static_cast<std::size_t>(k)] != 0; };

  // ---- stored ECG (units, about 200 per millivolt) ----
  std::vector<TLeadShape> shapes;
  for (int c = 0; c < C; ++c) shapes.push_back({0.6 + 0.15 * ((c * 7) % 5) - (c == 2 && !layout.Monopolar ? 1.1 : 0.0)});
  std::vector<std::vector<std::int16_t>> stored(static_cast<std::size_t>(C), std::vector<std::int16_t>(static_cast<std::size_t>(n)));
  const double wanderFreq = 0.15 + 0.2 * rng.Unit();
  // Beat waveforms are tabulated once per RR interval and phase (an R peak in milliseconds lies
  // 0..3 ms after a sample at 250 Hz): index j is the sample j after the sample before the peak.
  constexpr int cBefore = 100, cAfter = 250;  // -0.4 s .. +1.0 s
  std::map<std::int64_t, std::vector<double>> templates;
  auto templateOf = [&](std::int32_t aRrMs, std::int32_t aPhase) -> const std::vector<double>& {
    auto& t = templates[std::int64_t{aRrMs} * 4 + aPhase];
    if (t.empty()) {
      t.resize(cBefore + cAfter + 1);
      for (int j = -cBefore; j <= cAfter; ++j)
        t[static_cast<std::size_t>(j + cBefore)] = Pqrst(j / 250.0 - aPhase / 1000.0, aRrMs / 1000.0);
    }
    return t;
  };
  std::size_t beatIdx = 0;
  std::vector<double> mv(static_cast<std::size_t>(C));
  for (std::int32_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / fs;
    while (beatIdx + 1 < beats.size() && beats[beatIdx + 1].Time <= static_cast<std::int64_t>(k) * 4) ++beatIdx;
    const bool missing = missingAt(k);
    for (int c = 0; c < C; ++c) mv[static_cast<std::size_t>(c)] = 0.12 * std::sin(2 * M_PI * wanderFreq * t + c);
    const std::size_t bFrom = beatIdx >= 3 ? beatIdx - 3 : 0;
    const std::size_t bTo = std::min(beats.size(), beatIdx + 3);
    for (std::size_t b = bFrom; b < bTo; ++b) {
      const std::int32_t rMs = beats[b].Time;
      const std::int32_t rrMs = b + 1 < beats.size() ? beats[b + 1].Time - rMs : 800;
      const auto& tpl = templateOf(rrMs, rMs % 4);
      const std::int32_t kr = rMs / 4;
      for (int c = 0; c < C; ++c) {
        // Each lead sees the complex c samples later.
        const std::int32_t j = k - kr - c;
        if (j >= -cBefore && j <= cAfter)
          mv[static_cast<std::size_t>(c)] += shapes[static_cast<std::size_t>(c)].Gain * tpl[static_cast<std::size_t>(j + cBefore)];
      }
    }
    for (int c = 0; c < C; ++c) {
      const double noise = (rng.Unit() - 0.5) * 4.0;
      stored[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] =
          missing ? std::int16_t{32767}
                  : static_cast<std::int16_t>(std::clamp<long>(std::lround(mv[static_cast<std::size_t>(c)] * cUnitsPerMv + noise), -32768, 32765));
    }
  }

  if (aOptions.SpikeAt >= 0) {
    const auto k = static_cast<std::int32_t>(std::lround(aOptions.SpikeAt * fs));
    if (k < n && !missingAt(k))
      for (int c = 0; c < C; ++c) stored[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)] = 32765;
  }

  // ---- buttons and battery ----
  std::vector<std::int32_t> buttons;
  for (int i = 0; i < std::max(1, aOptions.Seconds / 60); ++i) buttons.push_back(rng.Range(fs, std::max(fs, n - 1)));
  std::sort(buttons.begin(), buttons.end());
  buttons.erase(std::unique(buttons.begin(), buttons.end()), buttons.end());
  std::vector<std::int32_t> battery;
  for (std::int32_t s = 0; s < aOptions.Seconds; ++s) battery.push_back(4150 - s / 20);

  // ---- header ----
  THeaderValues h;
  h.EcgChannelCount = layout.OfferedChannels;
  h.DataChannelCount = C;
  h.SampleRate = fs;
  h.OneMillivoltValue = cUnitsPerMv;
  h.Monopolar = layout.Monopolar;
  h.ReconstructionMethod = layout.Method;
  h.CableCode = layout.Monopolar ? 12 : 22;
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
  h.RecorderSerialNo = u"SN-" + Utf8ToUtf16(std::to_string(aOptions.Seed));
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

  // Written under a temporary name and renamed when complete.
  const std::string tmp = aFileName + ".part";
  TGenExpected e;
  {
    TFileStream out(tmp, TFileMode::fmCreate);
    container.Store(out);
    const std::int64_t end = out.Seek(0, TSeekOrigin::soEnd);
    out.WriteZeros(cDataBlockSize - end);
    clusters->ExtendSize(cDataBlockSize - end);

    TBlockPacker packer(out, *clusters, static_cast<std::uint16_t>(aOptions.Seed % 65535));
    std::vector<TAdpcmEncoder> encoders;
    for (int c = 0; c < C; ++c) encoders.emplace_back(stored[static_cast<std::size_t>(c)][0], 0);
    std::vector<std::vector<std::int16_t>> decoded(static_cast<std::size_t>(C));
    std::size_t nextBeat = 0, nextButton = 0;
    const std::int32_t window = fs;  // one second per round of items
    for (std::int32_t w0 = 0; w0 < n; w0 += window) {
      const std::int32_t w1 = std::min(n, w0 + window);
      // Beats of this second (times in milliseconds).
      std::vector<std::uint8_t> bd;
      std::int32_t first = 0, last = 0;
      while (nextBeat < beats.size() && beats[nextBeat].Time < static_cast<std::int64_t>(w1) * 1000 / fs) {
        if (bd.empty()) first = beats[nextBeat].Time;
        last = beats[nextBeat].Time - first;
        bd.resize(bd.size() + 6);
        PutLE<std::int32_t>(&bd[bd.size() - 6], last);
        PutLE<std::uint16_t>(&bd[bd.size() - 2], static_cast<std::uint16_t>(beats[nextBeat].Hr));
        ++nextBeat;
      }
      if (!bd.empty()) packer.Add(cDataIdBeats, first, last + 1, bd);
      // Button presses: an item of n presses covers n + 1 time counts from its first, so a press
      // within that reach joins the item (as its time from the item's start); an item of its own
      // there would overlap the one before, which readers cannot place.
      while (nextButton < buttons.size() && buttons[nextButton] < w1) {
        const std::int32_t first = buttons[nextButton];
        std::vector<std::uint8_t> item;
        do {
          item.resize(item.size() + 2);
          PutLE<std::uint16_t>(&item[item.size() - 2], static_cast<std::uint16_t>(buttons[nextButton] - first));
          ++nextButton;
        } while (nextButton < buttons.size() &&
                 buttons[nextButton] - first <= static_cast<std::int32_t>(item.size() / 2));
        // The cue of the index written here covers up to the item's last press.
        packer.Add(cDataIdButton, first, buttons[nextButton - 1] - first + 1, item);
      }
      // Battery: one value per second.
      packer.Add(cDataIdBattery, w0 / fs, 1, Int16Bytes({static_cast<std::int16_t>(battery[static_cast<std::size_t>(w0 / fs)])}));
      // Electrode quality: items only where a span touches this second, and the last second.
      bool quality = w1 == n;
      for (const auto& sp : spans)
        if (sp.From < w1 && sp.To > w0) quality = true;
      if (quality) {
        std::vector<std::uint8_t> q(static_cast<std::size_t>(w1 - w0) * 9, 0);
        for (std::int32_t k = w0; k < w1; ++k)
          for (const auto& sp : spans)
            if (k >= sp.From && k < sp.To)
              for (int ch : sp.Channels) q[static_cast<std::size_t>(k - w0) * 9 + static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(sp.Value);
        // Split where the block is full (whole frames).
        std::int32_t k = w0;
        while (k < w1) {
          std::int32_t frames = std::min(w1 - k, std::max(0, packer.Free()) / 9);
          if (frames <= 0) {
            packer.Flush();
            continue;
          }
          std::vector<std::uint8_t> part(q.begin() + static_cast<std::ptrdiff_t>(k - w0) * 9,
                                         q.begin() + static_cast<std::ptrdiff_t>(k - w0 + frames) * 9);
          packer.Add(cDataIdElQuality, k, frames, part);
          k += frames;
        }
      }
      // ECG.
      if (layout.Method == 2) {
        // IMA ADPCM items of an even number of samples per channel.
        std::int32_t k = w0;
        while (k < w1) {
          std::int32_t s = static_cast<std::int32_t>(AdpcmSamplesFittingIn(static_cast<std::size_t>(std::max(0, packer.Free())), C));
          s = std::min(s, (w1 - k + 1) / 2 * 2);
          if (s <= 0) {
            packer.Flush();
            continue;
          }
          std::vector<std::vector<std::int16_t>> chans(static_cast<std::size_t>(C));
          std::vector<std::span<const std::int16_t>> views;
          for (int c = 0; c < C; ++c) {
            auto& src = stored[static_cast<std::size_t>(c)];
            for (std::int32_t j = 0; j < s; ++j)
              chans[static_cast<std::size_t>(c)].push_back(src[static_cast<std::size_t>(std::min(k + j, n - 1))]);
            views.emplace_back(chans[static_cast<std::size_t>(c)]);
          }
          std::vector<std::vector<std::int16_t>> rec;
          const auto item = AdpcmEncodeItem(encoders, views, &rec);
          packer.Add(cDataIdEcg, k, s, item);
          for (int c = 0; c < C; ++c)
            decoded[static_cast<std::size_t>(c)].insert(decoded[static_cast<std::size_t>(c)].end(), rec[static_cast<std::size_t>(c)].begin(),
                                                        rec[static_cast<std::size_t>(c)].end());
          k += s;
        }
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
              PutLE<std::int16_t>(&item[(static_cast<std::size_t>(j) * C + c) * 2], stored[static_cast<std::size_t>(c)][static_cast<std::size_t>(k + j)]);
          packer.Add(cDataIdEcg, k, frames, item);
          k += frames;
        }
      }
    }
    packer.Flush();
    if (cueing) cueing->AddCues(packer.Cues());
    container.StoreAdditional(out);
    out.Flush();
    if (layout.Method == 2) {
      // What a reader decodes: the encoder's own reconstruction (the last item may be padded).
      for (int c = 0; c < C; ++c) decoded[static_cast<std::size_t>(c)].resize(static_cast<std::size_t>(n));
      stored = decoded;
      e.Length = n;
    }
  }
  if (std::rename(tmp.c_str(), aFileName.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp + " to " + aFileName);

  // ---- expectation ----
  e.SampleRate = fs;
  e.StoredChannels = C;
  e.OfferedChannels = layout.OfferedChannels;
  e.Length = n;
  for (int oc = 0; oc < layout.OfferedChannels && aOptions.KeepSamples; ++oc) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      if (!layout.Monopolar || layout.Method == 0) {
        v[kk] = stored[static_cast<std::size_t>(oc)][kk];
      } else if (oc <= 5) {
        v[kk] = RebuildLimbLead(oc, stored[0][kk], stored[1][kk]);
      } else {
        v[kk] = stored[static_cast<std::size_t>(oc - 4)][kk];
      }
    }
    e.Ecg.push_back(std::move(v));
  }
  e.Beats = beats;
  e.Buttons = buttons;
  e.Battery = battery;
  e.QualitySpans = spans;
  h.EcgLength = n;
  e.HeaderJson = HeaderJson(h);
  return e;
}

std::string ManifestJson(const TGenOptions& aOptions, const TGenExpected& e) {
  std::string j = "{\n\"layout\": " + JsonString(aOptions.Layout) + ",\n\"seconds\": " + std::to_string(aOptions.Seconds) +
                  ",\n\"seed\": " + std::to_string(aOptions.Seed) + ",\n\"cue_index\": " + (aOptions.CueIndex ? "true" : "false") +
                  ",\n\"header\": " + e.HeaderJson + ",\n";
  j += "\"beats\": [";
  for (std::size_t i = 0; i < e.Beats.size(); ++i)
    j += (i ? "," : "") + std::string("[") + std::to_string(e.Beats[i].Time) + "," + std::to_string(e.Beats[i].Hr) + "]";
  j += "],\n\"buttons\": [";
  for (std::size_t i = 0; i < e.Buttons.size(); ++i) j += (i ? "," : "") + std::to_string(e.Buttons[i]);
  j += "],\n\"battery\": [";
  for (std::size_t i = 0; i < e.Battery.size(); ++i) j += (i ? "," : "") + std::to_string(e.Battery[i]);
  j += "],\n\"quality_spans\": [";
  for (std::size_t i = 0; i < e.QualitySpans.size(); ++i) {
    const auto& s = e.QualitySpans[i];
    j += (i ? "," : "") + std::string("{\"from\": ") + std::to_string(s.From) + ", \"to\": " + std::to_string(s.To) +
         ", \"value\": " + std::to_string(s.Value) + ", \"channels\": [";
    for (std::size_t c = 0; c < s.Channels.size(); ++c) j += (c ? "," : "") + std::to_string(s.Channels[c]);
    j += "]}";
  }
  j += "],\n\"ecg\": [\n";
  for (std::size_t c = 0; c < e.Ecg.size(); ++c) {
    j += "[";
    for (std::size_t k = 0; k < e.Ecg[c].size(); ++k) j += (k ? "," : "") + std::to_string(e.Ecg[c][k]);
    j += c + 1 < e.Ecg.size() ? "],\n" : "]\n";
  }
  return j + "]\n}\n";
}

}  // namespace vltool
